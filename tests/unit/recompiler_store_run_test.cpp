// Store runs (two or more SW through one base, see Translator::AccessRun) where their lookup may
// fail. Across a 4 KiB edge: the addresses, known only when the block runs, fall into two store
// blocks. Where both blocks are plain memory of one host
// buffer the run goes on with one entry (rdram is one array); where the second holds translated
// code (or is any other kind) the step is interpreted, so a store that changes a translated word
// there still drops its block. Each row runs under both engines from the same machine; the ends
// must be equal, and the interpreter's must show what the row is built to show.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpu/R4300i.h"
#include "recompiler/Invalidation.h"
#include "recompiler/Recompiler.h"
#include "support/EngineComparison.h"
#include "support/TestMachine.h"

namespace {
using namespace mips;
constexpr std::uint32_t kEdge = 0x80011000;  // a 4 KiB edge, inside one 64 KiB page
constexpr std::uint32_t kPasses = 30;

struct Row {
    const char* name;
    EngineProgram program;
    std::uint32_t reg, expected;  // a register that shows the case, as the program computes it
    std::uint64_t maxBlocks;      // blocks the recompiler may translate on the way
};

std::vector<Row> rows() {
    std::vector<Row> r;
    // Four words, two on each side of the edge, from r2 and r3; r9 reads the third one back.
    {
        constexpr std::uint32_t kLoop = 0x80002000;
        std::vector<std::uint32_t> words = {
            sw(2, 0, 5),    sw(3, 4, 5),     sw(2, 8, 5),     sw(3, 12, 5),  lw(9, 8, 5),
            addiu(2, 2, 1), addiu(3, 3, -1), addiu(4, 4, -1), bne(4, 0, -9), kNop,
        };
        words.insert(words.end(), kIdle.begin(), kIdle.end());
        // The last pass stores r2 = kPasses - 1.
        r.push_back({"a store run across the edge of two plain blocks",
                     {{{kLoop, words}},
                      [] {
                          gpr[4].lo = kPasses;
                          gpr[5].lo = kEdge - 8;
                      },
                      kLoop,
                      20 * kPasses},
                     9,
                     kPasses - 1,
                     // The loop and its exit, not a block for every store the run would leave
                     // before.
                     3});
    }
    // The loop lies just past the edge; its run's third store writes its first word, an ADDIU
    // whose immediate is the pass's r4, so pass p + 1 adds what r4 was in pass p.
    {
        std::vector<std::uint32_t> words = {
            addiu(2, 2, 1),   //  0: rewritten every pass
            addu(7, 11, 4),   //  4: r7 := addiu r2, r2, r4
            sw(8, -8, 5),     //  8: before the edge
            sw(8, -4, 5),     // 12
            sw(7, 0, 5),      // 16: the first word
            addiu(4, 4, -1),  // 20
            bne(4, 0, -7),    // 24: to 0
            kNop,
        };
        words.insert(words.end(), kIdle.begin(), kIdle.end());
        std::uint32_t expected = 1;  // the first pass adds 1
        for (std::uint32_t p = 1; p < kPasses; ++p) expected += kPasses + 1 - p;
        r.push_back({"a store run across the edge into a translated word",
                     {{{kEdge, words}},
                      [] {
                          gpr[4].lo = kPasses;
                          gpr[5].lo = kEdge;
                          gpr[11].lo = addiu(2, 2, 0);
                      },
                      kEdge,
                      10 * kPasses},
                     2,
                     expected,
                     100});
    }
    return r;
}

TEST(RecompilerStoreRun, AcrossA4KiBEdge) {
    if (!recompiler::available()) GTEST_SKIP() << "no recompiler on this host";
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        const EngineEnd reference = runUnder(Engine::kInterpreter, row.program);
        const EngineEnd translated = runUnder(Engine::kRecompiler, row.program);
        EXPECT_EQ(reference.stop, StopReason::kInstructionLimit);
        EXPECT_EQ(reference.cpu.gpr[row.reg].lo, row.expected);
        EXPECT_EQ(engineDifference(reference, translated), "");
        EXPECT_GT(translated.blocksTranslated, 0u);
        EXPECT_LE(translated.blocksTranslated, row.maxBlocks);
    }
}
// A store run into the 4 KiB block of its own code (a program's results beside it): its lookup
// finds the block's entry 0 on every pass, and the block leaves for the loop to interpret the
// first store. After a few passes the block is translated again with single stores, which take
// their own slow way through the store map, so the leaves stop; the end is the interpreter's.
TEST(RecompilerStoreRun, ARunIntoItsOwnCodesBlockStopsLeaving) {
    if (!recompiler::available()) GTEST_SKIP() << "no recompiler on this host";
    constexpr std::uint32_t kLoop = 0x80002000, kResults = 0x80002800, kLoopPasses = 1000;
    std::vector<std::uint32_t> words = {
        addiu(2, 2, 1), sw(2, 0, 5),     sw(4, 4, 5),   sw(2, 8, 5),
        lw(9, 4, 5),    addiu(4, 4, -1), bne(4, 0, -7), kNop,
    };
    words.insert(words.end(), kIdle.begin(), kIdle.end());
    const EngineProgram program{{{kLoop, words}},
                                [] {
                                    gpr[4].lo = kLoopPasses;
                                    gpr[5].lo = kResults;
                                },
                                kLoop,
                                8 * kLoopPasses + 100};
    const EngineEnd reference = runUnder(Engine::kInterpreter, program);
    const std::uint64_t leavesBefore = recompiler::accessRunLeaves();
    const EngineEnd translated = runUnder(Engine::kRecompiler, program);
    const std::uint64_t leaves = recompiler::accessRunLeaves() - leavesBefore;
    EXPECT_EQ(reference.cpu.gpr[2].lo, kLoopPasses);
    EXPECT_EQ(reference.cpu.gpr[9].lo, 1u);  // the last pass stored r4 = 1
    EXPECT_EQ(engineDifference(reference, translated), "");
    // The run's first store and, in the block the loop enters after it, the rest of the run.
    EXPECT_GT(leaves, 0u);
    EXPECT_LE(leaves, 2u * recompiler::kRunLeavesBeforeSingle);
}
}  // namespace
