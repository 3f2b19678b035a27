// The debugger's history on a program in rdram through the real debug loop: every place
// reverse execution goes back to is compared with the machine as the forward run had it there,
// and the run forward from it with the forward run.
#include "debugger/History.h"

#include <cstdint>
#include <ostream>
#include <vector>

#include "cpu/R4300i.h"
#include "debugger/BreakControl.h"
#include "debugger/DebugText.h"
#include "emulation/CpuState.h"
#include "emulation/Loop.h"
#include "memory/memory.h"
#include "platform/Host.h"
#include "support/TestMachine.h"

namespace {
constexpr std::uint32_t kRam = 0x80001000;
constexpr std::uint64_t kInterval = 1000;  // checkpoints close together
constexpr std::uint32_t kT0 = 8, kT1 = 9, kT2 = 10, kS0 = 16, kS1 = 17;

// loop: t0 += 1; the word at 0x80100000 + (t0 * 4 & 0xFFFC) = t0; every 256 rounds, at kMark,
// the word at 0x80000200 = t0; back to loop (BEQ with its delay slot).
constexpr std::uint32_t kMark = kRam + 40;
void loadProgram() {
    pokeWords(kRam, {
                        enc::i(15, 0, kS1, 0x8010),    //  0 LUI s1, $8010
                        enc::i(15, 0, kS0, 0x8000),    //  4 LUI s0, $8000
                        enc::i(9, kT0, kT0, 1),        //  8 loop: ADDIU t0, t0, 1
                        enc::r(0, 0, kT0, kT1, 2),     // 12 SLL t1, t0, 2
                        enc::i(12, kT1, kT1, 0xFFFC),  // 16 ANDI t1, t1, $FFFC
                        enc::r(0x21, kT1, kS1, kT1),   // 20 ADDU t1, t1, s1
                        enc::i(43, kT1, kT0, 0),       // 24 SW t0, 0(t1)
                        enc::i(12, kT0, kT2, 0xFF),    // 28 ANDI t2, t0, $FF
                        enc::i(5, kT2, 0, 2),          // 32 BNE t2, r0, skip
                        enc::kNop,                     // 36
                        enc::i(43, kS0, kT0, 0x200),   // 40 mark: SW t0, $200(s0)
                        enc::i(4, 0, 0, 0xFFF6),       // 44 skip: BEQ r0, r0, loop
                        enc::kNop,                     // 48
                    });
}

struct Image {
    RunPoint cpu;
    std::vector<std::uint8_t> ram;
    bool operator==(const Image&) const = default;
};
Image image() { return {runPoint(), std::vector<std::uint8_t>(rdram, rdram + mem::kRdramSize)}; }
void PrintTo(const Image& m, std::ostream* os) { PrintTo(m.cpu, os); }

// The debug loop as the GDB server runs it: holds for checkpoints take one and go on.
StopReason run() {
    for (;;) {
        const StopReason stop = breakctl::runDebugLoop();
        if (stop != StopReason::kBreak) return stop;
        history::noteHold();
        if (breakctl::holdReason() != breakctl::HoldReason::kCheckpoint) return stop;
    }
}
StopReason step() {
    breakctl::requestStep();
    return run();
}

class HistoryTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        host::initFloatEnvironment();
        breakctl::resetForTest();
        startEmulation();
        breakctl::startRun();
        loadProgram();
        pc = kRam;
        loopControl.instructionLimit = 100000000;
    }
    void TearDown() override {
        history::reset();
        breakctl::resetForTest();
    }
};

TEST_F(HistoryTest, ReverseStepGoesBackStepByStepAndForwardAgainTheSame) {
    // From a point that lies before, on and just after checkpoints: back over every step
    // (branches with their slots among them) and forward again.
    for (const std::uint64_t from : {0ull, 990ull, 2003ull}) {
        SCOPED_TRACE(from);
        SetUp();
        history::start(64 << 20, kInterval);
        while (countedInstructions() < from) ASSERT_EQ(step(), StopReason::kBreak);
        std::vector<Image> forward{image()};
        for (int i = 0; i < 30; ++i) {
            ASSERT_EQ(step(), StopReason::kBreak);
            forward.push_back(image());
        }
        for (int i = 29; i >= 0; --i) {
            ASSERT_EQ(history::reverseStep().kind, history::Result::Kind::kMoved) << i;
            ASSERT_EQ(image(), forward[static_cast<std::size_t>(i)]) << i;
            if (i % 7 == 0) {
                // stepi after reverse-stepi comes back to the same state, and back again.
                ASSERT_EQ(step(), StopReason::kBreak);
                ASSERT_EQ(image(), forward[static_cast<std::size_t>(i) + 1]) << i;
                ASSERT_EQ(history::reverseStep().kind, history::Result::Kind::kMoved);
                ASSERT_EQ(image(), forward[static_cast<std::size_t>(i)]) << i;
            }
        }
        if (from == 0) {
            EXPECT_EQ(history::reverseStep().kind, history::Result::Kind::kBegin);
            EXPECT_EQ(image(), forward[0]);
        }
        for (std::size_t i = 1; i < forward.size(); ++i) {
            ASSERT_EQ(step(), StopReason::kBreak);
            ASSERT_EQ(image(), forward[i]) << i;
        }
        TearDown();
    }
}

TEST_F(HistoryTest, ReverseContinueStopsAtEachEarlierHitThenAtTheBeginning) {
    history::start(64 << 20, kInterval);
    const Image begin = image();
    // Forward from breakpoint to breakpoint, over several checkpoints each time.
    breakctl::addBreakpoint(kMark);
    std::vector<Image> hits;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(run(), StopReason::kBreak);
        ASSERT_EQ(pc, kMark);
        hits.push_back(image());
    }
    EXPECT_GT(history::stats().checkpoints, 5u);
    for (int i = 2; i >= 0; --i) {
        const history::Result r = history::reverseContinue();
        ASSERT_EQ(r.kind, history::Result::Kind::kMoved);
        EXPECT_EQ(r.reason, breakctl::HoldReason::kBreakpoint);
        ASSERT_EQ(image(), hits[static_cast<std::size_t>(i)]) << i;
    }
    EXPECT_EQ(history::reverseContinue().kind, history::Result::Kind::kBegin);
    EXPECT_EQ(image(), begin);
    // And forward again to the same hits.
    for (const Image& hit : hits) {
        ASSERT_EQ(run(), StopReason::kBreak);
        ASSERT_EQ(image(), hit);
    }
}

TEST_F(HistoryTest, ReverseContinueWithAWatchStopsJustAfterTheLastStoreToIt) {
    history::start(64 << 20, kInterval);
    // The forward run with the watch: it holds before each store to the word.
    breakctl::addWatch({0x80000200, 0x80000203});
    std::vector<Image> afterStores;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(run(), StopReason::kBreak);
        ASSERT_EQ(breakctl::holdReason(), breakctl::HoldReason::kWatch);
        ASSERT_EQ(step(), StopReason::kBreak);
        afterStores.push_back(image());
    }
    // Further on, and back: just after the last store, then the one before.
    breakctl::clearBreakpointsAndWatches();
    for (int i = 0; i < 500; ++i) ASSERT_EQ(step(), StopReason::kBreak);
    breakctl::addWatch({0x80000200, 0x80000203});
    for (int i = 2; i >= 0; --i) {
        const history::Result r = history::reverseContinue();
        ASSERT_EQ(r.kind, history::Result::Kind::kMoved) << i;
        EXPECT_EQ(r.reason, breakctl::HoldReason::kWatch);
        EXPECT_EQ(r.watchAddress, 0x80000200u);
        ASSERT_EQ(image(), afterStores[static_cast<std::size_t>(i)]) << i;
        // One step back is the store itself, with the word as it was before.
        ASSERT_EQ(history::reverseStep().kind, history::Result::Kind::kMoved);
        EXPECT_EQ(pc, kMark);
        EXPECT_EQ(loadWord(0x80000200), i == 0 ? 0u : afterStores[i - 1].cpu.cpu.gpr[kT0].lo);
        if (i == 1) {
            // Forward from the store, the watch holds before it runs, where it stands.
            const Image before = image();
            ASSERT_EQ(run(), StopReason::kBreak);
            EXPECT_EQ(breakctl::holdReason(), breakctl::HoldReason::kWatch);
            EXPECT_EQ(image(), before);
            // Back one step and forward onto the store: the watch holds there again.
            ASSERT_EQ(history::reverseStep().kind, history::Result::Kind::kMoved);
            EXPECT_EQ(pc, kMark - 8);  // the branch not taken and its slot are one step
            ASSERT_EQ(step(), StopReason::kBreak);
            EXPECT_EQ(breakctl::holdReason(), breakctl::HoldReason::kWatch);
            EXPECT_EQ(image(), before);
        }
    }
}

TEST_F(HistoryTest, TheLimitDropsTheOldestCheckpointsAndTheBeginningMoves) {
    // The two whole states take about 12 MiB; each checkpoint keeps some 40 KiB of the window
    // besides: a limit of 13 MiB holds only the latest few dozen.
    history::start(13 << 20, kInterval * 100);
    loopControl.instructionLimit = 8000000;
    EXPECT_EQ(run(), StopReason::kInstructionLimit);
    loopControl.instructionLimit = 100000000;
    breakctl::requestStep();  // a hold where it stands
    ASSERT_EQ(run(), StopReason::kBreak);
    const history::Stats s = history::stats();
    EXPECT_LE(s.bytes, std::size_t{13} << 20);
    EXPECT_LT(s.checkpoints, 80u);
    EXPECT_GT(s.beginCount, 0u);
    // Back to the beginning as it is then (the search's own checkpoint of where it started may
    // have pushed out one more).
    EXPECT_EQ(history::reverseContinue().kind, history::Result::Kind::kBegin);
    EXPECT_GE(countedInstructions(), s.beginCount);
    EXPECT_EQ(countedInstructions(), history::stats().beginCount);
    EXPECT_EQ(history::stats().checkpoints, 1u);
}

TEST_F(HistoryTest, AnInterruptedSearchLeavesTheMachineWhereItWas) {
    history::start(64 << 20, kInterval);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(step(), StopReason::kBreak);
    const Image here = image();
    breakctl::addBreakpoint(kRam + 0x100);  // never reached: the search replays everything
    requestStop();
    EXPECT_EQ(history::reverseContinue().kind, history::Result::Kind::kInterrupted);
    EXPECT_EQ(image(), here);
    loopControl.stopRequest.store(false);
    // The history is still whole: back to the beginning, with no hit on the way.
    EXPECT_EQ(history::reverseContinue().kind, history::Result::Kind::kBegin);
    EXPECT_EQ(countedInstructions(), 0u);
}

TEST_F(HistoryTest, AChangeTheDebuggerMadeIsWhereTheReplayStarts) {
    history::start(64 << 20, kInterval);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(step(), StopReason::kBreak);
    gpr[kT0].lo = 5000;  // as a register write of the debugger
    history::checkpointHere();
    std::vector<Image> forward{image()};
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(step(), StopReason::kBreak);
        forward.push_back(image());
    }
    for (int i = 4; i >= 0; --i) {
        ASSERT_EQ(history::reverseStep().kind, history::Result::Kind::kMoved);
        ASSERT_EQ(image(), forward[static_cast<std::size_t>(i)]) << i;
    }
}
}  // namespace
