// Recompiler: the second engine of the main loop. Guest code is translated block by block into
// x86-64 machine code, kept in a fixed-size code cache and run; on other hosts the engine is the
// interpreter under another name.
//
// Blocks: straight runs of guest instructions inside one 64 KiB page, at most kMaxBlockLength
// long, ending after a branch or jump and its delay slot, after an instruction the interpreter's
// handler runs as a whole branch (a branch whose slot is itself a branch or lies on the next
// page, ERET), or at the page end. Instructions the translator does not compile run through
// their handler from handlerTable with pc and the count as the interpreter has them. An address
// is translated the second time the loop arrives at it; code that runs once is interpreted.
//
// Counts: a block runs only while every step start in it stays below stepLimit; any step that
// could reach it (frame tick, limits, stop requests) and any step that starts with an interrupt
// pending runs through the interpreter's executeStep. A block leaves as soon as a handler or a
// store makes an interrupt pending, moves pc, lowers stepLimit or writes translated code.
//
// Chaining: a block end with a fixed next address (the fall-through, both ways of a conditional
// branch, J and JAL) jumps straight into the next block when the loop would run it next: it is
// translated and its steps stay below stepLimit (a delay slot whose handler or store asks to
// leave goes back to the loop itself). A block that branches back to its own start loops on
// with the same test. JR, JALR and the handlers' branches go back to the loop.
//
// Stores: SB, SH and SW write straight into their host page unless a per-word store map sends
// them to their helper: the device register pages (SW's side effects), translated words, and
// every word while another write listener runs beside the engine's. Both ways mark the written
// block, as the interpreter's stores do.
//
// Invalidation: the engine listens to writeListener while it runs and drops every block whose
// host words a store or a transfer changed, whichever alias the write went through.
#pragma once

#include <cstdint>

enum class StopReason;

namespace recompiler {
inline constexpr std::uint32_t kMaxBlockLength = 32;  // guest instructions, delay slots included

// Whether this host runs translated code (x86-64); elsewhere run() interprets.
bool available();

// The loop of runEmulation with translated blocks: the same counts, frame ticks, interrupts,
// messages and stops as the interpreter. The code cache starts empty at every entry, since
// memory may have changed while no listener was installed.
StopReason run();

// Blocks translated since the program started and whole-cache flushes (for tests).
std::uint64_t blocksTranslated();
std::uint64_t cacheFlushes();
}  // namespace recompiler
