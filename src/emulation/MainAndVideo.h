// MainAndVideo: the fetch-execute loop, the delay-slot step and the frame tick.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr std::int32_t kFrameLength = 625000;  // instructions per frame tick
inline constexpr std::uint32_t kBootPhaseEnd = 0xA4000000;

// Instructions executed since the last frame tick, delay slots included.
extern std::int32_t frameInstrCount;
// The tick counter when the previous frame tick ended, and the last rate's integer part.
extern std::uint32_t lastTick;
extern std::int32_t frameRate;

// Counts the delay slot, moves pc onto it and executes it: the value of delaySlotStep.
void stepDelaySlot();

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

// What makes a running loop return. The loop looks at it only at frame ticks and after blocking
// calls into the host, never per instruction.
struct LoopControl {
    std::atomic<bool> stopRequest{false};  // may be set from any thread; a stop consumes it
    std::uint64_t instructionLimit = 0;    // stop once this many counts have run (0: none)
    std::uint64_t frameLimit = 0;          // stop after this many frame ticks (0: none)
};
extern LoopControl loopControl;

// Why the loop returned. It always stops between two steps, before the next step counts, so the
// machine stands exactly where a run without the stop stands after the same count, and a resume
// goes on from there as if nothing had happened.
enum class StopReason {
    kInstructionLimit,  // the next step would pass loopControl.instructionLimit
    kFrameLimit,        // the frame tick that reached loopControl.frameLimit has run
    kStopRequest,       // requestStop(), seen at a frame tick or after a blocking host call
    kBreak,             // a hook asked for it; pc is the instruction it held before
};
const char* stopReasonName(StopReason reason);

// Instructions counted since the run was started, and frame ticks since then.
std::uint64_t countedInstructions();
std::uint64_t frameTicks();

// The counters a run goes on from, as a machine state keeps them: the count of the current frame,
// the counts of the frames before it and the frame ticks since Start (countedInstructions is the
// first two together). Setting them also sets the step threshold that follows from them and the
// limits; the emulation thread must not be running.
struct LoopCounters {
    std::int32_t frameInstrCount = 0;
    std::uint64_t retiredCount = 0;
    std::uint64_t ticks = 0;
    bool operator==(const LoopCounters&) const = default;
};
LoopCounters loopCounters();
void setLoopCounters(const LoopCounters& counters);

// Prepares a run: lastTick, delaySlotStep and frameInstrCount as at thread start, the counters
// and the stop request cleared, then the power-on state. The limits stay as they are.
void startEmulation();

// One step: count (frame tick when due), the interrupt test, fetch and execute, r0 cleared,
// pc += 4. Returns the reason instead of executing when the loop has to stop.
std::optional<StopReason> executeStep();

// The boot phase: steps while pc >= 0xA4000000. Returns nothing when the phase ended, or why it
// stopped before.
std::optional<StopReason> runBootPhase();

// The loop, from wherever the machine stands (the boot phase first while pc is still in it),
// until something stops it. After any stop, calling it again resumes the same run: no power-on,
// the counts, ticks and time stamps go on. Each entry takes the limits as they are now.
StopReason runEmulation();

// --- The instruction accounting both engines share ------------------------------------------
// The count compare's threshold: the step whose count reaches it takes the rare path (frame tick,
// limits, stop request), where everything that "the same count" means is decided. An engine that
// runs several instructions at once adds their counts itself only while every step start among
// them stays below stepLimit, and runs any step that could reach it through executeStep, so the
// frame ticks, limits and stops fall at the same counts with either engine.
std::int32_t currentStepLimit();
// Takes the limits and a pending stop request into stepLimit, at the entry of a run.
void beginRun();

// The engine runEmulation runs: the interpreter (the reference, on every host) or the block
// translator (x86-64 only; see src/recompiler). The hooked loop always interprets.
enum class Engine { kInterpreter, kRecompiler };
void setEngine(Engine engine);
Engine activeEngine();
// The engine a program runs unless told otherwise: the recompiler where it translates (x86-64),
// the interpreter elsewhere. runEmulation starts with it.
Engine defaultEngine();
const char* engineName(Engine engine);

// --- Per-instruction hooks -------------------------------------------------------------------
// A hook sees every instruction the loop executes, delay slots included, just before it runs
// (after the frame tick and the interrupt entry of its step). It may ask for a break:
// - for an ordinary instruction the loop stops before executing it (its count taken back), with
//   pc at its address;
// - for an instruction in a branch's delay slot the slot still runs and the branch completes;
//   the loop stops before the next instruction it fetches (the branch's target, or the
//   interrupt vector when an interrupt is taken there), so a branch and its slot are never split.
// Resuming after a break executes the held instruction without honouring a break for it (the
// hook still sees it), so a breakpoint at pc does not hold the loop twice.
struct InstructionHook {
    bool (*before)(void* context, std::uint32_t address, std::uint32_t word, bool inDelaySlot);
    void* context = nullptr;
};

// Whether the hooked loop stands at a break its hook asked for: the instruction at pc is the next
// to run, its step's interrupt entry made, and resuming runs it without asking for a break again.
// A machine state does not keep it (a state file is taken between steps); the debugger's history
// keeps it with each checkpoint and sets it back with the state.
bool heldAtBreak();
void setHeldAtBreak(bool held);

// The same loop as runEmulation with `hook` called before every instruction: a separate copy,
// so the normal loop pays nothing for it. The hook is installed for the step and the delay-slot
// step for the duration of the call and removed however the call ends.
StopReason runEmulationHooked(InstructionHook hook);

// Asks a running loop to stop at its next frame tick or after the blocking call it is in.
void requestStop();

namespace loop {
// Puts the loop back as at program start (the default engine included).
void resetForTest();
}  // namespace loop
