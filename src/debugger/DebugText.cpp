// DebugText: placeholder until the debugger text helpers land.
#include "debugger/DebugText.h"

#include <cstdio>

std::string hex8(std::uint32_t value) {
    char t[9];
    std::snprintf(t, sizeof t, "%08X", value);
    return t;
}
std::string hex64(std::uint32_t high, std::uint32_t low) { return hex8(high) + " " + hex8(low); }
std::uint32_t parseHex8(std::string_view) { return 0; }
const char* gprName(std::uint32_t) { return ""; }
const char* cop0Name(std::uint32_t) { return ""; }
const char* fgrName(std::uint32_t) { return ""; }
