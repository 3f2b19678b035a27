// Translator: loads and stores.
#if defined(__x86_64__)

#include "recompiler/Translator.h"

#include "emulation/MainAndVideo.h"
#include "memory/memory.h"
#include "recompiler/Helpers.h"

namespace recompiler {
using field::imm;
using field::rd;
using field::rs;
using field::rt;
using field::sa;
using field::simm;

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

Xbyak::Address Translator::pageEntry(const Xbyak::Reg64& index, const void* table) {
    return qword[rbp + index * 8 + disp(table)];
}

void Translator::loadInsn(std::uint32_t w) {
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

void Translator::store(std::uint32_t w, const Next& next) {
    const std::uint32_t op = field::opcode(w);
    const bool physical = op == 43 || op == 57;  // SW and SWC1 go by the physical address
    Xbyak::Label& slow = labels_.emplace_back();
    Xbyak::Label& back = labels_.emplace_back();
    address(w);
    static_assert(kWrittenBlockShift <= 16, "a written block lies within one page");
    if (physical) {
        // The page and the written block come from the same physical address: the block's
        // number shifted on is the page's.
        and_(eax, static_cast<std::int32_t>(mem::kPhysicalMask));
        mov(edx, eax);
        shr(edx, kWrittenBlockShift);
        mov(byte[rbp + rdx + disp(writtenBlocks)], 1);
        if constexpr (kWrittenBlockShift < 16) shr(edx, 16 - kWrittenBlockShift);
    } else {
        mov(ecx, eax);
        and_(ecx, static_cast<std::int32_t>(mem::kPhysicalMask));
        shr(ecx, kWrittenBlockShift);
        mov(byte[rbp + rcx + disp(writtenBlocks)], 1);
        mov(edx, eax);
        shr(edx, 16);
    }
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
}  // namespace recompiler

#endif
