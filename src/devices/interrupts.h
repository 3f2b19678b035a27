// interrupts: the MIPS interface's interrupt line and the processor's interrupt entry.
#pragma once

#include <cstdint>

#include "cpu/R4300i.h"
#include "platform/ExtensionPoint.h"

// MI_INTR bits of the interfaces the machine drives.
namespace intr {
inline constexpr std::uint32_t kSi = 0x02;
inline constexpr std::uint32_t kVi = 0x08;
inline constexpr std::uint32_t kPi = 0x10;
// Cause bit 10 (IP2): the MIPS interface's line into the processor.
inline constexpr std::uint32_t kCauseIp2 = 0x400;
inline constexpr std::uint32_t kExceptionVector = 0x80000180;
}  // namespace intr

// MI_INTR |= bit, then Cause |= IP2; then the listener, when one is set, hears of it.
void raiseInterrupt(std::uint32_t bit);
// When set, called at the end of every raiseInterrupt with its bit (the debugger's interrupt list
// and interrupt breaks). Raises are rare, so nobody listening costs the step nothing.
using InterruptListener = void (*)(std::uint32_t bit);
extern InterruptListener interruptListener;
// Installs an interrupt listener for the scope's life, after those already listening (see
// ExtensionPoint.h); interruptListener is only ever set through it.
using InterruptListenerScope = ext::ListenerScope<interruptListener>;
namespace intr {
// Nobody listening to the interrupt line, as at program start.
void resetForTest();
}  // namespace intr

// MI_INTR &= ~bit; the line in Cause stays as it is.
void acknowledgeInterrupt(std::uint32_t bit);
// A store to MI_INTR_MASK: the line follows whether any MI_INTR bit is pending.
void updateInterruptMask();

// Interrupt entry: with IE set and EXL clear, EPC := pc, EXL := 1, pc := 0x80000180.
// Kept out of line: the loop tests for a pending interrupt on every step but rarely takes one,
// and inlined, its Status handling costs the step a register and instructions.
[[gnu::noinline]] void takeInterrupt();

// The loop's test before every fetch: a pending line (Cause bits 8-15) that Status enables.
inline bool interruptPending() {
    return (cop0[cop0reg::kCause] & cop0[cop0reg::kStatus] & 0xFF00) != 0;
}
