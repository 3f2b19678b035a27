// Translator: branches and jumps with their delay slots.
#if defined(__x86_64__)

#include "recompiler/Translator.h"

#include "cpu/InstructionTable.h"

#include "emulation/StepAccounting.h"
#include "memory/memory.h"

namespace recompiler {
using field::rs;
using field::rt;

Cond Translator::compare(std::uint32_t w, bool fromMemory) {
    const instr::Branch kind = instr::infoOf(w).facts.branch;
    const std::uint32_t s = rs(w);
    const bool inReg = !fromMemory && cached(s);
    if (kind == instr::Branch::kEq || kind == instr::Branch::kNe) {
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
        return kind == instr::Branch::kEq ? Cond::kEq : Cond::kNe;
    }
    if (inReg) {
        test(hreg(s), hreg(s));
    } else {
        cmp(mem(s), 0);
    }
    switch (kind) {
        case instr::Branch::kLez:
            return Cond::kLe;
        case instr::Branch::kGtz:
            return Cond::kGt;
        case instr::Branch::kLtz:
            return Cond::kLt;
        default:  // kGez: compare is called for conditional branches only
            return Cond::kGe;
    }
}

void Translator::jumpIf(Cond c, const Xbyak::Label& to) {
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

Cond Translator::opposite(Cond c) {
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

void Translator::setIf(Cond c, const Xbyak::Address& to) {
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

void Translator::cmovCond(Cond c, const Xbyak::Reg32& to, const Xbyak::Reg32& from) {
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

void Translator::leaveEither(Cond c, std::uint32_t taken, std::uint32_t notTaken) {
    if (taken != start_ && notTaken != start_) {
        // Both ways are links: the count added and the registers written back once (lea and
        // the moves keep the flags), the conditional jump itself the taken way's.
        if (pending_ != 0) lea(ebx, ptr[rbx + static_cast<std::int32_t>(pending_)]);
        pending_ = 0;
        writeBack(dirty_);
        linkedJump(c, taken);
        linkedJump(std::nullopt, notTaken);
        return;
    }
    Xbyak::Label& isTaken = labels_.emplace_back();
    jumpIf(c, isTaken);
    const std::uint32_t dirty = dirty_, pending = pending_;
    leaveTo(notTaken);
    L(isTaken);
    dirty_ = dirty;
    pending_ = pending;  // each way adds the counts
    leaveTo(taken);
}

void Translator::jumpToTarget(const Xbyak::Operand& target) {
    writeBack(dirty_);
    Xbyak::Label& lookup = labels_.emplace_back();
    Xbyak::Label& toLoop = labels_.emplace_back();
    Xbyak::Label& toPredict = labels_.emplace_back();
    Xbyak::Label& predicted = labels_.emplace_back();
    // The prediction: the compare's imm32 and the JE's rel32 are patched (see predictExit); the
    // JE goes to the lookup, right after it, until then. kUnpredicted does not fit a
    // sign-extended imm8, so the compare ends in its imm32.
    cmp(target, kUnpredicted);
    L(predicted);
    const std::size_t site = getSize() + 2;  // the JE's rel32, after 0F 84
    if (site - (predicted.getAddress() - getCode()) != kPredictionSite) {
        throw Xbyak::Error(Xbyak::ERR_INTERNAL);
    }
    recordExit(site);
    je(lookup, T_NEAR);
    // The lookup: the block map's page, then the word's body.
    L(lookup);
    if (!(target.isREG() && target.getIdx() == eax.getIdx())) mov(eax, target);
    mov(global(&pc), eax);
    test(Xbyak::util::al, 3);
    jnz(toLoop, T_NEAR);
    cmp(dword[rip + predicted - 4], kUnpredicted);
    je(toPredict, T_NEAR);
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
    cold_.push_back([this, site, &toPredict] {
        L(toPredict);
        mov(rax, reinterpret_cast<std::uintptr_t>(exec_ + site));
        mov(qword[rbp + offsetof(Tables, lastPrediction)], rax);
        jmp(exit_, T_NEAR);
    });
}

void Translator::branch(const Insn& b, const Insn& slot) {
    const std::uint32_t w = b.w;
    const std::uint32_t at = b.at;
    const instr::Info& info = instr::infoOf(w);
    const std::optional<std::uint32_t> link = instr::linkRegister(info, w);
    ++pending_;  // the branch
    if (!info.isConditional()) {
        if (info.facts.branch == instr::Branch::kRegister) {
            // The target stays in rs's host register (or is compared in its word after the
            // slot) when the slot is compiled, cannot leave and leaves rs alone, and the link
            // does not overwrite it; otherwise it is read before the link, which may write the
            // same register, and kept in tables.jumpTarget across the slot.
            const std::uint32_t s = rs(w);
            const bool kept = slot.kind != Kind::kHandler && slot.kind != Kind::kStore &&
                              ((regUse(slot).writes >> s) & 1) == 0 && !(link && *link == s);
            if (!kept) {
                with(s, [&](const auto& o) {
                    if (o.isREG()) {
                        mov(dword[rbp + offsetof(Tables, jumpTarget)], o);
                    } else {
                        mov(eax, o);
                        mov(dword[rbp + offsetof(Tables, jumpTarget)], eax);
                    }
                });
            }
            if (link) setConstant(*link, at + 8);
            ++pending_;  // the slot
            inSlot(slot, {Next::How::kJumpTarget, 0, 0, 0});
            flushCount();
            if (kept && cached(s)) {
                jumpToTarget(hreg(s));
                return;
            }
            jumpToTarget(kept ? mem(s) : dword[rbp + offsetof(Tables, jumpTarget)]);
            return;
        }
        const std::uint32_t target = *instr::targetOf(info, w, at);
        if (link) setConstant(*link, at + 8);
        ++pending_;  // the slot
        inSlot(slot, fixedNext(target));
        leaveTo(target);
        return;
    }
    const bool likely = info.facts.likely;
    const std::uint32_t target = *instr::targetOf(info, w, at);
    const std::optional<bool> known = instr::knownCondition(info, w);
    if (known) {
        // branchTarget is left alone: nothing reads it outside a branch's own handler.
        if (link) setConstant(*link, at + 8);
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
        if (link) setConstant(*link, at + 8);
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
        (regUse(slot).writes & operands.reads) == 0 && !(link && ((operands.reads >> *link) & 1));
    if (fused) {
        if (link) setConstant(*link, at + 8);
        ++pending_;
        inSlot(slot, {Next::How::kCondition, target, at + 8, w});
        if (testedStep_) {
            leaveEither(countedTest(w), target, at + 8);
            return;
        }
        leaveEither(compare(w, false), target, at + 8);
        return;
    }
    setIf(compare(w, false), byte[rbp + offsetof(Tables, condition)]);
    if (link) setConstant(*link, at + 8);
    ++pending_;
    inSlot(slot, {Next::How::kConditionByte, target, at + 8, 0});
    flushCount();
    cmp(byte[rbp + offsetof(Tables, condition)], 0);
    leaveEither(Cond::kNe, target, at + 8);
}

std::optional<std::size_t> Translator::ahead(const Insn& b) const {
    const std::uint32_t target = instr::relativeTarget(b.w, b.at);
    if (target <= b.at + 4) return std::nullopt;
    const auto k = stepAt_.find(target);
    if (k == stepAt_.end()) return std::nullopt;
    return k->second;
}

void Translator::leaveIf(Cond c, std::uint32_t taken, std::optional<std::size_t> join) {
    if (join) {
        // Both ways take the counts pending at the join; it takes the registers changed on
        // either.
        Join& j = joins_[*join];
        if (j.label == nullptr) j.label = &labels_.emplace_back();
        j.dirty |= dirty_;
        carryCount(j, true);
        jumpIf(c, *j.label);
        return;
    }
    Xbyak::Label& stay = labels_.emplace_back();
    jumpIf(opposite(c), stay);
    const std::uint32_t dirty = dirty_;
    leaveTo(taken);
    L(stay);
    dirty_ = dirty;
}

void Translator::sideExit(const Insn& b, const Insn& slot) {
    const std::uint32_t w = b.w;
    const std::uint32_t at = b.at;
    const instr::Info& info = instr::infoOf(w);
    const std::optional<std::uint32_t> link = instr::linkRegister(info, w);
    const std::uint32_t target = instr::relativeTarget(w, at);
    // A target further on in the block is reached by a jump within it.
    const std::optional<std::size_t> join = ahead(b);
    ++pending_;  // the branch
    if (info.facts.likely) {
        // Not taken, the slot is skipped and the block goes on after it.
        flushCount();
        const Cond c = compare(w, false);
        if (link) setConstant(*link, at + 8);
        Xbyak::Label& notTaken = labels_.emplace_back();
        jumpIf(opposite(c), notTaken);
        const std::uint32_t dirty = dirty_;
        ++pending_;
        inSlot(slot, fixedNext(target));
        if (join) {
            Join& j = joins_[*join];
            if (j.label == nullptr) j.label = &labels_.emplace_back();
            j.dirty |= dirty_;
            carryCount(j, false);
            jmp(*j.label, T_NEAR);
        } else {
            leaveTo(target);
        }
        L(notTaken);
        dirty_ = dirty;
        pending_ = 0;  // as before the slot
        return;
    }
    // The slot runs either way; not taken, it is a step of its own, which the count does not
    // tell apart from a slot.
    const RegUse operands = regUse(b);
    const bool fused =
        (regUse(slot).writes & operands.reads) == 0 && !(link && ((operands.reads >> *link) & 1));
    if (fused) {
        if (link) setConstant(*link, at + 8);
        ++pending_;
        inSlot(slot, {Next::How::kCondition, target, at + 8, w});
        if (!join) flushCount();  // a way out adds the counts on both ways
        leaveIf(compare(w, false), target, join);
        return;
    }
    setIf(compare(w, false), byte[rbp + offsetof(Tables, condition)]);
    if (link) setConstant(*link, at + 8);
    ++pending_;
    inSlot(slot, {Next::How::kConditionByte, target, at + 8, 0});
    if (!join) flushCount();
    cmp(byte[rbp + offsetof(Tables, condition)], 0);
    leaveIf(Cond::kNe, target, join);
}
}  // namespace recompiler

#endif
