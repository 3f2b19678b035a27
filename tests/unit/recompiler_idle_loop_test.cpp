// Loops that wait for the frame tick: the recompiler advances a loop whose registers reached a
// fixed point straight to the count it would reach, in whole passes. Each row runs under both
// engines through instruction limits that fall inside the loop, just before, on and after the
// frame ticks, and the machine must match at every stop and every tick; the rows that reach a
// fixed point must really be advanced, the one that never does must not.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cpu/R4300i.h"
#include "devices/DeviceRegisters.h"
#include "emulation/CpuState.h"
#include "emulation/FrameBuffer.h"
#include "emulation/Loop.h"
#include "memory/memory.h"
#include "recompiler/Recompiler.h"
#include "support/TestMachine.h"
#include "support/TickRecorder.h"

namespace {
constexpr std::uint32_t kStart = 0x80002000;
constexpr std::uint32_t kCounter = 0x80010000;  // frame ticks seen, counted by the handler
constexpr std::uint32_t kHandler = 0x80000180;
constexpr std::uint32_t kT0 = 8, kT1 = 9, kT2 = 10, kS0 = 16, kS1 = 17, kS2 = 18, kS3 = 19;
constexpr std::uint32_t kK0 = 26, kK1 = 27;

using enc::i;
using enc::r;
constexpr std::uint32_t lw(std::uint32_t t, std::uint32_t base) { return i(35, base, t, 0); }
constexpr std::uint32_t beq(std::uint32_t s, std::uint32_t t, std::int32_t offset) {
    return i(4, s, t, static_cast<std::uint32_t>(offset));
}
constexpr std::uint32_t bne(std::uint32_t s, std::uint32_t t, std::int32_t offset) {
    return i(5, s, t, static_cast<std::uint32_t>(offset));
}
constexpr std::uint32_t beql(std::uint32_t s, std::uint32_t t, std::int32_t offset) {
    return i(20, s, t, static_cast<std::uint32_t>(offset));
}
constexpr std::uint32_t addiu(std::uint32_t t, std::uint32_t s, std::uint32_t v) {
    return i(9, s, t, v);
}

// Acknowledges VI (and PI), lets the line follow MI_INTR, counts the tick and returns.
const std::vector<std::uint32_t> kInterruptHandler = {
    i(15, 0, kK0, 0xA460),
    i(43, kK0, 0, pi::kStatus),
    i(15, 0, kK0, 0xA440),
    i(43, kK0, 0, vi::kCurrentLine),
    i(15, 0, kK0, 0xA430),
    i(43, kK0, 0, mi::kIntrMask),
    i(15, 0, kK0, kCounter >> 16),
    lw(kK1, kK0),
    addiu(kK1, kK1, 1),
    i(43, kK0, kK1, 0),
    0x42000018,  // eret
};

struct IdleRow {
    std::string name;
    std::vector<std::uint32_t> program;  // at kStart; s3 points at the counter
    bool advanced;                       // the loop reaches a fixed point
};

// The part after each waiting loop: some work, then back to `top` at word 1.
std::vector<std::uint32_t> tail(std::size_t at) {
    return {addiu(kS1, kS1, 1), beq(0, 0, 1 - static_cast<std::int32_t>(at + 2)), enc::kNop};
}
std::vector<std::uint32_t> withTail(std::vector<std::uint32_t> words) {
    const std::vector<std::uint32_t> t = tail(words.size());
    words.insert(words.end(), t.begin(), t.end());
    return words;
}

std::vector<IdleRow> rows() {
    const std::uint32_t lui = i(15, 0, kS3, kCounter >> 16);
    return {
        // top: lw s0; wait: lw t0; beq t0, s0, wait; nop
        {"waits for the counter to change",
         withTail({lui, lw(kS0, kS3), lw(kT0, kS3), beq(kT0, kS0, -2), enc::kNop}), true},
        // t1 := (t1 >> 1) | t2 in the slot: a fixed point only after about twenty passes.
        {"reaches its fixed point after many passes",
         withTail({lui, lw(kS0, kS3), lw(kT0, kS3), r(2, 0, kT1, kT1, 1), beq(kT0, kS0, -3),
                   r(37, kT1, kT2, kT1)}),
         true},
        // A pass counter: never a fixed point, so every pass runs.
        {"counts its passes",
         withTail(
             {lui, lw(kS0, kS3), lw(kT0, kS3), addiu(kT2, kT2, 1), beq(kT0, kS0, -3), enc::kNop}),
         false},
        // t1 alternates between two values: every pass differs from the one before it.
        {"alternates between two states",
         withTail(
             {lui, lw(kS0, kS3), lw(kT0, kS3), i(14, kT1, kT1, 1), beq(kT0, kS0, -3), enc::kNop}),
         false},
        // The slot runs only when the likely branch is taken.
        {"branches likely with a slot that writes",
         withTail({lui, lw(kS0, kS3), lw(kT0, kS3), beql(kT0, kS0, -2), r(0, 0, kT0, kT1, 2)}),
         true},
        // Waits for the counter's parity to differ from s2, then flips s2.
        {"tests a masked load with bne",
         {lui, enc::kNop, lw(kT0, kS3), i(12, kT0, kT1, 1), bne(kT1, kS2, -3), r(33, kT1, kS0, kT2),
          i(14, kS2, kS2, 1), beq(0, 0, -6), enc::kNop},
         true},
        // Branches to itself for ever; only the interrupts move it.
        {"branches to itself", {lui, beq(0, 0, -1), enc::kNop}, true},
    };
}

// The part of rdram the programs reach.
constexpr std::size_t kRdramCompared = 0x20000;

struct EngineRun {
    std::vector<Snapshot> ticks;
    std::vector<Snapshot> stops;
};

// The stops: early in the loop, just before, on and just after the ticks, and between them.
const std::vector<std::uint64_t> kLimits = {
    7,
    100003,
    kFrameLength - 2,
    kFrameLength - 1,
    kFrameLength,
    kFrameLength + 1,
    kFrameLength + 5,
    2 * kFrameLength - 3,
    2 * kFrameLength + 2,
    3 * kFrameLength + 77,
};

// The row's program with `lead` NOPs after its first word: the loop's passes then meet the
// limits and ticks at another phase (all branches are relative).
EngineRun runRow(const IdleRow& row, std::size_t lead, Engine engine) {
    resetMachine();
    mapTestImage();
    startEmulation();
    std::vector<std::uint32_t> program = row.program;
    program.insert(program.begin() + 1, lead, enc::kNop);
    pokeWords(kStart, program);
    pokeWords(kHandler, kInterruptHandler);
    gpr[kT1].lo = 0xFFFFFFFF;
    gpr[kT2].lo = 0x00010000;
    cop0[cop0reg::kStatus] |= status::kIe | 0x400;  // interrupts on, IP2 enabled
    pc = kStart;
    setEngine(engine);
    EngineRun run;
    const TickRecorder recorder(run.ticks, kRdramCompared);
    for (const std::uint64_t limit : kLimits) {
        loopControl.instructionLimit = limit;
        EXPECT_EQ(runEmulation(), StopReason::kInstructionLimit);
        run.stops.push_back(snapshot(kRdramCompared));
    }
    setEngine(defaultEngine());
    return run;
}

TEST(RecompilerIdleLoops, MatchTheInterpreterAtEveryStopAndTick) {
    if (!recompiler::available()) GTEST_SKIP() << "no recompiler on this host";
    for (const IdleRow& row : rows()) {
        for (std::size_t lead = 0; lead < 4; ++lead) {
            SCOPED_TRACE(row.name + ", " + std::to_string(lead) + " NOPs ahead");
            const EngineRun reference = runRow(row, lead, Engine::kInterpreter);
            const std::uint64_t skippedBefore = recompiler::idlePassesSkipped();
            const EngineRun translated = runRow(row, lead, Engine::kRecompiler);
            const std::uint64_t skipped = recompiler::idlePassesSkipped() - skippedBefore;
            // Every tick was taken by the program's handler.
            ASSERT_EQ(reference.ticks.size(), 3u);
            ASSERT_EQ(translated.ticks.size(), reference.ticks.size());
            EXPECT_EQ(reference.stops.back().cpu.gpr[kS3].lo, kCounter);
            EXPECT_EQ(loadWord(kCounter), 3u);
            for (std::size_t t = 0; t < reference.ticks.size(); ++t) {
                EXPECT_EQ(translated.ticks[t].cpu, reference.ticks[t].cpu) << "tick " << t;
                EXPECT_EQ(translated.ticks[t].counters, reference.ticks[t].counters)
                    << "tick " << t;
                EXPECT_TRUE(translated.ticks[t].rdram == reference.ticks[t].rdram) << "tick " << t;
            }
            for (std::size_t s = 0; s < kLimits.size(); ++s) {
                EXPECT_EQ(translated.stops[s].cpu, reference.stops[s].cpu)
                    << "stop at " << kLimits[s];
                EXPECT_EQ(translated.stops[s].counters, reference.stops[s].counters)
                    << "stop at " << kLimits[s];
                EXPECT_TRUE(translated.stops[s].rdram == reference.stops[s].rdram)
                    << "stop at " << kLimits[s];
            }
            if (row.advanced) {
                // Nearly all of three frames is waiting.
                EXPECT_GT(skipped, 100000u);
            } else {
                EXPECT_EQ(skipped, 0u);
            }
        }
    }
}
}  // namespace
