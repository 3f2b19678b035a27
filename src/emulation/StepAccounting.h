// StepAccounting: the loop's contract with the engines that run on it. What a step is, how steps
// are counted, and when an engine may count instructions it ran without the loop.
//
// The step. One step is one count (the frame tick when it is due), the interrupt test, the fetch
// at pc and its handler, then r0 cleared and pc += 4. A taken branch or jump runs its delay slot
// inside its handler (delaySlotStep, which counts the slot), so a branch and its slot are one
// step: r0 is cleared only after both, and the slot sees whatever the branch wrote there.
//
// The step limit. Every count is compared with one threshold, currentStepLimit(): the step whose
// count reaches it takes the loop's rare path, where the frame tick, the instruction and frame
// limits and stop requests are decided. The threshold is the frame length unless one of those
// needs the loop sooner; it changes only on that rare path, at beginRun, and when a blocking
// host call returns with a stop request pending.
//
// Retiring. An engine that runs instructions itself retires them by adding their counts to
// frameInstrCount, each step as the loop would count it (a delay slot is a count of its own). It
// may do so only while every step start among them stays below the step limit: before running
// n steps, frameInstrCount + n < currentStepLimit(). Any step that could reach the limit, and
// any step that starts with an interrupt pending, runs through executeStep. Then the frame
// ticks, limits and stops fall at the same counts whichever engine runs.
//
// An engine's run begins with beginRun() and returns the StopReason of the executeStep that
// stopped.
#pragma once

#include <cstdint>
#include <optional>

inline constexpr std::int32_t kFrameLength = 625000;  // instructions per frame tick

// Instructions counted since the last frame tick, delay slots included.
extern std::int32_t frameInstrCount;

// Why the loop returned. It always stops between two steps, before the next step counts, so the
// machine stands exactly where a run without the stop stands after the same count, and a resume
// goes on from there as if nothing had happened.
enum class StopReason {
    kInstructionLimit,  // the next step would pass loopControl.instructionLimit
    kFrameLimit,        // the frame tick that reached loopControl.frameLimit has run, or the
                        // ticks had reached it before the run began
    kStopRequest,       // requestStop(), seen at a frame tick or after a blocking host call
    kBreak,             // a hook asked for it; pc is the instruction it held before
};
const char* stopReasonName(StopReason reason);

// One step, as above. Returns the reason instead of executing when the loop has to stop.
std::optional<StopReason> executeStep();

// Counts the delay slot, moves pc onto it and executes it: the value of delaySlotStep.
void stepDelaySlot();

// The threshold of the count compare.
std::int32_t currentStepLimit();
// Takes the limits and a pending stop request into the step limit, at the entry of a run.
void beginRun();
