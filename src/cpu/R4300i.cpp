// R4300i: the processor state.
#include "cpu/R4300i.h"

#include <cstring>

Reg64 gpr[32];
Reg64 fgr[32];
std::uint32_t cop0[32];
std::uint32_t regHi;
std::uint32_t regLo;
std::uint32_t pc;
std::uint32_t branchTarget;
// Starts null; taken branches and jumps call through it, so it must be set before they run.
void (*delaySlotStep)();

// Leaves delaySlotStep as it was, so an installed routine survives the reset.
void r4300i::resetForTest() {
    std::memset(gpr, 0, sizeof gpr);
    std::memset(fgr, 0, sizeof fgr);
    std::memset(cop0, 0, sizeof cop0);
    regHi = regLo = pc = branchTarget = 0;
}
