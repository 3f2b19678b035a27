// Disassembler: one instruction word to its mnemonic and operand texts. A pure function of the
// word. Its vocabulary is the listing columns of the instruction table, which name some
// encodings no handler runs and leave out some that handlers run.
#pragma once

#include <cstdint>
#include <string>

struct Disassembly {
    std::string mnemonicText;
    std::string operandText;  // carries its own leading separator; shown right after the mnemonic
};

Disassembly disassemble(std::uint32_t word);
