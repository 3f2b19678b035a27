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

void Translator::binary(Alu op, std::uint32_t d, std::uint32_t s, std::uint32_t t) {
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

void Translator::immediate(Alu op, std::uint32_t d, std::uint32_t s, std::int32_t v) {
    const Xbyak::Reg32 r = target(d);
    if (op == Alu::kAdd && cached(s) && !(cached(d) && d == s)) {
        lea(r, ptr[hreg(s).cvt64() + v]);
    } else {
        load(r, s);
        if (v != 0 || op == Alu::kAnd) alu(op, r, v);
    }
    commit(d, r);
}

void Translator::setOnLess(bool isSigned, std::uint32_t d) {
    if (isSigned) {
        setl(Xbyak::util::al);
    } else {
        setb(Xbyak::util::al);
    }
    movzx(eax, Xbyak::util::al);
    commit(d, eax);
}

void Translator::shift(std::uint32_t f, const Xbyak::Reg32& r) {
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

void Translator::simple(std::uint32_t w) {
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

void Translator::multiplyOrDivide(std::uint32_t f, std::uint32_t s, std::uint32_t t) {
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
}  // namespace recompiler

#endif
