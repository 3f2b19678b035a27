// Helpers: the routines translated code calls. Each answers whether the block must leave for
// the loop.
#pragma once

#include <cstdint>

namespace recompiler {
// A block must hand control back to the loop after a store or a handler when the next step
// start would see something the block does not model.
bool mustLeave();

// An instruction the translator leaves to its handler, as a whole step: true when the block
// must leave (pc then already holds the next step's address).
bool runHandler(std::uint32_t w, std::uint32_t address);
// The same in a delay slot, as stepDelaySlot runs it (the count already taken): true when the
// block must leave to the loop rather than chain to the next one.
bool runHandlerInSlot(std::uint32_t w, std::uint32_t address);
// SW runs its own handler, which ends in storeWordHooks: the one routine for word stores and
// their device side effects.
bool storeWordHelper(std::uint32_t w);
bool storeHalfHelper(std::uint32_t a, std::uint32_t v);
bool storeByteHelper(std::uint32_t a, std::uint32_t v);

// SWC1 stores by the physical address without SW's device side effects.
bool storeWordPhysicalHelper(std::uint32_t a, std::uint32_t v);
}  // namespace recompiler
