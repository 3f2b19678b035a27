// Disassembler: every table row, every operand format and every unlisted value, checked as the
// debugger listing shows them.
#include "debugger/Disassembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/TestMachine.h"

namespace {

// The two parts are joined with nothing between them, so the operand text has to bring its own
// separator: " R0, $00000003" begins with a blank, while the text for BREAK begins with ", ". A
// missing or doubled blank in either part therefore fails the comparison.
std::string shown(std::uint32_t word) {
    const Disassembly d = disassemble(word);
    return d.mnemonicText + d.operandText;
}

// Used only to label failures. Eight digits and the terminator take 9 of the 16 characters, and no
// 32-bit value needs more than eight digits.
std::string hexWord(std::uint32_t word) {
    char t[16];
    std::snprintf(t, sizeof t, "%08X", word);
    return t;
}

// The worked examples of the listing, word by word.
TEST(Disassembler, ShowsExampleWordsExactly) {
    struct Case {
        std::uint32_t word;
        const char* text;
    };
    // Spacing is part of the expectation, including the missing blank in "BLTZ R0,$00000003" and
    // the missing $ in the DSLL row. As a decoding example, 0x8FBF0014 splits into opcode 35, rs
    // 29, rt 31 and immediate 0x14, which gives "LW RA, $00000014(SP)". The closing "Unknown" rows
    // cover an unlisted primary opcode (19), an unlisted COP1 rs value (2) and unlisted functions
    // of formats 16 and 17.
    const Case cases[] = {
        {0x00000000, "SLL R0, R0, $00000000"},
        {0x3C08A430, "LUI T0, $0000A430"},
        {0x8FBF0014, "LW RA, $00000014(SP)"},
        {0x24420001, "ADDIU V0, V0, $00000001"},
        {0x1000FFFF, "BEQ R0, R0, $0000FFFF"},
        {0x0C000100, "JAL $00000400"},
        {0x0BFFFFFF, "J $0FFFFFFC"},  // the full 26-bit target, times 4, no pc bits
        {0x00851020, "ADD V0, A1, A0"},
        {0x00851022, "SUB V0, A1, A0"},
        {0x0085102A, "SLT V0, A0, A1"},
        {0x00A0F809, "JALR A1, RA"},
        {0x03E00008, "JR RA"},
        {0x00800011, "MTHI A0"},
        {0x00001010, "MFHI V0"},
        {0x00850018, "MULT A0, A1"},
        {0x00041080, "SLL V0, A0, $00000002"},
        {0x0000000C, "SYSCALL not imp $0000000C"},
        {0x0000000D, "BREAK not imp, $0000000D"},
        {0x04000003, "BLTZ R0,$00000003"},
        {0x04110003, "BGEZAL R0, $00000003"},
        {0x00041438, "DSLL not imp V0, A0, 00000010"},
        {0x42000018, "ERET"},
        {0x42000002, "TLBWI not imp"},
        {0x40806000, "MTC0 R0, STATUS"},
        {0x40026800, "MFC0 V0, CAUSE"},
        {0x46041000, "ADD.S FGR0, FGR2, FGR4"},
        {0x46001021, "CVT.D.S FGR0, FGR2"},
        {0x44821000, "MTC1 V0, FGR2"},
        {0xC4840008, "LWC1 FGR4, $00000008(A0)"},
        {0xBC000000, "CACHE ?"},
        {0xD8000000, "LDC2"},
        {0x4C000000, "Unknown"},
        {0x44400000, "Unknown"},
        {0x46000005, "Unknown"},
        {0x46200021, "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hexWord(c.word));
        EXPECT_EQ(shown(c.word), c.text);
    }
}

// One decode table: `encode` builds the word for a table index with fixed, distinct register and
// immediate fields, and `rows` lists every index with an instruction. Each listed index must give
// its mnemonic and operands; every other index except the second-level ones must give "Unknown"
// with no operands.
struct Row {
    // The table index that is handed to `encode`, not the instruction word.
    std::uint32_t value;
    // Compared in full, so a " not imp" suffix belongs to the expected mnemonic.
    const char* mnemonic;
    // Starts with its own separator, or is empty when the instruction shows no operands.
    const char* operands;
};

// `size` is the number of values the tested field can hold: 64 for a 6-bit opcode or function, 32
// for a 5-bit rs or rt. `encode` is a plain function pointer, so the lambdas passed here cannot
// capture anything.
void checkTable(std::uint32_t size, std::uint32_t (*encode)(std::uint32_t),
                const std::vector<Row>& rows, const std::vector<std::uint32_t>& elsewhere = {}) {
    for (std::uint32_t value = 0; value < size; ++value) {
        // These indices lead to a second-level table and have no single mnemonic. Without the skip
        // they would be held to the "Unknown" expectation below. A row for an index in `elsewhere`
        // would never be compared.
        if (std::find(elsewhere.begin(), elsewhere.end(), value) != elsewhere.end()) continue;
        const std::uint32_t word = encode(value);
        SCOPED_TRACE("index " + std::to_string(value) + ", word " + hexWord(word));
        // The first matching row wins, so a second row with the same value would go unnoticed, as
        // would a row whose value is not below `size`.
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [value](const Row& r) { return r.value == value; });
        const Disassembly d = disassemble(word);
        if (row == rows.end()) {
            // Both parts are checked, so an unlisted word may not leave register names or an
            // immediate behind its "Unknown".
            EXPECT_EQ(d.mnemonicText, "Unknown");
            EXPECT_EQ(d.operandText, "");
        } else {
            EXPECT_EQ(d.mnemonicText, row->mnemonic);
            EXPECT_EQ(d.operandText, row->operands);
        }
    }
}

// Primary and REGIMM words: rs = A0, rt = A1, immediate 0x8765 (its top bit set, so a sign
// extension would show).
constexpr std::uint32_t kImm = 0x8765;
// The jump target takes in the rs and rt fields: 4 << 21 is 0x00800000 and 5 << 16 is 0x00050000,
// which with 0x8765 make up the 26-bit field.
const char* const kJT = " $02161D94";  // target 0x00858765 times 4
// Branches that compare two registers show rs before rt. The last operand is the raw 16-bit offset
// field, not the address the branch leads to.
const char* const kSTI = " A0, A1, $00008765";
// The rt field still holds A1 in these primary words but must not appear.
const char* const kSI = " A0, $00008765";
// Differs from kSI only in having no blank after the comma; the BLTZ row alone uses it.
const char* const kSI2 = " A0,$00008765";
// Immediate arithmetic shows the destination rt first, the reverse of the register order in kSTI.
const char* const kTSI = " A1, A0, $00008765";
// For LUI, which has no source register: the A0 in rs is left out.
const char* const kTI = " A1, $00008765";
const char* const kMem = " A1, $00008765(A0)";
// The same rt value 5 as in kMem, here naming a COP1 register instead of A1.
const char* const kFMem = " FGR5, $00008765(A0)";
const char* const kQ = " ?";
// No operands at all. A row using it still differs from an unlisted index by its mnemonic.
const char* const kN = "";

// Opcodes 0, 1, 16 and 17 are passed as `elsewhere` because SPECIAL, REGIMM, COP0 and COP1 are
// decoded by a further field; the tests below cover them. For the others the word is the opcode
// over constant fields: index 35 gives 0x8C858765, shown as "LW A1, $00008765(A0)".
TEST(Disassembler, PrimaryTable) {
    checkTable(64, [](std::uint32_t op) { return enc::i(op, 4, 5, kImm); },
               {
                   {2, "J", kJT},
                   {3, "JAL", kJT},
                   {4, "BEQ", kSTI},
                   {5, "BNE", kSTI},
                   {6, "BLEZ", kSI},
                   {7, "BGTZ", kSI},
                   {8, "ADDI", kTSI},
                   {9, "ADDIU", kTSI},
                   {10, "SLTI", kTSI},
                   {11, "SLTIU", kTSI},
                   {12, "ANDI", kTSI},
                   {13, "ORI", kTSI},
                   {14, "XORI", kTSI},
                   {15, "LUI", kTI},
                   {20, "BEQL", kSTI},
                   {21, "BNEL", kSTI},
                   {22, "BLEZL", kSI},
                   {23, "BGTZL", kSI},
                   {24, "DADDI not imp", kTSI},
                   {25, "DADDIU not imp", kTSI},
                   {26, "LDL not imp", kMem},
                   {27, "LDR not imp", kMem},
                   {32, "LB", kMem},
                   {33, "LH", kMem},
                   {34, "LWL", kMem},
                   {35, "LW", kMem},
                   {36, "LBU", kMem},
                   {37, "LHU", kMem},
                   {38, "LWR", kMem},
                   {39, "LWU", kMem},
                   {40, "SB", kMem},
                   {41, "SH", kMem},
                   {42, "SWL", kMem},
                   {43, "SW", kMem},
                   {44, "SDL not imp", kMem},
                   {45, "SDR not imp", kMem},
                   {46, "SWR", kMem},
                   {47, "CACHE", kQ},
                   {48, "LL not imp", kMem},
                   {49, "LWC1", kFMem},
                   {52, "LLD not imp", kMem},
                   {53, "LDC1", kFMem},
                   {54, "LDC2", kN},
                   {55, "LD", kMem},
                   {56, "SC", kMem},
                   {57, "SWC1", kFMem},
                   {60, "SCD not imp", kMem},
                   {61, "SDC1 not imp", kFMem},
                   {62, "SDC2 not imp", kN},
                   {63, "SD", kMem},
               },
               {0, 1, 16, 17});
}

// The rt field carries the sub-opcode here, so it is the index and never shows as a register.
// Index 17 gives 0x04918765, shown as "BGEZAL A0, $00008765".
TEST(Disassembler, RegimmTable) {
    checkTable(32, [](std::uint32_t rt) { return enc::regimm(rt, 4, kImm); },
               {
                   {0, "BLTZ", kSI2},
                   {1, "BGEZ", kSI},
                   {2, "BLTZL", kSI},
                   {3, "BGEZL", kSI},
                   {8, "TGEI not imp", kSI},
                   {9, "TGEIU not imp", kSI},
                   {10, "TLTI not imp", kSI},
                   {11, "TLTIU not imp", kSI},
                   {12, "TEQI not imp", kSI},
                   {14, "TNEI not imp", kSI},
                   {16, "BLTZAL", kSI},
                   {17, "BGEZAL", kSI},
                   {18, "BLTZALL", kSI},
                   {19, "BGEZALL", kSI},
               });
}

// SPECIAL words: rs = A0, rt = A1, rd = V0, sa = 3; the immediate field then reads 0x10C0 plus
// funct.
const char* const kSH = " V0, A1, $00000003";
// The same operands as kSH, but the shift amount has no $ in front.
const char* const kDSH = " V0, A1, 00000003";
// Destination rd first, then rt, then rs. With sa = 3 in every word, these rows also show that a
// filled shift field neither appears nor makes the word unknown: ADD is 0x008510E0 here.
const char* const kDTS = " V0, A1, A0";
// The rows for NOR, SLT and SLTU put rs before rt, so they cannot share kDTS.
const char* const kDST = " V0, A0, A1";
const char* const kS = " A0";
// JALR shows the jump register rs first and the link register rd second.
const char* const kSD = " A0, V0";
const char* const kD = " V0";
const char* const kST = " A0, A1";

// SYSCALL and BREAK show the low 16 bits of the word as a number. With rd = 2 and sa = 3 these are
// 0x1000 + 0xC0 + funct, so funct 12 gives $000010CC and funct 13 gives $000010CD.
TEST(Disassembler, SpecialTable) {
    checkTable(64, [](std::uint32_t funct) { return enc::r(funct, 4, 5, 2, 3); },
               {
                   {0, "SLL", kSH},
                   {2, "SRL", kSH},
                   {3, "SRA", kSH},
                   {4, "SLLV", kDTS},
                   {6, "SRLV", kDTS},
                   {7, "SRAV", kDTS},
                   {8, "JR", kS},
                   {9, "JALR", kSD},
                   {12, "SYSCALL not imp", " $000010CC"},
                   {13, "BREAK not imp", ", $000010CD"},
                   {15, "SYNC not imp", kN},
                   {16, "MFHI", kD},
                   {17, "MTHI", kS},
                   {18, "MFLO", kD},
                   {19, "MTLO", kS},
                   {20, "DSLLV not imp", kDTS},
                   {22, "DSRLV not imp", kDTS},
                   {23, "DSRAV not imp", kDTS},
                   {24, "MULT", kST},
                   {25, "MULTU", kST},
                   {26, "DIV", kST},
                   {27, "DIVU", kST},
                   {28, "DMULT not imp", kST},
                   {29, "DMULTU not imp", kST},
                   {30, "DDIV not imp", kST},
                   {31, "DDIVU not imp", kST},
                   {32, "ADD", kDTS},
                   {33, "ADDU", kDTS},
                   {34, "SUB", kDTS},
                   {35, "SUBU", kDTS},
                   {36, "AND", kDTS},
                   {37, "OR", kDTS},
                   {38, "XOR", kDTS},
                   {39, "NOR", kDST},
                   {42, "SLT", kDST},
                   {43, "SLTU", kDST},
                   {44, "DADD not imp", kDTS},
                   {45, "DADDU not imp", kDTS},
                   {46, "DSUB not imp", kDTS},
                   {47, "DSUBU not imp", kDTS},
                   {48, "TGE", kST},
                   {49, "TGEU", kST},
                   {50, "TLT", kST},
                   {51, "TLTU", kST},
                   {52, "TEQ", kST},
                   {54, "TNE", kST},
                   {56, "DSLL not imp", kDSH},
                   {58, "DSRL not imp", kDSH},
                   {59, "DSRA not imp", kDSH},
                   {60, "DSLL32 not imp", kDSH},
                   {62, "DSRL32 not imp", kDSH},
                   {63, "DSRA32 not imp", kDSH},
               });
}

// COP0 words: rt = A1, rd = 12 (STATUS); the sub-opcode in rs, the function in funct.
TEST(Disassembler, Cop0SubOpcodes) {
    // Both transfer directions show the general register first, then the COP0 name. The value 16
    // in rs selects the function table, which the second call walks.
    checkTable(32,
               [](std::uint32_t rs) { return (16u << 26) | (rs << 21) | (5u << 16) | (12u << 11); },
               {{0, "MFC0", " A1, STATUS"}, {4, "MTC0", " A1, STATUS"}}, {16});
    // With rs fixed at 16 the low six bits choose the instruction; function 24 gives 0x42000018,
    // the ERET word.
    checkTable(64, [](std::uint32_t funct) { return (16u << 26) | (16u << 21) | funct; },
               {
                   {1, "TLBR not imp", kN},
                   {2, "TLBWI not imp", kN},
                   {6, "TLBWR not imp", kN},
                   {8, "TLBP not imp", kN},
                   {24, "ERET", kN},
               });
}

// COP1 words: transfers with rt = A1, rd = FGR2; arithmetic with fd = FGR8, fs = FGR2, ft = FGR6.
const char* const kFP3 = " FGR8, FGR2, FGR6";
// For operations with one source. The ft field still holds 6 in these words, so FGR6 would show up
// if it were printed by mistake.
const char* const kFP2 = " FGR8, FGR2";

TEST(Disassembler, Cop1SubOpcodesAndFormats) {
    // The values 16, 17 and 20 are the formats walked below. Every other value except 0 and 4 must
    // read "Unknown", including 8 and 21, for which the handler table does have sub-dispatchers.
    checkTable(32,
               [](std::uint32_t rs) { return (17u << 26) | (rs << 21) | (5u << 16) | (2u << 11); },
               {{0, "MFC1", " A1, FGR2"}, {4, "MTC1", " A1, FGR2"}}, {16, 17, 20});
    {
        // The index in the trace of checkTable starts again at 0 for each format, so this label
        // tells which of the three walks failed.
        SCOPED_TRACE("single");
        // ADD.S is 0x46061200 here: format 16, ft 6, fs 2, fd 8, function 0. Function 32 is
        // unlisted, since it would convert single to single.
        checkTable(64, [](std::uint32_t funct) { return enc::fpu(16, funct, 8, 2, 6); },
                   {
                       {0, "ADD.S", kFP3},
                       {1, "SUB.S", kFP3},
                       {2, "MUL.S", kFP3},
                       {3, "DIV.S", kFP3},
                       {6, "MOV.S", kFP2},
                       {7, "NEG.S", kFP2},
                       {13, "TRUNC.W.S", kFP2},
                       {33, "CVT.D.S", kFP2},
                   });
    }
    {
        SCOPED_TRACE("double");
        // The conversions mirror the single format: 32 is listed and 33 is not. Functions 6 and 7,
        // MOV and NEG in the single format, must read "Unknown" here.
        checkTable(64, [](std::uint32_t funct) { return enc::fpu(17, funct, 8, 2, 6); },
                   {
                       {0, "ADD.D", kFP3},
                       {1, "SUB.D", kFP3},
                       {2, "MUL.D", kFP3},
                       {3, "DIV.D", kFP3},
                       {13, "TRUNC.W.D", kFP2},
                       {32, "CVT.S.D", kFP2},
                   });
    }
    {
        SCOPED_TRACE("word");
        // Only the two conversions are listed for this format, so the arithmetic functions 0 to 3
        // must read "Unknown".
        checkTable(64, [](std::uint32_t funct) { return enc::fpu(20, funct, 8, 2, 6); },
                   {{32, "CVT.S.W", kFP2}, {33, "CVT.D.W", kFP2}});
    }
}

}  // namespace
