// TickRecorder: snapshots at the frame ticks through the frame draw's scope.
#include "support/TickRecorder.h"

#include "emulation/FrameBuffer.h"
#include "memory/memory.h"

namespace {
// Lets a plain callback without arguments reach the active recorder's list and size. The
// constructor sets both after installing the callback, and the destructor clears the pointer
// before draw_ is destroyed, so recordTick checks for null.
std::vector<Snapshot>* recording = nullptr;
std::size_t recordedBytes = 0;

void recordTick() {
    convertFrameOnly();
    if (recording != nullptr) recording->push_back(snapshot(recordedBytes));
}
}  // namespace

Snapshot snapshot(std::size_t rdramBytes) {
    return {captureCpuState(), loopCounters(),
            std::vector<std::uint8_t>(rdram, rdram + rdramBytes)};
}

TickRecorder::TickRecorder(std::vector<Snapshot>& ticks, std::size_t rdramBytes)
    : draw_(recordTick) {
    recording = &ticks;
    recordedBytes = rdramBytes;
}

TickRecorder::~TickRecorder() { recording = nullptr; }
