// Branches, jumps and their delay slots: small programs in memory, run by the loop's own step so
// that the delay slot goes through the real delaySlotStep and the counting is the loop's.
#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cpu/R4300i.h"
#include "emulation/Loop.h"
#include "support/TestMachine.h"

namespace {
constexpr std::uint32_t kB = 0x80001000;  // address of the branch under test
// The delay-slot marker: ADDIU r20, r20, 1.
constexpr std::uint32_t kMark = enc::i(9, 20, 20, 1);
constexpr std::uint32_t kR31Before = 0x0BAD0031;

constexpr std::uint32_t beq(std::uint32_t rs, std::uint32_t rt, std::uint32_t imm) {
    return enc::i(4, rs, rt, imm);
}
constexpr std::uint32_t jr(std::uint32_t rs) { return enc::r(8, rs, 0, 0); }
constexpr std::uint32_t jalr(std::uint32_t rd, std::uint32_t rs) { return enc::r(9, rs, 0, rd); }

class BranchTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        gpr[31].lo = kR31Before;
    }
    // Places `words` at `at` and starts execution there.
    static void program(std::uint32_t at, const std::vector<std::uint32_t>& words) {
        pokeWords(at, words);
        pc = at;
    }
    static void steps(int n) {
        for (int i = 0; i < n; ++i) ASSERT_EQ(executeStep(), std::nullopt);
    }
};

std::string rowName(const char* name) {
    std::string s(name);
    for (char& c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return s;
}

// --- Every conditional branch, taken and not taken -----------------------------------------------

struct CondRow {
    const char* name;
    std::uint32_t word;  // compares r8 (and r9); offset 0x10: target kB + 0x44
    std::uint32_t r8, r9;
    bool taken, likely, link;
};
void PrintTo(const CondRow& r, std::ostream* os) { *os << r.name; }

constexpr std::uint32_t kOffset = 0x10;
constexpr std::uint32_t kTarget = kB + 4 + (kOffset << 2);
constexpr std::uint32_t op(std::uint32_t opcode) { return enc::i(opcode, 8, 9, kOffset); }
constexpr std::uint32_t regimm(std::uint32_t rt) { return enc::regimm(rt, 8, kOffset); }
constexpr std::uint32_t kNeg = 0x80000000;
constexpr std::uint32_t kMinus1 = 0xFFFFFFFF;

const CondRow kCondRows[] = {
    {"BEQ equal", op(4), 5, 5, true, false, false},
    {"BEQ unequal", op(4), 5, 6, false, false, false},
    {"BNE unequal", op(5), 5, 6, true, false, false},
    {"BNE equal", op(5), 5, 5, false, false, false},
    {"BLEZ zero", op(6), 0, 0, true, false, false},
    {"BLEZ negative", op(6), kNeg, 0, true, false, false},
    {"BLEZ positive", op(6), 1, 0, false, false, false},
    {"BGTZ positive", op(7), 1, 0, true, false, false},
    {"BGTZ zero", op(7), 0, 0, false, false, false},
    {"BGTZ negative", op(7), kNeg, 0, false, false, false},
    {"BLTZ negative", regimm(0), kMinus1, 0, true, false, false},
    {"BLTZ zero", regimm(0), 0, 0, false, false, false},
    {"BGEZ zero", regimm(1), 0, 0, true, false, false},
    {"BGEZ negative", regimm(1), kNeg, 0, false, false, false},
    {"BEQL equal", op(20), 5, 5, true, true, false},
    {"BEQL unequal", op(20), 5, 6, false, true, false},
    {"BNEL unequal", op(21), 5, 6, true, true, false},
    {"BNEL equal", op(21), 5, 5, false, true, false},
    {"BLEZL zero", op(22), 0, 0, true, true, false},
    {"BLEZL positive", op(22), 1, 0, false, true, false},
    {"BGTZL positive", op(23), 0x7FFFFFFF, 0, true, true, false},
    {"BGTZL negative", op(23), kMinus1, 0, false, true, false},
    {"BLTZL negative", regimm(2), kNeg, 0, true, true, false},
    {"BLTZL zero", regimm(2), 0, 0, false, true, false},
    {"BGEZL positive", regimm(3), 1, 0, true, true, false},
    {"BGEZL negative", regimm(3), kMinus1, 0, false, true, false},
    {"BLTZAL negative", regimm(16), kMinus1, 0, true, false, true},
    {"BLTZAL zero still links", regimm(16), 0, 0, false, false, true},
    {"BGEZAL zero", regimm(17), 0, 0, true, false, true},
    {"BGEZAL negative still links", regimm(17), kNeg, 0, false, false, true},
    {"BLTZALL negative", regimm(18), kNeg, 0, true, true, true},
    {"BLTZALL positive still links", regimm(18), 1, 0, false, true, true},
    {"BGEZALL positive", regimm(19), 1, 0, true, true, true},
    {"BGEZALL negative still links", regimm(19), kMinus1, 0, false, true, true},
};

class CondBranchTest : public BranchTest, public ::testing::WithParamInterface<CondRow> {};

TEST_P(CondBranchTest, MovesPcRunsOrSkipsTheDelaySlotAndLinks) {
    const CondRow& row = GetParam();
    gpr[8].lo = row.r8;
    gpr[9].lo = row.r9;
    program(kB, {row.word, kMark});
    steps(1);
    EXPECT_EQ(gpr[31].lo, row.link ? kB + 8 : kR31Before);
    if (row.taken) {
        // The delay slot ran inside the branch and was counted with it.
        EXPECT_EQ(pc, kTarget);
        EXPECT_EQ(gpr[20].lo, 1u);
        EXPECT_EQ(frameInstrCount, 2);
        EXPECT_EQ(branchTarget, kTarget - 4);
    } else if (row.likely) {
        // The delay slot is neither executed nor counted.
        EXPECT_EQ(pc, kB + 8);
        EXPECT_EQ(gpr[20].lo, 0u);
        EXPECT_EQ(frameInstrCount, 1);
    } else {
        // The delay slot is the loop's next ordinary instruction.
        EXPECT_EQ(pc, kB + 4);
        EXPECT_EQ(gpr[20].lo, 0u);
        EXPECT_EQ(frameInstrCount, 1);
        steps(1);
        EXPECT_EQ(gpr[20].lo, 1u);
        EXPECT_EQ(pc, kB + 8);
        EXPECT_EQ(frameInstrCount, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Branches, CondBranchTest, ::testing::ValuesIn(kCondRows),
                         [](const auto& info) { return rowName(info.param.name); });

// --- Edges of the conditional branches -------------------------------------------------------

TEST_F(BranchTest, BranchToItselfAddsTwoCountsPerPass) {
    program(kB, {beq(0, 0, 0xFFFF), enc::kNop});
    for (int pass = 1; pass <= 3; ++pass) {
        steps(1);
        EXPECT_EQ(pc, kB);
        EXPECT_EQ(frameInstrCount, 2 * pass);
    }
}

TEST_F(BranchTest, ConditionUsesTheValuesFromBeforeTheDelaySlot) {
    // Equal before the slot, unequal after it: not taken.
    gpr[8].lo = 1;
    gpr[9].lo = 1;
    program(kB, {enc::i(5, 8, 9, kOffset), enc::i(9, 8, 8, 1)});  // BNE r8, r9; ADDIU r8, r8, 1
    steps(1);
    EXPECT_EQ(pc, kB + 4);
    // Unequal before the slot, equal after it: taken.
    gpr[8].lo = 1;
    gpr[9].lo = 2;
    program(kB, {enc::i(5, 8, 9, kOffset), enc::i(9, 8, 8, 1)});
    steps(1);
    EXPECT_EQ(pc, kTarget);
    EXPECT_EQ(gpr[8].lo, 2u);
}

TEST_F(BranchTest, OnlyLowWordsAreCompared) {
    gpr[8] = {5, 1};
    gpr[9] = {5, 2};
    program(kB, {beq(8, 9, kOffset), enc::kNop});
    steps(1);
    EXPECT_EQ(pc, kTarget);
    program(kB, {enc::i(5, 8, 9, kOffset), enc::kNop});  // BNE
    steps(1);
    EXPECT_EQ(pc, kB + 4);
}

TEST_F(BranchTest, OffsetIsSignExtendedAndScaled) {
    constexpr std::uint32_t kFar = 0x80100000;
    const struct {
        std::uint32_t imm, target;
    } rows[] = {{0x2000, kFar + 0x8004}, {0x8000, kFar + 4 - 0x20000}, {0x7FFF, kFar + 0x20000}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.imm);
        program(kFar, {beq(0, 0, row.imm), enc::kNop});
        steps(1);
        EXPECT_EQ(pc, row.target);
    }
}

TEST_F(BranchTest, BranchInTheDelaySlotOfATakenBranchEndsAtTheOuterTarget) {
    // The inner branch runs with its own delay slot; then the outer branch moves pc to the target
    // it computed before its delay slot, whatever the inner one left in branchTarget.
    const struct {
        const char* name;
        std::uint32_t inner;
        std::uint32_t r31;
    } rows[] = {
        {"JAL, linking from its own address", enc::j(3, 0x80003000 >> 2), kB + 12},
        {"taken BEQ", beq(0, 0, 0x100), kR31Before},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        frameInstrCount = 0;
        gpr[20].lo = 0;
        gpr[31].lo = kR31Before;
        program(kB, {beq(0, 0, kOffset), row.inner, kMark});
        steps(1);
        EXPECT_EQ(pc, kTarget);
        EXPECT_EQ(gpr[31].lo, row.r31);
        EXPECT_EQ(gpr[20].lo, 1u);
        EXPECT_EQ(frameInstrCount, 3);
    }
}

// --- Jumps ---------------------------------------------------------------------------------------

TEST_F(BranchTest, JalLinksPastItsDelaySlotAndJrReturns) {
    program(0x80000400, {enc::j(3, 0x80000800 >> 2), kMark});
    pokeWords(0x80000800, {jr(31), kMark});
    steps(1);
    EXPECT_EQ(pc, 0x80000800u);
    EXPECT_EQ(gpr[31].lo, 0x80000408u);
    EXPECT_EQ(gpr[20].lo, 1u);
    steps(1);
    EXPECT_EQ(pc, 0x80000408u);
    EXPECT_EQ(gpr[20].lo, 2u);
    EXPECT_EQ(frameInstrCount, 4);
}

TEST_F(BranchTest, JalrLinksIntoItsRdOnly) {
    for (std::uint32_t rd : {31u, 5u}) {
        SCOPED_TRACE(rd);
        gpr[5].lo = 0x0BAD0005;
        gpr[31].lo = kR31Before;
        gpr[8].lo = 0x80002000;
        program(kB, {jalr(rd, 8), enc::kNop});
        steps(1);
        EXPECT_EQ(pc, 0x80002000u);
        EXPECT_EQ(gpr[rd].lo, kB + 8);
        EXPECT_EQ(gpr[rd == 31 ? 5 : 31].lo, rd == 31 ? 0x0BAD0005u : kR31Before);
    }
}

TEST_F(BranchTest, RegisterTargetIsReadBeforeTheLinkAndTheDelaySlot) {
    // JALR r8, r8: the link overwrites the target register, and the delay slot changes it again.
    gpr[8].lo = 0x80002000;
    program(kB, {jalr(8, 8), enc::i(9, 8, 8, 0x100)});
    steps(1);
    EXPECT_EQ(pc, 0x80002000u);
    EXPECT_EQ(gpr[8].lo, kB + 8 + 0x100);
    // JR whose delay slot changes the register.
    gpr[8].lo = 0x80002000;
    program(kB, {jr(8), enc::i(9, 8, 8, 0x100)});
    steps(1);
    EXPECT_EQ(pc, 0x80002000u);
}

TEST_F(BranchTest, JumpTakesItsRegionFromTheDelaySlotAddress) {
    // J at the last word of region 0: its delay slot, at 0x10000000, lies in region 1.
    program(0x0FFFFFFC, {enc::j(2, 0x100 >> 2)});
    pokeWords(0x10000000, {kMark});
    steps(1);
    EXPECT_EQ(pc, 0x10000100u);
    EXPECT_EQ(gpr[20].lo, 1u);
    // Within one region the target keeps the jump's own region.
    program(kB, {enc::j(2, 0x00002000 >> 2), enc::kNop});
    steps(1);
    EXPECT_EQ(pc, 0x80002000u);
}
}  // namespace
