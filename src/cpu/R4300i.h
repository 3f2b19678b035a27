// R4300i: the processor state (the decoder is InstructionTable.h, power-on devices/PowerOn.h).
#pragma once

#include <array>
#include <cstdint>

#include "cpu/Fields.h"
#include "memory/memory.h"
#include "platform/ExtensionPoint.h"

// One 64-bit register held as two host words. The register model is 32-bit: every 32-bit
// instruction reads and writes `lo` only and never sign-extends into `hi`.
struct Reg64 {
    std::uint32_t lo;
    std::uint32_t hi;
    bool operator==(const Reg64&) const = default;
};

extern Reg64 gpr[32];
extern Reg64 fgr[32];
extern std::uint32_t cop0[32];
extern std::uint32_t regHi;
extern std::uint32_t regLo;
extern std::uint32_t pc;
extern std::uint32_t branchTarget;

// The routine branches and jumps call to run their delay slot (the loop's stepDelaySlot, or the
// hooked loop's copy while that runs).
extern void (*delaySlotStep)();
// Replaces delaySlotStep for the scope's life (see ExtensionPoint.h).
using DelaySlotStepScope = ext::ReplaceScope<delaySlotStep>;

// COP0 register numbers the machine gives a meaning to.
namespace cop0reg {
inline constexpr int kRandom = 1;
inline constexpr int kBadVAddr = 8;
inline constexpr int kCount = 9;
inline constexpr int kCompare = 11;
inline constexpr int kStatus = 12;
inline constexpr int kCause = 13;
inline constexpr int kEpc = 14;
inline constexpr int kPrid = 15;
inline constexpr int kConfig = 16;
}  // namespace cop0reg

// Status register bits the machine gives a meaning to.
namespace status {
inline constexpr std::uint32_t kIe = 0x1;         // interrupts enabled
inline constexpr std::uint32_t kExl = 0x2;        // exception level: the handler runs
inline constexpr std::uint32_t kFr = 0x04000000;  // 32 64-bit FPU registers instead of 16 pairs
}  // namespace status

// A register's low word read as a signed number.
inline std::int32_t signedReg(std::uint32_t n) { return static_cast<std::int32_t>(gpr[n].lo); }
// The effective address of a load or store: base register plus the sign-extended offset.
inline std::uint32_t effectiveAddress(std::uint32_t w) {
    return gpr[field::rs(w)].lo + field::simm(w);
}

namespace r4300i {
// Zeroes the whole processor state, as at program start.
void resetForTest();
}  // namespace r4300i
