// R4300i: branches and jumps.
//
// A taken branch or a jump runs its delay slot from inside its own handler, through
// delaySlotStep, and only then moves pc, so no frame tick or interrupt can come between the two.
// A not-taken ordinary branch leaves the delay slot to the loop; a not-taken branch-likely skips
// it. Handlers leave pc at the target less 4, since the loop adds 4 after every instruction.
//
// A branch or jump in the delay slot of a taken branch or a jump (undefined on the processor) runs
// inside it, its own delay slot included; then the outer one moves pc to its own target, which
// every handler computes before its delay slot runs. Execution goes on at the outer target.
#include "cpu/Fields.h"
#include "cpu/Handlers.h"
#include "cpu/InstructionTable.h"
#include "cpu/R4300i.h"

using field::rs;
using field::rt;

namespace {

inline void takeBranch(std::uint32_t w) {
    const std::uint32_t targetLess4 = instr::relativeTarget(w, pc) - 4;
    branchTarget = targetLess4;
    delaySlotStep();
    pc = targetLess4;
}

inline void branch(std::uint32_t w, bool taken) {
    if (taken) takeBranch(w);
}

inline void branchLikely(std::uint32_t w, bool taken) {
    if (taken) {
        takeBranch(w);
    } else {
        pc += 4;  // skip the delay slot
    }
}

inline void link() { gpr[31].lo = pc + 8; }
}  // namespace

void opBeq(std::uint32_t w) { branch(w, gpr[rs(w)].lo == gpr[rt(w)].lo); }
void opBne(std::uint32_t w) { branch(w, gpr[rs(w)].lo != gpr[rt(w)].lo); }
void opBlez(std::uint32_t w) { branch(w, signedReg(rs(w)) <= 0); }
void opBgtz(std::uint32_t w) { branch(w, signedReg(rs(w)) > 0); }
void opBltz(std::uint32_t w) { branch(w, signedReg(rs(w)) < 0); }
void opBgez(std::uint32_t w) { branch(w, signedReg(rs(w)) >= 0); }

void opBeql(std::uint32_t w) { branchLikely(w, gpr[rs(w)].lo == gpr[rt(w)].lo); }
void opBnel(std::uint32_t w) { branchLikely(w, gpr[rs(w)].lo != gpr[rt(w)].lo); }
void opBlezl(std::uint32_t w) { branchLikely(w, signedReg(rs(w)) <= 0); }
void opBgtzl(std::uint32_t w) { branchLikely(w, signedReg(rs(w)) > 0); }
void opBltzl(std::uint32_t w) { branchLikely(w, signedReg(rs(w)) < 0); }
void opBgezl(std::uint32_t w) { branchLikely(w, signedReg(rs(w)) >= 0); }

// The and-link forms write r31 whether or not the branch is taken, before the delay slot.
void opBltzal(std::uint32_t w) {
    const bool taken = signedReg(rs(w)) < 0;
    link();
    branch(w, taken);
}
void opBgezal(std::uint32_t w) {
    const bool taken = signedReg(rs(w)) >= 0;
    link();
    branch(w, taken);
}
void opBltzall(std::uint32_t w) {
    const bool taken = signedReg(rs(w)) < 0;
    link();
    branchLikely(w, taken);
}
void opBgezall(std::uint32_t w) {
    const bool taken = signedReg(rs(w)) >= 0;
    link();
    branchLikely(w, taken);
}

// J and JAL take the region bits from the delay slot's address.
static std::uint32_t jumpTarget(std::uint32_t w) { return instr::jumpTarget(w, pc); }
void opJ(std::uint32_t w) {
    const std::uint32_t t = jumpTarget(w);
    delaySlotStep();
    pc = t - 4;
}
void opJal(std::uint32_t w) {
    const std::uint32_t t = jumpTarget(w);
    link();
    delaySlotStep();
    pc = t - 4;
}
// The register target is read before the link and the delay slot can change it.
void opJr(std::uint32_t w) {
    const std::uint32_t t = gpr[rs(w)].lo;
    delaySlotStep();
    pc = t - 4;
}
void opJalr(std::uint32_t w) {
    const std::uint32_t t = gpr[rs(w)].lo;
    gpr[field::rd(w)].lo = pc + 8;
    delaySlotStep();
    pc = t - 4;
}
