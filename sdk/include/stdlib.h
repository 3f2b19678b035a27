/* stdlib.h: how a program ends, and integer helpers. There is no heap (no malloc). */
#ifndef PELKO64_STDLIB_H
#define PELKO64_STDLIB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1

/* Stores the code in the runtime block (pelko64.h), turns interrupts off and loops at _exit. */
void exit(int code) __attribute__((noreturn));
/* Writes "Aborted" and a newline to the console, then exit(134), the status a shell reports
 * for a program that aborted. */
void abort(void) __attribute__((noreturn));
int abs(int n);
long labs(long n);
long long llabs(long long n);
/* Leading blanks, an optional sign, then decimal digits; 0 when there are none. */
int atoi(const char* s);
long atol(const char* s);
long strtol(const char* s, char** end, int base);
unsigned long strtoul(const char* s, char** end, int base);

typedef struct {
    int quot, rem;
} div_t;
div_t div(int numerator, int denominator);

#ifdef __cplusplus
}
#endif

#endif
