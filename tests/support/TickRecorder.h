// TickRecorder: the machine at every frame tick of a run, for tests that compare the engines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "emulation/CpuState.h"
#include "emulation/Loop.h"

// The processor, the loop's counters and the start of rdram at one point of a run.
struct Snapshot {
    CpuState cpu;
    LoopCounters counters;
    std::vector<std::uint8_t> rdram;
    bool operator==(const Snapshot&) const = default;
};

// The processor, the counters and the first `rdramBytes` of rdram as they stand.
Snapshot snapshot(std::size_t rdramBytes);

// For its life, every frame tick converts the frame as the runner's does and then appends a
// snapshot (of `rdramBytes` of rdram) to `ticks`. One at a time.
class TickRecorder {
  public:
    TickRecorder(std::vector<Snapshot>& ticks, std::size_t rdramBytes);
    ~TickRecorder();
    TickRecorder(const TickRecorder&) = delete;
    TickRecorder& operator=(const TickRecorder&) = delete;

  private:
    FrameDrawScope draw_;
};
