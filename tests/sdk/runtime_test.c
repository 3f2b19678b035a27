/* runtime_test.c: every function of the C runtime against expected values, as a table of cases.
 * Built by pelko64-cc at -O0 to -O3 and -Os and run under both engines (the exit code is the
 * number of failed cases; the console names each failure and ends with the count), and built
 * for the host against its C library (HOST_ORACLE), which checks that the expected values in
 * the portable cases are the C library's: the helpers of the 64-bit arithmetic and what C leaves
 * undefined (the most negative value divided by -1) are checked on the machine only. */
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Checks the C runtime in groups (memory, strings, number parsing, formatting, 64-bit arithmetic,
   bit builtins) and boils the outcome down to a count of failures that main returns. Each check
   ends in result or checkU64, which count the case and print a line on failure but never stop the
   run, so one bad function does not hide the state of the others. The groups share only the two
   counters and the variables behind s64, u64 and u32; no group needs another to have run first. */
static int cases, failures;

static void result(int ok, int line, const char* what) {
    ++cases;
    if (!ok) {
        ++failures;
        printf("FAIL line %d: %s\n", line, what);
    }
}
/* The comparison with 0 happens before the value becomes an int parameter. A 64-bit condition of
   0x100000000 passed directly could lose its high word and count as a failure. */
#define CHECK(condition) result((condition) != 0, __LINE__, #condition)

static void checkU64(uint64_t got, uint64_t expected, int line, const char* what) {
    ++cases;
    if (got != expected) {
        ++failures;
        /* The value is printed as two 32-bit halves, so the report does not lean on the 64-bit
           conversions that formats is testing: 5 appears as 0000000000000005. */
        printf("FAIL line %d: %s: got %08x%08x, expected %08x%08x\n", line, what,
               (unsigned)(got >> 32), (unsigned)got, (unsigned)(expected >> 32),
               (unsigned)expected);
    }
}
/* Both sides are widened to 64 bits, each by its own signedness. An int of -17 matches an expected
   -17, but an int of -1 does not match 4294967295u, since one widens to all ones and the other to
   0x00000000FFFFFFFF. */
#define CHECK_EQ(got, expected) checkU64((uint64_t)(got), (uint64_t)(expected), __LINE__, #got)

/* C fixes only the sign of a strcmp result, not its size, so the tests reduce it to -1, 0 or 1
   before comparing. */
static int sign(int v) { return v < 0 ? -1 : v > 0; }

/* The operands pass through volatile variables, so nothing is computed at compile time. */
static volatile int64_t vs64;
static volatile uint64_t vu64;
/* The comma stores first and then reads back, and the second read is what returns. Two calls in
   one expression can share the variable, because one call finishes before the other starts. */
static int64_t s64(int64_t v) { return vs64 = v, vs64; }
static uint64_t u64(uint64_t v) { return vu64 = v, vu64; }

static void memoryFunctions(void) {
    unsigned char buffer[64], reference[64], pattern[64];
    /* 37 is odd, so the 64 bytes all differ modulo 256 and a copy from the wrong offset shows up.
       None of them equals 0xEE, the filler used for the bytes around a copy. */
    for (int i = 0; i < 64; ++i) pattern[i] = (unsigned char)(i * 37 + 11);
    /* memcpy at every alignment of both sides, every length up to 20; the bytes around stay. */
    for (int to = 0; to < 4; ++to)
        for (int from = 0; from < 4; ++from)
            for (size_t n = 0; n <= 20; ++n) {
                memset(buffer, 0xEE, sizeof buffer);
                CHECK(memcpy(buffer + 8 + to, pattern + from, n) == buffer + 8 + to);
                int ok = 1;
                for (int i = 0; i < 64; ++i) {
                    /* With to = 1, from = 2 and n = 3, positions 9 to 11 are inside and must hold
                       pattern[2] to pattern[4]; every other position must still hold the filler. */
                    const int inside = i >= 8 + to && i < 8 + to + (int)n;
                    ok &= buffer[i] == (inside ? pattern[from + i - 8 - to] : 0xEE);
                }
                /* The byte loop gathers its verdict in ok, so each copy adds one case here and not
                   64. */
                result(ok, __LINE__, "memcpy copies exactly n bytes");
            }
    /* memmove overlapping both ways (the destination below the source and above it), by every
     * distance up to 8 bytes, from every alignment of the source. */
    for (int from = 20; from < 24; ++from)
        for (int shift = -8; shift <= 8; ++shift)
            for (size_t n = 0; n <= 25; n += 5) {
                memcpy(buffer, pattern, 64);
                /* reference becomes the expected picture: the same move done through a separate
                   array, where overlap cannot matter. The moved bytes stay between index 12 and
                   55, so there are untouched bytes on both sides. */
                memcpy(reference, pattern, 64);
                unsigned char temporary[64];
                for (size_t i = 0; i < n; ++i) temporary[i] = reference[from + i];
                for (size_t i = 0; i < n; ++i) reference[from + shift + (int)i] = temporary[i];
                CHECK(memmove(buffer + from + shift, buffer + from, n) == buffer + from + shift);
                /* All 64 bytes are compared, so a write outside the destination fails as well as a
                   wrongly moved byte. */
                result(memcmp(buffer, reference, 64) == 0, __LINE__, "memmove as through a copy");
            }
    /* memset: the value as unsigned char, the bytes around untouched. */
    for (int at = 0; at < 4; ++at)
        for (size_t n = 0; n <= 13; ++n) {
            memset(buffer, 0x11, sizeof buffer);
            /* 0x1A5 does not fit in a byte; only its low eight bits, 0xA5, may be stored. */
            CHECK(memset(buffer + at, 0x1A5, n) == buffer + at);
            int ok = 1;
            /* The filled part ends at index 15 at the latest (at = 3, n = 13), so looking at 32
               bytes leaves a margin behind it. */
            for (int i = 0; i < 32; ++i) ok &= buffer[i] == (i >= at && i < at + (int)n ? 0xA5 : 0x11);
            result(ok, __LINE__, "memset sets exactly n bytes to (unsigned char)c");
        }
    CHECK(memcmp("abc", "abd", 3) < 0);
    CHECK(memcmp("abd", "abc", 3) > 0);
    CHECK(memcmp("abc", "abd", 2) == 0);
    CHECK(memcmp("\x80", "\x01", 1) > 0); /* bytes compare as unsigned char */
    CHECK(memcmp("", "", 0) == 0);
    /* The pointer is kept because the result is compared by address, and two equal string literals
       need not be the same object. */
    const char* hello = "hello";
    CHECK(memchr(hello, 'l', 5) == hello + 2);
    CHECK(memchr("hello", 'z', 5) == NULL);
}

static void stringFunctions(void) {
    CHECK_EQ(strlen(""), 0);
    CHECK_EQ(strlen("pelko64"), 7);
    CHECK_EQ(strnlen("pelko64", 3), 3);
    CHECK(strcmp("abc", "abc") == 0);
    CHECK(sign(strcmp("abc", "abd")) == -1);
    CHECK(sign(strcmp("abd", "abc")) == 1);
    /* The shorter string is the lesser one: its closing zero is compared with 'c'. */
    CHECK(sign(strcmp("ab", "abc")) == -1);
    CHECK(sign(strcmp("abc", "ab")) == 1);
    CHECK(sign(strcmp("\x80", "\x01")) == 1);
    CHECK(sign(strcmp("", "a")) == -1);
    CHECK(strncmp("abcx", "abcy", 3) == 0);
    CHECK(sign(strncmp("abcx", "abcy", 4)) == -1);
    /* The comparison ends at the zero both strings share, so the x behind it must not count
       although n is 4. */
    CHECK(strncmp("ab", "ab\0x", 4) == 0);
    char s[32];
    CHECK(strcpy(s, "one") == s && strcmp(s, "one") == 0);
    /* Appends to the "one" that the line before left in s, so these two lines must stay in order. */
    CHECK(strcat(s, "two") == s && strcmp(s, "onetwo") == 0);
    /* Wipes out the earlier text, so that any zeros found after this can only have come from
       strncpy's padding. */
    memset(s, 'x', sizeof s);
    strncpy(s, "ab", 5);
    CHECK(memcmp(s, "ab\0\0\0x", 6) == 0); /* padded with zeros to n, nothing after */
    const char* text = "a,b,c";
    CHECK(strchr(text, ',') == text + 1);
    CHECK(strrchr(text, ',') == text + 3);
    /* The closing zero counts as part of the string, so searching for it gives its address and not
       NULL. */
    CHECK(strchr(text, '\0') == text + 5);
    CHECK(strchr(text, 'z') == NULL);
}

static void stdlibFunctions(void) {
    CHECK_EQ(atoi("42"), 42);
    CHECK_EQ(atoi("  -17"), -17);
    CHECK_EQ(atoi("+8"), 8);
    CHECK_EQ(atoi("12abc"), 12);
    CHECK_EQ(atoi("abc"), 0);
    /* The magnitude 2147483648 is one more than INT_MAX, so this case catches a conversion that
       cannot hold the lowest value. */
    CHECK_EQ(atoi("-2147483648"), INT_MIN);
    CHECK_EQ(atoi("2147483647"), INT_MAX);
    CHECK_EQ(abs(-5), 5);
    CHECK_EQ(abs(5), 5);
    CHECK_EQ(labs(-70000L), 70000);
    CHECK_EQ(llabs(-5000000000LL), 5000000000LL);
    char* end;
    CHECK_EQ(strtol("0x1f", &end, 16), 31);
    CHECK(*end == '\0');
    /* Base 0 takes the base from the prefix: a leading 0 means octal, 0x means hexadecimal. */
    CHECK_EQ(strtol("010", NULL, 0), 8);
    CHECK_EQ(strtol("0x10", NULL, 0), 16);
    CHECK_EQ(strtol("z", NULL, 36), 35);
    /* Blanks and a sign without a digit are no number, so end must go back to the very start and
       not stay behind the sign. */
    const char* none = "  +";
    CHECK_EQ(strtol(none, &end, 10), 0);
    CHECK(end == none);
    CHECK_EQ(strtoul("4294967295", NULL, 10), 4294967295u);
#if LONG_MAX == 2147483647
    /* Out-of-range input is clamped to the nearest limit. A 64-bit long could hold these values,
       hence the condition around them. */
    CHECK_EQ(strtol("99999999999", NULL, 10), LONG_MAX);
    CHECK_EQ(strtol("-99999999999", NULL, 10), LONG_MIN);
#endif
    /* Division truncates toward zero and the remainder takes the dividend's sign: -3 * 2 + -1 =
       -7. */
    const div_t d = div(-7, 2);
    CHECK(d.quot == -3 && d.rem == -1);
}

/* snprintf of each format against the text the C library gives. */
#define FORMAT(expected, ...)                                                     \
    do {                                                                          \
        char out[64];                                                             \
        const int n = snprintf(out, sizeof out, __VA_ARGS__);                     \
        const int ok = strcmp(out, expected) == 0 && n == (int)strlen(expected);  \
        result(ok, __LINE__, #__VA_ARGS__);                                       \
        if (!ok) printf("  got \"%s\" (%d), expected \"%s\"\n", out, n, expected); \
    } while (0)

static void formats(void) {
    FORMAT("0", "%d", 0);
    FORMAT("-42", "%d", -42);
    FORMAT("-2147483648", "%d", INT_MIN);
    FORMAT("2147483647", "%i", INT_MAX);
    FORMAT("4294967295", "%u", 4294967295u);
    FORMAT("beef", "%x", 0xbeefu);
    FORMAT("BEEF", "%X", 0xbeefu);
    FORMAT("00001234", "%08x", 0x1234u);
    FORMAT("42    |", "%-6d|", 42);
    FORMAT("   -42", "%6d", -42);
    /* The zeros go between the sign and the digits, and the sign counts toward the width of 6. */
    FORMAT("-00042", "%06d", -42);
    FORMAT("+5", "%+d", 5);
    FORMAT(" 5", "% d", 5);
    FORMAT("   ab", "%5s", "ab");
    FORMAT("ab   |", "%-5s|", "ab");
    FORMAT("ab", "%.2s", "abcdef");
    FORMAT("x", "%c", 'x');
    FORMAT("    x", "%5c", 'x');
    FORMAT("100%", "%d%%", 100);
    FORMAT("-123456789", "%ld", -123456789L);
    FORMAT("4000000000", "%lu", 4000000000UL);
    FORMAT("-9223372036854775808", "%lld", (long long)INT64_MIN);
    FORMAT("18446744073709551615", "%llu", (unsigned long long)UINT64_MAX);
    FORMAT("123456789abcdef", "%llx", 0x123456789abcdefULL);
    FORMAT("00000000deadbeef", "%016llx", 0xdeadbeefULL);
    FORMAT("0xff", "%#x", 255u);
    FORMAT("0XFF", "%#X", 255u);
    /* Zero gets no 0x prefix even with the # flag. */
    FORMAT("0", "%#x", 0u);
    FORMAT("010", "%#o", 8u);
    FORMAT("10", "%o", 8u);
    /* The length modifiers narrow the argument first: 300 - 256 = 44, then 70000 - 65536 = 4464,
       and 511 keeps its low eight bits, 255. */
    FORMAT("44", "%hhd", 300);
    FORMAT("4464", "%hd", 70000);
    FORMAT("255", "%hhu", 511);
    FORMAT("007", "%.3d", 7);
    /* The precision makes at least three digits, 007, and the width then pads with blanks to five. */
    FORMAT("  007", "%5.3d", 7);
    FORMAT("   42", "%*d", 5, 42);
    FORMAT("1   |", "%-*d|", 4, 1);
    /* A negative width from the argument list means left alignment in a field of 4. */
    FORMAT("1   |", "%*d|", -4, 1);
    /* A zero value with precision 0 prints no characters at all. */
    FORMAT("", "%.0d", 0);
    FORMAT("12", "%zu", (size_t)12);
    FORMAT("-3", "%jd", (intmax_t)-3);
    FORMAT("a1b2", "%s%d%s%d", "a", 1, "b", 2);
    FORMAT("[  abc]", "[%*s]", 5, "abc");
    /* C leaves the form of %p to the implementation; the one expected here is 0x and lower-case
       digits. */
    FORMAT("0x80001234", "%p", (void*)(uintptr_t)0x80001234u);
    /* Truncation: at most size - 1 characters and the zero; the whole length returned. */
    char small[5];
    CHECK_EQ(snprintf(small, sizeof small, "%d", 123456), 6);
    CHECK(strcmp(small, "1234") == 0);
    CHECK_EQ(snprintf(NULL, 0, "%s", "hello"), 5);
    /* The q is planted so that the zero checked below must have been written by snprintf: a size
       of 1 leaves room for nothing else. */
    small[0] = 'q';
    CHECK_EQ(snprintf(small, 1, "abc"), 3);
    CHECK(small[0] == '\0');
    char wide[40];
    CHECK_EQ(sprintf(wide, "%s-%05d", "id", 42), 8);
    CHECK(strcmp(wide, "id-00042") == 0);
}

/* 64-bit arithmetic with operands gcc cannot see; the results as C defines them. */
static void arithmetic64(void) {
    /* Each row satisfies a = q * b + r, with q truncated toward zero and r taking the sign of a. */
    static const struct {
        int64_t a, b, q, r;
    } divisions[] = {
        {7, 2, 3, 1},
        {-7, 2, -3, -1},
        {7, -2, -3, 1},
        {-7, -2, 3, -1},
        {INT64_MIN, 1, INT64_MIN, 0},
        {INT64_MIN, 2, -0x4000000000000000LL, 0},
        {INT64_MIN, INT64_MIN, 1, 0},
        {INT64_MAX, INT64_MIN, 0, INT64_MAX},
        {INT64_MAX, -1, -INT64_MAX, 0},
        {0x123456789ABCDEF0LL, 1, 0x123456789ABCDEF0LL, 0},
        {0x123456789ABCDEF0LL, -1, -0x123456789ABCDEF0LL, 0},
        {0x123456789ABCDEF0LL, 0x12345, 0x100005b00205LL, 0xa497},
        {-0x123456789ABCDEF0LL, 0x12345, -17592281465349LL, -42135},
        {5, 0x100000000LL, 0, 5},
        {0, -9, 0, 0},
    };
    for (size_t i = 0; i < sizeof divisions / sizeof *divisions; ++i) {
        CHECK_EQ(s64(divisions[i].a) / s64(divisions[i].b), divisions[i].q);
        CHECK_EQ(s64(divisions[i].a) % s64(divisions[i].b), divisions[i].r);
    }
    /* Operands with the top bit set would be negative if divided as signed. For 0x8000000000000000
       / 3, three times the quotient is 0x7FFFFFFFFFFFFFFE, which leaves 2. */
    static const struct {
        uint64_t a, b, q, r;
    } unsignedDivisions[] = {
        {UINT64_MAX, 1, UINT64_MAX, 0},
        {UINT64_MAX, UINT64_MAX, 1, 0},
        {UINT64_MAX, 0x100000000ULL, 0xFFFFFFFFULL, 0xFFFFFFFFULL},
        {0x8000000000000000ULL, 3, 0x2aaaaaaaaaaaaaaaULL, 2},
        {0xFEDCBA9876543210ULL, 0x89ABCDEFULL, 0x1d9ead7d0ULL, 0x7d5326e0ULL},
        {100, 7, 14, 2},
        {3, 0xFFFFFFFFFFULL, 0, 3},
    };
    for (size_t i = 0; i < sizeof unsignedDivisions / sizeof *unsignedDivisions; ++i) {
        CHECK_EQ(u64(unsignedDivisions[i].a) / u64(unsignedDivisions[i].b), unsignedDivisions[i].q);
        CHECK_EQ(u64(unsignedDivisions[i].a) % u64(unsignedDivisions[i].b), unsignedDivisions[i].r);
    }
    /* The counts crowd around 32, where bits pass wholly from one 32-bit word to the other. The
       three tables below run parallel to this one, so a new count needs an entry in each. */
    static const int shifts[] = {0, 1, 4, 31, 32, 33, 40, 63};
    static const uint64_t shiftedLeft[] = {0x8123456789ABCDEFULL, 0x02468ACF13579BDEULL,
                                           0x123456789ABCDEF0ULL, 0xC4D5E6F780000000ULL,
                                           0x89ABCDEF00000000ULL, 0x13579BDE00000000ULL,
                                           0xABCDEF0000000000ULL, 0x8000000000000000ULL};
    static const uint64_t shiftedRight[] = {0x8123456789ABCDEFULL, 0x4091A2B3C4D5E6F7ULL,
                                            0x08123456789ABCDEULL, 0x0000000102468ACFULL,
                                            0x0000000081234567ULL, 0x000000004091A2B3ULL,
                                            0x0000000000812345ULL, 0x0000000000000001ULL};
    static const int64_t shiftedArithmetic[] = {
        (int64_t)0x8123456789ABCDEFULL, (int64_t)0xC091A2B3C4D5E6F7ULL,
        (int64_t)0xF8123456789ABCDEULL, (int64_t)0xFFFFFFFF02468ACFULL,
        (int64_t)0xFFFFFFFF81234567ULL, (int64_t)0xFFFFFFFFC091A2B3ULL,
        (int64_t)0xFFFFFFFFFF812345ULL, -1};
    for (size_t i = 0; i < sizeof shifts / sizeof *shifts; ++i) {
        /* The count is hidden from the compiler too, so the shift cannot be specialised for a
           known distance. */
        const int n = (int)s64(shifts[i]);
        CHECK_EQ(u64(0x8123456789ABCDEFULL) << n, shiftedLeft[i]);
        CHECK_EQ(u64(0x8123456789ABCDEFULL) >> n, shiftedRight[i]);
        CHECK_EQ(s64((int64_t)0x8123456789ABCDEFULL) >> n, shiftedArithmetic[i]);
    }
    CHECK_EQ(u64(0xFFFFFFFFULL) * u64(0xFFFFFFFFULL), 0xFFFFFFFE00000001ULL);
    /* Needs the product of one operand's high word with the other's low word; the low words alone
       would give only 0xFFFFFFFF. */
    CHECK_EQ(u64(0x100000001ULL) * u64(0xFFFFFFFFULL), 0xFFFFFFFFFFFFFFFFULL);
    CHECK_EQ(s64(-3) * s64(5), -15);
    CHECK(s64(-1) < s64(1));
    CHECK(u64(1) < u64(UINT64_MAX));
    /* The low words are ordered the other way round, so only a comparison that puts the high word
       first gets this right. */
    CHECK(s64(0x100000000LL) > s64(0xFFFFFFFFLL));
    CHECK_EQ(-s64(0x100000000LL), -0x100000000LL);
}

/* Bit builtins, which gcc turns into helper calls on this processor. */
static volatile uint32_t vu32;
static uint32_t u32(uint32_t v) { return vu32 = v, vu32; }
static void bits(void) {
    CHECK_EQ(__builtin_clz(u32(1)), 31);
    CHECK_EQ(__builtin_clz(u32(0x80000000u)), 0);
    /* The highest set bit is bit 16, so 31 - 16 = 15 zeros lead. gcc leaves clz and ctz of 0
       undefined, so 0 is tried only with ffs. */
    CHECK_EQ(__builtin_clz(u32(0x00012345u)), 15);
    CHECK_EQ(__builtin_ctz(u32(0x80000000u)), 31);
    CHECK_EQ(__builtin_ctz(u32(0x00012340u)), 6);
    CHECK_EQ(__builtin_popcount(u32(0xF0F0u)), 8);
    CHECK_EQ(__builtin_popcount(u32(0xFFFFFFFFu)), 32);
    CHECK_EQ(__builtin_parity(u32(7)), 1);
    CHECK_EQ(__builtin_parity(u32(0x81)), 0);
    CHECK_EQ(__builtin_ffs((int)u32(0)), 0);
    CHECK_EQ(__builtin_ffs((int)u32(8)), 4);
    CHECK_EQ(__builtin_clzll(u64(1)), 63);
    CHECK_EQ(__builtin_clzll(u64(0x0000800000000000ULL)), 16);
    CHECK_EQ(__builtin_ctzll(u64(1ULL << 40)), 40);
    CHECK_EQ(__builtin_popcountll(u64(UINT64_MAX)), 64);
    /* Each half has one set bit; the parity must join both halves to come out even. */
    CHECK_EQ(__builtin_parityll(u64(0x100000001ULL)), 0);
    CHECK_EQ(__builtin_ffsll((long long)u64(1ULL << 35)), 36);
    CHECK_EQ(__builtin_bswap32(u32(0x11223344u)), 0x44332211u);
    CHECK_EQ(__builtin_bswap64(u64(0x1122334455667788ULL)), 0x8877665544332211ULL);
}

#ifdef __mips__
/* The helpers called by name, whatever gcc inlines at this level, and what C leaves undefined
 * as the runtime defines it. */
int64_t __divdi3(int64_t, int64_t);
int64_t __moddi3(int64_t, int64_t);
uint64_t __udivdi3(uint64_t, uint64_t);
uint64_t __umoddi3(uint64_t, uint64_t);
uint64_t __ashldi3(uint64_t, int);
uint64_t __lshrdi3(uint64_t, int);
int64_t __ashrdi3(int64_t, int);
uint64_t __muldi3(uint64_t, uint64_t);
int64_t __negdi2(int64_t);
/* Both comparison helpers answer 0 for less, 1 for equal and 2 for greater, not a negative, zero
   or positive number. */
int __cmpdi2(int64_t, int64_t);
int __ucmpdi2(uint64_t, uint64_t);
static void helpersByName(void) {
    CHECK_EQ(__divdi3(INT64_MIN, -1), INT64_MIN); /* wraps to itself */
    CHECK_EQ(__moddi3(INT64_MIN, -1), 0);
    CHECK_EQ(__divdi3(-9, 4), -2);
    CHECK_EQ(__moddi3(-9, 4), -1);
    CHECK_EQ(__udivdi3(10, 0), UINT64_MAX); /* by zero: all ones, the dividend as remainder */
    CHECK_EQ(__umoddi3(10, 0), 10);
    CHECK_EQ(__udivdi3(0xFEDCBA9876543210ULL, 0x89ABCDEFULL), 0x1d9ead7d0ULL);
    CHECK_EQ(__umoddi3(0xFEDCBA9876543210ULL, 0x89ABCDEFULL), 0x7d5326e0ULL);
    CHECK_EQ(__ashldi3(0x8123456789ABCDEFULL, 33), 0x13579BDE00000000ULL);
    CHECK_EQ(__lshrdi3(0x8123456789ABCDEFULL, 33), 0x000000004091A2B3ULL);
    CHECK_EQ(__ashrdi3((int64_t)0x8123456789ABCDEFULL, 33), (int64_t)0xFFFFFFFFC091A2B3ULL);
    CHECK_EQ(__ashldi3(0x8123456789ABCDEFULL, 0), 0x8123456789ABCDEFULL);
    CHECK_EQ(__muldi3(0x100000001ULL, 0xFFFFFFFFULL), 0xFFFFFFFFFFFFFFFFULL);
    /* The low 64 bits of a product are the same for signed and unsigned operands, so one helper
       serves both. */
    CHECK_EQ(__muldi3((uint64_t)-3, 5), (uint64_t)-15);
    CHECK_EQ(__negdi2(INT64_MIN), INT64_MIN);
    CHECK_EQ(__negdi2(5), -5);
    CHECK_EQ(__cmpdi2(-1, 1), 0);
    CHECK_EQ(__cmpdi2(4, 4), 1);
    CHECK_EQ(__cmpdi2(0x100000000LL, 0xFFFFFFFFLL), 2);
    /* Read as signed, UINT64_MAX would be -1 and count as less than 1. */
    CHECK_EQ(__ucmpdi2(UINT64_MAX, 1), 2);
    CHECK_EQ(__ucmpdi2(1, UINT64_MAX), 0);
}
#endif

int main(void) {
    memoryFunctions();
    stringFunctions();
    stdlibFunctions();
    formats();
    arithmetic64();
    bits();
#ifdef __mips__
    helpersByName();
#endif
    printf("runtime: %d of %d cases passed\n", cases - failures, cases);
    return failures;
}
