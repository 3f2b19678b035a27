// History: checkpoints kept as differences from the newest, and the replays that go back.
#include "debugger/History.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <vector>

#include "emulation/Loop.h"
#include "emulation/MachineState.h"

namespace history {
namespace {
// Blocks of memory kept apart: small enough that a frame's scattered stores keep little.
constexpr std::size_t kBlock = 1024;

struct Checkpoint {
    std::uint64_t count = 0;
    // The registers, counters, picture size and cartridge blocks, with no buffers.
    machine::State small;
    HeldAt held = HeldAt::kNone;  // where the loop stood held
    breakctl::ResumeState resume;
    // The blocks that differ in the next checkpoint, as they are in this one (empty for the
    // newest): block indices and their bytes, buffer by buffer.
    std::array<std::vector<std::uint32_t>, machine::kBufferCount> blocks;
    std::array<std::vector<std::uint8_t>, machine::kBufferCount> bytes;

    std::size_t kept() const {
        std::size_t n = sizeof *this;
        for (const auto& c : small.cartridge) n += c.bytes.size();
        for (std::size_t b = 0; b < machine::kBufferCount; ++b)
            n += blocks[b].size() * sizeof(std::uint32_t) + bytes[b].size();
        return n;
    }
};

bool on = false;
std::size_t limit = 0;
std::uint64_t interval = kDefaultInterval;
std::deque<Checkpoint> checkpoints;  // oldest first
machine::State newest;               // the newest checkpoint's whole state
machine::State scratch;              // a capture, or an older checkpoint rebuilt
std::size_t keptBytes = 0;           // what the checkpoints keep besides the two whole states

std::size_t wholeBytes(const machine::State& s) {
    std::size_t n = 0;
    for (const auto& b : s.buffers) n += b.capacity();
    return n;
}

void askForNext() { breakctl::replay.checkpointFrom = checkpoints.back().count + interval; }

// Puts the differences a checkpoint keeps back into `whole`, the next checkpoint's state: it is
// then the checkpoint's own.
void applyDifferences(const Checkpoint& c, machine::State& whole) {
    for (std::size_t b = 0; b < machine::kBufferCount; ++b) {
        for (std::size_t k = 0; k < c.blocks[b].size(); ++k) {
            const std::size_t at = std::size_t{c.blocks[b][k]} * kBlock;
            const std::size_t n = std::min(kBlock, whole.buffers[b].size() - at);
            std::memcpy(whole.buffers[b].data() + at, c.bytes[b].data() + k * kBlock, n);
        }
    }
}

// Appends the machine as it stands as the newest checkpoint. The whole newest state is brought
// up to date block by block: only what changed is copied, and its old contents go to the
// previous checkpoint.
void take() {
    const std::uint64_t count = countedInstructions();
    if (!checkpoints.empty() && checkpoints.back().count == count) {
        // Where the newest was taken: it is replaced (the debugger may have changed something),
        // and its predecessor becomes the newest again.
        keptBytes -= checkpoints.back().kept();
        checkpoints.pop_back();
        if (!checkpoints.empty()) {
            Checkpoint& before = checkpoints.back();
            keptBytes -= before.kept();
            applyDifferences(before, newest);
            for (std::size_t b = 0; b < machine::kBufferCount; ++b) {
                before.blocks[b].clear();
                before.bytes[b].clear();
            }
            keptBytes += before.kept();
        }
    }
    if (checkpoints.empty()) {
        machine::capture(newest);
    } else {
        Checkpoint& before = checkpoints.back();
        keptBytes -= before.kept();
        for (std::size_t b = 0; b < machine::kBufferCount; ++b) {
            const std::span<const std::uint8_t> live =
                machine::liveBuffer(static_cast<machine::Buffer>(b));
            std::vector<std::uint8_t>& whole = newest.buffers[b];
            before.blocks[b].clear();
            before.bytes[b].clear();
            machine::changedBlocks(whole, live, kBlock, before.blocks[b]);
            before.bytes[b].resize(before.blocks[b].size() * kBlock);
            for (std::size_t k = 0; k < before.blocks[b].size(); ++k) {
                const std::size_t at = std::size_t{before.blocks[b][k]} * kBlock;
                const std::size_t n = std::min(kBlock, whole.size() - at);
                std::memcpy(before.bytes[b].data() + k * kBlock, whole.data() + at, n);
                std::memcpy(whole.data() + at, live.data() + at, n);
            }
        }
        keptBytes += before.kept();
        machine::captureAllButBuffers(newest);
    }
    Checkpoint c;
    c.count = count;
    c.small.image = newest.image;
    c.small.cpu = newest.cpu;
    c.small.counters = newest.counters;
    c.small.frame = newest.frame;
    c.small.cartridge = newest.cartridge;
    c.held = heldAt();
    c.resume = breakctl::resumeState();
    keptBytes += c.kept();
    checkpoints.push_back(std::move(c));
    // The oldest go first; the newest always stays.
    while (checkpoints.size() > 1 && keptBytes + 2 * wholeBytes(newest) > limit) {
        keptBytes -= checkpoints.front().kept();
        checkpoints.pop_front();
    }
    askForNext();
}

// Checkpoint `index` rebuilt whole into `out`.
void rebuild(std::size_t index, machine::State& out) {
    out = newest;
    for (std::size_t i = checkpoints.size() - 1; i-- > index;)
        applyDifferences(checkpoints[i], out);
    const Checkpoint& c = checkpoints[index];
    out.image = c.small.image;
    out.cpu = c.small.cpu;
    out.counters = c.small.counters;
    out.frame = c.small.frame;
    out.cartridge = c.small.cartridge;
}

// The machine, the loop and the controller as at checkpoint `index`.
void restore(std::size_t index) {
    rebuild(index, scratch);
    machine::restore(scratch);
    setHeldAt(checkpoints[index].held);
    breakctl::setResumeState(checkpoints[index].resume);
}

// Forgets the checkpoints after the machine's count: it stands there now, and the run forward
// from here takes new ones.
void forgetAfterHere() {
    const std::uint64_t here = countedInstructions();
    std::size_t keep = checkpoints.size();
    while (keep > 1 && checkpoints[keep - 1].count > here) --keep;
    if (keep == checkpoints.size()) return;
    rebuild(keep - 1, scratch);
    std::swap(newest, scratch);
    while (checkpoints.size() > keep) {
        keptBytes -= checkpoints.back().kept();
        checkpoints.pop_back();
    }
    Checkpoint& last = checkpoints.back();
    keptBytes -= last.kept();
    for (std::size_t b = 0; b < machine::kBufferCount; ++b) {
        last.blocks[b].clear();
        last.bytes[b].clear();
    }
    keptBytes += last.kept();
    askForNext();
}

// A replay: the debug loop from where the machine stands with the history's own holds only.
// Returns false when a stop request (the debugger's interrupt) or the end of the run came.
bool replayRun(StopReason& stop) {
    stop = breakctl::runDebugLoop();
    return stop == StopReason::kBreak;
}

// Runs from the machine's position to the hold at `count`, through any other holds.
bool runTo(std::uint64_t count) {
    if (countedInstructions() == count) return true;
    breakctl::replay.holdAt = count;
    StopReason stop{};
    while (replayRun(stop)) {
        if (breakctl::heldAtTarget()) return true;
    }
    return false;
}

// The machine back where it stood before a command that was interrupted: the newest checkpoint.
Result interrupted() {
    breakctl::replay.holdAt = breakctl::kNever;
    restore(checkpoints.size() - 1);
    return {Result::Kind::kInterrupted};
}

// A hold that reverse-continue stops at.
bool isHit(breakctl::HoldReason reason) {
    return reason == breakctl::HoldReason::kWatch || reason == breakctl::HoldReason::kBreakpoint;
}
constexpr int kAtNextCheckpoint = -1;

// During a backward search: no checkpoint holds, and the target set per replay.
struct SearchScope {
    SearchScope() { breakctl::replay.checkpointFrom = breakctl::kNever; }
    ~SearchScope() {
        breakctl::replay.holdAt = breakctl::kNever;
        if (!checkpoints.empty()) askForNext();
    }
    SearchScope(const SearchScope&) = delete;
    SearchScope& operator=(const SearchScope&) = delete;
};
}  // namespace

void start(std::size_t limitBytes, std::uint64_t everyCount) {
    reset();
    on = true;
    limit = limitBytes;
    interval = everyCount;
    take();
}

void reset() {
    on = false;
    checkpoints.clear();
    newest = {};
    scratch = {};
    keptBytes = 0;
    breakctl::replay = {};
}

bool active() { return on; }

void noteHold() {
    if (on && countedInstructions() >= breakctl::replay.checkpointFrom) take();
}

void checkpointHere() {
    if (on) take();
}

Result reverseStep() {
    if (!on) return {Result::Kind::kBegin};
    const SearchScope scope;
    take();  // where the machine stands: the way back to it if interrupted
    const std::size_t n = checkpoints.size();
    if (n < 2) return {Result::Kind::kBegin};
    const std::uint64_t here = checkpoints[n - 1].count;
    // Where the step before this point began: seen on the way from the previous checkpoint.
    restore(n - 2);
    if (!runTo(here)) return interrupted();
    const std::uint64_t before = breakctl::previousStepStart();
    restore(n - 2);
    if (before != breakctl::kNever && before > checkpoints[n - 2].count && !runTo(before))
        return interrupted();
    forgetAfterHere();
    return {Result::Kind::kMoved};
}

Result reverseContinue() {
    if (!on) return {Result::Kind::kBegin};
    const SearchScope scope;
    take();
    const std::size_t n = checkpoints.size();
    const std::uint64_t here = checkpoints[n - 1].count;
    struct Hit {
        std::uint64_t count;
        int ordinal;  // the hold's number in the replay of its segment, or kAtNextCheckpoint
        breakctl::HoldReason reason;
        std::uint32_t watchAddress;
        bool beforeStore;  // a watched store that has not run yet
    };
    // The segments between checkpoints, the latest first; the last hit of the first segment
    // that has one is the one. With nothing to hit, the beginning is the answer at once.
    const bool anything = !breakctl::breakpoints().empty() || !breakctl::watchRanges().empty();
    for (std::size_t i = n - 1; anything && i-- > 0;) {
        const std::uint64_t end = checkpoints[i + 1].count;
        restore(i);
        breakctl::replay.holdAt = end;
        std::vector<Hit> hits;
        int holds = 0;
        StopReason stop{};
        while (replayRun(stop)) {
            ++holds;
            if (breakctl::heldAtTarget()) break;
            const std::uint64_t count = countedInstructions();
            const breakctl::HoldReason reason = breakctl::holdReason();
            if (isHit(reason) && count < here) {
                hits.push_back({count, holds, reason, breakctl::watchHit(),
                                breakctl::resumeState().heldBeforeWatchedStore &&
                                    breakctl::resumeState().heldStorePc == pc});
            }
        }
        if (stop == StopReason::kStopRequest) return interrupted();
        // The hold the next checkpoint was taken at ends the segment: the replay stops there for
        // its target, so that hold is a hit when the checkpoint says it was one. Going there
        // restores the checkpoint itself, with whatever the debugger changed at that hold.
        const Checkpoint& next = checkpoints[i + 1];
        if (isHit(next.resume.heldFor) && next.count < here) {
            hits.push_back(
                {next.count, kAtNextCheckpoint, next.resume.heldFor,
                 next.resume.heldFor == breakctl::HoldReason::kWatch ? next.resume.heldAddress : 0,
                 next.resume.heldBeforeWatchedStore &&
                     next.resume.heldStorePc == next.small.cpu.pc});
        }
        if (hits.empty()) continue;

        // Again to the last hit.
        const Hit& last = hits.back();
        if (last.ordinal == kAtNextCheckpoint) {
            restore(i + 1);
        } else {
            restore(i);
            breakctl::replay.holdAt = end;
            for (int held = 0; held < last.ordinal;) {
                if (!replayRun(stop)) return interrupted();
                ++held;
            }
        }
        if (last.reason == breakctl::HoldReason::kWatch && last.beforeStore) {
            // Past the store, which holds once more for itself first when it was not reported.
            breakctl::replay.holdAt = breakctl::kNever;
            while (countedInstructions() == last.count) {
                breakctl::requestStep();
                if (!replayRun(stop)) return interrupted();
            }
        }
        forgetAfterHere();
        return {Result::Kind::kMoved, last.reason, last.watchAddress};
    }
    restore(0);
    forgetAfterHere();
    return {Result::Kind::kBegin};
}

Stats stats() {
    Stats s;
    s.checkpoints = checkpoints.size();
    s.bytes = keptBytes + 2 * wholeBytes(newest);
    if (!checkpoints.empty()) {
        s.beginCount = checkpoints.front().count;
        s.newestCount = checkpoints.back().count;
    }
    return s;
}

}  // namespace history
