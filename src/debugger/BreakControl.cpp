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
#include "debugger/WatchIndex.h"
#include "devices/Dma.h"
#include "devices/interrupts.h"
#include "memory/memory.h"

namespace breakctl {

Settings settings;
Replay replay;

namespace {
// The last hold: why, and the breakpoint or store address or the count it was for.
struct Hold {
    HoldReason reason = HoldReason::kNone;
    std::uint32_t address = 0;
    std::uint64_t count = 0;
    bool atTarget = false;  // it was for Replay::holdAt
};
Hold hold;

// What the last hook call that asked for a break asked for: the hold a break reports.
struct Asked {
    HoldReason reason = HoldReason::kNone;
    std::uint32_t address = 0;
    std::uint64_t count = 0;
    bool beforeStore = false;  // a watch held before its store
    bool target = false;       // for Replay::holdAt
};
Asked asked;

// One run of the debug loop: the step asked for (and whether its first instruction has been
// seen), and the store of the instruction now running, with whether the loop held before it for
// a watch (then its own write is not reported again once it runs).
struct Run {
    bool stepRequested = false;
    bool stepUnderway = false;
    instr::StoredRange runningStore;
    DmaWrite runningTransfer;  // what a transfer the store starts writes
    bool runningStoreWasHeld = false;
};
Run run;

// What carries from one run into the next (see ResumeState): the store and watch matches
// noted before the hold, the counts at which the current step and the one before it began,
// whether the loop held before a watched store, and the interrupts raised.
ResumeState resume;

// Interrupts raised since the hook's last call; their counts are filled in when they are
// committed to the list, since the loop's count is not meaningful inside the frame tick.
struct PendingRaise {
    std::uint32_t bit;
    std::uint32_t pc;
};
std::vector<PendingRaise> pendingRaises;
std::deque<InterruptEvent> events;

void listenToRaise(std::uint32_t bit) {
    pendingRaises.push_back({bit, pc});
    resume.raisedBits |= bit;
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
WatchIndex watchIndex;

const std::uint8_t* realPageOf(std::uint32_t address) {
    const std::uint8_t* page = pageOf(address);
    return page == unmappedPage ? nullptr : page;  // null also before any page table
}

// The bytes a store instruction is about to write, as the write notification will name them
// (the instruction table's store facts); length 0 for anything that does not store.
using StoreTarget = instr::StoredRange;
StoreTarget storeTargetOf(std::uint32_t w) {
    return instr::storedRange(instr::infoOf(w), effectiveAddress(w));
}

// The transfer a store instruction is going to start, as it will name what it writes: only SW
// gives the device registers their side effects.
DmaWrite transferOf(std::uint32_t w, const StoreTarget& store) {
    constexpr std::uint32_t kSw = 0x2B;
    if (field::opcode(w) != kSw) return {};
    return dmaWriteOf(store.address, gpr[field::rt(w)].lo);
}

// Whether a store instruction is going to write a watched byte, by its own store or by the
// transfer it starts; `hit` is then the range's first address.
bool writesWatchedRange(const StoreTarget& store, const DmaWrite& transfer, std::uint32_t& hit) {
    return watchIndex.hits(store.address, store.length, hit) ||
           watchIndex.hits(transfer.address, transfer.length, hit);
}

void listenToWrite(std::uint32_t address, std::uint32_t length) {
    // A store the loop held before for a watch: neither its own write nor its transfer's is
    // reported again.
    if (run.runningStoreWasHeld && (StoreTarget{address, length} == run.runningStore ||
                                    DmaWrite{address, length} == run.runningTransfer))
        return;
    std::uint32_t hit = 0;
    if (watchIndex.hits(address, length, hit)) {
        resume.watchMatched = true;
        resume.watchedAddress = hit;
    }
}

bool hookBefore(void*, std::uint32_t address, std::uint32_t w, bool inDelaySlot) {
    // The count including this instruction, which has not run yet.
    const std::uint64_t counted = countedInstructions();
    HoldReason chosen = HoldReason::kNone;
    // The slot of an ordinary branch that was not taken runs as an instruction of its own, but
    // belongs to the branch's step, as the slot of a taken branch does: no step starts there, so
    // a step over the branch lands after the slot and a step back from there returns to the
    // branch, however the debugger stepped.
    const bool slotOfBranch =
        !inDelaySlot && resume.afterBranch && address == resume.branchAddress + 4;
    const bool startsStep = !inDelaySlot && !slotOfBranch;
    const instr::Info& info = instr::infoOf(w);
    resume.afterBranch = startsStep && info.facts.branch != instr::Branch::kNone;
    resume.branchAddress = address;
    if (startsStep && counted - 1 != resume.stepStart) {
        resume.previousStart = resume.stepStart;
        resume.stepStart = counted - 1;
    }

    // What the instructions before this one did.
    if (resume.storeMatched) propose(chosen, HoldReason::kStore);
    if (resume.watchMatched) propose(chosen, HoldReason::kWatch);
    resume.watchMatched = false;
    propose(chosen, interruptReason(resume.raisedBits));
    resume.raisedBits = 0;
    commitRaises(counted - 1);

    // This instruction.
    if (!breakpointSet.empty() && breakpointSet.contains(address))
        propose(chosen, HoldReason::kBreakpoint);
    // The conditions about counts, unless the loop held for them at this step's start.
    const bool countsAsked = counted - 1 == resume.stepStartHeld;
    if (!countsAsked) {
        if (settings.breakAtCount && counted - 1 == settings.count)
            propose(chosen, HoldReason::kCount);
        if (startsStep && (settings.stepByStep || run.stepUnderway))
            propose(chosen, HoldReason::kStep);
        if (startsStep && counted - 1 >= replay.checkpointFrom)
            propose(chosen, HoldReason::kCheckpoint);
    }
    if (run.stepRequested) run.stepUnderway = true;

    // Noted now, honoured before the next instruction, once this one has stored.
    resume.storeMatched = settings.breakOnStore && isWatchedStore(w);

    // A store into a watch range holds before it runs, as a remote debugger on this processor
    // expects (it steps the store itself and then compares the values). Resumed there, the store
    // runs and its write is not reported a second time.
    run.runningStore = {};
    run.runningTransfer = {};
    run.runningStoreWasHeld = false;
    bool watchedStore = false;
    if (!watchIndex.empty()) {
        run.runningStore = storeTargetOf(w);
        run.runningTransfer = transferOf(w, run.runningStore);
        run.runningStoreWasHeld = resume.heldBeforeWatchedStore && address == resume.heldStorePc;
        std::uint32_t hit = 0;
        if (!run.runningStoreWasHeld &&
            writesWatchedRange(run.runningStore, run.runningTransfer, hit)) {
            watchedStore = true;
            resume.watchedAddress = hit;
            propose(chosen, HoldReason::kWatch);
        }
    }
    resume.heldBeforeWatchedStore = false;

    if (!inDelaySlot && !countsAsked && counted - 1 == replay.holdAt) {
        // The history's target comes first.
        asked = {};
        asked.count = counted - 1;
        asked.target = true;
        return true;
    }
    if (chosen == HoldReason::kNone) return false;
    asked = {};
    asked.reason = chosen;
    asked.address = chosen == HoldReason::kBreakpoint ? address
                    : chosen == HoldReason::kWatch    ? resume.watchedAddress
                                                      : settings.storeAddress;
    asked.count = counted - 1;
    asked.beforeStore = chosen == HoldReason::kWatch && watchedStore;
    return true;
}

// The start of a step that begins with the frame tick or an interrupt entry, before them: the
// conditions about counts hold here, so that the machine stands as a run that stops at this
// count (an instruction limit) leaves it.
bool hookStepStart(void*) {
    const std::uint64_t start = countedInstructions();
    const bool startsStep = !(resume.afterBranch && pc == resume.branchAddress + 4);
    if (startsStep && start != resume.stepStart) {
        resume.previousStart = resume.stepStart;
        resume.stepStart = start;
    }
    asked = {};
    asked.count = start;
    if (start == replay.holdAt) {
        asked.target = true;
    } else {
        HoldReason chosen = HoldReason::kNone;
        if (settings.breakAtCount && start == settings.count) propose(chosen, HoldReason::kCount);
        if (startsStep && (settings.stepByStep || run.stepUnderway))
            propose(chosen, HoldReason::kStep);
        if (startsStep && start >= replay.checkpointFrom) propose(chosen, HoldReason::kCheckpoint);
        if (chosen == HoldReason::kNone) return false;
        asked.reason = chosen;
        asked.address = settings.storeAddress;
    }
    resume.stepStartHeld = start;
    return true;
}

// Installs the interrupt and write listeners for one run of the debug loop, after any others,
// and removes them however the run ends. The write listener is there only while watch ranges are.
class ListenerScope {
  public:
    ListenerScope() : raises_(listenToRaise) {
        if (watchIndex.stale()) watchIndex.rebuild(watchSet);
        if (!watchIndex.empty()) writes_.emplace(listenToWrite);
    }

  private:
    InterruptListenerScope raises_;
    std::optional<WriteListenerScope> writes_;
};
}  // namespace

bool addBreakpoint(std::uint32_t address) {
    if (breakpointSet.size() >= kBreakpointLimit) return false;
    breakpointSet.insert(address);
    return true;
}
bool removeBreakpoint(std::uint32_t address) {
    const auto at = breakpointSet.find(address);
    if (at == breakpointSet.end()) return false;
    breakpointSet.erase(at);
    return true;
}
bool hasBreakpoint(std::uint32_t address) { return breakpointSet.contains(address); }
const std::multiset<std::uint32_t>& breakpoints() { return breakpointSet; }

bool addWatch(WatchRange range) {
    if (watchSet.size() >= kWatchLimit) return false;
    watchSet.insert(range);
    watchIndex.invalidate();
    return true;
}
bool removeWatch(WatchRange range) {
    const auto at = watchSet.find(range);
    if (at == watchSet.end()) return false;
    watchSet.erase(at);
    watchIndex.invalidate();
    return true;
}
const std::multiset<WatchRange>& watchRanges() { return watchSet; }

bool writesWatched(std::uint32_t address, std::uint32_t length, std::uint32_t& hit) {
    if (watchIndex.stale()) watchIndex.rebuild(watchSet);
    return watchIndex.hits(address, length, hit);
}

void clearBreakpointsAndWatches() {
    breakpointSet.clear();
    watchSet.clear();
    watchIndex.invalidate();
}

bool heldAtTarget() { return hold.atTarget; }
std::uint64_t previousStepStart() { return resume.previousStart; }

ResumeState resumeState() {
    ResumeState s = resume;
    s.heldFor = hold.reason;
    s.heldAddress = hold.address;
    return s;
}
void setResumeState(const ResumeState& s) {
    resume = s;
    hold = {};
    hold.reason = s.heldFor;
    hold.address = s.heldAddress;
    asked = {};
    pendingRaises.clear();
}

HoldReason holdReason() { return hold.reason; }
std::uint32_t watchHit() { return hold.reason == HoldReason::kWatch ? hold.address : 0; }

std::string holdReasonText() {
    switch (hold.reason) {
        case HoldReason::kNone:
            return {};
        case HoldReason::kBreakpoint:
            return "Breakpoint at $" + hex8(hold.address);
        case HoldReason::kStore:
            return "Store to $" + hex8(hold.address);
        case HoldReason::kWatch:
            return "Watch at $" + hex8(hold.address);
        case HoldReason::kSiInterrupt:
            return "SI interrupt";
        case HoldReason::kViInterrupt:
            return "VI interrupt";
        case HoldReason::kPiInterrupt:
            return "PI interrupt";
        case HoldReason::kCount:
            return "Instruction " + std::to_string(hold.count);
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

void requestStep() { run.stepRequested = true; }

StopReason runDebugLoop() {
    // `asked` stays: a break asked for in a delay slot just before another stop is taken at the
    // start of this run, and still reports the slot's reason.
    hold.reason = HoldReason::kNone;
    StopReason stop;
    {
        const ListenerScope scope;
        // Held at a break before a store into a watch range that has not been reported: the
        // watch holds first, before the store runs, as it would have had the loop not held
        // there for something else (a breakpoint, a step, the history's replay).
        std::uint32_t hit = 0;
        const bool ask =
            heldAt() == HeldAt::kInstruction && !watchIndex.empty() && realPageOf(pc) != nullptr;
        const std::uint32_t w = ask ? fetchWord(pc) : 0;
        const StoreTarget next = ask ? storeTargetOf(w) : StoreTarget{};
        if (!(resume.heldBeforeWatchedStore && resume.heldStorePc == pc) &&
            writesWatchedRange(next, transferOf(w, next), hit)) {
            run = {};
            hold = {};
            hold.reason = HoldReason::kWatch;
            hold.address = hit;
            resume.heldBeforeWatchedStore = true;
            resume.heldStorePc = pc;
            return StopReason::kBreak;
        }
        stop = runInterpreterHooked({hookBefore, nullptr, hookStepStart});
    }
    run = {};
    hold.atTarget = false;
    if (stop == StopReason::kBreak) {
        hold = {};
        hold.atTarget = asked.target;
        hold.reason = asked.reason;
        hold.address = asked.address;
        hold.count = asked.count;
        resume.heldBeforeWatchedStore = asked.beforeStore;
        resume.heldStorePc = pc;
        asked = {};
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
    hold = {};
    asked = {};
    run = {};
    resume = {};
    pendingRaises.clear();
    events.clear();
    replay = {};
    watchIndex.invalidate();  // the page table may have been rebuilt for a new image
}

void resetForTest() {
    startRun();
    settings = Settings{};
    clearBreakpointsAndWatches();
}

}  // namespace breakctl
