// COP1: register file, transfers, loads and stores, branches and arithmetic, through the real
// dispatch.
#include <algorithm>
#include <array>
#include <bit>
#include <cfenv>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "cpu/COP1.h"
#include "cpu/R4300i.h"
#include "devices/DeviceRegisters.h"
#include "emulation/Loop.h"
#include "memory/memory.h"
#include "platform/Host.h"
#include "support/TestMachine.h"

namespace {
constexpr std::uint32_t kFmtS = 16, kFmtD = 17, kFmtW = 20, kFmtL = 21;
constexpr std::uint32_t kStatusPowerOn = 0x34000000;  // FR = 1
constexpr std::uint32_t kStatusFr = 0x04000000;

// COP1 register-level words: MFC1, MTC1 and the others put a GPR in rt and an FPR in fs.
constexpr std::uint32_t cop1(std::uint32_t rs, std::uint32_t rt, std::uint32_t fs,
                             std::uint32_t low = 0) {
    return (17u << 26) | (rs << 21) | (rt << 16) | (fs << 11) | low;
}
constexpr std::uint32_t lwc1(std::uint32_t ft, std::uint32_t base, std::uint32_t off) {
    return enc::i(49, base, ft, off);
}
constexpr std::uint32_t ldc1(std::uint32_t ft, std::uint32_t base, std::uint32_t off) {
    return enc::i(53, base, ft, off);
}
constexpr std::uint32_t swc1(std::uint32_t ft, std::uint32_t base, std::uint32_t off) {
    return enc::i(57, base, ft, off);
}
constexpr std::uint32_t sdc1(std::uint32_t ft, std::uint32_t base, std::uint32_t off) {
    return enc::i(61, base, ft, off);
}
constexpr std::uint32_t bc1(std::uint32_t variant, std::uint32_t offset) {
    return cop1(8, variant, 0) | (offset & 0xFFFF);
}
constexpr std::uint32_t addiu(std::uint32_t rt, std::uint32_t rs, std::uint32_t imm) {
    return enc::i(9, rs, rt, imm);
}

std::uint64_t slot(int n) { return (std::uint64_t{fgr[n].hi} << 32) | fgr[n].lo; }
void setSlot(int n, std::uint64_t v) {
    fgr[n] = {static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)};
}

class Cop1Test : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        host::initFloatEnvironment();
        cop0[cop0reg::kStatus] = kStatusPowerOn;
        pc = 0x80001000;
    }
    // Distinct values in every register so that a stray write shows.
    static void fillRegisters() {
        for (std::uint32_t i = 0; i < 32; ++i) {
            fgr[i] = {0x3F800000 + i * 0x1111, 0xC0000000 + i};
            gpr[i] = {0x10000000 + i * 0x0101, 0x20000000 + i};
        }
        gpr[0].lo = 0;
        regHi = 0x12345678;
        regLo = 0x9ABCDEF0;
    }
    static void setFr(bool on) {
        cop0[cop0reg::kStatus] = on ? kStatusPowerOn : kStatusPowerOn & ~kStatusFr;
    }
};

TEST_F(Cop1Test, WordTransfersTouchOnlyTheLowWord) {
    setSlot(3, 0x11111111'22222222);
    gpr[5] = {0x3F800000, 0x77777777};
    execute(cop1(4, 5, 3));  // MTC1 r5, f3
    EXPECT_EQ(slot(3), 0x11111111'3F800000u);

    gpr[6] = {0, 0xFFFFFFFF};
    execute(cop1(0, 6, 3));  // MFC1 r6, f3
    EXPECT_EQ(gpr[6].lo, 0x3F800000u);
    EXPECT_EQ(gpr[6].hi, 0xFFFFFFFFu);
    EXPECT_TRUE(hostRecord.messages.empty());
}

// Words at the COP1 register level and the branch level that only show a message or do nothing.
TEST_F(Cop1Test, TransferAndBranchLevelWordsChangeNothing) {
    struct Case {
        const char* name;
        std::uint32_t word;
        const char* message;  // nullptr: no message
    } const cases[] = {
        {"DMFC1", cop1(1, 5, 3), "DMFC1 not Implemented"},
        {"DMTC1", cop1(5, 5, 3), "DMTC1 not Implemented"},
        {"CFC1", cop1(2, 5, 31), nullptr},
        {"CTC1", cop1(6, 5, 31), nullptr},
        {"BC1F", bc1(0, 0x10), "BC1F not Implemented"},
        {"BC1T", bc1(1, 0x10), nullptr},
        {"BC1FL", bc1(2, 0xFFF0), nullptr},
        {"BC1TL", bc1(3, 0x10), nullptr},
        {"BC1TL with bits 20-18 set", bc1(0x1F, 0x8000), nullptr},
        {"SDC1", sdc1(4, 7, 0), "SDC1 not Implemented"},
        {"COP1 rs 3", cop1(3, 5, 3), "Unknown Opcode"},
        {"COP1 rs 9", cop1(9, 5, 3), "Unknown Opcode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetMachine();
        mapTestImage();
        cop0[cop0reg::kStatus] = kStatusPowerOn;
        fillRegisters();
        gpr[7].lo = 0x80002000;
        storeDouble(0x80002000, 0x0102030405060708);
        pc = 0x80001000;
        CpuState expected = captureCpuState();
        expected.pc += 4;
        execute(c.word);
        EXPECT_EQ(captureCpuState(), expected);
        EXPECT_EQ(loadDouble(0x80002000), 0x0102030405060708u);
        if (c.message) {
            EXPECT_EQ(hostRecord.messages, std::vector<std::string>{c.message});
        } else {
            EXPECT_TRUE(hostRecord.messages.empty());
        }
    }
}

// The branch never transfers control and never runs its delay slot itself: the loop runs the next
// word once, as an ordinary instruction.
TEST_F(Cop1Test, Bc1VariantsNeverBranch) {
    for (std::uint32_t variant = 0; variant < 4; ++variant) {
        SCOPED_TRACE(variant);
        resetMachine();
        mapTestImage();
        pokeWords(0x80001000, {bc1(variant, 0x10), addiu(2, 2, 1), addiu(3, 3, 1)});
        pc = 0x80001000;
        ASSERT_EQ(executeStep(), std::nullopt);
        ASSERT_EQ(executeStep(), std::nullopt);
        EXPECT_EQ(pc, 0x80001008u);
        EXPECT_EQ(gpr[2].lo, 1u);
        EXPECT_EQ(gpr[3].lo, 0u);
        EXPECT_EQ(frameInstrCount, 2);
        EXPECT_EQ(hostRecord.messages.size(), variant == 0 ? 1u : 0u);
    }
}

TEST_F(Cop1Test, Ldc1HonoursStatusFrOnEveryCall) {
    pokeWords(0x80002000, {0x3FF00000, 0x00000000});
    gpr[7].lo = 0x80002000;
    setSlot(4, 0xAAAAAAAA'BBBBBBBB);
    setSlot(5, 0xCCCCCCCC'DDDDDDDD);

    execute(ldc1(4, 7, 0));
    EXPECT_EQ(slot(4), 0x3FF00000'00000000u);
    EXPECT_EQ(slot(5), 0xCCCCCCCC'DDDDDDDDu);

    setFr(false);
    setSlot(4, 0xAAAAAAAA'BBBBBBBB);
    execute(ldc1(4, 7, 0));
    EXPECT_EQ(slot(4), 0u);
    EXPECT_EQ(slot(5), 0x3FF00000u);
    EXPECT_EQ(readDouble(4), 0x3FF00000'00000000u);
}

// With FR = 0, f31's partner is f0: a double in f31 round-trips and no other slot is touched.
TEST_F(Cop1Test, PairOfRegister31WrapsToRegister0) {
    setFr(false);
    fillRegisters();
    const CpuState before = captureCpuState();
    writeDouble(31, 0x40000000'00000001);
    EXPECT_EQ(slot(31), 0x00000001u);
    EXPECT_EQ(slot(0), 0x40000000u);
    EXPECT_EQ(readDouble(31), 0x40000000'00000001u);
    for (int i = 1; i < 31; ++i) EXPECT_EQ(fgr[i], before.fgr[i]) << i;

    // Through the instructions: LDC1 into f31, then ADD.D reading the pair (f31, f0).
    pokeWords(0x80002000, {0x3FF00000, 0x00000000});
    gpr[7].lo = 0x80002000;
    execute(ldc1(31, 7, 0));
    execute(enc::fpu(kFmtD, 0, 6, 31, 31));  // ADD.D f6, f31, f31
    EXPECT_EQ(slot(6), 0u);
    EXPECT_EQ(slot(7), 0x40000000u);  // 2.0
}

TEST_F(Cop1Test, AddDWithFr0UsesRegisterPairsAndClearsHighWords) {
    setFr(false);
    fillRegisters();         // non-zero hi words everywhere; FR = 0 must ignore them
    fgr[2].lo = 0x00000000;  // 1.5 = 0x3FF80000_00000000 in (f2, f3)
    fgr[3].lo = 0x3FF80000;
    fgr[4].lo = 0x00000000;  // 2.25 = 0x40020000_00000000 in (f4, f5)
    fgr[5].lo = 0x40020000;
    execute(enc::fpu(kFmtD, 0, 0, 2, 4));  // ADD.D f0, f2, f4
    EXPECT_EQ(slot(0), 0x00000000u);
    EXPECT_EQ(slot(1), 0x400E0000u);  // 3.75, hi words cleared
    EXPECT_EQ(fgr[2].hi, 0xC0000002u);
    EXPECT_TRUE(hostRecord.messages.empty());
}

// The physical translation: every segment's alias of 0x1000 reaches the same rdram word, also one
// (0xE0001000) that the virtual page table does not map there. The offset is sign-extended.
TEST_F(Cop1Test, Lwc1AndSwc1UseThePhysicalAddress) {
    const std::uint32_t addresses[] = {0x80001000, 0xA0001000, 0x00001000, 0xE0001000};
    std::uint32_t i = 0;
    for (std::uint32_t a : addresses) {
        SCOPED_TRACE(a);
        ++i;
        setHostWord(rdram + 0x1000, 0x11223300 + i);
        gpr[4].lo = a + 0x20;
        fgr[7] = {0, 0x55555555};
        execute(lwc1(7, 4, 0xFFE0));
        EXPECT_EQ(slot(7), 0x55555555'11223300u + i);

        fgr[8].lo = 0x99AABB00 + i;
        execute(swc1(8, 4, 0xFFE0));
        EXPECT_EQ(hostWord(rdram + 0x1000), 0x99AABB00 + i);
    }
}

// Unaligned addresses up to a page's last byte use the aligned word (doubleword for LDC1) that
// contains them and never leave the page's buffer (AddressSanitizer checks the latter).
TEST_F(Cop1Test, UnalignedAccessesStayInTheirPage) {
    struct Page {
        std::uint32_t lastDouble;  // address of the page's last doubleword
        std::uint8_t* host;        // its host address
    } const pages[] = {{0xA460FFF8, piRegs + 0xFFF8}, {0x803FFFF8, rdram + 0x3FFFF8}};
    for (const Page& p : pages) {
        for (std::uint32_t k = 1; k < 8; ++k) {
            SCOPED_TRACE(p.lastDouble + k);
            setHostWord(p.host, 0x01020304);
            setHostWord(p.host + 4, 0x05060708);
            const std::uint32_t word = k < 4 ? 0x01020304 : 0x05060708;
            gpr[4].lo = p.lastDouble + k;
            execute(lwc1(7, 4, 0));
            EXPECT_EQ(fgr[7].lo, word);
            execute(ldc1(8, 4, 0));
            EXPECT_EQ(slot(8), 0x01020304'05060708u);
            fgr[9].lo = 0xEEEEEEEE;
            execute(swc1(9, 4, 0));
            EXPECT_EQ(hostWord(p.host + (k < 4 ? 0 : 4)), 0xEEEEEEEEu);
            EXPECT_EQ(hostWord(p.host + (k < 4 ? 4 : 0)), k < 4 ? 0x05060708u : 0x01020304u);
        }
    }
}

// SWC1 has none of SW's device side effects: a store to PI_WR_LEN starts no DMA.
TEST_F(Cop1Test, Swc1ToPiWriteLengthOnlyStores) {
    pokeWords(0xB0000000, {0xABABABAB, 0xCDCDCDCD});
    setRegWord(piRegs, pi::kDramAddress, 0x2000);
    setRegWord(piRegs, pi::kCartAddress, 0x10000000);
    fgr[3].lo = 7;
    gpr[4].lo = 0xA4600000;
    execute(swc1(3, 4, pi::kWriteLength));
    EXPECT_EQ(regWord(piRegs, pi::kWriteLength), 7u);
    EXPECT_EQ(regWord(miRegs, mi::kIntr), 0u);
    EXPECT_EQ(cop0[cop0reg::kCause], 0u);
    EXPECT_EQ(hostWord(rdram + 0x2000), 0u);
}

// Every implemented arithmetic, conversion and truncation handler with FR = 1, fd = f1, fs = f2,
// ft = f3. S operands carry a garbage high word that must not matter.
enum class Dest { keepHi, clearHi, wholeSlot };
struct ArithCase {
    const char* name;
    std::uint32_t word;
    std::uint64_t fs, ft, expected;
    Dest dest;
};
constexpr std::uint64_t s(std::uint32_t bits) { return 0xA5A5A5A5'00000000 | bits; }
constexpr std::uint32_t sOp(std::uint32_t funct) { return enc::fpu(kFmtS, funct, 1, 2, 3); }
constexpr std::uint32_t dOp(std::uint32_t funct) { return enc::fpu(kFmtD, funct, 1, 2, 3); }
constexpr std::uint32_t wOp(std::uint32_t funct) { return enc::fpu(kFmtW, funct, 1, 2, 3); }
constexpr std::uint64_t kOneD = 0x3FF00000'00000000, kInfD = 0x7FF00000'00000000;
constexpr std::uint64_t kNanD = 0xFFF80000'00000000;
constexpr std::uint32_t kOneS = 0x3F800000, kInfS = 0x7F800000, kNanS = 0xFFC00000;
constexpr std::uint32_t kIndef = 0x80000000;

const ArithCase kArithCases[] = {
    // S arithmetic: rounded once to nearest (ties to even), hi kept.
    {"ADD.S 1 + 1.5*2^-24", sOp(0), s(kOneS), s(0x33C00000), 0x3F800001, Dest::keepHi},
    {"SUB.S 1 - 1.5*2^-25", sOp(1), s(kOneS), s(0x33400000), 0x3F7FFFFF, Dest::keepHi},
    {"MUL.S overflow", sOp(2), s(0x7F000000), s(0x40000000), kInfS, Dest::keepHi},
    {"MUL.S gradual underflow", sOp(2), s(0x00800000), s(0x3F000000), 0x00400000, Dest::keepHi},
    {"MUL.S 0 * inf", sOp(2), s(0), s(kInfS), kNanS, Dest::keepHi},
    {"DIV.S 1 / 3", sOp(3), s(kOneS), s(0x40400000), 0x3EAAAAAB, Dest::keepHi},
    {"DIV.S 1 / 0", sOp(3), s(kOneS), s(0), kInfS, Dest::keepHi},
    {"DIV.S -1 / 0", sOp(3), s(0xBF800000), s(0), 0xFF800000, Dest::keepHi},
    {"DIV.S 0 / 0", sOp(3), s(0), s(0), kNanS, Dest::keepHi},
    {"ADD.S inf + -inf", sOp(0), s(kInfS), s(0xFF800000), kNanS, Dest::keepHi},
    // NaN operands: the NaN (fs first) made quiet, sign and payload kept.
    {"ADD.S sNaN + 1", sOp(0), s(0x7F800001), s(kOneS), 0x7FC00001, Dest::keepHi},
    {"SUB.S 1 - -sNaN", sOp(1), s(kOneS), s(0xFF800002), 0xFFC00002, Dest::keepHi},
    {"MUL.S 1 * qNaN", sOp(2), s(kOneS), s(0xFFC00123), 0xFFC00123, Dest::keepHi},
    {"DIV.S qNaN / sNaN", sOp(3), s(0x7FC00005), s(0x7F800007), 0x7FC00005, Dest::keepHi},
    // Moves: a bit copy except that a signalling NaN becomes quiet; hi cleared.
    {"MOV.S pi", sOp(6), s(0xC0490FDB), 0, 0xC0490FDB, Dest::clearHi},
    {"MOV.S sNaN", sOp(6), s(0x7F800001), 0, 0x7FC00001, Dest::clearHi},
    {"NEG.S 0", sOp(7), s(0), 0, 0x80000000, Dest::clearHi},
    {"NEG.S sNaN", sOp(7), s(0x7F800001), 0, 0xFFC00001, Dest::clearHi},
    {"NEG.S -qNaN", sOp(7), s(kNanS), 0, 0x7FC00000, Dest::clearHi},
    // TRUNC.W.S: toward zero; out of range, infinities and NaNs give 0x80000000; hi kept.
    {"TRUNC.W.S -2.7", sOp(13), s(0xC02CCCCD), 0, 0xFFFFFFFE, Dest::keepHi},
    {"TRUNC.W.S -0.5", sOp(13), s(0xBF000000), 0, 0, Dest::keepHi},
    {"TRUNC.W.S 2147483520", sOp(13), s(0x4EFFFFFF), 0, 0x7FFFFF80, Dest::keepHi},
    {"TRUNC.W.S -2^31", sOp(13), s(0xCF000000), 0, kIndef, Dest::keepHi},
    {"TRUNC.W.S 2^31", sOp(13), s(0x4F000000), 0, kIndef, Dest::keepHi},
    {"TRUNC.W.S 3.0e9", sOp(13), s(0x4F32D05E), 0, kIndef, Dest::keepHi},
    {"TRUNC.W.S -inf", sOp(13), s(0xFF800000), 0, kIndef, Dest::keepHi},
    {"TRUNC.W.S NaN", sOp(13), s(0x7FC00000), 0, kIndef, Dest::keepHi},
    // CVT.D.S: exact.
    {"CVT.D.S 1.5", sOp(33), s(0x3FC00000), 0, 0x3FF80000'00000000, Dest::wholeSlot},
    {"CVT.D.S -0", sOp(33), s(0x80000000), 0, 0x80000000'00000000, Dest::wholeSlot},
    {"CVT.D.S 2^-149", sOp(33), s(0x00000001), 0, 0x36A00000'00000000, Dest::wholeSlot},
    {"CVT.D.S sNaN", sOp(33), s(0xFF800001), 0, 0xFFF80000'20000000, Dest::wholeSlot},
    // D arithmetic.
    {"SUB.D 1 - 3", dOp(1), kOneD, 0x40080000'00000000, 0xC0000000'00000000, Dest::wholeSlot},
    {"DIV.D 1 / 3", dOp(3), kOneD, 0x40080000'00000000, 0x3FD55555'55555555, Dest::wholeSlot},
    {"DIV.D 0 / 0", dOp(3), 0, 0, kNanD, Dest::wholeSlot},
    {"DIV.D gradual underflow", dOp(3), 0x00100000'00000000, 0x40000000'00000000,
     0x00080000'00000000, Dest::wholeSlot},
    {"MUL.D overflow", dOp(2), 0x7FE00000'00000000, 0x40000000'00000000, kInfD, Dest::wholeSlot},
    {"MUL.D inf * 0", dOp(2), kInfD, 0, kNanD, Dest::wholeSlot},
    {"ADD.D sNaN + 1", dOp(0), 0x7FF00000'00000001, kOneD, 0x7FF80000'00000001, Dest::wholeSlot},
    {"ADD.D 1 + -qNaN", dOp(0), kOneD, 0xFFF80000'0000ABCD, 0xFFF80000'0000ABCD, Dest::wholeSlot},
    // TRUNC.W.D: hi kept.
    {"TRUNC.W.D 2147483647.9", dOp(13), 0x41DFFFFF'FFF9999A, 0, 0x7FFFFFFF, Dest::keepHi},
    {"TRUNC.W.D -2147483648.9", dOp(13), 0xC1E00000'001CCCCD, 0, kIndef, Dest::keepHi},
    {"TRUNC.W.D 2^31", dOp(13), 0x41E00000'00000000, 0, kIndef, Dest::keepHi},
    {"TRUNC.W.D -1e10", dOp(13), 0xC202A05F'20000000, 0, kIndef, Dest::keepHi},
    {"TRUNC.W.D NaN", dOp(13), kNanD, 0, kIndef, Dest::keepHi},
    // CVT.S.D: rounded to nearest; a NaN keeps its sign and leading payload bits; hi cleared.
    {"CVT.S.D 1/3", dOp(32), 0x3FD55555'55555555, 0, 0x3EAAAAAB, Dest::clearHi},
    {"CVT.S.D 1e300", dOp(32), 0x7E37E43C'8800759C, 0, kInfS, Dest::clearHi},
    {"CVT.S.D sNaN", dOp(32), 0x7FF00000'20000001, 0, 0x7FC00001, Dest::clearHi},
    // W conversions.
    {"CVT.S.W 16777217", wOp(32), s(16777217), 0, 0x4B800000, Dest::clearHi},
    {"CVT.S.W 16777219", wOp(32), s(16777219), 0, 0x4B800002, Dest::clearHi},
    {"CVT.S.W -1", wOp(32), s(0xFFFFFFFF), 0, 0xBF800000, Dest::clearHi},
    {"CVT.D.W -2^31", wOp(33), s(0x80000000), 0, 0xC1E00000'00000000, Dest::wholeSlot},
    {"CVT.D.W 2^31-1", wOp(33), s(0x7FFFFFFF), 0, 0x41DFFFFF'FFC00000, Dest::wholeSlot},
};

TEST_F(Cop1Test, ArithmeticResultsAndDestinationHighWords) {
    for (const ArithCase& c : kArithCases) {
        SCOPED_TRACE(c.name);
        setSlot(1, 0xDEADBEEF'CAFEF00D);
        setSlot(2, c.fs);
        setSlot(3, c.ft);
        execute(c.word);
        // clearHi and wholeSlot rows both give the whole slot (a 32-bit value for clearHi).
        const std::uint64_t hi = c.dest == Dest::keepHi ? 0xDEADBEEF'00000000 : 0;
        EXPECT_EQ(slot(1), hi | c.expected);
        EXPECT_EQ(slot(2), c.fs);
        EXPECT_EQ(slot(3), c.ft);
    }
    EXPECT_TRUE(hostRecord.messages.empty());
}

// 1 + (2^-53 + 2^-105): rounded to a 64-bit significand the sum is 1 + 2^-53, exactly halfway
// between two doubles, and the tie goes to even (1.0). A single rounding gives 1 + 2^-52.
TEST_F(Cop1Test, DoubleResultsAreRoundedTwice) {
    constexpr std::uint64_t b = 0x3CA00000'00000001;
    volatile double single = std::bit_cast<double>(kOneD);
    single = single + std::bit_cast<double>(b);  // SSE2 double: one rounding
    ASSERT_EQ(std::bit_cast<std::uint64_t>(static_cast<double>(single)), 0x3FF00000'00000001u);

    setSlot(2, kOneD);
    setSlot(3, b);
    execute(dOp(0));  // ADD.D f1, f2, f3
    EXPECT_EQ(slot(1), kOneD);
}

// The truncations round toward zero for their own conversion only: the sum right after each one
// is still rounded to nearest (toward zero would give 1.0).
TEST_F(Cop1Test, RoundingIsToNearestAfterTruncation) {
    const std::uint32_t truncations[] = {sOp(13), dOp(13)};
    for (std::uint32_t t : truncations) {
        SCOPED_TRACE(t);
        setSlot(2, t == sOp(13) ? 0x402CCCCD : 0x40059999'9999999A);  // 2.7
        execute(t);
        EXPECT_EQ(fgr[1].lo, 2u);
        setSlot(2, kOneS);
        setSlot(3, 0x33C00000);
        execute(sOp(0));
        EXPECT_EQ(fgr[1].lo, 0x3F800001u);
        EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    }
}

// Every funct of the four format levels: the 55 message handlers show exactly their text, the
// three compares without effect and every unlisted funct ("Unknown Opcode") change nothing, and
// the implemented handlers show nothing.
TEST_F(Cop1Test, FormatLevelsRouteEveryFunct) {
    struct Message {
        std::uint32_t fmt, funct;
        const char* text;
    };
    static const Message kMessages[] = {
        {kFmtS, 4, "SQRT_S not Implemented"},     {kFmtS, 5, "ABS_S not Implemented"},
        {kFmtS, 8, "ROUND_L_S not Implemented"},  {kFmtS, 9, "TRUNC_L_S not Implemented"},
        {kFmtS, 10, "CEIL_L_S not Implemented"},  {kFmtS, 11, "FLOOR_L_S not Implemented"},
        {kFmtS, 12, "ROUND_W_S not Implemented"}, {kFmtS, 14, "CEIL_W_S not Implemented"},
        {kFmtS, 15, "FLOOR_W_S not Implemented"}, {kFmtS, 36, "CVT_W_S not Implemented"},
        {kFmtS, 37, "CVT_L_S not Implemented"},   {kFmtS, 48, "C_F_S not Implemented"},
        {kFmtS, 49, "C_UN_S not Implemented"},    {kFmtS, 50, "C_EQ_S not Implemented"},
        {kFmtS, 51, "C_UEQ_S not Implemented"},   {kFmtS, 52, "C_OLT_S not Implemented"},
        {kFmtS, 53, "C_ULT_S not Implemented"},   {kFmtS, 54, "C_OLE_S not Implemented"},
        {kFmtS, 55, "C_ULE_S not Implemented"},   {kFmtS, 56, "C_SF_S not Implemented"},
        {kFmtS, 57, "C_NGLE_S not Implemented"},  {kFmtS, 58, "C_SEQ_S not Implemented"},
        {kFmtS, 59, "C_NGL_S not Implemented"},   {kFmtS, 61, "C_NGE_S not Implemented"},
        {kFmtS, 63, "C_NGT_S not Implemented"},   {kFmtD, 4, "SQRT_D not Implemented"},
        {kFmtD, 5, "ABS_D not Implemented"},      {kFmtD, 6, "MOV_D not Implemented"},
        {kFmtD, 7, "NEG_D not Implemented"},      {kFmtD, 8, "ROUND_L_D not Implemented"},
        {kFmtD, 9, "TRUNC_L_D not Implemented"},  {kFmtD, 10, "CEIL_L_D not Implemented"},
        {kFmtD, 11, "FLOOR_L_D not Implemented"}, {kFmtD, 12, "ROUND_W_D not Implemented"},
        {kFmtD, 14, "CEIL_W_D not Implemented"},  {kFmtD, 15, "FLOOR_W_D not Implemented"},
        {kFmtD, 36, "CVT_W_D not Implemented"},   {kFmtD, 37, "CVT_L_D not Implemented"},
        {kFmtD, 48, "C_F_D not Implemented"},     {kFmtD, 49, "C_UN_D not Implemented"},
        {kFmtD, 50, "C_EQ_D not Implemented"},    {kFmtD, 51, "C_UEQ_D not Implemented"},
        {kFmtD, 52, "C_OLT_D not Implemented"},   {kFmtD, 53, "C_ULT_D not Implemented"},
        {kFmtD, 54, "C_OLE_D not Implemented"},   {kFmtD, 55, "C_ULE_D not Implemented"},
        {kFmtD, 56, "C_SF_D not Implemented"},    {kFmtD, 57, "C_NGLE_D not Implemented"},
        {kFmtD, 58, "C_SEQ_D not Implemented"},   {kFmtD, 59, "C_NGL_D not Implemented"},
        {kFmtD, 60, "C_LT_D not Implemented"},    {kFmtD, 61, "C_NGE_D not Implemented"},
        {kFmtD, 63, "C_NGT_D not Implemented"},   {kFmtL, 32, "CVT_S_L not Implemented"},
        {kFmtL, 33, "CVT_D_L not Implemented"},
    };
    static_assert(std::size(kMessages) == 55);
    struct Slot {
        std::uint32_t fmt, funct;
    };
    static const Slot kNoEffect[] = {
        {kFmtS, 60}, {kFmtS, 62}, {kFmtD, 62}};  // C.LT.S, C.LE.S, C.LE.D
    static const Slot kImplemented[] = {
        {kFmtS, 0},  {kFmtS, 1},  {kFmtS, 2},  {kFmtS, 3},  {kFmtS, 6}, {kFmtS, 7},
        {kFmtS, 13}, {kFmtS, 33}, {kFmtD, 0},  {kFmtD, 1},  {kFmtD, 2}, {kFmtD, 3},
        {kFmtD, 13}, {kFmtD, 32}, {kFmtW, 32}, {kFmtW, 33},
    };
    auto listed = [](const auto& list, std::uint32_t fmt, std::uint32_t funct) {
        return std::any_of(std::begin(list), std::end(list),
                           [&](const auto& e) { return e.fmt == fmt && e.funct == funct; });
    };

    int messagesSeen = 0;
    for (std::uint32_t fmt : {kFmtS, kFmtD, kFmtW, kFmtL}) {
        for (std::uint32_t funct = 0; funct < 64; ++funct) {
            SCOPED_TRACE(testing::Message() << "fmt " << fmt << " funct " << funct);
            hostRecord.messages.clear();
            fillRegisters();
            CpuState expected = captureCpuState();
            expected.pc += 4;
            execute(enc::fpu(fmt, funct, 1, 2, 3));
            if (listed(kImplemented, fmt, funct)) {
                EXPECT_TRUE(hostRecord.messages.empty());
                continue;
            }
            EXPECT_EQ(captureCpuState(), expected);
            const Message* m =
                std::find_if(std::begin(kMessages), std::end(kMessages),
                             [&](const Message& e) { return e.fmt == fmt && e.funct == funct; });
            if (m != std::end(kMessages)) {
                EXPECT_EQ(hostRecord.messages, std::vector<std::string>{m->text});
                ++messagesSeen;
            } else if (listed(kNoEffect, fmt, funct)) {
                EXPECT_TRUE(hostRecord.messages.empty());
            } else {
                EXPECT_EQ(hostRecord.messages, std::vector<std::string>{"Unknown Opcode"});
            }
        }
    }
    EXPECT_EQ(messagesSeen, 55);
}
}  // namespace
