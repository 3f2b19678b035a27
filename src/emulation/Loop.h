// Loop: the fetch-execute loop, the delay-slot step and the frame tick. The loop's
// contract with the engines (the step, the step limit, retiring) is StepAccounting.h; which
// engine the normal loop runs is chosen in Engine.h, above both.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "emulation/StepAccounting.h"
#include "platform/ExtensionPoint.h"

inline constexpr std::uint32_t kBootPhaseEnd = 0xA4000000;

// The tick counter when the previous frame tick ended, and the last rate's integer part.
extern std::uint32_t lastTick;
extern std::int32_t frameRate;

// The frame-rate text for an interval of `elapsed` milliseconds, taken as a signed number (a
// negative interval gives a negative rate); sets frameRate. An interval of 0 ms, below the tick
// counter's resolution, is shown as 1 ms: "~ 1000,00".
std::string frameRateText(std::int32_t elapsed);

// Every 625000 counts: the rate into the status bar, the frame drawn on the user-interface thread
// (which raises the video interrupt), the counter back to 1, a new time stamp.
void frameTick();

// The routine frameTick has the user-interface thread run; by default the conversion of the
// frame buffer without any drawing (the headless runner's frame).
extern void (*frameDraw)();
// Replaces frameDraw for the scope's life (see ExtensionPoint.h): the desktop program's window
// draws while it exists, a test records the ticks.
using FrameDrawScope = ext::ReplaceScope<frameDraw>;

// What makes a running loop return. The loop looks at it only at frame ticks and after blocking
// calls into the host, never per instruction. A limit the counts or ticks have already reached
// when a run begins (a resumed run, a loaded state) stops it before its first step. The limits
// are a struct of their own so that a reset can start them afresh with = {}.
struct LoopLimits {
    std::uint64_t instructionLimit = 0;  // stop once this many counts have run (0: none)
    std::uint64_t frameLimit = 0;        // stop after this many frame ticks (0: none)
};
struct LoopControl : LoopLimits {
    std::atomic<bool> stopRequest{false};  // may be set from any thread; a stop consumes it
};
extern LoopControl loopControl;

// Instructions counted since the run was started, and frame ticks since then.
std::uint64_t countedInstructions();
std::uint64_t frameTicks();

// The counters a run goes on from, as a machine state keeps them: the count of the current frame,
// the counts of the frames before it and the frame ticks since Start (countedInstructions is the
// first two together). Setting them also sets the step threshold that follows from them and the
// limits; the emulation thread must not be running.
struct LoopCounters {
    std::int32_t frameInstrCount = 0;
    std::uint64_t earlierFramesCount = 0;
    std::uint64_t ticks = 0;
    bool operator==(const LoopCounters&) const = default;
};
LoopCounters loopCounters();
void setLoopCounters(const LoopCounters& counters);

// Prepares a run: lastTick and frameInstrCount as at thread start, the counters
// and the stop request cleared, then the power-on state. The limits stay as they are.
void startEmulation();

// The boot phase: steps while pc >= 0xA4000000. Returns nothing when the phase ended, or why it
// stopped before.
std::optional<StopReason> runBootPhase();

// The interpreter's loop, from wherever the machine stands (the boot phase first while pc is
// still in it), until something stops it. After any stop, calling it again resumes the same run:
// no power-on, the counts, ticks and time stamps go on. Each entry takes the limits as they are
// now. runEmulation (Engine.h) runs it when the interpreter is the engine.
StopReason runInterpreter();

// --- Per-instruction hooks -------------------------------------------------------------------
// A hook sees every instruction the loop executes, delay slots included, just before it runs
// (after the frame tick and the interrupt entry of its step). It may ask for a break:
// - for an ordinary instruction the loop stops before executing it (its count taken back), with
//   pc at its address;
// - for an instruction in a branch's delay slot the slot still runs and the branch completes;
//   the loop stops before the next instruction it fetches (the branch's target, or the
//   interrupt vector when an interrupt is taken there), so a branch and its slot are never split.
// A hook may also see the start of each step that begins with the frame tick or an interrupt
// entry (stepStart), before them, with pc where the step begins, and ask for a break there: the
// loop then stands exactly as a run whose instruction limit is that count stops, and makes the
// tick and the entry once resumed; the instruction hook is then asked as usual. (For any other
// step its start and its instruction are one place, which the instruction hook sees.)
// Resuming after a break executes the held instruction (or step) without honouring a break for
// it again (the hooks still see it), so a breakpoint at pc does not hold the loop twice.
struct InstructionHook {
    bool (*before)(void* context, std::uint32_t address, std::uint32_t word, bool inDelaySlot);
    void* context = nullptr;
    bool (*stepStart)(void* context) = nullptr;
};

// Where the hooked loop stands held: nowhere, at a step's start (before its tick and interrupt
// entry), or before an instruction (its step's interrupt entry made). Resuming runs on from there
// without asking for a break again at the same place. A machine state does not keep it (a state
// file is taken between steps); the debugger's history keeps it with each checkpoint and sets it
// back with the state.
enum class HeldAt : std::uint8_t { kNone, kStepStart, kInstruction };
HeldAt heldAt();
void setHeldAt(HeldAt at);
// Whether the hooked loop stands at a break its hook asked for (heldAt() is not kNone).
bool heldAtBreak();

// The same loop as runInterpreter with `hook` called before every instruction: a separate copy,
// so the normal loop pays nothing for it; it interprets whatever engine is chosen. The hook is
// installed for the step and the delay-slot step for the duration of the call and removed however
// the call ends.
StopReason runInterpreterHooked(InstructionHook hook);

// Asks a running loop to stop at its next frame tick or after the blocking call it is in.
void requestStop();

namespace loop {
// Puts the loop back as at program start.
void resetForTest();
}  // namespace loop
