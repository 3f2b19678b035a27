// Store runs across a 4 KiB edge: two or more SW through one base whose addresses, known only when
// the block runs, fall into two store blocks. Where both blocks are plain memory of one host
// buffer the run goes on with one entry (rdram is one array); where the second holds translated
// code (or is any other kind) the step is interpreted, so a store that changes a translated word
// there still drops its block. Each row runs under both engines from the same machine; the ends
// must be equal, and the interpreter's must show what the row is built to show.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpu/R4300i.h"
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
}  // namespace
