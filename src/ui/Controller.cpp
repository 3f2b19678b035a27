// Controller: the windows' requests to the thread protocol and the break controller, and the
// signals that tell the windows what became of them.
#include "ui/Controller.h"

#include "cpu/R4300i.h"
#include "debugger/BreakControl.h"
#include "devices/PowerOn.h"
#include "emulation/MachineState.h"
#include "engine/ThreadControl.h"
#include "ui/QtHost.h"

namespace {
// The machine as a fresh process has it, for the image now loaded: every buffer zero (RDRAM, the
// signal processor's memory, the device register pages, the PIF page, the converted picture),
// the processor's registers and the loop's counters zero, the cartridge storage as loaded. The
// next Start's power-on sets the registers it sets; Reset, unlike this, keeps RDRAM.
void switchOnAfresh() {
    machine::State fresh;
    for (std::size_t i = 0; i < machine::kBufferCount; ++i) {
        fresh.buffers[i].assign(machine::bufferInfo(static_cast<machine::Buffer>(i)).size, 0);
    }
    fresh.image = rom::loadedIdentity();
    machine::restore(fresh);
}
}  // namespace

EmulationController::EmulationController(bool debuggerMode, QObject* parent)
    : QObject(parent), debuggerMode_(debuggerMode) {
    // A hold the debug loop came to by itself, heard on the user-interface thread.
    qthost::setBreakListener([this] { heldByItself(); });
}

EmulationController::~EmulationController() { qthost::setBreakListener(nullptr); }

bool EmulationController::runExists() const { return threadctl::exists(); }
bool EmulationController::runHeld() const { return threadctl::held(); }

void EmulationController::startThread() {
    debugLoopRunning_ = debuggerMode_ && !fastLoop_;
    if (debugLoopRunning_) {
        emit aboutToRun();
        breakctl::startRun();
        threadctl::start(breakctl::runDebugLoop);
    } else {
        threadctl::start();
    }
}

void EmulationController::start() {
    startThread();
    emit resumed();
}

void EmulationController::hold() {
    threadctl::hold();
    emit held(pelko::HoldCause::kPause);
}

void EmulationController::resume() {
    if (threadctl::held()) {
        if (debugLoopRunning_) emit aboutToRun();
        threadctl::resume();
    } else {
        startThread();
    }
    emit resumed();
}

void EmulationController::step() {
    if (!canStep()) return;
    emit aboutToRun();
    breakctl::requestStep();
    threadctl::resume();
    emit resumed();
}

void EmulationController::reset() {
    if (threadctl::exists()) {
        threadctl::reset();
    } else {
        powerOnReset();
    }
    emit held(pelko::HoldCause::kReset);
}

void EmulationController::stop() {
    if (!threadctl::exists()) return;
    // Handler messages the thread waits for are closed, so that it reaches its stop.
    qthost::endHandlerMessages();
    threadctl::stop();
    qthost::allowHandlerMessages();
    debugLoopRunning_ = false;
    emit stopped();
}

void EmulationController::stateLoaded() { emit held(pelko::HoldCause::kStateLoaded); }

void EmulationController::installImage(rom::ReadImage&& image, rom::RomInfo& info) {
    stop();
    rom::installImage(std::move(image), info);
    switchOnAfresh();
    emit imageChanged();
}

void EmulationController::closeImage() {
    stop();
    closeRomImage();
    emit imageChanged();
}

void EmulationController::heldByItself() {
    // A stop, or a resume, may have come first.
    if (!threadctl::held()) return;
    emit held(pelko::HoldCause::kBreak);
}
