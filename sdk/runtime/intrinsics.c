/* intrinsics.c: the integer helpers gcc calls for o32 code on the VR4300. Debian's libgcc for
 * this target is built for a later MIPS revision and cannot be linked with VR4300 code, so the
 * runtime has its own. Every helper works on the two 32-bit halves itself, so none of them
 * calls another helper (or itself) whatever the optimisation level.
 *
 * A division by zero gives a quotient of all ones and the dividend as remainder; the most
 * negative value divided by -1 gives itself with remainder 0 (both are undefined in C). */
#include <stdint.h>

typedef union {
    uint64_t all;
    struct {
        uint32_t high, low; /* big-endian */
    } s;
} dword;

typedef int64_t di;
typedef uint64_t udi;

/* Each helper is declared before its definition, as -Wmissing-prototypes would ask. */
udi __ashldi3(udi a, int b);
udi __lshrdi3(udi a, int b);
di __ashrdi3(di a, int b);
udi __udivmoddi4(udi n, udi d, udi* remainder);
udi __udivdi3(udi n, udi d);
udi __umoddi3(udi n, udi d);
di __divdi3(di n, di d);
di __moddi3(di n, di d);
di __divmoddi4(di n, di d, di* remainder);
udi __muldi3(udi a, udi b);
di __negdi2(di a);
int __cmpdi2(di a, di b);
int __ucmpdi2(udi a, udi b);
int __clzsi2(uint32_t a);
int __ctzsi2(uint32_t a);
int __clzdi2(udi a);
int __ctzdi2(udi a);
int __ffssi2(uint32_t a);
int __ffsdi2(udi a);
int __popcountsi2(uint32_t a);
int __popcountdi2(udi a);
int __paritysi2(uint32_t a);
int __paritydi2(udi a);
uint32_t __bswapsi2(uint32_t a);
udi __bswapdi2(udi a);

static inline udi shl(udi value, unsigned b) {
    dword v = {value};
    b &= 63;
    if (b >= 32) {
        v.s.high = v.s.low << (b - 32);
        v.s.low = 0;
    } else if (b != 0) {
        v.s.high = v.s.high << b | v.s.low >> (32 - b);
        v.s.low <<= b;
    }
    return v.all;
}

static inline udi shr(udi value, unsigned b) {
    dword v = {value};
    b &= 63;
    if (b >= 32) {
        v.s.low = v.s.high >> (b - 32);
        v.s.high = 0;
    } else if (b != 0) {
        v.s.low = v.s.low >> b | v.s.high << (32 - b);
        v.s.high >>= b;
    }
    return v.all;
}

udi __ashldi3(udi a, int b) { return shl(a, (unsigned)b); }
udi __lshrdi3(udi a, int b) { return shr(a, (unsigned)b); }

di __ashrdi3(di a, int b) {
    dword v = {(udi)a};
    const unsigned n = (unsigned)b & 63;
    const int32_t high = (int32_t)v.s.high;
    if (n >= 32) {
        v.s.low = (uint32_t)(high >> (n - 32));
        v.s.high = (uint32_t)(high >> 31);
    } else if (n != 0) {
        v.s.low = v.s.low >> n | v.s.high << (32 - n);
        v.s.high = (uint32_t)(high >> n);
    }
    return (di)v.all;
}

int __clzsi2(uint32_t a) {
    int n = 0;
    if (a == 0) return 32;
    if ((a & 0xFFFF0000u) == 0) n += 16, a <<= 16;
    if ((a & 0xFF000000u) == 0) n += 8, a <<= 8;
    if ((a & 0xF0000000u) == 0) n += 4, a <<= 4;
    if ((a & 0xC0000000u) == 0) n += 2, a <<= 2;
    if ((a & 0x80000000u) == 0) n += 1;
    return n;
}

int __ctzsi2(uint32_t a) {
    int n = 0;
    if (a == 0) return 32;
    if ((a & 0xFFFFu) == 0) n += 16, a >>= 16;
    if ((a & 0xFFu) == 0) n += 8, a >>= 8;
    if ((a & 0xFu) == 0) n += 4, a >>= 4;
    if ((a & 0x3u) == 0) n += 2, a >>= 2;
    if ((a & 0x1u) == 0) n += 1;
    return n;
}

int __clzdi2(udi a) {
    const dword v = {a};
    return v.s.high != 0 ? __clzsi2(v.s.high) : 32 + __clzsi2(v.s.low);
}

int __ctzdi2(udi a) {
    const dword v = {a};
    return v.s.low != 0 ? __ctzsi2(v.s.low) : 32 + __ctzsi2(v.s.high);
}

int __ffssi2(uint32_t a) { return a == 0 ? 0 : __ctzsi2(a) + 1; }
int __ffsdi2(udi a) { return a == 0 ? 0 : __ctzdi2(a) + 1; }

int __popcountsi2(uint32_t a) {
    a = a - ((a >> 1) & 0x55555555u);
    a = (a & 0x33333333u) + ((a >> 2) & 0x33333333u);
    a = (a + (a >> 4)) & 0x0F0F0F0Fu;
    return (int)((a * 0x01010101u) >> 24);
}

int __popcountdi2(udi a) {
    const dword v = {a};
    return __popcountsi2(v.s.high) + __popcountsi2(v.s.low);
}

int __paritysi2(uint32_t a) { return __popcountsi2(a) & 1; }
int __paritydi2(udi a) {
    const dword v = {a};
    return __popcountsi2(v.s.high ^ v.s.low) & 1;
}

uint32_t __bswapsi2(uint32_t a) {
    return a >> 24 | (a >> 8 & 0xFF00u) | (a << 8 & 0xFF0000u) | a << 24;
}

udi __bswapdi2(udi a) {
    dword v = {a};
    const uint32_t high = v.s.high;
    v.s.high = __bswapsi2(v.s.low);
    v.s.low = __bswapsi2(high);
    return v.all;
}

/* The low 64 bits of the product, from 32 x 32 -> 64 multiplies of the halves. */
udi __muldi3(udi a, udi b) {
    const dword x = {a}, y = {b};
    dword r;
    r.all = (udi)x.s.low * y.s.low; /* one multu */
    r.s.high += x.s.high * y.s.low + x.s.low * y.s.high;
    return r.all;
}

di __negdi2(di a) { return (di)(0 - (udi)a); }

/* 0, 1 or 2 for less, equal, greater. */
int __cmpdi2(di a, di b) { return a < b ? 0 : a > b ? 2 : 1; }
int __ucmpdi2(udi a, udi b) { return a < b ? 0 : a > b ? 2 : 1; }

udi __udivmoddi4(udi n, udi d, udi* remainder) {
    const dword nn = {n}, dd = {d};
    udi q = 0;
    if (dd.all == 0) {
        q = ~(udi)0;
    } else if (nn.s.high == 0 && dd.s.high == 0) {
        /* Both fit into 32 bits: one divu. */
        q = nn.s.low / dd.s.low;
        n = nn.s.low % dd.s.low;
    } else if (n >= d) {
        /* Shift and subtract, from the divisor moved up under the dividend's top bit. */
        const int shift = __clzdi2(d) - __clzdi2(n);
        d = shl(d, (unsigned)shift);
        for (int i = 0; i <= shift; ++i) {
            q = shl(q, 1);
            if (n >= d) {
                n -= d;
                q |= 1;
            }
            d = shr(d, 1);
        }
    }
    if (remainder != 0) *remainder = n;
    return q;
}

udi __udivdi3(udi n, udi d) { return __udivmoddi4(n, d, 0); }

udi __umoddi3(udi n, udi d) {
    udi r;
    __udivmoddi4(n, d, &r);
    return r;
}

/* Magnitudes as unsigned values, so that the most negative value has one (2^63). */
di __divmoddi4(di n, di d, di* remainder) {
    const udi un = n < 0 ? 0 - (udi)n : (udi)n;
    const udi ud = d < 0 ? 0 - (udi)d : (udi)d;
    udi r;
    udi q = __udivmoddi4(un, ud, &r);
    if ((n < 0) != (d < 0) && d != 0) q = 0 - q;
    if (n < 0) r = 0 - r;
    if (remainder != 0) *remainder = (di)r;
    return (di)q;
}

di __divdi3(di n, di d) { return __divmoddi4(n, d, 0); }

di __moddi3(di n, di d) {
    di r;
    __divmoddi4(n, d, &r);
    return r;
}
