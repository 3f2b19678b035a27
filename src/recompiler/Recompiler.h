// Recompiler: the second engine of the main loop. Guest code is translated block by block into
// x86-64 machine code, kept in a fixed-size code cache and run; on other hosts the engine is the
// interpreter under another name.
//
// Blocks: straight runs of guest instructions inside one 64 KiB page, at most kMaxBlockLength
// long, ending after a branch or jump and its delay slot, after an instruction the interpreter's
// handler runs as a whole branch (a branch whose slot is itself a branch or lies on the next
// page, ERET), or at the page end. A conditional branch forwards whose outcome is not known in
// advance is a side exit instead when the block has room
// after it: the block goes on at its fall-through (after the slot, or past it for a likely
// branch), and its taken way, after the slot, jumps ahead within the block when the target is
// one of its later steps and leaves it otherwise. So an if inside a loop is one block that loops
// on itself with its registers in host registers. Counts and exits are those of the same branch
// at a block's end: the slot of a branch not taken is a step of its own, which the count does
// not tell apart, and a pass over a block runs at most its length in step starts. Instructions
// without a row in the table of emitters (Emitters.cpp) run through their handler from
// handlerTable with pc and the count as the interpreter has them. An address is translated the
// second time the loop arrives at it; code that runs once is interpreted.
//
// Counts: a block runs only while every step start in it stays below stepLimit; any step that
// could reach it (frame tick, limits, stop requests) and any step that starts with an interrupt
// pending runs through the interpreter's executeStep. A block leaves as soon as a handler or a
// store makes an interrupt pending, moves pc, lowers stepLimit or writes translated code. In
// translated code the count lives in a host register, biased by the chain's stepLimit so that
// a block's limit test is one compare at its entry; it is written to frameInstrCount before
// every helper call and read back after (the handlers of branches count their delay slot).
// The counts of the steps run are added to it where they are needed (an exit, a helper, the
// loop-back's limit test), not after every step; where a side exit jumps ahead within its block,
// the ways into the join agree on the counts still pending there (the first way's: another
// adds the difference, a side exit's taken way by an LEA that keeps the branch's flags), so a
// pass of a loop with an if adds its counts once, at its end (callgrind: bench 1.97 to 1.91).
//
// Registers: within a block the guest registers it uses most live in host registers (loaded at
// its body's entry when read before written, written back at every exit and before every
// helper call, reloaded after one). r0 is read as zero and writes to it are dropped, except
// where a step reads what it wrote there: that rule is written down once, above the translator.
// A branch is tested after its delay slot (one compare and jump) unless the slot writes its
// operands.
// A counted loop's BEQ or BNE of a register with r0 tests the flags of the ADDIU that steps it
// instead, that ADDIU emitted after the slot as one ADD, where nothing after it reads or writes
// the register, every way through the block runs it, and nothing after it can leave or call a
// helper (Translator::testedStep): one host instruction less per pass (callgrind: bench 2.10 to
// 2.04, copy 1.78 to 1.70, fpu 3.00 to 2.91, demo 1.08 to 1.02).
//
// Kept registers: a linked exit into a block whose loads it makes needless skips them. Every
// block's body starts with the loads of the guest registers it keeps, then its limit test; the
// point between them is its kept entry. An exit that holds every register the target loads, in
// the host register the target loads it into and with its current value (loaded at the exit's
// block's entry or written on the way there), is linked to the kept entry; any other exit, the
// loop and JR's inline lookup enter at the loads. Each linkable exit records what it holds
// (CodeCache's exitRegisters, by its site) and each block the host register of every guest
// register and what it loads; linkExit compares them when it patches the jump, for JR and JALR
// predictions too. Dropping the target undoes the link as before, and the next link compares
// with the block translated then; a flush forgets the records with the blocks. So that
// neighbouring blocks agree, a guest register's host register follows one rule everywhere: pool
// register n % 10 (see kPool), or the next free one when a register used more in the block took
// it. And a register read once is kept where its read needs it in a register anyway (a load's
// or store's base, a store's value, BEQ's or BNE's first operand, ADDIU's source): on the plain
// entry it costs the same as reading its word, on the kept one nothing, and in a block that
// loops on itself it is loaded once for all passes.
// Stores stay where they were: every exit writes back what its block changed, so when anything
// looks at the registers (a helper, an exception, the loop, the debugger, a state capture) they
// are in memory as before, and a kept entry only relies on host registers that equal their
// words. Letting the target take over the stores of the registers it keeps would need two
// write-back sets in every target (its plain entry has nothing to store) and would save little:
// counted at the kept links the five benchmark loops make, the stores of registers the target
// keeps are none in the call loop (the leaf between the call and the loop's test keeps none the
// call changed), three at each entry of the demo's pixel loop (one a bar of about ninety
// instructions; the loop writes two of them and would have to store the third itself), and in
// bench, copy and fpu three to eight once per entry of their inner loops. callgrind, host
// instructions per guest instruction, before and after: the call loop 3.896, 3.730 (the loop test's
// block keeps a1, which the call's block then skips loading); the demo 1.078, 1.016 (its pixel loop
// keeps the colour it stores in a host register: 1.025 with every link at the loads; and is entered
// past its loads, which a per-block order of host registers, the most used first, agrees on
// less: 1.025 too); bench 2.103, 2.102, copy 1.784, 1.782, fpu 2.998, 2.997 (their loops are one
// block each).
//
// Chaining: a block end with a fixed next address (the fall-through, both ways of a conditional
// branch, J and JAL) leaves through a jump that the loop, the first time it follows that exit
// into a translated block, patches to go straight into that block's body (past its loads when
// the exit holds what they load, see Kept registers); the body's entry test keeps the limit.
// Dropping a block points every jump linked to it back at its way to the loop. A conditional
// branch's taken way is its jump itself, linked the same way. JR and JALR compare their target
// (still in the guest register's host register, or its word, when the slot leaves it alone) with
// the site's prediction, a guest address the loop patches in with the JE after the compare the
// first time the site leaves for it, and jump straight into that block's body (a compare and a
// taken JE: the call loop 3.675 with a JNE to the lookup and a JMP, 3.508 now); another target
// falls through to the lookup in the block map inline. Dropping a predicted block undoes its
// prediction as well, and the site predicts again. A block that branches back to its own start
// loops on with its registers in host registers. A delay slot whose handler or store asks to leave
// goes back to the loop itself; the handlers' branches go back to the loop.
//
// The code cache is one shared memory object mapped twice, writable for the translator (and
// the patching of links) and executable for the blocks: no page is writable and executable.
//
// Idle loops: a block that loops on itself and changes nothing but guest registers (arithmetic
// and loads only: no stores, handlers, links, HI, LO or FPU writes) repeats itself exactly once
// a pass ends with the registers it writes as they were at the pass's start. Then the loop-back
// adds the counts of every whole pass that still fits below the limit at once and leaves for
// the loop at the block's start, so the frame tick, limits and stop requests fall on the count
// the passes run one by one would reach.
//
// Compiled: the integer ALU, shift, HI/LO and multiply/divide instructions (the handlers'
// results for a zero divisor and 0x80000000 / -1), loads, SB, SH, SW, LWC1, SWC1, MFC1, MTC1,
// the COP1 arithmetic COP1.cpp defines (ADD, SUB, MUL, DIV in S and D, MOV.S, NEG.S, TRUNC.W.S,
// TRUNC.W.D, CVT.D.S, CVT.S.D, CVT.S.W, CVT.D.W: S and the conversions on SSE, D on the x87 unit
// as the interpreter rounds it, each with the interpreter's bits; see EmitFloat.cpp) and the
// branches and jumps; everything else runs through its handler.
//
// Stores: SW and SWC1 read one table entry for the 4 KiB block of their physical address (the
// same index as its written block, which they mark): the block's host address minus its
// physical address, so one addition gives the host word, or 0 where the store must look closer:
// a block of a device register page (SW's side effects), one holding translated words, and
// every block while another write listener runs beside the engine's. There a cold path reads the
// per-byte store map, writes plain bytes itself and sends the rest to the helper. SB and SH,
// which go by the virtual address, read the store map at once. Two or more SW or SWC1 through
// one unchanged base register within 4 KiB of each other (a store run, see Translator) read the
// entry once, into a host register, and mark the written block once; each of them is then an
// address, a mask and the store. Two or more loads through one unchanged base (a load run) look
// their page up once the same way. A store run across two 4 KiB blocks whose entries are equal
// (plain blocks of one host buffer) goes on with that entry and marks both; any other run whose
// addresses leave one block (loads: one page) or whose entry is 0 leaves the block before its
// first access, and the loop interprets that step. Where that happens again and again at one
// word (eight times within a frame: results stored beside the code) the blocks holding it are
// translated again with single accesses there (see kRunLeavesBeforeSingle). The step counts of
// the block stay pending on every fast path; only the way through a helper adds them first.
//
// Stepping pointers: in a block that loops on itself, a base register the loop writes only by
// one ADDIU of a small multiple of 4 (a pointer walking a table) has its page (loads) or its
// 4 KiB store block (SW, SWC1) looked up once for a window of passes rather than per access:
// at the loop's entry, and again when the loop-back finds the pointer past the last value its
// window admits (one compare with a word of Tables and a jump per pointer and pass). The
// lookup leaves a biased host pointer (host address minus guest address) in a pool register of
// its own, so that each access is one host instruction, the byte and halfword lanes folded into
// its displacement (the pointer is checked to be word aligned at the lookup, and the step keeps
// it so). A store block's lookup keeps every rule of a single store's: its entry is 0 for
// device pages, translated words and another listener, and marks the block written, once per
// window: nothing clears a mark while a block runs (the frame conversion does, at a frame tick,
// which the blocks never reach). The window's accesses reach only that block, so they mark no
// other. A lookup that fails sends the block to its plain version, the same steps emitted again
// with every access as it is without stepping pointers: for one pass when the window lay across
// a page or block edge (then it looks up again), else until the block is left. A block whose
// two versions might not fit the space one block may take (by a bound per kind of instruction:
// many COP1 operations, many stores) has no stepping pointers.
// To have registers for the pointers, the allocation leaves the least-used guest registers of
// such a loop in memory, a register a branch tests counting one use more there (in memory it
// costs a load before the test; an ALU operand or a stored value costs nothing more). Where
// every pass that goes round again steps every pointer once (the block goes back to its start
// only at its end), the lookup gives the first pointer the limit of the window that admits the
// fewest passes ((limit - pointer) / step, the fewest), and the loop-back compares that pointer
// alone. (callgrind, host instructions per guest instruction, before them, with them, with the
// allocation's weight, with the one compare: bench 3.25, 2.10, 2.04 -> 1.97, 1.91 -> 1.78 (the
// counted loop's test and the join's counts between, see above); copy 4.21, 1.78, 1.70, 1.55;
// fpu 5.06, 3.00, 2.88, 2.70; demo 1.34, 1.08; the interpreter 34.42 throughout.) Why not the
// host's MMU for this, see below; why not leave the block on a failed lookup, as a run does: a
// loop that stores beside its own code (entry 0 for good) would then interpret a step and run
// another block every pass.
//
// Why no host MMU: mapping the physical space once on the host, with RDRAM and SP memory in
// place and everything else PROT_NONE, would make a load two or three host instructions and a
// store about as many plus its written-block mark, but every store into a 4 KiB host page that
// holds translated code (and our programs keep their data, result words and exception handler
// beside their code) would then fault. A fault handled and stepped over costs 2.35 us on this
// machine (200000 of them in a loop), the time of about a thousand interpreted instructions,
// against 9 host instructions for such a store through the store blocks' slow entry and the
// store map; and a handler would have to coexist with GDB, the sanitizers, Qt's own handlers and
// the emulation thread. So the accesses stay signal-free and are made cheap where they repeat:
// one table entry per store (SW: address, mask, block, mark, entry, test, store: 9 host
// instructions, 12 before), and for runs through one base a lookup per run and 3 per access
// (callgrind, host instructions per guest instruction: the copy loop of 4 LW and 4 SW 7.08
// before, 4.20 with both runs; the bench loop's single accesses gain only the cheaper store).
//
// Layout: BlockScan (which instructions are compiled, how far a block reaches; no x86, built on
// every host), Translator.h/.cpp (a block's frame, registers, counts and exits) with the
// emission by instruction kind in EmitArithmetic.cpp, EmitMemory.cpp, EmitBranch.cpp and
// EmitFloat.cpp, and the stepping pointers of self-loops in EmitLoops.cpp,
// CodeCache (the dual-mapped cache, the block map, links), Invalidation (translated words, the
// store map, the write listener), Helpers (what translated code calls), Tables.h (what it reads
// through rbp) and Recompiler.cpp (the engine's loop). The rules above are written here once.
//
// Invalidation: the engine listens to writeListener while it runs and drops every block whose
// host words a store or a transfer changed, whichever alias the write went through. A write
// that leaves every translated word it touches as it was costs the comparison of those words and
// nothing else; one that changes some drops only the blocks holding a changed word (see Chunk).
// Between runs nobody listens for the engine: the next run compares every translated word with
// memory before its first step (a few microseconds for a program's worth of code, against the
// translation of all of it again) and drops what changed, so the cache survives a pause, a
// debugger's look or an instruction limit.
//
// Code that rewrites itself: a word whose new values dropped blocks a few times is interpreted
// for a while and blocks end before it, so a loop that stores into its own code every pass runs
// no slower than under the interpreter instead of paying a translation per pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class StopReason;

namespace recompiler {
inline constexpr std::uint32_t kMaxBlockLength = 32;  // guest instructions, delay slots included

// Whether this host runs translated code (x86-64); elsewhere run() interprets.
bool available();

// The loop of runEmulation with translated blocks: the same counts, frame ticks, interrupts,
// messages and stops as the interpreter. The code cache lives on from one run to the next: at
// every entry a block whose guest words memory no longer holds is dropped (memory may have
// changed while the engine was not listening: the interpreter, its transfers, a state loaded, a
// reset, a debugger), the store tables follow the write listeners installed now, and another
// page table (an image installed) empties the cache.
StopReason run();

// Blocks translated since the program started and whole-cache flushes (for tests).
std::uint64_t blocksTranslated();
std::uint64_t cacheFlushes();
// Translated words marked as such (one per word of every block translated, and again whenever
// a write made them be marked afresh), since the program started (for tests).
std::uint64_t translatedWordsMarked();
// Passes of idle loops advanced over instead of run, since the program started (for tests).
std::uint64_t idlePassesSkipped();
// Exits linked past their target's loads (the exit held what the target loads, in the same host
// registers), since the program started (for tests).
std::uint64_t keptLinks();
// Blocks translated with stepping pointers (see Translator::Stride), since the program started
// (for tests).
std::uint64_t steppingLoopsTranslated();
// Times a block left before an access run whose lookup failed, so that the loop interpreted the
// run's first step, since the program started (for tests).
std::uint64_t accessRunLeaves();

// Writes the code cache as the last run left it into directory `dir` (made when missing), for
// engineers: "code.bin", the cache's bytes from its start, which
//   objdump -D -b binary -mi386:x86-64 code.bin
// disassembles (jumps within the cache show as offsets in the file), and "blocks.txt", the
// cache's executable address, then a line per block: its guest address, the offsets of its
// entry (called from the loop), of its body (where JR's lookup and linked jumps enter) and of its
// kept entry (past the body's loads, where a linked jump that holds them enters), its bytes, its
// instructions, and "dropped" for a block no longer in the block map. An empty text when
// written, else why not.
std::string dumpCode(const std::string& dir);

// Makes the code cache flush when less than the room of one block is left below `bytes` (at
// most the whole cache) instead of below its end, until resetForTest: with a limit of one
// block's room, every translation but the first after a flush flushes it again (for tests of
// what a flush must forget).
void setCacheLimitForTest(std::size_t bytes);

// The engine as at program start: no blocks, no listener of its own, and the next run starts
// with an empty cache and nothing learnt about addresses; the counts above go on.
void resetForTest();
}  // namespace recompiler
