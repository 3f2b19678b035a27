// Recompiler: block translation to x86-64 through xbyak, the code cache, invalidation and the
// engine's loop. See Recompiler.h for the rules that keep it equal to the interpreter.
#include "recompiler/Recompiler.h"

#include "emulation/MainAndVideo.h"

#if defined(__x86_64__)

#include <sys/mman.h>
#include <unistd.h>

#include <xbyak/xbyak.h>
#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "cpu/Fields.h"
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

// What the loop and a chained exit read of a block (standard layout: the translated code reads
// its fields by offset).
struct Entry {
    void (*code)() = nullptr;            // the whole block, called from the loop
    const std::uint8_t* body = nullptr;  // past the prologue, jumped to from another block
    std::int32_t steps = 0;  // instructions in the block: an upper bound of its step starts
};

struct Block {
    Entry entry;
    std::uint32_t startPc = 0;
    const std::uint8_t* chunk = nullptr;  // the host page its words come from
    std::uint32_t firstWord = 0;          // word offsets in that page, [firstWord, endWord)
    std::uint32_t endWord = 0;
    std::vector<std::uint32_t> words;  // the guest words it was translated from
};

// The translated words of one host page (one byte a word, nonzero when translated) and the
// blocks made from them.
struct Chunk {
    std::array<std::uint8_t, kPageWords> words{};
    std::vector<Block*> blocks;
};

// --- Engine state ------------------------------------------------------------------------------
std::uint8_t* cache = nullptr;
std::size_t cacheUsed = 0;
std::deque<Block> blocks;
std::array<std::unique_ptr<Entry*[]>, mem::kPageCount> blockMap;
// How often the loop arrived at each address that has no block: code that runs once (start-up,
// long straight runs) is interpreted rather than paying for its translation.
constexpr std::uint8_t kArrivalsBeforeTranslation = 1;
std::array<std::unique_ptr<std::uint8_t[]>, mem::kPageCount> arrivals;
std::unordered_map<const std::uint8_t*, Chunk> chunks;
// The chunk of every guest page whose host page holds translated words, null for the others:
// the listener's one test for most stores.
std::array<Chunk*, mem::kPageCount> pageChunk{};
// What translated stores read before they write a word themselves: for every page, one byte a
// word, nonzero where the store must go through its helper. That is every word of the device
// register pages (SW gives them side effects), the translated words of the page's host page, and
// everything while another write listener runs beside the engine's.
const std::array<std::uint8_t, kPageWords> kPlainWords{};
const std::array<std::uint8_t, kPageWords> kSlowWords = [] {
    std::array<std::uint8_t, kPageWords> a{};
    a.fill(1);
    return a;
}();
constexpr std::uint32_t kDevicePages[] = {mi::kBase >> 16, vi::kBase >> 16, pi::kBase >> 16,
                                          si::kBase >> 16};
std::uint64_t translatedCount = 0;
std::uint64_t flushCount = 0;

// Set by the listener when translated code changed, by the block's helpers read after stores.
bool codeWritten = false;
// What translated code reads through rbp.
struct Tables {
    // stepLimit when the loop entered the first block of a chain: a chained exit keeps the next
    // block's steps below it, and a handler that lowers stepLimit makes its block leave.
    std::int32_t limitAtEntry = 0;
    std::array<const std::uint8_t*, mem::kPageCount> storeMap{};
};
Tables tables;
auto& storeMap = tables.storeMap;
WriteListener chainedListener = nullptr;

void flushCache() {
    for (auto& m : blockMap) m.reset();
    for (auto& a : arrivals) a.reset();
    chunks.clear();
    pageChunk.fill(nullptr);
    storeMap.fill(chainedListener != nullptr ? kSlowWords.data() : kPlainWords.data());
    for (std::uint32_t p : kDevicePages) storeMap[p] = kSlowWords.data();
    blocks.clear();
    cacheUsed = 0;
    ++flushCount;
}

void dropBlock(Block* b) {
    Entry*& slot = blockMap[b->startPc >> 16][(b->startPc & 0xFFFF) >> 2];
    if (slot == &b->entry) slot = nullptr;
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
    c.words.fill(0);
    for (Block* b : c.blocks) {
        if (b->firstWord < end && first < b->endWord && !unchanged(b)) {
            dropBlock(b);
            codeWritten = true;
            continue;
        }
        kept.push_back(b);
        for (std::uint32_t w = b->firstWord; w < b->endWord; ++w) c.words[w] = 1;
    }
    c.blocks = std::move(kept);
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

// --- Instruction classes -----------------------------------------------------------------------
enum class Kind {
    kSimple,     // compiled inline, no side effect beyond registers
    kLoad,       // compiled inline
    kStore,      // compiled through a store helper
    kBranch,     // compiled branch or jump with its delay slot
    kHandler,    // through its handler
    kWholeStep,  // through its handler, which may move pc: ends the block
};

bool isBranchOrJump(std::uint32_t w) {
    switch (field::opcode(w)) {
        case 0:
            return field::funct(w) == 8 || field::funct(w) == 9;
        case 1:
            return rt(w) <= 3 || (rt(w) >= 16 && rt(w) <= 19);
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 20:
        case 21:
        case 22:
        case 23:
            return true;
        default:
            return false;
    }
}

Kind classify(std::uint32_t w) {
    const std::uint32_t op = field::opcode(w);
    if (isBranchOrJump(w)) return Kind::kBranch;
    if (op == 16 && rs(w) == 16) return field::funct(w) == 24 ? Kind::kWholeStep : Kind::kHandler;
    switch (op) {
        case 0:
            switch (field::funct(w)) {
                case 0:
                case 2:
                case 3:
                case 4:
                case 6:
                case 7:
                case 16:
                case 17:
                case 18:
                case 19:
                case 32:
                case 33:
                case 34:
                case 35:
                case 36:
                case 37:
                case 38:
                case 39:
                case 42:
                case 43:
                    return Kind::kSimple;
                default:
                    return Kind::kHandler;
            }
        case 8:
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            return Kind::kSimple;
        case 32:
        case 33:
        case 35:
        case 36:
        case 37:
        case 39:
            return Kind::kLoad;
        case 40:
        case 41:
        case 43:
            return Kind::kStore;
        default:
            return Kind::kHandler;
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
using Xbyak::util::rsi;
using Xbyak::util::rsp;

// r15: gpr, r14: pageTable, r13: &pc, r12: &frameInstrCount, rbp: tables; rbx holds a branch's
// condition or target across its delay slot.
class Translator : public Xbyak::CodeGenerator {
  public:
    explicit Translator(void* at) : Xbyak::CodeGenerator(kMaxBlockBytes, at) {}

    // Translates the block at `start`; returns its length in instructions.
    std::uint32_t translate(std::uint32_t start) {
        push(rbx);
        push(r12);
        push(r13);
        push(r14);
        push(r15);
        push(rbp);
        sub(rsp, 8);  // calls from the block find the stack 16-byte aligned
        mov(r15, reinterpret_cast<std::uintptr_t>(gpr));
        mov(rbp, reinterpret_cast<std::uintptr_t>(&tables));
        mov(r14, reinterpret_cast<std::uintptr_t>(pageTable));
        mov(r13, reinterpret_cast<std::uintptr_t>(&pc));
        mov(r12, reinterpret_cast<std::uintptr_t>(&frameInstrCount));
        bodyOffset_ = getSize();
        L(body_);
        start_ = start;

        std::uint32_t address = start;
        std::uint32_t& n = steps_;
        for (;;) {
            const std::uint32_t w = fetchWord(address);
            const Kind kind = classify(w);
            const bool lastOnPage = (address & 0xFFFF) >= 0xFFFC;
            if (kind == Kind::kBranch) {
                const std::uint32_t slot = fetchWord(address + 4);
                const Kind slotKind = classify(slot);
                if (lastOnPage || slotKind == Kind::kBranch || slotKind == Kind::kWholeStep) {
                    wholeStep(w, address);
                    n += 1;
                } else {
                    n += 2;  // the branch ends the block: its leaves see the block's length
                    branch(w, address, slot, slotKind);
                }
                break;
            }
            if (kind == Kind::kWholeStep) {
                wholeStep(w, address);
                n += 1;
                break;
            }
            ++pending_;
            step(w, address, kind);
            n += 1;
            address += 4;
            if (lastOnPage || n >= recompiler::kMaxBlockLength - 1) {
                leaveTo(address);
                break;
            }
        }
        L(exit_);
        if (clearsR0AtExit_) mov(dword[r15], 0);  // a JALR's link into r0 ends with its step
        add(rsp, 8);
        pop(rbp);
        pop(r15);
        pop(r14);
        pop(r13);
        pop(r12);
        pop(rbx);
        ret();
        for (const auto& emit : cold_) emit();
        return n;
    }

    // Where a chained jump enters: the registers above are the same for every block.
    std::size_t bodyOffset() const { return bodyOffset_; }

  private:
    Xbyak::Label exit_;
    Xbyak::Label body_;
    std::uint32_t start_ = 0;
    std::uint32_t steps_ = 0;  // instructions translated so far
    // The rarely taken paths, emitted after the block's end so the usual path runs straight on.
    std::vector<std::function<void()>> cold_;
    std::deque<Xbyak::Label> labels_;
    std::size_t bodyOffset_ = 0;
    std::uint32_t pending_ = 0;    // counts not yet added to frameInstrCount
    bool r0Linked_ = false;        // in the delay slot of a JALR with rd = 0 (see isZero)
    bool clearsR0AtExit_ = false;  // the block has such a JALR

    void flushCount() {
        if (pending_ != 0) add(dword[r12], static_cast<std::int32_t>(pending_));
        pending_ = 0;
    }
    // The block's end with `next` as the next step's address: chained into the next block when
    // the loop would run it next, back to the loop otherwise.
    void leaveTo(std::uint32_t next) {
        flushCount();
        const Xbyak::Label& toLoop = coldLeave(next);
        if (next == start_) {
            loopBack(toLoop);
        } else {
            chainTo(next, toLoop);
        }
    }
    // A label on the cold path that leaves for `next` (see leaveNow).
    const Xbyak::Label& coldLeave(std::optional<std::uint32_t> next) {
        Xbyak::Label& at = labels_.emplace_back();
        cold_.push_back([this, next, &at] {
            L(at);
            leaveNow(next);
        });
        return at;
    }
    // Back to the loop with pc := `next`, or the jump register's target (rbx) when empty; every
    // count is already in frameInstrCount.
    void leaveNow(std::optional<std::uint32_t> next) {
        if (next) {
            mov(dword[r13], *next);
        } else {
            mov(dword[r13], ebx);
        }
        jmp(exit_, T_NEAR);
    }
    // A block that branches back to its own start runs again while its steps stay below
    // stepLimit. It is still the block at its address: whatever could have dropped it (a store
    // into translated code, a transfer) left for the loop already.
    void loopBack(const Xbyak::Label& toLoop) {
        mov(ecx, dword[r12]);
        add(ecx, static_cast<std::int32_t>(steps_));
        cmp(ecx, dword[rbp + offsetof(Tables, limitAtEntry)]);
        jl(body_, T_NEAR);
        jmp(toLoop, T_NEAR);
    }
    // Jumps straight into the block at `next` when the loop would run it next: it is translated
    // and its steps stay below stepLimit; goes to `toLoop` otherwise. Every store or handler that
    // must hand over to the loop has left already, so no interrupt is pending, no translated code
    // was written and stepLimit is the chain's limitAtEntry. The block map's slot is read as the
    // code runs, so a dropped block is never entered. Chained blocks leave pc to be set by
    // whatever needs it (a handler, a leave to the loop).
    void chainTo(std::uint32_t next, const Xbyak::Label& toLoop) {
        auto& map = blockMap[next >> 16];
        if (!map) map = std::make_unique<Entry*[]>(kPageWords);
        mov(rax, reinterpret_cast<std::uintptr_t>(&map[(next & 0xFFFF) >> 2]));
        mov(rax, qword[rax]);
        test(rax, rax);
        jz(toLoop, T_NEAR);
        mov(ecx, dword[r12]);
        add(ecx, dword[rax + offsetof(Entry, steps)]);
        cmp(ecx, dword[rbp + offsetof(Tables, limitAtEntry)]);
        jge(toLoop, T_NEAR);
        jmp(qword[rax + offsetof(Entry, body)]);
    }
    void callHelper(const void* fn) {
        mov(rax, reinterpret_cast<std::uintptr_t>(fn));
        call(rax);
    }
    // r0 within a step. The loop clears gpr[0].lo after each whole step, and a taken branch or
    // jump with its delay slot is one step, so r0 is zero at every step start and holds, until
    // the step ends, whatever the step wrote into it. The one such write another instruction of
    // the same step reads is JALR's link with rd = 0, read by its delay slot: the translator
    // writes that link into gpr[0] as the interpreter does, reads r0 from memory in the slot, and
    // the block's exit (JALR always leaves through it) clears it again. Every other write to r0
    // (ALU results, loads; JAL and the linking branches write r31) ends its step unread and is
    // dropped. Compiled instructions write only the low words, as their handlers do, so r0's
    // high word is whatever the handlers (LD) left there, in both engines. Handlers run in a
    // block clear gpr[0].lo after themselves as the loop does.
    bool isZero(std::uint32_t n) const { return n == 0 && !r0Linked_; }
    void loadReg(const Xbyak::Reg32& r, std::uint32_t n) {
        if (isZero(n)) {
            xor_(r, r);
        } else {
            mov(r, dword[r15 + 8 * n]);
        }
    }
    void storeReg(std::uint32_t n, const Xbyak::Reg32& r) {
        if (n != 0) mov(dword[r15 + 8 * n], r);
    }
    void address(std::uint32_t w) {
        loadReg(eax, rs(w));
        if (simm(w) != 0) add(eax, static_cast<std::int32_t>(simm(w)));
    }

    // An instruction as a step of its own (its count already pending).
    void step(std::uint32_t w, std::uint32_t at, Kind kind) {
        if (kind != Kind::kHandler) {
            compiled(w, kind, at + 4);
            return;
        }
        flushCount();
        mov(edi, w);
        mov(esi, at);
        callHelper(reinterpret_cast<const void*>(runHandler));
        test(al, al);
        jnz(exit_, T_NEAR);
    }

    // The same instruction in a delay slot (its count already pending), the last step of the
    // block: when a helper answers that the loop must look, the block leaves for `next` (see
    // leaveNow) rather than chaining.
    void inSlot(std::uint32_t w, std::uint32_t at, Kind kind, std::optional<std::uint32_t> next) {
        if (kind != Kind::kHandler) {
            compiled(w, kind, next);
            return;
        }
        flushCount();
        mov(edi, w);
        mov(esi, at);
        callHelper(reinterpret_cast<const void*>(runHandlerInSlot));
        mov(dword[r15], 0);
        if (next) {
            test(al, al);
            jnz(coldLeave(next), T_NEAR);
        }
    }

    // An instruction the translator compiles: after a store whose helper answers that the loop
    // must look, the block leaves for `next`.
    void compiled(std::uint32_t w, Kind kind, std::optional<std::uint32_t> next) {
        switch (kind) {
            case Kind::kSimple:
                simple(w);
                return;
            case Kind::kLoad:
                load(w);
                return;
            default:  // kStore
                flushCount();
                store(w, [this, next](const Xbyak::Label& back) {
                    test(al, al);
                    jz(back, T_NEAR);
                    leaveNow(next);
                });
                return;
        }
    }

    // A branch the interpreter's handler runs whole, delay slot included.
    void wholeStep(std::uint32_t w, std::uint32_t at) {
        ++pending_;
        flushCount();
        mov(edi, w);
        mov(esi, at);
        callHelper(reinterpret_cast<const void*>(runHandler));
        jmp(exit_, T_NEAR);
    }

    void simple(std::uint32_t w) {
        const std::uint32_t op = field::opcode(w);
        if (op == 0) {
            const std::uint32_t f = field::funct(w);
            if (f == 17 || f == 19) {  // MTHI, MTLO
                loadReg(eax, rs(w));
                mov(rdx, reinterpret_cast<std::uintptr_t>(f == 17 ? &regHi : &regLo));
                mov(dword[rdx], eax);
                return;
            }
            if (rd(w) == 0) return;  // ends its step unread (see isZero)
            switch (f) {
                case 0:
                case 2:
                case 3:
                    loadReg(eax, rt(w));
                    if (f == 0) shl(eax, static_cast<std::uint8_t>(sa(w)));
                    if (f == 2) shr(eax, static_cast<std::uint8_t>(sa(w)));
                    if (f == 3) sar(eax, static_cast<std::uint8_t>(sa(w)));
                    break;
                case 4:
                case 6:
                case 7:
                    loadReg(ecx, rs(w));
                    loadReg(eax, rt(w));
                    if (f == 4) shl(eax, Xbyak::util::cl);
                    if (f == 6) shr(eax, Xbyak::util::cl);
                    if (f == 7) sar(eax, Xbyak::util::cl);
                    break;
                case 16:
                case 18:
                    mov(rdx, reinterpret_cast<std::uintptr_t>(f == 16 ? &regHi : &regLo));
                    mov(eax, dword[rdx]);
                    break;
                default: {
                    loadReg(eax, rs(w));
                    // r0 is read from memory: zero there but in a JALR's slot (see isZero).
                    const Xbyak::Address t = dword[r15 + 8 * rt(w)];
                    switch (f) {
                        case 32:
                        case 33:
                            add(eax, t);
                            break;
                        case 34:
                        case 35:
                            sub(eax, t);
                            break;
                        case 36:
                            and_(eax, t);
                            break;
                        case 37:
                            or_(eax, t);
                            break;
                        case 38:
                            xor_(eax, t);
                            break;
                        case 39:
                            or_(eax, t);
                            not_(eax);
                            break;
                        case 42:
                            cmp(eax, t);
                            setl(Xbyak::util::al);
                            movzx(eax, Xbyak::util::al);
                            break;
                        default:  // 43, SLTU
                            cmp(eax, t);
                            setb(Xbyak::util::al);
                            movzx(eax, Xbyak::util::al);
                            break;
                    }
                    break;
                }
            }
            storeReg(rd(w), eax);
            return;
        }
        if (rt(w) == 0) return;  // ends its step unread (see isZero)
        const auto s = static_cast<std::int32_t>(simm(w));
        const auto u = static_cast<std::int32_t>(imm(w));
        switch (op) {
            case 8:
            case 9:
                loadReg(eax, rs(w));
                if (s != 0) add(eax, s);
                break;
            case 10:
            case 11:
                loadReg(eax, rs(w));
                cmp(eax, s);
                if (op == 10) {
                    setl(Xbyak::util::al);
                } else {
                    setb(Xbyak::util::al);
                }
                movzx(eax, Xbyak::util::al);
                break;
            case 12:
                loadReg(eax, rs(w));
                and_(eax, u);
                break;
            case 13:
                loadReg(eax, rs(w));
                if (u != 0) or_(eax, u);
                break;
            case 14:
                loadReg(eax, rs(w));
                if (u != 0) xor_(eax, u);
                break;
            default:  // 15, LUI
                mov(eax, imm(w) << 16);
                break;
        }
        storeReg(rt(w), eax);
    }

    void load(std::uint32_t w) {
        if (rt(w) == 0) return;  // loads have no side effect; r0 ends its step unread
        const std::uint32_t op = field::opcode(w);
        address(w);
        mov(edx, eax);
        shr(edx, 16);
        mov(rdx, qword[r14 + rdx * 8]);
        switch (op) {
            case 32:
            case 36:
                and_(eax, 0xFFFF);
                xor_(eax, static_cast<std::int32_t>(kByteLane));
                if (op == 32) {
                    movsx(eax, byte[rdx + rax]);
                } else {
                    movzx(eax, byte[rdx + rax]);
                }
                break;
            case 33:
            case 37:
                and_(eax, 0xFFFE);
                xor_(eax, static_cast<std::int32_t>(kHalfLane));
                if (op == 33) {
                    movsx(eax, word[rdx + rax]);
                } else {
                    movzx(eax, word[rdx + rax]);
                }
                break;
            default:  // LW, LWU
                and_(eax, 0xFFFC);
                mov(eax, dword[rdx + rax]);
                break;
        }
        storeReg(rt(w), eax);
    }

    // writtenBlocks[writtenBlock(eax)] := 1, as the store helpers' notification does; eax is
    // already physical for SW.
    void markWrittenBlock(bool physical) {
        mov(ecx, eax);
        if (!physical) and_(ecx, static_cast<std::int32_t>(mem::kPhysicalMask));
        shr(ecx, kWrittenBlockShift);
        const auto blocks = reinterpret_cast<std::uintptr_t>(writtenBlocks);
        // In a program linked below 2 GiB the address fits the displacement.
        if (blocks <= 0x7FFFFFFF) {
            mov(byte[rcx + static_cast<std::uint32_t>(blocks)], 1);
        } else {
            mov(rsi, blocks);
            mov(byte[rsi + rcx], 1);
        }
    }

    // A store: written straight into its host page when the store map lets it, through the
    // store helper otherwise. `afterHelper(back)` is emitted on the cold path after the helper,
    // with al its answer and `back` the point where the usual path goes on.
    template <typename AfterHelper>
    void store(std::uint32_t w, AfterHelper afterHelper) {
        const std::uint32_t op = field::opcode(w);
        Xbyak::Label& slow = labels_.emplace_back();
        address(w);
        // SW goes by the physical address; SB and SH through the page table.
        if (op == 43) and_(eax, static_cast<std::int32_t>(mem::kPhysicalMask));
        mov(edx, eax);
        shr(edx, 16);
        mov(rcx, qword[rbp + rdx * 8 + offsetof(Tables, storeMap)]);
        movzx(esi, Xbyak::util::ax);
        shr(esi, 2);
        cmp(byte[rcx + rsi], 0);
        jne(slow, T_NEAR);
        markWrittenBlock(op == 43);
        mov(rcx, qword[r14 + rdx * 8]);
        loadReg(esi, rt(w));
        switch (op) {
            case 40:
                and_(eax, 0xFFFF);
                xor_(eax, static_cast<std::int32_t>(kByteLane));
                mov(byte[rcx + rax], Xbyak::util::sil);
                break;
            case 41:
                and_(eax, 0xFFFE);
                xor_(eax, static_cast<std::int32_t>(kHalfLane));
                mov(word[rcx + rax], Xbyak::util::si);
                break;
            default:
                and_(eax, 0xFFFC);
                mov(dword[rcx + rax], esi);
                break;
        }
        Xbyak::Label& back = labels_.emplace_back();
        L(back);
        cold_.push_back([this, w, op, &slow, &back, afterHelper] {
            L(slow);
            if (op == 43) {
                mov(edi, w);
                callHelper(reinterpret_cast<const void*>(storeWordHelper));
            } else {
                mov(edi, eax);
                loadReg(esi, rt(w));
                callHelper(op == 41 ? reinterpret_cast<const void*>(storeHalfHelper)
                                    : reinterpret_cast<const void*>(storeByteHelper));
            }
            afterHelper(back);
        });
    }

    // The condition of a branch that compares a register with itself or tests r0 (the "b" and
    // "bal" forms), empty for the others. A compiled branch starts its step, so r0 is zero.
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

    // bl := the branch condition, from the registers before the delay slot.
    void condition(std::uint32_t w) {
        const std::uint32_t op = field::opcode(w);
        loadReg(eax, rs(w));
        if (op == 4 || op == 5 || op == 20 || op == 21) {
            loadReg(ecx, rt(w));
            cmp(eax, ecx);
            if (op == 4 || op == 20) {
                sete(Xbyak::util::bl);
            } else {
                setne(Xbyak::util::bl);
            }
            return;
        }
        test(eax, eax);
        if (op == 6 || op == 22) {
            setle(Xbyak::util::bl);
        } else if (op == 7 || op == 23) {
            setg(Xbyak::util::bl);
        } else if ((rt(w) & 1) == 0) {  // REGIMM: BLTZ forms
            sets(Xbyak::util::bl);
        } else {  // BGEZ forms
            setns(Xbyak::util::bl);
        }
    }

    void branch(std::uint32_t w, std::uint32_t at, std::uint32_t slot, Kind slotKind) {
        const std::uint32_t op = field::opcode(w);
        ++pending_;  // the branch
        if (op == 2 || op == 3 || op == 0) {
            std::uint32_t target = 0;
            if (op == 0) {
                loadReg(ebx, rs(w));
                if (field::funct(w) == 9) {
                    mov(dword[r15 + 8 * rd(w)], at + 8);
                    r0Linked_ = rd(w) == 0;
                    clearsR0AtExit_ = r0Linked_;
                }
            } else {
                target = ((at + 4) & 0xF0000000) | (field::target(w) << 2);
                if (op == 3) mov(dword[r15 + 8 * 31], at + 8);
            }
            ++pending_;  // the slot
            if (op != 0) {
                inSlot(slot, at + 4, slotKind, target);
                leaveTo(target);
                return;
            }
            inSlot(slot, at + 4, slotKind, std::nullopt);
            r0Linked_ = false;
            flushCount();
            leaveNow(std::nullopt);
            return;
        }
        const bool likely = op >= 20 || (op == 1 && (rt(w) & 2) != 0);
        const bool links = op == 1 && rt(w) >= 16;
        const std::uint32_t targetLess4 = at + (simm(w) << 2);
        const std::optional<bool> known = knownCondition(w);
        if (!known) condition(w);
        if (links) mov(dword[r15 + 8 * 31], at + 8);
        flushCount();
        Xbyak::Label notTaken;
        if (!known) {
            test(Xbyak::util::bl, Xbyak::util::bl);
            jz(notTaken, T_NEAR);
        }
        if (known.value_or(true)) {
            // branchTarget is left alone: nothing reads it outside a branch's own handler.
            pending_ = 1;
            inSlot(slot, at + 4, slotKind, targetLess4 + 4);
            leaveTo(targetLess4 + 4);
            if (known) return;
        }
        L(notTaken);
        if (likely) {
            leaveTo(at + 8);
            return;
        }
        // The slot of a branch not taken is a step of its own; no interrupt can be pending here,
        // as every store and handler before it in the block would have left.
        pending_ = 1;
        inSlot(slot, at + 4, slotKind, at + 8);
        leaveTo(at + 8);
    }
};

// --- Cache and block map -----------------------------------------------------------------------
void setProtection(std::size_t from, std::size_t to, int prot) {
    const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t begin = from / pageSize * pageSize;
    const std::size_t end = std::min(kCacheSize, (to + pageSize - 1) / pageSize * pageSize);
    ::mprotect(cache + begin, end - begin, prot);
}

bool ensureCache() {
    if (cache != nullptr) return true;
    void* p =
        ::mmap(nullptr, kCacheSize, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    cache = static_cast<std::uint8_t*>(p);
    return true;
}

void markChunk(const std::uint8_t* chunk, Block* b) {
    auto [it, inserted] = chunks.try_emplace(chunk);
    if (inserted) {
        for (std::uint32_t p = 0; p < mem::kPageCount; ++p) {
            if (pageTable[p] != chunk) continue;
            pageChunk[p] = &it->second;
            if (storeMap[p] == kPlainWords.data()) storeMap[p] = it->second.words.data();
        }
    }
    for (std::uint32_t w = b->firstWord; w < b->endWord; ++w) it->second.words[w] = 1;
    it->second.blocks.push_back(b);
}

Entry* translateAt(std::uint32_t start) {
    if (!ensureCache()) return nullptr;
    if (kCacheSize - cacheUsed < kMaxBlockBytes) flushCache();
    setProtection(cacheUsed, cacheUsed + kMaxBlockBytes, PROT_READ | PROT_WRITE);
    Translator t(cache + cacheUsed);
    const std::uint32_t length = t.translate(start);
    setProtection(cacheUsed, cacheUsed + kMaxBlockBytes, PROT_READ | PROT_EXEC);

    Block& b = blocks.emplace_back();
    b.startPc = start;
    b.entry.steps = static_cast<std::int32_t>(length);
    b.entry.code = reinterpret_cast<void (*)()>(cache + cacheUsed);
    b.entry.body = cache + cacheUsed + t.bodyOffset();
    b.chunk = pageOf(start);
    b.firstWord = (start & 0xFFFF) >> 2;
    b.endWord = std::min(b.firstWord + length, kPageWords);
    for (std::uint32_t w = b.firstWord; w < b.endWord; ++w)
        b.words.push_back(hostWord(b.chunk + 4 * w));
    cacheUsed += (t.getSize() + 15) & ~std::size_t{15};
    markChunk(b.chunk, &b);

    auto& map = blockMap[start >> 16];
    if (!map) map = std::make_unique<Entry*[]>(kPageWords);
    map[(start & 0xFFFF) >> 2] = &b.entry;
    ++translatedCount;
    return &b.entry;
}

Entry* blockAt(std::uint32_t address) {
    const auto& map = blockMap[address >> 16];
    if (map) {
        Entry* b = map[(address & 0xFFFF) >> 2];
        if (b != nullptr) return b;
    }
    auto& seen = arrivals[address >> 16];
    if (!seen) seen = std::make_unique<std::uint8_t[]>(kPageWords);
    std::uint8_t& n = seen[(address & 0xFFFF) >> 2];
    if (n < kArrivalsBeforeTranslation) {
        ++n;
        return nullptr;
    }
    return translateAt(address);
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
        Entry* b = nullptr;
        if (!interruptPending() && (pc & 3) == 0) b = blockAt(pc);
        if (b == nullptr || frameInstrCount + b->steps >= currentStepLimit()) {
            if (const auto reason = executeStep()) return *reason;
            continue;
        }
        codeWritten = false;
        tables.limitAtEntry = currentStepLimit();
        b->code();
    }
}

std::uint64_t recompiler::blocksTranslated() { return translatedCount; }
std::uint64_t recompiler::cacheFlushes() { return flushCount; }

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

#endif
