// TestMachine: a clean machine for every test, a host that records what the core shows, and
// encoders that keep instruction words readable.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cpu/R4300i.h"
#include "emulation/CpuState.h"
#include "emulation/Loop.h"
#include "engine/Engine.h"

// What the core handed to the host since the last reset.
struct HostRecord {
    std::vector<std::string> messages;
    std::vector<std::string> errors;
    std::vector<std::string> statusTexts;
    int synchronizeCalls = 0;
    // Values tickCount returns, one per call; the last one repeats.
    std::vector<std::uint32_t> ticks{0};
    std::size_t tickCalls = 0;
};
extern HostRecord hostRecord;

// Resets the processor, memory, image, loop and frame state and installs the recording host.
void resetMachine();

// Builds the page table over an image storage of `imageBytes` zero bytes (default 1 MiB) held by
// the image stream, as after a load.
void mapTestImage(std::size_t imageBytes = 0x100000);

// Runs one word through the real dispatch, as the loop does (r0 cleared afterwards, pc += 4).
void execute(std::uint32_t word);

// Writes words at a virtual address through the page table.
void pokeWords(std::uint32_t address, const std::vector<std::uint32_t>& words);

class MachineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetMachine();
        mapTestImage();
    }
};

// The whole processor state, for "this changed and nothing else did".
void PrintTo(const CpuState& s, std::ostream* os);
void PrintTo(const LoopCounters& c, std::ostream* os);
// The counts since Start that the counters make up, as countedInstructions() adds them.
std::uint64_t countOf(const LoopCounters& c);

// Where a run stands: the registers and the loop's counters, which CpuState leaves to the loop.
// Tests that compare two runs (engines, a hold against a plain run, a restore) compare both.
struct RunPoint {
    CpuState cpu{};
    LoopCounters counters;
    bool operator==(const RunPoint&) const = default;
    std::uint64_t count() const;  // countedInstructions() as it was
};
RunPoint runPoint();
void PrintTo(const RunPoint& p, std::ostream* os);

// Instruction encoders.
namespace enc {
constexpr std::uint32_t r(std::uint32_t funct, std::uint32_t rs, std::uint32_t rt, std::uint32_t rd,
                          std::uint32_t sa = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
constexpr std::uint32_t i(std::uint32_t op, std::uint32_t rs, std::uint32_t rt, std::uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
constexpr std::uint32_t j(std::uint32_t op, std::uint32_t target) {
    return (op << 26) | (target & 0x03FFFFFF);
}
constexpr std::uint32_t regimm(std::uint32_t rt, std::uint32_t rs, std::uint32_t imm) {
    return i(1, rs, rt, imm);
}
// COP1 arithmetic: fmt 16 S, 17 D, 20 W, 21 L.
constexpr std::uint32_t fpu(std::uint32_t fmt, std::uint32_t funct, std::uint32_t fd,
                            std::uint32_t fs, std::uint32_t ft = 0) {
    return (17u << 26) | (fmt << 21) | (ft << 16) | (fs << 11) | (fd << 6) | funct;
}
constexpr std::uint32_t kNop = 0;
}  // namespace enc
