// Programs that each pin one way the recompiler could differ from the interpreter: each row runs
// under both engines from the same machine, the ends must be equal field for field, the
// interpreter's end must show what the program is built to show, and the recompiler must have
// translated the code (every loop runs more than twice; code is translated on its second
// arrival).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cpu/R4300i.h"
#include "memory/memory.h"
#include "recompiler/Recompiler.h"
#include "support/EngineComparison.h"
#include "support/TestMachine.h"

namespace {
using namespace mips;
constexpr std::uint32_t kCode = 0x80002000;
constexpr std::uint32_t kData = 0x80000400;
constexpr std::uint32_t kPasses = 30;  // the loop counter every row's loop counts down

struct FaultRow {
    const char* name;
    EngineProgram program;
    std::uint32_t reg;       // the register that shows the case
    std::uint32_t expected;  // its value at the end, under the interpreter
};

// The words at kCode, then the idle loop; `setUp` runs after the words are in place.
EngineProgram at(std::uint32_t address, std::vector<std::uint32_t> words,
                 std::function<void()> setUp) {
    words.insert(words.end(), kIdle.begin(), kIdle.end());
    return {{{address, std::move(words)}}, std::move(setUp), address, 400};
}

std::vector<FaultRow> faultRows() {
    std::vector<FaultRow> rows;
    // A branch on the last word of a 64 KiB page takes its delay slot from the next page: the
    // slot's word, rewritten there after the branch was translated, must run as it is now.
    rows.push_back({"branch on a page's last word, slot from the next page",
                    {{{0x8001FFE8,
                       {
                           addiu(2, 2, 1),  // FFE8
                           bne(2, 8, 2),    // FFEC: the store only in the third pass
                           kNop,            //
                           sw(7, 0, 6),     // FFF4: the slot's new word
                           kNop,            // FFF8
                           bne(2, 3, -6),   // FFFC: back to FFE8 while r2 != r3
                           addiu(4, 4, 1),  // 10000: the slot
                           kIdle[0],
                           kIdle[1],
                       }}},
                     [] {
                         gpr[3].lo = 6;
                         gpr[8].lo = 3;
                         gpr[6].lo = 0x80020000;
                         gpr[7].lo = addiu(4, 4, 0x100);
                     },
                     0x8001FFE8,
                     400},
                    4,
                    2 + 4 * 0x100});
    // JALR with rd = r0: its slot sees the link in r0, the step after it r0 = 0 again.
    rows.push_back({"jalr r0 links into r0 for its slot",
                    at(kCode,
                       {
                           jalr(0, 15),        // 0
                           addu(26, 0, 14),    // 4: the slot, r26 := link + r14
                           addiu(29, 29, 1),   // 8: jumped over
                           addu(27, 14, 0),    // 12: r27 := r14 + 0
                           addu(25, 25, 27),   //
                           addiu(30, 30, -1),  //
                           bne(30, 0, -7),     //
                           kNop,               //
                       },
                       [] {
                           gpr[15].lo = kCode + 12;
                           gpr[14].lo = 5;
                           gpr[30].lo = kPasses;
                       }),
                    26, kCode + 8 + 5});
    rows.push_back(
        {"jalr r0: r0 is zero again after the slot", rows.back().program, 25, 5 * kPasses});
    // JALR with rd = rs: the target is read before the link overwrites it.
    rows.push_back({"jalr r15, r15 jumps to the old r15 and links into it",
                    at(kCode,
                       {
                           lui(15, kCode >> 16),  // 0
                           ori(15, 15, (kCode & 0xFFFF) + 20),
                           jalr(15, 15),       // 8
                           addu(26, 15, 0),    // 12: the slot reads the link
                           addiu(29, 29, 1),   // 16: jumped over
                           addiu(30, 30, -1),  // 20
                           bne(30, 0, -7),     //
                           kNop,
                       },
                       [] { gpr[30].lo = kPasses; }),
                    26, kCode + 16});
    // BLEZ at exactly zero is taken (random registers are almost never zero).
    rows.push_back({"blez is taken at zero",
                    at(kCode,
                       {
                           blez(9, 2),         // 0: to 12
                           kNop,               //
                           addiu(10, 10, 1),   // 8: jumped over
                           addiu(30, 30, -1),  // 12
                           bne(30, 0, -5),     //
                           kNop,
                       },
                       [] { gpr[30].lo = kPasses; }),
                    10, 0});
    // A store of one byte into the immediate of a translated ADDIU (byte 2 is its high byte,
    // byte 3 its low one) and of a halfword: the block must be translated again.
    for (const std::uint32_t byte : {2u, 3u}) {
        rows.push_back({byte == 2 ? "sb into byte 2 of a translated addiu"
                                  : "sb into byte 3 of a translated addiu",
                        at(kCode,
                           {
                               addiu(2, 2, 1),     // 0: its immediate becomes r7
                               addiu(7, 7, 1),     //
                               sb(7, byte, 6),     //
                               addiu(30, 30, -1),  //
                               bne(30, 0, -5),     //
                               kNop,
                           },
                           [] {
                               gpr[6].lo = kCode;
                               gpr[30].lo = 5;
                           }),
                        2, byte == 2 ? 1u + 0x101 + 0x201 + 0x301 + 0x401 : 1u + 1 + 2 + 3 + 4});
    }
    rows.push_back({"sh into the immediate of a translated addiu",
                    at(kCode,
                       {
                           addiu(2, 2, 1),      // 0
                           addiu(7, 7, 0x101),  //
                           i(41, 7, 6, 2),      // sh r7, 2(r6)
                           addiu(30, 30, -1),   //
                           bne(30, 0, -5),      //
                           kNop,
                       },
                       [] {
                           gpr[6].lo = kCode;
                           gpr[30].lo = 5;
                       }),
                    2, 1 + 0x101 + 0x202 + 0x303 + 0x404});
    // A block that stores a new word into its own later instruction runs the new word in the
    // same pass: r7 flips between "addiu r2, r2, 1" and "addiu r3, r3, 1" and is stored there.
    rows.push_back({"a block's store into its own later word runs the new word at once",
                    at(kCode,
                       {
                           xor_(7, 7, 8),      // 0
                           sw(7, 8, 6),        // 4: into the word at 8
                           addiu(2, 2, 1),     // 8
                           addiu(30, 30, -1),  //
                           bne(30, 0, -5),     //
                           kNop,
                       },
                       [] {
                           gpr[6].lo = kCode;
                           gpr[7].lo = addiu(2, 2, 1);
                           gpr[8].lo = addiu(2, 2, 1) ^ addiu(3, 3, 1);
                           gpr[30].lo = 6;
                       }),
                    3, 3});
    // LWL runs through its handler; with rt = r0 it writes r0, which the step clears again
    // before the next instruction reads it.
    auto lwlIntoR0 = [](const char* name, std::uint32_t branch) -> FaultRow {
        std::vector<std::uint32_t> words;
        if (branch != 0) words.push_back(branch);  // over nothing: the slot is the handler's
        words.insert(words.end(), {lwl(0, 0, 20), addu(2, 2, 0), addiu(30, 30, -1),
                                   bne(30, 0, branch != 0 ? -5 : -4), kNop});
        return {name,
                at(kCode, words,
                   [] {
                       storeWord(kData, 0x12345678);
                       gpr[20].lo = kData;
                       gpr[30].lo = kPasses;
                   }),
                2, 0};
    };
    rows.push_back(lwlIntoR0("a handler writing r0 as a step of its own", 0));
    rows.push_back(lwlIntoR0("a handler writing r0 in a taken branch's slot", bne(30, 0, 1)));
    rows.push_back(lwlIntoR0("a handler writing r0 in a not-taken branch's slot", beq(30, 0, 1)));
    return rows;
}

TEST(RecompilerFaultTable, EveryRowMatchesTheInterpreter) {
    if (!recompiler::available()) GTEST_SKIP() << "no recompiler on this host";
    for (const FaultRow& row : faultRows()) {
        SCOPED_TRACE(row.name);
        const EngineEnd reference = runUnder(Engine::kInterpreter, row.program);
        const EngineEnd translated = runUnder(Engine::kRecompiler, row.program);
        EXPECT_EQ(reference.stop, StopReason::kInstructionLimit);
        EXPECT_EQ(reference.cpu.gpr[row.reg].lo, row.expected) << "r" << row.reg;
        EXPECT_GT(translated.blocksTranslated, 0u);
        EXPECT_EQ(engineDifference(reference, translated), "");
    }
}
}  // namespace
