/* printf.c: the formatter behind printf, snprintf and the rest (conversions in <stdio.h>). One
 * routine formats into a sink: a bounded buffer or the console. */
#include <pelko64.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Turns a format string and its arguments into characters and passes them one at a time to a sink,
   which either stores them in the caller's buffer or gathers them for the console. The public
   functions differ only in how they set up that sink and what they do once formatting ends.
   Formatting parses a conversion, has its digits written backwards into a small local array, and
   lets one routine lay out sign, zeros, body and padding. The sink counts characters even when it
   drops them, and that count becomes the return value. Console output is held back in part, so it
   must be flushed after formatting. */
struct sink {
    char* buffer; /* null: the console */
    size_t size;  /* bytes the buffer holds, its terminating zero included */
    size_t length; /* characters produced so far */
    char pending[64];
    size_t pendingLength;
};

static void flush(struct sink* s) {
    if (s->pendingLength != 0) pelko_console_write(s->pending, s->pendingLength);
    s->pendingLength = 0;
}

static void emit(struct sink* s, char c) {
    if (s->buffer != NULL) {
        /* The + 1 keeps the last byte free for the terminating zero. Characters that don't fit are
           dropped but still counted below. */
        if (s->length + 1 < s->size) s->buffer[s->length] = c;
    } else {
        /* Flushing happens before the store, so pending never overflows and a full block may wait
           for the next character or the final flush. */
        if (s->pendingLength == sizeof s->pending) flush(s);
        s->pending[s->pendingLength++] = c;
    }
    ++s->length;
}

static void repeat(struct sink* s, char c, int n) {
    for (; n > 0; --n) emit(s, c);
}

enum { LEFT = 1, ZERO = 2, PLUS = 4, SPACE = 8, ALTERNATE = 16 };

/* One converted number or text: sign/prefix, zeros, digits, padded to the width. */
static void field(struct sink* s, int flags, int width, const char* prefix, int zeros,
                  const char* body, int bodyLength) {
    const int prefixLength = (int)strlen(prefix);
    const int total = prefixLength + zeros + bodyLength;
    const int pad = width > total ? width - total : 0;
    if ((flags & (LEFT | ZERO)) == 0) repeat(s, ' ', pad);
    for (int i = 0; i < prefixLength; ++i) emit(s, prefix[i]);
    if ((flags & (LEFT | ZERO)) == ZERO) repeat(s, '0', pad);
    repeat(s, '0', zeros);
    for (int i = 0; i < bodyLength; ++i) emit(s, body[i]);
    if ((flags & LEFT) != 0) repeat(s, ' ', pad);
}

/* Digits of value in base 8, 10 or 16, last digit at the end of `digits` (22 bytes). Returns
 * where the first digit is. */
static char* digitsOf(uint64_t value, unsigned base, int upper, char* end) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char* p = end;
    /* 32-bit divisions while the value fits, so short numbers stay cheap. */
    while (value > 0xFFFFFFFFu) {
        *--p = set[value % base];
        value /= base;
    }
    uint32_t v = (uint32_t)value;
    /* The body runs at least once, so a value of 0 still yields the digit "0". */
    do {
        *--p = set[v % base];
        v /= base;
    } while (v != 0);
    return p;
}

static void format(struct sink* s, const char* f, va_list args) {
    while (*f != '\0') {
        if (*f != '%') {
            emit(s, *f++);
            continue;
        }
        const char* start = f++;
        int flags = 0;
        /* Flags may come in any order and repeat. A leading 0 is taken here, so "%08d" sets ZERO
           and leaves 8 as the width. */
        for (;; ++f) {
            if (*f == '-') flags |= LEFT;
            else if (*f == '0') flags |= ZERO;
            else if (*f == '+') flags |= PLUS;
            else if (*f == ' ') flags |= SPACE;
            else if (*f == '#') flags |= ALTERNATE;
            else break;
        }
        int width = 0;
        if (*f == '*') {
            width = va_arg(args, int);
            /* A negative width argument means left-justified in its absolute value. */
            if (width < 0) flags |= LEFT, width = -width;
            ++f;
        } else {
            while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
        }
        /* -1 stands for no precision. A lone "." means 0, which is different: it makes a zero
           value print no digits. */
        int precision = -1;
        if (*f == '.') {
            ++f;
            precision = 0;
            if (*f == '*') {
                precision = va_arg(args, int);
                if (precision < 0) precision = -1;
                ++f;
            } else {
                while (*f >= '0' && *f <= '9') precision = precision * 10 + (*f++ - '0');
            }
        }
        /* Length: 0 int, 1 long, 2 long long, -1 short, -2 char. */
        int length = 0;
        if (*f == 'h') {
            length = f[1] == 'h' ? -2 : -1;
            f += f[1] == 'h' ? 2 : 1;
        } else if (*f == 'l') {
            length = f[1] == 'l' ? 2 : 1;
            f += f[1] == 'l' ? 2 : 1;
        } else if (*f == 'j') {
            length = 2, ++f;
        } else if (*f == 'z' || *f == 't') {
            length = 1, ++f;
        }
        const char conversion = *f;
        if (conversion == '\0') {
            /* An incomplete conversion at the end is written as it stands. */
            while (start < f) emit(s, *start++);
            /* Leaves the loop while f is on the terminator; the increment below would step past
               it. */
            break;
        }
        ++f;
        char digits[24];
        char* const end = digits + sizeof digits;
        switch (conversion) {
            case 'd':
            case 'i': {
                /* The argument must be fetched with the type the caller passed. Short and char
                   arrive promoted to int, so they are read as int and narrowed afterwards. */
                int64_t v = length == 2   ? va_arg(args, long long)
                            : length == 1 ? va_arg(args, long)
                                          : va_arg(args, int);
                if (length == -1) v = (short)v;
                if (length == -2) v = (signed char)v;
                /* Negating in unsigned arithmetic also works for the most negative value, whose
                   magnitude doesn't fit in int64_t. */
                const uint64_t magnitude = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
                const char* sign = v < 0 ? "-" : (flags & PLUS) ? "+" : (flags & SPACE) ? " " : "";
                char* p = digitsOf(magnitude, 10, 0, end);
                if (precision == 0 && magnitude == 0) p = end;
                const int n = (int)(end - p);
                /* A precision sets the digit count itself and turns zero padding off: 7 with
                   "%05.3d" gets two zeros and two spaces, giving "  007". */
                if (precision >= 0) flags &= ~ZERO;
                field(s, flags, width, sign, precision > n ? precision - n : 0, p, n);
                break;
            }
            case 'u':
            case 'x':
            case 'X':
            case 'o':
            case 'p': {
                uint64_t v;
                const char* prefix = "";
                if (conversion == 'p') {
                    v = (uintptr_t)va_arg(args, void*);
                    prefix = "0x";
                } else {
                    v = length == 2   ? va_arg(args, unsigned long long)
                        : length == 1 ? va_arg(args, unsigned long)
                                      : va_arg(args, unsigned int);
                    /* Drops the bits above the requested type, so 300 with "%hhu" prints 44. */
                    if (length == -1) v = (unsigned short)v;
                    if (length == -2) v = (unsigned char)v;
                }
                const unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
                char* p = digitsOf(v, base, conversion == 'X', end);
                if (precision == 0 && v == 0) p = end;
                int n = (int)(end - p);
                if ((flags & ALTERNATE) && v != 0 && conversion == 'x') prefix = "0x";
                if ((flags & ALTERNATE) && v != 0 && conversion == 'X') prefix = "0X";
                int zeros = precision > n ? precision - n : 0;
                /* Alternate octal needs a leading 0 unless the precision or the value supplies
                   one: 8 prints "010" and 0 stays "0". n is tested first because with no digits p
                   equals end, which must not be read. */
                if ((flags & ALTERNATE) && conversion == 'o' && zeros == 0 && (n == 0 || *p != '0'))
                    zeros = 1;
                if (precision >= 0) flags &= ~ZERO;
                field(s, flags, width, prefix, zeros, p, n);
                break;
            }
            case 'c': {
                const char c = (char)va_arg(args, int);
                field(s, flags & ~ZERO, width, "", 0, &c, 1);
                break;
            }
            case 's': {
                const char* text = va_arg(args, const char*);
                if (text == NULL) text = "(null)";
                /* With a precision, at most that many bytes are examined, so the text needs no
                   terminator within them. */
                const size_t n = precision >= 0 ? strnlen(text, (size_t)precision) : strlen(text);
                field(s, flags & ~ZERO, width, "", 0, text, (int)n);
                break;
            }
            case '%':
                emit(s, '%');
                break;
            default:
                /* Not a conversion of this formatter (floating point among them): as written. */
                while (start < f) emit(s, *start++);
                break;
        }
    }
}

/* Returns the length the complete text would have, not the length stored, so a result of size or
   more means truncation. With size 4 and "hello", "hel" and the zero are stored and 5 is returned.
   A null buffer is swapped for pending with size 0, because a null one would select the console. */
int vsnprintf(char* buffer, size_t size, const char* f, va_list args) {
    struct sink s = {buffer, size, 0, {0}, 0};
    /* A zero size stores nothing; the buffer may then be null. */
    if (buffer == NULL) s.buffer = s.pending, s.size = 0;
    format(&s, f, args);
    if (size != 0 && buffer != NULL) buffer[s.length < size ? s.length : size - 1] = '\0';
    return (int)s.length;
}

int snprintf(char* buffer, size_t size, const char* f, ...) {
    va_list args;
    va_start(args, f);
    const int n = vsnprintf(buffer, size, f, args);
    va_end(args);
    return n;
}

/* SIZE_MAX makes the bound ineffective, so the caller must provide enough room for the whole
   result. */
int vsprintf(char* buffer, const char* f, va_list args) {
    return vsnprintf(buffer, SIZE_MAX, f, args);
}

int sprintf(char* buffer, const char* f, ...) {
    va_list args;
    va_start(args, f);
    const int n = vsnprintf(buffer, SIZE_MAX, f, args);
    va_end(args);
    return n;
}

int vprintf(const char* f, va_list args) {
    struct sink s = {NULL, 0, 0, {0}, 0};
    format(&s, f, args);
    /* Writes out what is still pending; without it the tail of the text would be lost with the
       local sink. */
    flush(&s);
    return (int)s.length;
}

int printf(const char* f, ...) {
    va_list args;
    va_start(args, f);
    const int n = vprintf(f, args);
    va_end(args);
    return n;
}

int puts(const char* text) {
    pelko_console_write(text, strlen(text));
    pelko_console_write("\n", 1);
    return 1;
}

int putchar(int c) {
    const char b = (char)c;
    pelko_console_write(&b, 1);
    return (unsigned char)b;
}
