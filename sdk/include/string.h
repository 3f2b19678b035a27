/* string.h: memory and string functions of the runtime. */
#ifndef PELKO64_STRING_H
#define PELKO64_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares copying, filling, comparing and searching on memory the caller provides. The __restrict
   pointers promise that source and destination do not overlap; memmove is the one for ranges that
   do. */
void* memcpy(void* __restrict to, const void* __restrict from, size_t n);
void* memmove(void* to, const void* from, size_t n);
void* memset(void* to, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);
void* memchr(const void* s, int c, size_t n);
size_t strlen(const char* s);
size_t strnlen(const char* s, size_t max);
int strcmp(const char* a, const char* b);
int strncmp(const char* a, const char* b, size_t n);
char* strcpy(char* __restrict to, const char* __restrict from);
/* Writes no terminating zero when from has n or more characters. */
char* strncpy(char* __restrict to, const char* __restrict from, size_t n);
char* strcat(char* __restrict to, const char* __restrict from);
char* strchr(const char* s, int c);
char* strrchr(const char* s, int c);

#ifdef __cplusplus
}
#endif

#endif
