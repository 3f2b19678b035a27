// History: checkpoints of the whole machine taken while the debug loop runs, and reverse
// execution by going back to one and running forward again.
//
// A run is deterministic: from a checkpoint the debug loop reaches the same states at the same
// counts, and holds where it held before. A checkpoint is taken at a hold of the debug loop
// (the break controller holds for one every `interval` counts), so the machine, the loop and the
// controller are all at rest; it keeps the machine state (MachineState), whether the loop held
// at a break and the controller's state between runs. Only the newest checkpoint is kept whole;
// each older one keeps the blocks of memory that differ from the next, as they were, and is
// rebuilt from the newest backwards. When the memory kept passes the limit the oldest
// checkpoint goes, and the history begins at the next.
//
// Moving backwards leaves the machine at a hold of the debug loop, as a forward step would, and
// forgets the checkpoints after it: the run forward from there takes new ones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "debugger/BreakControl.h"
#include "emulation/StepAccounting.h"

namespace history {

// The counts between two checkpoints: one frame's worth.
inline constexpr std::uint64_t kDefaultInterval = kFrameLength;

// Starts a history whose beginning is the machine as it stands, keeping at most `limitBytes`
// (the newest checkpoint, whole, always stays). The debug loop is asked to hold for checkpoints.
void start(std::size_t limitBytes, std::uint64_t interval = kDefaultInterval);
// Forgets everything and asks for no more holds.
void reset();
bool active();

// After every hold of the debug loop: takes a checkpoint when one is due.
void noteHold();
// Takes a checkpoint where the machine stands now, as after the debugger changed registers or
// memory: a replay must start from what the machine is now, not from what it was.
void checkpointHere();

struct Result {
    enum class Kind {
        kMoved,        // the machine stands where the command took it
        kBegin,        // at the history's beginning: it goes back no further
        kInterrupted,  // a stop request came: the machine stands where it stood before
    } kind = Kind::kMoved;
    breakctl::HoldReason reason = breakctl::HoldReason::kNone;  // kWatch or kBreakpoint, if one
    std::uint32_t watchAddress = 0;
};
// Back to the state before the last step of the loop (a branch and its delay slot are one
// step, as forward).
Result reverseStep();
// Back to the last breakpoint or watch hit before the current point, or to the beginning. A
// watch hit of a store stands just after the store, so that a debugger which steps back over a
// watched store to compare the values (GDB on this processor) stops at it.
Result reverseContinue();

// For measurements and tests.
struct Stats {
    std::size_t checkpoints = 0;
    std::size_t bytes = 0;         // everything kept, the whole newest state included
    std::uint64_t beginCount = 0;  // the count of the oldest checkpoint
    std::uint64_t newestCount = 0;
};
Stats stats();

}  // namespace history
