// Code that rewrites itself on every pass: a nine-instruction loop whose SW flips the immediate
// of one of its own words. Each store drops the block that holds the word; were every drop
// followed by a new translation, the recompiler would run such a loop far slower than the
// interpreter (a translation per pass). The loop runs two million instructions under both
// engines: the ends must be equal, and the recompiler must have translated only a bounded number
// of blocks, since the rewritten addresses are interpreted after a few rewrites.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpu/R4300i.h"
#include "recompiler/Recompiler.h"
#include "support/EngineComparison.h"
#include "support/TestMachine.h"

namespace {
using namespace mips;
constexpr std::uint32_t kCode = 0x80002000;
constexpr std::uint64_t kInstructions = 2'000'000;
constexpr std::uint32_t kVersionA = addiu(2, 2, 1), kVersionB = addiu(2, 2, 2);

struct Row {
    const char* name;
    std::vector<std::uint32_t> loop;  // at kCode; its SW's base r6 holds kCode
};

TEST(RecompilerSelfModifying, ALoopRewritingItsOwnWordIsExactAndNotTranslatedEveryPass) {
    if (!recompiler::available()) GTEST_SKIP() << "no recompiler on this host";
    const Row rows[] = {
        {"a later word of the block",
         {
             xor_(7, 7, 8),     // r7 := the other version
             addu(3, 3, 2),     //
             sw(7, 12, 6),      // into the word after it, which runs next
             kVersionA,         // 12
             addiu(4, 4, -1),   //
             r(2, 5, 0, 3, 3),  // srl r5, r3, 3
             xor_(9, 9, 5),     //
             bne(4, 0, -8),     // back to the start
             kNop,
         }},
        {"an earlier word of the block",
         {
             kVersionA,  // 0
             xor_(7, 7, 8),
             sw(7, 0, 6),  // into the first word, which runs in the next pass
             addu(3, 3, 2),
             addiu(4, 4, -1),
             r(2, 5, 0, 3, 3),
             xor_(9, 9, 5),
             bne(4, 0, -8),
             kNop,
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const EngineProgram program{{{kCode, row.loop}},
                                    [] {
                                        gpr[6].lo = kCode;
                                        gpr[7].lo = kVersionA;
                                        gpr[8].lo = kVersionA ^ kVersionB;
                                    },
                                    kCode,
                                    kInstructions};
        const EngineEnd reference = runUnder(Engine::kInterpreter, program);
        const EngineEnd translated = runUnder(Engine::kRecompiler, program);
        EXPECT_EQ(reference.stop, StopReason::kInstructionLimit);
        // r2 grew by 1 and 2 in turn: the new word ran in every pass.
        const std::uint64_t passes = kInstructions / 9;
        EXPECT_NEAR(static_cast<double>(reference.cpu.gpr[2].lo), 1.5 * passes, 3.0);
        EXPECT_EQ(engineDifference(reference, translated), "");
        EXPECT_GT(translated.blocksTranslated, 0u);
        // A translation per pass would be more than 200000.
        EXPECT_LT(translated.blocksTranslated, 100u);
    }
}
}  // namespace
