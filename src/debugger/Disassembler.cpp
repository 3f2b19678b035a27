// Disassembler: placeholder until the disassembler lands.
#include "debugger/Disassembler.h"

Disassembly disassemble(std::uint32_t) { return {"Unknown", ""}; }
