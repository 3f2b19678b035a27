// Controller: the one way between the windows and the emulation thread.
//
// The main window and the debugger window ask the controller to start, hold, resume, step,
// reset and stop the run and to put an image in or take it out; none of them calls the thread
// protocol (threadctl) or the break controller's run functions itself, and none reads another
// window's state. They learn what happened from the controller's signals, always on the
// user-interface thread: held (with its cause), resumed, stopped and imageChanged. The debugger
// mode (pelko64 --debugger) is the controller's: in it Start runs the debug copy of the loop,
// whose settings the debugger window fills in when aboutToRun is signalled.
#pragma once

#include <QObject>

#include "memory/RomImage.h"

namespace pelko {
// Why the run holds.
enum class HoldCause {
    kPause,        // Pause asked for it
    kReset,        // Reset: held in the power-on state
    kBreak,        // the debug loop held by itself: a break or the end of a step
    kStateLoaded,  // Load State put the held machine into a file's state
};
}  // namespace pelko

class EmulationController : public QObject {
    Q_OBJECT

  public:
    explicit EmulationController(bool debuggerMode, QObject* parent = nullptr);
    ~EmulationController() override;

    bool debuggerMode() const { return debuggerMode_; }
    // The run in progress was started with the debug loop: the mode is on and the fast loop was
    // not asked for at its Start.
    bool debugLoopRunning() const { return debugLoopRunning_; }
    // "Fast loop": Start runs the normal loop even in the debugger mode.
    void setFastLoop(bool fast) { fastLoop_ = fast; }

    // A run exists (running or held); it holds; the processor may be read (no run, or it holds).
    bool runExists() const;
    bool runHeld() const;
    bool atRest() const { return !runExists() || runHeld(); }
    // Step is possible: the debug loop's run holds.
    bool canStep() const { return debugLoopRunning_ && runHeld(); }

    // A new run from power-on; a run that exists is stopped first. Signals resumed.
    void start();
    // The run holds at its next frame tick (or once its open message is answered). Signals held.
    void hold();
    // The held run goes on where it stood; with no run held (a load ended it), a new one
    // starts. Signals resumed.
    void resume();
    // The debug loop's hold only: one step of the loop, then it holds again by itself (held with
    // kBreak). Signals resumed.
    void step();
    // The run holds and the machine is put into its power-on state (RDRAM kept); without a run
    // the power-on state is applied at once. Signals held.
    void reset();
    // Ends the run and waits for its thread; signals stopped when there was one.
    void stop();
    // After a machine state was put into the held run.
    void stateLoaded();

    // A new cartridge in a machine switched on afresh: the run is stopped, the read image
    // installed, and RDRAM and the device state are as a fresh process has them. Signals
    // imageChanged.
    void installImage(rom::ReadImage&& image, rom::RomInfo& info);
    // Close ROM: the run stopped, the image emptied. Signals imageChanged.
    void closeImage();

  signals:
    // Before the debug loop runs (start, resume, step): the break settings are taken now.
    void aboutToRun();
    void held(pelko::HoldCause cause);
    void resumed();
    void stopped();
    void imageChanged();

  private:
    void startThread();
    void heldByItself();

    bool debuggerMode_;
    bool fastLoop_ = false;
    bool debugLoopRunning_ = false;
};
