// BreakControl: the debugger's step and break controls, without any GUI toolkit.
//
// The debugger window and any other front end (a remote debugging server, the runner) are views
// of this one controller: they fill in the settings while the emulation holds, run the debug copy
// of the loop through runDebugLoop, and show the hold reason, the interrupt list and the current
// instruction when it returns. Everything is built on the loop's per-instruction hook, so a break
// inside a delay slot follows the hook's rule: the slot still runs and the loop holds before the
// next instruction it fetches (a branch and its slot are never split).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "debugger/WatchIndex.h"
#include "emulation/Loop.h"

namespace breakctl {

// What the controls ask for. Plain data: change it only while the emulation holds.
struct Settings {
    // Step by step: hold before every next instruction.
    bool stepByStep = false;
    // Hold after a word store (SW or SWC1) whose effective virtual address is this one.
    bool breakOnStore = false;
    std::uint32_t storeAddress = 0;
    // Hold once this many instructions have run since Start, before the next one executes.
    bool breakAtCount = false;
    std::uint64_t count = 0;
    // Hold when that interface's interrupt is raised (before the next instruction).
    bool breakOnSi = false;
    bool breakOnVi = false;
    bool breakOnPi = false;
};
extern Settings settings;

// --- Breakpoints and watchpoints ---------------------------------------------------------------
// The controller owns them; a remote debugger's session adds and removes them here and the loop's
// hook asks the same store. Change them only while the emulation holds.

// Breakpoints at virtual addresses, at most kBreakpointLimit: the loop holds before executing the
// instruction at one (in a delay slot, before the next instruction it fetches). Inserting
// one twice needs two removals, as two debugger breakpoints at one address are. An insertion
// beyond the limit is refused (false) and changes nothing: memory stays bounded whatever a remote
// debugger sends.
inline constexpr std::size_t kBreakpointLimit = 65536;
bool addBreakpoint(std::uint32_t address);
bool removeBreakpoint(std::uint32_t address);  // false when none was there
bool hasBreakpoint(std::uint32_t address);
const std::multiset<std::uint32_t>& breakpoints();

// Write watchpoints, at most kWatchLimit ranges of virtual addresses (first and last byte; see
// WatchIndex.h): hold before a store instruction that writes a byte of one of them, through
// whichever alias it uses, or before the word store that starts a DMA transfer writing one. Bytes
// in pages no buffer is mapped to are never watched. An insertion beyond the limit is refused
// (false).
inline constexpr std::size_t kWatchLimit = 65536;
bool addWatch(WatchRange range);
bool removeWatch(WatchRange range);  // false when none was there
const std::multiset<WatchRange>& watchRanges();
// Whether the `length` bytes from `address` (as a store or a transfer names them) touch a watch
// range in the same host words; `hit` is then that range's first address. Logarithmic in the
// number of ranges.
bool writesWatched(std::uint32_t address, std::uint32_t length, std::uint32_t& hit);

// Removes every breakpoint and watchpoint.
void clearBreakpointsAndWatches();

// Why the last runDebugLoop returned with StopReason::kBreak; kNone after any other return.
// When several conditions meet on one instruction, the first in this order is the one shown.
enum class HoldReason {
    kNone,
    kWatch,  // first: a debugger that single-steps with breakpoints must still see its watch
    kBreakpoint,
    kStore,
    kSiInterrupt,
    kViInterrupt,
    kPiInterrupt,
    kCount,
    kStep,
    kCheckpoint,  // the history asked for a hold to take a checkpoint (see Replay)
};
HoldReason holdReason();
// The watched address a kWatch hold was for (the first byte of the range the store wrote into).
std::uint32_t watchHit();
// The status-bar text of the hold: "Breakpoint at $XXXXXXXX", "Store to $XXXXXXXX", "Watch at
// $XXXXXXXX", "SI
// interrupt", "VI interrupt", "PI interrupt", "Instruction N" or "Step"; empty for kNone. The
// address or count is the one in force when the loop held.
std::string holdReasonText();

// One interrupt raised while the debug loop ran: its MI_INTR bit, the instructions executed
// when it was raised, and pc then (the storing instruction for a DMA's interrupt, the next
// instruction to run for the frame tick's).
struct InterruptEvent {
    std::uint32_t bit;
    std::uint64_t count;
    std::uint32_t pc;
};
inline constexpr std::size_t kInterruptListLength = 1000;
// The newest last, at most the last kInterruptListLength.
const std::deque<InterruptEvent>& interruptEvents();
// "SI", "VI" or "PI", " at ", the count, ", pc $", hex8(pc): "VI at 625000, pc $80001234".
std::string interruptLine(const InterruptEvent& event);
std::vector<std::string> interruptLines();

// Asks the next runDebugLoop to execute exactly one step of the loop (an instruction, or a
// branch with its delay slot, taken or not) and hold again, whatever the settings say.
void requestStep();

// The loop with the controller's hook, from wherever the machine stands, until a break
// (StopReason::kBreak, holdReason() says why) or any other stop reason. Calling it again after a
// break resumes exactly: the held instruction runs without breaking again.
StopReason runDebugLoop();

// The disassembly of the instruction at pc, mnemonic and operands ("LUI T0, $0000A430"); empty
// while pc lies in a page that is not mapped.
std::string currentOpcodeText();

// --- For the debugger's history ----------------------------------------------------------------
// Reverse execution goes back to a checkpoint and runs forward again to a count. A checkpoint is
// taken at a hold, so that the machine, the loop (heldAtBreak) and this controller stand as they
// did, and the run from there holds where the first one did.

inline constexpr std::uint64_t kNever = ~std::uint64_t{0};
struct Replay {
    // Hold before the step that starts at this count, whatever else would hold there: the hold
    // reason is HoldReason::kNone.
    std::uint64_t holdAt = kNever;
    // Hold at the first step that starts at this count or later (HoldReason::kCheckpoint).
    std::uint64_t checkpointFrom = kNever;
};
extern Replay replay;
// Whether the last hold was for Replay::holdAt.
bool heldAtTarget();

// The count at which the step before the one the loop stands at began (kNever: none seen).
std::uint64_t previousStepStart();

// What the controller carries from one run into the next, taken with a checkpoint and put back.
struct ResumeState {
    bool storeMatched = false, watchMatched = false, heldBeforeWatchedStore = false;
    std::uint32_t watchedAddress = 0, heldStorePc = 0, raisedBits = 0;
    std::uint64_t stepStart = kNever, previousStart = kNever;
    // The last instruction seen was an ordinary branch at this address (not in a delay slot):
    // if it was not taken, the loop runs its slot next as an instruction of its own, which
    // still belongs to the branch's step.
    bool afterBranch = false;
    std::uint32_t branchAddress = 0;
    // Why the loop holds where it stands (holdReason(), and the address watchHit() gives), so
    // that a checkpoint taken at a hold remembers it and a restore puts it back.
    HoldReason heldFor = HoldReason::kNone;
    std::uint32_t heldAddress = 0;
    // The count at which the loop held at a step's start, before its frame tick or interrupt
    // entry: the conditions about counts (a count, a step, a checkpoint, the history's target)
    // were honoured there and are not asked again before the step's instruction.
    std::uint64_t stepStartHeld = kNever;
};
ResumeState resumeState();
void setResumeState(const ResumeState& state);

// A new run from Start: no hold reason, no step asked for, nothing pending, an empty interrupt
// list. The settings stay as they are.
void startRun();

// startRun(), the settings back to their defaults, no breakpoints and no watchpoints.
void resetForTest();

}  // namespace breakctl
