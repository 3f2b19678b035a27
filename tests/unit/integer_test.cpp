// Integer arithmetic, logic, shifts, multiply/divide and the system instructions, each word run
// through the real dispatch. Every register's high word holds a pattern beforehand, so a 32-bit
// result that spills into it (or a handler that writes anything besides its destination) shows.
#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cpu/InstructionTable.h"
#include "cpu/R4300i.h"
#include "support/TestMachine.h"

namespace {
// Operand registers of every row: rs, rt and the destination.
constexpr std::uint32_t kA = 8;
// The three operand registers differ, so a handler that writes its result into a source register
// is caught.
constexpr std::uint32_t kB = 9;
constexpr std::uint32_t kD = 10;
// HI and LO start with different values, so MFHI and MFLO rows fail if the two are mixed up.
constexpr std::uint32_t kHiBefore = 0x0BAD0001;
constexpr std::uint32_t kLoBefore = 0x0BAD0002;
constexpr std::uint32_t kPc = 0x80001000;

// Everything as in `before` except the low word of `changed` (-1: none) and pc, one word on.
// HI and LO are left to each test, which checks them itself.
void expectUnchangedExcept(const CpuState& before, int changed) {
    // Starts from the old state and copies in the current value of whatever may differ, so those
    // parts compare equal and any other difference fails. Since HI and LO are copied too, a wrong
    // value there passes unnoticed unless the test checks it.
    CpuState expected = before;
    // Only the low word is taken over; a destination whose high word changed still fails the
    // comparison.
    if (changed >= 0) expected.gpr[changed].lo = gpr[changed].lo;
    expected.hi = regHi;
    expected.lo = regLo;
    expected.pc = before.pc + 4;
    EXPECT_EQ(captureCpuState(), expected);
}

// Fills the registers with recognisable values before each test. The rows then set just the low
// words of their operands, so the patterns stay in the high words and in the registers not
// involved.
class IntegerTest : public MachineTest {
  protected:
    void SetUp() override {
        // The base set-up comes first, so the patterns are laid over its state and not the other
        // way round.
        MachineTest::SetUp();
        // Starts at 1: the low word of register 0 keeps the base set-up's value and gets no
        // pattern. The number in the low bits makes each register unique, r10 for instance holding
        // 0x5A5A000A, so a stray copy between registers shows.
        for (std::uint32_t n = 1; n < 32; ++n) {
            gpr[n].lo = 0x5A5A0000 | n;
            gpr[n].hi = 0xA5A50000 | n;
        }
        // Register 0 gets a pattern in its high word alone, which the last test of the file relies
        // on.
        gpr[0].hi = 0xA5A50000;
        regHi = kHiBefore;
        regLo = kLoBefore;
        pc = kPc;
    }
    // The high words keep their pattern: after setOperands(7, 7) r8 is 0xA5A50008 above 7. A
    // handler that took in the high word as well would give a wrong result.
    void setOperands(std::uint32_t a, std::uint32_t b) {
        gpr[kA].lo = a;
        gpr[kB].lo = b;
    }
};

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so "SLT equal"
// becomes "SLT_equal". The names must also be unique within a suite: two rows may not differ in
// punctuation alone.
std::string rowName(const char* name) {
    std::string s(name);
    for (char& c : s) {
        // The cast matters because isalnum is undefined for a negative char.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return s;
}

// --- Results into a destination register -------------------------------------------------------

struct ResultRow {
    const char* name;
    // The complete encoded instruction; its register fields name kA, kB and kD, or 0 where a field
    // does not apply.
    std::uint32_t word;
    std::uint32_t a;  // R(rs); for the variable shifts the amount
    std::uint32_t b;  // R(rt); for the shifts the value shifted
    std::uint32_t result;
};
// Without this GoogleTest prints the row as raw bytes. It is found through the row's type, so it
// must stay in the same namespace.
void PrintTo(const ResultRow& r, std::ostream* os) { *os << r.name; }

// Takes the function code of a three-register instruction: special(33) is ADDU r10, r8, r9.
constexpr std::uint32_t special(std::uint32_t funct) { return enc::r(funct, kA, kB, kD); }
// The amount is part of the word and the rs field is 0, so the value of `a` in such a row plays no
// part.
constexpr std::uint32_t shift(std::uint32_t funct, std::uint32_t sa) {
    return enc::r(funct, 0, kB, kD, sa);
}
// Immediate instructions name their destination in the rt field, hence kD in second place. The
// row's `b` still goes into r9 but is not an operand.
constexpr std::uint32_t immediate(std::uint32_t op, std::uint32_t imm) {
    return enc::i(op, kA, kD, imm);
}

// The values sit on the edges where a wrong extension, sign or mask shows. ADDI 0xFFFF adds -1, so
// 5 gives 4, while ANDI, ORI and XORI leave the upper half of the immediate zero. SLTIU extends
// 0x8000 to 0xFFFF8000 and then compares unsigned, so 0xFFFF7FFF is below it. Variable shifts keep
// five bits of the amount: 33 & 31 is 1, and 36 & 31 is 4, which takes 0x80000000 to 0x08000000.
const ResultRow kResultRows[] = {
    {"ADD wraps without exception", special(32), 0x7FFFFFFF, 1, 0x80000000},
    {"ADDU wraps", special(33), 0xFFFFFFFF, 2, 1},
    {"SUB wraps without exception", special(34), 0x80000000, 1, 0x7FFFFFFF},
    {"SUBU borrows", special(35), 1, 2, 0xFFFFFFFF},
    {"AND", special(36), 0xF0F0FF00, 0x0FF0F0F0, 0x00F0F000},
    {"OR", special(37), 0xF0F0FF00, 0x0FF0F0F0, 0xFFF0FFF0},
    {"XOR", special(38), 0xF0F0FF00, 0x0FF0F0F0, 0xFF000FF0},
    {"NOR", special(39), 0xF0F0FF00, 0x0FF0F0F0, 0x000F000F},
    {"SLT minus one below one", special(42), 0xFFFFFFFF, 1, 1},
    {"SLT one not below minus one", special(42), 1, 0xFFFFFFFF, 0},
    {"SLT equal", special(42), 7, 7, 0},
    {"SLTU minus one is the largest", special(43), 0xFFFFFFFF, 1, 0},
    {"SLTU one below 0xFFFFFFFF", special(43), 1, 0xFFFFFFFF, 1},
    {"ADDI 0xFFFF subtracts one", immediate(8, 0xFFFF), 5, 0, 4},
    {"ADDI wraps without exception", immediate(8, 1), 0x7FFFFFFF, 0, 0x80000000},
    {"ADDIU 0x8000 is sign extended", immediate(9, 0x8000), 0, 0, 0xFFFF8000},
    {"ADDIU wraps", immediate(9, 1), 0xFFFFFFFF, 0, 0},
    {"SLTI minus one below zero", immediate(10, 0), 0xFFFFFFFF, 0, 1},
    {"SLTI 5 not below 0xFFFF", immediate(10, 0xFFFF), 5, 0, 0},
    {"SLTIU minus one not below zero", immediate(11, 0), 0xFFFFFFFF, 0, 0},
    {"SLTIU 5 below 0xFFFF", immediate(11, 0xFFFF), 5, 0, 1},
    {"SLTIU 0x8000 compares as 0xFFFF8000", immediate(11, 0x8000), 0xFFFF7FFF, 0, 1},
    {"SLTIU equal to extended 0x8000", immediate(11, 0x8000), 0xFFFF8000, 0, 0},
    {"ANDI zero extends", immediate(12, 0x8001), 0xFFFFFFFF, 0, 0x00008001},
    {"ORI zero extends", immediate(13, 0x8001), 0x12340000, 0, 0x12348001},
    {"XORI zero extends", immediate(14, 0xFFFF), 0xFFFFFFFF, 0, 0xFFFF0000},
    {"LUI 0x8000 ignores rs", immediate(15, 0x8000), 0x12345678, 0, 0x80000000},
    {"SLL by one", shift(0, 1), 0, 0x80000001, 0x00000002},
    {"SLL by zero", shift(0, 0), 0, 0x87654321, 0x87654321},
    {"SRL zeros in", shift(2, 31), 0, 0x80000000, 1},
    {"SRA copies bit 31", shift(3, 4), 0, 0x80000000, 0xF8000000},
    {"SRA of a positive value", shift(3, 4), 0, 0x40000000, 0x04000000},
    {"SLLV by 33 shifts by one", special(4), 33, 1, 2},
    {"SRLV uses the low five bits", special(6), 36, 0x80000000, 0x08000000},
    {"SRAV of 0x80000000 by 4", special(7), 4, 0x80000000, 0xF8000000},
    {"SRAV by 32 shifts by zero", special(7), 32, 0x80000000, 0x80000000},
    {"MFHI", special(16), 0, 0, kHiBefore},
    {"MFLO", special(18), 0, 0, kLoBefore},
};

class IntegerResultTest : public IntegerTest, public ::testing::WithParamInterface<ResultRow> {};

TEST_P(IntegerResultTest, WritesOnlyTheDestinationLowWord) {
    const ResultRow& row = GetParam();
    setOperands(row.a, row.b);
    // Taken after the operands are set; an earlier snapshot would report them as changes.
    const CpuState before = captureCpuState();
    execute(row.word);
    EXPECT_EQ(gpr[kD].lo, row.result);
    expectUnchangedExcept(before, kD);
    // The helper lets HI and LO pass, so they are compared with their starting patterns here.
    EXPECT_EQ(regHi, kHiBefore);
    EXPECT_EQ(regLo, kLoBefore);
    EXPECT_TRUE(hostRecord.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Instructions, IntegerResultTest, ::testing::ValuesIn(kResultRows),
                         [](const auto& info) { return rowName(info.param.name); });

// --- Multiply and divide -------------------------------------------------------------------------

struct MulDivRow {
    const char* name;
    // Only the function code is stored, because the test encodes each row with the same operands
    // and a destination field of 0.
    std::uint32_t funct;
    std::uint32_t a, b;
    // For the divisions HI is the remainder and LO the quotient; for the products they are the
    // upper and lower 32 bits.
    std::uint32_t hi, lo;
};
void PrintTo(const MulDivRow& r, std::ostream* os) { *os << r.name; }

// The same operands tell signed from unsigned: MULT takes 0xFFFFFFFF by 2 as -2, with HI all ones,
// while MULTU gives 0x1FFFFFFFE, with HI 1. DIV rounds toward zero and the remainder has the
// dividend's sign, so -7 by 2 is -3 remainder -1. The last row's quotient, 2^31, does not fit a
// signed word; a plain C++ division would be undefined there, yet LO must be 0x80000000 and HI 0.
const MulDivRow kMulDivRows[] = {
    {"MULT minus one by two", 24, 0xFFFFFFFF, 2, 0xFFFFFFFF, 0xFFFFFFFE},
    {"MULTU 0xFFFFFFFF by two", 25, 0xFFFFFFFF, 2, 0x00000001, 0xFFFFFFFE},
    {"MULT most negative squared", 24, 0x80000000, 0x80000000, 0x40000000, 0},
    {"MULTU 0xFFFFFFFF squared", 25, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0x00000001},
    {"DIV minus seven by two", 26, 0xFFFFFFF9, 2, 0xFFFFFFFF, 0xFFFFFFFD},
    {"DIV seven by minus two", 26, 7, 0xFFFFFFFE, 1, 0xFFFFFFFD},
    {"DIVU seven by two", 27, 7, 2, 1, 3},
    {"DIVU 0xFFFFFFFF is unsigned", 27, 0xFFFFFFFF, 2, 1, 0x7FFFFFFF},
    // Division by zero leaves what the VR4300 leaves: HI the dividend, LO -1 (DIV with a
    // negative dividend: +1).
    {"DIV positive by zero", 26, 5, 0, 5, 0xFFFFFFFF},
    {"DIV zero by zero", 26, 0, 0, 0, 0xFFFFFFFF},
    {"DIV negative by zero", 26, 0xFFFFFFFB, 0, 0xFFFFFFFB, 1},
    {"DIVU by zero", 27, 0x80000000, 0, 0x80000000, 0xFFFFFFFF},
    {"DIV most negative by minus one", 26, 0x80000000, 0xFFFFFFFF, 0, 0x80000000},
};

class MulDivTest : public IntegerTest, public ::testing::WithParamInterface<MulDivRow> {};

TEST_P(MulDivTest, SetsHiAndLoOnly) {
    const MulDivRow& row = GetParam();
    setOperands(row.a, row.b);
    const CpuState before = captureCpuState();
    execute(enc::r(row.funct, kA, kB, 0));
    EXPECT_EQ(regHi, row.hi);
    EXPECT_EQ(regLo, row.lo);
    // With -1 no general register is excused, so a product or quotient that also lands in one
    // fails.
    expectUnchangedExcept(before, -1);
}

INSTANTIATE_TEST_SUITE_P(Instructions, MulDivTest, ::testing::ValuesIn(kMulDivRows),
                         [](const auto& info) { return rowName(info.param.name); });

TEST_F(IntegerTest, MthiAndMtloFillTheMultiplyRegisters) {
    setOperands(0x11111111, 0x22222222);
    CpuState before = captureCpuState();
    execute(enc::r(17, kA, 0, 0));  // MTHI r8
    EXPECT_EQ(regHi, 0x11111111u);
    EXPECT_EQ(regLo, kLoBefore);
    expectUnchangedExcept(before, -1);
    // A new snapshot is needed because the first instruction moved pc on; against the old one the
    // expected pc would be one word short.
    before = captureCpuState();
    execute(enc::r(19, kB, 0, 0));  // MTLO r9
    EXPECT_EQ(regHi, 0x11111111u);
    EXPECT_EQ(regLo, 0x22222222u);
    expectUnchangedExcept(before, -1);
}

// --- Instructions that only report themselves, or do nothing ------------------------------------

struct NoEffectRow {
    const char* name;
    std::uint32_t word;
    // Compared in full with the recorded text, so a change of wording in a handler must be made
    // here too.
    const char* message;  // null: silent
};
void PrintTo(const NoEffectRow& r, std::ostream* os) { *os << r.name; }

// The shifts by 32 or more are not alike: DSRL32 reports itself, while DSLL32 and DSRA32 stay
// silent.
const NoEffectRow kNoEffectRows[] = {
    {"DADD", special(44), "DADD 64 bit instruction not implemented yet"},
    {"DADDI", immediate(24, 1), "DADDI 64 bit instruction not implemented yet"},
    {"DADDIU", immediate(25, 1), "DADDIU 64 bit instruction not implemented yet"},
    {"DADDU", special(45), "DADDU 64 bit instruction not implemented yet"},
    {"DDIV", enc::r(30, kA, kB, 0), "DDIV 64 bit instruction not implemented yet"},
    {"DMULT", enc::r(28, kA, kB, 0), "DMULT 64 bit instruction not implemented yet"},
    {"DSLL", shift(56, 4), "DSLL 64 bit instruction not implemented yet"},
    {"DSLLV", special(20), "DSLLV 64 bit instruction not implemented yet"},
    {"DSRA", shift(59, 4), "DSRA 64 bit instruction not implemented yet"},
    {"DSRAV", special(23), "DSRAV 64 bit instruction not implemented yet"},
    {"DSRL", shift(58, 4), "DSRL 64 bit instruction not implemented yet"},
    {"DSRL32", shift(62, 4), "DSRL32 64 bit instruction not implemented yet"},
    {"DSRLV", special(22), "DSRLV 64 bit instruction not implemented yet"},
    {"DSUB", special(46), "DSUB 64 bit instruction not implemented yet"},
    {"DSUBU", special(47), "DSUBU 64 bit instruction not implemented yet"},
    {"SYNC", enc::r(15, 0, 0, 0), "SYNC multi proc instruction do we need it?"},
    // Silent: these four 64-bit instructions have handlers of their own that change nothing.
    {"DMULTU", enc::r(29, kA, kB, 0), nullptr},
    {"DDIVU", enc::r(31, kA, kB, 0), nullptr},
    {"DSLL32", shift(60, 4), nullptr},
    {"DSRA32", shift(63, 4), nullptr},
    // No exception exists: system calls, breakpoints and traps do nothing.
    {"SYSCALL", enc::r(12, 0, 0, 0), nullptr},
    {"BREAK", enc::r(13, 0, 0, 0), nullptr},
    {"TGE", enc::r(48, kA, kB, 0), nullptr},
    {"TGEU", enc::r(49, kA, kB, 0), nullptr},
    {"TLT", enc::r(50, kA, kB, 0), nullptr},
    {"TLTU", enc::r(51, kA, kB, 0), nullptr},
    {"TEQ with equal registers", enc::r(52, kA, kB, 0), nullptr},
    {"TNE", enc::r(54, kA, kB, 0), nullptr},
    {"TGEI", enc::regimm(8, kA, 0), nullptr},
    {"TGEIU", enc::regimm(9, kA, 0), nullptr},
    {"TLTI", enc::regimm(10, kA, 0x7FFF), nullptr},
    {"TLTIU", enc::regimm(11, kA, 0xFFFF), nullptr},
    {"TEQI", enc::regimm(12, kA, 7), nullptr},
    {"TNEI", enc::regimm(14, kA, 0), nullptr},
    {"word 0 is SLL r0 r0 0", enc::kNop, nullptr},
};

class IntegerNoEffectTest : public IntegerTest,
                            public ::testing::WithParamInterface<NoEffectRow> {};

TEST_P(IntegerNoEffectTest, ChangesNoRegister) {
    const NoEffectRow& row = GetParam();
    // Equal operands of 7 make the conditions of TGE, TGEU and TEQ true, and 7 also meets the
    // condition of each immediate trap in the table. Those rows therefore show that a trap whose
    // condition holds still does nothing.
    setOperands(7, 7);
    const CpuState before = captureCpuState();
    execute(row.word);
    // Not even kD may change here, though many of the words name it as destination; pc must still
    // move on by one word.
    expectUnchangedExcept(before, -1);
    EXPECT_EQ(regHi, kHiBefore);
    EXPECT_EQ(regLo, kLoBefore);
    // A null message turns into an empty list, so one comparison covers a wrong text, a missing
    // message, a repeated one and an unexpected one.
    const std::vector<std::string> expected =
        row.message ? std::vector<std::string>{row.message} : std::vector<std::string>{};
    EXPECT_EQ(hostRecord.messages, expected);
    EXPECT_TRUE(hostRecord.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Instructions, IntegerNoEffectTest, ::testing::ValuesIn(kNoEffectRows),
                         [](const auto& info) { return rowName(info.param.name); });

// Guards against a handler that reports itself only the first time.
TEST_F(IntegerTest, MessageIsShownEveryTimeTheInstructionRuns) {
    execute(special(44));
    execute(special(44));
    EXPECT_EQ(hostRecord.messages.size(), 2u);
}

// --- Register 0 ---------------------------------------------------------------------------------

TEST_F(IntegerTest, RegisterZeroIsWrittenThenReadsAsZero) {
    // The handler writes r0 like any other register ...
    handlerTable[9](enc::i(9, 0, 0, 5));  // ADDIU r0, r0, 5 without the loop's clearing
    // Calling the handler directly leaves out the clearing that follows a step, so the 5 is still
    // visible.
    EXPECT_EQ(gpr[0].lo, 5u);
    // ... and after the step's clearing the next instruction reads 0.
    gpr[0].lo = 0;
    // The same instruction again, now as a full step. Were the 5 left in r0, the ADDU that follows
    // would put 5 + 5 = 10 into r10.
    execute(enc::i(9, 0, 0, 5));
    execute(enc::r(33, 0, 0, kD));  // ADDU r10, r0, r0
    EXPECT_EQ(gpr[kD].lo, 0u);
    EXPECT_EQ(gpr[0].hi, 0xA5A50000u);  // only the low word is cleared
}
}  // namespace
