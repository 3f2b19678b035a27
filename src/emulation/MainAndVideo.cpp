// MainAndVideo: the fetch-execute loop, the delay-slot step and the frame tick.
//
// The step is the hot path of the whole program: one count and compare, the interrupt test, one
// fetch through the page table, one indirect call, r0 cleared and pc advanced. Everything else,
// the frame tick, limits and stop requests, hides behind the single count compare: its threshold
// `stepLimit` is the frame length unless a limit or a stop request needs the loop's attention
// earlier, in which case it is lowered and the rare path sorts out what is due.
#include "emulation/MainAndVideo.h"

#include <algorithm>
#include <cstdio>

#include "cpu/R4300i.h"
#include "cpu/interrupts.h"
#include "emulation/FrameBuffer.h"
#include "memory/memory.h"
#include "platform/Host.h"

std::int32_t frameInstrCount;
void (*delaySlotStep)();
std::uint32_t lastTick;
std::int32_t frameRate;
void (*frameDraw)() = convertFrameOnly;
LoopControl loopControl;

namespace {
std::int32_t stepLimit = kFrameLength;
// Counts of the frames before the current one, and the frame ticks of this run.
std::uint64_t retiredCount = 0;
std::uint64_t ticks = 0;

// Lowers the threshold so the next step takes the rare path.
void noticeStop() {
    if (loopControl.stopRequest.load(std::memory_order_relaxed)) stepLimit = 0;
}

void updateStepLimit() {
    std::int64_t limit = kFrameLength;
    if (loopControl.instructionLimit != 0) {
        // The step whose count would pass the limit is the one to stop at.
        const auto room = static_cast<std::int64_t>(loopControl.instructionLimit) -
                          static_cast<std::int64_t>(retiredCount) + 1;
        limit = std::clamp<std::int64_t>(room, 0, limit);
    }
    stepLimit = static_cast<std::int32_t>(limit);
}

// The rare path of the step, after the count reached stepLimit. Returns false when the step
// must not run: its count is taken back and the loop returns.
bool countLimitReached() {
    if (loopControl.instructionLimit != 0 &&
        retiredCount + static_cast<std::uint64_t>(frameInstrCount) > loopControl.instructionLimit) {
        --frameInstrCount;
        return false;
    }
    if (frameInstrCount >= kFrameLength) {
        retiredCount += static_cast<std::uint64_t>(frameInstrCount - 1);
        frameTick();
        ++ticks;
        if (loopControl.frameLimit != 0 && ticks >= loopControl.frameLimit) {
            --frameInstrCount;
            updateStepLimit();
            return false;
        }
    }
    if (loopControl.stopRequest.load(std::memory_order_relaxed)) {
        --frameInstrCount;
        return false;
    }
    updateStepLimit();
    return true;
}

TraceSink traceSink = nullptr;

void stepDelaySlotTraced() {
    ++frameInstrCount;
    pc += 4;
    const std::uint32_t w = fetchWord(pc);
    traceSink(pc, w);
    handlerTable[w >> 26](w);
}

template <bool Traced>
[[gnu::always_inline]] inline bool step() {
    if (++frameInstrCount >= stepLimit) [[unlikely]] {
        if (!countLimitReached()) return false;
    }
    if (interruptPending()) takeInterrupt();
    const std::uint32_t w = fetchWord(pc);
    if constexpr (Traced) traceSink(pc, w);
    handlerTable[w >> 26](w);
    gpr[0].lo = 0;
    pc += 4;
    return true;
}

template <bool Traced>
bool bootPhase() {
    while (pc >= kBootPhaseEnd) {
        if (!step<Traced>()) return false;
    }
    return true;
}

template <bool Traced>
void mainPhase() {
    for (;;) {
        if (!step<Traced>()) return;
    }
}
}  // namespace

void stepDelaySlot() {
    ++frameInstrCount;
    pc += 4;
    executeAtPc();
}

std::string frameRateText(std::int32_t elapsed) {
    // The arithmetic runs in the 64-bit-significand format, which makes 40 ms exactly 25.
    const long double ms = elapsed < 1 ? 1.0L : static_cast<long double>(elapsed);
    const long double rate = 1.0L / (ms / 1000.0L);
    frameRate = static_cast<std::int32_t>(rate);
    const auto hundredths =
        static_cast<std::int32_t>(rate * 100.0L - static_cast<long double>(frameRate) * 100.0L);
    char text[96];
    std::snprintf(text, sizeof text, "~ %d,%02d FPS (This is only the fps of Pelko64 screen)",
                  static_cast<int>(frameRate), static_cast<int>(hundredths));
    return text;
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
    return retiredCount + static_cast<std::uint64_t>(std::max(frameInstrCount, 0));
}
std::uint64_t frameTicks() { return ticks; }

void startEmulation() {
    lastTick = 0;
    delaySlotStep = stepDelaySlot;
    frameInstrCount = 0;
    retiredCount = 0;
    ticks = 0;
    loopControl.stopRequest.store(false);
    host::afterBlockingCall = noticeStop;
    updateStepLimit();
    powerOnReset();
}

bool executeStep() { return step<false>(); }

// Each entry into the loop takes the limits as they are now.
bool runBootPhase() {
    updateStepLimit();
    return bootPhase<false>();
}
void runMainPhase() {
    updateStepLimit();
    mainPhase<false>();
}

void runEmulation() {
    updateStepLimit();
    if (bootPhase<false>()) mainPhase<false>();
}

void runEmulationTraced(TraceSink trace) {
    updateStepLimit();
    traceSink = trace;
    delaySlotStep = stepDelaySlotTraced;
    if (bootPhase<true>()) mainPhase<true>();
    delaySlotStep = stepDelaySlot;
}

void requestStop() { loopControl.stopRequest.store(true); }

void loop::resetForTest() {
    frameInstrCount = 0;
    delaySlotStep = stepDelaySlot;
    lastTick = 0;
    frameRate = 0;
    frameDraw = convertFrameOnly;
    loopControl.stopRequest.store(false);
    loopControl.instructionLimit = 0;
    loopControl.frameLimit = 0;
    retiredCount = 0;
    ticks = 0;
    stepLimit = kFrameLength;
    host::afterBlockingCall = noticeStop;
}
