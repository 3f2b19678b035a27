// Tables: what translated code reads through rbp, and the displacements by which it reaches the
// machine's globals from there.
#pragma once

#include <array>
#include <cstdint>

#include "memory/memory.h"

namespace recompiler {
// The 4 KiB blocks of the physical space, each a written block (kWrittenBlockShift) too.
inline constexpr std::uint32_t kStoreBlockShift = 12;
inline constexpr std::uint32_t kStoreBlocks = (mem::kPhysicalMask >> kStoreBlockShift) + 1;
static_assert(kStoreBlockShift == kWrittenBlockShift, "a store block is a written block");

// What translated code reads through rbp; the machine's globals are reached rbp-relative too.
struct Tables {
    // stepLimit when the loop entered the first block of a chain: the blocks keep every step
    // start below it, and a handler that lowers stepLimit makes its block leave.
    std::int32_t limitAtEntry = 0;
    std::uint32_t jumpTarget = 0;  // JR's and JALR's target across their delay slot
    std::uint8_t condition = 0;    // a branch's condition across a slot that writes its operands
    // Set by a block that left before a step it cannot run (see Translator::AccessRun): the loop
    // interprets that one step.
    std::uint8_t interpretStep = 0;
    // The exit the last block left through, when it is a jump that can be linked to the block
    // the loop finds next (its address in the executable view).
    const std::uint8_t* lastSite = nullptr;
    // The JR or JALR site the last block left through with no prediction made yet: the loop
    // predicts the block it finds next there (see predictExit).
    const std::uint8_t* lastPrediction = nullptr;
    std::array<const std::uint8_t*, mem::kPageCount> storeMap{};
    // What SW and SWC1 read first (see Invalidation.h): for every 4 KiB block of the physical
    // space, its host address minus its physical address, or 0 where stores go the slow way.
    std::array<std::uintptr_t, kStoreBlocks> storeBlocks{};
    // Each guest page's MapPage::bodies, null where no block was translated.
    std::array<const std::uint8_t* const*, mem::kPageCount> bodyMap{};
    // The registers an idle loop writes, as they were when its last pass began (see idleTest).
    std::array<std::uint32_t, 32> passStart{};
    std::uint64_t idlePasses = 0;  // passes idle loops advanced over (for tests)
    // The stepping pointers of the self-loop that runs (see Translator::Stride): each one's
    // bias (host address minus guest address in its window) and the last value at the top of
    // a pass that its window admits; strideRetry is 1 while the block runs its plain version
    // for one pass only (a window across an edge), 0 while it stays there.
    std::array<std::uintptr_t, 3> strideBias{};
    std::array<std::uint32_t, 3> strideLimit{};
    std::uint32_t stridePasses = 0;  // the fewest passes one of the windows admits, at a lookup
    std::uint8_t strideRetry = 0;
    // Doubles of FPU register pairs (FR = 0) put together for, and taken from, the x87 unit.
    std::array<std::uint64_t, 3> floatScratch{};
};
extern Tables tables;
// What translated stores read before they write a byte themselves (see Invalidation.h).
inline std::array<const std::uint8_t*, mem::kPageCount>& storeMap = tables.storeMap;
inline std::array<std::uintptr_t, kStoreBlocks>& storeBlocks = tables.storeBlocks;

// The displacement of a global from `tables`: every global the blocks use sits in the same
// program image, well within reach of a 32-bit displacement (checked before translating).
inline std::int64_t distance(const void* p) {
    return reinterpret_cast<std::intptr_t>(p) - reinterpret_cast<std::intptr_t>(&tables);
}
inline std::int32_t disp(const void* p) { return static_cast<std::int32_t>(distance(p)); }
}  // namespace recompiler
