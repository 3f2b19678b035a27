// ThreadControl: the emulation thread's life (start, hold, resume, reset, stop), without any GUI
// toolkit, so the desktop program and the tests drive the same protocol.
//
// At most one emulation thread exists. The user-interface thread calls everything here; it never
// blocks on the emulation thread while that thread may be waiting for it: every wait runs the
// platform's waitUntil, which keeps serving the synchronised calls and message boxes the
// emulation thread asks for. The loop notices requests at frame ticks and after blocking host
// calls only, so the instruction step pays nothing for this.
#pragma once

#include "emulation/Loop.h"
#include "engine/Engine.h"

namespace threadctl {
struct Platform {
    // Creates and starts a thread running body() (the desktop program: RunPelko64, a QThread).
    void (*startThread)(void (*body)());
    // Waits until the thread started last has ended; called only once its body has returned.
    void (*joinThread)();
    // On the user-interface thread: processes its events until done() returns true.
    void (*waitUntil)(bool (*done)());
    // Optional. Called on the emulation thread, without blocking it, when the run has come to a
    // hold of its own (a break in a debugging loop): the user-interface thread should hear of it.
    void (*heldByBreak)() = nullptr;
};
void install(const Platform& platform);

// A thread exists: running, or held.
bool exists();
// The thread holds: the processor, memory and image may be read and written from the
// user-interface thread until resume, stop or start.
bool held();

// The loop a thread runs: the normal one, or a debugging copy whose breaks hold the run.
using Loop = StopReason (*)();

// Start: any existing thread is stopped and waited for, then a new thread runs `loop` from
// power-on. A break (StopReason::kBreak) holds the run as hold() would, and tells the platform.
void start(Loop loop = runEmulation);
// Holds the run at its next frame tick, or after the message box it waits for closes; returns
// once it holds. Nothing is lost: resume goes on from exactly there.
void hold();
// The held run continues where it stopped: no second thread, no power-on.
void resume();
// Holds the run, then puts the machine into its power-on state; it stays held.
void reset();
// Ends the run; returns once the thread has ended. Load ROM, Close ROM, Exit and closing the
// window call this before they touch the image.
void stop();

void resetForTest();
}  // namespace threadctl
