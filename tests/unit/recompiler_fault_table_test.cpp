// Programs that each pin one way the recompiler could differ from the interpreter: each row runs
// under both engines from the same machine, the ends must be equal field for field, the
// interpreter's end must show what the program is built to show, and the recompiler must have
// translated the code (every loop runs more than twice; code is translated on its second
// arrival).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cpu/R4300i.h"
#include "devices/DeviceRegisters.h"
#include "memory/memory.h"
#include "recompiler/CodeCache.h"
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

constexpr std::uint32_t jal(std::uint32_t target) {
    return (3u << 26) | ((target >> 2) & 0x03FFFFFF);
}

constexpr std::uint32_t mfc0(std::uint32_t t, std::uint32_t d) {
    return (16u << 26) | (t << 16) | (d << 11);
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
    // Stores into translated code: of the value it already holds (nothing to drop, the loop
    // runs on translated), or of a new one in every pass, flipping the loop's first word between
    // "addiu r2, r2, 1" and "addiu r2, r2, 2" (the new word runs from the next pass on). r6 holds
    // the code's address, r7 the value stored, r8 what flips it after each store (0: the same).
    // The halfword and byte of ADDIU's immediate are the word's low ones (at +2 and +3).
    constexpr std::uint32_t kAddOne = addiu(2, 2, 1), kAddTwo = addiu(2, 2, 2);
    constexpr std::uint32_t kAlternating = kPasses / 2 * (1 + 2);  // passes run +1, +2, +1, ...
    auto ownWord = [](const char* name, std::uint32_t store, std::uint32_t stored,
                      std::uint32_t flip, std::uint32_t expected) -> FaultRow {
        return {name,
                at(kCode,
                   {
                       kAddOne,            // 0: the word stored into
                       addiu(30, 30, -1),  //
                       store,              //
                       xor_(7, 7, 8),      //
                       bne(30, 0, -5),     //
                       kNop,
                   },
                   [stored, flip] {
                       gpr[6].lo = kCode;
                       gpr[7].lo = stored;
                       gpr[8].lo = flip;
                       gpr[30].lo = kPasses;
                   }),
                2, expected};
    };
    rows.push_back(
        ownWord("sw of the word a translated word holds", sw(7, 0, 6), kAddOne, 0, kPasses));
    rows.push_back(
        ownWord("sh of the halfword a translated word holds", sh(7, 2, 6), 1, 0, kPasses));
    rows.push_back(ownWord("sb of the byte a translated word holds", sb(7, 3, 6), 1, 0, kPasses));
    rows.push_back(ownWord("sw of a new word into translated code", sw(7, 0, 6), kAddTwo,
                           kAddOne ^ kAddTwo, kAlternating));
    rows.push_back(
        ownWord("sh of a new halfword into translated code", sh(7, 2, 6), 2, 1 ^ 2, kAlternating));
    rows.push_back(
        ownWord("sb of a new byte into translated code", sb(7, 3, 6), 2, 1 ^ 2, kAlternating));
    // SD writes two words: the more significant one (r7's high word) at the address, the other
    // after it. The loop starts on the second word, so only that one is translated: a test of
    // the first word alone misses the store.
    auto doubleword = [](const char* name, std::uint32_t flip, std::uint32_t expected) {
        return FaultRow{name,
                        at(kCode + 4,
                           {
                               kAddOne,            // +4: the doubleword's second word
                               addiu(30, 30, -1),  //
                               sd(7, 0, 6),        //
                               xor_(7, 7, 8),      // the low word only
                               bne(30, 0, -5),     //
                               kNop,
                           },
                           [flip] {
                               storeWord(kCode, 0x0BADF00D);  // the first word: data, never run
                               gpr[6].lo = kCode;
                               gpr[7].hi = 0x0BADF00D;
                               gpr[7].lo = flip == 0 ? kAddOne : kAddTwo;
                               gpr[8].lo = flip;
                               gpr[30].lo = kPasses;
                           }),
                        2, expected};
    };
    rows.push_back(doubleword("sd over data and a translated word, both the same", 0, kPasses));
    rows.push_back(doubleword("sd over data and a translated word, the second new",
                              kAddOne ^ kAddTwo, kAlternating));
    // A store into the delay slot of the branch that ends its own block: the block's last word
    // is translated like the others, so the slot runs as just stored. r7 flips between
    // "addiu r3, r3, 1" (stored in odd passes) and "addiu r2, r2, 1".
    rows.push_back({"a store into its own block's last word, the delay slot",
                    at(kCode,
                       {
                           addiu(30, 30, -1),  // 0
                           sw(7, 16, 6),       // into the slot at 16
                           xor_(7, 7, 8),      //
                           bne(30, 0, -4),     //
                           addiu(2, 2, 1),     // 16: the slot
                       },
                       [] {
                           gpr[6].lo = kCode;
                           gpr[7].lo = addiu(3, 3, 1);
                           gpr[8].lo = addiu(2, 2, 1) ^ addiu(3, 3, 1);
                           gpr[30].lo = kPasses;
                       }),
                    3, kPasses / 2});
    // Cartridge transfers (PI DMA) over translated code: 8 bytes onto the loop's first two words,
    // from cartridge offset 0 and 8 in turn. The second word is always the same as before; the
    // first is too in one row, and in the other it flips between "addiu r3, r3, 1" (from offset
    // 0, run in even passes) and "addiu r2, r2, 1" (from offset 8).
    auto transfer = [](const char* name, std::uint32_t first, std::uint32_t reg,
                       std::uint32_t expected) -> FaultRow {
        return {name,
                at(kCode,
                   {
                       addiu(2, 2, 1),                // 0: the transfer's first word
                       addiu(30, 30, -1),             // 4: its second
                       sw(9, pi::kDramAddress, 10),   //
                       sw(11, pi::kCartAddress, 10),  //
                       sw(12, pi::kWriteLength, 10),  // copies r12 + 1 = 8 bytes
                       sw(0, pi::kStatus, 10),        // acknowledges the transfer
                       xor_(11, 11, 13),              // the other source next time
                       bne(30, 0, -8),                //
                       kNop,
                   },
                   [first] {
                       storeWord(0xB0000000, first);
                       storeWord(0xB0000004, addiu(30, 30, -1));
                       storeWord(0xB0000008, addiu(2, 2, 1));
                       storeWord(0xB000000C, addiu(30, 30, -1));
                       gpr[9].lo = kCode & mem::kPhysicalMask;
                       gpr[10].lo = 0xA0000000 | pi::kBase;
                       gpr[11].lo = mem::kCartBase;
                       gpr[12].lo = 7;
                       gpr[13].lo = 8;
                       gpr[30].lo = kPasses;
                   }),
                reg, expected};
    };
    rows.push_back(
        transfer("transfers of the same words over translated code", addiu(2, 2, 1), 2, kPasses));
    rows.push_back(
        transfer("transfers of a new word over translated code", addiu(3, 3, 1), 3, kPasses / 2));
    // The last word of rdram (0x803FFFFC) and past it, the page every unmapped address reaches:
    // stores there and loads back through one base, in both pages.
    rows.push_back({"loads and stores on rdram's last word and across into the unmapped page",
                    at(kCode,
                       {
                           addiu(7, 7, 1),     // 0
                           sw(7, 0, 6),        // rdram's last word
                           sw(7, 4, 6),        // the unmapped page's first word
                           sb(7, 9, 6),        // and a byte of its third word
                           i(41, 7, 6, 2),     // sh r7, 2(r6): rdram's last halfword
                           lw(2, 0, 6),        //
                           lw(3, 4, 6),        //
                           i(36, 9, 6, 9),     // lbu r9, 9(r6)
                           addu(4, 4, 3),      // the sum of what the unmapped page gave back
                           addu(4, 4, 9),      //
                           addiu(30, 30, -1),  //
                           bne(30, 0, -12),    //
                           kNop,
                       },
                       [] {
                           gpr[6].lo = 0x803FFFFC;
                           gpr[30].lo = kPasses;
                       }),
                    4, 2 * (kPasses * (kPasses + 1) / 2)});
    // A data word in the same 4 KiB as translated code (SW takes the slow way there, which must
    // still write plain memory), and the code itself rewritten through its uncached alias.
    rows.push_back({"sw into data beside translated code",
                    at(kCode,
                       {
                           addiu(7, 7, 3),     // 0
                           sw(7, 0x800, 6),    //
                           lw(2, 0x800, 6),    //
                           addu(4, 4, 2),      //
                           addiu(30, 30, -1),  //
                           bne(30, 0, -6),     //
                           kNop,
                       },
                       [] {
                           gpr[6].lo = kCode;
                           gpr[30].lo = kPasses;
                       }),
                    4, 3 * (kPasses * (kPasses + 1) / 2)});
    rows.push_back(ownWord("sw of a new word into translated code through its uncached alias",
                           sw(7, 0, 11), kAddTwo, kAddOne ^ kAddTwo, kAlternating));
    rows.back().program.setUp = [setUp = rows.back().program.setUp] {
        setUp();
        gpr[11].lo = kCode + 0x20000000;  // 0xA0002000
    };
    // Runs of SW through one base, looked up once: across a 4 KiB edge (the loop interprets the
    // run's stores), with a store between them that goes through its helper (a device page: the
    // run's entry is loaded again after the call), and into translated code.
    auto run = [](const char* name, std::uint32_t base, std::uint32_t between) -> FaultRow {
        return {name,
                at(kCode,
                   {
                       addiu(7, 7, 1),     // 0
                       sw(7, 0, 6),        //
                       between,            //
                       sw(7, 4, 6),        //
                       lw(2, 0, 6),        //
                       lw(3, 4, 6),        //
                       addu(4, 4, 2),      //
                       addu(4, 4, 3),      //
                       addiu(30, 30, -1),  //
                       bne(30, 0, -10),    //
                       kNop,
                   },
                   [base] {
                       gpr[6].lo = base;
                       gpr[11].lo = 0xA0000000 | vi::kBase | vi::kOrigin;
                       gpr[30].lo = kPasses;
                   }),
                4, 2 * (kPasses * (kPasses + 1) / 2)};
    };
    rows.push_back(run("a run of sw across rdram's end", 0x803FFFFC, kNop));
    rows.push_back(run("a run of sw across a 4 KiB edge", 0x80000FFC, kNop));
    rows.push_back(run("a run of sw with a device register store between", kData, sw(7, 0, 11)));
    // A run of loads through one base, its page looked up once: across the end of SP memory
    // (0x04090000 is unmapped) the loop interprets the run's loads.
    rows.push_back({"a run of lw across the end of SP memory into the unmapped page",
                    at(kCode,
                       {
                           lw(2, 0, 6),        // 0: SP memory's last word
                           lw(3, 4, 6),        // the unmapped page's first word
                           addu(4, 4, 2),      //
                           addu(4, 4, 3),      //
                           addiu(30, 30, -1),  //
                           bne(30, 0, -6),     //
                           kNop,
                       },
                       [] {
                           storeWord(0xA408FFFC, 5);
                           storeWord(0xA4090000, 7);
                           gpr[6].lo = 0xA408FFFC;
                           gpr[30].lo = kPasses;
                       }),
                    4, kPasses * (5 + 7)});
    // A store through its helper (into translated code, of the word it holds: the block goes
    // on) in the slot of a side exit, inside a run of loads through r6; a run of stores through
    // r12 after it shares the load run's register. Only the load run is live at the slot:
    // loading the store run's entry again there would leave it in the register the second
    // load reads.
    rows.push_back({"a store helper in a side exit's slot between two runs on one register",
                    at(kCode,
                       {
                           lw(2, 0, 6),        // 0: the load run
                           i(7, 0, 9, 6),      // bgtz r9, never: to the addiu r30 below
                           sw(7, 0, 11),       // the slot, through the store helper
                           lw(3, 4, 6),        // the load run's second load
                           addu(4, 4, 3),      //
                           sw(7, 0, 12),       // the store run
                           sw(7, 4, 12),       //
                           kNop,               //
                           addiu(30, 30, -1),  // 32
                           bne(30, 0, -10),    //
                           kNop,
                       },
                       [] {
                           // The loads' page is rdram's second, the stores' block in its third
                           // (their entry, rdram's host address minus 0, is the first page's).
                           storeWord(0x80100404, 5);
                           gpr[6].lo = 0x80100400;
                           gpr[9].lo = 0;
                           gpr[7].lo = lw(2, 0, 6);  // the code's first word
                           gpr[11].lo = kCode;
                           gpr[12].lo = 0x80200000;
                           gpr[30].lo = kPasses;
                       }),
                    4, 5 * kPasses});
    rows.push_back({"a run of sw across a 4 KiB edge into translated code",
                    at(kCode,
                       {
                           kAddOne,            // 0: flips
                           addiu(30, 30, -1),  //
                           sw(12, 0, 6),       // data, the 4 KiB before the code's
                           sw(7, 4, 6),        // the code's first word
                           xor_(7, 7, 8),      //
                           bne(30, 0, -6),     //
                           kNop,
                       },
                       [] {
                           gpr[6].lo = kCode - 4;
                           gpr[7].lo = kAddTwo;
                           gpr[8].lo = kAddOne ^ kAddTwo;
                           gpr[12].lo = 0x1234;
                           gpr[30].lo = kPasses;
                       }),
                    2, kAlternating});
    rows.push_back({"a run of sw into translated code",
                    at(kCode,
                       {
                           kAddOne,            // 0: flips
                           addiu(30, 30, -1),  // 4: stored as it is
                           sw(7, 0, 6),        //
                           sw(12, 4, 6),       //
                           xor_(7, 7, 8),      //
                           bne(30, 0, -6),     //
                           kNop,
                       },
                       [] {
                           gpr[6].lo = kCode;
                           gpr[7].lo = kAddTwo;
                           gpr[8].lo = kAddOne ^ kAddTwo;
                           gpr[12].lo = addiu(30, 30, -1);
                           gpr[30].lo = kPasses;
                       }),
                    2, kAlternating});
    // Stepping pointers: in a block that loops on itself, a base register stepped by one ADDIU
    // has its page (loads) or 4 KiB store block (SW) looked up once per window; the loop-back
    // compares it with its window's end. Loads of word j of a table (j + 1 in both halves, so
    // the LBU of byte 1 gives j + 1 too) through r6 stepping by `step`, across the edge of two
    // unmapped pages, up or down: both reach the one unmapped page (which keeps what is stored
    // there), the one at its end, the other at its start, so a pass that used the window of the
    // page before would read outside that buffer, whatever lies beside it.
    constexpr std::uint32_t kTableSum = kPasses * (kPasses + 1) / 2;
    auto steppingLoads = [](const char* name, std::uint32_t base, std::int32_t step) -> FaultRow {
        return {name,
                at(kCode,
                   {
                       lw(2, 0, 6),                                    // 0
                       i(36, 3, 6, 1),                                 // lbu r3, 1(r6)
                       addu(4, 4, 2),                                  //
                       addu(5, 5, 3),                                  //
                       addiu(6, 6, static_cast<std::uint32_t>(step)),  //
                       addiu(30, 30, -1),                              //
                       bne(30, 0, -7),                                 //
                       kNop,
                   },
                   [base, step] {
                       for (std::uint32_t j = 0; j < kPasses; ++j) {
                           storeWord(base + static_cast<std::uint32_t>(step) * j,
                                     (j + 1) | ((j + 1) << 16));
                       }
                       gpr[6].lo = base;
                       gpr[30].lo = kPasses;
                   }),
                4, kTableSum * 0x10001};
    };
    rows.push_back(steppingLoads("a stepping load up across a page edge", 0x8040FFC0, 4));
    rows.push_back(steppingLoads("a stepping load down across a page edge", 0x80410034, -4));
    // Two pointers stepped once every pass: the first one's compare stands for both, with the
    // limit of the window that admits fewer passes. r6 walks rdram far from any edge (two
    // loads, so it is the first), r7 the unmapped pages across their edge, up or down (word j
    // there j + 1): the second's window runs out first.
    auto twoPointers = [](const char* name, std::uint32_t second, std::int32_t step) -> FaultRow {
        return {name,
                at(kCode,
                   {
                       lw(2, 0, 6),                                    // 0
                       lw(3, 4, 6),                                    //
                       lw(4, 0, 7),                                    //
                       addu(5, 5, 4),                                  //
                       addiu(6, 6, 4),                                 //
                       addiu(7, 7, static_cast<std::uint32_t>(step)),  //
                       addiu(30, 30, -1),                              //
                       bne(30, 0, -8),                                 //
                       kNop,
                   },
                   [second, step] {
                       for (std::uint32_t j = 0; j < kPasses; ++j) {
                           storeWord(second + static_cast<std::uint32_t>(step) * j, j + 1);
                       }
                       gpr[6].lo = 0x80100000;
                       gpr[7].lo = second;
                       gpr[30].lo = kPasses;
                   }),
                5, kTableSum};
    };
    rows.push_back(
        twoPointers("two stepping pointers, the second across a page edge up", 0x8040FFC0, 4));
    rows.push_back(
        twoPointers("two stepping pointers, the second across a page edge down", 0x80410034, -4));
    // A pointer that is its loop's counter too: stepped down to 0 by the ADDIU the closing BNE
    // tests (emitted after the slot), loading word j + 1 at 0x100 + 4 (kPasses - j).
    rows.push_back({"a stepping pointer that counts its loop down to zero",
                    at(kCode,
                       {
                           lw(2, 0x100, 6),  // 0
                           addu(4, 4, 2),    //
                           addiu(6, 6, -4),  //
                           bne(6, 0, -4),    //
                           kNop,
                       },
                       [] {
                           for (std::uint32_t j = 0; j < kPasses; ++j) {
                               storeWord(0x100 + 4 * (kPasses - j), j + 1);
                           }
                           gpr[6].lo = 4 * kPasses;
                       }),
                    4, kTableSum});
    // A stepping SW up across a 4 KiB edge into the block of its own loop: the fifth pass
    // stores "addiu r2, r2, 0x100" over the loop's first word, the sixth over the SW itself
    // (from then on the loop stores nothing and adds 0x200 a pass).
    rows.push_back({"a stepping sw up across a 4 KiB edge into its own loop",
                    at(kCode,
                       {
                           addiu(2, 2, 1),     // 0
                           sw(7, 0, 6),        //
                           addiu(6, 6, 4),     //
                           addiu(30, 30, -1),  //
                           bne(30, 0, -5),     //
                           kNop,
                       },
                       [] {
                           gpr[6].lo = kCode - 16;
                           gpr[7].lo = addiu(2, 2, 0x100);
                           gpr[30].lo = kPasses;
                       }),
                    2, 5 + 0x100 + (kPasses - 6) * 0x200});
    // A stepping SW down across a 4 KiB edge into translated code: a leaf at the top of the
    // block below, run twice before the loop (so translated) and once after it, whose delay
    // slot the loop's last pass rewrites to add 0x100.
    constexpr std::uint32_t kLeaf = 0x80000FF8;
    constexpr std::uint32_t kDownPasses = 12;
    rows.push_back({"a stepping sw down across a 4 KiB edge into translated code",
                    {{{kCode,
                       {
                           jal(kLeaf),         // 0
                           kNop,               //
                           jal(kLeaf),         // 8
                           kNop,               //
                           sw(7, 0, 6),        // 16: the loop
                           addiu(6, 6, -4),    //
                           addiu(30, 30, -1),  //
                           bne(30, 0, -4),     //
                           kNop,               //
                           jal(kLeaf),         // 36
                           kNop,               //
                           kIdle[0],           //
                           kIdle[1],           //
                       }},
                      {kLeaf, {jr(31), addiu(3, 3, 1)}}},
                     [] {
                         gpr[6].lo = kLeaf + 4 + 4 * (kDownPasses - 1);
                         gpr[7].lo = addiu(3, 3, 0x100);
                         gpr[30].lo = kDownPasses;
                     },
                     kCode,
                     400},
                    3,
                    2 + 0x100});
    // A stepping SW into data beside its own loop's code (the block's entry is 0: translated
    // words), into the video registers (the current line drops the value stored), and LH and
    // LBU through a pointer that is not word aligned (the lanes cannot be folded in).
    rows.push_back({"a stepping sw into data beside its own loop",
                    at(kCode,
                       {
                           addiu(7, 7, 3),     // 0
                           sw(7, 0, 6),        //
                           lw(2, 0, 6),        //
                           addu(4, 4, 2),      //
                           addiu(6, 6, 4),     //
                           addiu(30, 30, -1),  //
                           bne(30, 0, -7),     //
                           kNop,
                       },
                       [] {
                           gpr[6].lo = kCode + 0x800;
                           gpr[30].lo = kPasses;
                       }),
                    4, 3 * kTableSum});
    constexpr std::uint32_t kVideoPasses = 8;  // the status register to the horizontal sync
    rows.push_back({"a stepping sw through the video registers",
                    at(kCode,
                       {
                           addiu(7, 7, 1),     // 0
                           sw(7, 0, 6),        //
                           lw(2, 0, 6),        //
                           addu(4, 4, 2),      //
                           addiu(6, 6, 4),     //
                           addiu(30, 30, -1),  //
                           bne(30, 0, -7),     //
                           kNop,
                       },
                       [] {
                           storeWordPhysical(vi::kBase + vi::kCurrentLine, 0x40);
                           gpr[6].lo = 0xA0000000 | vi::kBase;
                           gpr[30].lo = kVideoPasses;
                       }),
                    4, kVideoPasses * (kVideoPasses + 1) / 2 - 5 + 0x40});
    rows.push_back({"stepping lh and lbu through a pointer that is not word aligned",
                    at(kCode,
                       {
                           i(33, 2, 6, 0),     // 0: lh r2, 0(r6)
                           i(36, 3, 6, 1),     // lbu r3, 1(r6)
                           addu(4, 4, 2),      //
                           addu(5, 5, 3),      //
                           addiu(6, 6, 4),     //
                           addiu(30, 30, -1),  //
                           bne(30, 0, -7),     //
                           kNop,
                       },
                       [] {
                           // Word j: j + 1 in its high half, 3 (j + 1) in its low one, which
                           // both loads read (the low half's low byte).
                           for (std::uint32_t j = 0; j <= kPasses; ++j) {
                               storeWord(kData + 4 * j, ((j + 1) << 16) | (3 * (j + 1)));
                           }
                           gpr[6].lo = kData + 2;
                           gpr[30].lo = kPasses;
                       }),
                    4, 3 * kTableSum});
    // A base that something besides its ADDIU writes: r6 flips between two unmapped pages for
    // the second load of every pass (both reach the one unmapped page's word j, j + 1), so a
    // window of the first page would read outside that buffer.
    rows.push_back({"a stepped base that an xor writes too",
                    at(kCode,
                       {
                           lw(2, 0, 6),        // 0
                           xor_(6, 6, 9),      //
                           lw(3, 0, 6),        //
                           xor_(6, 6, 9),      //
                           addu(4, 4, 2),      //
                           addu(5, 5, 3),      //
                           addiu(6, 6, 4),     //
                           addiu(30, 30, -1),  //
                           bne(30, 0, -9),     //
                           kNop,
                       },
                       [] {
                           for (std::uint32_t j = 0; j < kPasses; ++j) {
                               storeWord(0x80410100 + 4 * j, j + 1);
                           }
                           gpr[6].lo = 0x80410100;
                           gpr[9].lo = 0x80410000 ^ 0x80400000;
                           gpr[30].lo = kPasses;
                       }),
                    5, kTableSum});
    // Side exits that jump ahead within their block: the ways into the join agree on the counts
    // still pending there and a pass adds them once, at its end. After the loop, r3 := Count,
    // which a count gone wrong on one of the ways would change. The branch over a step (taken
    // every other pass), two branches into one join (r9 and r10 take them in turn: first,
    // neither, first, second), and a likely branch into it (its slot runs when taken).
    auto joined = [](const char* name, std::vector<std::uint32_t> pass, std::uint32_t reg,
                     std::uint32_t expected) -> FaultRow {
        const auto back = static_cast<std::int32_t>(-(pass.size() + 2));
        pass.insert(pass.end(), {addiu(30, 30, -1), bne(30, 0, back), kNop, mfc0(3, 9)});
        return {name, at(kCode, pass, [] { gpr[30].lo = kPasses; }), reg, expected};
    };
    rows.push_back(joined("a branch over a step to a join",
                          {
                              addiu(2, 2, 1),  // 0
                              beq(9, 0, 2),    // to 16 when r9 = 0
                              kNop,            //
                              addiu(4, 4, 1),  // 12
                              i(14, 9, 9, 1),  // 16: xori r9, r9, 1
                          },
                          4, kPasses / 2));
    rows.push_back(joined("two branches to one join",
                          {
                              addiu(2, 2, 1),   // 0
                              beq(9, 0, 5),     // to 28 when r9 = 0
                              kNop,             //
                              addiu(4, 4, 1),   // 12
                              beq(10, 0, 2),    // to 28 when r10 = 0
                              kNop,             //
                              addiu(5, 5, 1),   // 24
                              i(14, 9, 9, 1),   // 28: xori r9, r9, 1
                              xor_(10, 10, 9),  //
                          },
                          5, kPasses / 4 + (kPasses % 4 >= 2 ? 1 : 0)));
    rows.push_back(joined("a likely branch to a join",
                          {
                              addiu(2, 2, 1),  // 0
                              i(20, 0, 9, 2),  // beql r9, r0: to 16 when r9 = 0
                              addiu(4, 4, 1),  //   its slot, when taken
                              addiu(5, 5, 1),  // 12
                              i(14, 9, 9, 1),  // 16: xori r9, r9, 1
                          },
                          4, kPasses / 2));
    // A counted loop's ADDIU of its counter is emitted after the closing branch's slot, its ADD
    // setting the flags the branch tests, only where nothing in between reads the counter,
    // every way through the block runs it and the slot cannot leave: a slot that reads it, a
    // step between that reads it (both add the counter as it is after the ADDIU: 29 .. 0)...
    constexpr std::uint32_t kAfterSum = (kPasses - 1) * kPasses / 2;
    rows.push_back({"a counted loop whose slot reads the counter",
                    at(kCode,
                       {
                           addiu(2, 2, 1),     // 0
                           addiu(30, 30, -1),  //
                           bne(30, 0, -3),     //
                           addu(4, 4, 30),     // the slot
                       },
                       [] { gpr[30].lo = kPasses; }),
                    4, kAfterSum});
    rows.push_back({"a counted loop that reads the counter after its addiu",
                    at(kCode,
                       {
                           addiu(30, 30, -1),  // 0
                           addu(4, 4, 30),     //
                           bne(30, 0, -3),     //
                           kNop,
                       },
                       [] { gpr[30].lo = kPasses; }),
                    4, kAfterSum});
    // ... a side exit over the ADDIU (every other pass counts: twice the passes run)...
    constexpr std::uint32_t kHalfPasses = 10;
    rows.push_back({"a counted loop with a branch over its counter's addiu",
                    at(kCode,
                       {
                           addiu(2, 2, 1),     // 0
                           beq(9, 0, 2),       // to 16 every other pass
                           kNop,               //
                           addiu(30, 30, -1),  // 12
                           i(14, 9, 9, 1),     // 16: xori r9, r9, 1
                           bne(30, 0, -6),     //
                           kNop,
                       },
                       [] { gpr[30].lo = kHalfPasses; }),
                    2, 2 * kHalfPasses});
    // ... and a slot that stores into the loop's code and so leaves the block, with the counter
    // already stepped (the loop's first word alternates between adding 1 and 2).
    rows.push_back({"a counted loop whose slot stores into its code",
                    at(kCode,
                       {
                           kAddOne,            // 0
                           xor_(7, 7, 8),      //
                           addiu(30, 30, -1),  //
                           bne(30, 0, -4),     //
                           sw(7, 0, 6),        // the slot
                       },
                       [] {
                           gpr[6].lo = kCode;
                           gpr[7].lo = kAddOne;
                           gpr[8].lo = kAddOne ^ kAddTwo;
                           gpr[30].lo = kPasses;
                       }),
                    2, kAlternating});
    return rows;
}

// COP1 encoders: fmt 16 S, 17 D, 20 W (the arithmetic's operands in assembly order).
constexpr std::uint32_t fop(std::uint32_t fmt, std::uint32_t funct, std::uint32_t d,
                            std::uint32_t s, std::uint32_t t = 0) {
    return enc::fpu(fmt, funct, d, s, t);
}
constexpr std::uint32_t mfc1(std::uint32_t t, std::uint32_t s) {
    return (17u << 26) | (t << 16) | (s << 11);
}
constexpr std::uint32_t mtc1(std::uint32_t t, std::uint32_t s) {
    return (17u << 26) | (4u << 21) | (t << 16) | (s << 11);
}
constexpr std::uint32_t mtc0(std::uint32_t t, std::uint32_t d) {
    return (16u << 26) | (4u << 21) | (t << 16) | (d << 11);
}
constexpr std::uint32_t kS = 16, kD = 17, kW = 20;
constexpr std::uint32_t kAdd = 0, kSub = 1, kMul = 2, kDiv = 3, kMov = 6, kNeg = 7;
constexpr std::uint32_t kTruncW = 13, kCvtS = 32, kCvtD = 33;

// The FPU's special cases, each compiled where the interpreter runs COP1.cpp: `op` runs every
// pass on the FPU registers `fgrs` set ({register, low word, high word}) under Status.FR = `fr`,
// then r2 := the low word of f`result`. Every expected value follows from IEEE 754 and the NaN
// rules written at the top of COP1.cpp.
struct FgrValue {
    std::uint32_t n, lo, hi;
};
FaultRow floatRow(const char* name, std::uint32_t op, bool fr, std::vector<FgrValue> fgrs,
                  std::uint32_t result, std::uint32_t expected) {
    // fd := -3.0 (from f30's integer -3) first in every pass, both words of the slot (FR = 1) or
    // of the pair (FR = 0), so every translated pass shows its own result, and which words it
    // writes.
    const std::uint32_t d = (op >> 6) & 31;
    std::vector<std::uint32_t> words = {fop(kW, kCvtD, d, 30)};
    const auto back = -static_cast<std::int32_t>(words.size() + 4);
    words.insert(words.end(), {op, mfc1(2, result), addiu(30, 30, -1), bne(30, 0, back), kNop});
    return {name,
            at(kCode, words,
               [fr, fgrs] {
                   if (fr) {
                       cop0[cop0reg::kStatus] |= status::kFr;
                   } else {
                       cop0[cop0reg::kStatus] &= ~status::kFr;
                   }
                   for (const FgrValue& v : fgrs) fgr[v.n] = {v.lo, v.hi};
                   fgr[30] = {0xFFFFFFFD, 0};
                   gpr[30].lo = kPasses;
               }),
            2, expected};
}

std::vector<FaultRow> floatRows() {
    std::vector<FaultRow> rows;
    // The longest self-loop with a stepping pointer: 26 D operations (the x87 ones, each with
    // its other Status.FR variant and NaN paths out of line) between an LWC1 and an SWC1
    // through r6; its two versions of the steps must fit the space a block may take. It runs
    // ten passes (r6 ends 40 further on) and the ends must match.
    {
        constexpr std::uint32_t kLongPasses = 10;
        std::vector<std::uint32_t> words = {i(49, 0, 6, 0)};  // lwc1 f0, 0(r6)
        const std::uint32_t ops[] = {kAdd, kMul, kDiv, kSub};
        for (std::uint32_t k = 0; k < 26; ++k) words.push_back(fop(kD, ops[k % 4], 2, 2, 0));
        words.insert(words.end(),
                     {i(57, 2, 6, 0), addiu(6, 6, 4), addiu(30, 30, -1), bne(30, 0, -30), kNop});
        rows.push_back({"a self-loop of 26 d operations with a stepping pointer",
                        at(kCode, words,
                           [] {
                               cop0[cop0reg::kStatus] |= status::kFr;
                               for (std::uint32_t j = 0; j < kLongPasses; ++j) {
                                   storeWord(kData + 4 * j, 0x3F800000 + (j << 16));
                               }
                               fgr[2] = {0, 0x3FF00000};
                               gpr[6].lo = kData;
                               gpr[30].lo = kLongPasses;
                           }),
                        6, kData + 4 * kLongPasses});
    }
    constexpr std::uint32_t kOne = 0x3F800000, kOneHi = 0x3FF00000;
    // S: SSE's NaN rule is the interpreter's (fs first, made quiet; then ft; else the default).
    rows.push_back(floatRow("add.s of a quiet NaN and a signalling one gives fs",
                            fop(kS, kAdd, 3, 1, 2), true, {{1, 0x7FC01234, 0}, {2, 0xFF800001, 0}},
                            3, 0x7FC01234));
    rows.push_back(floatRow("add.s of a signalling NaN and a quiet one gives fs made quiet",
                            fop(kS, kAdd, 3, 1, 2), true, {{1, 0x7F800005, 0}, {2, 0xFFC00007, 0}},
                            3, 0x7FC00005));
    rows.push_back(floatRow("sub.s of a number and a signalling NaN gives ft made quiet",
                            fop(kS, kSub, 3, 1, 2), true, {{1, kOne, 0}, {2, 0x7F800001, 0}}, 3,
                            0x7FC00001));
    rows.push_back(floatRow("div.s 0 / 0 gives the default NaN", fop(kS, kDiv, 3, 1, 2), true,
                            {{1, 0, 0}, {2, 0x80000000, 0}}, 3, 0xFFC00000));
    rows.push_back(floatRow("sub.s inf - inf gives the default NaN", fop(kS, kSub, 3, 1, 2), true,
                            {{1, 0x7F800000, 0}, {2, 0x7F800000, 0}}, 3, 0xFFC00000));
    // 2^-100 * 2^-40 = 2^-140 = 0x200 * 2^-149, a subnormal (no flush to zero).
    rows.push_back(floatRow("mul.s with a subnormal result", fop(kS, kMul, 3, 1, 2), true,
                            {{1, 0x0D800000, 0}, {2, 0x2B800000, 0}}, 3, 0x00000200));
    rows.push_back(floatRow("add.s keeps fd's high word", fop(kS, kAdd, 3, 1, 2), true,
                            {{1, kOne, 0}, {2, kOne, 0}}, 3, 0x40000000));
    // D: 1 + (2^-53 + 2^-64) rounded to 64 significand bits is the tie 1 + 2^-53, which rounds to
    // even: 1.0 (low word 0). One correct rounding gives 1 + 2^-52 (low word 1).
    const std::vector<FgrValue> halfway = {{2, 0, kOneHi}, {4, 0, 0x3CA00200}};
    rows.push_back(floatRow("add.d rounds twice through the 64-bit significand",
                            fop(kD, kAdd, 6, 2, 4), true, halfway, 6, 0));
    // FR = 0: the pair f31, f0 adds 1.0 (the pair f2, f3) every pass: 30.0 at the end.
    rows.push_back({"add.d under FR = 0 takes register pairs, f31's partner f0",
                    at(kCode,
                       {
                           fop(kD, kAdd, 31, 31, 2),  // 0
                           mfc1(2, 0),                //
                           addiu(30, 30, -1),         //
                           bne(30, 0, -4),            //
                           kNop,
                       },
                       [] {
                           cop0[cop0reg::kStatus] &= ~status::kFr;
                           fgr[3] = {kOneHi, 0};
                           gpr[30].lo = kPasses;
                       }),
                    2, 0x403E0000});
    rows.push_back(floatRow("add.d under FR = 0 rounds twice too", fop(kD, kAdd, 31, 2, 4), false,
                            {{2, 0, 0}, {3, kOneHi, 0}, {4, 0, 0}, {5, 0x3CA00200, 0}}, 31, 0));
    rows.push_back(floatRow("add.d of a signalling NaN and a quiet one gives fs made quiet",
                            fop(kD, kAdd, 6, 2, 4), true, {{2, 1, 0x7FF00000}, {4, 2, 0xFFF80000}},
                            6, 1));
    rows.push_back(floatRow(
        "sub.d of a number and a signalling NaN gives ft made quiet", fop(kD, kSub, 6, 2, 4), false,
        {{2, 0, 0}, {3, kOneHi, 0}, {4, 3, 0}, {5, 0xFFF00000, 0}}, 7, 0xFFF80000));
    rows.push_back(floatRow("mul.d 0 * inf gives the default NaN", fop(kD, kMul, 6, 2, 4), false,
                            {{2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0x7FF00000, 0}}, 7, 0xFFF80000));
    rows.push_back(floatRow("div.d 1 / 0 gives inf", fop(kD, kDiv, 6, 2, 4), false,
                            {{2, 0, 0}, {3, kOneHi, 0}, {4, 0, 0}, {5, 0, 0}}, 7, 0x7FF00000));
    // Conversions and truncations.
    rows.push_back(floatRow("trunc.w.s of 3e9 is out of range", fop(kS, kTruncW, 3, 1), true,
                            {{1, 0x4F32D05E, 0}}, 3, 0x80000000));
    rows.push_back(floatRow("trunc.w.s of -2.5 is -2", fop(kS, kTruncW, 3, 1), true,
                            {{1, 0xC0200000, 0}}, 3, 0xFFFFFFFE));
    rows.push_back(floatRow("trunc.w.s of a NaN", fop(kS, kTruncW, 3, 1), true,
                            {{1, 0x7FC00000, 0}}, 3, 0x80000000));
    rows.push_back(floatRow("trunc.w.d of 2147483647.9 is 2147483647", fop(kD, kTruncW, 3, 2), true,
                            {{2, 0xFFF9999A, 0x41DFFFFF}}, 3, 0x7FFFFFFF));
    rows.push_back(floatRow("trunc.w.d of -2147483649 is out of range", fop(kD, kTruncW, 6, 2),
                            false, {{2, 0x00200000, 0}, {3, 0xC1E00000, 0}}, 6, 0x80000000));
    // A signalling NaN widened: sign, quiet bit and its payload's leading bits (0x123 << 29).
    rows.push_back(floatRow("cvt.d.s of a signalling NaN", fop(kS, kCvtD, 6, 1), false,
                            {{1, 0xFF800123, 0}}, 7, 0xFFF80024));
    rows.push_back(floatRow("cvt.d.s of a signalling NaN, its low word", fop(kS, kCvtD, 6, 1),
                            false, {{1, 0xFF800123, 0}}, 6, 0x60000000));
    rows.push_back(floatRow("cvt.s.d to a subnormal: 1.5 * 2^-140 = 0x300 * 2^-149",
                            fop(kD, kCvtS, 3, 2), true, {{2, 0, 0x37380000}}, 3, 0x00000300));
    rows.push_back(floatRow("cvt.s.d of a signalling NaN keeps its leading payload bits",
                            fop(kD, kCvtS, 3, 2), true, {{2, 0x20000000, 0x7FF00000}}, 3,
                            0x7FC00001));
    rows.push_back(floatRow("cvt.s.w of 2^24 + 1 rounds to even", fop(kW, kCvtS, 3, 1), true,
                            {{1, 0x01000001, 0}}, 3, 0x4B800000));
    rows.push_back(floatRow("cvt.s.w of 0x7FFFFFFF rounds up to 2^31", fop(kW, kCvtS, 3, 1), true,
                            {{1, 0x7FFFFFFF, 0}}, 3, 0x4F000000));
    rows.push_back(floatRow("cvt.d.w of -1 under FR = 0", fop(kW, kCvtD, 6, 1), false,
                            {{1, 0xFFFFFFFF, 0}}, 7, 0xBFF00000));
    rows.push_back(floatRow("mov.s makes a signalling NaN quiet and clears the high word",
                            fop(kS, kMov, 3, 1), true, {{1, 0x7F800001, 0x1234}}, 3, 0x7FC00001));
    rows.push_back(floatRow("neg.s of a signalling NaN", fop(kS, kNeg, 3, 1), true,
                            {{1, 0x7F800001, 0}}, 3, 0xFFC00001));
    rows.push_back(
        floatRow("neg.s of zero", fop(kS, kNeg, 3, 1), true, {{1, 0, 0}}, 3, 0x80000000));
    // Status.FR changes after the block was translated: MTC0 flips it every pass, so ADD.D runs
    // in both layouts. FR = 1: f4 += f2 (1.0) on the slot; FR = 0: on the pair f4, f5, from the
    // pair f2, f3 (f3's low word 0: the double 2^-1074 * 0, that is 0). The count of 1.0s
    // added in the FR = 1 passes shows in f4's high word, read back under FR = 0.
    rows.push_back({"status.fr flipped under a translated add.d",
                    at(kCode,
                       {
                           mfc0(8, 12),             // 0
                           xor_(8, 8, 9),           //
                           mtc0(8, 12),             //
                           fop(kD, kAdd, 4, 4, 2),  //
                           mfc1(2, 5),              //
                           addiu(30, 30, -1),       //
                           bne(30, 0, -7),          //
                           kNop,
                       },
                       [] {
                           cop0[cop0reg::kStatus] |= status::kFr;
                           fgr[2] = {0, kOneHi};
                           gpr[9].lo = status::kFr;
                           gpr[30].lo = kPasses;
                       }),
                    2, 0});
    return rows;
}

// Runs `row` under both engines and checks it; returns the blocks the recompiler translated.
std::uint64_t expectRowMatches(const FaultRow& row) {
    SCOPED_TRACE(row.name);
    const EngineEnd reference = runUnder(Engine::kInterpreter, row.program);
    const EngineEnd translated = runUnder(Engine::kRecompiler, row.program);
    EXPECT_EQ(reference.stop, StopReason::kInstructionLimit);
    EXPECT_EQ(reference.cpu.gpr[row.reg].lo, row.expected) << "r" << row.reg;
    EXPECT_GT(translated.blocksTranslated, 0u);
    EXPECT_EQ(engineDifference(reference, translated), "");
    return translated.blocksTranslated;
}

void expectRowsMatch(const std::vector<FaultRow>& rows) {
    for (const FaultRow& row : rows) expectRowMatches(row);
}

constexpr std::uint32_t andi(std::uint32_t t, std::uint32_t s, std::uint32_t imm) {
    return i(12, t, s, imm);
}
constexpr std::uint32_t sll(std::uint32_t d, std::uint32_t t, std::uint32_t sa) {
    return r(0, d, 0, t, sa);
}
constexpr std::uint32_t beql(std::uint32_t s, std::uint32_t t, std::int32_t offset) {
    return i(20, t, s, static_cast<std::uint32_t>(offset));
}

// Rows for the block scan, the register allocation and the branches and jumps, each guarding one
// rule that a mutation of the recompiler broke unseen; `maxBlocks` bounds the blocks the
// recompiler may translate (0: no bound) where the rule keeps code from being translated anew.
struct ControlRow {
    FaultRow row;
    std::uint64_t maxBlocks = 0;
    // At least this many exits linked past their target's loads (the rows where a kept link must
    // be made for the case to arise), and at least this many cache flushes in the recompiler's
    // run.
    std::uint64_t minKeptLinks = 0;
    std::uint64_t minFlushes = 0;
};

// Kept registers (see Recompiler.h): rows where an exit holds guest registers in host registers
// that a linked block's loads must not be skipped for. The host register of guest register n is
// pool register n % 10 where no register used more in the block took it first (r2 and r12 share
// one), so the rows pick their registers by that rule.
void addKeptRegisterRows(std::vector<ControlRow>& rows) {
    // S keeps r12 (used most) in the host register r2 prefers and r2 in the next one; T keeps r2
    // (not r12, read once) in r2's own: S's exit holds r2, but in another host register.
    rows.push_back({{"a link into a block that keeps a register the exit holds in another one",
                     at(kCode,
                        {
                            addiu(12, 12, 1),   // 0: S
                            addiu(12, 12, 1),   //
                            addiu(12, 12, 1),   //
                            addiu(2, 2, 1),     //
                            addiu(30, 30, -1),  //
                            j(kCode + 28),      // 20
                            kNop,               //
                            addu(4, 2, 12),     // 28: T, r4 := 2 r2 + r12
                            addu(4, 4, 2),      //
                            bne(30, 0, -10),    // back to S
                            kNop,               //
                        },
                        [] { gpr[30].lo = kPasses; }),
                     4, 2 * kPasses + 3 * kPasses}});
    // S writes r2 before it reads it (so keeps it unloaded, in r2's host register) and leaves by
    // a side exit before that write; T loads r2 into the same host register, which then holds
    // what Q, the block before S, kept there: r12.
    rows.push_back({{"a link whose target keeps a register the exit never loaded",
                     at(kCode,
                        {
                            addiu(12, 12, 1),   // 0: Q
                            addiu(12, 12, 1),   //
                            j(kCode + 16),      //
                            kNop,               //
                            addiu(30, 30, -1),  // 16: S
                            bne(9, 0, 5),       // 20: always taken, to T
                            kNop,               //
                            addiu(2, 0, 7),     // 28: never runs
                            addu(3, 3, 2),      //
                            j(kCode),           //
                            kNop,               //
                            addu(4, 2, 2),      // 44: T, r4 := 3 r2
                            addu(4, 4, 2),      //
                            bne(30, 0, -14),    // back to Q
                            kNop,               //
                        },
                        [] {
                            gpr[2].lo = 5;
                            gpr[9].lo = 1;
                            gpr[30].lo = kPasses;
                        }),
                     4, 3 * 5}});
    // S links to T with r2, r15 and r30 in the host registers T loads them into (a kept link). In
    // the middle pass S rewrites T's first two words from NOPs into "addiu r12, r0, 3" and
    // "addu r12, r12, r15": T is dropped, and translated again r12 takes r2's host register and
    // r2 the next one. S's exit must go to the new T (where r15 := 2 r15 + 3) and load r2 there.
    {
        constexpr std::uint32_t kT = kCode + 28;
        EngineProgram p = at(kCode,
                             {
                                 bne(30, 9, 3),      // 0: S, the rewrite in the middle pass
                                 kNop,               //
                                 sw(15, 0, 17),      // 8
                                 sw(16, 4, 17),      //
                                 addiu(2, 2, 1),     // 16
                                 j(kT),              //
                                 kNop,               //
                                 kNop,               // 28: T, its words rewritten
                                 kNop,               //
                                 addu(15, 15, 12),   //
                                 addu(4, 2, 2),      // r4 := 3 r2
                                 addu(4, 4, 2),      //
                                 addiu(30, 30, -1),  //
                                 bne(30, 0, -14),    // back to S
                                 kNop,               //
                             },
                             [] {
                                 gpr[9].lo = kPasses / 2;
                                 gpr[15].lo = addiu(12, 0, 3);
                                 gpr[16].lo = addu(12, 12, 15);
                                 gpr[17].lo = kT;
                                 gpr[30].lo = kPasses;
                             });
        std::uint32_t r15 = addiu(12, 0, 3);  // the first word stored, and r15's start
        for (std::uint32_t pass = 0; pass < kPasses / 2; ++pass) r15 = 2 * r15 + 3;
        rows.push_back({{"a linked block dropped and translated with another assignment runs anew",
                         p, 15, r15},
                        0,
                        1});
        rows.push_back({{"a linked block translated with another assignment loads what it keeps", p,
                         4, 3 * kPasses},
                        0,
                        1});
    }
    // JR predictions. The leaf L holds r2 in its host register when its JR jumps; R, its one
    // return address (predicted), keeps r12 in that host register and must load it.
    rows.push_back({{"a predicted jr into a block that keeps a register the jr does not hold",
                     at(kCode,
                        {
                            jal(kCode + 48),    // 0
                            kNop,               //
                            addu(5, 12, 12),    // 8: R, r5 := 3 r12
                            addu(5, 5, 12),     //
                            j(kCode + 24),      //
                            kNop,               //
                            addu(6, 6, 5),      // 24
                            addiu(30, 30, -1),  //
                            bne(30, 0, -9),     // back to 0
                            kNop,               //
                            kIdle[0],           // 40
                            kIdle[1],           //
                            jr(31),             // 48: L
                            addiu(2, 2, 1),     //
                        },
                        [] {
                            gpr[12].lo = 7;
                            gpr[30].lo = kPasses;
                        }),
                     6, kPasses * 3 * 7}});
    rows.back().row.program.limit = 12 * kPasses + 20;
    // L is called from two sites in turn. Its JR predicts R1, which keeps only r2, as L holds it:
    // a kept link. R2, found by the inline lookup, keeps r12 in that host register and is
    // entered at its loads.
    {
        EngineProgram p = at(kCode,
                             {
                                 jal(kCode + 68),    // 0
                                 kNop,               //
                                 addu(5, 2, 2),      // 8: R1, r5 := 3 r2
                                 addu(5, 5, 2),      //
                                 jal(kCode + 68),    //
                                 kNop,               //
                                 addu(7, 12, 12),    // 24: R2, r7 := 3 r12
                                 addu(7, 7, 12),     //
                                 j(kCode + 40),      //
                                 kNop,               //
                                 addu(6, 6, 5),      // 40
                                 addu(8, 8, 7),      //
                                 addiu(30, 30, -1),  //
                                 bne(30, 0, -14),    // back to 0
                                 kNop,               //
                                 kIdle[0],           // 60
                                 kIdle[1],           //
                                 jr(31),             // 68: L
                                 addiu(2, 2, 1),     //
                             },
                             [] {
                                 gpr[12].lo = 7;
                                 gpr[30].lo = kPasses;
                             });
        p.limit = 19 * kPasses + 20;
        // r2 is 2p - 1 at R1 in pass p: r6 is 3 (1 + 3 + ... + (2 kPasses - 1)).
        rows.push_back({{"a jr predicted into a block that keeps what the jr holds", p, 6,
                         3 * kPasses * kPasses},
                        0,
                        1});
        rows.push_back(
            {{"a jr looked up inline enters its block at the loads", p, 8, kPasses * 3 * 7}});
    }
}

std::vector<ControlRow> controlRows() {
    std::vector<ControlRow> rows;
    // A branch whose delay slot is rewritten every pass: after a few rewrites the slot is
    // interpreted and the branch runs through its handler, instead of its block being translated
    // again in every pass. r7 flips between "addiu r3, r3, 1" (stored in odd passes) and
    // "addiu r2, r2, 1".
    {
        constexpr std::uint32_t kRewrites = 100;
        EngineProgram p = at(kCode,
                             {
                                 addiu(30, 30, -1),  // 0
                                 sw(7, 16, 6),       // into the slot at 16
                                 xor_(7, 7, 8),      //
                                 bne(30, 0, -4),     //
                                 addiu(2, 2, 1),     // 16: the slot
                             },
                             [] {
                                 gpr[6].lo = kCode;
                                 gpr[7].lo = addiu(3, 3, 1);
                                 gpr[8].lo = addiu(2, 2, 1) ^ addiu(3, 3, 1);
                                 gpr[30].lo = kRewrites;
                             });
        p.limit = 5 * kRewrites + 20;
        rows.push_back({{"a branch whose slot is rewritten every pass stops being translated", p, 3,
                         kRewrites / 2},
                        kRewrites / 4});
    }
    // A likely branch's slot runs only on its taken way, out of the block: a register written
    // there is not written on the way on, which reads the value it had at the block's entry. The
    // block does not loop on itself (it ends in J to the loop's test), so only the registers read
    // before they are surely written are loaded at its entry.
    rows.push_back({{"a register written only in a likely branch's slot is loaded at entry",
                     at(kCode,
                        {
                            beql(9, 0, 7),      // 0: never taken (r9 = 1), to 32
                            addiu(5, 0, 7),     //    its slot writes r5
                            addu(2, 2, 5),      // 8: reads r5: 3
                            addu(2, 2, 5),      //
                            j(kCode + 24),      // 16
                            addiu(30, 30, -1),  //
                            bne(30, 0, -7),     // 24: back to 0
                            kNop,               //
                        },
                        [] {
                            gpr[5].lo = 3;
                            gpr[9].lo = 1;
                            gpr[30].lo = kPasses;
                        }),
                     2, 6 * kPasses}});
    // The slot decrements the branch's operand: the branch tests it as it was before the slot.
    rows.push_back({{"a block-ending branch tests its operand as it was before the slot",
                     at(kCode,
                        {
                            addiu(2, 2, 1),     // 0
                            bne(30, 0, -2),     // back to 0 while r30 was nonzero
                            addiu(30, 30, -1),  // the slot
                        },
                        [] { gpr[30].lo = kPasses; }),
                     2, kPasses + 1}});
    // JR to an address two bytes into a translated block: the interpreter fetches the aligned
    // words with pc unaligned, so the JAL there links pc + 8, unaligned too; running the aligned
    // block would link T + 8. Odd passes jump to T + 2, even ones to T.
    {
        constexpr std::uint32_t kT = kCode + 44, kU = kCode + 20;
        rows.push_back({{"jr to an unaligned target runs no block",
                         at(kCode,
                            {
                                andi(8, 30, 1),     // 0
                                sll(8, 8, 1),       //
                                addu(15, 14, 8),    // r15 := T or T + 2
                                jr(15),             // 12
                                kNop,               //
                                addu(2, 2, 31),     // 20 (U): the sum of the links
                                addiu(30, 30, -1),  //
                                bne(30, 0, -8),     // back to 0
                                kNop,               //
                                kIdle[0],           // 36
                                kIdle[1],           //
                                jal(kU),            // 44 (T)
                                kNop,               //
                            },
                            [] {
                                gpr[14].lo = kT;
                                gpr[30].lo = kPasses;
                            }),
                         2, kPasses * (kT + 8) + kPasses / 2 * 2}});
        rows.back().row.program.limit = 11 * kPasses + 20;
    }
    // JR predictions. A leaf called from two sites in turn: its JR predicts one return address,
    // the other is mispredicted every time and found by the lookup. r4 sums the links.
    rows.push_back({{"a mispredicted jr goes where its register says",
                     at(kCode,
                        {
                            jal(kCode + 36),    // 0
                            addiu(2, 2, 1),     //
                            jal(kCode + 36),    // 8
                            addiu(3, 3, 1),     //
                            addiu(30, 30, -1),  // 16
                            bne(30, 0, -6),     // back to 0
                            kNop,               //
                            kIdle[0],           // 28
                            kIdle[1],           //
                            jr(31),             // 36: the leaf
                            addu(4, 4, 31),     //
                        },
                        [] { gpr[30].lo = kPasses; }),
                     4, kPasses * (2 * kCode + 8 + 16)}});
    rows.back().row.program.limit = 12 * kPasses + 20;
    // The block a JR predicted is dropped (its first word is rewritten every pass, flipping
    // between "addiu r2, r2, 2" and "addiu r2, r2, 1"): the JR must not jump into its old code.
    rows.push_back({{"a jr whose predicted block was dropped runs the new code",
                     at(kCode,
                        {
                            sw(7, 16, 6),       // 0: rewrites the word at 16
                            xor_(7, 7, 8),      //
                            jal(kCode + 40),    // 8
                            kNop,               //
                            addiu(2, 2, 1),     // 16: the return's block
                            addiu(30, 30, -1),  //
                            bne(30, 0, -7),     // back to 0
                            kNop,               //
                            kIdle[0],           // 32
                            kIdle[1],           //
                            jr(31),             // 40: the leaf
                            kNop,               //
                        },
                        [] {
                            gpr[6].lo = kCode;
                            gpr[7].lo = addiu(2, 2, 2);
                            gpr[8].lo = addiu(2, 2, 1) ^ addiu(2, 2, 2);
                            gpr[30].lo = kPasses;
                        }),
                     2, kPasses / 2 * (2 + 1)}});
    rows.back().row.program.limit = 11 * kPasses + 20;
    addKeptRegisterRows(rows);
    // A cache that holds one block: every translation but the first after a flush flushes it.
    // A's exit leads to B, whose translation flushes the cache and puts B where A was: the exit's
    // site, a jump of the flushed A, then lies among B's additions and must not be patched.
    {
        std::vector<std::uint32_t> words = {
            addiu(2, 2, 1),  // 0: A
            addiu(3, 3, 2),  //
            addu(4, 4, 2),   //
            j(kCode + 20),   //
            kNop,            //
        };
        // B: r6 += 1 three times, then r5 += kStep kAdds times (an ADD with an imm32 each, the
        // site of A's exit on one of them).
        constexpr std::uint32_t kAdds = 16, kStep = 0x101;
        for (std::uint32_t k = 0; k < 3; ++k) words.push_back(addiu(6, 6, 1));
        for (std::uint32_t k = 0; k < kAdds; ++k) words.push_back(addiu(5, 5, kStep));
        words.push_back(addiu(30, 30, -1));
        words.push_back(bne(30, 0, -static_cast<std::int32_t>(words.size() + 1)));  // back to A
        words.push_back(kNop);
        rows.push_back({{"an exit is not linked after the cache was flushed",
                         at(kCode, words,
                            [] {
                                recompiler::setCacheLimitForTest(recompiler::kMaxBlockBytes + 16);
                                gpr[30].lo = kPasses;
                            }),
                         5, kPasses * kAdds * kStep},
                        0,
                        0,
                        kPasses / 4});
        rows.back().row.program.limit = words.size() * kPasses + 20;
    }
    return rows;
}

TEST(RecompilerFaultTable, EveryRowMatchesTheInterpreter) {
    if (!recompiler::available()) GTEST_SKIP() << "no recompiler on this host";
    expectRowsMatch(faultRows());
}

// A stepping SW marks each 4 KiB block it writes once, when its window's block is looked up:
// the frame conversion passes over rdram that no mark names. Stores 64 bytes apart cross from
// block 0x100 into 0x101 in the fifth pass; the blocks around start unmarked.
TEST(RecompilerFaultTable, SteppingStoresMarkTheBlocksTheyWrite) {
    if (!recompiler::available()) GTEST_SKIP() << "no recompiler on this host";
    constexpr std::uint32_t kFirst = 0x100;  // the written blocks: 0x100 and 0x101
    const EngineProgram program = at(kCode,
                                     {
                                         sw(7, 0, 6),        // 0
                                         addiu(6, 6, 64),    //
                                         addiu(30, 30, -1),  //
                                         bne(30, 0, -4),     //
                                         kNop,
                                     },
                                     [] {
                                         std::fill_n(writtenBlocks + kFirst - 1, 4, 0);
                                         gpr[6].lo = 0x80000000 | (kFirst << 12) | 0xF00;
                                         gpr[7].lo = 1;
                                         gpr[30].lo = kPasses;
                                     });
    auto marks = [] {
        return std::vector<int>(writtenBlocks + kFirst - 1, writtenBlocks + kFirst + 3);
    };
    const EngineEnd reference = runUnder(Engine::kInterpreter, program);
    const std::vector<int> referenceMarks = marks();
    EXPECT_EQ(referenceMarks, (std::vector<int>{0, 1, 1, 0}));
    const EngineEnd translated = runUnder(Engine::kRecompiler, program);
    EXPECT_GT(translated.blocksTranslated, 0u);
    EXPECT_EQ(engineDifference(reference, translated), "");
    EXPECT_EQ(marks(), referenceMarks);
}

TEST(RecompilerFaultTable, FloatRowsMatchTheInterpreter) {
    if (!recompiler::available()) GTEST_SKIP() << "no recompiler on this host";
    expectRowsMatch(floatRows());
}

TEST(RecompilerFaultTable, ControlRowsMatchTheInterpreter) {
    if (!recompiler::available()) GTEST_SKIP() << "no recompiler on this host";
    for (const ControlRow& c : controlRows()) {
        const std::uint64_t keptBefore = recompiler::keptLinks();
        const std::uint64_t flushesBefore = recompiler::cacheFlushes();
        const std::uint64_t translated = expectRowMatches(c.row);
        if (c.maxBlocks != 0) {
            EXPECT_LE(translated, c.maxBlocks) << c.row.name;
        }
        EXPECT_GE(recompiler::keptLinks() - keptBefore, c.minKeptLinks) << c.row.name;
        EXPECT_GE(recompiler::cacheFlushes() - flushesBefore, c.minFlushes) << c.row.name;
    }
}
}  // namespace
