// COP1: the floating-point coprocessor, reduced to its register file, the moves, loads and stores,
// and part of the arithmetic.
//
// There are no control registers: no FCR0, no FCR31, no condition bit, no rounding-mode field, no
// flags and no cause bits. Nothing here raises an exception and Status.CU1 is never consulted, so
// the branches test nothing and the compares have nowhere to put a result.
//
// Arithmetic runs in the host's x87 extended format (`long double`: 64-bit significand, 15-bit
// exponent), which holds every S, D and W operand exactly. The thread's floating-point environment
// (set once at start-up) has every exception masked, 64-bit precision and rounding to nearest, so
// an operation rounds its exact result to 64 significand bits and the store rounds once more to
// 24 (S) or 53 (D) bits. For S the two steps equal a single correct rounding; D results are
// rounded twice and can differ from a single rounding in rare halfway cases, which is this
// machine's defined behaviour. Overflow gives an infinity, underflow the subnormal result.
//
// NaNs. An invalid operation (0/0, inf-inf, 0*inf) gives the default quiet NaN with the sign bit
// set. When an operand is a NaN the result is that NaN made quiet, sign and payload kept, fs
// taking precedence over ft; a conversion keeps the leading payload bits that the destination
// format holds. This is decided here rather than left to the host unit, whose own rule (the
// larger significand wins on x87, the first operand on SSE) depends on code generation. Quiet
// means the most significant fraction bit set.
#include "cpu/COP1.h"

#include <bit>

#include "cpu/Fields.h"
#include "cpu/Handlers.h"
#include "cpu/R4300i.h"
#include "memory/memory.h"
#include "platform/Host.h"

using field::fd;
using field::fs;
using field::ft;

namespace {
using Extended = long double;
static_assert(sizeof(float) == 4 && sizeof(double) == 8);

constexpr std::uint32_t kSignS = 0x80000000;
constexpr std::uint32_t kExpS = 0x7F800000;
constexpr std::uint32_t kQuietS = 0x00400000;
constexpr std::uint32_t kDefaultNanS = 0xFFC00000;
constexpr std::uint64_t kExpD = 0x7FF0000000000000;
constexpr std::uint64_t kQuietD = 0x0008000000000000;
constexpr std::uint64_t kDefaultNanD = 0xFFF8000000000000;
// The integer-indefinite value that TRUNC.W stores for NaNs, infinities and out-of-range values.
constexpr std::uint32_t kIntegerIndefinite = 0x80000000;

constexpr bool isNanS(std::uint32_t b) { return (b & ~kSignS) > kExpS; }
constexpr bool isNanD(std::uint64_t b) { return (b & ~(std::uint64_t{1} << 63)) > kExpD; }

// Taking a value into the extended format is exact except that a signalling NaN becomes quiet;
// for a bit copy (MOV.S, NEG.S) that is the only visible effect.
constexpr std::uint32_t quietenS(std::uint32_t b) { return isNanS(b) ? b | kQuietS : b; }

inline Extended extS(std::uint32_t b) { return std::bit_cast<float>(b); }
inline Extended extD(std::uint64_t b) { return std::bit_cast<double>(b); }
inline Extended extW(std::uint32_t b) { return static_cast<std::int32_t>(b); }

// The extended result r of an operation on a and b, rounded to S (or D), with the NaN rules above.
inline std::uint32_t toS(Extended r, std::uint32_t a, std::uint32_t b) {
    const std::uint32_t v = std::bit_cast<std::uint32_t>(static_cast<float>(r));
    if (!isNanS(v)) [[likely]]
        return v;
    if (isNanS(a)) return a | kQuietS;
    if (isNanS(b)) return b | kQuietS;
    return kDefaultNanS;
}
inline std::uint64_t toD(Extended r, std::uint64_t a, std::uint64_t b) {
    const std::uint64_t v = std::bit_cast<std::uint64_t>(static_cast<double>(r));
    if (!isNanD(v)) [[likely]]
        return v;
    if (isNanD(a)) return a | kQuietD;
    if (isNanD(b)) return b | kQuietD;
    return kDefaultNanD;
}

// A NaN changing format keeps its sign and as much of its payload as the destination holds (the
// leading fraction bits), and comes out quiet.
constexpr std::uint64_t widenNan(std::uint32_t b) {
    return (std::uint64_t{b & kSignS} << 32) | kExpD | kQuietD |
           (std::uint64_t{b & (kQuietS - 1)} << 29);
}
constexpr std::uint32_t narrowNan(std::uint64_t b) {
    return (static_cast<std::uint32_t>(b >> 32) & kSignS) | kExpS | kQuietS |
           (static_cast<std::uint32_t>(b >> 29) & (kQuietS - 1));
}

// Round toward zero to a signed 32-bit integer. The C++ conversion truncates by definition, so the
// rounding direction of the environment is never touched and every later operation still rounds
// to nearest. The range test comes first (a conversion out of range is undefined): it keeps
// exactly the values whose truncation fits and is false for NaNs.
inline std::uint32_t truncW(double x) {
    if (x > -2147483649.0 && x < 2147483648.0) [[likely]]
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(x));
    return kIntegerIndefinite;
}

// S results: the arithmetic keeps the destination's high word, the moves and conversions clear it.
inline void setSKeepHi(std::uint32_t n, std::uint32_t v) { fgr[n].lo = v; }
inline void setSClearHi(std::uint32_t n, std::uint32_t v) { fgr[n] = {v, 0}; }
}  // namespace

// With FR = 0 a double sits in the pair n, n+1, and no evenness check exists. Register numbers
// are taken modulo 32, so f31's partner is f0: a double in f31 round-trips, and nothing outside
// fgr is ever touched.
std::uint64_t readDouble(std::uint32_t n) {
    n &= 31;
    if (cop0[cop0reg::kStatus] & status::kFr) return (std::uint64_t{fgr[n].hi} << 32) | fgr[n].lo;
    return (std::uint64_t{fgr[(n + 1) & 31].lo} << 32) | fgr[n].lo;
}

void writeDouble(std::uint32_t n, std::uint64_t v) {
    n &= 31;
    const auto lo = static_cast<std::uint32_t>(v);
    const auto hi = static_cast<std::uint32_t>(v >> 32);
    if (cop0[cop0reg::kStatus] & status::kFr) {
        fgr[n] = {lo, hi};
    } else {
        fgr[n] = {lo, 0};
        fgr[(n + 1) & 31] = {hi, 0};
    }
}

// --- Register transfers ------------------------------------------------------------------------
// 32-bit moves touch `lo` only: no sign extension into the GPR, and a slot that held a double
// keeps its high word.
void opMfc1(std::uint32_t w) { gpr[field::rt(w)].lo = fgr[fs(w)].lo; }
void opMtc1(std::uint32_t w) { fgr[fs(w)].lo = gpr[field::rt(w)].lo; }
void opDmfc1(std::uint32_t) { host::showMessage("DMFC1 not Implemented"); }
void opDmtc1(std::uint32_t) { host::showMessage("DMTC1 not Implemented"); }
// No control registers exist: CFC1 writes nothing and CTC1 stores nowhere.
void opCfc1(std::uint32_t) {}
void opCtc1(std::uint32_t) {}

// --- Loads and stores --------------------------------------------------------------------------
// Always through the physical translation, with no device side effects (a SWC1 to a device
// register only stores). An unaligned address reads or writes the aligned word (doubleword for
// LDC1) containing it, so no access leaves its 64 KiB page.
void opLwc1(std::uint32_t w) { fgr[ft(w)].lo = loadWordPhysical(effectiveAddress(w)); }
void opLdc1(std::uint32_t w) { writeDouble(ft(w), loadDoublePhysical(effectiveAddress(w))); }
void opSwc1(std::uint32_t w) { storeWordPhysical(effectiveAddress(w), fgr[ft(w)].lo); }
void opSdc1(std::uint32_t) { host::showMessage("SDC1 not Implemented"); }

// --- Branches ------------------------------------------------------------------------------------
// There is no condition bit to test: none of them branches or runs a delay slot, and the next word
// is executed by the loop as an ordinary instruction.
void opBc1f(std::uint32_t) { host::showMessage("BC1F not Implemented"); }
void opBc1t(std::uint32_t) {}
void opBc1fl(std::uint32_t) {}
void opBc1tl(std::uint32_t) {}

// --- Format S ------------------------------------------------------------------------------------
void opAddS(std::uint32_t w) {
    const std::uint32_t a = fgr[fs(w)].lo, b = fgr[ft(w)].lo;
    setSKeepHi(fd(w), toS(extS(a) + extS(b), a, b));
}
void opSubS(std::uint32_t w) {
    const std::uint32_t a = fgr[fs(w)].lo, b = fgr[ft(w)].lo;
    setSKeepHi(fd(w), toS(extS(a) - extS(b), a, b));
}
void opMulS(std::uint32_t w) {
    const std::uint32_t a = fgr[fs(w)].lo, b = fgr[ft(w)].lo;
    setSKeepHi(fd(w), toS(extS(a) * extS(b), a, b));
}
void opDivS(std::uint32_t w) {
    const std::uint32_t a = fgr[fs(w)].lo, b = fgr[ft(w)].lo;
    setSKeepHi(fd(w), toS(extS(a) / extS(b), a, b));
}
void opMovS(std::uint32_t w) { setSClearHi(fd(w), quietenS(fgr[fs(w)].lo)); }
void opNegS(std::uint32_t w) { setSClearHi(fd(w), quietenS(fgr[fs(w)].lo) ^ kSignS); }
void opTruncWS(std::uint32_t w) { setSKeepHi(fd(w), truncW(std::bit_cast<float>(fgr[fs(w)].lo))); }
// Widening is exact.
void opCvtDS(std::uint32_t w) {
    const std::uint32_t a = fgr[fs(w)].lo;
    const double v = std::bit_cast<float>(a);
    writeDouble(fd(w), isNanS(a) ? widenNan(a) : std::bit_cast<std::uint64_t>(v));
}

void opSqrtS(std::uint32_t) { host::showMessage("SQRT_S not Implemented"); }
void opAbsS(std::uint32_t) { host::showMessage("ABS_S not Implemented"); }
void opRoundLS(std::uint32_t) { host::showMessage("ROUND_L_S not Implemented"); }
void opTruncLS(std::uint32_t) { host::showMessage("TRUNC_L_S not Implemented"); }
void opCeilLS(std::uint32_t) { host::showMessage("CEIL_L_S not Implemented"); }
void opFloorLS(std::uint32_t) { host::showMessage("FLOOR_L_S not Implemented"); }
void opRoundWS(std::uint32_t) { host::showMessage("ROUND_W_S not Implemented"); }
void opCeilWS(std::uint32_t) { host::showMessage("CEIL_W_S not Implemented"); }
void opFloorWS(std::uint32_t) { host::showMessage("FLOOR_W_S not Implemented"); }
void opCvtWS(std::uint32_t) { host::showMessage("CVT_W_S not Implemented"); }
void opCvtLS(std::uint32_t) { host::showMessage("CVT_L_S not Implemented"); }
void opCFS(std::uint32_t) { host::showMessage("C_F_S not Implemented"); }
void opCUnS(std::uint32_t) { host::showMessage("C_UN_S not Implemented"); }
void opCEqS(std::uint32_t) { host::showMessage("C_EQ_S not Implemented"); }
void opCUeqS(std::uint32_t) { host::showMessage("C_UEQ_S not Implemented"); }
void opCOltS(std::uint32_t) { host::showMessage("C_OLT_S not Implemented"); }
void opCUltS(std::uint32_t) { host::showMessage("C_ULT_S not Implemented"); }
void opCOleS(std::uint32_t) { host::showMessage("C_OLE_S not Implemented"); }
void opCUleS(std::uint32_t) { host::showMessage("C_ULE_S not Implemented"); }
void opCSfS(std::uint32_t) { host::showMessage("C_SF_S not Implemented"); }
void opCNgleS(std::uint32_t) { host::showMessage("C_NGLE_S not Implemented"); }
void opCSeqS(std::uint32_t) { host::showMessage("C_SEQ_S not Implemented"); }
void opCNglS(std::uint32_t) { host::showMessage("C_NGL_S not Implemented"); }
void opCLtS(std::uint32_t) {}
void opCNgeS(std::uint32_t) { host::showMessage("C_NGE_S not Implemented"); }
void opCLeS(std::uint32_t) {}
void opCNgtS(std::uint32_t) { host::showMessage("C_NGT_S not Implemented"); }

// --- Format D ------------------------------------------------------------------------------------
void opAddD(std::uint32_t w) {
    const std::uint64_t a = readDouble(fs(w)), b = readDouble(ft(w));
    writeDouble(fd(w), toD(extD(a) + extD(b), a, b));
}
void opSubD(std::uint32_t w) {
    const std::uint64_t a = readDouble(fs(w)), b = readDouble(ft(w));
    writeDouble(fd(w), toD(extD(a) - extD(b), a, b));
}
void opMulD(std::uint32_t w) {
    const std::uint64_t a = readDouble(fs(w)), b = readDouble(ft(w));
    writeDouble(fd(w), toD(extD(a) * extD(b), a, b));
}
void opDivD(std::uint32_t w) {
    const std::uint64_t a = readDouble(fs(w)), b = readDouble(ft(w));
    writeDouble(fd(w), toD(extD(a) / extD(b), a, b));
}
void opTruncWD(std::uint32_t w) {
    setSKeepHi(fd(w), truncW(std::bit_cast<double>(readDouble(fs(w)))));
}
void opCvtSD(std::uint32_t w) {
    const std::uint64_t a = readDouble(fs(w));
    const std::uint32_t v = std::bit_cast<std::uint32_t>(static_cast<float>(extD(a)));
    setSClearHi(fd(w), isNanD(a) ? narrowNan(a) : v);
}

void opSqrtD(std::uint32_t) { host::showMessage("SQRT_D not Implemented"); }
void opAbsD(std::uint32_t) { host::showMessage("ABS_D not Implemented"); }
void opMovD(std::uint32_t) { host::showMessage("MOV_D not Implemented"); }
void opNegD(std::uint32_t) { host::showMessage("NEG_D not Implemented"); }
void opRoundLD(std::uint32_t) { host::showMessage("ROUND_L_D not Implemented"); }
void opTruncLD(std::uint32_t) { host::showMessage("TRUNC_L_D not Implemented"); }
void opCeilLD(std::uint32_t) { host::showMessage("CEIL_L_D not Implemented"); }
void opFloorLD(std::uint32_t) { host::showMessage("FLOOR_L_D not Implemented"); }
void opRoundWD(std::uint32_t) { host::showMessage("ROUND_W_D not Implemented"); }
void opCeilWD(std::uint32_t) { host::showMessage("CEIL_W_D not Implemented"); }
void opFloorWD(std::uint32_t) { host::showMessage("FLOOR_W_D not Implemented"); }
void opCvtWD(std::uint32_t) { host::showMessage("CVT_W_D not Implemented"); }
void opCvtLD(std::uint32_t) { host::showMessage("CVT_L_D not Implemented"); }
void opCFD(std::uint32_t) { host::showMessage("C_F_D not Implemented"); }
void opCUnD(std::uint32_t) { host::showMessage("C_UN_D not Implemented"); }
void opCEqD(std::uint32_t) { host::showMessage("C_EQ_D not Implemented"); }
void opCUeqD(std::uint32_t) { host::showMessage("C_UEQ_D not Implemented"); }
void opCOltD(std::uint32_t) { host::showMessage("C_OLT_D not Implemented"); }
void opCUltD(std::uint32_t) { host::showMessage("C_ULT_D not Implemented"); }
void opCOleD(std::uint32_t) { host::showMessage("C_OLE_D not Implemented"); }
void opCUleD(std::uint32_t) { host::showMessage("C_ULE_D not Implemented"); }
void opCSfD(std::uint32_t) { host::showMessage("C_SF_D not Implemented"); }
void opCNgleD(std::uint32_t) { host::showMessage("C_NGLE_D not Implemented"); }
void opCSeqD(std::uint32_t) { host::showMessage("C_SEQ_D not Implemented"); }
void opCNglD(std::uint32_t) { host::showMessage("C_NGL_D not Implemented"); }
void opCLtD(std::uint32_t) { host::showMessage("C_LT_D not Implemented"); }
void opCNgeD(std::uint32_t) { host::showMessage("C_NGE_D not Implemented"); }
void opCLeD(std::uint32_t) {}
void opCNgtD(std::uint32_t) { host::showMessage("C_NGT_D not Implemented"); }

// --- Formats W and L -----------------------------------------------------------------------------
// A 32-bit integer is exact in the extended format; S rounds it to nearest, D holds it exactly.
void opCvtSW(std::uint32_t w) {
    setSClearHi(fd(w), std::bit_cast<std::uint32_t>(static_cast<float>(extW(fgr[fs(w)].lo))));
}
void opCvtDW(std::uint32_t w) {
    writeDouble(fd(w), std::bit_cast<std::uint64_t>(static_cast<double>(extW(fgr[fs(w)].lo))));
}
void opCvtSL(std::uint32_t) { host::showMessage("CVT_S_L not Implemented"); }
void opCvtDL(std::uint32_t) { host::showMessage("CVT_D_L not Implemented"); }
