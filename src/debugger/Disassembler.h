// Disassembler: one instruction word to its mnemonic and operand texts. A pure function of the
// word, with a vocabulary of its own, independent of the interpreter's handler table.
#pragma once

#include <cstdint>
#include <string>

struct Disassembly {
    std::string mnemonicText;
    std::string operandText;  // carries its own leading separator; shown right after the mnemonic
};

Disassembly disassemble(std::uint32_t word);
