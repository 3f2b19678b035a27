/* string.c: memory and string functions. Built with -fno-tree-loop-distribute-patterns, so that
 * the compiler does not turn these loops into calls of themselves. */
#include <stdint.h>
#include <string.h>

/* Copies, fills, compares and searches raw memory and zero-terminated strings. Copying and filling
   advance bytewise to a four-byte boundary, move whole words, and finish the remainder bytewise;
   copying does so only if both pointers share their low two address bits. The other functions go
   byte by byte. Apart from memmove, the copying functions require that source and destination
   don't overlap. */
void* memcpy(void* __restrict to, const void* __restrict from, size_t n) {
    unsigned char* d = to;
    const unsigned char* s = from;
    /* Word by word when both are aligned alike. */
    if ((((uintptr_t)d ^ (uintptr_t)s) & 3) == 0) {
        while (n > 0 && ((uintptr_t)d & 3) != 0) {
            *d++ = *s++;
            --n;
        }
        for (; n >= 4; n -= 4, d += 4, s += 4) *(uint32_t*)(void*)d = *(const uint32_t*)(const void*)s;
    }
    while (n-- > 0) *d++ = *s++;
    return to;
}

void* memmove(void* to, const void* from, size_t n) {
    unsigned char* d = to;
    const unsigned char* s = from;
    if (d == s || n == 0) return to;
    /* Forwards when the destination lies below the source, else backwards from the end; word
     * by word in the middle when both are aligned alike (a word copied at a time reads before it
     * writes, so overlap by any number of bytes is safe either way). */
    const int words = (((uintptr_t)d ^ (uintptr_t)s) & 3) == 0;
    /* The second test catches a destination at or beyond the end of the source: nothing overlaps
       there, so forwards is fine too. */
    if ((uintptr_t)d < (uintptr_t)s || (uintptr_t)d >= (uintptr_t)s + n) {
        if (words) {
            for (; n > 0 && ((uintptr_t)d & 3) != 0; --n) *d++ = *s++;
            for (; n >= 4; n -= 4, d += 4, s += 4)
                *(uint32_t*)(void*)d = *(const uint32_t*)(const void*)s;
        }
        while (n-- > 0) *d++ = *s++;
    } else {
        /* Both pointers start one past the end and are decremented before each access. Alignment
           is therefore established at the high end first. */
        d += n;
        s += n;
        if (words) {
            for (; n > 0 && ((uintptr_t)d & 3) != 0; --n) *--d = *--s;
            for (; n >= 4; n -= 4) {
                d -= 4;
                s -= 4;
                *(uint32_t*)(void*)d = *(const uint32_t*)(const void*)s;
            }
        }
        while (n-- > 0) *--d = *--s;
    }
    return to;
}

void* memset(void* to, int c, size_t n) {
    unsigned char* d = to;
    const unsigned char b = (unsigned char)c;
    while (n > 0 && ((uintptr_t)d & 3) != 0) {
        *d++ = b;
        --n;
    }
    /* The multiplication repeats the byte in all four positions: 0xAB becomes 0xABABABAB. */
    const uint32_t w = b * 0x01010101u;
    for (; n >= 4; n -= 4, d += 4) *(uint32_t*)(void*)d = w;
    while (n-- > 0) *d++ = b;
    return to;
}

/* Bytes compare as unsigned, so 0x80 ranks above 0x7F. The result is exactly -1, 0 or 1. */
int memcmp(const void* a, const void* b, size_t n) {
    const unsigned char* x = a;
    const unsigned char* y = b;
    for (; n > 0; --n, ++x, ++y)
        if (*x != *y) return *x < *y ? -1 : 1;
    return 0;
}

void* memchr(const void* s, int c, size_t n) {
    const unsigned char* p = s;
    for (; n > 0; --n, ++p)
        if (*p == (unsigned char)c) return (void*)p;
    return NULL;
}

size_t strlen(const char* s) {
    const char* p = s;
    while (*p != '\0') ++p;
    return (size_t)(p - s);
}

/* The bound is tested before the byte is read, so s[max] is never touched. */
size_t strnlen(const char* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n] != '\0') ++n;
    return n;
}

int strcmp(const char* a, const char* b) {
    const unsigned char* x = (const unsigned char*)a;
    const unsigned char* y = (const unsigned char*)b;
    while (*x != '\0' && *x == *y) ++x, ++y;
    /* When the loop stops at a shared terminator both bytes are 0 and the result is 0. If one
       string is a prefix of the other, its terminator makes it the smaller. */
    return *x < *y ? -1 : *x > *y;
}

int strncmp(const char* a, const char* b, size_t n) {
    const unsigned char* x = (const unsigned char*)a;
    const unsigned char* y = (const unsigned char*)b;
    for (; n > 0; --n, ++x, ++y) {
        if (*x != *y) return *x < *y ? -1 : 1;
        /* Equal up to a common terminator; bytes behind it must not influence the result. */
        if (*x == '\0') break;
    }
    return 0;
}

char* strcpy(char* __restrict to, const char* __restrict from) {
    char* d = to;
    while ((*d++ = *from++) != '\0') continue;
    return to;
}

/* Fills exactly n bytes, padding a short source with zeros. If the source has n or more
   characters, no terminator is written. */
char* strncpy(char* __restrict to, const char* __restrict from, size_t n) {
    size_t i = 0;
    for (; i < n && from[i] != '\0'; ++i) to[i] = from[i];
    for (; i < n; ++i) to[i] = '\0';
    return to;
}

char* strcat(char* __restrict to, const char* __restrict from) {
    strcpy(to + strlen(to), from);
    return to;
}

char* strchr(const char* s, int c) {
    for (;; ++s) {
        /* The match is tested before the end, so searching for 0 finds the terminator instead of
           returning null. */
        if (*s == (char)c) return (char*)s;
        if (*s == '\0') return NULL;
    }
}

char* strrchr(const char* s, int c) {
    const char* found = NULL;
    for (;; ++s) {
        /* Remembers the latest match and keeps going to the end. Here too the order of the tests
           lets a search for 0 return the terminator. */
        if (*s == (char)c) found = s;
        if (*s == '\0') return (char*)found;
    }
}
