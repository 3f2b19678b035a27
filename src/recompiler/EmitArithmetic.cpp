// Translator: the ALU, shift, HI/LO and multiply/divide instructions, MFC1 and MTC1.
#if defined(__x86_64__)

#include "recompiler/Translator.h"

#include "emulation/StepAccounting.h"
#include "memory/memory.h"

namespace recompiler {
using field::imm;
using field::rd;
using field::rs;
using field::rt;
using field::sa;
using field::simm;

// Emits d := s op t, working in d's host register, or in eax when d has none. The cases keep an
// operand that shares d's register from being overwritten before it is read.
void Translator::binary(Alu op, std::uint32_t d, std::uint32_t s, std::uint32_t t) {
    const Xbyak::Reg32 r = target(d);
    if (cached(d) && d == s) {
        with(t, [&](const auto& o) { alu(op, r, o); });
    } else if (cached(d) && d == t) {
        // Loading s into r would destroy t. The other operations commute, so s is applied to r
        // directly, but a subtraction is done in eax: for r3 := r5 - r3 with 7 and 2, eax takes 7,
        // loses 2, and 5 is moved back.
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

void Translator::immediate(Alu op, std::uint32_t d, std::uint32_t s, std::int32_t v) {
    const Xbyak::Reg32 r = target(d);
    // LEA adds and copies in one instruction and leaves s unchanged. The base is 64 bits wide but
    // the destination 32, so the sum wraps as a 32-bit add does.
    if (op == Alu::kAdd && cached(s) && !(cached(d) && d == s)) {
        lea(r, ptr[hreg(s).cvt64() + v]);
    } else {
        load(r, s);
        // Adding, ORing or XORing 0 changes nothing and is left out; AND with 0 must still clear
        // the register.
        if (v != 0 || op == Alu::kAnd) alu(op, r, v);
    }
    commit(d, r);
}

// Consumes the flags of the compare emitted just before, so nothing that changes flags may come
// between. For 0xFFFFFFFF against 1 the signed form gives 1 and the unsigned form 0.
void Translator::setOnLess(bool isSigned, std::uint32_t d) {
    if (isSigned) {
        setl(Xbyak::util::al);
    } else {
        setb(Xbyak::util::al);
    }
    // SETcc writes only al, so the upper 24 bits are cleared here. Clearing eax ahead of the
    // compare would not do, as it may hold an operand.
    movzx(eax, Xbyak::util::al);
    commit(d, eax);
}

void Translator::shiftBy(Shift how, const Xbyak::Reg32& r, std::uint8_t n) {
    switch (how) {
        case Shift::kLeft:
            shl(r, n);
            return;
        case Shift::kRight:
            shr(r, n);
            return;
        case Shift::kArithmetic:
            sar(r, n);
            return;
    }
}

// The count must already be in ecx.
void Translator::shiftByCl(Shift how, const Xbyak::Reg32& r) {
    switch (how) {
        case Shift::kLeft:
            shl(r, Xbyak::util::cl);
            return;
        case Shift::kRight:
            shr(r, Xbyak::util::cl);
            return;
        case Shift::kArithmetic:
            sar(r, Xbyak::util::cl);
            return;
    }
}

// rd := rt shifted by sa.
void Translator::shiftImmediate(Shift how, std::uint32_t w) {
    const std::uint32_t d = rd(w);
    const Xbyak::Reg32 r = target(d);
    load(r, rt(w));
    const auto n = static_cast<std::uint8_t>(sa(w));
    // A shift by 0 is a plain move, so only the load and the commit remain.
    if (n != 0) shiftBy(how, r, n);
    commit(d, r);
}

// rd := rt shifted by rs's low five bits (the host's shift by cl takes them alone).
void Translator::shiftVariable(Shift how, std::uint32_t w) {
    // Both operands are copied to scratch registers before rd is written, so rd may be the same
    // register as rs or rt. A count of 33 shifts by 1.
    load(ecx, rs(w));
    load(eax, rt(w));
    shiftByCl(how, eax);
    commit(rd(w), eax);
}

void Translator::moveFrom(const std::uint32_t* from, std::uint32_t d) {
    const Xbyak::Reg32 r = target(d);
    mov(r, global(from));
    commit(d, r);
}

void Translator::moveTo(std::uint32_t* to, std::uint32_t s) {
    // x86 has no move from memory to memory, so the value goes through eax.
    load(eax, s);
    mov(global(to), eax);
}

// rd := rs < rt (signed or not) as 0 or 1.
void Translator::setOnLessRegisters(bool isSigned, std::uint32_t w) {
    // With the left operand in eax, the right one can be used where it is, in a register or in
    // memory.
    load(eax, rs(w));
    with(rt(w), [&](const auto& o) { cmp(eax, o); });
    setOnLess(isSigned, rd(w));
}

// rt := rs < the sign-extended immediate (signed or not) as 0 or 1.
void Translator::setOnLessImmediate(bool isSigned, std::uint32_t w) {
    // The immediate is sign-extended for the unsigned compare too: 0xFFFF becomes 0xFFFFFFFF, and
    // every other value counts as less.
    const auto v = static_cast<std::int32_t>(simm(w));
    with(rs(w), [&](const auto& o) { cmp(o, v); });
    setOnLess(isSigned, rt(w));
}

// The emitters of the table (Emitters.cpp). A write into r0 alone is dropped before any of them
// runs (see compiled).
void Translator::emitSll(std::uint32_t w, const Next&) { shiftImmediate(Shift::kLeft, w); }
void Translator::emitSrl(std::uint32_t w, const Next&) { shiftImmediate(Shift::kRight, w); }
void Translator::emitSra(std::uint32_t w, const Next&) { shiftImmediate(Shift::kArithmetic, w); }
void Translator::emitSllv(std::uint32_t w, const Next&) { shiftVariable(Shift::kLeft, w); }
void Translator::emitSrlv(std::uint32_t w, const Next&) { shiftVariable(Shift::kRight, w); }
void Translator::emitSrav(std::uint32_t w, const Next&) { shiftVariable(Shift::kArithmetic, w); }
void Translator::emitMfhi(std::uint32_t w, const Next&) { moveFrom(&regHi, rd(w)); }
void Translator::emitMflo(std::uint32_t w, const Next&) { moveFrom(&regLo, rd(w)); }
void Translator::emitMthi(std::uint32_t w, const Next&) { moveTo(&regHi, rs(w)); }
void Translator::emitMtlo(std::uint32_t w, const Next&) { moveTo(&regLo, rs(w)); }
void Translator::emitMult(std::uint32_t w, const Next&) {
    multiplyOrDivide(MulDiv::kMult, rs(w), rt(w));
}
void Translator::emitMultu(std::uint32_t w, const Next&) {
    multiplyOrDivide(MulDiv::kMultu, rs(w), rt(w));
}
void Translator::emitDiv(std::uint32_t w, const Next&) {
    multiplyOrDivide(MulDiv::kDiv, rs(w), rt(w));
}
void Translator::emitDivu(std::uint32_t w, const Next&) {
    multiplyOrDivide(MulDiv::kDivu, rs(w), rt(w));
}
// ADD and SUB wrap as ADDU and SUBU do: their handlers take no overflow trap.
void Translator::emitAdd(std::uint32_t w, const Next&) { binary(Alu::kAdd, rd(w), rs(w), rt(w)); }
void Translator::emitSub(std::uint32_t w, const Next&) { binary(Alu::kSub, rd(w), rs(w), rt(w)); }
void Translator::emitAnd(std::uint32_t w, const Next&) { binary(Alu::kAnd, rd(w), rs(w), rt(w)); }
void Translator::emitOr(std::uint32_t w, const Next&) { binary(Alu::kOr, rd(w), rs(w), rt(w)); }
void Translator::emitXor(std::uint32_t w, const Next&) { binary(Alu::kXor, rd(w), rs(w), rt(w)); }
// Built as an OR committed to d and then inverted: 0x0F and 0xF0 give 0xFF, then 0xFFFFFF00. When
// d has no host register, the OR is read back from its word into eax first.
void Translator::emitNor(std::uint32_t w, const Next&) {
    const std::uint32_t d = rd(w);
    binary(Alu::kOr, d, rs(w), rt(w));
    const Xbyak::Reg32 r = target(d);
    if (!cached(d)) mov(eax, mem(d));
    not_(r);
    commit(d, r);
}
void Translator::emitSlt(std::uint32_t w, const Next&) { setOnLessRegisters(true, w); }
void Translator::emitSltu(std::uint32_t w, const Next&) { setOnLessRegisters(false, w); }
void Translator::emitAddi(std::uint32_t w, const Next&) {
    immediate(Alu::kAdd, rt(w), rs(w), static_cast<std::int32_t>(simm(w)));
}
void Translator::emitSlti(std::uint32_t w, const Next&) { setOnLessImmediate(true, w); }
void Translator::emitSltiu(std::uint32_t w, const Next&) { setOnLessImmediate(false, w); }
// The logical immediates are zero-extended, unlike ADDI's: ANDI with 0xFFFF keeps the low half and
// clears the upper one.
void Translator::emitAndi(std::uint32_t w, const Next&) {
    immediate(Alu::kAnd, rt(w), rs(w), static_cast<std::int32_t>(imm(w)));
}
void Translator::emitOri(std::uint32_t w, const Next&) {
    immediate(Alu::kOr, rt(w), rs(w), static_cast<std::int32_t>(imm(w)));
}
void Translator::emitXori(std::uint32_t w, const Next&) {
    immediate(Alu::kXor, rt(w), rs(w), static_cast<std::int32_t>(imm(w)));
}
void Translator::emitLui(std::uint32_t w, const Next&) {
    const Xbyak::Reg32 r = target(rt(w));
    // The shift is done at translation time, so the block only loads a constant: 0x8000 becomes
    // 0x80000000.
    mov(r, imm(w) << 16);
    commit(rt(w), r);
}
void Translator::emitMfc1(std::uint32_t w, const Next&) {
    const Xbyak::Reg32 r = target(rt(w));
    // The rd field names the FPU register here. Registers lie 8 bytes apart, so number 5 is at
    // offset 40, and only the low 32 bits are read.
    mov(r, dword[rbp + (disp(fgr) + 8 * static_cast<std::int32_t>(rd(w)))]);
    commit(rt(w), r);
}
void Translator::emitMtc1(std::uint32_t w, const Next&) {
    load(eax, rt(w));
    // Only the low four bytes of the slot are written; the upper four keep their value.
    mov(dword[rbp + (disp(fgr) + 8 * static_cast<std::int32_t>(rd(w)))], eax);
}

// Every path leaves the result for LO in eax and the one for HI in edx, so the two stores at the
// end serve all of them. Label references are held across further additions to labels_ and by the
// deferred code, so that container must not move its elements.
void Translator::multiplyOrDivide(MulDiv f, std::uint32_t s, std::uint32_t t) {
    Xbyak::Label& done = labels_.emplace_back();
    if (f == MulDiv::kMult || f == MulDiv::kMultu) {
        load(eax, s);
        with(t, [&](const auto& o) {
            // The one-operand forms multiply by eax and put the 64-bit product in edx:eax. 0x10000
            // times 0x10000 gives HI 1 and LO 0.
            if (f == MulDiv::kMult) {
                imul(o);
            } else {
                mul(o);
            }
        });
    } else {
        // The divisor goes to ecx because the division takes its dividend from edx:eax. The host
        // faults on a zero divisor and on 0x80000000 / -1, whose quotient does not fit, so
        // divisors 0 and -1 branch away first.
        load(ecx, t);
        load(eax, s);
        Xbyak::Label& zero = labels_.emplace_back();
        test(ecx, ecx);
        jz(zero, T_NEAR);
        if (f == MulDiv::kDiv) {
            Xbyak::Label& minusOne = labels_.emplace_back();
            cmp(ecx, -1);
            je(minusOne, T_NEAR);
            // The dividend is 64 bits wide, so eax is sign-extended into edx. For -7 / 2 this
            // leaves -3 in eax and the remainder -1 in edx.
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
            // A value left in edx would count as the dividend's upper half and could make the
            // quotient overflow, which faults.
            xor_(edx, edx);
            div(ecx);
        }
        cold_.push_back([this, f, &zero, &done] {
            // HI := the dividend; LO := -1, or for DIV of a negative dividend +1.
            L(zero);
            // The dividend has to be copied before eax is overwritten with the quotient.
            mov(edx, eax);
            if (f == MulDiv::kDiv) {
                // A negative dividend becomes -1, then -2, then +1; any other becomes 0, stays 0,
                // then -1.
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
}  // namespace recompiler

#endif
