// CpuState: the whole processor state in one value, as the runner, the debugger's views, the GDB
// server, the tests and the engines' comparisons see it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "cpu/R4300i.h"

// branchTarget is not part of it: it means something only inside a branch, never between steps.
struct CpuState {
    std::array<Reg64, 32> gpr;
    std::array<Reg64, 32> fgr;
    std::array<std::uint32_t, 32> cop0;
    std::uint32_t hi, lo, pc;
    std::int32_t frameInstrCount;  // counts since the last frame tick
    std::uint64_t count;           // counts since the run was started
    bool operator==(const CpuState&) const = default;
};

// The state as it stands; the emulation thread must not be running.
CpuState captureCpuState();
// The registers back as `s` holds them (gpr, fgr, cop0, hi, lo, pc); the counts are the loop's
// and are set with its counters (setLoopCounters). The emulation thread must not be running.
void restoreCpuState(const CpuState& s);

// Every field, one per line: "pc XXXXXXXX", "hi", "lo", "gpr NN HI LO", "cop0 NN V", "fgr NN HI
// LO", then "count N".
std::string cpuStateText(const CpuState& s);
