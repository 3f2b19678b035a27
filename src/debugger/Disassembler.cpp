// Disassembler: one instruction word to its mnemonic and operand texts.
//
// Decoding is two levels of constant tables indexed by the word's fields: the primary table by
// opcode, SPECIAL by funct, REGIMM by rt, and for the coprocessors the sub-opcode in rs selects a
// transfer or a function table indexed by funct. Every slot no instruction occupies reads
// "Unknown" with no operands. Immediates are shown as the raw 16-bit field (never sign-extended
// or scaled) and jump targets as the 28-bit byte offset, since the word alone has no address.
#include "debugger/Disassembler.h"

#include <array>
#include <cstddef>
#include <initializer_list>

#include "cpu/Fields.h"
#include "debugger/DebugText.h"

namespace {

// How an entry's operands are written; the names follow the fields they show, in order.
enum class Format : std::uint8_t {
    N,      // nothing
    D,      // " rd"
    S,      // " rs"
    SD,     // " rs, rd"
    DTS,    // " rd, rt, rs"
    DST,    // " rd, rs, rt"
    ST,     // " rs, rt"
    SH,     // " rd, rt, $sa"
    DSH,    // " rd, rt, sa"
    Code,   // " $immediate"
    Code2,  // ", $immediate"
    JT,     // " $target*4"
    STI,    // " rs, rt, $immediate"
    SI,     // " rs, $immediate"
    SI2,    // " rs,$immediate"
    TSI,    // " rt, rs, $immediate"
    TI,     // " rt, $immediate"
    Mem,    // " rt, $immediate(rs)"
    FMem,   // " ft, $immediate(rs)"
    Q,      // " ?"
    C0,     // " rt, cop0[rd]"
    C1,     // " rt, fs"
    FP3,    // " fd, fs, ft"
    FP2,    // " fd, fs"
};

struct Entry {
    const char* mnemonic;
    Format format;
};

// Every slot no instruction occupies.
constexpr Entry kUnknown{"Unknown", Format::N};

struct Row {
    std::uint8_t value;
    const char* mnemonic;
    Format format;
};

// A table of `Size` entries, "Unknown" except at the listed values. Evaluated at compile time, so
// a value out of range or listed twice stops the build.
template <std::size_t Size>
constexpr std::array<Entry, Size> decodeTable(std::initializer_list<Row> rows) {
    // Filled explicitly rather than through default member initialisers, which GCC 12 was seen
    // to drop from some elements of a value-initialised constexpr array (null mnemonics).
    std::array<Entry, Size> table;
    table.fill(kUnknown);
    std::array<bool, Size> listed{};
    for (const Row& row : rows) {
        if (row.value >= Size || listed[row.value]) throw "bad decode table row";
        listed[row.value] = true;
        table[row.value] = {row.mnemonic, row.format};
    }
    return table;
}

using enum Format;

// Opcodes 0 (SPECIAL), 1 (REGIMM), 16 (COP0) and 17 (COP1) lead to second-level tables and are
// never looked up here.
constexpr auto kPrimary = decodeTable<64>({
    {2, "J", JT},
    {3, "JAL", JT},
    {4, "BEQ", STI},
    {5, "BNE", STI},
    {6, "BLEZ", SI},
    {7, "BGTZ", SI},
    {8, "ADDI", TSI},
    {9, "ADDIU", TSI},
    {10, "SLTI", TSI},
    {11, "SLTIU", TSI},
    {12, "ANDI", TSI},
    {13, "ORI", TSI},
    {14, "XORI", TSI},
    {15, "LUI", TI},
    {20, "BEQL", STI},
    {21, "BNEL", STI},
    {22, "BLEZL", SI},
    {23, "BGTZL", SI},
    {24, "DADDI not imp", TSI},
    {25, "DADDIU not imp", TSI},
    {26, "LDL not imp", Mem},
    {27, "LDR not imp", Mem},
    {32, "LB", Mem},
    {33, "LH", Mem},
    {34, "LWL", Mem},
    {35, "LW", Mem},
    {36, "LBU", Mem},
    {37, "LHU", Mem},
    {38, "LWR", Mem},
    {39, "LWU", Mem},
    {40, "SB", Mem},
    {41, "SH", Mem},
    {42, "SWL", Mem},
    {43, "SW", Mem},
    {44, "SDL not imp", Mem},
    {45, "SDR not imp", Mem},
    {46, "SWR", Mem},
    {47, "CACHE", Q},
    {48, "LL not imp", Mem},
    {49, "LWC1", FMem},
    {52, "LLD not imp", Mem},
    {53, "LDC1", FMem},
    {54, "LDC2", N},
    {55, "LD", Mem},
    {56, "SC", Mem},
    {57, "SWC1", FMem},
    {60, "SCD not imp", Mem},
    {61, "SDC1 not imp", FMem},
    {62, "SDC2 not imp", N},
    {63, "SD", Mem},
});

// SPECIAL (opcode 0), by funct.
constexpr auto kSpecial = decodeTable<64>({
    {0, "SLL", SH},
    {2, "SRL", SH},
    {3, "SRA", SH},
    {4, "SLLV", DTS},
    {6, "SRLV", DTS},
    {7, "SRAV", DTS},
    {8, "JR", S},
    {9, "JALR", SD},
    {12, "SYSCALL not imp", Code},
    {13, "BREAK not imp", Code2},
    {15, "SYNC not imp", N},
    {16, "MFHI", D},
    {17, "MTHI", S},
    {18, "MFLO", D},
    {19, "MTLO", S},
    {20, "DSLLV not imp", DTS},
    {22, "DSRLV not imp", DTS},
    {23, "DSRAV not imp", DTS},
    {24, "MULT", ST},
    {25, "MULTU", ST},
    {26, "DIV", ST},
    {27, "DIVU", ST},
    {28, "DMULT not imp", ST},
    {29, "DMULTU not imp", ST},
    {30, "DDIV not imp", ST},
    {31, "DDIVU not imp", ST},
    {32, "ADD", DTS},
    {33, "ADDU", DTS},
    {34, "SUB", DTS},
    {35, "SUBU", DTS},
    {36, "AND", DTS},
    {37, "OR", DTS},
    {38, "XOR", DTS},
    {39, "NOR", DST},
    {42, "SLT", DST},
    {43, "SLTU", DST},
    {44, "DADD not imp", DTS},
    {45, "DADDU not imp", DTS},
    {46, "DSUB not imp", DTS},
    {47, "DSUBU not imp", DTS},
    {48, "TGE", ST},
    {49, "TGEU", ST},
    {50, "TLT", ST},
    {51, "TLTU", ST},
    {52, "TEQ", ST},
    {54, "TNE", ST},
    {56, "DSLL not imp", DSH},
    {58, "DSRL not imp", DSH},
    {59, "DSRA not imp", DSH},
    {60, "DSLL32 not imp", DSH},
    {62, "DSRL32 not imp", DSH},
    {63, "DSRA32 not imp", DSH},
});

// REGIMM (opcode 1), by rt.
constexpr auto kRegimm = decodeTable<32>({
    {0, "BLTZ", SI2},
    {1, "BGEZ", SI},
    {2, "BLTZL", SI},
    {3, "BGEZL", SI},
    {8, "TGEI not imp", SI},
    {9, "TGEIU not imp", SI},
    {10, "TLTI not imp", SI},
    {11, "TLTIU not imp", SI},
    {12, "TEQI not imp", SI},
    {14, "TNEI not imp", SI},
    {16, "BLTZAL", SI},
    {17, "BGEZAL", SI},
    {18, "BLTZALL", SI},
    {19, "BGEZALL", SI},
});

// COP0 (opcode 16): rs 0 and 4 move to and from a COP0 register; rs 16 selects by funct.
constexpr Entry kMfc0{"MFC0", C0};
constexpr Entry kMtc0{"MTC0", C0};
constexpr auto kCop0Function = decodeTable<64>({
    {1, "TLBR not imp", N},
    {2, "TLBWI not imp", N},
    {6, "TLBWR not imp", N},
    {8, "TLBP not imp", N},
    {24, "ERET", N},
});

// COP1 (opcode 17): rs 0 and 4 move to and from an FPU register; rs 16, 17 and 20 are the
// arithmetic of the single, double and word formats, by funct.
constexpr Entry kMfc1{"MFC1", C1};
constexpr Entry kMtc1{"MTC1", C1};
constexpr auto kCop1Single = decodeTable<64>({
    {0, "ADD.S", FP3},
    {1, "SUB.S", FP3},
    {2, "MUL.S", FP3},
    {3, "DIV.S", FP3},
    {6, "MOV.S", FP2},
    {7, "NEG.S", FP2},
    {13, "TRUNC.W.S", FP2},
    {33, "CVT.D.S", FP2},
});
constexpr auto kCop1Double = decodeTable<64>({
    {0, "ADD.D", FP3},
    {1, "SUB.D", FP3},
    {2, "MUL.D", FP3},
    {3, "DIV.D", FP3},
    {13, "TRUNC.W.D", FP2},
    {32, "CVT.S.D", FP2},
});
constexpr auto kCop1Word = decodeTable<64>({
    {32, "CVT.S.W", FP2},
    {33, "CVT.D.W", FP2},
});

const Entry& lookup(std::uint32_t w) {
    // clang-format off
    switch (field::opcode(w)) {
        case 0:  return kSpecial[field::funct(w)];
        case 1:  return kRegimm[field::rt(w)];
        case 16:
            switch (field::rs(w)) {
                case 0:  return kMfc0;
                case 4:  return kMtc0;
                case 16: return kCop0Function[field::funct(w)];
                default: return kUnknown;
            }
        case 17:
            switch (field::rs(w)) {
                case 0:  return kMfc1;
                case 4:  return kMtc1;
                case 16: return kCop1Single[field::funct(w)];
                case 17: return kCop1Double[field::funct(w)];
                case 20: return kCop1Word[field::funct(w)];
                default: return kUnknown;
            }
        default: return kPrimary[field::opcode(w)];
    }
    // clang-format on
}

// A number written as 8 hexadecimal digits.
struct Hex {
    std::uint32_t value;
};

// The operand text is assembled in a fixed buffer and copied into the result once. The longest
// format (FMem, " FGR31, $XXXXXXXX(XX)") needs 21 characters.
class TextBuffer {
  public:
    template <typename... Parts>
    void add(Parts... parts) {
        (put(parts), ...);
    }
    std::string str() const { return std::string(text_, size_); }

  private:
    void put(const char* s) {
        while (*s != '\0') text_[size_++] = *s++;
    }
    void put(Hex h) {
        writeHex8(text_ + size_, h.value);
        size_ += 8;
    }

    char text_[32];
    std::size_t size_ = 0;
};

std::string operandText(Format format, std::uint32_t w) {
    const char* rs = gprName(field::rs(w));
    const char* rt = gprName(field::rt(w));
    const char* rd = gprName(field::rd(w));
    const Hex imm{field::imm(w)};
    const Hex sa{field::sa(w)};
    TextBuffer t;
    // clang-format off
    switch (format) {
        case N:     return {};
        case D:     t.add(" ", rd); break;
        case S:     t.add(" ", rs); break;
        case SD:    t.add(" ", rs, ", ", rd); break;
        case DTS:   t.add(" ", rd, ", ", rt, ", ", rs); break;
        case DST:   t.add(" ", rd, ", ", rs, ", ", rt); break;
        case ST:    t.add(" ", rs, ", ", rt); break;
        case SH:    t.add(" ", rd, ", ", rt, ", $", sa); break;
        case DSH:   t.add(" ", rd, ", ", rt, ", ", sa); break;
        case Code:  t.add(" $", imm); break;
        case Code2: t.add(", $", imm); break;
        case JT:    t.add(" $", Hex{field::target(w) * 4}); break;
        case STI:   t.add(" ", rs, ", ", rt, ", $", imm); break;
        case SI:    t.add(" ", rs, ", $", imm); break;
        case SI2:   t.add(" ", rs, ",$", imm); break;
        case TSI:   t.add(" ", rt, ", ", rs, ", $", imm); break;
        case TI:    t.add(" ", rt, ", $", imm); break;
        case Mem:   t.add(" ", rt, ", $", imm, "(", rs, ")"); break;
        case FMem:  t.add(" ", fgrName(field::ft(w)), ", $", imm, "(", rs, ")"); break;
        case Q:     t.add(" ?"); break;
        case C0:    t.add(" ", rt, ", ", cop0Name(field::rd(w))); break;
        case C1:    t.add(" ", rt, ", ", fgrName(field::fs(w))); break;
        case FP3:   t.add(" ", fgrName(field::fd(w)), ", ", fgrName(field::fs(w)), ", ",
                          fgrName(field::ft(w))); break;
        case FP2:   t.add(" ", fgrName(field::fd(w)), ", ", fgrName(field::fs(w))); break;
    }
    // clang-format on
    return t.str();
}

}  // namespace

Disassembly disassemble(std::uint32_t word) {
    const Entry& entry = lookup(word);
    return {entry.mnemonic, operandText(entry.format, word)};
}
