// BlockScan: which instructions the translator compiles and how far a block reaches, read from
// guest memory before anything is emitted. It needs no x86 and is built on every host, so the
// block boundaries have a table test of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cpu/Handlers.h"

namespace recompiler {
enum class Kind {
    kSimple,     // compiled inline, no side effect beyond registers
    kLoad,       // compiled inline
    kStore,      // compiled through a store helper
    kFloat,      // COP1 arithmetic compiled inline: reads and writes FPU registers only
    kBranch,     // compiled branch or jump with its delay slot
    kHandler,    // through its handler
    kWholeStep,  // through its handler, which may move pc: ends the block
};

// The kind of instruction word `w`: kBranch and kWholeStep by the instruction table's facts, the
// others by the translator's table of emitters (compiledKind).
Kind classify(std::uint32_t w);

// The kind of the instruction whose handler is `handler` in the table of emitters
// (Emitters.cpp), kHandler for one without a row.
Kind compiledKind(instrHandler handler);

struct Insn {
    std::uint32_t w = 0;
    std::uint32_t at = 0;
    Kind kind = Kind::kSimple;
};

// One block's instructions before it is emitted: the straight steps, then how it ends. A
// conditional branch among the steps is a side exit: it is followed by its delay slot, and the
// block leaves at its target when it is taken and goes on at its fall-through otherwise.
struct BlockScan {
    enum class End {
        kFallThrough,  // after the last step, at `next`
        kBranch,       // a compiled branch or jump (`last`) with its delay slot (`slot`)
        kWholeStep,    // an instruction its handler runs as a whole step (`last`)
    };
    std::vector<Insn> steps;
    End end = End::kFallThrough;
    Insn last;
    Insn slot;
    std::uint32_t length = 0;  // instructions, delay slots included
    std::uint32_t next = 0;    // kFallThrough: the next step's address
};

// JALR with rd = r0 writes its link into r0, which its delay slot reads before the step clears
// it: its handler runs it with the slot, as the interpreter does.
bool linksIntoR0(std::uint32_t w);

// Whether a block may go on past branch `w` at its fall-through, its taken way (after the delay
// slot) jumping ahead within the block or leaving it: a conditional branch whose outcome is not
// known in advance.
bool continuesPast(std::uint32_t w);

// The block that starts at `start`: straight runs inside one 64 KiB page, at most
// kMaxBlockLength instructions, going on past the conditional branches continuesPast names
// that go forwards past their slot, whose fall-through lies on the page and which leave room for
// a step and a final branch with its slot; ending after any other branch or jump and its delay
// slot, after an instruction its handler runs as a whole step, or at the page end (see
// Recompiler.h).
// A block also ends before any word `interpreted` names (a branch with it as its slot runs
// whole), such as code that keeps rewriting itself.
BlockScan scanBlock(std::uint32_t start, bool (*interpreted)(std::uint32_t) = nullptr);

// The guest registers a compiled instruction reads and writes (bit n for rn, r0 left out);
// instructions run through their handlers read and write everything in memory.
struct RegUse {
    std::uint32_t reads = 0;
    std::uint32_t writes = 0;
};
RegUse regUse(const Insn& i);
}  // namespace recompiler
