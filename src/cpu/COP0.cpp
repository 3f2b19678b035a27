// COP0: the system control coprocessor's instructions. Its registers are plain storage: Count
// does not advance and Compare raises nothing; only the interrupt entry and ERET touch Status.
#include "cpu/Fields.h"
#include "cpu/Handlers.h"
#include "cpu/R4300i.h"

void opMfc0(std::uint32_t w) { gpr[field::rt(w)].lo = cop0[field::rd(w)]; }
void opMtc0(std::uint32_t w) { cop0[field::rd(w)] = gpr[field::rt(w)].lo; }

void opEret(std::uint32_t) {
    cop0[cop0reg::kStatus] &= ~status::kExl;
    pc = cop0[cop0reg::kEpc] - 4;
}

// Memory is mapped by the fixed page table, so the TLB and cache instructions have nothing to do.
void opTlbr(std::uint32_t) {}
void opTlbwi(std::uint32_t) {}
void opTlbwr(std::uint32_t) {}
void opTlbp(std::uint32_t) {}
void opCache(std::uint32_t) {}
