// Recompiler: block translation to x86-64 through xbyak, the code cache, invalidation and the
// engine's loop. See Recompiler.h for the rules that keep it equal to the interpreter.
#include "recompiler/Recompiler.h"

#include "emulation/StepAccounting.h"

#if defined(__x86_64__)

#include <sys/mman.h>
#include <unistd.h>

#include <xbyak/xbyak.h>
#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cpu/Fields.h"
#include "cpu/Handlers.h"
#include "cpu/InstructionTable.h"
#include "cpu/R4300i.h"
#include "cpu/interrupts.h"
#include "memory/DeviceRegisters.h"
#include "memory/memory.h"

namespace {
using field::imm;
using field::rd;
using field::rs;
using field::rt;
using field::sa;
using field::simm;

constexpr std::size_t kCacheSize = std::size_t{16} << 20;
// Room one block may take; a block of kMaxBlockLength instructions stays far below it.
constexpr std::size_t kMaxBlockBytes = 16384;
constexpr std::uint32_t kPageWords = mem::kPageSize / 4;

// A jump of one block's exit into another block's body, patched in place: where its rel32 is
// (in the writable view) and what it held before (the jump to the exit's way back to the loop).
struct Link {
    std::uint8_t* rel = nullptr;
    std::int32_t original = 0;
};

struct Block {
    void (*code)() = nullptr;            // the whole block, called from the loop
    const std::uint8_t* body = nullptr;  // past the prologue, jumped to from another block
    std::int32_t steps = 0;  // instructions in the block: an upper bound of its step starts
    std::uint32_t startPc = 0;
    const std::uint8_t* chunk = nullptr;  // the host page its words come from
    std::uint32_t firstWord = 0;          // word offsets in that page, [firstWord, endWord)
    std::uint32_t endWord = 0;
    std::vector<std::uint32_t> words;  // the guest words it was translated from
    std::vector<Link> incoming;        // the exits of other blocks linked to its body
};

// Code that rewrites itself: a word whose stores dropped translated blocks
// kRewritesBeforeInterpreting times is interpreted from then on, and blocks end before it (a
// branch with it as its delay slot runs through its handler), since a translation per rewrite
// costs far more than interpreting that word. The count goes on with every arrival there, and
// kInterpretedArrivals later the word is translated again, as code that calmed down (a loaded
// overlay) deserves.
constexpr std::uint16_t kRewritesBeforeInterpreting = 4;
constexpr std::uint16_t kInterpretedArrivals = 50000;

// The translated words of one host page and the blocks made from them: one byte a word for the
// listener, and one byte a byte for the translated stores (nonzero when translated); and how
// often each word was rewritten under a block.
struct Chunk {
    std::array<std::uint8_t, kPageWords> words{};
    std::array<std::uint8_t, mem::kPageSize> bytes{};
    std::vector<Block*> blocks;
    std::array<std::uint16_t, kPageWords> rewrites{};

    void mark(std::uint32_t first, std::uint32_t end) {
        for (std::uint32_t w = first; w < end; ++w) {
            words[w] = 1;
            std::memset(&bytes[4 * w], 1, 4);
        }
    }
    void clear() {
        words.fill(0);
        bytes.fill(0);
    }
};

// --- Engine state ------------------------------------------------------------------------------
// The code cache: one shared memory object mapped twice, writable where the translator writes
// and executable where the blocks run, so no page is ever writable and executable at once.
const std::uint8_t* cache = nullptr;
std::uint8_t* cacheWrite = nullptr;
std::size_t cacheUsed = 0;
std::deque<Block> blocks;
// The blocks of one guest page by word, and their bodies, which a JR or JALR finds inline.
struct MapPage {
    std::array<Block*, kPageWords> blocks{};
    std::array<const std::uint8_t*, kPageWords> bodies{};
};
std::array<std::unique_ptr<MapPage>, mem::kPageCount> blockMap;
// How often the loop arrived at each address that has no block: code that runs once (start-up,
// long straight runs) is interpreted rather than paying for its translation.
constexpr std::uint8_t kArrivalsBeforeTranslation = 1;
std::array<std::unique_ptr<std::uint8_t[]>, mem::kPageCount> arrivals;
std::unordered_map<const std::uint8_t*, Chunk> chunks;
// The chunk of every guest page whose host page holds translated words, null for the others:
// the listener's one test for most stores.
std::array<Chunk*, mem::kPageCount> pageChunk{};
// What translated stores read before they write a byte themselves: for every page, one byte a
// byte, nonzero where the store must go through its helper. That is every byte of the device
// register pages (SW gives them side effects), the translated words of the page's host page, and
// everything while another write listener runs beside the engine's.
const std::array<std::uint8_t, mem::kPageSize> kPlainBytes{};
const std::array<std::uint8_t, mem::kPageSize> kSlowBytes = [] {
    std::array<std::uint8_t, mem::kPageSize> a{};
    a.fill(1);
    return a;
}();
std::uint64_t translatedCount = 0;
std::uint64_t flushCount = 0;

// Set by the listener when translated code changed, by the block's helpers read after stores.
bool codeWritten = false;
// What translated code reads through rbp; the machine's globals are reached rbp-relative too.
struct Tables {
    // stepLimit when the loop entered the first block of a chain: the blocks keep every step
    // start below it, and a handler that lowers stepLimit makes its block leave.
    std::int32_t limitAtEntry = 0;
    std::uint32_t jumpTarget = 0;  // JR's and JALR's target across their delay slot
    std::uint8_t condition = 0;    // a branch's condition across a slot that writes its operands
    // The exit the last block left through, when it is a jump that can be linked to the block
    // the loop finds next (its address in the executable view).
    const std::uint8_t* lastSite = nullptr;
    std::array<const std::uint8_t*, mem::kPageCount> storeMap{};
    // Each guest page's MapPage::bodies, null where no block was translated.
    std::array<const std::uint8_t* const*, mem::kPageCount> bodyMap{};
    // The registers an idle loop writes, as they were when its last pass began (see idleTest).
    std::array<std::uint32_t, 32> passStart{};
    std::uint64_t idlePasses = 0;  // passes idle loops advanced over (for tests)
};
Tables tables;
auto& storeMap = tables.storeMap;
WriteListener chainedListener = nullptr;

// The displacement of a global from `tables`: every global the blocks use sits in the same
// program image, well within reach of a 32-bit displacement (checked before translating).
std::int64_t distance(const void* p) {
    return reinterpret_cast<std::intptr_t>(p) - reinterpret_cast<std::intptr_t>(&tables);
}
bool globalsInReach() {
    const void* globals[] = {gpr,
                             fgr,
                             pageTable,
                             &regHi,
                             &regLo,
                             &pc,
                             &frameInstrCount,
                             writtenBlocks,
                             &writtenBlocks[kWrittenBlocks - 1]};
    for (const void* p : globals) {
        const std::int64_t d = distance(p);
        // Room for the indexed forms: 8 bytes times a page number, a written-block number.
        if (d < -(std::int64_t{1} << 30) || d > (std::int64_t{1} << 30)) return false;
    }
    return true;
}
std::int32_t disp(const void* p) { return static_cast<std::int32_t>(distance(p)); }

void flushCache() {
    for (auto& m : blockMap) m.reset();
    tables.bodyMap.fill(nullptr);
    for (auto& a : arrivals) a.reset();
    chunks.clear();
    pageChunk.fill(nullptr);
    storeMap.fill(chainedListener != nullptr ? kSlowBytes.data() : kPlainBytes.data());
    for (std::uint32_t r : devreg::kWordStoreRegisters) storeMap[r >> 16] = kSlowBytes.data();
    blocks.clear();
    cacheUsed = 0;
    tables.lastSite = nullptr;
    ++flushCount;
}

// Takes `b` out of the block map and points every exit linked to it back at its way to the
// loop. Its code stays where it is until the next flush: nothing jumps there any more.
void dropBlock(Block* b) {
    MapPage& page = *blockMap[b->startPc >> 16];
    const std::uint32_t word = (b->startPc & 0xFFFF) >> 2;
    if (page.blocks[word] == b) {
        page.blocks[word] = nullptr;
        page.bodies[word] = nullptr;
    }
    for (const Link& l : b->incoming) std::memcpy(l.rel, &l.original, 4);
    b->incoming.clear();
}

// The write [offset, offset + length) into host page `chunk`: drops every block with a word in
// it and marks the running block for leaving.
[[gnu::noinline]] void invalidate(Chunk& c, const std::uint8_t* chunk, std::uint32_t offset,
                                  std::uint32_t length) {
    const std::uint32_t first = offset / 4;
    const std::uint32_t end = std::min<std::uint32_t>((offset + length + 3) / 4, kPageWords);
    bool hit = false;
    for (std::uint32_t w = first; w < end && !hit; ++w) hit = c.words[w];
    if (!hit) return;
    // A block stays valid while its words hold the values it was translated from (a transfer
    // that reloads the same code, a store of the same word).
    auto unchanged = [chunk](const Block* b) {
        for (std::uint32_t w = b->firstWord; w < b->endWord; ++w) {
            if (hostWord(chunk + 4 * w) != b->words[w - b->firstWord]) return false;
        }
        return true;
    };
    std::vector<Block*> kept;
    std::bitset<kPageWords> changed;  // the words of the write that dropped blocks hold anew
    c.clear();
    for (Block* b : c.blocks) {
        if (b->firstWord < end && first < b->endWord && !unchanged(b)) {
            for (std::uint32_t w = std::max(first, b->firstWord); w < std::min(end, b->endWord);
                 ++w) {
                if (hostWord(chunk + 4 * w) != b->words[w - b->firstWord]) changed.set(w);
            }
            dropBlock(b);
            codeWritten = true;
            continue;
        }
        kept.push_back(b);
        c.mark(b->firstWord, b->endWord);
    }
    c.blocks = std::move(kept);
    for (std::uint32_t w = first; w < end; ++w) {
        if (changed[w] && c.rewrites[w] < kRewritesBeforeInterpreting) ++c.rewrites[w];
    }
}

// Whether the word at `address` is interpreted as rewritten too often (see Chunk); an arrival
// there counts towards its next translation.
bool interpretedAsRewritten(std::uint32_t address) {
    Chunk* c = pageChunk[address >> 16];
    if (c == nullptr) return false;
    std::uint16_t& n = c->rewrites[(address & 0xFFFF) >> 2];
    if (n < kRewritesBeforeInterpreting) return false;
    if (++n == kRewritesBeforeInterpreting + kInterpretedArrivals) n = 0;
    return true;
}
// The same test for block scanning, which does not count.
bool rewrittenOften(std::uint32_t address) {
    const Chunk* c = pageChunk[address >> 16];
    return c != nullptr && c->rewrites[(address & 0xFFFF) >> 2] >= kRewritesBeforeInterpreting;
}
// Every store and transfer: the address reaches the written bytes through the page table, so the
// host page it names is the same for every alias.
void onWrite(std::uint32_t address, std::uint32_t length) {
    if (chainedListener != nullptr) chainedListener(address, length);
    if (length == 0) return;
    // Nearly every write is one store into one page: at most two words to test before the
    // chunk's blocks are looked at.
    const std::uint32_t offset = address & 0xFFFF;
    if (length <= 4 || (length <= 8 && offset % 4 == 0)) {
        if (offset + length <= mem::kPageSize) {
            Chunk* c = pageChunk[address >> 16];
            if (c == nullptr || (!c->words[offset / 4] && !c->words[(offset + length - 1) / 4])) {
                return;
            }
            invalidate(*c, pageTable[address >> 16], offset, length);
            return;
        }
    }
    std::uint64_t a = address;
    const std::uint64_t end = std::uint64_t{address} + length;
    while (a < end) {
        const auto page = static_cast<std::uint32_t>(a >> 16);
        const std::uint64_t pageEnd = (std::uint64_t{page} + 1) << 16;
        const std::uint64_t stop = std::min(end, pageEnd);
        if (Chunk* c = pageChunk[page & 0xFFFF]) {
            invalidate(*c, pageTable[page & 0xFFFF], static_cast<std::uint32_t>(a & 0xFFFF),
                       static_cast<std::uint32_t>(stop - a));
        }
        a = stop;
    }
}

// A block must hand control back to the loop after a store or a handler when the next step
// start would see something the block does not model.
bool mustLeave() {
    return codeWritten || interruptPending() || currentStepLimit() != tables.limitAtEntry;
}

// --- Helpers the translated code calls ---------------------------------------------------------
// An instruction the translator leaves to its handler, as a whole step: true when the block
// must leave (pc then already holds the next step's address).
bool runHandler(std::uint32_t w, std::uint32_t address) {
    pc = address;
    dispatch(w);
    gpr[0].lo = 0;
    pc += 4;
    return pc != address + 4 || mustLeave();
}
// The same in a delay slot, as stepDelaySlot runs it (the count already taken): true when the
// block must leave to the loop rather than chain to the next one.
bool runHandlerInSlot(std::uint32_t w, std::uint32_t address) {
    pc = address;
    dispatch(w);
    return mustLeave();
}
// SW runs its own handler, which ends in storeWordHooks: the one routine for word stores and
// their device side effects.
bool storeWordHelper(std::uint32_t w) {
    dispatch(w);
    return mustLeave();
}
bool storeHalfHelper(std::uint32_t a, std::uint32_t v) {
    storeHalf(a, static_cast<std::uint16_t>(v));
    return mustLeave();
}
bool storeByteHelper(std::uint32_t a, std::uint32_t v) {
    storeByte(a, static_cast<std::uint8_t>(v));
    return mustLeave();
}

// SWC1 stores by the physical address without SW's device side effects.
bool storeWordPhysicalHelper(std::uint32_t a, std::uint32_t v) {
    storeWordPhysical(a, v);
    return mustLeave();
}

// --- Instruction classes -----------------------------------------------------------------------
enum class Kind {
    kSimple,     // compiled inline, no side effect beyond registers
    kLoad,       // compiled inline
    kStore,      // compiled through a store helper
    kBranch,     // compiled branch or jump with its delay slot
    kHandler,    // through its handler
    kWholeStep,  // through its handler, which may move pc: ends the block
};

// The instructions the translator compiles, by the handler that defines them; every other one
// runs through its handler. Branches, jumps and the whole-step instructions are told apart by
// the instruction table's facts. Of COP1, MFC1, MTC1, LWC1 and SWC1 are compiled.
constexpr instrHandler kCompiledSimple[] = {
    opSll,   opSrl,  opSra,   opSllv, opSrlv, opSrav, opMfhi, opMthi,  opMflo,
    opMtlo,  opMult, opMultu, opDiv,  opDivu, opAdd,  opAddu, opSub,   opSubu,
    opAnd,   opOr,   opXor,   opNor,  opSlt,  opSltu, opAddi, opAddiu, opSlti,
    opSltiu, opAndi, opOri,   opXori, opLui,  opMfc1, opMtc1,
};
constexpr instrHandler kCompiledLoads[] = {opLb, opLh, opLw, opLbu, opLhu, opLwu, opLwc1};
constexpr instrHandler kCompiledStores[] = {opSb, opSh, opSw, opSwc1};

bool listed(std::span<const instrHandler> list, instrHandler h) {
    return std::find(list.begin(), list.end(), h) != list.end();
}

Kind kindOf(const instr::Info& info) {
    if (info.isBranch()) return Kind::kBranch;
    if (info.endsBlock()) return Kind::kWholeStep;
    if (listed(kCompiledSimple, info.handler)) return Kind::kSimple;
    if (listed(kCompiledLoads, info.handler)) return Kind::kLoad;
    if (listed(kCompiledStores, info.handler)) return Kind::kStore;
    return Kind::kHandler;
}

// Filled at start-up: comparing the addresses of different functions is not a constant
// expression for every compiler configuration the project builds with.
const std::array<Kind, kHandlerSlots> kKinds = [] {
    std::array<Kind, kHandlerSlots> kinds{};
    for (std::size_t slot = 0; slot < kHandlerSlots; ++slot)
        kinds[slot] = kindOf(instr::kInfo[slot]);
    return kinds;
}();

Kind classify(std::uint32_t w) { return kKinds[instr::slotOf(w)]; }

// --- Block scanning ----------------------------------------------------------------------------
struct Insn {
    std::uint32_t w = 0;
    std::uint32_t at = 0;
    Kind kind = Kind::kSimple;
};

// One block's instructions before it is emitted: the straight steps, then how it ends.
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
bool linksIntoR0(std::uint32_t w) {
    const instr::Info& info = instr::infoOf(w);
    return info.facts.links && info.facts.branch == instr::Branch::kRegister && rd(w) == 0;
}

BlockScan scanBlock(std::uint32_t start) {
    BlockScan s;
    std::uint32_t address = start;
    for (;;) {
        const std::uint32_t w = fetchWord(address);
        const Kind kind = classify(w);
        const bool lastOnPage = (address & 0xFFFF) >= 0xFFFC;
        if (kind == Kind::kBranch) {
            const std::uint32_t slot = fetchWord(address + 4);
            const Kind slotKind = classify(slot);
            if (lastOnPage || slotKind == Kind::kBranch || slotKind == Kind::kWholeStep ||
                linksIntoR0(w) || rewrittenOften(address + 4)) {
                s.end = BlockScan::End::kWholeStep;
                s.last = {w, address, Kind::kWholeStep};
                s.length += 1;
            } else {
                s.end = BlockScan::End::kBranch;
                s.last = {w, address, kind};
                s.slot = {slot, address + 4, slotKind};
                s.length += 2;
            }
            return s;
        }
        if (kind == Kind::kWholeStep) {
            s.end = BlockScan::End::kWholeStep;
            s.last = {w, address, kind};
            s.length += 1;
            return s;
        }
        s.steps.push_back({w, address, kind});
        s.length += 1;
        address += 4;
        if (lastOnPage || s.length >= recompiler::kMaxBlockLength - 1 || rewrittenOften(address)) {
            s.end = BlockScan::End::kFallThrough;
            s.next = address;
            return s;
        }
    }
}

// The guest registers a compiled instruction reads and writes (bit n for rn, r0 left out);
// instructions run through their handlers read and write everything in memory.
struct RegUse {
    std::uint32_t reads = 0;
    std::uint32_t writes = 0;
};
RegUse regUse(const Insn& i) {
    const std::uint32_t w = i.w;
    const auto bit = [](std::uint32_t n) { return n == 0 ? 0u : 1u << n; };
    RegUse u;
    switch (i.kind) {
        case Kind::kSimple: {
            const std::uint32_t op = field::opcode(w);
            if (op == 0) {
                const std::uint32_t f = field::funct(w);
                if (f == 16 || f == 18) {
                    u.writes = bit(rd(w));
                } else if (f == 17 || f == 19) {
                    u.reads = bit(rs(w));
                } else if (f >= 24 && f <= 27) {
                    u.reads = bit(rs(w)) | bit(rt(w));
                } else if (f == 0 || f == 2 || f == 3) {
                    u.reads = bit(rt(w));
                    u.writes = bit(rd(w));
                } else {
                    u.reads = bit(rs(w)) | bit(rt(w));
                    u.writes = bit(rd(w));
                }
            } else if (op == 17) {
                if (rs(w) == 0) {
                    u.writes = bit(rt(w));
                } else {
                    u.reads = bit(rt(w));
                }
            } else {
                u.reads = op == 15 ? 0 : bit(rs(w));
                u.writes = bit(rt(w));
            }
            return u;
        }
        case Kind::kLoad:
            u.reads = bit(rs(w));
            u.writes = field::opcode(w) == 49 ? 0 : bit(rt(w));
            return u;
        case Kind::kStore:
            u.reads = bit(rs(w)) | (field::opcode(w) == 57 ? 0 : bit(rt(w)));
            return u;
        case Kind::kBranch: {
            const std::uint32_t op = field::opcode(w);
            if (op == 2) return u;
            if (op == 3) {
                u.writes = bit(31);
                return u;
            }
            u.reads = bit(rs(w));
            if (op == 0) {
                if (field::funct(w) == 9) u.writes = bit(rd(w));
                return u;
            }
            if (op == 4 || op == 5 || op == 20 || op == 21) u.reads |= bit(rt(w));
            if (op == 1 && rt(w) >= 16) u.writes = bit(31);
            return u;
        }
        default:
            u.reads = ~1u;
            u.writes = ~1u;
            return u;
    }
}

// --- The translator ----------------------------------------------------------------------------
using Xbyak::util::eax;
using Xbyak::util::ebx;
using Xbyak::util::ecx;
using Xbyak::util::edi;
using Xbyak::util::edx;
using Xbyak::util::esi;
using Xbyak::util::r12;
using Xbyak::util::r13;
using Xbyak::util::r14;
using Xbyak::util::r15;
using Xbyak::util::rax;
using Xbyak::util::rbp;
using Xbyak::util::rbx;
using Xbyak::util::rcx;
using Xbyak::util::rdx;
using Xbyak::util::rsp;

// The host registers that hold guest registers within a block. r12-r15 survive helper calls,
// the others do not; every helper call writes the changed ones back first and reloads all after.
constexpr int kPool[] = {Xbyak::Operand::R12, Xbyak::Operand::R13, Xbyak::Operand::R14,
                         Xbyak::Operand::R15, Xbyak::Operand::R8,  Xbyak::Operand::R9,
                         Xbyak::Operand::R10, Xbyak::Operand::R11, Xbyak::Operand::RSI,
                         Xbyak::Operand::RDI};

// The condition under which a branch is taken, after compare().
enum class Cond { kEq, kNe, kLe, kGt, kLt, kGe };

// Where a block goes when a helper in it asks to leave: a fixed address, the jump register's
// target, or a conditional branch's outcome.
struct Next {
    enum class How {
        kFixed,          // `taken`
        kJumpTarget,     // tables.jumpTarget
        kConditionByte,  // tables.condition ? taken : notTaken
        kCondition,      // the branch `w` tested on the registers in memory
    };
    How how = How::kFixed;
    std::uint32_t taken = 0;
    std::uint32_t notTaken = 0;
    std::uint32_t w = 0;
};
Next fixedNext(std::uint32_t address) { return {Next::How::kFixed, address, 0, 0}; }

// Register use in translated code: rbp points at `tables` (and, by displacement, at gpr, the
// page table and the other globals), ebx holds frameInstrCount - limitAtEntry, so a block's
// limit test is one compare; the kPool registers cache guest registers; eax, ecx and edx are
// scratch.
//
// r0 within a step. The loop clears gpr[0].lo after each whole step, and a taken branch or jump
// with its delay slot is one step, so r0 is zero at every step start and holds, until the step
// ends, whatever the step wrote into it. The one such write another instruction of the same step
// reads is JALR's link with rd = 0, read by its delay slot: such a JALR runs through its handler
// as a whole step (see linksIntoR0), which clears r0 after it as the loop does. Every other write
// to r0 (ALU results, loads; JAL and the linking branches write r31) ends its step unread and is
// dropped, and compiled instructions read r0 from its word in gpr, which is zero whenever they
// run: handlers run in a block clear it after themselves. Compiled instructions write only the
// low words, as their handlers do, so r0's high word is whatever the handlers (LD) left there, in
// both engines.
class Translator : public Xbyak::CodeGenerator {
  public:
    Translator(std::uint8_t* writeAt, const std::uint8_t* execAt)
        : Xbyak::CodeGenerator(kMaxBlockBytes, writeAt), exec_(execAt) {}

    void translate(std::uint32_t start, const BlockScan& s) {
        start_ = start;
        steps_ = s.length;
        allocate(s);
        push(rbx);
        push(rbp);
        push(r12);
        push(r13);
        push(r14);
        push(r15);
        sub(rsp, 8);  // calls from the block find the stack 16-byte aligned
        mov(rbp, reinterpret_cast<std::uintptr_t>(&tables));
        loadCount();
        bodyOffset_ = getSize();
        // The body: entered from the prologue and from linked exits of other blocks.
        dirty_ = 0;
        cmp(ebx, -static_cast<std::int32_t>(steps_));
        jge(coldLeave(fixedNext(start), 0), T_NEAR);
        for (std::uint32_t n = 1; n < 32; ++n) {
            if (cached(n) && ((loadAtEntry_ >> n) & 1)) mov(hreg(n), mem(n));
        }
        if (idle_) savePassStart();
        L(top_);
        dirty_ = dirtyAtTop_;

        for (const Insn& i : s.steps) {
            ++pending_;
            step(i);
        }
        switch (s.end) {
            case BlockScan::End::kFallThrough:
                leaveTo(s.next);
                break;
            case BlockScan::End::kBranch:
                branch(s.last, s.slot);
                break;
            case BlockScan::End::kWholeStep:
                ++pending_;
                callHandler(reinterpret_cast<const void*>(runHandler), s.last);
                jmp(exit_, T_NEAR);
                break;
        }
        L(exit_);
        storeCount();
        add(rsp, 8);
        pop(r15);
        pop(r14);
        pop(r13);
        pop(r12);
        pop(rbp);
        pop(rbx);
        ret();
        for (std::size_t i = 0; i < cold_.size(); ++i) cold_[i]();
    }

    // Where a linked jump enters.
    std::size_t bodyOffset() const { return bodyOffset_; }

  private:
    const std::uint8_t* exec_;  // where the code runs
    Xbyak::Label exit_;
    Xbyak::Label top_;  // past the entry's loads, where a block that loops on itself goes back
    std::uint32_t start_ = 0;
    std::uint32_t steps_ = 0;
    // The rarely taken paths, emitted after the block's end so the usual path runs straight on.
    std::vector<std::function<void()>> cold_;
    std::deque<Xbyak::Label> labels_;
    std::size_t bodyOffset_ = 0;
    std::uint32_t pending_ = 0;   // counts not yet added to ebx
    std::array<int, 32> host_{};  // the kPool register of each guest register, -1 for memory
    std::uint32_t loadAtEntry_ = 0;
    std::uint32_t dirtyAtTop_ = 0;
    std::uint32_t dirty_ = 0;       // cached guest registers whose memory word is out of date
    bool idle_ = false;             // a self-loop that may wait idly (see idleTest)
    std::uint32_t idleWrites_ = 0;  // the guest registers it writes, all cached

    // --- Registers --------------------------------------------------------------------------
    // The guest registers used most in the block get host registers (those used once are as
    // cheap in memory, but in a block that loops on itself every written one is worth a host
    // register, and an idle loop needs them all there). A register read before the block writes it
    // is loaded at the body's entry; in a block that can loop on itself every cached register is,
    // and the registers it writes count as changed from the top, since the loop-back keeps them in
    // host registers.
    void allocate(const BlockScan& s) {
        std::array<int, 32> uses{};
        std::uint32_t written = 0, readFirst = 0;
        auto count = [&](const Insn& i) {
            const RegUse u = regUse(i);
            if (i.kind == Kind::kHandler || i.kind == Kind::kWholeStep) return;
            for (std::uint32_t n = 1; n < 32; ++n) {
                if ((u.reads >> n) & 1) {
                    ++uses[n];
                    if (!((written >> n) & 1)) readFirst |= 1u << n;
                }
                if ((u.writes >> n) & 1) ++uses[n];
            }
            written |= u.writes;
        };
        for (const Insn& i : s.steps) count(i);
        bool loops = s.end == BlockScan::End::kFallThrough && s.next == start_;
        if (s.end == BlockScan::End::kBranch) {
            count(s.last);
            count(s.slot);
            loops = branchCanReach(s.last, start_);
        }
        host_.fill(-1);
        std::size_t next = 0;
        for (int round = 0; round < 32 && next < std::size(kPool); ++round) {
            std::uint32_t best = 0;
            for (std::uint32_t n = 1; n < 32; ++n) {
                const bool worth = uses[n] >= 2 || (loops && ((written >> n) & 1));
                if (host_[n] < 0 && worth && (best == 0 || uses[n] > uses[best])) best = n;
            }
            if (best == 0) break;
            host_[best] = static_cast<int>(next++);
        }
        std::uint32_t cachedMask = 0;
        for (std::uint32_t n = 1; n < 32; ++n) {
            if (host_[n] >= 0) cachedMask |= 1u << n;
        }
        loadAtEntry_ = loops ? cachedMask : (readFirst & cachedMask);
        dirtyAtTop_ = loops ? (written & cachedMask) : 0;
        idle_ = loops && (written & ~cachedMask) == 0 && mayIdle(s);
        idleWrites_ = written;
    }
    // Whether a pass of the block changes nothing but the guest registers it writes: plain
    // arithmetic and loads (no HI, LO or FPU writes), no stores, no handlers, no links.
    static bool mayIdle(const BlockScan& s) {
        if (s.end != BlockScan::End::kBranch) return false;
        auto plain = [](const Insn& i) {
            const std::uint32_t op = field::opcode(i.w);
            if (i.kind == Kind::kLoad) return op != 49;
            if (i.kind != Kind::kSimple || op == 17) return false;
            if (op != 0) return true;
            const std::uint32_t f = field::funct(i.w);
            return f != 17 && f != 19 && (f < 24 || f > 27);
        };
        for (const Insn& i : s.steps) {
            if (!plain(i)) return false;
        }
        const std::uint32_t op = field::opcode(s.last.w);
        const bool links = op == 3 || (op == 1 && rt(s.last.w) >= 16);
        if (!plain(s.slot) || op == 0 || links) return false;
        // A register the pass adds a nonzero constant to and writes nowhere else changes every
        // pass (a counter, a pointer): such a loop never waits, and is not made to test for it.
        std::array<int, 32> writes{};
        std::uint32_t stepped = 0;
        auto note = [&](const Insn& i) {
            const std::uint32_t written = regUse(i).writes;
            for (std::uint32_t n = 1; n < 32; ++n) writes[n] += (written >> n) & 1;
            const std::uint32_t o = field::opcode(i.w);
            if ((o == 8 || o == 9) && rs(i.w) == rt(i.w) && rt(i.w) != 0 && imm(i.w) != 0) {
                stepped |= 1u << rt(i.w);
            }
        };
        for (const Insn& i : s.steps) note(i);
        note(s.slot);
        for (std::uint32_t n = 1; n < 32; ++n) {
            if (((stepped >> n) & 1) && writes[n] == 1) return false;
        }
        return true;
    }
    // Whether the branch or jump can continue at `address` (its fixed targets).
    static bool branchCanReach(const Insn& b, std::uint32_t address) {
        const std::uint32_t op = field::opcode(b.w);
        if (op == 0) return false;
        if (op == 2 || op == 3) {
            return (((b.at + 4) & 0xF0000000) | (field::target(b.w) << 2)) == address;
        }
        return b.at + 4 + (simm(b.w) << 2) == address || b.at + 8 == address;
    }

    bool cached(std::uint32_t n) const { return n != 0 && host_[n] >= 0; }
    Xbyak::Reg32 hreg(std::uint32_t n) const { return Xbyak::Reg32(kPool[host_[n]]); }
    Xbyak::Address mem(std::uint32_t n) const {
        return dword[rbp + (disp(gpr) + 8 * static_cast<std::int32_t>(n))];
    }
    Xbyak::Address global(const void* p) const { return dword[rbp + disp(p)]; }
    // Calls f with the operand that holds guest register n: its host register or its word.
    template <typename F>
    void with(std::uint32_t n, F f) {
        if (cached(n)) {
            f(hreg(n));
        } else {
            f(mem(n));
        }
    }
    // The register the result for guest register n is computed in, and its commit.
    Xbyak::Reg32 target(std::uint32_t n) const { return cached(n) ? hreg(n) : eax; }
    void commit(std::uint32_t n, const Xbyak::Reg32& r) {
        if (cached(n)) {
            if (r.getIdx() != hreg(n).getIdx()) mov(hreg(n), r);
            dirty_ |= 1u << n;
        } else {
            mov(mem(n), r);
        }
    }
    void load(const Xbyak::Reg32& r, std::uint32_t n) {
        with(n, [&](const auto& o) {
            if (!(o.isREG() && o.getIdx() == r.getIdx())) mov(r, o);
        });
    }
    void setConstant(std::uint32_t n, std::uint32_t v) {
        if (n == 0) return;
        if (cached(n)) {
            mov(hreg(n), v);
            dirty_ |= 1u << n;
        } else {
            mov(mem(n), v);
        }
    }
    void writeBack(std::uint32_t mask) {
        for (std::uint32_t n = 1; n < 32; ++n) {
            if ((mask >> n) & 1) mov(mem(n), hreg(n));
        }
    }
    void reloadAll() {
        for (std::uint32_t n = 1; n < 32; ++n) {
            if (cached(n)) mov(hreg(n), mem(n));
        }
    }

    // --- Counts ------------------------------------------------------------------------------
    void flushCount() {
        if (pending_ != 0) add(ebx, static_cast<std::int32_t>(pending_));
        pending_ = 0;
    }
    void storeCount() {
        mov(eax, ebx);
        add(eax, dword[rbp + offsetof(Tables, limitAtEntry)]);
        mov(global(&frameInstrCount), eax);
    }
    // After a helper: the handlers of branches count their delay slot themselves.
    void loadCount() {
        mov(ebx, global(&frameInstrCount));
        sub(ebx, dword[rbp + offsetof(Tables, limitAtEntry)]);
    }

    // --- Leaving -----------------------------------------------------------------------------
    void setPc(const Next& next) {
        switch (next.how) {
            case Next::How::kFixed:
                mov(global(&pc), next.taken);
                return;
            case Next::How::kJumpTarget:
                mov(eax, dword[rbp + offsetof(Tables, jumpTarget)]);
                break;
            case Next::How::kConditionByte:
                cmp(byte[rbp + offsetof(Tables, condition)], 0);
                mov(eax, next.notTaken);
                mov(ecx, next.taken);
                cmovne(eax, ecx);
                break;
            case Next::How::kCondition: {
                const Cond c = compare(next.w, true);
                mov(eax, next.notTaken);
                mov(ecx, next.taken);
                cmovCond(c, eax, ecx);
                break;
            }
        }
        mov(global(&pc), eax);
    }
    // Back to the loop with pc := next, the registers in `dirty` written back first.
    void leaveNow(const Next& next, std::uint32_t dirty) {
        writeBack(dirty);
        setPc(next);
        jmp(exit_, T_NEAR);
    }
    const Xbyak::Label& coldLeave(const Next& next, std::uint32_t dirty) {
        Xbyak::Label& at = labels_.emplace_back();
        cold_.push_back([this, next, dirty, &at] {
            L(at);
            leaveNow(next, dirty);
        });
        return at;
    }
    // The block's end with `next` as the next step's address. A block that continues at its own
    // start runs again while its steps stay below the limit, its registers still in host
    // registers: whatever could have dropped it (a store into translated code, a transfer) left
    // for the loop already. Any other address is left through a jump that the loop links to the
    // block it finds there (see linkExit); the target's entry test keeps the limit.
    void leaveTo(std::uint32_t next) {
        flushCount();
        if (next == start_) {
            cmp(ebx, -static_cast<std::int32_t>(steps_));
            if (idle_) {
                idleTest();
                return;
            }
            jl(top_, T_NEAR);
            leaveNow(fixedNext(next), dirty_);
            return;
        }
        writeBack(dirty_);
        Xbyak::Label& stub = labels_.emplace_back();
        const std::size_t site = getSize();
        jmp(stub, T_NEAR);
        cold_.push_back([this, next, site, &stub] {
            L(stub);
            mov(global(&pc), next);
            mov(rax, reinterpret_cast<std::uintptr_t>(exec_ + site));
            mov(qword[rbp + offsetof(Tables, lastSite)], rax);
            jmp(exit_, T_NEAR);
        });
    }

    // Idle loops. A pass of such a block is a function of the registers at its start (memory,
    // HI and LO stay as they are: it stores nothing and runs no handler), so when a pass ends
    // with the registers it writes as they were when it began, every further pass repeats it
    // and branches back again. The loop-back then adds the counts of all the whole passes that
    // still fit below the limit at once and leaves for the loop at the block's start, exactly
    // where running them one by one would have left: the frame tick, limits and stop requests
    // fall on the same count. The flags are those of the limit test.
    void savePassStart() {
        for (std::uint32_t n = 1; n < 32; ++n) {
            if ((idleWrites_ >> n) & 1) {
                mov(dword[rbp + (offsetof(Tables, passStart) + 4 * n)], hreg(n));
            }
        }
    }
    void idleTest() {
        const auto steps = static_cast<std::int32_t>(steps_);
        Xbyak::Label& moved = labels_.emplace_back();
        jge(coldLeave(fixedNext(start_), dirty_), T_NEAR);
        for (std::uint32_t n = 1; n < 32; ++n) {
            if ((idleWrites_ >> n) & 1) {
                cmp(hreg(n), dword[rbp + (offsetof(Tables, passStart) + 4 * n)]);
                jne(moved, T_NEAR);
            }
        }
        // ebx < -steps: passes go on while it stays so, each adding steps; the number that run
        // is floor((-1 - ebx) / steps).
        mov(eax, -1);
        sub(eax, ebx);
        xor_(edx, edx);
        mov(ecx, steps);
        div(ecx);
        add(qword[rbp + offsetof(Tables, idlePasses)], rax);
        imul(eax, eax, steps);
        add(ebx, eax);
        leaveNow(fixedNext(start_), dirty_);
        L(moved);
        savePassStart();
        jmp(top_, T_NEAR);
    }

    // --- Helpers -------------------------------------------------------------------------------
    // Calls `fn(insn.w, insn.at)` with every count and register in memory; afterwards the count
    // is read back and the registers reloaded (by the caller, unless it leaves).
    void callHandler(const void* fn, const Insn& i) {
        flushCount();
        writeBack(dirty_);
        dirty_ = 0;
        storeCount();
        mov(edi, i.w);
        mov(esi, i.at);
        mov(rax, reinterpret_cast<std::uintptr_t>(fn));
        call(rax);
        loadCount();
    }

    // An instruction as a step of its own (its count pending).
    void step(const Insn& i) {
        if (i.kind != Kind::kHandler) {
            compiled(i, fixedNext(i.at + 4));
            return;
        }
        callHandler(reinterpret_cast<const void*>(runHandler), i);
        test(Xbyak::util::al, Xbyak::util::al);
        jnz(exit_, T_NEAR);
        reloadAll();
    }

    // The same in a delay slot (its count pending), which the loop counts within its branch's
    // step: when a helper answers that the loop must look, the block leaves for `next`.
    void inSlot(const Insn& i, const Next& next) {
        if (i.kind != Kind::kHandler) {
            compiled(i, next);
            return;
        }
        callHandler(reinterpret_cast<const void*>(runHandlerInSlot), i);
        mov(mem(0), 0);  // the step's end clears r0
        test(Xbyak::util::al, Xbyak::util::al);
        jnz(coldLeave(next, 0), T_NEAR);
        reloadAll();
    }

    void compiled(const Insn& i, const Next& next) {
        switch (i.kind) {
            case Kind::kSimple:
                simple(i.w);
                return;
            case Kind::kLoad:
                loadInsn(i.w);
                return;
            default:  // kStore
                flushCount();
                store(i.w, next);
                return;
        }
    }

    // --- Arithmetic --------------------------------------------------------------------------
    enum class Alu { kAdd, kSub, kAnd, kOr, kXor };
    template <typename A, typename B>
    void alu(Alu op, const A& a, const B& b) {
        switch (op) {
            case Alu::kAdd:
                add(a, b);
                return;
            case Alu::kSub:
                sub(a, b);
                return;
            case Alu::kAnd:
                and_(a, b);
                return;
            case Alu::kOr:
                or_(a, b);
                return;
            case Alu::kXor:
                xor_(a, b);
                return;
        }
    }
    // rd := rs op rt.
    void binary(Alu op, std::uint32_t d, std::uint32_t s, std::uint32_t t) {
        const Xbyak::Reg32 r = target(d);
        if (cached(d) && d == s) {
            with(t, [&](const auto& o) { alu(op, r, o); });
        } else if (cached(d) && d == t) {
            if (op == Alu::kSub) {
                load(eax, s);
                alu(op, eax, r);
                mov(r, eax);
            } else {
                with(s, [&](const auto& o) { alu(op, r, o); });
            }
        } else {
            load(r, s);
            with(t, [&](const auto& o) { alu(op, r, o); });
        }
        commit(d, r);
    }
    // rt := rs op immediate.
    void immediate(Alu op, std::uint32_t d, std::uint32_t s, std::int32_t v) {
        const Xbyak::Reg32 r = target(d);
        if (op == Alu::kAdd && cached(s) && !(cached(d) && d == s)) {
            lea(r, ptr[hreg(s).cvt64() + v]);
        } else {
            load(r, s);
            if (v != 0 || op == Alu::kAnd) alu(op, r, v);
        }
        commit(d, r);
    }
    void setOnLess(bool isSigned, std::uint32_t d) {
        if (isSigned) {
            setl(Xbyak::util::al);
        } else {
            setb(Xbyak::util::al);
        }
        movzx(eax, Xbyak::util::al);
        commit(d, eax);
    }
    void shift(std::uint32_t f, const Xbyak::Reg32& r) {
        switch (f & 3) {
            case 0:
                shl(r, Xbyak::util::cl);
                return;
            case 2:
                shr(r, Xbyak::util::cl);
                return;
            default:
                sar(r, Xbyak::util::cl);
                return;
        }
    }

    void simple(std::uint32_t w) {
        const std::uint32_t op = field::opcode(w);
        if (op == 17) {  // MFC1, MTC1
            const auto fs = dword[rbp + (disp(fgr) + 8 * static_cast<std::int32_t>(rd(w)))];
            if (rs(w) == 0) {
                if (rt(w) == 0) return;
                const Xbyak::Reg32 r = target(rt(w));
                mov(r, fs);
                commit(rt(w), r);
            } else {
                load(eax, rt(w));
                mov(fs, eax);
            }
            return;
        }
        if (op == 0) {
            const std::uint32_t f = field::funct(w);
            if (f == 17 || f == 19) {  // MTHI, MTLO
                load(eax, rs(w));
                mov(global(f == 17 ? &regHi : &regLo), eax);
                return;
            }
            if (f >= 24 && f <= 27) {
                multiplyOrDivide(f, rs(w), rt(w));
                return;
            }
            const std::uint32_t d = rd(w);
            if (d == 0) return;  // see the class comment on r0
            switch (f) {
                case 0:
                case 2:
                case 3: {
                    const Xbyak::Reg32 r = target(d);
                    load(r, rt(w));
                    const auto n = static_cast<std::uint8_t>(sa(w));
                    if (n != 0) {
                        if (f == 0) shl(r, n);
                        if (f == 2) shr(r, n);
                        if (f == 3) sar(r, n);
                    }
                    commit(d, r);
                    return;
                }
                case 4:
                case 6:
                case 7:
                    load(ecx, rs(w));
                    load(eax, rt(w));
                    shift(f, eax);
                    commit(d, eax);
                    return;
                case 16:
                case 18: {
                    const Xbyak::Reg32 r = target(d);
                    mov(r, global(f == 16 ? &regHi : &regLo));
                    commit(d, r);
                    return;
                }
                case 32:
                case 33:
                    binary(Alu::kAdd, d, rs(w), rt(w));
                    return;
                case 34:
                case 35:
                    binary(Alu::kSub, d, rs(w), rt(w));
                    return;
                case 36:
                    binary(Alu::kAnd, d, rs(w), rt(w));
                    return;
                case 37:
                    binary(Alu::kOr, d, rs(w), rt(w));
                    return;
                case 38:
                    binary(Alu::kXor, d, rs(w), rt(w));
                    return;
                case 39: {
                    binary(Alu::kOr, d, rs(w), rt(w));
                    const Xbyak::Reg32 r = target(d);
                    if (!cached(d)) mov(eax, mem(d));
                    not_(r);
                    commit(d, r);
                    return;
                }
                default:  // 42 SLT, 43 SLTU
                    load(eax, rs(w));
                    with(rt(w), [&](const auto& o) { cmp(eax, o); });
                    setOnLess(f == 42, d);
                    return;
            }
        }
        const std::uint32_t t = rt(w);
        if (t == 0) return;
        const auto s = static_cast<std::int32_t>(simm(w));
        const auto u = static_cast<std::int32_t>(imm(w));
        switch (op) {
            case 8:
            case 9:
                immediate(Alu::kAdd, t, rs(w), s);
                return;
            case 10:
            case 11:
                with(rs(w), [&](const auto& o) { cmp(o, s); });
                setOnLess(op == 10, t);
                return;
            case 12:
                immediate(Alu::kAnd, t, rs(w), u);
                return;
            case 13:
                immediate(Alu::kOr, t, rs(w), u);
                return;
            case 14:
                immediate(Alu::kXor, t, rs(w), u);
                return;
            default: {  // 15, LUI
                const Xbyak::Reg32 r = target(t);
                mov(r, imm(w) << 16);
                commit(t, r);
                return;
            }
        }
    }

    // MULT, MULTU, DIV, DIVU into HI and LO, with the handlers' results for a zero divisor and
    // for 0x80000000 / -1 (on the cold path).
    void multiplyOrDivide(std::uint32_t f, std::uint32_t s, std::uint32_t t) {
        Xbyak::Label& done = labels_.emplace_back();
        if (f == 24 || f == 25) {
            load(eax, s);
            with(t, [&](const auto& o) {
                if (f == 24) {
                    imul(o);
                } else {
                    mul(o);
                }
            });
        } else {
            load(ecx, t);
            load(eax, s);
            Xbyak::Label& zero = labels_.emplace_back();
            test(ecx, ecx);
            jz(zero, T_NEAR);
            if (f == 26) {
                Xbyak::Label& minusOne = labels_.emplace_back();
                cmp(ecx, -1);
                je(minusOne, T_NEAR);
                cdq();
                idiv(ecx);
                cold_.push_back([this, &minusOne, &done] {
                    // n / -1 is -n, wrapping for 0x80000000; the remainder is 0.
                    L(minusOne);
                    neg(eax);
                    xor_(edx, edx);
                    jmp(done, T_NEAR);
                });
            } else {
                xor_(edx, edx);
                div(ecx);
            }
            cold_.push_back([this, f, &zero, &done] {
                // HI := the dividend; LO := -1, or for DIV of a negative dividend +1.
                L(zero);
                mov(edx, eax);
                if (f == 26) {
                    sar(eax, 31);
                    add(eax, eax);
                    not_(eax);
                } else {
                    mov(eax, -1);
                }
                jmp(done, T_NEAR);
            });
        }
        L(done);
        mov(global(&regLo), eax);
        mov(global(&regHi), edx);
    }

    // --- Loads and stores --------------------------------------------------------------------
    // eax := rs + offset.
    void address(std::uint32_t w) {
        const auto s = static_cast<std::int32_t>(simm(w));
        if (cached(rs(w))) {
            if (s == 0) {
                mov(eax, hreg(rs(w)));
            } else {
                lea(eax, ptr[hreg(rs(w)).cvt64() + s]);
            }
        } else {
            mov(eax, mem(rs(w)));
            if (s != 0) add(eax, s);
        }
    }
    Xbyak::Address pageEntry(const Xbyak::Reg64& index, const void* table) {
        return qword[rbp + index * 8 + disp(table)];
    }

    void loadInsn(std::uint32_t w) {
        const std::uint32_t op = field::opcode(w);
        if (rt(w) == 0 && op != 49) return;  // loads have no side effect
        address(w);
        if (op == 49) and_(eax, static_cast<std::int32_t>(mem::kPhysicalMask));  // LWC1
        mov(edx, eax);
        shr(edx, 16);
        mov(rdx, pageEntry(rdx, pageTable));
        const Xbyak::Reg32 r = op == 49 ? eax : target(rt(w));
        switch (op) {
            case 32:
            case 36:
                and_(eax, 0xFFFF);
                xor_(eax, static_cast<std::int32_t>(kByteLane));
                if (op == 32) {
                    movsx(r, byte[rdx + rax]);
                } else {
                    movzx(r, byte[rdx + rax]);
                }
                break;
            case 33:
            case 37:
                and_(eax, 0xFFFE);
                xor_(eax, static_cast<std::int32_t>(kHalfLane));
                if (op == 33) {
                    movsx(r, word[rdx + rax]);
                } else {
                    movzx(r, word[rdx + rax]);
                }
                break;
            default:  // LW, LWU, LWC1
                and_(eax, 0xFFFC);
                mov(r, dword[rdx + rax]);
                break;
        }
        if (op == 49) {
            mov(dword[rbp + (disp(fgr) + 8 * static_cast<std::int32_t>(rt(w)))], eax);
        } else {
            commit(rt(w), r);
        }
    }

    // A store: written straight into its host page when the store map lets it, through its
    // helper otherwise (after which the block leaves for `next` when the helper asks). Both ways
    // mark the written block first, as the helpers' notification does.
    void store(std::uint32_t w, const Next& next) {
        const std::uint32_t op = field::opcode(w);
        const bool physical = op == 43 || op == 57;  // SW and SWC1 go by the physical address
        Xbyak::Label& slow = labels_.emplace_back();
        Xbyak::Label& back = labels_.emplace_back();
        address(w);
        if (physical) and_(eax, static_cast<std::int32_t>(mem::kPhysicalMask));
        mov(ecx, eax);
        if (!physical) and_(ecx, static_cast<std::int32_t>(mem::kPhysicalMask));
        shr(ecx, kWrittenBlockShift);
        mov(byte[rbp + rcx + disp(writtenBlocks)], 1);
        mov(edx, eax);
        shr(edx, 16);
        mov(rcx, pageEntry(rdx, storeMap.data()));
        switch (op) {
            case 40:
                and_(eax, 0xFFFF);
                xor_(eax, static_cast<std::int32_t>(kByteLane));
                break;
            case 41:
                and_(eax, 0xFFFE);
                xor_(eax, static_cast<std::int32_t>(kHalfLane));
                break;
            default:
                and_(eax, 0xFFFC);
                break;
        }
        cmp(byte[rcx + rax], 0);
        jne(slow, T_NEAR);
        mov(rcx, pageEntry(rdx, pageTable));
        const auto fgrWord = dword[rbp + (disp(fgr) + 8 * static_cast<std::int32_t>(rt(w)))];
        Xbyak::Reg32 v = edx;
        if (op == 57) {
            mov(edx, fgrWord);
        } else if (cached(rt(w))) {
            v = hreg(rt(w));
        } else {
            mov(edx, mem(rt(w)));
        }
        switch (op) {
            case 40:
                mov(byte[rcx + rax], v.cvt8());
                break;
            case 41:
                mov(word[rcx + rax], v.cvt16());
                break;
            default:
                mov(dword[rcx + rax], v);
                break;
        }
        L(back);
        const std::uint32_t dirty = dirty_;
        cold_.push_back([this, w, op, next, dirty, &slow, &back] {
            L(slow);
            writeBack(dirty);
            storeCount();
            const void* helper = nullptr;
            if (op == 43) {
                mov(edi, w);
                helper = reinterpret_cast<const void*>(storeWordHelper);
            } else {
                mov(edi, mem(rs(w)));
                add(edi, static_cast<std::int32_t>(simm(w)));
                if (op == 57) {
                    mov(esi, dword[rbp + (disp(fgr) + 8 * static_cast<std::int32_t>(rt(w)))]);
                    helper = reinterpret_cast<const void*>(storeWordPhysicalHelper);
                } else {
                    mov(esi, mem(rt(w)));
                    helper = op == 41 ? reinterpret_cast<const void*>(storeHalfHelper)
                                      : reinterpret_cast<const void*>(storeByteHelper);
                }
            }
            mov(rax, reinterpret_cast<std::uintptr_t>(helper));
            call(rax);
            loadCount();
            Xbyak::Label& leave = labels_.emplace_back();
            test(Xbyak::util::al, Xbyak::util::al);
            jnz(leave, T_NEAR);
            reloadAll();
            jmp(back, T_NEAR);
            L(leave);
            leaveNow(next, 0);
        });
    }

    // --- Branches ----------------------------------------------------------------------------
    // The condition of a branch that compares a register with itself or tests r0 (the "b" and
    // "bal" forms), empty for the others.
    static std::optional<bool> knownCondition(std::uint32_t w) {
        const std::uint32_t op = field::opcode(w);
        if (op == 4 || op == 5 || op == 20 || op == 21) {
            if (rs(w) != rt(w)) return std::nullopt;
            return op == 4 || op == 20;  // BEQ: always; BNE: never
        }
        if (rs(w) != 0) return std::nullopt;
        if (op == 6 || op == 22) return true;   // BLEZ r0
        if (op == 7 || op == 23) return false;  // BGTZ r0
        return (rt(w) & 1) != 0;                // REGIMM: BGEZ forms always, BLTZ forms never
    }

    // Compares the branch's operands (from their words in memory when `fromMemory`, as after a
    // helper) and returns the condition under which it is taken.
    Cond compare(std::uint32_t w, bool fromMemory) {
        const std::uint32_t op = field::opcode(w);
        const std::uint32_t s = rs(w);
        const bool inReg = !fromMemory && cached(s);
        if (op == 4 || op == 5 || op == 20 || op == 21) {
            const std::uint32_t t = rt(w);
            Xbyak::Reg32 a = eax;
            if (inReg) {
                a = hreg(s);
            } else {
                mov(eax, mem(s));
            }
            if (t == 0) {
                test(a, a);
            } else if (!fromMemory && cached(t)) {
                cmp(a, hreg(t));
            } else {
                cmp(a, mem(t));
            }
            return op == 4 || op == 20 ? Cond::kEq : Cond::kNe;
        }
        if (inReg) {
            test(hreg(s), hreg(s));
        } else {
            cmp(mem(s), 0);
        }
        if (op == 6 || op == 22) return Cond::kLe;
        if (op == 7 || op == 23) return Cond::kGt;
        return (rt(w) & 1) == 0 ? Cond::kLt : Cond::kGe;  // REGIMM: BLTZ forms, BGEZ forms
    }
    void jumpIf(Cond c, const Xbyak::Label& to) {
        switch (c) {
            case Cond::kEq:
                je(to, T_NEAR);
                return;
            case Cond::kNe:
                jne(to, T_NEAR);
                return;
            case Cond::kLe:
                jle(to, T_NEAR);
                return;
            case Cond::kGt:
                jg(to, T_NEAR);
                return;
            case Cond::kLt:
                jl(to, T_NEAR);
                return;
            case Cond::kGe:
                jge(to, T_NEAR);
                return;
        }
    }
    static Cond opposite(Cond c) {
        switch (c) {
            case Cond::kEq:
                return Cond::kNe;
            case Cond::kNe:
                return Cond::kEq;
            case Cond::kLe:
                return Cond::kGt;
            case Cond::kGt:
                return Cond::kLe;
            case Cond::kLt:
                return Cond::kGe;
            default:
                return Cond::kLt;
        }
    }
    void setIf(Cond c, const Xbyak::Address& to) {
        switch (c) {
            case Cond::kEq:
                sete(to);
                return;
            case Cond::kNe:
                setne(to);
                return;
            case Cond::kLe:
                setle(to);
                return;
            case Cond::kGt:
                setg(to);
                return;
            case Cond::kLt:
                setl(to);
                return;
            case Cond::kGe:
                setge(to);
                return;
        }
    }
    void cmovCond(Cond c, const Xbyak::Reg32& to, const Xbyak::Reg32& from) {
        switch (c) {
            case Cond::kEq:
                cmove(to, from);
                return;
            case Cond::kNe:
                cmovne(to, from);
                return;
            case Cond::kLe:
                cmovle(to, from);
                return;
            case Cond::kGt:
                cmovg(to, from);
                return;
            case Cond::kLt:
                cmovl(to, from);
                return;
            case Cond::kGe:
                cmovge(to, from);
                return;
        }
    }

    // Ends the block at both outcomes of a branch whose flags `c` tests; the registers changed
    // so far are written back on each path.
    void leaveEither(Cond c, std::uint32_t taken, std::uint32_t notTaken) {
        Xbyak::Label& isTaken = labels_.emplace_back();
        jumpIf(c, isTaken);
        const std::uint32_t dirty = dirty_;
        leaveTo(notTaken);
        L(isTaken);
        dirty_ = dirty;
        leaveTo(taken);
    }

    // JR's and JALR's way on: straight into the body of the block at the target when there is
    // one (its entry test keeps the limit, as for a linked exit), back to the loop otherwise.
    void jumpToTarget() {
        writeBack(dirty_);
        Xbyak::Label& toLoop = labels_.emplace_back();
        mov(eax, dword[rbp + offsetof(Tables, jumpTarget)]);
        mov(global(&pc), eax);
        test(Xbyak::util::al, 3);
        jnz(toLoop, T_NEAR);
        mov(edx, eax);
        shr(edx, 16);
        mov(rdx, pageEntry(rdx, tables.bodyMap.data()));
        test(rdx, rdx);
        jz(toLoop, T_NEAR);
        and_(eax, 0xFFFC);
        mov(rdx, qword[rdx + rax * 2]);
        test(rdx, rdx);
        jz(toLoop, T_NEAR);
        jmp(rdx);
        L(toLoop);
        jmp(exit_, T_NEAR);
    }

    void branch(const Insn& b, const Insn& slot) {
        const std::uint32_t w = b.w;
        const std::uint32_t at = b.at;
        const std::uint32_t op = field::opcode(w);
        ++pending_;  // the branch
        if (op == 0 || op == 2 || op == 3) {
            if (op == 0) {
                // The target is read before the link, which may write the same register.
                with(rs(w), [&](const auto& o) {
                    if (o.isREG()) {
                        mov(dword[rbp + offsetof(Tables, jumpTarget)], o);
                    } else {
                        mov(eax, o);
                        mov(dword[rbp + offsetof(Tables, jumpTarget)], eax);
                    }
                });
                if (field::funct(w) == 9) setConstant(rd(w), at + 8);
                ++pending_;  // the slot
                inSlot(slot, {Next::How::kJumpTarget, 0, 0, 0});
                flushCount();
                jumpToTarget();
                return;
            }
            const std::uint32_t target = ((at + 4) & 0xF0000000) | (field::target(w) << 2);
            if (op == 3) setConstant(31, at + 8);
            ++pending_;  // the slot
            inSlot(slot, fixedNext(target));
            leaveTo(target);
            return;
        }
        const bool likely = op >= 20 || (op == 1 && (rt(w) & 2) != 0);
        const bool links = op == 1 && rt(w) >= 16;
        const std::uint32_t target = at + 4 + (simm(w) << 2);
        const std::optional<bool> known = knownCondition(w);
        if (known) {
            // branchTarget is left alone: nothing reads it outside a branch's own handler.
            if (links) setConstant(31, at + 8);
            if (likely && !*known) {
                leaveTo(at + 8);
                return;
            }
            ++pending_;
            inSlot(slot, fixedNext(*known ? target : at + 8));
            leaveTo(*known ? target : at + 8);
            return;
        }
        const RegUse operands = regUse(b);
        if (likely) {
            // The slot runs only when the branch is taken: the test comes first.
            flushCount();
            const Cond c = compare(w, false);
            if (links) setConstant(31, at + 8);
            Xbyak::Label& notTaken = labels_.emplace_back();
            jumpIf(opposite(c), notTaken);
            const std::uint32_t dirty = dirty_;
            ++pending_;
            inSlot(slot, fixedNext(target));
            leaveTo(target);
            L(notTaken);
            dirty_ = dirty;
            leaveTo(at + 8);
            return;
        }
        // The slot runs either way, once; the test after it when the slot leaves the branch's
        // operands alone (and a linking branch does not test r31), before it otherwise.
        const bool fused =
            (regUse(slot).writes & operands.reads) == 0 && !(links && ((operands.reads >> 31) & 1));
        if (fused) {
            if (links) setConstant(31, at + 8);
            ++pending_;
            inSlot(slot, {Next::How::kCondition, target, at + 8, w});
            flushCount();
            leaveEither(compare(w, false), target, at + 8);
            return;
        }
        setIf(compare(w, false), byte[rbp + offsetof(Tables, condition)]);
        if (links) setConstant(31, at + 8);
        ++pending_;
        inSlot(slot, {Next::How::kConditionByte, target, at + 8, 0});
        flushCount();
        cmp(byte[rbp + offsetof(Tables, condition)], 0);
        leaveEither(Cond::kNe, target, at + 8);
    }
};

// --- Cache and block map -----------------------------------------------------------------------
// Maps the cache twice over one shared memory object: writable for the translator, executable
// for the blocks.
bool ensureCache() {
    if (cache != nullptr) return true;
    if (!globalsInReach()) return false;
    const int fd = ::memfd_create("pelko64-code-cache", MFD_CLOEXEC);
    if (fd < 0) return false;
    void* w = MAP_FAILED;
    void* x = MAP_FAILED;
    if (::ftruncate(fd, static_cast<off_t>(kCacheSize)) == 0) {
        w = ::mmap(nullptr, kCacheSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        x = ::mmap(nullptr, kCacheSize, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
    }
    ::close(fd);
    if (w == MAP_FAILED || x == MAP_FAILED) {
        if (w != MAP_FAILED) ::munmap(w, kCacheSize);
        if (x != MAP_FAILED) ::munmap(x, kCacheSize);
        return false;
    }
    cacheWrite = static_cast<std::uint8_t*>(w);
    cache = static_cast<const std::uint8_t*>(x);
    return true;
}

void markChunk(const std::uint8_t* chunk, Block* b) {
    auto [it, inserted] = chunks.try_emplace(chunk);
    if (inserted) {
        for (std::uint32_t p = 0; p < mem::kPageCount; ++p) {
            if (pageTable[p] != chunk) continue;
            pageChunk[p] = &it->second;
            if (storeMap[p] == kPlainBytes.data()) storeMap[p] = it->second.bytes.data();
        }
    }
    it->second.mark(b->firstWord, b->endWord);
    it->second.blocks.push_back(b);
}

Block* translateAt(std::uint32_t start) {
    if (!ensureCache()) return nullptr;
    if (kCacheSize - cacheUsed < kMaxBlockBytes) flushCache();
    const BlockScan scan = scanBlock(start);
    Translator t(cacheWrite + cacheUsed, cache + cacheUsed);
    t.translate(start, scan);

    Block& b = blocks.emplace_back();
    b.startPc = start;
    b.steps = static_cast<std::int32_t>(scan.length);
    b.code = reinterpret_cast<void (*)()>(const_cast<std::uint8_t*>(cache + cacheUsed));
    b.body = cache + cacheUsed + t.bodyOffset();
    b.chunk = pageOf(start);
    b.firstWord = (start & 0xFFFF) >> 2;
    b.endWord = std::min(b.firstWord + scan.length, kPageWords);
    for (std::uint32_t w = b.firstWord; w < b.endWord; ++w)
        b.words.push_back(hostWord(b.chunk + 4 * w));
    cacheUsed += (t.getSize() + 15) & ~std::size_t{15};
    markChunk(b.chunk, &b);

    auto& map = blockMap[start >> 16];
    if (!map) {
        map = std::make_unique<MapPage>();
        tables.bodyMap[start >> 16] = map->bodies.data();
    }
    map->blocks[(start & 0xFFFF) >> 2] = &b;
    map->bodies[(start & 0xFFFF) >> 2] = b.body;
    ++translatedCount;
    return &b;
}

Block* blockAt(std::uint32_t address) {
    const auto& map = blockMap[address >> 16];
    if (map) {
        Block* b = map->blocks[(address & 0xFFFF) >> 2];
        if (b != nullptr) return b;
    }
    if (interpretedAsRewritten(address)) return nullptr;
    auto& seen = arrivals[address >> 16];
    if (!seen) seen = std::make_unique<std::uint8_t[]>(kPageWords);
    std::uint8_t& n = seen[(address & 0xFFFF) >> 2];
    if (n < kArrivalsBeforeTranslation) {
        ++n;
        return nullptr;
    }
    return translateAt(address);
}

// Points the exit jump at `site` (in the executable view) straight at `to`'s body. The loop does
// it when that exit's next step is the start of `to` and the loop enters `to` right away: the
// chained path then skips only what the loop would find unchanged (no interrupt pending, no
// translated code written, stepLimit still the chain's limitAtEntry: every store or handler that
// could change them left for the loop already), and the body's entry test keeps the limit.
void linkExit(const std::uint8_t* site, Block* to) {
    std::uint8_t* rel = cacheWrite + (site - cache) + 1;
    Link l{rel, 0};
    std::memcpy(&l.original, rel, 4);
    const auto distanceToBody = static_cast<std::int32_t>(to->body - (site + 5));
    std::memcpy(rel, &distanceToBody, 4);
    to->incoming.push_back(l);
}

// Installs the listener for the run and puts the previous one back however the run ends.
class ListenerScope {
  public:
    ListenerScope() {
        chainedListener = writeListener;
        writeListener = onWrite;
    }
    ~ListenerScope() {
        writeListener = chainedListener;
        chainedListener = nullptr;
    }
    ListenerScope(const ListenerScope&) = delete;
    ListenerScope& operator=(const ListenerScope&) = delete;
};
}  // namespace

bool recompiler::available() { return true; }

StopReason recompiler::run() {
    beginRun();
    const ListenerScope listening;
    flushCache();
    for (;;) {
        const std::uint8_t* site = std::exchange(tables.lastSite, nullptr);
        const std::uint64_t flushes = flushCount;
        Block* b = nullptr;
        if (!interruptPending() && (pc & 3) == 0) b = blockAt(pc);
        if (b == nullptr || frameInstrCount + b->steps >= currentStepLimit()) {
            if (const auto reason = executeStep()) return *reason;
            continue;
        }
        if (site != nullptr && flushes == flushCount) linkExit(site, b);
        codeWritten = false;
        tables.limitAtEntry = currentStepLimit();
        b->code();
    }
}

std::uint64_t recompiler::blocksTranslated() { return translatedCount; }
std::uint64_t recompiler::cacheFlushes() { return flushCount; }
std::uint64_t recompiler::idlePassesSkipped() { return tables.idlePasses; }

void recompiler::resetForTest() {
    chainedListener = nullptr;
    codeWritten = false;
    tables.limitAtEntry = 0;
    // Every run starts with a flush too; this one only lets go of the blocks early.
    if (!blocks.empty()) {
        const std::uint64_t flushes = flushCount;
        flushCache();
        flushCount = flushes;
    }
}

#else

bool recompiler::available() { return false; }
StopReason recompiler::run() {
    beginRun();
    for (;;) {
        if (const auto reason = executeStep()) return *reason;
    }
}
std::uint64_t recompiler::blocksTranslated() { return 0; }
std::uint64_t recompiler::cacheFlushes() { return 0; }
std::uint64_t recompiler::idlePassesSkipped() { return 0; }
void recompiler::resetForTest() {}

#endif
