// EngineComparison: one program run under the interpreter and under the recompiler from the same
// machine, the two ends compared field for field, and readable encoders for such programs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "emulation/CpuState.h"
#include "emulation/Loop.h"
#include "engine/Engine.h"
#include "memory/memory.h"
#include "support/TestMachine.h"

// Words placed at a virtual address.
struct PlacedWords {
    std::uint32_t address;
    std::vector<std::uint32_t> words;
};

struct EngineProgram {
    std::vector<PlacedWords> code;
    std::function<void()> setUp;  // after the code is in place: registers, data
    std::uint32_t entry = 0;
    std::uint64_t limit = 0;  // instructions the run stops at
    // The rdram bytes [0, rdramCompared) the comparison looks at: all of it unless the program
    // can touch only the start.
    std::uint32_t rdramCompared = mem::kRdramSize;
};

// Where one engine's run of a program ended.
struct EngineEnd {
    CpuState cpu{};
    LoopCounters counters;
    std::vector<std::uint8_t> rdram;
    std::vector<std::string> messages;
    std::uint64_t blocksTranslated = 0;  // blocks the run translated
    StopReason stop{};
};

// A fresh machine (resetMachine, mapTestImage, startEmulation), the program put in, run under
// `engine` up to its limit.
EngineEnd runUnder(Engine engine, const EngineProgram& program);

// Empty when the two ends are equal; otherwise the fields that differ, one a line, as
// "name: interpreter value / recompiler value", and the first rdram bytes that differ.
std::string engineDifference(const EngineEnd& interpreter, const EngineEnd& recompiler);

// Instruction encoders by mnemonic, operands in assembly order (the field layout is enc's).
namespace mips {
constexpr std::uint32_t r(std::uint32_t funct, std::uint32_t rd, std::uint32_t rs, std::uint32_t rt,
                          std::uint32_t sa = 0) {
    return enc::r(funct, rs, rt, rd, sa);
}
constexpr std::uint32_t i(std::uint32_t op, std::uint32_t rt, std::uint32_t rs, std::uint32_t imm) {
    return enc::i(op, rs, rt, imm);
}
constexpr std::uint32_t addu(std::uint32_t d, std::uint32_t s, std::uint32_t t) {
    return r(33, d, s, t);
}
constexpr std::uint32_t or_(std::uint32_t d, std::uint32_t s, std::uint32_t t) {
    return r(37, d, s, t);
}
constexpr std::uint32_t xor_(std::uint32_t d, std::uint32_t s, std::uint32_t t) {
    return r(38, d, s, t);
}
constexpr std::uint32_t addiu(std::uint32_t t, std::uint32_t s, std::uint32_t imm) {
    return i(9, t, s, imm);
}
constexpr std::uint32_t lui(std::uint32_t t, std::uint32_t imm) { return i(15, t, 0, imm); }
constexpr std::uint32_t ori(std::uint32_t t, std::uint32_t s, std::uint32_t imm) {
    return i(13, t, s, imm);
}
constexpr std::uint32_t lw(std::uint32_t t, std::uint32_t offset, std::uint32_t base) {
    return i(35, t, base, offset);
}
constexpr std::uint32_t lwl(std::uint32_t t, std::uint32_t offset, std::uint32_t base) {
    return i(34, t, base, offset);
}
constexpr std::uint32_t sb(std::uint32_t t, std::uint32_t offset, std::uint32_t base) {
    return i(40, t, base, offset);
}
constexpr std::uint32_t sh(std::uint32_t t, std::uint32_t offset, std::uint32_t base) {
    return i(41, t, base, offset);
}
constexpr std::uint32_t sw(std::uint32_t t, std::uint32_t offset, std::uint32_t base) {
    return i(43, t, base, offset);
}
constexpr std::uint32_t sd(std::uint32_t t, std::uint32_t offset, std::uint32_t base) {
    return i(63, t, base, offset);
}
// Branch offsets count words from the delay slot.
constexpr std::uint32_t beq(std::uint32_t s, std::uint32_t t, std::int32_t offset) {
    return i(4, t, s, static_cast<std::uint32_t>(offset));
}
constexpr std::uint32_t bne(std::uint32_t s, std::uint32_t t, std::int32_t offset) {
    return i(5, t, s, static_cast<std::uint32_t>(offset));
}
constexpr std::uint32_t blez(std::uint32_t s, std::int32_t offset) {
    return i(6, 0, s, static_cast<std::uint32_t>(offset));
}
constexpr std::uint32_t j(std::uint32_t target) {
    return (2u << 26) | ((target >> 2) & 0x03FFFFFF);
}
constexpr std::uint32_t jr(std::uint32_t s) { return r(8, 0, s, 0); }
constexpr std::uint32_t jalr(std::uint32_t d, std::uint32_t s) { return r(9, d, s, 0); }
constexpr std::uint32_t kNop = 0;
// b . ; nop: where a program waits for its instruction limit.
inline const std::vector<std::uint32_t> kIdle = {beq(0, 0, -1), kNop};
}  // namespace mips
