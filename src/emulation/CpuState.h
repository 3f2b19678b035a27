// CpuState: the whole processor state in one value, as the runner, the debugger's views, the GDB
// server, the tests and the engines' comparisons see it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "cpu/R4300i.h"

// branchTarget is not part of it: it means something only inside a branch, never between steps.
// Nor are the counts: they are the loop's, captured and set with its counters (loopCounters,
// setLoopCounters in Loop.h); where two runs must end alike, both are compared.
struct CpuState {
    std::array<Reg64, 32> gpr;
    std::array<Reg64, 32> fgr;
    std::array<std::uint32_t, 32> cop0;
    std::uint32_t hi, lo, pc;
    bool operator==(const CpuState&) const = default;
};

// The registers as they stand; the emulation thread must not be running.
CpuState captureCpuState();
// The registers back as `s` holds them. The emulation thread must not be running.
void restoreCpuState(const CpuState& s);

// Every field, one per line: "pc XXXXXXXX", "hi", "lo", "gpr NN HI LO", "cop0 NN V", "fgr NN HI
// LO". The runner's --regs adds "count N" (countedInstructions) after them.
std::string cpuStateText(const CpuState& s);
