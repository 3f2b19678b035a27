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

enum class Operands {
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
    Operands operands;
    std::uint32_t word;  // the fields the operands do not set
};

constexpr std::uint32_t specialWord(std::uint32_t funct) { return funct; }
constexpr std::uint32_t opWord(std::uint32_t o) { return o << 26; }
constexpr std::uint32_t regimmWord(std::uint32_t rt) { return (1u << 26) | (rt << 16); }

const Instruction kInstructions[] = {
    {"sll", Operands::kShift, specialWord(0)},
    {"srl", Operands::kShift, specialWord(2)},
    {"sra", Operands::kShift, specialWord(3)},
    {"sllv", Operands::kR, specialWord(4)},
    {"srlv", Operands::kR, specialWord(6)},
    {"srav", Operands::kR, specialWord(7)},
    {"mfhi", Operands::kMoveFrom, specialWord(16)},
    {"mthi", Operands::kMoveTo, specialWord(17)},
    {"mflo", Operands::kMoveFrom, specialWord(18)},
    {"mtlo", Operands::kMoveTo, specialWord(19)},
    {"mult", Operands::kMulDiv, specialWord(24)},
    {"multu", Operands::kMulDiv, specialWord(25)},
    {"div", Operands::kMulDiv, specialWord(26)},
    {"divu", Operands::kMulDiv, specialWord(27)},
    {"add", Operands::kR, specialWord(32)},
    {"addu", Operands::kR, specialWord(33)},
    {"sub", Operands::kR, specialWord(34)},
    {"subu", Operands::kR, specialWord(35)},
    {"and", Operands::kR, specialWord(36)},
    {"or", Operands::kR, specialWord(37)},
    {"xor", Operands::kR, specialWord(38)},
    {"nor", Operands::kR, specialWord(39)},
    {"slt", Operands::kR, specialWord(42)},
    {"sltu", Operands::kR, specialWord(43)},
    {"sync", Operands::kNone, specialWord(15)},
    {"addi", Operands::kI, opWord(8)},
    {"addiu", Operands::kI, opWord(9)},
    {"slti", Operands::kI, opWord(10)},
    {"sltiu", Operands::kI, opWord(11)},
    {"andi", Operands::kI, opWord(12)},
    {"ori", Operands::kI, opWord(13)},
    {"xori", Operands::kI, opWord(14)},
    {"lui", Operands::kI, opWord(15)},
    {"lb", Operands::kMemory, opWord(32)},
    {"lh", Operands::kMemory, opWord(33)},
    {"lwl", Operands::kMemory, opWord(34)},
    {"lw", Operands::kMemory, opWord(35)},
    {"lbu", Operands::kMemory, opWord(36)},
    {"lhu", Operands::kMemory, opWord(37)},
    {"lwr", Operands::kMemory, opWord(38)},
    {"lwu", Operands::kMemory, opWord(39)},
    {"sb", Operands::kMemory, opWord(40)},
    {"sh", Operands::kMemory, opWord(41)},
    {"swl", Operands::kMemory, opWord(42)},
    {"sw", Operands::kMemory, opWord(43)},
    {"swr", Operands::kMemory, opWord(46)},
    {"ld", Operands::kMemory, opWord(55)},
    {"sd", Operands::kMemory, opWord(63)},
    {"lwc1", Operands::kMemory, opWord(49)},
    {"swc1", Operands::kMemory, opWord(57)},
    {"mfc0 status", Operands::kMoveFrom, opWord(16) | (12u << 11)},
    {"mfc1", Operands::kMoveFrom, opWord(17) | (5u << 11)},
    {"mtc1", Operands::kMoveTo, opWord(17) | (4u << 21) | (5u << 11)},
    {"add.s", Operands::kNone, enc::fpu(16, 0, 1, 2, 3)},
    {"cvt.s.w", Operands::kNone, enc::fpu(20, 32, 4, 5)},
    {"beq", Operands::kBranch2, opWord(4)},
    {"bne", Operands::kBranch2, opWord(5)},
    {"blez", Operands::kBranch1, opWord(6)},
    {"bgtz", Operands::kBranch1, opWord(7)},
    {"beql", Operands::kBranch2, opWord(20)},
    {"bnel", Operands::kBranch2, opWord(21)},
    {"blezl", Operands::kBranch1, opWord(22)},
    {"bgtzl", Operands::kBranch1, opWord(23)},
    {"bltz", Operands::kBranch1, regimmWord(0)},
    {"bgez", Operands::kBranch1, regimmWord(1)},
    {"bltzl", Operands::kBranch1, regimmWord(2)},
    {"bgezl", Operands::kBranch1, regimmWord(3)},
    {"bltzal", Operands::kBranch1, regimmWord(16)},
    {"bgezal", Operands::kBranch1, regimmWord(17)},
    {"bltzall", Operands::kBranch1, regimmWord(18)},
    {"bgezall", Operands::kBranch1, regimmWord(19)},
    {"j", Operands::kJump, opWord(2)},
    {"jal", Operands::kJump, opWord(3)},
    {"jr", Operands::kJumpReg, specialWord(8)},
    {"jalr", Operands::kJumpReg, specialWord(9)},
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

bool isBranch(Operands f) { return f >= Operands::kBranch2; }

// The word of `in` with pattern `p`, or 0 when the pattern means nothing different for it (the
// word is the same as the distinct one's) or cannot run (a jump to r0).
std::uint32_t encode(const Instruction& in, const Pattern& p, std::uint32_t target) {
    const std::uint32_t w = in.word;
    switch (in.operands) {
        case Operands::kR:
            return w | (p.s << 21) | (p.t << 16) | (p.d << 11);
        case Operands::kShift:
            return w | (p.t << 16) | (p.d << 11) | (((p.s * 7) & 31) << 6);
        case Operands::kI:
            // rt is the destination; rd = rt means nothing more here.
            if (p.d == p.t && p.d != 0) return 0;
            return w | (p.s << 21) | (p.d << 16) | 0x8421;
        case Operands::kMemory: {
            // rt is the value or the destination, rs the base; data lies at kData past r2, or
            // at 0x10 when the base is r0.
            if (p.d == p.t && p.d != 0) return 0;
            const std::uint32_t offset = p.s == 0 ? 0x10 : 0x13;
            return w | (p.s << 21) | (p.d << 16) | offset;
        }
        case Operands::kMulDiv:
            return w | (p.s << 21) | (p.t << 16);
        case Operands::kMoveTo:
            return (w >> 26) == 0 ? w | (p.s << 21) : w | (p.s << 16);
        case Operands::kMoveFrom:
            return (w >> 26) == 0 ? w | (p.d << 11) : w | (p.d << 16);
        case Operands::kNone:
            return w;
        case Operands::kBranch2:
            return w | (p.s << 21) | (p.t << 16) | 1;
        case Operands::kBranch1:
            return w | (p.s << 21) | 1;
        case Operands::kJump:
            return w | ((target >> 2) & 0x03FFFFFF);
        case Operands::kJumpReg:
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
    if (isBranch(in.operands)) {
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

    const bool memory = in.operands == Operands::kMemory;
    const bool jumpReg = in.operands == Operands::kJumpReg;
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
