// Fields: the instruction word's bit fields, extracted in one place.
#pragma once

#include <cstdint>

namespace field {
constexpr std::uint32_t opcode(std::uint32_t w) { return w >> 26; }
constexpr std::uint32_t rs(std::uint32_t w) { return (w >> 21) & 31; }
constexpr std::uint32_t rt(std::uint32_t w) { return (w >> 16) & 31; }
constexpr std::uint32_t rd(std::uint32_t w) { return (w >> 11) & 31; }
constexpr std::uint32_t sa(std::uint32_t w) { return (w >> 6) & 31; }
constexpr std::uint32_t funct(std::uint32_t w) { return w & 0x3F; }
constexpr std::uint32_t imm(std::uint32_t w) { return w & 0xFFFF; }
// The immediate sign-extended to 32 bits.
constexpr std::uint32_t simm(std::uint32_t w) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(w)));
}
constexpr std::uint32_t target(std::uint32_t w) { return w & 0x03FFFFFF; }
// The BC1 variant: bits 17-16, nd (likely) and tf (branch on true).
constexpr std::uint32_t bc1Variant(std::uint32_t w) { return (w >> 16) & 3; }
// COP1 operand names for the same bits.
constexpr std::uint32_t fd(std::uint32_t w) { return sa(w); }
constexpr std::uint32_t fs(std::uint32_t w) { return rd(w); }
constexpr std::uint32_t ft(std::uint32_t w) { return rt(w); }
}  // namespace field
