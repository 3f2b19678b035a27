// Translator: the block's frame, its registers, counts and exits, and the helper calls.
#if defined(__x86_64__)

#include "recompiler/Translator.h"

#include <algorithm>

#include "cpu/Handlers.h"
#include "cpu/InstructionTable.h"
#include "emulation/StepAccounting.h"
#include "memory/memory.h"
#include "recompiler/Helpers.h"

namespace recompiler {
using field::imm;
using field::rd;
using field::rs;
using field::rt;
using field::sa;
using field::simm;

void Translator::translate(std::uint32_t start, const BlockScan& s) {
    start_ = start;
    steps_ = s.length;
    for (std::size_t k = 0; k < s.steps.size(); ++k) {
        stepAt_[s.steps[k].at] = k;
        if (s.steps[k].kind == Kind::kBranch) ++k;  // its slot is no step start of its own
    }
    reserved_ = 0;
    allocate(s);
    planStrides(s);
    fitStrides(s);
    planAccessRuns(s);
    testedStep_ = testedStep(s);
    push(rbx);
    push(rbp);
    push(r12);
    push(r13);
    push(r14);
    push(r15);
    sub(rsp, 8);  // calls from the block find the stack 16-byte aligned
    mov(rbp, reinterpret_cast<std::uintptr_t>(&tables));
    mov(ebx, global(&frameInstrCount));
    sub(ebx, dword[rbp + offsetof(Tables, limitAtEntry)]);
    bodyOffset_ = getSize();
    // The body: entered from the prologue, from the JR lookup and from linked exits that do not
    // hold the registers it keeps; its loads, then the kept entry (see keptOffset), where linked
    // exits that hold them enter. Both run the limit test, which leaves with nothing changed.
    dirty_ = 0;
    for (std::uint32_t n = 1; n < 32; ++n) {
        if (cached(n) && ((loadAtEntry_ >> n) & 1)) mov(hreg(n), mem(n));
    }
    keptOffset_ = getSize();
    if (bias_ != 0) {
        add(ebx, bias_);
    } else {
        cmp(ebx, -static_cast<std::int32_t>(steps_));
    }
    jge(coldLeave(fixedNext(start), 0), T_NEAR);
    if (idle_) savePassStart();
    if (!strides_.empty()) hoistStrides();
    L(top_);
    dirty_ = dirtyAtTop_;
    fastPass_ = !strides_.empty();
    body(s);
    if (fastPass_) {
        // The plain version, where the block goes when a window's lookup fails.
        fastPass_ = false;
        joins_.clear();
        pending_ = 0;
        L(plainTop_);
        dirty_ = dirtyAtTop_;
        body(s);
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

void Translator::body(const BlockScan& s) {
    for (std::size_t k = 0; k < s.steps.size(); ++k) {
        if (const auto j = joins_.find(k); j != joins_.end()) {
            arriveAtJoin(j->second);
            dirty_ |= j->second.dirty;
            L(*j->second.label);
        }
        if (s.steps[k].kind == Kind::kBranch) {
            stepIndex_ = kNoStep;
            slotIndex_ = k + 1;
            sideExit(s.steps[k], s.steps[k + 1]);
            ++k;
            continue;
        }
        stepIndex_ = k;
        stepPc_ = s.steps[k].at;
        ++pending_;
        if (testedStep_ == &s.steps[k]) continue;  // emitted after the slot (see countedTest)
        step(s.steps[k]);
    }
    stepIndex_ = kNoStep;
    slotIndex_ = s.steps.size();  // the final branch's slot: after every run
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
}

void Translator::allocate(const BlockScan& s) {
    std::array<int, 32> uses{};
    // `written`: by some path so far; `surely`: by every path that goes on (a likely branch's
    // slot runs only on its way out of the block).
    std::uint32_t written = 0, surely = 0, readFirst = 0;
    // Registers read only where the code needs them in a register anyway (see
    // readsIntoRegister): kept in a host register, such a register costs its load at the body,
    // which a linked exit that holds it skips.
    std::uint32_t intoRegister = 0, otherwise = 0;
    auto count = [&](const Insn& i, bool onEveryPath) {
        const RegUse u = regUse(i);
        if (i.kind == Kind::kHandler || i.kind == Kind::kWholeStep) return;
        const std::uint32_t neutral = readsIntoRegister(i);
        intoRegister |= u.reads & neutral;
        otherwise |= u.reads & ~neutral;
        for (std::uint32_t n = 1; n < 32; ++n) {
            if ((u.reads >> n) & 1) {
                ++uses[n];
                if (!((surely >> n) & 1)) readFirst |= 1u << n;
            }
            if ((u.writes >> n) & 1) ++uses[n];
        }
        written |= u.writes;
        if (onEveryPath) surely |= u.writes;
    };
    bool loops = s.end == BlockScan::End::kFallThrough && s.next == start_;
    bool joinsAhead = false;
    for (std::size_t k = 0; k < s.steps.size(); ++k) {
        const Insn& i = s.steps[k];
        count(i, true);
        if (i.kind == Kind::kBranch) {
            loops = loops || branchCanReach(i, start_);
            joinsAhead = joinsAhead || ahead(i).has_value();
            count(s.steps[++k], !instr::infoOf(i.w).facts.likely);
        }
    }
    if (s.end == BlockScan::End::kBranch) {
        count(s.last, true);
        count(s.slot, true);
        loops = loops || branchCanReach(s.last, start_);
    }
    host_.fill(-1);
    std::array<bool, std::size(kPool)> taken{};
    // Pool registers kept back for stepping pointers leave the least used in memory.
    const std::size_t guests = std::size(kPool) - reserved_;
    if (reserved_ != 0) weighBranchOperands(s, uses);
    for (std::size_t round = 0; round < guests; ++round) {
        std::uint32_t best = 0;
        for (std::uint32_t n = 1; n < 32; ++n) {
            const bool worth = uses[n] >= 2 || (loops && ((written >> n) & 1)) ||
                               ((readFirst & intoRegister & ~otherwise) >> n) & 1;
            if (host_[n] < 0 && worth && (best == 0 || uses[n] > uses[best])) best = n;
        }
        if (best == 0) break;
        host_[best] = hostRegisterFor(best, taken);
        taken[static_cast<std::size_t>(host_[best])] = true;
    }
    std::uint32_t cachedMask = 0;
    for (std::uint32_t n = 1; n < 32; ++n) {
        if (host_[n] >= 0) cachedMask |= 1u << n;
    }
    // Where two ways join, every cached register must hold its value on both: all are loaded.
    loadAtEntry_ = loops || joinsAhead ? cachedMask : (readFirst & cachedMask);
    // A block that loops on itself keeps its count biased by its length, so that the loop-back's
    // count addition is its limit test; a JR or JALR at its end jumps into other blocks' bodies
    // without an exit of its own, so such a block is not biased.
    const bool jumpsToRegister = s.end == BlockScan::End::kBranch &&
                                 instr::infoOf(s.last.w).facts.branch == instr::Branch::kRegister;
    bias_ = loops && !jumpsToRegister ? static_cast<std::int32_t>(steps_) : 0;
    dirtyAtTop_ = loops ? (written & cachedMask) : 0;
    idle_ = loops && (written & ~cachedMask) == 0 && mayIdle(s);
    idleWrites_ = written;
}

std::uint32_t Translator::readsIntoRegister(const Insn& i) {
    const std::uint32_t base = 1u << rs(i.w);
    // A load's or store's base (the address is computed in eax from it either way), a BEQ's or
    // BNE's first operand (compared in a register either way) and ADDIU's source (lea from its
    // host register, or a load into the result's and the addition).
    if (i.kind == Kind::kLoad || i.kind == Kind::kStore) return regUse(i).reads;
    const instr::Branch branch = instr::infoOf(i.w).facts.branch;
    if (i.kind == Kind::kBranch && (branch == instr::Branch::kEq || branch == instr::Branch::kNe)) {
        return base;
    }
    if (i.kind == Kind::kSimple && emitterOf(i.w) == &Translator::emitAddi) return base;
    return 0;
}

int Translator::hostRegisterFor(std::uint32_t n, const std::array<bool, std::size(kPool)>& taken) {
    const std::size_t preferred = n % std::size(kPool);
    for (std::size_t k = 0; k < std::size(kPool); ++k) {
        const std::size_t g = (preferred + k) % std::size(kPool);
        if (!taken[g]) return static_cast<int>(g);
    }
    return -1;  // not reached: a block keeps at most one guest register per pool register
}

void Translator::planAccessRuns(const BlockScan& s) {
    std::array<bool, std::size(kPool)> taken{};
    for (std::uint32_t n = 1; n < 32; ++n) {
        if (host_[n] >= 0) taken[static_cast<std::size_t>(host_[n])] = true;
    }
    for (const Stride& st : strides_) taken[static_cast<std::size_t>(st.reg)] = true;
    std::vector<std::size_t> joinSteps;
    for (std::size_t k = 0; k < s.steps.size(); ++k) {
        if (s.steps[k].kind != Kind::kBranch) continue;
        if (const auto j = ahead(s.steps[k])) joinSteps.push_back(*j);
        ++k;
    }
    struct Open {
        AccessRun run;
        int stores = 0;
    };
    std::map<std::uint32_t, Open> open;  // by base register, loads at 32 + base
    std::vector<AccessRun> found;
    auto close = [&](std::uint32_t base) {
        const auto o = open.find(base);
        if (o == open.end()) return;
        if (o->second.stores >= 2) found.push_back(o->second.run);
        open.erase(o);
    };
    auto closeAll = [&] {
        while (!open.empty()) close(open.begin()->first);
    };
    // Bases kept out of runs since a step that left its block too often (see runLeftOften),
    // until they are written.
    std::uint64_t single = 0;
    auto closeWritten = [&](const Insn& i) {
        const std::uint32_t written = regUse(i).writes;
        for (std::uint32_t n = 1; n < 32; ++n) {
            if ((written >> n) & 1) {
                close(n);
                close(32 + n);
                single &= ~(std::uint64_t{1} << n | std::uint64_t{1} << (32 + n));
            }
        }
    };
    for (std::size_t k = 0; k < s.steps.size(); ++k) {
        const Insn& i = s.steps[k];
        if (std::find(joinSteps.begin(), joinSteps.end(), k) != joinSteps.end()) closeAll();
        if (i.kind == Kind::kHandler || i.kind == Kind::kWholeStep) {
            closeAll();
            continue;
        }
        if (i.kind == Kind::kBranch) {
            const Insn& slot = s.steps[k + 1];
            if (slot.kind == Kind::kHandler) closeAll();
            closeWritten(i);
            closeWritten(slot);
            ++k;
            continue;
        }
        if (runMember(i)) {
            const bool load = i.kind == Kind::kLoad;
            const std::uint32_t base = rs(i.w);
            const std::uint32_t key = load ? 32 + base : base;
            const auto offset = static_cast<std::int32_t>(simm(i.w));
            const std::int32_t span = load ? 0x10000 : (1 << kStoreBlockShift);
            if (runLeftOften(i.at)) single |= std::uint64_t{1} << key;
            auto o = open.find(key);
            if ((single >> key) & 1) {
                close(key);
            } else if (o != open.end() &&
                       std::max(o->second.run.high, offset) - std::min(o->second.run.low, offset) <
                           span) {
                AccessRun& r = o->second.run;
                r.low = std::min(r.low, offset);
                r.high = std::max(r.high, offset);
                r.last = k;
                ++o->second.stores;
            } else {
                close(key);
                open[key] = {{base, offset, offset, k, k, -1, load}, 1};
            }
        }
        closeWritten(i);
    }
    closeAll();
    // A register of the pool no guest register holds, for each run it can keep to itself.
    std::sort(found.begin(), found.end(),
              [](const AccessRun& a, const AccessRun& b) { return a.first < b.first; });
    std::array<std::size_t, std::size(kPool)> busyUntil{};
    for (AccessRun& r : found) {
        for (std::size_t g = 0; g < std::size(kPool); ++g) {
            if (taken[g] || (busyUntil[g] != 0 && busyUntil[g] >= r.first)) continue;
            r.reg = static_cast<int>(g);
            busyUntil[g] = r.last + 1;
            break;
        }
        if (r.reg < 0) continue;
        runs_.push_back(r);
    }
    for (std::size_t n = 0; n < runs_.size(); ++n) {
        for (std::size_t k = runs_[n].first; k <= runs_[n].last; ++k) {
            const Insn& i = s.steps[k];
            if (runMember(i) && rs(i.w) == runs_[n].base &&
                (i.kind == Kind::kLoad) == runs_[n].load &&
                (k == 0 || s.steps[k - 1].kind != Kind::kBranch)) {
                runAt_[k] = n;
            }
        }
    }
}

bool Translator::runMember(const Insn& i) {
    const instr::Info& info = instr::infoOf(i.w);
    if (rs(i.w) == 0) return false;
    if (i.kind == Kind::kStore) return info.facts.physicalStore;
    // Not a load into r0, nor LWC1, which goes by the physical address into an FPU register.
    return i.kind == Kind::kLoad && (instr::gprsWritten(info, i.w) & ~1u) != 0;
}

std::vector<const Translator::AccessRun*> Translator::liveRuns(std::size_t k) const {
    std::vector<const AccessRun*> live;
    // A delay slot: the runs around it. (Runs that follow one another may share a register:
    // only the one live here may be loaded again.)
    if (k == kNoStep) k = slotIndex_;
    for (const AccessRun& r : runs_) {
        if (r.first < k && k < r.last) live.push_back(&r);
    }
    return live;
}

bool Translator::mayIdle(const BlockScan& s) {
    if (s.end != BlockScan::End::kBranch) return false;
    auto plain = [](const Insn& i) {
        return (i.kind == Kind::kSimple || i.kind == Kind::kLoad) &&
               instr::infoOf(i.w).writesOnlyGprs();
    };
    for (const Insn& i : s.steps) {
        if (!plain(i)) return false;
    }
    const instr::Info& last = instr::infoOf(s.last.w);
    if (!plain(s.slot) || last.facts.branch == instr::Branch::kRegister || last.facts.links) {
        return false;
    }
    // A register the pass adds a nonzero constant to and writes nowhere else changes every
    // pass (a counter, a pointer): such a loop never waits, and is not made to test for it.
    std::array<int, 32> writes{};
    std::uint32_t stepped = 0;
    auto note = [&](const Insn& i) {
        const std::uint32_t written = regUse(i).writes;
        for (std::uint32_t n = 1; n < 32; ++n) writes[n] += (written >> n) & 1;
        const instrHandler h = instr::infoOf(i.w).handler;
        if ((h == opAddi || h == opAddiu) && rs(i.w) == rt(i.w) && rt(i.w) != 0 && imm(i.w) != 0) {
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

bool Translator::branchCanReach(const Insn& b, std::uint32_t address) {
    const instr::Info& info = instr::infoOf(b.w);
    const std::optional<std::uint32_t> target = instr::targetOf(info, b.w, b.at);
    if (!target) return false;
    return *target == address || (info.isConditional() && b.at + 8 == address);
}

void Translator::commit(std::uint32_t n, const Xbyak::Reg32& r) {
    if (cached(n)) {
        if (r.getIdx() != hreg(n).getIdx()) mov(hreg(n), r);
        dirty_ |= 1u << n;
    } else {
        mov(mem(n), r);
    }
}

void Translator::load(const Xbyak::Reg32& r, std::uint32_t n) {
    with(n, [&](const auto& o) {
        if (!(o.isREG() && o.getIdx() == r.getIdx())) mov(r, o);
    });
}

void Translator::setConstant(std::uint32_t n, std::uint32_t v) {
    if (n == 0) return;
    if (cached(n)) {
        mov(hreg(n), v);
        dirty_ |= 1u << n;
    } else {
        mov(mem(n), v);
    }
}

void Translator::writeBack(std::uint32_t mask) {
    for (std::uint32_t n = 1; n < 32; ++n) {
        if ((mask >> n) & 1) mov(mem(n), hreg(n));
    }
}

void Translator::reloadAll() {
    for (std::uint32_t n = 1; n < 32; ++n) {
        if (cached(n)) mov(hreg(n), mem(n));
    }
}

void Translator::flushCount() {
    if (pending_ != 0) add(ebx, static_cast<std::int32_t>(pending_));
    pending_ = 0;
}

void Translator::storeCount() {
    if (bias_ != 0) {
        lea(eax, ptr[rbx - bias_]);
    } else {
        mov(eax, ebx);
    }
    add(eax, dword[rbp + offsetof(Tables, limitAtEntry)]);
    mov(global(&frameInstrCount), eax);
}

void Translator::loadCount() {
    mov(ebx, global(&frameInstrCount));
    sub(ebx, dword[rbp + offsetof(Tables, limitAtEntry)]);
    if (bias_ != 0) add(ebx, bias_);
}

void Translator::setPc(const Next& next) {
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

void Translator::leaveNow(const Next& next, std::uint32_t dirty) {
    writeBack(dirty);
    setPc(next);
    jmp(exit_, T_NEAR);
}

const Xbyak::Label& Translator::coldLeave(const Next& next, std::uint32_t dirty) {
    Xbyak::Label& at = labels_.emplace_back();
    cold_.push_back([this, next, dirty, &at] {
        L(at);
        leaveNow(next, dirty);
    });
    return at;
}

void Translator::leaveTo(std::uint32_t next) {
    if (next != start_) {
        // Another block's body takes the count unbiased.
        pending_ -= static_cast<std::uint32_t>(bias_);
        flushCount();
        writeBack(dirty_);
        linkedJump(std::nullopt, next);
        return;
    }
    if (bias_ != 0 && !strides_.empty()) {
        strideLoopBack();
        return;
    }
    if (bias_ != 0) {
        // The count addition sets the flags of the limit test.
        if (pending_ == 0) test(ebx, ebx);
        flushCount();
    } else {
        flushCount();
        cmp(ebx, -static_cast<std::int32_t>(steps_));
    }
    if (idle_) {
        idleTest();
        return;
    }
    jl(top_, T_NEAR);
    leaveNow(fixedNext(next), dirty_);
}

void Translator::linkedJump(std::optional<Cond> c, std::uint32_t next) {
    Xbyak::Label& stub = labels_.emplace_back();
    // The site is the jump's rel32: after E9 for jmp, after 0F 8x for a conditional jump.
    const std::size_t site = getSize() + (c ? 2 : 1);
    recordExit(site);
    if (c) {
        jumpIf(*c, stub);
    } else {
        jmp(stub, T_NEAR);
    }
    cold_.push_back([this, next, site, &stub] {
        L(stub);
        if (bias_ != 0) add(ebx, bias_);  // exit_ takes it biased
        mov(global(&pc), next);
        mov(rax, reinterpret_cast<std::uintptr_t>(exec_ + site));
        mov(qword[rbp + offsetof(Tables, lastSite)], rax);
        jmp(exit_, T_NEAR);
    });
}

void Translator::recordExit(std::size_t site) {
    std::uint32_t held = 0;
    for (std::uint32_t n = 1; n < 32; ++n) {
        if (cached(n) && (((loadAtEntry_ | dirty_) >> n) & 1)) held |= 1u << n;
    }
    exits_.push_back({site, held});
}

void Translator::savePassStart() {
    for (std::uint32_t n = 1; n < 32; ++n) {
        if ((idleWrites_ >> n) & 1) {
            mov(dword[rbp + (offsetof(Tables, passStart) + 4 * n)], hreg(n));
        }
    }
}

void Translator::idleTest() {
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
    // is floor((-1 - ebx) / steps), with ebx as it is unbiased.
    mov(eax, bias_ - 1);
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

void Translator::callHandler(const void* fn, const Insn& i) {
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

void Translator::step(const Insn& i) {
    if (i.kind != Kind::kHandler) {
        compiled(i, fixedNext(i.at + 4));
        return;
    }
    callHandler(reinterpret_cast<const void*>(runHandler), i);
    test(Xbyak::util::al, Xbyak::util::al);
    jnz(exit_, T_NEAR);
    reloadAll();
}

void Translator::inSlot(const Insn& i, const Next& next) {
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

void Translator::compiled(const Insn& i, const Next& next) {
    // A write into r0 alone, by an instruction with no other effect, is dropped (see the class
    // comment on r0).
    const instr::Info& info = instr::infoOf(i.w);
    if (!info.stores() && info.writesOnlyGprs() && instr::gprsWritten(info, i.w) == 1u) return;
    (this->*emitterOf(i.w))(i.w, next);
}
}  // namespace recompiler

#endif
