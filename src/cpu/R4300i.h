// R4300i: the processor state, the handler table and the power-on routine.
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

// Every instruction routine takes the raw word and returns nothing.
using instrHandler = void (*)(std::uint32_t word);

inline constexpr std::size_t kHandlerSlots = 548;
extern const std::array<instrHandler, kHandlerSlots> handlerTable;

// Slot bases of the sub-tables inside handlerTable.
inline constexpr std::size_t specialBase = 64;  // + funct
inline constexpr std::size_t regimmBase = 128;  // + rt
inline constexpr std::size_t cop0Base = 160;    // + rs
inline constexpr std::size_t cop0FnBase = 192;  // + funct (COP0 rs = 16)
inline constexpr std::size_t cop1Base = 256;    // + rs
inline constexpr std::size_t bc1Base = 288;     // + bits 17-16 (COP1 rs = 8)
inline constexpr std::size_t cop1SBase = 292;   // + funct (COP1 rs = 16)
inline constexpr std::size_t cop1DBase = 356;   // + funct (COP1 rs = 17)
inline constexpr std::size_t cop1LBase = 420;   // + funct (COP1 rs = 21)
inline constexpr std::size_t cop1WBase = 484;   // + funct (COP1 rs = 20)

void dispatchSpecial(std::uint32_t word);
void dispatchRegimm(std::uint32_t word);
void dispatchCop0(std::uint32_t word);
void dispatchCop0Function(std::uint32_t word);
void dispatchCop1(std::uint32_t word);
void dispatchBc1(std::uint32_t word);
void dispatchCop1S(std::uint32_t word);
void dispatchCop1D(std::uint32_t word);
void dispatchCop1W(std::uint32_t word);
void dispatchCop1L(std::uint32_t word);

// Shows "Unknown Opcode" and changes nothing.
void unknownOpcode(std::uint32_t word);

// Runs an instruction word through its handler, by its primary opcode.
inline void dispatch(std::uint32_t w) { handlerTable[field::opcode(w)](w); }

// Fetches the word at pc and runs its handler; no counting, no r0 clearing, no pc advance.
inline void executeAtPc() { dispatch(fetchWord(pc)); }

// Puts the machine into the state in which the boot firmware hands over to the cartridge.
void powerOnReset();

namespace r4300i {
// Zeroes the whole processor state, as at program start.
void resetForTest();
}  // namespace r4300i
