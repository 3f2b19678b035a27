// interrupts: raise, acknowledge, mask update and interrupt entry.
#include "cpu/interrupts.h"

#include "memory/Dma.h"
#include "memory/memory.h"

namespace {
constexpr std::uint32_t kStatusIe = 0x1;
constexpr std::uint32_t kStatusExl = 0x2;
}  // namespace

// ORs the bit in, so other interrupts already pending stay pending. Entry itself is left to
// takeInterrupt.
void raiseInterrupt(std::uint32_t bit) {
    setRegWord(miRegs, mi::kIntr, regWord(miRegs, mi::kIntr) | bit);
    cop0[cop0reg::kCause] |= intr::kCauseIp2;
}

void acknowledgeInterrupt(std::uint32_t bit) {
    setRegWord(miRegs, mi::kIntr, regWord(miRegs, mi::kIntr) & ~bit);
}

// Recomputes IP2 from whatever is still pending, since acknowledgeInterrupt leaves Cause alone.
void updateInterruptMask() {
    if (regWord(miRegs, mi::kIntr) != 0) {
        cop0[cop0reg::kCause] |= intr::kCauseIp2;
    } else {
        cop0[cop0reg::kCause] &= ~intr::kCauseIp2;
    }
}

void takeInterrupt() {
    std::uint32_t& status = cop0[cop0reg::kStatus];
    if ((status & kStatusIe) == 0 || (status & kStatusExl) != 0) return;
    // Saved before pc is overwritten. EXL then blocks a nested entry that would replace this EPC.
    cop0[cop0reg::kEpc] = pc;
    status |= kStatusExl;
    pc = intr::kExceptionVector;
}
