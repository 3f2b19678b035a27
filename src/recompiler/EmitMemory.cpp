// Translator: loads and stores.
#if defined(__x86_64__)

#include "recompiler/Translator.h"

#include "cpu/InstructionTable.h"

#include <cstddef>

#include "emulation/StepAccounting.h"
#include "memory/memory.h"
#include "recompiler/Helpers.h"
#include "recompiler/Invalidation.h"

namespace recompiler {
using field::imm;
using field::rd;
using field::rs;
using field::rt;
using field::sa;
using field::simm;

// Writes the x86-64 code that carries out guest loads and stores. An access takes one of three
// routes: a strided one uses a register prepared beforehand, one in a run shares the entry that
// runLookup fetches at the run's first step, and a lone one looks up its own entry from the
// address left in eax. Lone stores also mark their written block and test whether the target needs
// the slow way. That way lies in cold code emitted later, which may call a helper, restore the
// registers and rejoin the fast path, or leave the block.
void Translator::address(std::uint32_t w) {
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

// The index must already be zero-extended to 64 bits, as a 32-bit write to the register leaves it.
// Page 0x8001 reads the pointer at table + 0x40008.
Xbyak::Address Translator::pageEntry(const Xbyak::Reg64& index, const void* table) {
    return qword[rbp + index * 8 + disp(table)];
}

// Splits the address into a page and an offset: 0x80012346 gives page 0x8001 and offset 0x2346. A
// misaligned address raises nothing here; the masks drop its low bits, so a word load there reads
// offset 0x2344.
void Translator::loadInsn(std::uint32_t w, Load how) {
    const bool toFpu = how == Load::kWordToFpu;
    if (const Stride* st = strideOf(w)) {
        stridedLoad(w, how, *st);
        return;
    }
    Xbyak::Reg64 page = rdx;
    if (const auto run = runAt_.find(stepIndex_); stepIndex_ != kNoStep && run != runAt_.end()) {
        // A load of a run: its page is in the run's register.
        const AccessRun& a = runs_[run->second];
        // This must precede address(), because the lookup overwrites eax and ecx.
        if (stepIndex_ == a.first) runLookup(a, Insn{w, stepPc_, Kind::kLoad});
        page = Xbyak::Reg64(kPool[a.reg]);
        address(w);
    } else {
        address(w);
        if (toFpu) and_(eax, static_cast<std::int32_t>(mem::kPhysicalMask));
        mov(edx, eax);
        shr(edx, 16);
        mov(rdx, pageEntry(rdx, pageTable));
    }
    // For LWC1 the rt field numbers an FPU register, so no guest integer register may be targeted
    // or committed.
    const Xbyak::Reg32 r = toFpu ? eax : target(rt(w));
    switch (how) {
        case Load::kByte:
        case Load::kByteUnsigned:
            and_(eax, 0xFFFF);
            // Words lie in memory in host byte order, so a word load needs no swap, but a byte or
            // half has to be moved to its lane within the word.
            xor_(eax, static_cast<std::int32_t>(kByteLane));
            if (how == Load::kByte) {
                movsx(r, byte[page + rax]);
            } else {
                movzx(r, byte[page + rax]);
            }
            break;
        case Load::kHalf:
        case Load::kHalfUnsigned:
            and_(eax, 0xFFFE);
            xor_(eax, static_cast<std::int32_t>(kHalfLane));
            if (how == Load::kHalf) {
                movsx(r, word[page + rax]);
            } else {
                movzx(r, word[page + rax]);
            }
            break;
        case Load::kWord:
        case Load::kWordToFpu:
            and_(eax, 0xFFFC);
            mov(r, dword[page + rax]);
            break;
    }
    if (toFpu) {
        // FPU registers sit 8 bytes apart: rt 3 goes to fgr + 24. The upper four bytes keep their
        // old value.
        mov(dword[rbp + (disp(fgr) + 8 * static_cast<std::int32_t>(rt(w)))], eax);
    } else {
        commit(rt(w), r);
    }
}

void Translator::emitLb(std::uint32_t w, const Next&) { loadInsn(w, Load::kByte); }
void Translator::emitLbu(std::uint32_t w, const Next&) { loadInsn(w, Load::kByteUnsigned); }
void Translator::emitLh(std::uint32_t w, const Next&) { loadInsn(w, Load::kHalf); }
void Translator::emitLhu(std::uint32_t w, const Next&) { loadInsn(w, Load::kHalfUnsigned); }
// LWU loads as LW does: the register model is 32-bit.
void Translator::emitLw(std::uint32_t w, const Next&) { loadInsn(w, Load::kWord); }
void Translator::emitLwc1(std::uint32_t w, const Next&) { loadInsn(w, Load::kWordToFpu); }

namespace {
// What the store paths need to know about a store, from the instruction table.
struct StoreShape {
    std::uint32_t width;  // bytes
    bool physical;        // SW, SWC1
    bool fromFpu;         // SWC1: the low word of FPU register rt
};
StoreShape shapeOf(std::uint32_t w) {
    const instr::Info& info = instr::infoOf(w);
    return {info.facts.storeWidth, info.facts.physicalStore, (info.regs.reads & instr::kFpu) != 0};
}
}  // namespace

void Translator::emitStore(std::uint32_t w, const Next& next) { store(w, next); }

void Translator::store(std::uint32_t w, const Next& next) {
    if (shapeOf(w).physical) {
        storeWord(w, next);
    } else {
        storeByteOrHalf(w, next);
    }
}

// An FPU or uncached value passes through edx, so `to` must not be addressed through rdx, and a
// caller that still needs rdx must use it first. A cached value is stored straight from its host
// register.
void Translator::storeValue(std::uint32_t w, const Xbyak::Address& to) {
    const StoreShape shape = shapeOf(w);
    Xbyak::Reg32 v = edx;
    if (shape.fromFpu) {
        mov(edx, dword[rbp + (disp(fgr) + 8 * static_cast<std::int32_t>(rt(w)))]);
    } else if (cached(rt(w))) {
        v = hreg(rt(w));
    } else {
        mov(edx, mem(rt(w)));
    }
    switch (shape.width) {
        case 1:
            mov(to, v.cvt8());
            break;
        case 2:
            mov(to, v.cvt16());
            break;
        default:
            mov(to, v);
            break;
    }
}

// Leaves in the run's pool register what its accesses add their offsets to: a host page for loads,
// a store block entry for stores. It comes before the run's first access, so when the lookup fails
// the step can go to the loop without a guest load or store to undo.
void Translator::runLookup(const AccessRun& r, const Insn& i) {
    // eax := base + low, ecx := base + high: one 4 KiB block (a load run: one page) for the
    // whole run?
    if (cached(r.base)) {
        lea(eax, ptr[hreg(r.base).cvt64() + r.low]);
        lea(ecx, ptr[hreg(r.base).cvt64() + r.high]);
    } else {
        mov(eax, mem(r.base));
        if (r.low != 0) add(eax, r.low);
        lea(ecx, ptr[rax + (r.high - r.low)]);
    }
    const Xbyak::Reg64 entry(kPool[r.reg]);
    // Labels live in labels_ because cold code binds them after this method has returned.
    // References to them must stay valid while more are added.
    Xbyak::Label& interpret = labels_.emplace_back();
    Xbyak::Label& twoBlocks = labels_.emplace_back();
    Xbyak::Label& looked = labels_.emplace_back();
    // Both ends share a block when their xor has nothing left above the offset bits. 0x1FFC and
    // 0x2004 give 0x3FF8: shifted by 16 that is 0, one page for a load; shifted by 12 it is 3, two
    // blocks for a store.
    if (r.high != r.low) {
        xor_(ecx, eax);
        shr(ecx, r.load ? 16 : kStoreBlockShift);
        jnz(r.load ? interpret : twoBlocks, T_NEAR);
    }
    // Calling this emits code besides returning an operand: mask, shift and mark land ahead of the
    // instruction the operand is passed to. The given register ends up holding the block number,
    // no longer the address.
    auto storeBlockEntry = [this](const Xbyak::Reg32& address) {
        and_(address, static_cast<std::int32_t>(mem::kPhysicalMask));
        shr(address, kStoreBlockShift);
        mov(byte[rbp + address.cvt64() + disp(writtenBlocks)], 1);
        return qword[rbp + address.cvt64() * 8 +
                     static_cast<std::int32_t>(offsetof(Tables, storeBlocks))];
    };
    if (r.load) {
        shr(eax, 16);
        mov(entry, pageEntry(rax, pageTable));
    } else {
        mov(entry, storeBlockEntry(eax));
        test(entry, entry);
        jz(interpret, T_NEAR);
    }
    L(looked);
    if (!r.load && r.high != r.low) {
        // A store run across two 4 KiB blocks: one entry serves both when they hold the same,
        // not 0 (two plain blocks of one host buffer, as all of rdram is); both are written.
        const std::int32_t span = r.high - r.low;
        cold_.push_back([this, span, entry, storeBlockEntry, &interpret, &looked, &twoBlocks] {
            // eax still holds the run's first address.
            L(twoBlocks);
            lea(ecx, ptr[rax + span]);
            mov(entry, storeBlockEntry(eax));
            test(entry, entry);
            jz(interpret, T_NEAR);
            // Equal entries mean the same distance between host and physical addresses. If block 3
            // lies at host H and block 4 at H + 0x1000, both hold H - 0x3000.
            cmp(entry, storeBlockEntry(ecx));
            jne(interpret, T_NEAR);
            jmp(looked, T_NEAR);
        });
    }
    // Otherwise the loop interprets this step: the counts of the steps before it, pc at it.
    const std::uint32_t before = pending_ - 1, dirty = dirty_, at = i.at;
    // The values are copied because pending_ and dirty_ move on before cold code is emitted. With
    // pending_ at 4, 3 steps are added; the fourth is the one still to be interpreted.
    cold_.push_back([this, before, dirty, at, &interpret] {
        L(interpret);
        if (before != 0) add(ebx, static_cast<std::int32_t>(before));
        mov(byte[rbp + offsetof(Tables, interpretStep)], 1);
        leaveNow(fixedNext(at), dirty);
    });
}

// Fetches a run's entry again after a helper call. The base is read from the guest register's copy
// in memory, so writeBack must have run before. The low end is enough, since runLookup has
// established that one entry serves the whole run.
void Translator::reloadRun(const AccessRun& r) {
    mov(eax, mem(r.base));
    if (r.low != 0) add(eax, r.low);
    if (r.load) {
        shr(eax, 16);
        mov(Xbyak::Reg64(kPool[r.reg]), pageEntry(rax, pageTable));
        return;
    }
    and_(eax, static_cast<std::int32_t>(mem::kPhysicalMask));
    shr(eax, kStoreBlockShift);
    mov(Xbyak::Reg64(kPool[r.reg]),
        qword[rbp + rax * 8 + static_cast<std::int32_t>(offsetof(Tables, storeBlocks))]);
}

void Translator::storeWord(std::uint32_t w, const Next& next) {
    // The base register is used as it stands, without the physical mask. The offset's low bits are
    // cleared at translation time: 6 becomes 4, and -2 becomes -4.
    if (const Stride* st = strideOf(w)) {
        // Its block's entry and mark were dealt with by the window's lookup.
        storeValue(w, dword[Xbyak::Reg64(kPool[st->reg]) + hreg(rs(w)).cvt64() +
                            (static_cast<std::int32_t>(simm(w)) & ~3)]);
        return;
    }
    if (const auto r = runAt_.find(stepIndex_); stepIndex_ != kNoStep && r != runAt_.end()) {
        // A store of a run: its block's entry is in the run's register.
        const AccessRun& run = runs_[r->second];
        if (stepIndex_ == run.first) runLookup(run, Insn{w, stepPc_, Kind::kStore});
        address(w);
        and_(eax, static_cast<std::int32_t>(mem::kPhysicalMask & ~3u));
        storeValue(w, dword[Xbyak::Reg64(kPool[run.reg]) + rax]);
        return;
    }
    Xbyak::Label& slow = labels_.emplace_back();
    Xbyak::Label& back = labels_.emplace_back();
    // eax := the physical address, aligned; edx := its store block, which is its written block.
    address(w);
    and_(eax, static_cast<std::int32_t>(mem::kPhysicalMask & ~3u));
    mov(edx, eax);
    shr(edx, kStoreBlockShift);
    // Marked ahead of the test, so that the fast and the slow path are both covered.
    mov(byte[rbp + rdx + disp(writtenBlocks)], 1);
    mov(rcx, qword[rbp + rdx * 8 + static_cast<std::int32_t>(offsetof(Tables, storeBlocks))]);
    test(rcx, rcx);
    jz(slow, T_NEAR);
    // Entry plus full physical address gives the host address. For 0x5010, with block 5 at host H,
    // that is (H - 0x5000) + 0x5010 = H + 0x10.
    storeValue(w, dword[rcx + rax]);
    L(back);
    const std::uint32_t dirty = dirty_, pending = pending_;
    cold_.push_back([this, w, next, dirty, pending, live = liveRuns(stepIndex_),
                     strided = fastPass_, &slow, &back] {
        // The store block is the slow one for the whole 4 KiB: the store map tells which bytes
        // really are (translated words, device registers, another listener).
        Xbyak::Label& helper = labels_.emplace_back();
        L(slow);
        mov(edx, eax);
        shr(edx, 16);
        mov(rcx, pageEntry(rdx, storeMap.data()));
        movzx(eax, Xbyak::util::ax);
        // One byte answers for the whole word: translated words are marked and unmarked four bytes
        // at a time, and the address is aligned.
        cmp(byte[rcx + rax], 0);
        jne(helper, T_NEAR);
        mov(rcx, pageEntry(rdx, pageTable));
        storeValue(w, dword[rcx + rax]);
        jmp(back, T_NEAR);
        L(helper);
        storeThroughHelper(w, next, dirty, pending, live, strided, back);
    });
}

// Goes to the store map at once instead of a store block entry. The page comes from the unmasked
// address while the written mark needs the physical one, hence the copy in ecx.
void Translator::storeByteOrHalf(std::uint32_t w, const Next& next) {
    const bool isByte = shapeOf(w).width == 1;
    Xbyak::Label& slow = labels_.emplace_back();
    Xbyak::Label& back = labels_.emplace_back();
    address(w);
    mov(ecx, eax);
    and_(ecx, static_cast<std::int32_t>(mem::kPhysicalMask));
    shr(ecx, kWrittenBlockShift);
    mov(byte[rbp + rcx + disp(writtenBlocks)], 1);
    mov(edx, eax);
    shr(edx, 16);
    mov(rcx, pageEntry(rdx, storeMap.data()));
    if (isByte) {
        and_(eax, 0xFFFF);
        xor_(eax, static_cast<std::int32_t>(kByteLane));
    } else {
        and_(eax, 0xFFFE);
        xor_(eax, static_cast<std::int32_t>(kHalfLane));
    }
    // One byte is enough for a half too, as an aligned half stays within one word.
    cmp(byte[rcx + rax], 0);
    jne(slow, T_NEAR);
    mov(rcx, pageEntry(rdx, pageTable));
    storeValue(w, isByte ? byte[rcx + rax] : word[rcx + rax]);
    L(back);
    const std::uint32_t dirty = dirty_, pending = pending_;
    cold_.push_back([this, w, next, dirty, pending, live = liveRuns(stepIndex_),
                     strided = fastPass_, &slow, &back] {
        L(slow);
        storeThroughHelper(w, next, dirty, pending, live, strided, back);
    });
}

// Registers are written back first because the handler and the argument loads below read them from
// memory. The address is formed anew, since the fast path has already masked eax or moved it to a
// lane.
void Translator::storeThroughHelper(std::uint32_t w, const Next& next, std::uint32_t dirty,
                                    std::uint32_t pending,
                                    const std::vector<const AccessRun*>& live, bool strided,
                                    const Xbyak::Label& back) {
    const StoreShape shape = shapeOf(w);
    // The fast paths leave the step counts pending; the helper sees them added.
    writeBack(dirty);
    if (pending != 0) add(ebx, static_cast<std::int32_t>(pending));
    storeCount();
    const void* helper = nullptr;
    if (shape.physical && !shape.fromFpu) {  // SW: its handler, through the page table
        mov(edi, w);
        helper = reinterpret_cast<const void*>(storeWordHelper);
    } else {
        mov(edi, mem(rs(w)));
        add(edi, static_cast<std::int32_t>(simm(w)));
        if (shape.fromFpu) {
            mov(esi, dword[rbp + (disp(fgr) + 8 * static_cast<std::int32_t>(rt(w)))]);
            helper = reinterpret_cast<const void*>(storeWordPhysicalHelper);
        } else {
            mov(esi, mem(rt(w)));
            helper = shape.width == 2 ? reinterpret_cast<const void*>(storeHalfHelper)
                                      : reinterpret_cast<const void*>(storeByteHelper);
        }
    }
    // Calling through rax reaches the helper however far the generated code lies from it.
    mov(rax, reinterpret_cast<std::uintptr_t>(helper));
    call(rax);
    loadCount();
    Xbyak::Label& leave = labels_.emplace_back();
    test(Xbyak::util::al, Xbyak::util::al);
    jnz(leave, T_NEAR);
    // The code at `back` still counts these steps as pending, so they come off again: with 3
    // pending, ebx goes from 100 to 103 for the helper and back to 100. The leaving path has
    // branched off already and keeps them.
    if (pending != 0) sub(ebx, static_cast<std::int32_t>(pending));
    // The call may have overwritten host registers, so cached values, run entries and strides are
    // all set up again before rejoining.
    reloadAll();
    for (const AccessRun* r : live) reloadRun(*r);
    if (strided) reloadStrides();
    jmp(back, T_NEAR);
    L(leave);
    // Nothing is dirty any more, as writeBack ran before the call.
    leaveNow(next, 0);
}
}  // namespace recompiler

#endif
