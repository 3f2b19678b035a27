// HandlerTable: the handler table itself, built from the instruction table's rows, and the
// unknown-opcode handler.
#include <array>

#include "cpu/InstructionTable.h"
#include "platform/Host.h"

void unknownOpcode(std::uint32_t) { host::showMessage("Unknown Opcode"); }

constexpr std::array<instrHandler, kHandlerSlots> handlerTable = instr::handlers();
