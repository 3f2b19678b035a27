/* stdio.h: formatted output to the console (see pelko64.h). There are no files: every function
 * here writes the console, which keeps its text in a buffer for pelko64-run --console and shows
 * it on the screen once pelko_video_init has run.
 *
 * Conversions: %d %i %u %x %X %o %s %c %p %%, with the flags '-' (left-justify), '0' (pad with
 * zeros), '+', ' ' and '#', a width and a precision (numbers or '*'), and the length modifiers hh,
 * h, l, ll, z, j and t. Floating-point conversions are not supported (see math.h). */
#ifndef PELKO64_STDIO_H
#define PELKO64_STDIO_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EOF (-1)

int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int vprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
/* Write at most size - 1 characters and a terminating zero (nothing when size is 0); return
 * the length the whole text has. */
int snprintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int vsnprintf(char* buffer, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int sprintf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
int vsprintf(char* buffer, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
/* The text and a newline. */
int puts(const char* text);
int putchar(int c);

#ifdef __cplusplus
}
#endif

#endif
