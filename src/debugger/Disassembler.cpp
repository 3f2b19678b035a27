// Disassembler: one instruction word to its mnemonic and operand texts.
//
// The listing's name and operand form of every instruction are columns of the instruction table
// (src/cpu/InstructionTable.h), found through the same decode as the handler's. A slot the
// listing does not know reads "Unknown" with no operands. Immediates are shown as the raw 16-bit
// field (never sign-extended or scaled) and jump targets as the 28-bit byte offset, since the
// word alone has no address.
#include "debugger/Disassembler.h"

#include <cstddef>

#include "cpu/Fields.h"
#include "cpu/InstructionTable.h"
#include "debugger/DebugText.h"

namespace {

using enum instr::Form;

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

std::string operandText(instr::Form form, std::uint32_t w) {
    const char* rs = gprName(field::rs(w));
    const char* rt = gprName(field::rt(w));
    const char* rd = gprName(field::rd(w));
    const Hex imm{field::imm(w)};
    const Hex sa{field::sa(w)};
    TextBuffer t;
    // clang-format off
    switch (form) {
        case NotListed:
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
    const instr::Info& info = instr::infoOf(word);
    return {info.listedText(), operandText(info.form, word)};
}
