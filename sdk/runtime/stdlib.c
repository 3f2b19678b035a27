/* stdlib.c: integer helpers of <stdlib.h>. */
#include <ctype.h>
#include <limits.h>
#include <stdlib.h>

/* Provides absolute values, division with remainder, and text-to-integer conversion. The
   conversions share one scanner that gathers an unsigned magnitude, a sign and an overflow mark;
   the callers then apply the sign and clamp to the range of their result. */
int abs(int n) { return n < 0 ? -n : n; }
long labs(long n) { return n < 0 ? -n : n; }
long long llabs(long long n) { return n < 0 ? -n : n; }

div_t div(int numerator, int denominator) {
    div_t r = {numerator / denominator, numerator % denominator};
    return r;
}

/* The number at s as strtol reads it: blanks, a sign, a base prefix, digits. */
struct number {
    unsigned long magnitude;
    int negative, overflow;
    const char* end; /* s when there are no digits */
};
static struct number scan(const char* s, int base) {
    struct number n = {0, 0, 0, s};
    const char* p = s;
    while (isspace((unsigned char)*p)) ++p;
    if (*p == '+' || *p == '-') n.negative = *p++ == '-';
    /* The prefix counts only if a hex digit follows. Otherwise "0xg" reads as the number 0 and end
       points at the x. */
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        isxdigit((unsigned char)p[2])) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = *p == '0' ? 8 : 10;
    }
    if (base < 2 || base > 36) return n;
    for (;; ++p) {
        int digit;
        if (isdigit((unsigned char)*p))
            digit = *p - '0';
        else if (isalpha((unsigned char)*p))
            digit = tolower((unsigned char)*p) - 'a' + 10;
        else
            break;
        if (digit >= base) break;
        /* Tests before multiplying whether the next step would exceed ULONG_MAX. The loop goes on
           after an overflow so that end still lands behind the last digit. */
        if (n.magnitude > (ULONG_MAX - (unsigned long)digit) / (unsigned long)base) n.overflow = 1;
        n.magnitude = n.magnitude * (unsigned long)base + (unsigned long)digit;
        n.end = p + 1;
    }
    return n;
}

unsigned long strtoul(const char* s, char** end, int base) {
    const struct number n = scan(s, base);
    if (end != NULL) *end = (char*)n.end;
    if (n.overflow) return ULONG_MAX;
    /* Unsigned negation wraps, so "-1" gives ULONG_MAX. */
    return n.negative ? -n.magnitude : n.magnitude;
}

long strtol(const char* s, char** end, int base) {
    const struct number n = scan(s, base);
    if (end != NULL) *end = (char*)n.end;
    if (n.negative) {
        if (n.overflow || n.magnitude > (unsigned long)LONG_MAX + 1) return LONG_MIN;
        /* Subtracting 1 before negating and again afterwards reaches LONG_MIN without signed
           overflow; 5 becomes -4 - 1. */
        return n.magnitude == 0 ? 0 : -(long)(n.magnitude - 1) - 1;
    }
    return n.overflow || n.magnitude > (unsigned long)LONG_MAX ? LONG_MAX : (long)n.magnitude;
}

long atol(const char* s) { return strtol(s, NULL, 10); }
int atoi(const char* s) { return (int)strtol(s, NULL, 10); }
