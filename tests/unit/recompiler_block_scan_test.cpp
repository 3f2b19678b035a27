// Block scanning, on every host: how far a block reaches and how it ends, and the kind the
// translator gives each instruction, without emitting any code.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "recompiler/BlockScan.h"
#include "recompiler/Recompiler.h"
#include "support/TestMachine.h"

namespace {
using recompiler::BlockScan;
using recompiler::Kind;

// Checks where the block scanner stops, how it ends a block and which kind an instruction word
// gets. The scan test writes each row's words into emulated memory, calls scanBlock on the start
// address and compares the end, the length, the steps and the closing instruction with the row.
// The other test hands single words to classify and needs no memory. Many rows reuse the same
// addresses, so each has to write its words before it scans.
constexpr std::uint32_t kAddiu = enc::i(9, 1, 1, 1);
// Branch offsets count words from the delay slot, so offset 4 on a branch at x leads to x + 4 +
// 16. With two different registers the outcome is unknown at scan time.
constexpr std::uint32_t kBeq = enc::i(4, 1, 2, 4);
constexpr std::uint32_t kBeql = enc::i(20, 1, 2, 4);
constexpr std::uint32_t kBltzal = enc::regimm(16, 1, 4);
constexpr std::uint32_t kAlways = enc::i(4, 0, 0, 4);            // "b": beq r0, r0
constexpr std::uint32_t kNever = enc::i(5, 3, 3, 4);             // bne r3, r3
// 0xFFFE is -2 words from the slot, which is the word just before the branch. As a block's third
// word the same branch lands inside the block instead of at its start.
constexpr std::uint32_t kBackToStart = enc::i(5, 1, 2, 0xFFFE);  // from the second word
constexpr std::uint32_t kJ = enc::j(2, 0x100);
// Offset 0 leads to the word after the branch.
constexpr std::uint32_t kToItsSlot = enc::i(4, 1, 2, 0);
constexpr std::uint32_t kJr = enc::r(8, 31, 0, 0);
constexpr std::uint32_t kJalrIntoR0 = enc::r(9, 5, 0, 0);
constexpr std::uint32_t kJalr = enc::r(9, 5, 0, 31);
// mtc0 of r1 into coprocessor 0 register 12, the status register: an instruction that needs a
// handler yet does not end its block.
constexpr std::uint32_t kMtc0 = (16u << 26) | (4u << 21) | (1u << 16) | (12u << 11);
constexpr std::uint32_t kEret = 0x42000018;

std::vector<std::uint32_t> repeat(std::uint32_t w, std::size_t n) {
    return std::vector<std::uint32_t>(n, w);
}
// Takes a by value and appends to that copy, so a row's own words stay as they were.
std::vector<std::uint32_t> join(std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct ScanRow {
    std::string name;
    std::uint32_t start;
    std::vector<std::uint32_t> words;  // from `start`
    BlockScan::End end;
    // Counts the closing branch and its slot for kBranch; for kWholeStep it counts the closing
    // instruction but not a slot.
    std::uint32_t length;
    std::uint32_t lastAt;  // kFallThrough: the next address; otherwise the last instruction's
    std::uint32_t sideExits = 0;  // conditional branches among the steps, each with its slot
};

class BlockScanTest : public MachineTest {};

TEST_F(BlockScanTest, BlocksEndWhereTheTranslatorMayStop) {
    constexpr std::uint32_t a = 0x80002000;
    // A 64 KiB boundary. Rows starting a few words below it show that a block stays within its
    // page, slot and fall-through included.
    constexpr std::uint32_t pageEnd = 0x80010000;
    // A straight run leaves one place unused. The full kMaxBlockLength is reached when a branch
    // takes the last place of the run and its slot the one after.
    const std::uint32_t straight = recompiler::kMaxBlockLength - 1;
    // A conditional branch lets the block go on unless it leads back into the block or to its own
    // slot, has a known outcome, falls through to the next page or leaves too little room. With
    // straight - 4 words before it, branch and slot bring the count to straight - 2, and one step
    // plus a final branch and slot make exactly kMaxBlockLength. With straight - 2 words before
    // it, just one place would remain.
    const std::vector<ScanRow> rows = {
        {"a straight run stops one short of the longest block", a, repeat(kAddiu, 40),
         BlockScan::End::kFallThrough, straight, a + 4 * straight},
        {"a straight run stops at the page end", pageEnd - 8, repeat(kAddiu, 4),
         BlockScan::End::kFallThrough, 2, pageEnd},
        {"a branch that always goes ends its block after its slot",
         a,
         {kAddiu, kAddiu, kAlways, kAddiu, kAddiu},
         BlockScan::End::kBranch,
         4,
         a + 8},
        {"a branch as the last step still fits", a,
         join(repeat(kAddiu, straight - 1), {kBeq, kAddiu}), BlockScan::End::kBranch,
         recompiler::kMaxBlockLength, a + 4 * (straight - 1)},
        {"a jump register ends its block",
         a,
         {kAddiu, kJr, kAddiu},
         BlockScan::End::kBranch,
         3,
         a + 4},
        {"a branch whose slot is a branch runs whole",
         a,
         {kAddiu, kBeq, kBeq, kAddiu},
         BlockScan::End::kWholeStep,
         2,
         a + 4},
        {"a branch on the page's last word runs whole",
         pageEnd - 8,
         {kAddiu, kBeq, kAddiu},
         BlockScan::End::kWholeStep,
         2,
         pageEnd - 4},
        {"JALR into r0 runs whole",
         a,
         {kAddiu, kJalrIntoR0, kAddiu},
         BlockScan::End::kWholeStep,
         2,
         a + 4},
        {"JALR into another register is compiled",
         a,
         {kAddiu, kJalr, kAddiu},
         BlockScan::End::kBranch,
         3,
         a + 4},
        {"ERET ends its block", a, {kAddiu, kEret, kAddiu}, BlockScan::End::kWholeStep, 2, a + 4},
        {"a handler step stays inside its block",
         a,
         {kMtc0, kAddiu, kAlways, kAddiu},
         BlockScan::End::kBranch,
         4,
         a + 8},
        {"a branch that never goes ends its block after its slot",
         a,
         {kAddiu, kNever, kAddiu, kAddiu},
         BlockScan::End::kBranch,
         3,
         a + 4},
        {"a conditional branch is a side exit: the block goes on past its slot",
         a,
         {kAddiu, kBeq, kAddiu, kAddiu, kJ, kAddiu},
         BlockScan::End::kBranch,
         6,
         a + 16,
         1},
        {"a likely branch is a side exit",
         a,
         {kBeql, kAddiu, kAddiu, kJ, kAddiu},
         BlockScan::End::kBranch,
         5,
         a + 12,
         1},
        {"a linking branch is a side exit",
         a,
         {kBltzal, kAddiu, kJ, kAddiu},
         BlockScan::End::kBranch,
         4,
         a + 8,
         1},
        {"side exits follow one another",
         a,
         {kBeq, kAddiu, kBeql, kAddiu, kBltzal, kAddiu, kJ, kAddiu},
         BlockScan::End::kBranch,
         8,
         a + 24,
         3},
        {"a branch back into the block ends it",
         a + 8,
         {kAddiu, kAddiu, kBackToStart, kAddiu, kAddiu},
         BlockScan::End::kBranch,
         4,
         a + 16},
        {"a branch to its own slot ends its block",
         a,
         {kAddiu, kToItsSlot, kAddiu, kAddiu},
         BlockScan::End::kBranch,
         3,
         a + 4},
        {"a branch back to the block's start ends it, which then loops",
         a,
         {kAddiu, kBackToStart, kAddiu, kAddiu},
         BlockScan::End::kBranch,
         3,
         a + 4},
        {"a side exit with its fall-through on the next page ends the block",
         pageEnd - 12,
         {kAddiu, kBeq, kAddiu},
         BlockScan::End::kBranch,
         3,
         pageEnd - 8},
        {"a side exit leaves room for a step and a final branch", a,
         join(repeat(kAddiu, straight - 4), {kBeq, kAddiu}), BlockScan::End::kFallThrough, straight,
         a + 4 * straight, 1},
        {"a branch with no such room ends its block", a,
         join(repeat(kAddiu, straight - 2), {kBeq, kAddiu}), BlockScan::End::kBranch, straight,
         a + 4 * (straight - 2)},
        {"a side exit whose slot is a branch runs whole",
         a,
         {kAddiu, kBeq, kAddiu, kBeq, kJ, kAddiu},
         BlockScan::End::kWholeStep,
         4,
         a + 12,
         1},
    };
    for (const ScanRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The eight plain words make a scan that runs past the row's own words meet known
        // instructions, not leftovers of an earlier row. The side exit after straight - 4 words
        // relies on them to fill its block up to the fall-through.
        pokeWords(row.start, join(row.words, repeat(kAddiu, 8)));
        const BlockScan s = recompiler::scanBlock(row.start);
        EXPECT_EQ(s.end, row.end);
        EXPECT_EQ(s.length, row.length);
        std::uint32_t sideExits = 0;
        for (std::size_t i = 0; i < s.steps.size(); ++i) {
            // A kBranch among the steps is a side exit; the branch that closes a block is held in
            // last, outside the steps.
            if (s.steps[i].kind != Kind::kBranch) continue;
            ++sideExits;
            // A failed ASSERT leaves the test, which keeps the next line from reading beyond the
            // steps.
            ASSERT_LT(i + 1, s.steps.size()) << "a side exit without its slot";
            EXPECT_NE(s.steps[i + 1].kind, Kind::kBranch);
            // Steps over the slot just checked, so the loop resumes at the instruction after the
            // pair.
            ++i;
        }
        EXPECT_EQ(sideExits, row.sideExits);
        // A fall-through block has no closing instruction: its words are all steps, and next is
        // the address after them. The run from pageEnd - 8 has 2 steps and next equal to pageEnd.
        if (row.end == BlockScan::End::kFallThrough) {
            EXPECT_EQ(s.next, row.lastAt);
            EXPECT_EQ(s.steps.size(), row.length);
        } else {
            EXPECT_EQ(s.last.at, row.lastAt);
            // The closing branch and its slot are not among the steps, nor is an instruction that
            // runs whole. For the always-taken branch at a + 8 the length is 4, so 2 steps remain
            // and the slot is at a + 12.
            const std::uint32_t slots = row.end == BlockScan::End::kBranch ? 2 : 1;
            EXPECT_EQ(s.steps.size(), row.length - slots);
            if (row.end == BlockScan::End::kBranch) {
                EXPECT_EQ(s.slot.at, row.lastAt + 4);
            }
        }
        // Steps are consecutive words even across side exits, because the scan follows the path on
        // which the branch is not taken.
        for (std::size_t i = 0; i < s.steps.size(); ++i) {
            EXPECT_EQ(s.steps[i].at, row.start + 4 * static_cast<std::uint32_t>(i));
        }
    }
}

// classify sees the word alone, not its address or neighbours. kBeq is therefore kBranch here,
// although scanBlock ends the block with a whole step when the same word sits last on a page or
// has a branch in its slot.
TEST(BlockScanKinds, EachInstructionHasTheKindItIsTranslatedAs) {
    // Similar encodings can differ in kind: neg.s is kFloat but sqrt.s, mov.d and c.lt.s go to a
    // handler, and so does lwl although lw is a kLoad. Loads and stores of FPU registers count as
    // kLoad and kStore, while moves between register files are kSimple.
    const struct {
        const char* name;
        std::uint32_t w;
        Kind kind;
    } rows[] = {
        {"addu", enc::r(33, 1, 2, 3), Kind::kSimple},
        {"sll", enc::r(0, 0, 2, 3, 4), Kind::kSimple},
        {"mult", enc::r(24, 1, 2, 0), Kind::kSimple},
        {"divu", enc::r(27, 1, 2, 0), Kind::kSimple},
        {"mfhi", enc::r(16, 0, 0, 3), Kind::kSimple},
        {"lui", enc::i(15, 0, 1, 0x1234), Kind::kSimple},
        {"mfc1", (17u << 26) | (0u << 21) | (1u << 16) | (2u << 11), Kind::kSimple},
        {"mtc1", (17u << 26) | (4u << 21) | (1u << 16) | (2u << 11), Kind::kSimple},
        {"lw", enc::i(35, 1, 2, 0), Kind::kLoad},
        {"lbu", enc::i(36, 1, 2, 0), Kind::kLoad},
        {"lwc1", enc::i(49, 1, 2, 0), Kind::kLoad},
        {"sw", enc::i(43, 1, 2, 0), Kind::kStore},
        {"sb", enc::i(40, 1, 2, 0), Kind::kStore},
        {"swc1", enc::i(57, 1, 2, 0), Kind::kStore},
        {"beq", kBeq, Kind::kBranch},
        {"bgezal", enc::regimm(17, 1, 4), Kind::kBranch},
        {"j", enc::j(2, 0x100), Kind::kBranch},
        {"jr", kJr, Kind::kBranch},
        {"mtc0", kMtc0, Kind::kHandler},
        {"add.s", enc::fpu(16, 0, 1, 2, 3), Kind::kFloat},
        {"div.s", enc::fpu(16, 3, 1, 2, 3), Kind::kFloat},
        {"neg.s", enc::fpu(16, 7, 1, 2), Kind::kFloat},
        {"trunc.w.s", enc::fpu(16, 13, 1, 2), Kind::kFloat},
        {"cvt.d.s", enc::fpu(16, 33, 1, 2), Kind::kFloat},
        {"mul.d", enc::fpu(17, 2, 1, 2, 3), Kind::kFloat},
        {"trunc.w.d", enc::fpu(17, 13, 1, 2), Kind::kFloat},
        {"cvt.s.d", enc::fpu(17, 32, 1, 2), Kind::kFloat},
        {"cvt.s.w", enc::fpu(20, 32, 1, 2), Kind::kFloat},
        {"cvt.d.w", enc::fpu(20, 33, 1, 2), Kind::kFloat},
        {"sqrt.s (a message)", enc::fpu(16, 4, 1, 2), Kind::kHandler},
        {"mov.d (a message)", enc::fpu(17, 6, 1, 2), Kind::kHandler},
        {"c.lt.s", enc::fpu(16, 60, 0, 1, 2), Kind::kHandler},
        {"lwl", enc::i(34, 1, 2, 0), Kind::kHandler},
        {"eret", kEret, Kind::kWholeStep},
    };
    for (const auto& row : rows) {
        // EXPECT lets the loop go on after a mismatch, so one run names all the words with a wrong
        // kind.
        EXPECT_EQ(recompiler::classify(row.w), row.kind) << row.name;
    }
}
}  // namespace
