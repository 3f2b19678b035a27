// interrupts: raise, acknowledge, mask update and interrupt entry.
#include "devices/interrupts.h"

#include "devices/DeviceRegisters.h"
#include "memory/memory.h"

InterruptListener interruptListener = nullptr;

void intr::resetForTest() { InterruptListenerScope::resetForTest(); }

void raiseInterrupt(std::uint32_t bit) {
    setRegWord(miRegs, mi::kIntr, regWord(miRegs, mi::kIntr) | bit);
    cop0[cop0reg::kCause] |= intr::kCauseIp2;
    if (interruptListener != nullptr) interruptListener(bit);
}

void acknowledgeInterrupt(std::uint32_t bit) {
    setRegWord(miRegs, mi::kIntr, regWord(miRegs, mi::kIntr) & ~bit);
}

void updateInterruptMask() {
    if (regWord(miRegs, mi::kIntr) != 0) {
        cop0[cop0reg::kCause] |= intr::kCauseIp2;
    } else {
        // An acknowledge leaves IP2 set; it falls here, once no bit is left. With 0x18 pending and
        // 0x08 acknowledged, 0x10 still holds it up.
        cop0[cop0reg::kCause] &= ~intr::kCauseIp2;
    }
}

void takeInterrupt() {
    std::uint32_t& sr = cop0[cop0reg::kStatus];
    // Returning changes nothing, so the line stays pending in Cause and EPC keeps the earlier
    // return address while EXL is set.
    if ((sr & status::kIe) == 0 || (sr & status::kExl) != 0) return;
    // Must come before pc is overwritten below.
    cop0[cop0reg::kEpc] = pc;
    sr |= status::kExl;
    pc = intr::kExceptionVector;
}
