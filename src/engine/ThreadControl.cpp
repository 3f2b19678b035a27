// ThreadControl: the emulation thread's protocol.
//
// The user-interface thread says what it wants (`wanted`); the emulation thread reports where it
// is (`state`). Both live under one mutex. The loop itself is stopped through the core's stop
// request, which the loop consumes when it returns; the thread then looks at `wanted` again.
#include "engine/ThreadControl.h"

#include <condition_variable>
#include <mutex>

#include "cpu/R4300i.h"
#include "devices/PowerOn.h"
#include "emulation/Loop.h"
#include "engine/Engine.h"

namespace threadctl {
namespace {
enum class Wanted { kRun, kHold, kEnd };
enum class State { kNone, kRunning, kHeld, kEnded };

std::mutex mutex;
std::condition_variable changed;
Wanted wanted = Wanted::kRun;
State state = State::kNone;
Platform platform{};
Loop runLoop = runEmulation;
bool heldByItself = false;  // the last hold came from a break, not from hold()

bool heldOrEnded() {
    const std::lock_guard lock(mutex);
    return state == State::kHeld || state == State::kEnded;
}
bool ended() {
    const std::lock_guard lock(mutex);
    return state == State::kEnded;
}

// The thread body: power-on, then the loop for as long as the user-interface thread wants it,
// holding whenever it asks.
void body() {
    startEmulation();
    std::unique_lock lock(mutex);
    for (;;) {
        if (wanted == Wanted::kEnd) break;
        if (wanted == Wanted::kHold) {
            // The hold is met here. A hold asked for while the loop was not running (a resume
            // and a hold before this thread woke) left its stop request behind: it would end
            // the next run before its first step, and a step asked for from this hold with it.
            loopControl.stopRequest.store(false);
            state = State::kHeld;
            changed.notify_all();
            if (heldByItself) {
                heldByItself = false;
                lock.unlock();
                if (platform.heldByBreak != nullptr) platform.heldByBreak();
                lock.lock();
                continue;
            }
            // A resume marks the run as running at once; a hold asked for again before this
            // thread woke must find it held again, so the thread wakes for either.
            changed.wait(lock, [] { return wanted != Wanted::kHold || state != State::kHeld; });
            continue;
        }
        state = State::kRunning;
        lock.unlock();
        // Returns on a stop request or, in a debugging loop, a break; a request made while the
        // thread was not in the loop stops it at once.
        const StopReason reason = runLoop();
        lock.lock();
        if (reason == StopReason::kBreak && wanted == Wanted::kRun) {
            wanted = Wanted::kHold;
            heldByItself = true;
        }
    }
    state = State::kEnded;
    changed.notify_all();
}
}  // namespace

void install(const Platform& p) { platform = p; }

bool exists() {
    const std::lock_guard lock(mutex);
    return state != State::kNone;
}

bool held() {
    const std::lock_guard lock(mutex);
    return state == State::kHeld;
}

void start(Loop loop) {
    stop();
    {
        const std::lock_guard lock(mutex);
        wanted = Wanted::kRun;
        state = State::kRunning;
        runLoop = loop;
        heldByItself = false;
    }
    platform.startThread(body);
}

void hold() {
    {
        const std::lock_guard lock(mutex);
        if (state == State::kNone || wanted == Wanted::kEnd) return;
        if (wanted == Wanted::kRun) {
            wanted = Wanted::kHold;
            requestStop();
        }
    }
    platform.waitUntil(heldOrEnded);
}

void resume() {
    const std::lock_guard lock(mutex);
    if (state == State::kNone || wanted != Wanted::kHold) return;
    wanted = Wanted::kRun;
    // From here on the machine belongs to the emulation thread again, woken or not.
    if (state == State::kHeld) state = State::kRunning;
    changed.notify_all();
}

void reset() {
    hold();
    if (held()) powerOnReset();
}

void stop() {
    {
        const std::lock_guard lock(mutex);
        if (state == State::kNone) return;
        wanted = Wanted::kEnd;
        requestStop();
        changed.notify_all();
    }
    platform.waitUntil(ended);
    platform.joinThread();
    const std::lock_guard lock(mutex);
    state = State::kNone;
}

void resetForTest() {
    const std::lock_guard lock(mutex);
    wanted = Wanted::kRun;
    state = State::kNone;
    runLoop = runEmulation;
    heldByItself = false;
}
}  // namespace threadctl
