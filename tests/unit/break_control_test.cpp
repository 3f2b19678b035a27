// The debugger's break-and-step controller on a program in rdram, through the real loop: each
// hold is compared with a plain run of the same program (the real step, no hook) at the same
// count, and every resumed run with the plain run to the same end.
#include "debugger/BreakControl.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cpu/InstructionTable.h"
#include "cpu/R4300i.h"
#include "debugger/DebugText.h"
#include "debugger/Disassembler.h"
#include "debugger/History.h"
#include "devices/DeviceRegisters.h"
#include "devices/interrupts.h"
#include "emulation/CpuState.h"
#include "emulation/Loop.h"
#include "memory/memory.h"
#include "platform/Host.h"
#include "support/TestMachine.h"

namespace {
constexpr std::uint32_t kRam = 0x80001000;
constexpr std::uint32_t kVector = 0x80000180;
constexpr std::uint32_t kStatusIeIm2 = 0x401;
constexpr std::uint64_t kEnd = 700000;  // past the first frame tick
constexpr std::uint32_t kT0 = 8, kT1 = 9, kT2 = 10, kT3 = 11, kT4 = 12, kT5 = 13, kK0 = 26;

constexpr std::uint32_t lui(std::uint32_t rt, std::uint32_t imm) { return enc::i(15, 0, rt, imm); }
constexpr std::uint32_t sw(std::uint32_t rt, std::uint32_t imm, std::uint32_t base = 0) {
    return enc::i(43, base, rt, imm);
}
constexpr std::uint32_t kEret = (16u << 26) | (16u << 21) | 0x18;

// Instruction addresses of the program below.
constexpr std::uint32_t kSwAt = kRam + 12;
constexpr std::uint32_t kSwc1At = kRam + 24;
constexpr std::uint32_t kSkip = kRam + 56;  // BEQ back to the start
constexpr std::uint32_t kSlotSw = kRam + 60;
constexpr std::uint32_t kPiStartAt = kRam + 44;  // the SW that starts the PI transfer

// The main loop counts in t0 and stores it with SB, SH and SW to 0x100, SB to 0x108, SH to 0x10C,
// SWC1 to 0x110; when t0 AND `mask` is 0 it starts a PI and an SI transfer; the closing branch
// stores t2 to 0x114 in its delay slot. The handler counts in t1, acknowledges VI, PI and SI and
// lowers the line.
void loadProgram(std::uint32_t mask) {
    pokeWords(kRam, {
                        enc::i(9, kT0, kT0, 1),           //  0 loop: ADDIU t0, t0, 1
                        enc::i(40, 0, kT0, 0x100),        //  4 SB t0, $0100(r0)
                        enc::i(41, 0, kT0, 0x100),        //  8 SH t0, $0100(r0)
                        sw(kT0, 0x100),                   // 12 SW t0, $0100(r0)
                        enc::i(40, 0, kT0, 0x108),        // 16 SB t0, $0108(r0)
                        enc::i(41, 0, kT0, 0x10C),        // 20 SH t0, $010C(r0)
                        enc::i(57, 0, 0, 0x110),          // 24 SWC1 f0, $0110(r0)
                        enc::i(12, kT0, kT3, mask),       // 28 ANDI t3, t0, mask
                        enc::i(5, kT3, 0, 5),             // 32 BNE t3, r0, skip
                        enc::i(13, kT0, kT2, 7),          // 36 ORI t2, t0, 7
                        lui(kT5, 0xA460),                 // 40
                        sw(kT4, pi::kWriteLength, kT5),   // 44 PI: cartridge to rdram
                        lui(kT5, 0xA480),                 // 48
                        sw(0, si::kPifReadAddress, kT5),  // 52 SI: PIF RAM to rdram
                        enc::i(4, 0, 0, 0xFFF1),          // 56 skip: BEQ r0, r0, loop
                        sw(kT2, 0x114),                   // 60 SW t2, $0114(r0)
                    });
    pokeWords(kVector, {
                           enc::i(9, kT1, kT1, 1),  // ADDIU t1, t1, 1
                           lui(kK0, 0xA440),
                           sw(0, vi::kCurrentLine, kK0),
                           lui(kK0, 0xA460),
                           sw(0, pi::kStatus, kK0),
                           lui(kK0, 0xA480),
                           sw(0, si::kStatus, kK0),
                           lui(kK0, 0xA430),
                           sw(0, mi::kIntrMask, kK0),
                           kEret,
                       });
}

// A fresh machine from Start with the program loaded and interrupts enabled.
void startProgram(std::uint32_t mask = 0xFF) {
    resetMachine();
    mapTestImage();
    host::initFloatEnvironment();
    breakctl::resetForTest();
    startEmulation();
    breakctl::startRun();
    loadProgram(mask);
    pc = kRam;
    cop0[cop0reg::kStatus] = kStatusIeIm2;
    gpr[kT4].lo = 7;  // PI transfers 8 bytes
    fgr[0].lo = 0x5A5A0001;
    setRegWord(piRegs, pi::kDramAddress, 0x2000);
    setRegWord(piRegs, pi::kCartAddress, mem::kCartBase);
    setRegWord(siRegs, si::kDramAddress, 0x3000);
}

struct MachineImage {
    RunPoint cpu;
    std::vector<std::uint8_t> ram;
    std::uint32_t miIntr;
    bool operator==(const MachineImage&) const = default;
};
MachineImage machineImage() {
    return {runPoint(), std::vector<std::uint8_t>(rdram, rdram + mem::kRdramSize),
            regWord(miRegs, mi::kIntr)};
}
void PrintTo(const MachineImage& m, std::ostream* os) {
    PrintTo(m.cpu, os);
    *os << " MI_INTR " << m.miIntr;
}

// --- The plain run, as the reference ---------------------------------------------------------

// The state of a plain run after `count` instructions (a whole step must end there).
RunPoint plainStateAt(std::uint64_t count, std::uint32_t mask = 0xFF) {
    startProgram(mask);
    if (count != 0) {
        loopControl.instructionLimit = count;
        EXPECT_EQ(runEmulation(), StopReason::kInstructionLimit);
        EXPECT_EQ(countedInstructions(), count);
    }
    return runPoint();
}

MachineImage plainImageAtEnd(std::uint32_t mask = 0xFF) {
    plainStateAt(kEnd, mask);
    return machineImage();
}

// The count at which a plain run first stands before the instruction at `address`.
std::uint64_t firstCountAt(std::uint32_t address) {
    startProgram();
    while (pc != address) {
        if (executeStep() != std::nullopt || countedInstructions() > kEnd) {
            ADD_FAILURE() << "never reached " << hex8(address);
            return 0;
        }
    }
    return countedInstructions();
}

// The count after one whole step of a plain run from `count`.
std::uint64_t countAfterStep(std::uint64_t count) {
    plainStateAt(count);
    loopControl.instructionLimit = 0;
    EXPECT_EQ(executeStep(), std::nullopt);
    return countedInstructions();
}

// After a hold: the rest of the run to kEnd without breaks must reach the plain run's end.
void expectResumeReachesPlainEnd(const MachineImage& plainEnd) {
    breakctl::settings = {};
    breakctl::clearBreakpointsAndWatches();
    loopControl.instructionLimit = kEnd;
    EXPECT_EQ(breakctl::runDebugLoop(), StopReason::kInstructionLimit);
    EXPECT_EQ(machineImage(), plainEnd);
}

std::string disassembly(std::uint32_t address) {
    const Disassembly d = disassemble(fetchWord(address));
    return d.mnemonicText + d.operandText;
}

class BreakControlTest : public MachineTest {
  protected:
    void TearDown() override { breakctl::resetForTest(); }
};

// --- Breakpoints ---------------------------------------------------------------------------------

TEST_F(BreakControlTest, BreakpointHoldsBeforeItsInstructionAndResumesExactly) {
    const MachineImage plainEnd = plainImageAtEnd();
    const struct {
        const char* name;
        std::uint32_t address;
        bool inDelaySlot;  // then the slot runs and the loop holds at the branch target
        std::uint32_t holdPc;
    } rows[] = {
        {"ordinary instruction", kSwAt, false, kSwAt},
        {"branch target", kSkip, false, kSkip},
        {"inside the handler", kVector + 4, false, kVector + 4},
        {"delay slot", kSlotSw, true, kRam},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::uint64_t count = row.inDelaySlot ? countAfterStep(firstCountAt(row.address - 4))
                                                    : firstCountAt(row.address);
        const RunPoint plain = plainStateAt(count);
        ASSERT_EQ(plain.cpu.pc, row.holdPc);

        startProgram();
        ASSERT_TRUE(breakctl::addBreakpoint(row.address));
        loopControl.instructionLimit = kEnd;
        ASSERT_EQ(breakctl::runDebugLoop(), StopReason::kBreak);
        EXPECT_EQ(runPoint(), plain);
        EXPECT_EQ(breakctl::holdReason(), breakctl::HoldReason::kBreakpoint);
        EXPECT_EQ(breakctl::holdReasonText(), "Breakpoint at $" + hex8(row.address));
        EXPECT_EQ(breakctl::currentOpcodeText(), disassembly(row.holdPc));

        // Resumed with the breakpoint still set, the held instruction runs and the loop holds at
        // the next time round, not on the same instruction again.
        ASSERT_EQ(breakctl::runDebugLoop(), StopReason::kBreak);
        EXPECT_GT(countedInstructions(), count);
        EXPECT_EQ(pc, row.holdPc);
        expectResumeReachesPlainEnd(plainEnd);
    }
}

TEST_F(BreakControlTest, HoldTextsAndCurrentOpcode) {
    startProgram();
    ASSERT_TRUE(breakctl::addBreakpoint(kSwAt));
    EXPECT_EQ(breakctl::holdReasonText(), "");
    ASSERT_EQ(breakctl::runDebugLoop(), StopReason::kBreak);
    EXPECT_EQ(breakctl::holdReasonText(), "Breakpoint at $8000100C");
    EXPECT_EQ(breakctl::currentOpcodeText(), "SW T0, $00000100(R0)");
    // Any other stop leaves no reason behind.
    loopControl.instructionLimit = countedInstructions() + 1;
    breakctl::clearBreakpointsAndWatches();
    EXPECT_EQ(breakctl::runDebugLoop(), StopReason::kInstructionLimit);
    EXPECT_EQ(breakctl::holdReason(), breakctl::HoldReason::kNone);
    EXPECT_EQ(breakctl::holdReasonText(), "");
    // A pc in a page nothing is mapped to, the page every unmapped address shares, has no
    // instruction to show.
    pc = 0xC0000000;
    EXPECT_EQ(breakctl::currentOpcodeText(), "");
}

// --- Stepping ------------------------------------------------------------------------------------

TEST_F(BreakControlTest, StepByStepHoldsAfterEveryLoopStep) {
    // The reference: the counts and states after each of the plain loop's first steps, which
    // pass both branches with their delay slots, a transfer and the handler (mask 0: a transfer
    // every time round).
    // An ordinary branch that is not taken leaves its slot to the next plain step; for the
    // debugger the slot belongs to the branch's step, so the state on the slot is no hold of
    // its own, unless the next plain step enters an interrupt first (the hold is then at the
    // handler, as after any step).
    constexpr int kSteps = 80;
    std::vector<RunPoint> want;
    startProgram(0);
    bool onSlot = false;
    int slots = 0, entries = 0;
    for (int i = 0; i < kSteps; ++i) {
        if (onSlot && !interruptPending()) {
            want.pop_back();
            ++slots;
        }
        if (interruptPending()) ++entries;  // this step begins with the interrupt entry
        const std::uint32_t from = pc;
        const bool branch = instr::infoOf(fetchWord(from)).facts.branch != instr::Branch::kNone;
        ASSERT_EQ(executeStep(), std::nullopt);
        onSlot = branch && pc == from + 4 && (cop0[cop0reg::kStatus] & status::kExl) == 0;
        want.push_back(runPoint());
    }
    if (onSlot) want.pop_back();
    ASSERT_GT(gpr[kT1].lo, 0u);  // the handler ran
    ASSERT_GT(slots, 0);         // a branch was not taken

    startProgram(0);
    breakctl::settings.stepByStep = true;
    ASSERT_EQ(breakctl::runDebugLoop(), StopReason::kBreak);  // before the first instruction
    EXPECT_EQ(countedInstructions(), 0u);
    EXPECT_EQ(pc, kRam);
    EXPECT_EQ(breakctl::holdReasonText(), "Step");
    ASSERT_GT(entries, 0);  // some steps begin with an interrupt entry
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(breakctl::runDebugLoop(), StopReason::kBreak);
        // A step that begins with an interrupt entry holds before it, as the plain run stands
        // after the step before: every hold is the plain run's state at its count.
        ASSERT_EQ(runPoint(), want[i]);
        EXPECT_EQ(breakctl::holdReason(), breakctl::HoldReason::kStep);
    }
}

// The step that begins at the count kFrameLength - 1 makes the frame tick, whose video interrupt
// the program takes at once. A run stopped at that count by its instruction limit stands before
// the tick and the entry; so does the debug loop held there, for a count, by a step, or going
// back to it in reverse, and the run on from there is the plain run's.
TEST_F(BreakControlTest, AtATickAndInterruptCountTheHoldIsWhereAPlainRunStops) {
    const std::uint64_t tick = kFrameLength - 1;
    auto plainAt = [](std::uint64_t count) {
        startProgram();
        loopControl.instructionLimit = count;
        EXPECT_EQ(runInterpreter(), StopReason::kInstructionLimit);
        return machineImage();
    };
    std::vector<MachineImage> plain;
    for (std::uint64_t n = tick - 2; n <= tick + 2; ++n) plain.push_back(plainAt(n));
    auto plainImageOf = [&](std::uint64_t count) { return plain.at(count - (tick - 2)); };
    // The scenario: the tick's step enters the handler.
    ASSERT_EQ(plainImageOf(tick).cpu.cpu.cop0[cop0reg::kStatus] & status::kExl, 0u);
    ASSERT_NE(plainImageOf(tick + 1).cpu.cpu.cop0[cop0reg::kStatus] & status::kExl, 0u);

    // A count hold at the tick, then steps on.
    startProgram();
    loopControl.instructionLimit = tick + 100;
    breakctl::settings.breakAtCount = true;
    breakctl::settings.count = tick;
    ASSERT_EQ(breakctl::runDebugLoop(), StopReason::kBreak);
    EXPECT_EQ(breakctl::holdReason(), breakctl::HoldReason::kCount);
    EXPECT_EQ(countedInstructions(), tick);
    EXPECT_EQ(machineImage(), plainImageOf(tick));
    breakctl::settings.breakAtCount = false;
    for (int i = 0; i < 2; ++i) {
        breakctl::requestStep();
        ASSERT_EQ(breakctl::runDebugLoop(), StopReason::kBreak);
        ASSERT_LE(countedInstructions(), tick + 2);
        EXPECT_EQ(machineImage(), plainImageOf(countedInstructions())) << countedInstructions();
    }

    // Steps up to the tick from before it, with a history, and back over it.
    startProgram();
    loopControl.instructionLimit = tick + 100;
    breakctl::settings.breakAtCount = true;
    breakctl::settings.count = tick - 2;
    ASSERT_EQ(breakctl::runDebugLoop(), StopReason::kBreak);
    breakctl::settings.breakAtCount = false;
    history::start(64 << 20);
    std::vector<std::uint64_t> counts{countedInstructions()};
    while (countedInstructions() < tick + 2) {
        breakctl::requestStep();
        ASSERT_EQ(breakctl::runDebugLoop(), StopReason::kBreak);
        history::noteHold();
        EXPECT_EQ(machineImage(), plainImageOf(countedInstructions())) << countedInstructions();
        counts.push_back(countedInstructions());
    }
    ASSERT_TRUE(std::find(counts.begin(), counts.end(), tick) != counts.end());
    for (std::size_t i = counts.size() - 1; i-- > 0;) {
        ASSERT_EQ(history::reverseStep().kind, history::Result::Kind::kMoved);
        ASSERT_EQ(countedInstructions(), counts[i]);
        EXPECT_EQ(machineImage(), plainImageOf(counts[i])) << counts[i];
    }
    history::reset();
}

TEST_F(BreakControlTest, StepRequestRunsOneLoopStepFromAHold) {
    const MachineImage plainEnd = plainImageAtEnd();
    // Held by a breakpoint, or by an instruction limit as a pause holds between two steps.
    const struct {
        const char* name;
        std::uint32_t from;
        bool byBreakpoint;
        std::uint64_t counts;  // one instruction, or a branch and its delay slot
    } rows[] = {
        {"ordinary instruction after a breakpoint", kSwAt, true, 1},
        {"taken branch and its slot after a breakpoint", kSkip, true, 2},
        {"ordinary instruction after a pause", kSwAt, false, 1},
        {"taken branch and its slot after a pause", kSkip, false, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::uint64_t from = firstCountAt(row.from);
        const std::uint64_t to = countAfterStep(from);
        ASSERT_EQ(to, from + row.counts);
        const RunPoint plain = plainStateAt(to);

        startProgram();
        if (row.byBreakpoint) {
            ASSERT_TRUE(breakctl::addBreakpoint(row.from));
        }
        loopControl.instructionLimit = row.byBreakpoint ? kEnd : from;
        ASSERT_EQ(breakctl::runDebugLoop(),
                  row.byBreakpoint ? StopReason::kBreak : StopReason::kInstructionLimit);
        ASSERT_EQ(countedInstructions(), from);
        loopControl.instructionLimit = kEnd;
        breakctl::requestStep();
        ASSERT_EQ(breakctl::runDebugLoop(), StopReason::kBreak);
        EXPECT_EQ(runPoint(), plain);
        EXPECT_EQ(breakctl::holdReasonText(), "Step");
        // The request was for one step only.
        if (row.byBreakpoint) {
            ASSERT_TRUE(breakctl::removeBreakpoint(row.from));
        }
        expectResumeReachesPlainEnd(plainEnd);
    }
}

// --- Store break ---------------------------------------------------------------------------------

TEST_F(BreakControlTest, StoreBreakHoldsAfterSwAndSwc1Only) {
    const MachineImage plainEnd = plainImageAtEnd();
    const struct {
        const char* name;
        std::uint32_t storeAddress;
        std::uint32_t storeAt;  // the store that holds (0: none does)
        std::uint32_t holdPc;
    } rows[] = {
        {"SW after SB and SH to the same address", 0x100, kSwAt, kSwAt + 4},
        {"SWC1", 0x110, kSwc1At, kSwc1At + 4},
        {"SW in a delay slot holds at the branch target", 0x114, kSlotSw, kRam},
        {"SB", 0x108, 0, 0},
        {"SH", 0x10C, 0, 0},
        {"no store there", 0x118, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<RunPoint> plain;
        if (row.storeAt != 0) {
            const std::uint64_t count = row.storeAt == kSlotSw
                                            ? countAfterStep(firstCountAt(row.storeAt - 4))
                                            : firstCountAt(row.storeAt) + 1;
            plain = plainStateAt(count);
            ASSERT_EQ(plain->cpu.pc, row.holdPc);
        }

        startProgram();
        breakctl::settings.breakOnStore = true;
        breakctl::settings.storeAddress = row.storeAddress;
        loopControl.instructionLimit = kEnd;
        if (!plain) {
            EXPECT_EQ(breakctl::runDebugLoop(), StopReason::kInstructionLimit);
            EXPECT_EQ(machineImage(), plainEnd);
            continue;
        }
        ASSERT_EQ(breakctl::runDebugLoop(), StopReason::kBreak);
        EXPECT_EQ(runPoint(), *plain);
        EXPECT_EQ(breakctl::holdReasonText(), "Store to $" + hex8(row.storeAddress));
        // Resumed with the break still set, the next time round holds again, after the store.
        ASSERT_EQ(breakctl::runDebugLoop(), StopReason::kBreak);
        EXPECT_EQ(pc, row.holdPc);
        EXPECT_GT(countedInstructions(), plain->count());
        expectResumeReachesPlainEnd(plainEnd);
    }
}

// --- A remote debugger's breakpoints and watch ranges --------------------------------------------

TEST_F(BreakControlTest, AnyNumberOfBreakpointsHoldInTurn) {
    startProgram();
    for (const std::uint32_t at : {kSwAt, kSkip, kVector}) breakctl::addBreakpoint(at);
    loopControl.instructionLimit = kEnd;
    std::vector<std::uint32_t> held;
    while (held.size() < 5 && breakctl::runDebugLoop() == StopReason::kBreak) {
        EXPECT_EQ(breakctl::holdReason(), breakctl::HoldReason::kBreakpoint);
        held.push_back(pc);
    }
    EXPECT_EQ(held, (std::vector<std::uint32_t>{kSwAt, kSkip, kSwAt, kSkip, kSwAt}));
    EXPECT_TRUE(breakctl::removeBreakpoint(kSwAt));
    EXPECT_FALSE(breakctl::removeBreakpoint(kSwAt));
    ASSERT_EQ(breakctl::runDebugLoop(), StopReason::kBreak);
    EXPECT_EQ(pc, kSkip);
}

TEST_F(BreakControlTest, WatchRangeHoldsAfterAStoreThroughAnyAlias) {
    const MachineImage plainEnd = plainImageAtEnd();
    const struct {
        const char* name;
        std::uint32_t first, last;
        std::uint32_t holdPc;  // where the loop holds (0: nothing writes the range)
    } rows[] = {
        // Store instructions hold before they run.
        {"SB through kuseg, watched in KSEG0", 0x80000108, 0x80000108, kRam + 16},
        {"SWC1 by its physical address, watched in KSEG1", 0xA0000112, 0xA0000113, kSwc1At},
        // A transfer holds before the store that starts it, as a store into the range would.
        {"a PI transfer into rdram", 0x80002004, 0x80002007, kPiStartAt},
        {"nothing stores there", 0x80000118, 0x8000011B, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        startProgram();
        breakctl::clearBreakpointsAndWatches();
        breakctl::addWatch({row.first, row.last});
        loopControl.instructionLimit = kEnd;
        if (row.holdPc == 0) {
            EXPECT_EQ(breakctl::runDebugLoop(), StopReason::kInstructionLimit);
            EXPECT_EQ(machineImage(), plainEnd);
            continue;
        }
        ASSERT_EQ(breakctl::runDebugLoop(), StopReason::kBreak);
        EXPECT_EQ(breakctl::holdReason(), breakctl::HoldReason::kWatch);
        EXPECT_EQ(breakctl::watchHit(), row.first);
        EXPECT_EQ(breakctl::holdReasonText(), "Watch at $" + hex8(row.first));
        EXPECT_EQ(pc, row.holdPc);
        EXPECT_EQ(writeListener, nullptr);  // listened to only while the loop runs
        // Resumed with the watch still set, the held store runs without holding again for its
        // own write; the next hold is the next time round.
        const std::uint64_t heldAt = countedInstructions();
        ASSERT_EQ(breakctl::runDebugLoop(), StopReason::kBreak);
        EXPECT_EQ(pc, row.holdPc);
        EXPECT_GT(countedInstructions(), heldAt + 1);
        expectResumeReachesPlainEnd(plainEnd);
    }
}

TEST_F(BreakControlTest, OneWatchRangeAmongTenThousand) {
    const MachineImage plainEnd = plainImageAtEnd();
    // 10,000 ranges no instruction writes, around and between the program's data, and one it
    // writes (SB t0 to 0x108, held before it runs) or none.
    for (const bool withHit : {true, false}) {
        SCOPED_TRACE(withHit ? "one is written" : "none is written");
        startProgram();
        for (std::uint32_t i = 0; i < 10000; ++i) {
            breakctl::addWatch({0x80100000 + 16 * i, 0x80100003 + 16 * i});
        }
        breakctl::addWatch({0x80000118, 0x8000011B});
        if (withHit) breakctl::addWatch({0x80000109, 0x80000109});
        loopControl.instructionLimit = kEnd;
        if (!withHit) {
            EXPECT_EQ(breakctl::runDebugLoop(), StopReason::kInstructionLimit);
            EXPECT_EQ(machineImage(), plainEnd);
            continue;
        }
        ASSERT_EQ(breakctl::runDebugLoop(), StopReason::kBreak);
        EXPECT_EQ(breakctl::holdReason(), breakctl::HoldReason::kWatch);
        EXPECT_EQ(breakctl::watchHit(), 0x80000109u);
        EXPECT_EQ(pc, kRam + 16);
        expectResumeReachesPlainEnd(plainEnd);
    }
}

TEST_F(BreakControlTest, WatchLookupFindsEveryOverlap) {
    startProgram();
    // A long range first, short ones inside and after it: the search must still see the long
    // one from a store far inside it.
    breakctl::addWatch({0x80010000, 0x8002FFFF});  // across a page boundary
    breakctl::addWatch({0x80010100, 0x80010103});
    breakctl::addWatch({0x80040000, 0x80040000});
    breakctl::addWatch({0xC0000000, 0xC00000FF});  // no buffer: never watched
    breakctl::addWatch({0x803FFFF0, 0x8040000F});  // runs off the end of rdram
    const struct {
        std::uint32_t address, length;
        bool hit;
        std::uint32_t first;
    } rows[] = {
        {0x80020000, 4, true, 0x80010000},  // the second page of the long range
        {0x0002FFFC, 4, true, 0x80010000},  // its last word, physical
        {0xA0010100, 1, true, 0},           // inside both: either is right
        {0x80030000, 4, false, 0},
        {0x8000FFFC, 4, false, 0},
        {0x80040003, 1, true, 0x80040000},  // the same host word
        {0x80040004, 4, false, 0},
        {0xC0000000, 4, false, 0},
        {0xC0001000, 4, false, 0},
        {0x803FFFFC, 4, true, 0x803FFFF0},
        {0x803FFF00, 0x200, true, 0x803FFFF0},  // a transfer over several words
        {0x80000000, 0, false, 0},
        {0xFFFFFFFC, 8, false, 0},  // past the top of the address space
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(hex8(row.address));
        std::uint32_t hit = 0;
        ASSERT_EQ(breakctl::writesWatched(row.address, row.length, hit), row.hit);
        if (row.first != 0) {
            EXPECT_EQ(hit, row.first);
        }
    }
    EXPECT_TRUE(breakctl::removeWatch({0x80010000, 0x8002FFFF}));
    EXPECT_FALSE(breakctl::removeWatch({0x80010000, 0x8002FFFF}));
    std::uint32_t hit = 0;
    EXPECT_FALSE(breakctl::writesWatched(0x80020000, 4, hit));
}

TEST_F(BreakControlTest, AStoreHeldForItsWatchIsNotHeldAgainWhenResumed) {
    // LUI t5, BASE; loop: ADDIU t0, t0, 1; STORE t0, $0120(t5); BEQ r0, r0, loop; NOP. SW and
    // SWC1 report their write by the physical address, SB by the virtual one: resumed after the
    // hold before the store, its own write must not hold the loop again.
    const struct {
        const char* name;
        std::uint32_t base;
        std::uint32_t store;  // opcode
        std::uint32_t watched;
    } rows[] = {
        {"SW through KSEG0 to a KSEG0 word", 0x8000, 43, 0x80000120},
        {"SW through KSEG1 to a KSEG0 word", 0xA000, 43, 0x80000120},
        {"SWC1 through KSEG0", 0x8000, 57, 0x80000120},
        {"SB through KSEG0", 0x8000, 40, 0x80000123},
        {"SW through KSEG0 watched physically", 0x8000, 43, 0x00000120},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        startProgram();
        pokeWords(kRam, {lui(kT5, row.base), enc::i(9, kT0, kT0, 1),
                         enc::i(row.store, kT5, kT0, 0x120), enc::i(4, 0, 0, 0xFFFD), enc::kNop});
        breakctl::addWatch({row.watched, row.watched});
        loopControl.instructionLimit = kEnd;
        ASSERT_EQ(breakctl::runDebugLoop(), StopReason::kBreak);
        EXPECT_EQ(breakctl::holdReason(), breakctl::HoldReason::kWatch);
        EXPECT_EQ(pc, kRam + 8);
        const std::uint64_t heldAt = countedInstructions();
        // The next hold is the same store the next time round: ADDIU, the store, BEQ, NOP.
        ASSERT_EQ(breakctl::runDebugLoop(), StopReason::kBreak);
        EXPECT_EQ(pc, kRam + 8);
        EXPECT_EQ(countedInstructions(), heldAt + 4);
    }
}

// --- Instruction-count break ---------------------------------------------------------------------

TEST_F(BreakControlTest, CountBreakHoldsOnceThatManyHaveRun) {
    const MachineImage plainEnd = plainImageAtEnd();
    // Counts 9 and 10 are the first BNE and its delay slot: asked for 9, the loop holds after
    // the whole step, at 10.
    for (const std::uint64_t n : {0ull, 1ull, 8ull, 9ull, 1000ull, 625000ull, 625001ull}) {
        SCOPED_TRACE(n);
        startProgram();
        while (countedInstructions() < n) ASSERT_EQ(executeStep(), std::nullopt);
        const std::uint64_t boundary = countedInstructions();
        const RunPoint plain = plainStateAt(boundary);

        startProgram();
        breakctl::settings.breakAtCount = true;
        breakctl::settings.count = n;
        loopControl.instructionLimit = kEnd;
        ASSERT_EQ(breakctl::runDebugLoop(), StopReason::kBreak);
        EXPECT_EQ(runPoint(), plain);
        EXPECT_EQ(breakctl::holdReasonText(), "Instruction " + std::to_string(n));
        // The count is reached once: resuming with it still set runs to the end.
        loopControl.instructionLimit = kEnd;
        EXPECT_EQ(breakctl::runDebugLoop(), StopReason::kInstructionLimit);
        EXPECT_EQ(machineImage(), plainEnd);
    }
}

// --- Interrupts ----------------------------------------------------------------------------------

struct Raise {
    std::uint32_t bit;
    std::uint64_t count;
    std::uint32_t pc;
    bool operator==(const Raise&) const = default;
};
void PrintTo(const Raise& r, std::ostream* os) {
    *os << r.bit << " at " << r.count << " pc " << hex8(r.pc);
}

// Every interrupt of a plain run up to `end`, from MI_INTR bits going from 0 to 1 across a step
// (the handler acknowledges each before the next can come): the instructions executed when it
// was raised and pc then. A transfer's interrupt comes from its step's store; the video
// interrupt from the frame tick, which runs before its step's instruction.
std::vector<Raise> plainRaises(std::uint32_t mask, std::uint64_t end) {
    startProgram(mask);
    std::vector<Raise> raises;
    while (countedInstructions() < end) {
        const std::uint32_t before = regWord(miRegs, mi::kIntr);
        const std::uint32_t at = pc;
        const std::uint64_t count = countedInstructions();
        EXPECT_EQ(executeStep(), std::nullopt);
        const std::uint32_t risen = regWord(miRegs, mi::kIntr) & ~before;
        for (const std::uint32_t bit : {intr::kSi, intr::kVi, intr::kPi}) {
            if ((risen & bit) == 0) continue;
            raises.push_back({bit, bit == intr::kVi ? count : countedInstructions(), at});
        }
    }
    return raises;
}

std::vector<Raise> listedRaises() {
    std::vector<Raise> raises;
    for (const breakctl::InterruptEvent& e : breakctl::interruptEvents())
        raises.push_back({e.bit, e.count, e.pc});
    return raises;
}

TEST_F(BreakControlTest, InterruptBreakHoldsWhenItIsRaised) {
    const MachineImage plainEnd = plainImageAtEnd();
    const std::vector<Raise> raises = plainRaises(0xFF, kEnd);
    const struct {
        const char* name;
        bool breakctl::Settings::*setting;
        std::uint32_t bit;
        breakctl::HoldReason reason;
        const char* text;
    } rows[] = {
        {"SI", &breakctl::Settings::breakOnSi, intr::kSi, breakctl::HoldReason::kSiInterrupt,
         "SI interrupt"},
        {"VI", &breakctl::Settings::breakOnVi, intr::kVi, breakctl::HoldReason::kViInterrupt,
         "VI interrupt"},
        {"PI", &breakctl::Settings::breakOnPi, intr::kPi, breakctl::HoldReason::kPiInterrupt,
         "PI interrupt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Raise> ofRow;
        for (const Raise& r : raises) {
            if (r.bit == row.bit) ofRow.push_back(r);
        }
        ASSERT_FALSE(ofRow.empty());
        const Raise* first = &ofRow.front();
        const RunPoint plain = plainStateAt(first->count);

        startProgram();
        breakctl::settings.*row.setting = true;
        loopControl.instructionLimit = kEnd;
        ASSERT_EQ(breakctl::runDebugLoop(), StopReason::kBreak);
        EXPECT_EQ(breakctl::holdReason(), row.reason);
        EXPECT_EQ(breakctl::holdReasonText(), row.text);
        // Held before the first instruction after the raise: the handler's, entered in the
        // step the loop holds in, with everything else as the plain run has it.
        const CpuState held = captureCpuState();
        EXPECT_EQ(countedInstructions(), first->count);
        EXPECT_EQ(held.gpr, plain.cpu.gpr);
        EXPECT_EQ(held.pc, kVector);
        EXPECT_EQ(held.cop0[cop0reg::kEpc], plain.cpu.pc);
        EXPECT_NE(regWord(miRegs, mi::kIntr) & row.bit, 0u);
        ASSERT_FALSE(breakctl::interruptEvents().empty());
        EXPECT_EQ(listedRaises().back(), *first);

        // Resumed with the break still set, the loop holds at the next raise of that kind only,
        // or runs to the end when there is none.
        if (ofRow.size() > 1) {
            ASSERT_EQ(breakctl::runDebugLoop(), StopReason::kBreak);
            EXPECT_EQ(countedInstructions(), ofRow[1].count);
            EXPECT_EQ(breakctl::holdReason(), row.reason);
        }
        expectResumeReachesPlainEnd(plainEnd);
    }
}

TEST_F(BreakControlTest, VideoInterruptOfTheTickThatEndedARunHoldsTheNextRun) {
    startProgram();
    breakctl::settings.breakOnVi = true;
    loopControl.frameLimit = 1;
    ASSERT_EQ(breakctl::runDebugLoop(), StopReason::kFrameLimit);
    const std::uint64_t count = countedInstructions();
    loopControl.frameLimit = 0;
    loopControl.instructionLimit = kEnd;
    ASSERT_EQ(breakctl::runDebugLoop(), StopReason::kBreak);
    EXPECT_EQ(breakctl::holdReason(), breakctl::HoldReason::kViInterrupt);
    EXPECT_EQ(countedInstructions(), count);
    // Listed once, by the run it was raised in.
    const auto& events = breakctl::interruptEvents();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back().bit, intr::kVi);
    EXPECT_EQ(events.back().count, count);
    EXPECT_NE(events[events.size() - 2].bit, intr::kVi);
}

TEST_F(BreakControlTest, InterruptListHasEveryRaiseNewestLastUpToTheLast1000) {
    const struct {
        const char* name;
        std::uint32_t mask;
        std::uint64_t end;
    } rows[] = {
        {"a few, the frame tick's included", 0xFF, kEnd},
        {"more than the list holds", 0, 40000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Raise> want = plainRaises(row.mask, row.end);
        ASSERT_FALSE(want.empty());
        if (want.size() > breakctl::kInterruptListLength)
            want.erase(want.begin(), want.end() - breakctl::kInterruptListLength);

        startProgram(row.mask);
        // Stopped and resumed on the way (once by the frame limit, right after the tick's raise,
        // when the run gets that far): nothing lost, nothing twice.
        loopControl.instructionLimit = row.end / 3;
        EXPECT_EQ(breakctl::runDebugLoop(), StopReason::kInstructionLimit);
        loopControl.instructionLimit = row.end;
        loopControl.frameLimit = 1;
        breakctl::runDebugLoop();
        loopControl.frameLimit = 0;
        EXPECT_EQ(breakctl::runDebugLoop(), StopReason::kInstructionLimit);
        ASSERT_EQ(countedInstructions(), row.end);
        EXPECT_EQ(listedRaises(), want);
        const std::vector<std::string> lines = breakctl::interruptLines();
        ASSERT_EQ(lines.size(), want.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const char* name = want[i].bit == intr::kSi   ? "SI"
                               : want[i].bit == intr::kVi ? "VI"
                                                          : "PI";
            EXPECT_EQ(lines[i], std::string(name) + " at " + std::to_string(want[i].count) +
                                    ", pc $" + hex8(want[i].pc));
        }
    }
}

TEST_F(BreakControlTest, InterruptLineFormat) {
    EXPECT_EQ(breakctl::interruptLine({intr::kVi, 625000, 0x80001234}),
              "VI at 625000, pc $80001234");
    EXPECT_EQ(breakctl::interruptLine({intr::kSi, 7, 0x8000002C}), "SI at 7, pc $8000002C");
}

TEST_F(BreakControlTest, NothingIsListenedToOutsideTheDebugLoop) {
    startProgram();
    loopControl.instructionLimit = 10;
    breakctl::runDebugLoop();
    EXPECT_EQ(interruptListener, nullptr);
    // The plain loop's raises reach no list.
    loopControl.instructionLimit = kEnd;
    EXPECT_EQ(runEmulation(), StopReason::kInstructionLimit);
    EXPECT_TRUE(breakctl::interruptEvents().empty());
}

}  // namespace
