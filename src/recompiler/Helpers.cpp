// Helpers: the routines translated code calls.
#if defined(__x86_64__)

#include "recompiler/Helpers.h"

#include "cpu/InstructionTable.h"
#include "cpu/R4300i.h"
#include "devices/interrupts.h"
#include "emulation/StepAccounting.h"
#include "memory/memory.h"
#include "recompiler/Invalidation.h"
#include "recompiler/Tables.h"

namespace recompiler {
// Performs a store or runs a handler on behalf of translated code, then asks mustLeave, which says
// yes once a write has changed translated words, an interrupt is pending or the step limit differs
// from the one at block entry.
bool mustLeave() {
    return codeWritten || interruptPending() || currentStepLimit() != tables.limitAtEntry;
}

bool runHandler(std::uint32_t w, std::uint32_t address) {
    pc = address;
    dispatch(w);
    gpr[0].lo = 0;
    pc += 4;
    // From 0x1000 a handler that leaves pc alone ends at 0x1004; one that set pc elsewhere forces
    // the leave.
    return pc != address + 4 || mustLeave();
}
bool runHandlerInSlot(std::uint32_t w, std::uint32_t address) {
    pc = address;
    dispatch(w);
    return mustLeave();
}
bool storeWordHelper(std::uint32_t w) {
    dispatch(w);
    return mustLeave();
}
bool storeHalfHelper(std::uint32_t a, std::uint32_t v) {
    // The low half of the register is stored: 0x12345678 gives 0x5678.
    storeHalf(a, static_cast<std::uint16_t>(v));
    return mustLeave();
}
bool storeByteHelper(std::uint32_t a, std::uint32_t v) {
    storeByte(a, static_cast<std::uint8_t>(v));
    return mustLeave();
}

bool storeWordPhysicalHelper(std::uint32_t a, std::uint32_t v) {
    storeWordPhysical(a, v);
    return mustLeave();
}
}  // namespace recompiler

#endif
