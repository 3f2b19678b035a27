// Loop: the fetch-execute loop, the delay-slot step and the frame tick.
//
// The step is the hot path of the whole program: one count and compare, the interrupt test, one
// fetch through the page table, one indirect call, r0 cleared and pc advanced. Everything else,
// the frame tick, limits and stop requests, hides behind the single count compare: its threshold
// `stepLimit` is the frame length unless a limit or a stop request needs the loop's attention
// earlier, in which case it is lowered and the rare path sorts out what is due.
#include "emulation/Loop.h"

#include <algorithm>

#include "cpu/InstructionTable.h"
#include "cpu/R4300i.h"
#include "devices/PowerOn.h"
#include "devices/interrupts.h"
#include "emulation/FrameBuffer.h"
#include "memory/memory.h"
#include "platform/Host.h"

std::int32_t frameInstrCount;
std::uint32_t lastTick;
std::int32_t frameRate;
void (*frameDraw)() = convertFrameOnly;
LoopControl loopControl;

namespace {
// Where the hooked loop stands between its calls.
struct HookedHold {
    // A break asked for inside a delay slot, taken before the next fetch.
    bool breakPending = false;
    // Where it holds: the first instruction after a break runs whatever the hook says.
    HeldAt held = HeldAt::kNone;
};

// The loop's own state besides the design's variables (frameInstrCount, lastTick, frameRate) and
// the limits: startEmulation and the test reset start it afresh with = {}.
struct RunState {
    std::int32_t stepLimit = kFrameLength;  // the threshold of the step's count compare
    std::uint64_t earlierFramesCount = 0;   // the counts of the frames before the current one
    std::uint64_t ticks = 0;                // the frame ticks of this run
    StopReason stopReason = StopReason::kStopRequest;
    HookedHold hold;
};
RunState loopState;

// Lowers the threshold so the next step takes the rare path.
void noticeStop() {
    if (loopControl.stopRequest.load(std::memory_order_relaxed)) loopState.stepLimit = 0;
}

void updateStepLimit() {
    std::int64_t limit = kFrameLength;
    if (loopControl.instructionLimit != 0) {
        // The step whose count would pass the limit is the one to stop at.
        const auto room = static_cast<std::int64_t>(loopControl.instructionLimit) -
                          static_cast<std::int64_t>(loopState.earlierFramesCount) + 1;
        limit = std::clamp<std::int64_t>(room, 0, limit);
    }
    loopState.stepLimit = static_cast<std::int32_t>(limit);
}

// A frame limit the ticks have already reached: a run resumed, or a state loaded, past it.
bool frameLimitReached() {
    return loopControl.frameLimit != 0 && loopState.ticks >= loopControl.frameLimit;
}

// The rare path of the step, after the count reached stepLimit. Returns false when the step
// must not run: its count is taken back, stopReason says why and the loop returns.
bool countLimitReached() {
    if (loopControl.instructionLimit != 0 &&
        loopState.earlierFramesCount + static_cast<std::uint64_t>(frameInstrCount) >
            loopControl.instructionLimit) {
        --frameInstrCount;
        loopState.stopReason = StopReason::kInstructionLimit;
        return false;
    }
    // Reached before this run began: it stops before its first step, as an instruction limit
    // already reached does, instead of running on to the next tick.
    if (frameLimitReached()) {
        --frameInstrCount;
        loopState.stopReason = StopReason::kFrameLimit;
        return false;
    }
    if (frameInstrCount >= kFrameLength) {
        loopState.earlierFramesCount += static_cast<std::uint64_t>(frameInstrCount - 1);
        frameTick();
        ++loopState.ticks;
        if (frameLimitReached()) {
            --frameInstrCount;
            updateStepLimit();
            loopState.stopReason = StopReason::kFrameLimit;
            return false;
        }
    }
    if (loopControl.stopRequest.exchange(false, std::memory_order_relaxed)) {
        --frameInstrCount;
        loopState.stopReason = StopReason::kStopRequest;
        return false;
    }
    updateStepLimit();
    return true;
}

// The hook in force, installed and put back by HookScope.
InstructionHook activeHook{};

bool hookAsksBreak(std::uint32_t address, std::uint32_t w, bool inDelaySlot) {
    return activeHook.before(activeHook.context, address, w, inDelaySlot);
}

void stepDelaySlotHooked() {
    ++frameInstrCount;
    pc += 4;
    const std::uint32_t w = fetchWord(pc);
    if (hookAsksBreak(pc, w, true)) loopState.hold.breakPending = true;
    dispatch(w);
}

// Installs a hook for the step and the delay-slot step, and puts back what was there however
// the loop ends.
class HookScope {
  public:
    explicit HookScope(InstructionHook hook)
        : savedHook_(activeHook), delaySlot_(stepDelaySlotHooked) {
        activeHook = hook;
    }
    ~HookScope() { activeHook = savedHook_; }
    HookScope(const HookScope&) = delete;
    HookScope& operator=(const HookScope&) = delete;

  private:
    InstructionHook savedHook_;
    DelaySlotStepScope delaySlot_;
};

template <bool Hooked>
[[gnu::always_inline]] inline bool step() {
    if constexpr (Hooked) {
        // A step that begins with the frame tick or an interrupt entry: the step-start hook may
        // hold before them, where a run with an instruction limit stops. Any other step's start
        // is the same place as its instruction, which the instruction hook sees.
        if (loopState.hold.held == HeldAt::kNone && activeHook.stepStart != nullptr &&
            (frameInstrCount + 1 >= kFrameLength || interruptPending()) &&
            activeHook.stepStart(activeHook.context)) {
            loopState.stopReason = StopReason::kBreak;
            loopState.hold.held = HeldAt::kStepStart;
            return false;
        }
    }
    if (++frameInstrCount >= loopState.stepLimit) [[unlikely]] {
        if (!countLimitReached()) return false;
    }
    if (interruptPending()) takeInterrupt();
    const std::uint32_t w = fetchWord(pc);
    if constexpr (Hooked) {
        const bool asked = hookAsksBreak(pc, w, false) || loopState.hold.breakPending;
        loopState.hold.breakPending = false;
        if (asked && loopState.hold.held != HeldAt::kInstruction) {
            --frameInstrCount;
            loopState.stopReason = StopReason::kBreak;
            loopState.hold.held = HeldAt::kInstruction;
            return false;
        }
        loopState.hold.held = HeldAt::kNone;
    }
    dispatch(w);
    gpr[0].lo = 0;
    pc += 4;
    return true;
}

// The boot phase (pc >= 0xA4000000) and the main phase run the same step, so one loop serves
// both; only runBootPhase needs to see where the first ends.
template <bool Hooked>
StopReason run() {
    beginRun();
    for (;;) {
        if (!step<Hooked>()) return loopState.stopReason;
    }
}
}  // namespace

void stepDelaySlot() {
    ++frameInstrCount;
    pc += 4;
    executeAtPc();
}

namespace {
// The normal loop's delay-slot step is delaySlotStep's value for the whole program; the hooked
// loop replaces it for the length of its runs.
const DelaySlotStepScope loopsDelaySlotStep(stepDelaySlot);
}  // namespace

std::string frameRateText(std::int32_t elapsed) {
    // The arithmetic runs in the 64-bit-significand format, which makes 40 ms exactly 25.
    const long double ms = elapsed == 0 ? 1.0L : static_cast<long double>(elapsed);
    const long double rate = 1.0L / (ms / 1000.0L);
    frameRate = static_cast<std::int32_t>(rate);
    const auto hundredths =
        static_cast<std::int32_t>(rate * 100.0L - static_cast<long double>(frameRate) * 100.0L);
    // Two digits: a leading zero for anything below 10 (negative hundredths included, which
    // only a wrapped tick counter produces).
    return "~ " + std::to_string(frameRate) + (hundredths < 10 ? ",0" : ",") +
           std::to_string(hundredths) + " FPS (This is only the fps of Pelko64 screen)";
}

void frameTick() {
    const std::uint32_t now = host::tickCount();
    const auto elapsed = static_cast<std::int32_t>(now - lastTick);
    host::setStatusText(frameRateText(elapsed));
    host::synchronize(frameDraw);
    frameInstrCount = 1;
    lastTick = host::tickCount();
}

std::uint64_t countedInstructions() {
    return loopState.earlierFramesCount + static_cast<std::uint64_t>(std::max(frameInstrCount, 0));
}
std::uint64_t frameTicks() { return loopState.ticks; }

LoopCounters loopCounters() {
    return {frameInstrCount, loopState.earlierFramesCount, loopState.ticks};
}

void setLoopCounters(const LoopCounters& counters) {
    frameInstrCount = counters.frameInstrCount;
    loopState.earlierFramesCount = counters.earlierFramesCount;
    loopState.ticks = counters.ticks;
    updateStepLimit();
}

void startEmulation() {
    lastTick = 0;
    frameInstrCount = 0;
    loopState = {};
    loopControl.stopRequest.store(false);
    host::afterBlockingCall = noticeStop;
    updateStepLimit();
    powerOnReset();
}

std::optional<StopReason> executeStep() {
    if (step<false>()) return std::nullopt;
    return loopState.stopReason;
}

std::optional<StopReason> runBootPhase() {
    beginRun();
    while (pc >= kBootPhaseEnd) {
        if (!step<false>()) return loopState.stopReason;
    }
    return std::nullopt;
}

std::int32_t currentStepLimit() { return loopState.stepLimit; }

void beginRun() {
    updateStepLimit();
    if (frameLimitReached()) loopState.stepLimit = 0;
    noticeStop();
}

// A function of its own: the loop's code then does not depend on how much of its callers the
// optimiser folds into one (with link-time optimisation, any change elsewhere could move it).
[[gnu::noinline]] StopReason runInterpreter() { return run<false>(); }

bool heldAtBreak() { return loopState.hold.held != HeldAt::kNone; }
HeldAt heldAt() { return loopState.hold.held; }
void setHeldAt(HeldAt at) { loopState.hold = HookedHold{.held = at}; }

StopReason runInterpreterHooked(InstructionHook hook) {
    const HookScope scope(hook);
    return run<true>();
}

const char* stopReasonName(StopReason reason) {
    switch (reason) {
        case StopReason::kInstructionLimit:
            return "instruction limit";
        case StopReason::kFrameLimit:
            return "frame limit";
        case StopReason::kStopRequest:
            return "stop request";
        case StopReason::kBreak:
            return "break";
    }
    return "unknown";
}

void requestStop() { loopControl.stopRequest.store(true); }

void loop::resetForTest() {
    frameInstrCount = 0;
    lastTick = 0;
    frameRate = 0;
    loopState = {};
    static_cast<LoopLimits&>(loopControl) = {};
    loopControl.stopRequest.store(false);
    activeHook = {};
    host::afterBlockingCall = noticeStop;
}
