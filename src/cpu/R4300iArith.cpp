// R4300i: integer arithmetic, logic, shifts, multiply and divide.
//
// 32-bit results go to the low word of the destination only; nothing is sign-extended into the
// high word, nothing overflows into an exception and no trap condition is evaluated.
#include <cstdint>

#include "cpu/Fields.h"
#include "cpu/Handlers.h"
#include "cpu/R4300i.h"
#include "platform/Host.h"

using field::imm;
using field::rd;
using field::rs;
using field::rt;
using field::sa;
using field::simm;

namespace {
inline std::uint32_t& R(std::uint32_t n) { return gpr[n].lo; }
}  // namespace

// Register-register (SPECIAL).
void opAdd(std::uint32_t w) { R(rd(w)) = R(rs(w)) + R(rt(w)); }
void opAddu(std::uint32_t w) { R(rd(w)) = R(rs(w)) + R(rt(w)); }
void opSub(std::uint32_t w) { R(rd(w)) = R(rs(w)) - R(rt(w)); }
void opSubu(std::uint32_t w) { R(rd(w)) = R(rs(w)) - R(rt(w)); }
void opAnd(std::uint32_t w) { R(rd(w)) = R(rs(w)) & R(rt(w)); }
void opOr(std::uint32_t w) { R(rd(w)) = R(rs(w)) | R(rt(w)); }
void opXor(std::uint32_t w) { R(rd(w)) = R(rs(w)) ^ R(rt(w)); }
void opNor(std::uint32_t w) { R(rd(w)) = ~(R(rs(w)) | R(rt(w))); }
void opSlt(std::uint32_t w) { R(rd(w)) = signedReg(rs(w)) < signedReg(rt(w)) ? 1 : 0; }
void opSltu(std::uint32_t w) { R(rd(w)) = R(rs(w)) < R(rt(w)) ? 1 : 0; }

// Immediate forms.
void opAddi(std::uint32_t w) { R(rt(w)) = R(rs(w)) + simm(w); }
void opAddiu(std::uint32_t w) { R(rt(w)) = R(rs(w)) + simm(w); }
void opSlti(std::uint32_t w) {
    R(rt(w)) = signedReg(rs(w)) < static_cast<std::int32_t>(simm(w)) ? 1 : 0;
}
void opSltiu(std::uint32_t w) { R(rt(w)) = R(rs(w)) < simm(w) ? 1 : 0; }
void opAndi(std::uint32_t w) { R(rt(w)) = R(rs(w)) & imm(w); }
void opOri(std::uint32_t w) { R(rt(w)) = R(rs(w)) | imm(w); }
void opXori(std::uint32_t w) { R(rt(w)) = R(rs(w)) ^ imm(w); }
void opLui(std::uint32_t w) { R(rt(w)) = imm(w) << 16; }

// Shifts.
void opSll(std::uint32_t w) { R(rd(w)) = R(rt(w)) << sa(w); }
void opSrl(std::uint32_t w) { R(rd(w)) = R(rt(w)) >> sa(w); }
void opSra(std::uint32_t w) { R(rd(w)) = static_cast<std::uint32_t>(signedReg(rt(w)) >> sa(w)); }
void opSllv(std::uint32_t w) { R(rd(w)) = R(rt(w)) << (R(rs(w)) & 31); }
void opSrlv(std::uint32_t w) { R(rd(w)) = R(rt(w)) >> (R(rs(w)) & 31); }
void opSrav(std::uint32_t w) {
    R(rd(w)) = static_cast<std::uint32_t>(signedReg(rt(w)) >> (R(rs(w)) & 31));
}

// Multiply and divide.
void opMult(std::uint32_t w) {
    const std::int64_t p = std::int64_t{signedReg(rs(w))} * std::int64_t{signedReg(rt(w))};
    regLo = static_cast<std::uint32_t>(p);
    regHi = static_cast<std::uint32_t>(static_cast<std::uint64_t>(p) >> 32);
}
void opMultu(std::uint32_t w) {
    const std::uint64_t p = std::uint64_t{R(rs(w))} * std::uint64_t{R(rt(w))};
    regLo = static_cast<std::uint32_t>(p);
    regHi = static_cast<std::uint32_t>(p >> 32);
}

// Division by zero and 0x80000000 / -1 leave what the VR4300 leaves: by zero, LO is -1 for a
// non-negative dividend and +1 for a negative one (DIVU: LO = 0xFFFFFFFF), HI the dividend;
// 0x80000000 / -1 gives LO 0x80000000 and HI 0.
void opDiv(std::uint32_t w) {
    const std::int32_t n = signedReg(rs(w));
    const std::int32_t d = signedReg(rt(w));
    if (d == 0) {
        regLo = n < 0 ? 1u : 0xFFFFFFFFu;
        regHi = static_cast<std::uint32_t>(n);
    } else if (n == INT32_MIN && d == -1) {
        regLo = 0x80000000u;
        regHi = 0;
    } else {
        regLo = static_cast<std::uint32_t>(n / d);
        regHi = static_cast<std::uint32_t>(n % d);
    }
}
void opDivu(std::uint32_t w) {
    const std::uint32_t n = R(rs(w));
    const std::uint32_t d = R(rt(w));
    if (d == 0) {
        regLo = 0xFFFFFFFFu;
        regHi = n;
    } else {
        regLo = n / d;
        regHi = n % d;
    }
}

void opMfhi(std::uint32_t w) { R(rd(w)) = regHi; }
void opMflo(std::uint32_t w) { R(rd(w)) = regLo; }
void opMthi(std::uint32_t w) { regHi = R(rs(w)); }
void opMtlo(std::uint32_t w) { regLo = R(rs(w)); }

// System and trap instructions: no exception exists, so they do nothing.
void opSync(std::uint32_t) { host::showMessage("SYNC multi proc instruction do we need it?"); }
void opSyscall(std::uint32_t) {}
void opBreak(std::uint32_t) {}
void opTge(std::uint32_t) {}
void opTgeu(std::uint32_t) {}
void opTlt(std::uint32_t) {}
void opTltu(std::uint32_t) {}
void opTeq(std::uint32_t) {}
void opTne(std::uint32_t) {}
void opTgei(std::uint32_t) {}
void opTgeiu(std::uint32_t) {}
void opTlti(std::uint32_t) {}
void opTltiu(std::uint32_t) {}
void opTeqi(std::uint32_t) {}
void opTnei(std::uint32_t) {}

// 64-bit instructions are not implemented; each reports itself every time it runs.
void opDadd(std::uint32_t) { host::showMessage("DADD 64 bit instruction not implemented yet"); }
void opDaddi(std::uint32_t) { host::showMessage("DADDI 64 bit instruction not implemented yet"); }
void opDaddiu(std::uint32_t) { host::showMessage("DADDIU 64 bit instruction not implemented yet"); }
void opDaddu(std::uint32_t) { host::showMessage("DADDU 64 bit instruction not implemented yet"); }
void opDdiv(std::uint32_t) { host::showMessage("DDIV 64 bit instruction not implemented yet"); }
void opDmult(std::uint32_t) { host::showMessage("DMULT 64 bit instruction not implemented yet"); }
void opDsll(std::uint32_t) { host::showMessage("DSLL 64 bit instruction not implemented yet"); }
void opDsllv(std::uint32_t) { host::showMessage("DSLLV 64 bit instruction not implemented yet"); }
void opDsra(std::uint32_t) { host::showMessage("DSRA 64 bit instruction not implemented yet"); }
void opDsrav(std::uint32_t) { host::showMessage("DSRAV 64 bit instruction not implemented yet"); }
void opDsrl(std::uint32_t) { host::showMessage("DSRL 64 bit instruction not implemented yet"); }
void opDsrl32(std::uint32_t) { host::showMessage("DSRL32 64 bit instruction not implemented yet"); }
void opDsrlv(std::uint32_t) { host::showMessage("DSRLV 64 bit instruction not implemented yet"); }
void opDsub(std::uint32_t) { host::showMessage("DSUB 64 bit instruction not implemented yet"); }
void opDsubu(std::uint32_t) { host::showMessage("DSUBU 64 bit instruction not implemented yet"); }
// These four have always been silent; they stay so, and change no register.
void opDmultu(std::uint32_t) {}
void opDdivu(std::uint32_t) {}
void opDsll32(std::uint32_t) {}
void opDsra32(std::uint32_t) {}
