// CpuState: capture and text form of the processor state.
#include "emulation/CpuState.h"

#include <algorithm>
#include <cstdio>

CpuState captureCpuState() {
    CpuState s{};
    std::copy(std::begin(gpr), std::end(gpr), s.gpr.begin());
    std::copy(std::begin(fgr), std::end(fgr), s.fgr.begin());
    std::copy(std::begin(cop0), std::end(cop0), s.cop0.begin());
    s.hi = regHi;
    s.lo = regLo;
    s.pc = pc;
    return s;
}

// Loop counters are left alone; whoever goes back to an earlier state sets them separately.
void restoreCpuState(const CpuState& s) {
    std::copy(s.gpr.begin(), s.gpr.end(), gpr);
    std::copy(s.fgr.begin(), s.fgr.end(), fgr);
    std::copy(s.cop0.begin(), s.cop0.end(), cop0);
    regHi = s.hi;
    regLo = s.lo;
    pc = s.pc;
}

std::string cpuStateText(const CpuState& s) {
    std::string text;
    char line[64];
    // snprintf returns the length it wanted, or a negative value on failure. The clamp to 0-63
    // appends nothing on failure and never reads beyond `line`.
    auto put = [&](int n) {
        text.append(line, static_cast<std::size_t>(std::clamp<int>(n, 0, sizeof line - 1)));
    };
    // Three lines of 12 characters make 36, which fits the buffer. Fixed widths and order let two
    // dumps be compared line by line.
    put(std::snprintf(line, sizeof line, "pc %08X\nhi %08X\nlo %08X\n", s.pc, s.hi, s.lo));
    for (int i = 0; i < 32; ++i)
        put(std::snprintf(line, sizeof line, "gpr %02d %08X %08X\n", i, s.gpr[i].hi, s.gpr[i].lo));
    for (int i = 0; i < 32; ++i)
        put(std::snprintf(line, sizeof line, "cop0 %02d %08X\n", i, s.cop0[i]));
    for (int i = 0; i < 32; ++i)
        put(std::snprintf(line, sizeof line, "fgr %02d %08X %08X\n", i, s.fgr[i].hi, s.fgr[i].lo));
    return text;
}
