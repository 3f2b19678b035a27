// COP1: the floating-point coprocessor's register view and instructions.
#pragma once

#include <cstdint>

// The double-precision view of fgr under Status.FR (bit 26), read afresh on every call.
// FR = 1: slot n holds all 64 bits. FR = 0: the pair n, n+1 holds the low and the high word
// (`lo` only; a write clears both `hi` words), with no evenness check; f31's partner is f0.
std::uint64_t readDouble(std::uint32_t n);
void writeDouble(std::uint32_t n, std::uint64_t v);
