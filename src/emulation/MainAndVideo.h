// MainAndVideo: the fetch-execute loop, the delay-slot step and the frame tick.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

inline constexpr std::int32_t kFrameLength = 625000;  // instructions per frame tick
inline constexpr std::uint32_t kBootPhaseEnd = 0xA4000000;

// Instructions executed since the last frame tick, delay slots included.
extern std::int32_t frameInstrCount;
// The routine branches and jumps call to run their delay slot: stepDelaySlot.
extern void (*delaySlotStep)();
// The tick counter when the previous frame tick ended, and the last rate's integer part.
extern std::uint32_t lastTick;
extern std::int32_t frameRate;

// Counts the delay slot, moves pc onto it and executes it.
void stepDelaySlot();

// The frame-rate text for an interval of `elapsed` milliseconds; sets frameRate. An interval
// below 1 ms (the tick counter's resolution) is shown as 1 ms: "~ 1000,00".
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
    std::atomic<bool> stopRequest{false};  // may be set from any thread
    std::uint64_t instructionLimit = 0;    // stop once this many counts have run (0: none)
    std::uint64_t frameLimit = 0;          // stop after this many frame ticks (0: none)
};
extern LoopControl loopControl;

// Instructions counted since the loop was started, and frame ticks since then.
std::uint64_t countedInstructions();
std::uint64_t frameTicks();

// Prepares a run: lastTick, delaySlotStep and frameInstrCount as at thread start, the counters
// and limits cleared, then the power-on state.
void startEmulation();

// One step: count (frame tick when due), the interrupt test, fetch and execute, r0 cleared,
// pc += 4. Returns false instead of executing when the loop has to stop.
bool executeStep();

// The boot phase (while pc >= 0xA4000000) and then the main phase; both return only when
// loopControl says stop. runBootPhase returns false when it stopped before the phase ended.
bool runBootPhase();
void runMainPhase();
// Boot phase, then main phase.
void runEmulation();

// The same loop with every executed instruction, delay slots included, passed to `trace` first.
using TraceSink = void (*)(std::uint32_t address, std::uint32_t word);
void runEmulationTraced(TraceSink trace);

// Asks a running loop to stop at its next frame tick or after the blocking call it is in.
void requestStop();

namespace loop {
void resetForTest();
}
