// The fetch-execute loop and the frame tick: programs placed in the image (the boot code runs from
// its copy at 0xA4000040) or in rdram, run by the real step, with the recording host's tick
// counter and synchronised calls.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cpu/R4300i.h"
#include "devices/DeviceRegisters.h"
#include "devices/interrupts.h"
#include "emulation/CpuState.h"
#include "emulation/Loop.h"
#include "memory/memory.h"
#include "platform/Host.h"
#include "recompiler/Recompiler.h"
#include "support/TestMachine.h"

namespace {
constexpr std::uint32_t kBootEntry = 0xA4000040;
constexpr std::uint32_t kRam = 0x80001000;
constexpr std::uint32_t kVector = 0x80000180;
constexpr std::uint32_t kStatusIeIm2 = 0x401;
constexpr std::uint32_t kStatusExl = 0x2;
const std::string kTail = " FPS (This is only the fps of Pelko64 screen)";

constexpr std::uint32_t mark(std::uint32_t r) { return enc::i(9, r, r, 1); }  // ADDIU r, r, 1
constexpr std::uint32_t beq(std::uint32_t imm) { return enc::i(4, 0, 0, imm); }
constexpr std::uint32_t bne(std::uint32_t imm) { return enc::i(5, 0, 0, imm); }
constexpr std::uint32_t mtc0(std::uint32_t rt, std::uint32_t rd) {
    return (16u << 26) | (4u << 21) | (rt << 16) | (rd << 11);
}

class LoopTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        host::initFloatEnvironment();
    }
    // Boot code: the image's words from offset 0x40, which the power-on state copies to
    // 0xA4000040. Must be placed before startEmulation.
    static void bootProgram(std::uint32_t imageOffset, const std::vector<std::uint32_t>& words) {
        pokeWords(mem::kCartBase + imageOffset, words);
    }
    static void steps(long n) {
        for (long i = 0; i < n; ++i) ASSERT_EQ(executeStep(), std::nullopt);
    }
};

// The tests of runEmulation's limits, stops and resumes run under every engine of this host.
class LoopEngineTest : public LoopTest, public ::testing::WithParamInterface<Engine> {
  protected:
    void SetUp() override {
        LoopTest::SetUp();
        setEngine(GetParam());
    }
    // A fresh machine run by the same engine.
    void resetMachineForEngine() {
        resetMachine();
        mapTestImage();
        setEngine(GetParam());
    }
};

std::vector<Engine> hostEngines() {
    if (recompiler::available()) return {Engine::kInterpreter, Engine::kRecompiler};
    return {Engine::kInterpreter};
}
INSTANTIATE_TEST_SUITE_P(Engines, LoopEngineTest, ::testing::ValuesIn(hostEngines()),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                             return std::string(engineName(info.param));
                         });

// --- The step ------------------------------------------------------------------------------------

TEST_F(LoopTest, BootPhaseEndsWhenPcDropsBelow0xA4000000) {
    // A jump inside the signal processor's memory stays in the boot phase; the jump to 0x1000
    // (kuseg rdram, positive as a signed number) ends it.
    bootProgram(0x40, {enc::j(2, 0x04000100 >> 2), enc::kNop});
    bootProgram(0x100, {enc::i(13, 0, 8, 0x1000), enc::r(8, 8, 0, 0), enc::kNop});
    loopControl.instructionLimit = 100;  // a phase that never ends fails instead of hanging
    startEmulation();
    EXPECT_EQ(pc, kBootEntry);
    EXPECT_EQ(runBootPhase(), std::nullopt);
    EXPECT_EQ(pc, 0x1000u);
    EXPECT_EQ(countedInstructions(), 5u);  // J, its delay slot, ORI, JR, its delay slot
}

TEST_F(LoopTest, RegisterZeroIsClearedAfterEveryStepAndPcAdvances) {
    gpr[0].hi = 0x12345678;
    pokeWords(kRam, {enc::i(9, 0, 0, 7),          // ADDIU r0, r0, 7
                     enc::r(33, 0, 0, 10),        // ADDU r10, r0, r0
                     beq(1), enc::i(9, 0, 0, 9),  // the delay slot writes r0 as well
                     enc::kNop, enc::r(33, 0, 0, 11)});
    pc = kRam;
    gpr[10].lo = gpr[11].lo = 0xFFFF;
    steps(1);
    EXPECT_EQ(gpr[0].lo, 0u);
    EXPECT_EQ(pc, kRam + 4);
    steps(4);
    EXPECT_EQ(gpr[10].lo, 0u);
    EXPECT_EQ(gpr[11].lo, 0u);
    EXPECT_EQ(gpr[0].lo, 0u);
    EXPECT_EQ(gpr[0].hi, 0x12345678u);
    EXPECT_EQ(pc, kRam + 24);
}

TEST_F(LoopTest, PcWrapsAroundAt32Bits) {
    pc = 0xFFFFFFFC;
    steps(1);
    EXPECT_EQ(pc, 0u);
}

struct InterruptRow {
    const char* name;
    std::uint32_t status, cause;
    bool taken;
};

TEST_F(LoopTest, PendingInterruptIsTakenBeforeTheFetch) {
    const InterruptRow rows[] = {
        {"enabled and unmasked", kStatusIeIm2, intr::kCauseIp2, true},
        {"interrupts disabled", 0x400, intr::kCauseIp2, false},
        {"IP2 masked", 0x801, intr::kCauseIp2, false},
        {"exception level", kStatusIeIm2 | kStatusExl, intr::kCauseIp2, false},
        {"nothing pending", kStatusIeIm2, 0, false},
    };
    for (const InterruptRow& row : rows) {
        SCOPED_TRACE(row.name);
        resetMachine();
        mapTestImage();
        pokeWords(kRam, {mark(20)});
        pokeWords(kVector, {mark(21)});
        pc = kRam;
        cop0[cop0reg::kStatus] = row.status;
        cop0[cop0reg::kCause] = row.cause;
        steps(1);
        if (row.taken) {
            // EPC is the instruction not yet executed; the vector's instruction ran instead.
            EXPECT_EQ(cop0[cop0reg::kEpc], kRam);
            EXPECT_EQ(pc, kVector + 4);
            EXPECT_EQ(gpr[21].lo, 1u);
            EXPECT_EQ(gpr[20].lo, 0u);
            EXPECT_EQ(cop0[cop0reg::kStatus], row.status | kStatusExl);
        } else {
            EXPECT_EQ(pc, kRam + 4);
            EXPECT_EQ(gpr[20].lo, 1u);
            EXPECT_EQ(gpr[21].lo, 0u);
            EXPECT_EQ(cop0[cop0reg::kStatus], row.status);
        }
    }
}

TEST_F(LoopTest, InterruptCanComeBetweenANotTakenBranchAndItsDelaySlot) {
    pokeWords(kRam, {bne(0x10), mark(20)});
    pokeWords(kVector, {mark(21)});
    pc = kRam;
    steps(1);
    cop0[cop0reg::kStatus] = kStatusIeIm2;
    cop0[cop0reg::kCause] = intr::kCauseIp2;
    steps(1);
    EXPECT_EQ(cop0[cop0reg::kEpc], kRam + 4);
    EXPECT_EQ(gpr[20].lo, 0u);
    EXPECT_EQ(gpr[21].lo, 1u);
}

TEST_F(LoopTest, InterruptRaisedInATakenBranchsDelaySlotWaitsForTheTarget) {
    // The delay slot sets Cause IP2 itself; the branch completes before the test sees it.
    constexpr std::uint32_t kTarget = kRam + 4 + 0x40;
    pokeWords(kRam, {beq(0x10), mtc0(9, cop0reg::kCause)});
    pokeWords(kVector, {mark(21)});
    gpr[9].lo = intr::kCauseIp2;
    cop0[cop0reg::kStatus] = kStatusIeIm2;
    pc = kRam;
    steps(1);
    EXPECT_EQ(pc, kTarget);
    EXPECT_EQ(gpr[21].lo, 0u);
    steps(1);
    EXPECT_EQ(cop0[cop0reg::kEpc], kTarget);
    EXPECT_EQ(gpr[21].lo, 1u);
}

// --- Frame ticks from the loop ---------------------------------------------------------------

// The steps (1-based) at which a frame tick happened, over `n` steps from the current pc.
std::vector<long> tickSteps(long n) {
    std::vector<long> at;
    int seen = hostRecord.synchronizeCalls;
    for (long s = 1; s <= n; ++s) {
        if (executeStep()) break;
        if (hostRecord.synchronizeCalls != seen) {
            seen = hostRecord.synchronizeCalls;
            at.push_back(s);
        }
    }
    return at;
}

TEST_F(LoopTest, FirstTickAt625000CountsThenEvery624999) {
    startEmulation();
    pc = 0x80000000;  // rdram and the unmapped pages above it hold zeros: NOPs
    EXPECT_EQ(tickSteps(1249999), (std::vector<long>{625000, 1249999}));
    EXPECT_EQ(frameInstrCount, 1);
    EXPECT_EQ(hostRecord.statusTexts.size(), 2u);
    EXPECT_EQ(frameTicks(), 2u);
    EXPECT_EQ(countedInstructions(), 1249999u);
}

TEST_F(LoopTest, DelaySlotsCountTowardTheFrame) {
    // A branch to itself counts 2 per step: 625000 counts are reached inside step 312500's delay
    // slot, so the tick comes at the start of step 312501.
    startEmulation();
    pokeWords(0x80000000, {beq(0xFFFF), enc::kNop});
    pc = 0x80000000;
    EXPECT_EQ(tickSteps(312501), (std::vector<long>{312501}));
}

TEST_F(LoopTest, InterruptRaisedByTheTicksDrawIsTakenBeforeTheNextFetch) {
    startEmulation();
    cop0[cop0reg::kStatus] = kStatusIeIm2;
    pc = 0x80000000;
    steps(624999);
    EXPECT_EQ(cop0[cop0reg::kCause], 0u);
    steps(1);
    EXPECT_EQ(hostRecord.synchronizeCalls, 1);
    EXPECT_EQ(regWord(miRegs, mi::kIntr) & intr::kVi, intr::kVi);
    EXPECT_EQ(cop0[cop0reg::kEpc], 0x80000000u + 4 * 624999);
    EXPECT_EQ(pc, kVector + 4);
}

// --- Limits --------------------------------------------------------------------------------------

TEST_P(LoopEngineTest, InstructionLimitStopsOnlyAfterAWholeStep) {
    // Four NOPs, then a taken branch whose delay slot is count 6.
    const struct {
        std::uint64_t limit;
        std::uint64_t counted;
        std::uint32_t pc;
        std::uint32_t delaySlotRuns;
    } rows[] = {
        {3, 3, kBootEntry + 12, 0},
        {5, 6, kBootEntry + 16 + 4 + 0x40, 1},  // the limit falls on the branch
        {6, 6, kBootEntry + 16 + 4 + 0x40, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.limit);
        resetMachineForEngine();
        bootProgram(0x40, {enc::kNop, enc::kNop, enc::kNop, enc::kNop, beq(0x10), mark(16)});
        loopControl.instructionLimit = row.limit;
        startEmulation();
        EXPECT_EQ(runEmulation(), StopReason::kInstructionLimit);
        EXPECT_EQ(countedInstructions(), row.counted);
        EXPECT_EQ(pc, row.pc);
        EXPECT_EQ(gpr[16].lo, row.delaySlotRuns);
        // Once stopped, a further step refuses to run.
        EXPECT_EQ(executeStep(), StopReason::kInstructionLimit);
        EXPECT_EQ(pc, row.pc);
        EXPECT_EQ(countedInstructions(), row.counted);
    }
}

TEST_P(LoopEngineTest, FrameLimitStopsAfterTheNthTick) {
    // The boot code jumps into rdram, which holds NOPs.
    bootProgram(0x40, {enc::i(15, 0, 8, 0x8000), enc::r(8, 8, 0, 0), enc::kNop});
    loopControl.frameLimit = 2;
    startEmulation();
    EXPECT_EQ(runEmulation(), StopReason::kFrameLimit);
    EXPECT_EQ(frameTicks(), 2u);
    EXPECT_EQ(hostRecord.synchronizeCalls, 2);
    EXPECT_EQ(hostRecord.statusTexts.size(), 2u);
    // The step of the second tick does not execute: 625000 + 624999 - 1 instructions ran.
    EXPECT_EQ(countedInstructions(), 1249998u);
    EXPECT_EQ(pc, 0x80000000u + 4 * (1249998 - 3));
}

// A limit the run has already reached when it is resumed stops it before its first step, the
// frame limit as the instruction limit; a limit beyond goes on to it.
TEST_P(LoopEngineTest, ALimitAlreadyReachedStopsBeforeTheFirstStep) {
    bootProgram(0x40, {enc::i(15, 0, 8, 0x8000), enc::r(8, 8, 0, 0), enc::kNop});
    loopControl.frameLimit = 2;
    startEmulation();
    ASSERT_EQ(runEmulation(), StopReason::kFrameLimit);
    const std::uint64_t counted = countedInstructions();
    const std::uint32_t stoppedAt = pc;
    const struct {
        const char* name;
        std::uint64_t frames, instructions;
        StopReason reason;
    } rows[] = {
        {"the same frame limit", 2, 0, StopReason::kFrameLimit},
        {"a frame limit passed", 1, 0, StopReason::kFrameLimit},
        {"the instruction count reached", 0, counted, StopReason::kInstructionLimit},
        {"an instruction count passed", 0, 1000, StopReason::kInstructionLimit},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        loopControl.frameLimit = row.frames;
        loopControl.instructionLimit = row.instructions;
        EXPECT_EQ(runEmulation(), row.reason);
        EXPECT_EQ(countedInstructions(), counted);
        EXPECT_EQ(frameTicks(), 2u);
        EXPECT_EQ(pc, stoppedAt);
    }
    loopControl.instructionLimit = 0;
    loopControl.frameLimit = 3;
    EXPECT_EQ(runEmulation(), StopReason::kFrameLimit);
    EXPECT_EQ(frameTicks(), 3u);
    EXPECT_EQ(countedInstructions(), counted / 2 * 3);  // a third frame, as long as each before
}

// --- The frame tick ------------------------------------------------------------------------------

struct RateRow {
    std::int32_t elapsed;
    const char* text;  // before the fixed tail
    std::int32_t frameRate;
};

TEST_F(LoopTest, FrameRateText) {
    const RateRow rows[] = {
        {33, "~ 30,30", 30},
        {40, "~ 25,00", 25},
        {95, "~ 10,52", 10},
        {1000, "~ 1,00", 1},
        {1500, "~ 0,66", 0},
        {2000000, "~ 0,00", 0},
        // 1000/16 and 1000/32 are exact in double and extended precision; single-precision
        // arithmetic would show 62,49 and 31,24.
        {16, "~ 62,50", 62},
        {32, "~ 31,25", 31},
        {1, "~ 1000,00", 1000},
        // Below the tick counter's resolution the interval is taken as 1 ms.
        {0, "~ 1000,00", 1000},
        // Negative intervals (a tick counter read as signed after 24.9 days of uptime) give a
        // negative rate, computed like any other; hundredths below 10 get their leading zero.
        {-2000000, "~ 0,00", 0},
        {-1000, "~ -1,00", -1},
        {-40, "~ -25,00", -25},
        {-33, "~ -30,0-30", -30},
    };
    for (const RateRow& row : rows) {
        SCOPED_TRACE(row.elapsed);
        EXPECT_EQ(frameRateText(row.elapsed), row.text + kTail);
        EXPECT_EQ(frameRate, row.frameRate);
    }
}

TEST_F(LoopTest, FirstTickMeasuresFromTimeStampZero) {
    startEmulation();
    hostRecord.ticks = {2000, 2005};
    frameInstrCount = kFrameLength;
    frameTick();
    EXPECT_EQ(hostRecord.statusTexts, std::vector<std::string>{"~ 0,50" + kTail});
    EXPECT_EQ(frameInstrCount, 1);
    EXPECT_EQ(hostRecord.synchronizeCalls, 1);
    EXPECT_EQ(lastTick, 2005u);
    // The default draw raises the video interrupt.
    EXPECT_EQ(regWord(miRegs, mi::kIntr), intr::kVi);
    EXPECT_EQ(cop0[cop0reg::kCause] & intr::kCauseIp2, intr::kCauseIp2);
}

TEST_F(LoopTest, TickCounterWrapBetweenTicksGivesTheRightInterval) {
    lastTick = 0xFFFFFFF0;
    hostRecord.ticks = {0x11, 0x20};  // 33 ms after the previous tick
    frameTick();
    EXPECT_EQ(hostRecord.statusTexts, std::vector<std::string>{"~ 30,30" + kTail});
    EXPECT_EQ(lastTick, 0x20u);
}

struct DrawSeen {
    std::size_t tickCalls;
    std::size_t statusTexts;
};
DrawSeen drawSeen;
void recordingDraw() { drawSeen = {hostRecord.tickCalls, hostRecord.statusTexts.size()}; }

TEST_F(LoopTest, TimeStampIsTakenAfterTheDraw) {
    const FrameDrawScope draw(recordingDraw);
    drawSeen = {99, 99};
    lastTick = 100;
    hostRecord.ticks = {140, 150};
    frameTick();
    // The draw sees one reading of the counter and the text already set; the second reading,
    // taken after it, is the new time stamp.
    EXPECT_EQ(drawSeen.tickCalls, 1u);
    EXPECT_EQ(drawSeen.statusTexts, 1u);
    EXPECT_EQ(hostRecord.tickCalls, 2u);
    EXPECT_EQ(lastTick, 150u);
    EXPECT_EQ(hostRecord.statusTexts, std::vector<std::string>{"~ 25,00" + kTail});
}
// --- Stop reasons and resume ---------------------------------------------------------------------

// A program that keeps memory and interrupts busy: the main loop counts in t0 and stores it, and
// the video interrupt's handler counts in t1, stores it, acknowledges VI and lowers the line.
constexpr std::uint32_t kT0 = 8, kT1 = 9, kK0 = 26;
void busyProgram() {
    pokeWords(kRam, {mark(kT0),                              // loop: ADDIU t0, t0, 1
                     enc::i(43, 0, kT0, 0x100),              // SW t0, $0100(r0)
                     beq(0xFFFD), enc::i(13, kT0, 10, 7)});  // BEQ loop; ORI t2, t0, 7
    pokeWords(kVector, {mark(kT1),                           // ADDIU t1, t1, 1
                        enc::i(43, 0, kT1, 0x104),           // SW t1, $0104(r0)
                        enc::i(15, 0, kK0, 0xA440),          // LUI k0, $A440
                        enc::i(43, kK0, 0, 0x10),            // SW r0, VI current line
                        enc::i(15, 0, kK0, 0xA430),          // LUI k0, $A430
                        enc::i(43, kK0, 0, 0x0C),            // SW r0, MI interrupt mask
                        (16u << 26) | (16u << 21) | 0x18});  // ERET
}

// Power-on, then the busy program from rdram with interrupts enabled.
void startBusyProgram() {
    startEmulation();
    busyProgram();
    pc = kRam;
    cop0[cop0reg::kStatus] = kStatusIeIm2;
}

struct MachineImage {
    RunPoint cpu;
    std::vector<std::uint8_t> rdramBytes;
    std::uint32_t miIntr;
    std::uint64_t ticks;
    bool operator==(const MachineImage&) const = default;
};
MachineImage machineImage() {
    return {runPoint(), std::vector<std::uint8_t>(rdram, rdram + 0x1000),
            regWord(miRegs, mi::kIntr), frameTicks()};
}
void PrintTo(const MachineImage& m, std::ostream* os) {
    PrintTo(m.cpu, os);
    *os << " MI_INTR " << m.miIntr << " ticks " << m.ticks;
}

TEST_P(LoopEngineTest, InstructionLimitOnTheFrameLengthRunsOneTickAndAllItsCounts) {
    // NOPs from 0x80010000 (no delay slot can carry the count past the step that ticks), the
    // handler at the vector.
    startBusyProgram();
    pc = 0x80010000;
    loopControl.instructionLimit = kFrameLength;
    EXPECT_EQ(runEmulation(), StopReason::kInstructionLimit);
    EXPECT_EQ(countedInstructions(), static_cast<std::uint64_t>(kFrameLength));
    EXPECT_EQ(frameTicks(), 1u);
    EXPECT_EQ(hostRecord.synchronizeCalls, 1);
    // The tick's interrupt was taken before the 625000th instruction, which is the handler's first.
    EXPECT_EQ(gpr[kT1].lo, 1u);
}

TEST_P(LoopEngineTest, ResumingAfterAnyStopReachesTheStateOfARunWithoutStops) {
    constexpr std::uint64_t kEnd = 1300000;
    startBusyProgram();
    loopControl.instructionLimit = kEnd;
    ASSERT_EQ(runEmulation(), StopReason::kInstructionLimit);
    const MachineImage straight = machineImage();
    ASSERT_EQ(straight.ticks, 2u);
    ASSERT_EQ(gpr[kT1].lo, 2u);

    // Each row stops the same run at its count (with a limit, a frame limit or a stop request)
    // and resumes it without a power-on, up to the same end.
    const struct {
        const char* name;
        std::uint64_t instructions, frames;
        bool request;
        StopReason reason;
    } rows[] = {
        {"first count", 1, 0, false, StopReason::kInstructionLimit},
        {"before the tick", 624999, 0, false, StopReason::kInstructionLimit},
        {"on the tick", 625000, 0, false, StopReason::kInstructionLimit},
        {"after the tick", 625001, 0, false, StopReason::kInstructionLimit},
        {"first frame", 0, 1, false, StopReason::kFrameLimit},
        {"stop request", 0, 0, true, StopReason::kStopRequest},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        resetMachineForEngine();
        startBusyProgram();
        loopControl.instructionLimit = row.instructions;
        loopControl.frameLimit = row.frames;
        if (row.request) requestStop();
        EXPECT_EQ(runEmulation(), row.reason);
        if (row.request) {
            EXPECT_EQ(countedInstructions(), 0u);          // seen before the first step
            EXPECT_FALSE(loopControl.stopRequest.load());  // consumed by the stop
        }
        loopControl.instructionLimit = kEnd;
        loopControl.frameLimit = 0;
        EXPECT_EQ(runEmulation(), StopReason::kInstructionLimit);
        EXPECT_EQ(machineImage(), straight);
    }
}

void requestStopWhileShown(std::string_view text) {
    hostRecord.messages.emplace_back(text);
    requestStop();
}

TEST_P(LoopEngineTest, StopRequestedDuringAMessageStopsAfterItsInstruction) {
    // The message of SYNC blocks the loop; a stop asked for meanwhile takes effect right after.
    host::Hooks hooks = host::installed();
    hooks.showMessage = requestStopWhileShown;
    host::install(hooks);
    startEmulation();
    pokeWords(kRam, {enc::kNop, enc::r(15, 0, 0, 0), mark(16), mark(16)});  // NOP, SYNC, ...
    pc = kRam;
    EXPECT_EQ(runEmulation(), StopReason::kStopRequest);
    EXPECT_EQ(countedInstructions(), 2u);
    EXPECT_EQ(pc, kRam + 8);
    EXPECT_EQ(hostRecord.messages.size(), 1u);
    // The resumed run is not stopped again by the same request.
    loopControl.instructionLimit = 4;
    EXPECT_EQ(runEmulation(), StopReason::kInstructionLimit);
    EXPECT_EQ(gpr[16].lo, 2u);
}

// --- Per-instruction hooks -----------------------------------------------------------------------

struct Seen {
    std::uint32_t address, word;
    bool inDelaySlot;
    bool operator==(const Seen&) const = default;
};
void PrintTo(const Seen& s, std::ostream* os) {
    *os << std::hex << s.address << ':' << s.word << (s.inDelaySlot ? " (slot)" : "");
}
struct HookRecord {
    std::vector<Seen> seen;
    std::uint32_t breakAt = 0;  // ask for a break when this address comes (0: never)
};
bool recordingHook(void* context, std::uint32_t address, std::uint32_t word, bool inDelaySlot) {
    auto& r = *static_cast<HookRecord*>(context);
    r.seen.push_back({address, word, inDelaySlot});
    return address == r.breakAt;
}

// At kRam: ADDIU s0; BEQ to +0x10 with ADDIU s1 in its slot; (skipped); target: ADDIU s2; J kRam
// with ADDIU s3 in its slot.
constexpr std::uint32_t kJumpBack = (2u << 26) | ((kRam & 0x0FFFFFFF) >> 2);
void branchyProgram() {
    pokeWords(kRam, {mark(16), beq(2), mark(17), mark(31), mark(18), kJumpBack, mark(19)});
}

TEST_F(LoopTest, HookSeesEveryInstructionDelaySlotsMarked) {
    startEmulation();
    branchyProgram();
    pc = kRam;
    HookRecord record;
    loopControl.instructionLimit = 7;
    EXPECT_EQ(runInterpreterHooked({recordingHook, &record}), StopReason::kInstructionLimit);
    const std::vector<Seen> want = {
        {kRam, mark(16), false},      {kRam + 4, beq(2), false},     {kRam + 8, mark(17), true},
        {kRam + 16, mark(18), false}, {kRam + 20, kJumpBack, false}, {kRam + 24, mark(19), true},
        {kRam, mark(16), false},
    };
    EXPECT_EQ(record.seen, want);
    EXPECT_EQ(gpr[31].lo, 0u);
    // The hook is gone once the call returns: the branch handlers call the plain delay-slot step.
    EXPECT_EQ(delaySlotStep, stepDelaySlot);
}

TEST_F(LoopTest, BreakHoldsBeforeTheInstructionAndResumeRunsIt) {
    startEmulation();
    branchyProgram();
    pc = kRam;
    HookRecord record;
    record.breakAt = kRam + 16;
    EXPECT_EQ(runInterpreterHooked({recordingHook, &record}), StopReason::kBreak);
    EXPECT_EQ(pc, kRam + 16);
    EXPECT_EQ(countedInstructions(), 3u);  // ADDIU, BEQ, its slot
    EXPECT_EQ(gpr[18].lo, 0u);
    // Resumed, the held instruction runs, and the loop holds at the same address one turn later.
    EXPECT_EQ(runInterpreterHooked({recordingHook, &record}), StopReason::kBreak);
    EXPECT_EQ(pc, kRam + 16);
    EXPECT_EQ(gpr[18].lo, 1u);
    EXPECT_EQ(countedInstructions(), 3u + 6u);
    EXPECT_EQ(delaySlotStep, stepDelaySlot);
}

TEST_F(LoopTest, BreakAskedInADelaySlotHoldsAtTheBranchTarget) {
    startEmulation();
    branchyProgram();
    pc = kRam;
    HookRecord record;
    record.breakAt = kRam + 8;  // BEQ's delay slot
    EXPECT_EQ(runInterpreterHooked({recordingHook, &record}), StopReason::kBreak);
    EXPECT_EQ(gpr[17].lo, 1u);  // the slot ran
    EXPECT_EQ(pc, kRam + 16);   // held before the target
    EXPECT_EQ(countedInstructions(), 3u);
    EXPECT_EQ(gpr[18].lo, 0u);
}

// The hooked loop and the plain one agree on everything, frame ticks and interrupts included.
TEST_P(LoopEngineTest, HookedLoopLeavesTheSameStateAsThePlainOne) {
    constexpr std::uint64_t kEnd = 700000;
    startBusyProgram();
    loopControl.instructionLimit = kEnd;
    ASSERT_EQ(runEmulation(), StopReason::kInstructionLimit);
    const MachineImage plain = machineImage();
    resetMachineForEngine();
    startBusyProgram();
    loopControl.instructionLimit = kEnd;
    HookRecord record;
    ASSERT_EQ(runInterpreterHooked({recordingHook, &record}), StopReason::kInstructionLimit);
    EXPECT_EQ(machineImage(), plain);
    EXPECT_EQ(record.seen.size(), kEnd);
}
// Start and the test reset leave nothing of the run before: neither its hold, its counters, its
// time stamps nor a pending stop request; Start keeps the limits, the test reset clears them too.
TEST_F(LoopTest, StartAndTheTestResetLeaveNothingOfTheRunBefore) {
    constexpr std::uint64_t kLimit = 5 * kFrameLength;
    const auto runThatHolds = [] {
        startEmulation();
        branchyProgram();
        pc = kRam;
        setLoopCounters({1234, 2 * kFrameLength, 3});
        loopControl.instructionLimit = kLimit;
        loopControl.frameLimit = 9;
        HookRecord record;
        record.breakAt = kRam + 8;  // a delay slot: held before the branch's target
        ASSERT_EQ(runInterpreterHooked({recordingHook, &record}), StopReason::kBreak);
        ASSERT_TRUE(heldAtBreak());
        ASSERT_NE(loopCounters(), LoopCounters{});
        requestStop();
        frameRateText(40);
        lastTick = 77;
    };
    const auto expectNothingOfTheRun = [] {
        EXPECT_EQ(heldAt(), HeldAt::kNone);
        EXPECT_EQ(loopCounters(), LoopCounters{});
        EXPECT_EQ(frameInstrCount, 0);
        EXPECT_EQ(lastTick, 0u);
        EXPECT_FALSE(loopControl.stopRequest.load());
        EXPECT_EQ(currentStepLimit(), kFrameLength);
    };
    runThatHolds();
    startEmulation();
    expectNothingOfTheRun();
    EXPECT_EQ(loopControl.instructionLimit, kLimit);
    EXPECT_EQ(loopControl.frameLimit, 9u);

    runThatHolds();
    loop::resetForTest();
    expectNothingOfTheRun();
    EXPECT_EQ(frameRate, 0);
    EXPECT_EQ(loopControl.instructionLimit, 0u);
    EXPECT_EQ(loopControl.frameLimit, 0u);
}
}  // namespace

// A run with no image ever installed (the slot empty since the machine was switched on): the
// boot copy reads nothing, and the run goes on through zero words (NOPs) of SP memory and past
// it through the unmapped page, under either engine.
TEST_P(LoopEngineTest, ARunWithTheSlotEmptyGoesOnThroughZeroWords) {
    constexpr std::uint64_t kLimit = 10000;
    resetMachine();
    setEngine(GetParam());
    startEmulation();
    loopControl.instructionLimit = kLimit;
    EXPECT_EQ(runEmulation(), StopReason::kInstructionLimit);
    EXPECT_EQ(countedInstructions(), kLimit);
    EXPECT_EQ(pc, kBootEntry + 4 * kLimit);  // beyond SP memory's 8 KiB
}
