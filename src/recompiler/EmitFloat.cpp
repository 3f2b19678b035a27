// Translator: COP1 arithmetic, with the interpreter's bits in every case (COP1.cpp defines them).
//
// S arithmetic (ADD, SUB, MUL, DIV) runs on SSE. The interpreter rounds the exact result to the
// x87's 64-bit significand and then to 24 bits, which equals the one correct rounding SSE gives
// (64 >= 2 * 24 + 2, subnormal results included, no flush to zero: see initFloatEnvironment), and
// SSE's NaN rule is the interpreter's: the first operand (fs) made quiet when it is a NaN, else
// the second, else the default NaN 0xFFC00000.
//
// D arithmetic runs on the x87 unit itself, as the interpreter's does, so its results are
// rounded twice through the 64-bit significand exactly as there; SSE's single rounding differs
// in rare halfway cases. A NaN result (seen by one compare of the x87 result with itself) goes to
// a cold path that applies the interpreter's NaN rule with integer instructions.
//
// The conversions and truncations run on SSE: CVTTSS2SI and CVTTSD2SI give 0x80000000 for NaNs
// and every value whose truncation is out of range, as truncW does; CVTSI2SS rounds once, as the
// interpreter's conversion through the exact extended value does; CVTSS2SD and CVTSD2SS keep a
// NaN's sign and leading payload bits and make it quiet, as widenNan and narrowNan do. MOV.S and
// NEG.S are integer moves with the quieting of a signalling NaN on a cold path.
//
// Doubles follow Status.FR where the instruction runs: the translation emits the layout Status.FR
// has then, and the other on a cold path behind one test of the bit.
#if defined(__x86_64__)

#include <bit>

#include "cpu/COP1.h"
#include "cpu/Handlers.h"
#include "cpu/InstructionTable.h"
#include "recompiler/Translator.h"

namespace recompiler {
using Xbyak::util::xmm0;

void Translator::withFr(const std::function<void(bool)>& variant) {
    const bool fr = (cop0[cop0reg::kStatus] & status::kFr) != 0;
    Xbyak::Label& other = labels_.emplace_back();
    Xbyak::Label& done = labels_.emplace_back();
    static_assert(status::kFr == 1u << 26);
    test(byte[rbp + (disp(cop0) + 4 * cop0reg::kStatus + 3)], 1 << 2);
    if (fr) {
        jz(other, T_NEAR);
    } else {
        jnz(other, T_NEAR);
    }
    variant(fr);
    L(done);
    cold_.push_back([this, variant, fr, &other, &done] {
        L(other);
        variant(!fr);
        jmp(done, T_NEAR);
    });
}

Xbyak::Address Translator::readDouble(std::uint32_t n, bool fr, int k) {
    if (fr) return fprSlot(n);
    const auto at = static_cast<std::int32_t>(offsetof(Tables, floatScratch) + 8 * k);
    mov(eax, fpr(n));
    mov(dword[rbp + at], eax);
    mov(eax, fpr(n + 1));
    mov(dword[rbp + (at + 4)], eax);
    return scratch(k);
}

void Translator::writeDoubleRax(std::uint32_t n, bool fr) {
    if (fr) {
        mov(fprSlot(n), rax);
        return;
    }
    // Each word of the pair with its high word cleared.
    mov(ecx, eax);
    mov(fprSlot(n), rcx);
    shr(rax, 32);
    mov(fprSlot(n + 1), rax);
}

void Translator::popDouble(std::uint32_t n, bool fr) {
    if (fr) {
        fstp(fprSlot(n));
        return;
    }
    fstp(scratch(2));
    mov(rax, scratch(2));
    writeDoubleRax(n, false);
}

void Translator::nanResultD(const Xbyak::Address& a, const Xbyak::Address& b) {
    Xbyak::Label& quieten = labels_.emplace_back();
    Xbyak::Label& done = labels_.emplace_back();
    mov(rdx, 0x7FF0000000000000);
    for (const Xbyak::Address* o : {&a, &b}) {
        mov(rax, *o);
        mov(rcx, rax);
        btr(rcx, 63);
        cmp(rcx, rdx);
        ja(quieten, T_NEAR);
    }
    mov(rax, 0xFFF8000000000000);  // the default NaN
    jmp(done, T_NEAR);
    L(quieten);
    bts(rax, 51);
    L(done);
}

void Translator::quietenS() {
    Xbyak::Label& signalling = labels_.emplace_back();
    Xbyak::Label& back = labels_.emplace_back();
    mov(ecx, eax);
    and_(ecx, 0x7FFFFFFF);
    cmp(ecx, 0x7F800000);
    ja(signalling, T_NEAR);
    L(back);
    cold_.push_back([this, &signalling, &back] {
        L(signalling);
        or_(eax, 0x00400000);
        jmp(back, T_NEAR);
    });
}

// --- Format S ------------------------------------------------------------------------------------
// The arithmetic keeps fd's high word: only the low one is written.
void Translator::arithS(std::uint32_t w, Sse op) {
    movss(xmm0, fpr(field::fs(w)));
    switch (op) {
        case Sse::kAdd:
            addss(xmm0, fpr(field::ft(w)));
            break;
        case Sse::kSub:
            subss(xmm0, fpr(field::ft(w)));
            break;
        case Sse::kMul:
            mulss(xmm0, fpr(field::ft(w)));
            break;
        case Sse::kDiv:
            divss(xmm0, fpr(field::ft(w)));
            break;
    }
    movss(fpr(field::fd(w)), xmm0);
}
void Translator::emitAddS(std::uint32_t w, const Next&) { arithS(w, Sse::kAdd); }
void Translator::emitSubS(std::uint32_t w, const Next&) { arithS(w, Sse::kSub); }
void Translator::emitMulS(std::uint32_t w, const Next&) { arithS(w, Sse::kMul); }
void Translator::emitDivS(std::uint32_t w, const Next&) { arithS(w, Sse::kDiv); }

// The moves clear fd's high word: the zero-extended eax is stored as the whole slot.
void Translator::emitMovS(std::uint32_t w, const Next&) {
    mov(eax, fpr(field::fs(w)));
    quietenS();
    mov(fprSlot(field::fd(w)), rax);
}
void Translator::emitNegS(std::uint32_t w, const Next&) {
    mov(eax, fpr(field::fs(w)));
    quietenS();
    xor_(eax, 0x80000000);
    mov(fprSlot(field::fd(w)), rax);
}
void Translator::emitTruncWS(std::uint32_t w, const Next&) {
    cvttss2si(eax, fpr(field::fs(w)));
    mov(fpr(field::fd(w)), eax);
}
void Translator::emitCvtDS(std::uint32_t w, const Next&) {
    cvtss2sd(xmm0, fpr(field::fs(w)));
    withFr([this, w](bool fr) {
        movq(rax, xmm0);
        writeDoubleRax(field::fd(w), fr);
    });
}

// --- Format D ------------------------------------------------------------------------------------
void Translator::arithD(std::uint32_t w, Sse op) {
    withFr([this, w, op](bool fr) {
        const Xbyak::Address a = readDouble(field::fs(w), fr, 0);
        const Xbyak::Address b = readDouble(field::ft(w), fr, 1);
        fld(a);
        switch (op) {
            case Sse::kAdd:
                fadd(b);
                break;
            case Sse::kSub:
                fsub(b);
                break;
            case Sse::kMul:
                fmul(b);
                break;
            case Sse::kDiv:
                fdiv(b);
                break;
        }
        Xbyak::Label& nan = labels_.emplace_back();
        Xbyak::Label& done = labels_.emplace_back();
        fucomi(Xbyak::util::st0);
        jp(nan, T_NEAR);
        popDouble(field::fd(w), fr);
        L(done);
        cold_.push_back([this, w, fr, a, b, &nan, &done] {
            L(nan);
            fstp(Xbyak::util::st0);
            nanResultD(a, b);
            writeDoubleRax(field::fd(w), fr);
            jmp(done, T_NEAR);
        });
    });
}
void Translator::emitAddD(std::uint32_t w, const Next&) { arithD(w, Sse::kAdd); }
void Translator::emitSubD(std::uint32_t w, const Next&) { arithD(w, Sse::kSub); }
void Translator::emitMulD(std::uint32_t w, const Next&) { arithD(w, Sse::kMul); }
void Translator::emitDivD(std::uint32_t w, const Next&) { arithD(w, Sse::kDiv); }

void Translator::emitCvtSD(std::uint32_t w, const Next&) {
    withFr([this, w](bool fr) { cvtsd2ss(xmm0, readDouble(field::fs(w), fr, 0)); });
    movd(eax, xmm0);
    mov(fprSlot(field::fd(w)), rax);
}
void Translator::emitTruncWD(std::uint32_t w, const Next&) {
    withFr([this, w](bool fr) { cvttsd2si(eax, readDouble(field::fs(w), fr, 0)); });
    mov(fpr(field::fd(w)), eax);
}

// --- Format W ------------------------------------------------------------------------------------
void Translator::emitCvtSW(std::uint32_t w, const Next&) {
    cvtsi2ss(xmm0, fpr(field::fs(w)));
    movd(eax, xmm0);
    mov(fprSlot(field::fd(w)), rax);
}
void Translator::emitCvtDW(std::uint32_t w, const Next&) {
    cvtsi2sd(xmm0, fpr(field::fs(w)));
    withFr([this, w](bool fr) {
        movq(rax, xmm0);
        writeDoubleRax(field::fd(w), fr);
    });
}
}  // namespace recompiler

#endif
