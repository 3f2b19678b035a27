// Block boundaries and positions: every instruction the engines run, with the register patterns
// that trip a translator (distinct, rd = rs, rd = rt, rd = r0, rs = r0, rt = r0), at a block's
// start, in its middle, in the delay slot of a taken and of a not-taken branch, as the last word
// of a 64 KiB page and as the 32nd word of a block, with register values at the edges of every
// condition (zero, one, minus one, the sign bit). Each row runs a loop of three passes (the second
// and third translated) under both engines from the same machine, and the ends must be equal:
// every register with its high word, hi/lo, the FPU and COP0 registers, pc, the counts and the
// memory the programs can touch.
#include <gtest/gtest.h>

#include <cstdint>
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
constexpr std::uint32_t kPageLast = 0x8001FFFC;  // the last word of a 64 KiB page
constexpr std::uint32_t kData = 0x80000400;

// Operand registers: d, s and t of a pattern are among r0-r3; the program's own are above.
constexpr std::uint32_t kPasses = 30, kOne = 27, kFiller = 29, kAfter = 28, kSkipped = 22;
constexpr std::uint32_t kSlotCount = 24, kOverCount = 23;

enum class Form {
    kR,         // rd, rs, rt
    kShift,     // rd, rt, sa
    kI,         // rt, rs, imm
    kMemory,    // rt, offset(rs)
    kMulDiv,    // rs, rt
    kMoveTo,    // MTHI/MTLO rs; MTC1 rt
    kMoveFrom,  // MFHI/MFLO rd; MFC1, MFC0 rt
    kNone,      // no general register
    kBranch2,   // rs, rt, offset
    kBranch1,   // rs, offset
    kJump,      // J, JAL
    kJumpReg,   // JR rs, JALR rd, rs
};

struct Instruction {
    const char* name;
    Form form;
    std::uint32_t word;  // the fields the form does not set
};

constexpr std::uint32_t special(std::uint32_t funct) { return funct; }
constexpr std::uint32_t op(std::uint32_t o) { return o << 26; }
constexpr std::uint32_t regimm(std::uint32_t rt) { return (1u << 26) | (rt << 16); }

const Instruction kInstructions[] = {
    {"sll", Form::kShift, special(0)},
    {"srl", Form::kShift, special(2)},
    {"sra", Form::kShift, special(3)},
    {"sllv", Form::kR, special(4)},
    {"srlv", Form::kR, special(6)},
    {"srav", Form::kR, special(7)},
    {"mfhi", Form::kMoveFrom, special(16)},
    {"mthi", Form::kMoveTo, special(17)},
    {"mflo", Form::kMoveFrom, special(18)},
    {"mtlo", Form::kMoveTo, special(19)},
    {"mult", Form::kMulDiv, special(24)},
    {"multu", Form::kMulDiv, special(25)},
    {"div", Form::kMulDiv, special(26)},
    {"divu", Form::kMulDiv, special(27)},
    {"add", Form::kR, special(32)},
    {"addu", Form::kR, special(33)},
    {"sub", Form::kR, special(34)},
    {"subu", Form::kR, special(35)},
    {"and", Form::kR, special(36)},
    {"or", Form::kR, special(37)},
    {"xor", Form::kR, special(38)},
    {"nor", Form::kR, special(39)},
    {"slt", Form::kR, special(42)},
    {"sltu", Form::kR, special(43)},
    {"sync", Form::kNone, special(15)},
    {"addi", Form::kI, op(8)},
    {"addiu", Form::kI, op(9)},
    {"slti", Form::kI, op(10)},
    {"sltiu", Form::kI, op(11)},
    {"andi", Form::kI, op(12)},
    {"ori", Form::kI, op(13)},
    {"xori", Form::kI, op(14)},
    {"lui", Form::kI, op(15)},
    {"lb", Form::kMemory, op(32)},
    {"lh", Form::kMemory, op(33)},
    {"lwl", Form::kMemory, op(34)},
    {"lw", Form::kMemory, op(35)},
    {"lbu", Form::kMemory, op(36)},
    {"lhu", Form::kMemory, op(37)},
    {"lwr", Form::kMemory, op(38)},
    {"lwu", Form::kMemory, op(39)},
    {"sb", Form::kMemory, op(40)},
    {"sh", Form::kMemory, op(41)},
    {"swl", Form::kMemory, op(42)},
    {"sw", Form::kMemory, op(43)},
    {"swr", Form::kMemory, op(46)},
    {"ld", Form::kMemory, op(55)},
    {"sd", Form::kMemory, op(63)},
    {"lwc1", Form::kMemory, op(49)},
    {"swc1", Form::kMemory, op(57)},
    {"mfc0 status", Form::kMoveFrom, op(16) | (12u << 11)},
    {"mfc1", Form::kMoveFrom, op(17) | (5u << 11)},
    {"mtc1", Form::kMoveTo, op(17) | (4u << 21) | (5u << 11)},
    {"add.s", Form::kNone, enc::fpu(16, 0, 1, 2, 3)},
    {"cvt.s.w", Form::kNone, enc::fpu(20, 32, 4, 5)},
    {"beq", Form::kBranch2, op(4)},
    {"bne", Form::kBranch2, op(5)},
    {"blez", Form::kBranch1, op(6)},
    {"bgtz", Form::kBranch1, op(7)},
    {"beql", Form::kBranch2, op(20)},
    {"bnel", Form::kBranch2, op(21)},
    {"blezl", Form::kBranch1, op(22)},
    {"bgtzl", Form::kBranch1, op(23)},
    {"bltz", Form::kBranch1, regimm(0)},
    {"bgez", Form::kBranch1, regimm(1)},
    {"bltzl", Form::kBranch1, regimm(2)},
    {"bgezl", Form::kBranch1, regimm(3)},
    {"bltzal", Form::kBranch1, regimm(16)},
    {"bgezal", Form::kBranch1, regimm(17)},
    {"bltzall", Form::kBranch1, regimm(18)},
    {"bgezall", Form::kBranch1, regimm(19)},
    {"j", Form::kJump, op(2)},
    {"jal", Form::kJump, op(3)},
    {"jr", Form::kJumpReg, special(8)},
    {"jalr", Form::kJumpReg, special(9)},
};

struct Pattern {
    const char* name;
    std::uint32_t d, s, t;
};
const Pattern kPatterns[] = {
    {"distinct", 1, 2, 3}, {"rd = rs", 2, 2, 3}, {"rd = rt", 3, 2, 3},
    {"rd = r0", 0, 2, 3},  {"rs = r0", 1, 0, 3}, {"rt = r0", 1, 2, 0},
};

enum class Position { kStart, kMiddle, kTakenSlot, kNotTakenSlot, kPageLast, kWord32 };
const char* const kPositionNames[] = {"block start",         "block middle",
                                      "taken branch's slot", "not-taken branch's slot",
                                      "page's last word",    "32nd word of a block"};

// Register values: r1-r3 of each set, so that every condition falls both ways.
const std::uint32_t kValues[][3] = {
    {0xDEADBEEF, 0, 0},          {0x0BADF00D, 1, 0xFFFFFFFF},
    {5, 0xFFFFFFFF, 0xFFFFFFFF}, {0x12345678, 0x80000000, 0x7FFFFFFF},
    {0, 0x7FFFFFFF, 31},
};

bool isBranch(Form f) { return f >= Form::kBranch2; }

// The word of `in` with pattern `p`, or 0 when the pattern means nothing different for it (the
// word is the same as the distinct one's) or cannot run (a jump to r0).
std::uint32_t encode(const Instruction& in, const Pattern& p, std::uint32_t target) {
    const std::uint32_t w = in.word;
    switch (in.form) {
        case Form::kR:
            return w | (p.s << 21) | (p.t << 16) | (p.d << 11);
        case Form::kShift:
            return w | (p.t << 16) | (p.d << 11) | (((p.s * 7) & 31) << 6);
        case Form::kI:
            // rt is the destination; rd = rt means nothing more here.
            if (p.d == p.t && p.d != 0) return 0;
            return w | (p.s << 21) | (p.d << 16) | 0x8421;
        case Form::kMemory: {
            // rt is the value or the destination, rs the base; data lies at kData past r2, or
            // at 0x10 when the base is r0.
            if (p.d == p.t && p.d != 0) return 0;
            const std::uint32_t offset = p.s == 0 ? 0x10 : 0x13;
            return w | (p.s << 21) | (p.d << 16) | offset;
        }
        case Form::kMulDiv:
            return w | (p.s << 21) | (p.t << 16);
        case Form::kMoveTo:
            return (w >> 26) == 0 ? w | (p.s << 21) : w | (p.s << 16);
        case Form::kMoveFrom:
            return (w >> 26) == 0 ? w | (p.d << 11) : w | (p.d << 16);
        case Form::kNone:
            return w;
        case Form::kBranch2:
            return w | (p.s << 21) | (p.t << 16) | 1;
        case Form::kBranch1:
            return w | (p.s << 21) | 1;
        case Form::kJump:
            return w | ((target >> 2) & 0x03FFFFFF);
        case Form::kJumpReg:
            // The target is in r2: rs = r0 cannot jump there.
            if (p.s != 2) return 0;
            return (w & 63) == 8 ? w | (2u << 21) : w | (2u << 21) | (p.d << 11);
    }
    return 0;
}

// The program for one row, or an empty one when the row means nothing different.
EngineProgram program(const Instruction& in, const Pattern& p, Position at,
                      const std::uint32_t (&values)[3]) {
    const std::uint32_t start = at == Position::kPageLast ? kPageLast - 4 : kCode;
    std::vector<std::uint32_t> words;
    switch (at) {
        case Position::kStart:
            break;
        case Position::kMiddle:
        case Position::kPageLast:
            words.push_back(addiu(kFiller, kFiller, 1));
            break;
        case Position::kWord32:
            for (int i = 0; i < 31; ++i) words.push_back(addiu(kFiller, kFiller, i + 1));
            break;
        case Position::kTakenSlot:
        case Position::kNotTakenSlot:
            words.push_back(0);  // the branch, once its offset is known
            break;
    }
    const std::size_t instruction = words.size();
    words.push_back(0);
    // A branch's delay slot, which reads the pattern's rd (JALR's link, r0 included), and the
    // word it jumps over; every target is the word after them.
    if (isBranch(in.form)) {
        words.push_back(addu(kSlotCount, kSlotCount, p.d));
        words.push_back(addiu(kOverCount, kOverCount, 1));
    }
    const auto addressOf = [start](std::size_t index) {
        return start + static_cast<std::uint32_t>(4 * index);
    };
    const std::uint32_t target = addressOf(words.size());
    if (at == Position::kTakenSlot || at == Position::kNotTakenSlot) {
        // The outer branch jumps over the instruction, its followers and one word more.
        const auto offset = static_cast<std::int32_t>(words.size() - instruction);
        words[0] = at == Position::kTakenSlot ? i(7, 0, kOne, static_cast<std::uint32_t>(offset))
                                              : blez(kOne, offset);
        words.push_back(addiu(kSkipped, kSkipped, 1));
    }
    const std::uint32_t w = encode(in, p, target);
    if (w == 0) return {};
    words[instruction] = w;
    // The next step reads r0, which every step leaves zero whatever it wrote there.
    words.push_back(addu(kAfter, kAfter, 0));
    words.push_back(addiu(kAfter, kAfter, 1));
    words.push_back(addiu(kPasses, kPasses, -1));
    words.push_back(bne(kPasses, 0, -static_cast<std::int32_t>(words.size()) - 1));
    words.push_back(kNop);
    words.insert(words.end(), kIdle.begin(), kIdle.end());

    const bool memory = in.form == Form::kMemory;
    const bool jumpReg = in.form == Form::kJumpReg;
    auto setUp = [values, memory, jumpReg, target] {
        for (std::uint32_t r = 1; r < 32; ++r) gpr[r].hi = 0xA5A50000 | r;
        for (std::uint32_t r = 1; r <= 3; ++r) gpr[r].lo = values[r - 1];
        // A base points at the data; a register jump's target is the word after its followers.
        if (memory) gpr[2].lo = kData + (values[1] & 7);
        if (jumpReg) gpr[2].lo = target;
        gpr[kPasses].lo = 3;
        gpr[kOne].lo = 1;
        regHi = 0x600DCAFE;
        regLo = 0xFEEDFACE;
        for (std::uint32_t f = 0; f < 32; ++f) fgr[f] = {0x3F800000 + f * 0x10000, f};
        for (std::uint32_t a = 0; a < 0x40; a += 4) {
            storeWord(kData + a, 0x80FF7F01 ^ (a * 0x01010101));
            storeWord(0x80000000 + a, 0x11223344 + a);
        }
    };
    // Code, data and everything a base of r0 reaches lie in the first 0x30000 bytes.
    return {{{start, std::move(words)}}, setUp, start, 200, 0x30000};
}

class RecompilerPosition : public ::testing::TestWithParam<Position> {};

TEST_P(RecompilerPosition, EveryInstructionAndPatternMatchesTheInterpreter) {
    if (!recompiler::available()) GTEST_SKIP() << "no recompiler on this host";
    const Position at = GetParam();
    int rows = 0;
    for (const Instruction& in : kInstructions) {
        for (const Pattern& p : kPatterns) {
            for (const auto& values : kValues) {
                const EngineProgram prog = program(in, p, at, values);
                if (prog.code.empty()) continue;
                SCOPED_TRACE(std::string(in.name) + ", " + p.name + ", " +
                             kPositionNames[static_cast<int>(at)] +
                             ", r2 = " + std::to_string(values[1]));
                const EngineEnd reference = runUnder(Engine::kInterpreter, prog);
                const EngineEnd translated = runUnder(Engine::kRecompiler, prog);
                ASSERT_EQ(reference.stop, StopReason::kInstructionLimit);
                ASSERT_EQ(reference.cpu.gpr[kPasses].lo, 0u) << "the loop ran its passes";
                EXPECT_GT(translated.blocksTranslated, 0u);
                EXPECT_EQ(engineDifference(reference, translated), "");
                ++rows;
            }
        }
    }
    EXPECT_GT(rows, 1000);
}

std::string positionTestName(const ::testing::TestParamInfo<Position>& info) {
    static const char* const kNames[] = {"Start",        "Middle",       "TakenSlot",
                                         "NotTakenSlot", "PageLastWord", "Word32"};
    return kNames[static_cast<int>(info.param)];
}
INSTANTIATE_TEST_SUITE_P(Positions, RecompilerPosition,
                         ::testing::Values(Position::kStart, Position::kMiddle,
                                           Position::kTakenSlot, Position::kNotTakenSlot,
                                           Position::kPageLast, Position::kWord32),
                         positionTestName);
}  // namespace
