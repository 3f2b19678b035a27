// COP0 and interrupts: MFC0/MTC0, ERET, the do-nothing TLB and cache instructions, and the
// interrupt entry as the real loop takes it.
#include <string>
#include <vector>

#include "cpu/InstructionTable.h"
#include "cpu/R4300i.h"
#include "devices/DeviceRegisters.h"
#include "devices/interrupts.h"
#include "emulation/Loop.h"
#include "memory/memory.h"
#include "support/TestMachine.h"

namespace {
// Places the operands by shifting alone, so rt and rd must stay below 32 or they spill into
// neighbouring fields. For example mtc0(5, 9) gives 0x40854800.
constexpr std::uint32_t mtc0(std::uint32_t rt, std::uint32_t rd) {
    return (16u << 26) | (4u << 21) | (rt << 16) | (rd << 11);
}
// Differs from mtc0 only in the field at bit 21, which is 0 here and 4 there.
constexpr std::uint32_t mfc0(std::uint32_t rt, std::uint32_t rd) {
    return (16u << 26) | (rt << 16) | (rd << 11);
}
// The 16 at bit 21 sets bit 25, which marks a word chosen by its low six bits; ERET, funct 24,
// becomes 0x42000018.
constexpr std::uint32_t cop0Function(std::uint32_t funct) {
    return (16u << 26) | (16u << 21) | funct;
}
constexpr std::uint32_t kEret = cop0Function(24);
constexpr std::uint32_t addiu(std::uint32_t rt, std::uint32_t rs, std::uint32_t imm) {
    return enc::i(9, rs, rt, imm);
}

constexpr std::uint32_t kCode = 0x80001000;
constexpr std::uint32_t kVector = 0x80000180;
constexpr std::uint32_t kIe = 0x1;
constexpr std::uint32_t kExl = 0x2;
constexpr std::uint32_t kPowerOnStatus = 0x34000000;
// Sits at the same bit as IP2 in Cause, so a plain AND of Status and Cause matches a line with its
// mask.
constexpr std::uint32_t kIm2 = 0x400;

// The machine as the loop starts it, with a program at kCode that counts in r2 and an
// interrupt handler that counts in r3 and returns.
class InterruptTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        // Runs before the program, the handler and pc are put in place, so those settings are the
        // ones that hold when a test begins.
        startEmulation();
        // Sixteen words are enough for the longest straight run here, the 12 steps of
        // PowerOnStatusNeverDiverts.
        pokeWords(kCode, std::vector<std::uint32_t>(16, addiu(2, 2, 1)));
        setHandler({addiu(3, 3, 1), kEret});
        pc = kCode;
    }
    static void setHandler(const std::vector<std::uint32_t>& words) { pokeWords(kVector, words); }
    static void step(int n = 1) {
        // A failed ASSERT leaves only this helper; the calling test records the failure but
        // carries on.
        for (int i = 0; i < n; ++i) ASSERT_EQ(executeStep(), std::nullopt);
    }
};

TEST_F(InterruptTest, MoveToAndFromCop0ArePlainCopies) {
    for (std::uint32_t rd = 0; rd < 32; ++rd) {
        SCOPED_TRACE("cop0 register " + std::to_string(rd));
        std::uint32_t before[32];
        std::copy(std::begin(cop0), std::end(cop0), before);
        // Gives each register its own value, from 0x5A5A0000 for rd 0 to 0x5A5A210F for rd 31, so
        // a value left from an earlier pass cannot match.
        gpr[5].lo = 0x5A5A0000u | (rd * 0x111);
        gpr[5].hi = 0x77777777;
        execute(mtc0(5, rd));
        // Patching the snapshot at rd makes the comparison below prove two things: the target took
        // the value and the other 31 registers kept theirs.
        before[rd] = gpr[5].lo;
        EXPECT_TRUE(std::equal(std::begin(cop0), std::end(cop0), before));
        // The high word is preset because MFC0 must leave it alone rather than sign-extend into
        // it.
        gpr[6] = {0, 0x66666666};
        execute(mfc0(6, rd));
        EXPECT_EQ(gpr[6].lo, gpr[5].lo);
        EXPECT_EQ(gpr[6].hi, 0x66666666u);
    }
}

TEST_F(InterruptTest, CountRandomAndCompareNeverChangeOnTheirOwn) {
    // BEQ r0, r0, -1 with a NOP in its delay slot: a loop that runs for ever.
    pokeWords(kCode, {enc::i(4, 0, 0, 0xFFFF), enc::kNop});
    gpr[5].lo = 0x12345678;
    execute(mtc0(5, cop0reg::kCount));
    execute(mtc0(5, cop0reg::kCompare));
    // The two MTC0 words run above moved pc on, so it has to go back to the loop.
    pc = kCode;
    // Offset -1 counts from the delay slot: kCode + 4 - 4 is kCode. A taken branch and its delay
    // slot run in one step, so pc is back at kCode after each.
    step(1000);
    EXPECT_EQ(pc, kCode);
    execute(mfc0(6, cop0reg::kCount));
    execute(mfc0(7, cop0reg::kRandom));
    EXPECT_EQ(gpr[6].lo, 0x12345678u);
    EXPECT_EQ(gpr[7].lo, 0x2Fu);
    EXPECT_EQ(cop0[cop0reg::kCause], 0u);  // Count equal to Compare raised nothing
}

TEST_F(InterruptTest, PendingTestBeforeTheFetch) {
    // The exception code and branch-delay bits of Cause are set too: entry leaves them alone.
    constexpr std::uint32_t kOtherCauseBits = 0x8000007C;
    // An interrupt is taken when IE is set, EXL is clear and Status & Cause & 0xFF00 is not zero.
    // With mask 0x800 and Cause 0x400 the AND gives 0, so that row runs on. The extra Cause bits
    // lie outside 0xFF00 and must not count as pending.
    const struct {
        const char* name;
        std::uint32_t status;
        std::uint32_t causeIp;
        bool taken;
    } kCases[] = {
        {"power-on Status", kPowerOnStatus, 0x400, false},
        {"IE and IM2", kPowerOnStatus | kIm2 | kIe, 0x400, true},
        {"EXL set", kPowerOnStatus | kIm2 | kIe | kExl, 0x400, false},
        {"IM2 without IE", kPowerOnStatus | kIm2, 0x400, false},
        {"IE, other line masked in", kPowerOnStatus | 0x800 | kIe, 0x400, false},
        {"IE, IM7 and IP7", kPowerOnStatus | 0x8000 | kIe, 0x8000, true},
        {"IE and IM2, nothing pending", kPowerOnStatus | kIm2 | kIe, 0, false},
        {"IE, every IM bit, only low Cause bits", kPowerOnStatus | 0xFF01, 0, false},
        {"ERL does not block", kPowerOnStatus | kIm2 | kIe | 0x4, 0x400, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The framework calls SetUp once per test, so each row calls it again to start with zeroed
        // counters, EPC 0 and pc at kCode.
        SetUp();
        cop0[cop0reg::kStatus] = c.status;
        cop0[cop0reg::kCause] = c.causeIp | kOtherCauseBits;
        step();
        EXPECT_EQ(cop0[cop0reg::kCause], c.causeIp | kOtherCauseBits);
        if (c.taken) {
            // EPC holds the address of the word that was about to be fetched, which has not run;
            // r2 staying 0 confirms it.
            EXPECT_EQ(cop0[cop0reg::kEpc], kCode);
            EXPECT_EQ(cop0[cop0reg::kStatus], c.status | kExl);
            EXPECT_EQ(gpr[3].lo, 1u);  // the step went on to run the vector's first word
            EXPECT_EQ(gpr[2].lo, 0u);
            EXPECT_EQ(pc, kVector + 4);
        } else {
            EXPECT_EQ(cop0[cop0reg::kEpc], 0u);
            EXPECT_EQ(cop0[cop0reg::kStatus], c.status);
            EXPECT_EQ(gpr[2].lo, 1u);
            EXPECT_EQ(pc, kCode + 4);
        }
    }
}

TEST_F(InterruptTest, PowerOnStatusNeverDiverts) {
    // Raises every IP bit, so only the clear IE and mask bits of the power-on Status keep the
    // handler from running.
    cop0[cop0reg::kCause] = 0xFF00;
    raiseInterrupt(intr::kPi);
    step(12);
    EXPECT_EQ(gpr[2].lo, 12u);
    EXPECT_EQ(gpr[3].lo, 0u);
    EXPECT_EQ(pc, kCode + 48);
}

TEST_F(InterruptTest, EretWhileStillPendingTakesTheInterruptAgain) {
    cop0[cop0reg::kStatus] = kPowerOnStatus | kIm2 | kIe;
    raiseInterrupt(intr::kPi);
    step();  // entry, then the handler's first word
    ASSERT_EQ(pc, kVector + 4);
    step();  // ERET: EXL kept the still-pending interrupt out
    EXPECT_EQ(pc, kCode);
    EXPECT_EQ(cop0[cop0reg::kEpc], kCode);
    // ERET clears EXL and nothing else in Status, which opens the way for the same interrupt on
    // the next step.
    EXPECT_EQ(cop0[cop0reg::kStatus], kPowerOnStatus | kIm2 | kIe);
    step();  // taken again before the word at EPC runs
    EXPECT_EQ(cop0[cop0reg::kEpc], kCode);
    EXPECT_EQ(gpr[3].lo, 2u);
    EXPECT_EQ(gpr[2].lo, 0u);
}

TEST_F(InterruptTest, EretAfterClearingCauseResumesAtEpc) {
    // Writing r0 to Cause clears IP2, so once ERET drops EXL the pending test finds nothing and
    // the program continues.
    setHandler({mtc0(0, cop0reg::kCause), kEret});
    cop0[cop0reg::kStatus] = kPowerOnStatus | kIm2 | kIe;
    raiseInterrupt(intr::kPi);
    step(3);  // entry and MTC0, ERET, the word at EPC
    EXPECT_EQ(gpr[2].lo, 1u);
    EXPECT_EQ(pc, kCode + 4);
    EXPECT_EQ(cop0[cop0reg::kEpc], kCode);
    EXPECT_EQ(cop0[cop0reg::kStatus] & kExl, 0u);
}

TEST_F(InterruptTest, ExceptionLevelHoldsInterruptsBack) {
    // Mask, IE and the pending line all agree here, so EXL alone decides the outcome.
    cop0[cop0reg::kStatus] = kPowerOnStatus | kIm2 | kIe | kExl;
    raiseInterrupt(intr::kSi);
    step(5);
    EXPECT_EQ(gpr[2].lo, 5u);
    EXPECT_EQ(gpr[3].lo, 0u);
    EXPECT_EQ(cop0[cop0reg::kEpc], 0u);
}

TEST_F(InterruptTest, SettingIeWithMtc0TakesThePendingInterruptBeforeTheNextFetch) {
    pokeWords(kCode, {mtc0(4, cop0reg::kStatus), addiu(2, 2, 1)});
    gpr[4].lo = kPowerOnStatus | kIm2 | kIe;
    // IE starts clear, so the first step runs the MTC0 although the line is already pending; the
    // second step then enters before the ADDIU, leaving r2 at 0.
    cop0[cop0reg::kStatus] = kPowerOnStatus | kIm2;
    raiseInterrupt(intr::kPi);
    step(2);
    EXPECT_EQ(cop0[cop0reg::kEpc], kCode + 4);
    EXPECT_EQ(gpr[2].lo, 0u);
    EXPECT_EQ(gpr[3].lo, 1u);
}

TEST_F(InterruptTest, InterruptAfterANotTakenBranchResumesAtItsDelaySlot) {
    pokeWords(kCode, {enc::i(4, 0, 5, 0x0010), addiu(2, 2, 1)});  // BEQ r0, r5 (r5 = 1)
    gpr[5].lo = 1;
    cop0[cop0reg::kStatus] = kPowerOnStatus | kIm2 | kIe;
    step();
    // A branch that is not taken ends its step at once, and its delay slot is then an ordinary
    // word with a step of its own. An interrupt can therefore fall between the two, and EPC needs
    // only the slot's address.
    ASSERT_EQ(pc, kCode + 4);
    raiseInterrupt(intr::kVi);
    step();
    EXPECT_EQ(cop0[cop0reg::kEpc], kCode + 4);
    EXPECT_EQ(gpr[2].lo, 0u);
}

TEST_F(InterruptTest, NoInterruptBetweenATakenBranchAndItsDelaySlot) {
    // BEQ r0, r0, +8 whose delay slot raises the line itself: the interrupt waits for the target.
    pokeWords(kCode, {enc::i(4, 0, 0, 0x0008), mtc0(4, cop0reg::kCause)});
    gpr[4].lo = intr::kCauseIp2;
    cop0[cop0reg::kStatus] = kPowerOnStatus | kIm2 | kIe;
    step();
    // The offset counts words from the delay slot: 8 * 4 = 0x20, so the target is 0x80001024.
    EXPECT_EQ(pc, kCode + 4 + 0x20);
    EXPECT_EQ(cop0[cop0reg::kEpc], 0u);
    step();
    // EPC is the branch target, not the delay slot, because the check comes only at the start of
    // the next step.
    EXPECT_EQ(cop0[cop0reg::kEpc], kCode + 4 + 0x20);
    EXPECT_EQ(gpr[3].lo, 1u);
}

TEST_F(InterruptTest, FrameTickDivertsBeforeTheNextFetch) {
    cop0[cop0reg::kStatus] = kPowerOnStatus | kIm2 | kIe;
    // One short of a full frame, so the single step below sets off the frame tick, raises the line
    // and enters the handler.
    frameInstrCount = kFrameLength - 1;
    step();
    EXPECT_EQ(hostRecord.synchronizeCalls, 1);
    EXPECT_EQ(regWord(miRegs, mi::kIntr), intr::kVi);
    EXPECT_NE(cop0[cop0reg::kCause] & intr::kCauseIp2, 0u);
    EXPECT_EQ(cop0[cop0reg::kEpc], kCode);
    EXPECT_EQ(gpr[3].lo, 1u);
    EXPECT_EQ(gpr[2].lo, 0u);
    // The count has started over within that step and already reads 1, not 0.
    EXPECT_EQ(frameInstrCount, 1);
}

TEST_F(InterruptTest, TlbAndCacheInstructionsChangeNothing) {
    // The row with extra bits fills bits 6 to 20, which the decoder must ignore when it picks
    // TLBWI by funct.
    const struct {
        const char* name;
        std::uint32_t word;
    } kCases[] = {
        {"TLBR", cop0Function(1)},
        {"TLBWI", cop0Function(2)},
        {"TLBWR", cop0Function(6)},
        {"TLBP", cop0Function(8)},
        {"TLBWI with other bits set", cop0Function(2) | 0x001FFFC0},
        {"CACHE", enc::i(47, 5, 0x19, 0x0100)},
    };
    // Every register gets a distinct non-zero value, r0 included, so a stray write or clear shows
    // up.
    for (std::uint32_t i = 0; i < 32; ++i) {
        gpr[i] = {0x1000u + i, 0x2000u + i};
        cop0[i] = 0x3000u + i;
    }
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Reg64 gprBefore[32];
        std::uint32_t cop0Before[32];
        std::copy(std::begin(gpr), std::end(gpr), gprBefore);
        std::copy(std::begin(cop0), std::end(cop0), cop0Before);
        const std::uint32_t pcBefore = pc, hiBefore = regHi, loBefore = regLo;
        // Calls the handler through dispatch rather than execute, which would advance pc, so pc is
        // expected to stay put.
        dispatch(c.word);
        for (int i = 0; i < 32; ++i) {
            EXPECT_EQ(gpr[i].lo, gprBefore[i].lo);
            EXPECT_EQ(gpr[i].hi, gprBefore[i].hi);
            EXPECT_EQ(cop0[i], cop0Before[i]);
        }
        EXPECT_EQ(pc, pcBefore);
        EXPECT_EQ(regHi, hiBefore);
        EXPECT_EQ(regLo, loBefore);
        EXPECT_TRUE(hostRecord.messages.empty());
    }
}
}  // namespace
