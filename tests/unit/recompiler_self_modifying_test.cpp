// Code that rewrites itself on every pass: a nine-instruction loop whose SW flips the immediate
// of one of its own words. Each store drops the block that holds the word; were every drop
// followed by a new translation, the recompiler would run such a loop far slower than the
// interpreter (a translation per pass). The loop runs two million instructions under both
// engines: the ends must be equal, and the recompiler must have translated only a bounded number
// of blocks, since a word rewritten a few times is interpreted for a while. A word that is no
// longer rewritten is translated again after that while.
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

// A word that was rewritten often and then no more is translated again: its loop rewrites it in
// its first 20 passes only (then it stores the same word), and the run that goes on far enough
// past the rewrites translates more blocks than the one that stops earlier; both end as the
// interpreter's.
TEST(RecompilerSelfModifying, AWordNoLongerRewrittenIsTranslatedAgain) {
    if (!recompiler::available()) GTEST_SKIP() << "no recompiler on this host";
    const std::vector<std::uint32_t> loop = {
        r(43, 12, 0, 10),   // sltu r12, r0, r10: 1 while rewriting
        r(35, 10, 10, 12),  // subu r10, r10, r12: down to 0
        i(12, 7, 10, 1),    // andi r7, r10, 1
        or_(7, 7, 11),      // r7 := addiu r2, r2, r10 & 1
        sw(7, 24, 6),       // into the word at 24
        addu(3, 3, 2),      //
        addiu(2, 2, 0),     // 24: rewritten
        bne(13, 0, -8),     // back to the start, always
        kNop,
    };
    std::uint64_t translated[2] = {};
    // 40000 and 60000 passes: the rewritten word's arrivals stay below and go past the
    // interpreted stretch.
    const std::uint64_t limits[] = {9 * 40000, 9 * 60000};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(limits[k]);
        const EngineProgram program{{{kCode, loop}},
                                    [] {
                                        gpr[6].lo = kCode;
                                        gpr[10].lo = 20;
                                        gpr[11].lo = addiu(2, 2, 0);
                                        gpr[13].lo = 1;
                                    },
                                    kCode,
                                    limits[k]};
        const EngineEnd reference = runUnder(Engine::kInterpreter, program);
        const EngineEnd end = runUnder(Engine::kRecompiler, program);
        EXPECT_EQ(engineDifference(reference, end), "");
        translated[k] = end.blocksTranslated;
    }
    EXPECT_LT(translated[0], 40u);
    EXPECT_GT(translated[1], translated[0]);
    EXPECT_LE(translated[1], translated[0] + 4);
}

// A store of the value a translated word already holds changes nothing: it drops no block and
// marks nothing again, however much of its page is translated. 4000 words of straight code run
// three times (translated from their second pass on), then a loop stores its own first word into
// itself 200000 times. Each translated word is marked once, when its block is translated, and
// no block is translated again; the end is the interpreter's.
TEST(RecompilerSelfModifying, AStoreOfAnUnchangedWordMarksNothingAgain) {
    if (!recompiler::available()) GTEST_SKIP() << "no recompiler on this host";
    constexpr std::uint32_t kStraight = 4000, kStores = 200000;
    std::vector<std::uint32_t> words(kStraight, addiu(5, 5, 1));
    words.insert(words.end(),
                 {addiu(20, 20, -1), bne(20, 0, -static_cast<std::int32_t>(kStraight) - 2), kNop});
    const std::uint32_t storer = kCode + 4 * static_cast<std::uint32_t>(words.size());
    const std::uint32_t store = sw(7, 0, 6);
    words.insert(words.end(), {store, addiu(30, 30, -1), bne(30, 0, -3), kNop});
    words.insert(words.end(), kIdle.begin(), kIdle.end());
    const EngineProgram program{{{kCode, words}},
                                [storer, store] {
                                    gpr[6].lo = storer;
                                    gpr[7].lo = store;
                                    gpr[20].lo = 3;
                                    gpr[30].lo = kStores;
                                },
                                kCode,
                                3 * (kStraight + 3) + 4 * kStores + 100};
    const EngineEnd reference = runUnder(Engine::kInterpreter, program);
    const std::uint64_t markedBefore = recompiler::translatedWordsMarked();
    const EngineEnd translated = runUnder(Engine::kRecompiler, program);
    const std::uint64_t marked = recompiler::translatedWordsMarked() - markedBefore;
    EXPECT_EQ(reference.cpu.gpr[5].lo, 3 * kStraight);
    EXPECT_EQ(reference.cpu.gpr[30].lo, 0u);
    EXPECT_EQ(engineDifference(reference, translated), "");
    // The straight code, its loop's end and the storing loop, each block at most 32 words.
    EXPECT_GE(marked, kStraight);
    EXPECT_LE(marked, translated.blocksTranslated * 32);
    EXPECT_LT(translated.blocksTranslated, kStraight / 16);
}
