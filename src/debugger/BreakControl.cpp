// BreakControl: the step and break conditions as one hook on the loop.
//
// The hook sees every instruction just before it runs. Conditions about the instruction itself
// (its address, the count, stepping) ask for a break on it; conditions about what the previous
// instruction did (a matching store, a raised interrupt) are noted after it and ask for a break
// on the next one, which is where "after the store" and "when raised" hold.
//
// The interrupt listener may run on the user-interface thread (the frame tick's draw raises the
// video interrupt there) while the emulation thread waits for it inside the synchronised call;
// that call orders the listener's writes with the hook's reads.
#include "debugger/BreakControl.h"

#include <algorithm>
#include <optional>

#include "cpu/InstructionTable.h"
#include "cpu/R4300i.h"
#include "debugger/DebugText.h"
#include "debugger/Disassembler.h"
#include "devices/interrupts.h"
#include "memory/memory.h"

namespace breakctl {

Settings settings;
Replay replay;

namespace {
HoldReason reason = HoldReason::kNone;
std::uint32_t reasonAddress = 0;  // the breakpoint or store address of the hold
std::uint64_t reasonCount = 0;    // the count of an instruction-count hold

// The reason of the last hook call that asked for a break: the one a break reports.
HoldReason askedReason = HoldReason::kNone;
std::uint32_t askedAddress = 0;
std::uint64_t askedCount = 0;
bool askedBeforeStore = false;  // the break asked for is a watch held before its store

// The instruction the hook saw last was a store to the watched address (noted before it ran).
bool storeMatched = false;
// A store since the hook's last call wrote into a watch range: the range's first address.
bool watchMatched = false;
std::uint32_t watchedAddress = 0;
// Step request: asked for, and its first instruction already seen.
bool stepRequested = false;
bool stepUnderway = false;
// The counts at which the current step and the one before it began.
std::uint64_t stepStart = kNever;
std::uint64_t previousStart = kNever;
// The hold asked for is the history's target; what else would have held there.
bool askedTarget = false;
bool atTarget = false;
HoldReason askedAlso = HoldReason::kNone, targetAlso = HoldReason::kNone;
std::uint32_t askedAlsoAddress = 0, targetAlsoAddress = 0;
bool askedAlsoBeforeStore = false, targetAlsoBeforeStore = false;

// Interrupts raised since the hook's last call; their counts are filled in when they are
// committed to the list, since the loop's count is not meaningful inside the frame tick.
struct PendingRaise {
    std::uint32_t bit;
    std::uint32_t pc;
};
std::vector<PendingRaise> pendingRaises;
std::deque<InterruptEvent> events;
// Interrupts raised since the hook's last call, for the interrupt breaks. Unlike the list's
// pending entries they outlast a return of the loop: a video interrupt raised by the frame tick
// that ended a run holds the next run before its first instruction.
std::uint32_t raisedBits = 0;

void listenToRaise(std::uint32_t bit) {
    pendingRaises.push_back({bit, pc});
    raisedBits |= bit;
}

// Moves the pending raises into the list with `executed` instructions run when they came.
void commitRaises(std::uint64_t executed) {
    for (const PendingRaise& raise : pendingRaises) {
        events.push_back({raise.bit, executed, raise.pc});
        if (events.size() > kInterruptListLength) events.pop_front();
    }
    pendingRaises.clear();
}

HoldReason interruptReason(std::uint32_t bits) {
    if ((bits & intr::kSi) != 0 && settings.breakOnSi) return HoldReason::kSiInterrupt;
    if ((bits & intr::kVi) != 0 && settings.breakOnVi) return HoldReason::kViInterrupt;
    if ((bits & intr::kPi) != 0 && settings.breakOnPi) return HoldReason::kPiInterrupt;
    return HoldReason::kNone;
}

bool isWatchedStore(std::uint32_t w) {
    if (!instr::infoOf(w).storesWholeWord()) return false;
    return effectiveAddress(w) == settings.storeAddress;
}

// Keeps the first (highest-priority) reason: they are tried in the order of HoldReason.
void propose(HoldReason& chosen, HoldReason candidate) {
    if (candidate == HoldReason::kNone) return;
    if (chosen == HoldReason::kNone || candidate < chosen) chosen = candidate;
}

// --- The breakpoint and watchpoint store ------------------------------------------------------

std::multiset<std::uint32_t> breakpointSet;
std::multiset<WatchRange> watchSet;

// The watch ranges as spans of host words: stores and watch ranges are compared there, so a store
// through any alias of the same memory (KSEG0, KSEG1, a physical address) is seen. A range is cut
// where its pages stop being consecutive host memory, and pages with no buffer are left out. The
// spans are sorted by their first word; reach[i] is the span among the first i + 1 that reaches
// furthest, so one binary search answers whether any span meets a stored range.
struct HostSpan {
    std::uintptr_t first, last;  // host addresses of the first and last word
    std::uint32_t address;       // the first address of the watch range
};
std::vector<HostSpan> spans;
std::vector<std::size_t> reach;
// For each 64 KiB page of the address space, whether a span lies in the memory it reaches: most
// stores are told apart by one table read.
std::vector<std::uint8_t> watchedPages;
// The spans must be rebuilt: the ranges or the page table changed since they were made.
bool spansStale = true;

// The host page of a virtual address, or null where no buffer is mapped.
const std::uint8_t* realPageOf(std::uint32_t address) {
    const std::uint8_t* page = pageOf(address);
    return page == unmappedPage ? nullptr : page;  // null also before any page table
}
std::uintptr_t hostWord(const std::uint8_t* page, std::uint32_t address) {
    return reinterpret_cast<std::uintptr_t>(page) + (address & 0xFFFC);
}

// Whether the host words [first, last] meet a span.
bool spanHit(std::uintptr_t first, std::uintptr_t last, std::uint32_t& hit) {
    const auto after =
        std::upper_bound(spans.begin(), spans.end(), last,
                         [](std::uintptr_t value, const HostSpan& s) { return value < s.first; });
    if (after == spans.begin()) return false;
    const HostSpan& furthest = spans[reach[static_cast<std::size_t>(after - spans.begin()) - 1]];
    if (furthest.last < first) return false;
    hit = furthest.address;
    return true;
}

void rebuildSpans() {
    spans.clear();
    for (const WatchRange& r : watchSet) {
        bool open = false;  // the last span belongs to this range and may be extended
        for (std::uint64_t page = r.first >> 16; page <= r.last >> 16; ++page) {
            const auto base = static_cast<std::uint32_t>(page << 16);
            const std::uint8_t* host = realPageOf(base);
            if (host == nullptr) {
                open = false;
                continue;
            }
            const std::uintptr_t first = hostWord(host, std::max(r.first, base));
            const std::uintptr_t last = hostWord(host, std::min(r.last, base | 0xFFFF));
            if (open && spans.back().last + 4 == first) {
                spans.back().last = last;
            } else {
                spans.push_back({first, last, r.first});
                open = true;
            }
        }
    }
    std::sort(spans.begin(), spans.end(),
              [](const HostSpan& a, const HostSpan& b) { return a.first < b.first; });
    reach.resize(spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        reach[i] = i == 0 || spans[i].last > spans[reach[i - 1]].last ? i : reach[i - 1];
    }
    watchedPages.assign(mem::kPageCount, 0);
    if (!spans.empty()) {
        for (std::uint32_t page = 0; page < mem::kPageCount; ++page) {
            const std::uint8_t* host = realPageOf(page << 16);
            std::uint32_t hit = 0;
            if (host != nullptr && spanHit(hostWord(host, 0), hostWord(host, 0xFFFC), hit))
                watchedPages[page] = 1;
        }
    }
    spansStale = false;
}

// writesWatched with the spans up to date.
bool storeHitsWatch(std::uint32_t address, std::uint32_t length, std::uint32_t& hit) {
    if (length == 0 || spans.empty()) return false;
    const std::uint64_t end =
        std::min<std::uint64_t>(std::uint64_t{address} + length - 1, 0xFFFFFFFF);
    // Page by page: a transfer may cover several pages of its buffer.
    for (std::uint64_t page = address >> 16; page <= end >> 16; ++page) {
        if (watchedPages[page] == 0) continue;
        const auto base = static_cast<std::uint32_t>(page << 16);
        const std::uint8_t* host = realPageOf(base);
        if (host == nullptr) continue;
        const std::uint32_t from = std::max(address, base);
        const auto to = static_cast<std::uint32_t>(std::min<std::uint64_t>(end, base | 0xFFFF));
        if (spanHit(hostWord(host, from), hostWord(host, to), hit)) return true;
    }
    return false;
}

// The bytes a store instruction is about to write, as the write notification will name them
// (the instruction table's store facts); length 0 for anything that does not store.
using StoreTarget = instr::StoredRange;
StoreTarget storeTargetOf(std::uint32_t w) {
    return instr::storedRange(instr::infoOf(w), effectiveAddress(w));
}

// The store of the instruction now running, and whether the loop held before it for a watch
// (then its own write is not reported again once it runs).
StoreTarget runningStore;
bool runningStoreWasHeld = false;
// The loop last held before a store for a watch, at this pc.
bool heldBeforeWatchedStore = false;
std::uint32_t heldStorePc = 0;

void listenToWrite(std::uint32_t address, std::uint32_t length) {
    if (runningStoreWasHeld && StoreTarget{address, length} == runningStore) return;
    std::uint32_t hit = 0;
    if (storeHitsWatch(address, length, hit)) {
        watchMatched = true;
        watchedAddress = hit;
    }
}

bool hookBefore(void*, std::uint32_t address, std::uint32_t w, bool inDelaySlot) {
    // The count including this instruction, which has not run yet.
    const std::uint64_t counted = countedInstructions();
    HoldReason chosen = HoldReason::kNone;
    if (!inDelaySlot && counted - 1 != stepStart) {
        previousStart = stepStart;
        stepStart = counted - 1;
    }

    // What the instructions before this one did.
    if (storeMatched) propose(chosen, HoldReason::kStore);
    if (watchMatched) propose(chosen, HoldReason::kWatch);
    watchMatched = false;
    propose(chosen, interruptReason(raisedBits));
    raisedBits = 0;
    commitRaises(counted - 1);

    // This instruction.
    if ((settings.breakAtAddress && address == settings.breakAddress) ||
        (!breakpointSet.empty() && breakpointSet.contains(address)))
        propose(chosen, HoldReason::kBreakpoint);
    if (settings.breakAtCount && counted - 1 == settings.count) propose(chosen, HoldReason::kCount);
    if (settings.stepByStep || stepUnderway) propose(chosen, HoldReason::kStep);
    if (stepRequested) stepUnderway = true;
    if (!inDelaySlot && counted - 1 >= replay.checkpointFrom)
        propose(chosen, HoldReason::kCheckpoint);

    // Noted now, honoured before the next instruction, once this one has stored.
    storeMatched = settings.breakOnStore && isWatchedStore(w);

    // A store into a watch range holds before it runs, as a remote debugger on this processor
    // expects (it steps the store itself and then compares the values). Resumed there, the store
    // runs and its write is not reported a second time.
    runningStore = {};
    runningStoreWasHeld = false;
    bool watchedStore = false;
    if (!spans.empty()) {
        runningStore = storeTargetOf(w);
        runningStoreWasHeld = heldBeforeWatchedStore && address == heldStorePc;
        std::uint32_t hit = 0;
        if (!runningStoreWasHeld &&
            storeHitsWatch(runningStore.address, runningStore.length, hit)) {
            watchedStore = true;
            watchedAddress = hit;
            propose(chosen, HoldReason::kWatch);
        }
    }
    heldBeforeWatchedStore = false;

    if (!inDelaySlot && counted - 1 == replay.holdAt) {
        // The history's target comes first; what would have held is told apart.
        askedTarget = true;
        askedAlso = chosen == HoldReason::kWatch || chosen == HoldReason::kBreakpoint
                        ? chosen
                        : HoldReason::kNone;
        askedAlsoAddress = chosen == HoldReason::kBreakpoint ? address : watchedAddress;
        askedAlsoBeforeStore = chosen == HoldReason::kWatch && watchedStore;
        askedReason = HoldReason::kNone;
        askedCount = counted - 1;
        askedBeforeStore = false;
        return true;
    }
    if (chosen == HoldReason::kNone) return false;
    askedTarget = false;
    askedReason = chosen;
    askedAddress = chosen == HoldReason::kBreakpoint ? address
                   : chosen == HoldReason::kWatch    ? watchedAddress
                                                     : settings.storeAddress;
    askedCount = counted - 1;
    askedBeforeStore = chosen == HoldReason::kWatch && watchedStore;
    return true;
}

// Installs the interrupt and write listeners for one run of the debug loop, after any others,
// and removes them however the run ends. The write listener is there only while watch ranges are.
class ListenerScope {
  public:
    ListenerScope() : raises_(listenToRaise) {
        if (spansStale) rebuildSpans();
        if (!spans.empty()) writes_.emplace(listenToWrite);
    }

  private:
    InterruptListenerScope raises_;
    std::optional<WriteListenerScope> writes_;
};
}  // namespace

void addBreakpoint(std::uint32_t address) { breakpointSet.insert(address); }
bool removeBreakpoint(std::uint32_t address) {
    const auto at = breakpointSet.find(address);
    if (at == breakpointSet.end()) return false;
    breakpointSet.erase(at);
    return true;
}
bool hasBreakpoint(std::uint32_t address) { return breakpointSet.contains(address); }
const std::multiset<std::uint32_t>& breakpoints() { return breakpointSet; }

void addWatch(WatchRange range) {
    watchSet.insert(range);
    spansStale = true;
}
bool removeWatch(WatchRange range) {
    const auto at = watchSet.find(range);
    if (at == watchSet.end()) return false;
    watchSet.erase(at);
    spansStale = true;
    return true;
}
const std::multiset<WatchRange>& watchRanges() { return watchSet; }

bool writesWatched(std::uint32_t address, std::uint32_t length, std::uint32_t& hit) {
    if (spansStale) rebuildSpans();
    return storeHitsWatch(address, length, hit);
}

void clearBreakpointsAndWatches() {
    breakpointSet.clear();
    watchSet.clear();
    spansStale = true;
}

HoldReason targetAlsoHeld() { return targetAlso; }
std::uint32_t targetWatchHit() { return targetAlsoAddress; }
bool targetWatchBeforeStore() { return targetAlsoBeforeStore; }
bool heldAtTarget() { return atTarget; }
std::uint64_t previousStepStart() { return previousStart; }

ResumeState resumeState() {
    return {storeMatched, watchMatched, heldBeforeWatchedStore, watchedAddress, heldStorePc,
            raisedBits,   stepStart,    previousStart};
}
void setResumeState(const ResumeState& s) {
    storeMatched = s.storeMatched;
    watchMatched = s.watchMatched;
    heldBeforeWatchedStore = s.heldBeforeWatchedStore;
    watchedAddress = s.watchedAddress;
    heldStorePc = s.heldStorePc;
    raisedBits = s.raisedBits;
    stepStart = s.stepStart;
    previousStart = s.previousStart;
    reason = HoldReason::kNone;
    askedReason = HoldReason::kNone;
    atTarget = false;
    pendingRaises.clear();
}

HoldReason holdReason() { return reason; }
std::uint32_t watchHit() { return reason == HoldReason::kWatch ? reasonAddress : 0; }

std::string holdReasonText() {
    switch (reason) {
        case HoldReason::kNone:
            return {};
        case HoldReason::kBreakpoint:
            return "Breakpoint at $" + hex8(reasonAddress);
        case HoldReason::kStore:
            return "Store to $" + hex8(reasonAddress);
        case HoldReason::kWatch:
            return "Watch at $" + hex8(reasonAddress);
        case HoldReason::kSiInterrupt:
            return "SI interrupt";
        case HoldReason::kViInterrupt:
            return "VI interrupt";
        case HoldReason::kPiInterrupt:
            return "PI interrupt";
        case HoldReason::kCount:
            return "Instruction " + std::to_string(reasonCount);
        case HoldReason::kStep:
            return "Step";
        case HoldReason::kCheckpoint:
            return {};
    }
    return {};
}

const std::deque<InterruptEvent>& interruptEvents() { return events; }

std::string interruptLine(const InterruptEvent& event) {
    const char* name = event.bit == intr::kSi   ? "SI"
                       : event.bit == intr::kVi ? "VI"
                       : event.bit == intr::kPi ? "PI"
                                                : "??";
    return std::string(name) + " at " + std::to_string(event.count) + ", pc $" + hex8(event.pc);
}

std::vector<std::string> interruptLines() {
    std::vector<std::string> lines;
    lines.reserve(events.size());
    for (const InterruptEvent& event : events) lines.push_back(interruptLine(event));
    return lines;
}

void requestStep() { stepRequested = true; }

StopReason runDebugLoop() {
    // askedReason stays: a break asked for in a delay slot just before another stop is taken at
    // the start of this run, and still reports the slot's reason.
    reason = HoldReason::kNone;
    StopReason stop;
    {
        const ListenerScope scope;
        // Held at a break before a store into a watch range that has not been reported: the
        // watch holds first, before the store runs, as it would have had the loop not held
        // there for something else (a breakpoint, a step, the history's replay).
        std::uint32_t hit = 0;
        const StoreTarget next = heldAtBreak() && !spans.empty() && realPageOf(pc) != nullptr
                                     ? storeTargetOf(fetchWord(pc))
                                     : StoreTarget{};
        if (!(heldBeforeWatchedStore && heldStorePc == pc) &&
            storeHitsWatch(next.address, next.length, hit)) {
            stepRequested = false;
            stepUnderway = false;
            atTarget = false;
            reason = HoldReason::kWatch;
            reasonAddress = hit;
            heldBeforeWatchedStore = true;
            heldStorePc = pc;
            return StopReason::kBreak;
        }
        stop = runInterpreterHooked({hookBefore, nullptr});
    }
    stepRequested = false;
    stepUnderway = false;
    atTarget = false;
    if (stop == StopReason::kBreak) {
        atTarget = askedTarget;
        targetAlso = askedTarget ? askedAlso : HoldReason::kNone;
        targetAlsoAddress = askedAlsoAddress;
        targetAlsoBeforeStore = askedAlsoBeforeStore;
        askedTarget = false;
        reason = askedReason;
        reasonAddress = askedAddress;
        reasonCount = askedCount;
        heldBeforeWatchedStore = askedBeforeStore;
        heldStorePc = pc;
        askedReason = HoldReason::kNone;
    } else {
        // Raised in the frame tick that ended the run, or in a blocking call: the count is
        // settled again once the loop has returned.
        commitRaises(countedInstructions());
    }
    return stop;
}

std::string currentOpcodeText() {
    if (realPageOf(pc) == nullptr) return {};
    const Disassembly d = disassemble(fetchWord(pc));
    return d.mnemonicText + d.operandText;
}

void startRun() {
    reason = HoldReason::kNone;
    askedReason = HoldReason::kNone;
    storeMatched = false;
    watchMatched = false;
    heldBeforeWatchedStore = false;
    askedBeforeStore = false;
    stepRequested = false;
    stepUnderway = false;
    pendingRaises.clear();
    raisedBits = 0;
    events.clear();
    stepStart = kNever;
    previousStart = kNever;
    askedTarget = false;
    atTarget = false;
    targetAlso = HoldReason::kNone;
    replay = {};
    spansStale = true;  // the page table may have been rebuilt for a new image
}

void resetForTest() {
    startRun();
    settings = Settings{};
    clearBreakpointsAndWatches();
    reasonAddress = 0;
    reasonCount = 0;
    askedAddress = 0;
    askedCount = 0;
}

}  // namespace breakctl
