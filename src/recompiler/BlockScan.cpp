// BlockScan: the classification of instruction words by the instruction table and the handlers
// the translator compiles, the scan of one block and the registers its instructions use.
#include "recompiler/BlockScan.h"

#include <algorithm>
#include <array>
#include <span>

#include "cpu/Fields.h"
#include "cpu/Handlers.h"
#include "cpu/InstructionTable.h"
#include "cpu/R4300i.h"
#include "memory/memory.h"
#include "recompiler/Recompiler.h"

namespace recompiler {
namespace {

// The instructions the translator compiles, by the handler that defines them; every other one
// runs through its handler. Branches, jumps and the whole-step instructions are told apart by
// the instruction table's facts. Of COP1, MFC1, MTC1, LWC1, SWC1 and the arithmetic the
// interpreter defines (EmitFloat.cpp) are compiled.
constexpr instrHandler kCompiledSimple[] = {
    opSll,   opSrl,  opSra,   opSllv, opSrlv, opSrav, opMfhi, opMthi,  opMflo,
    opMtlo,  opMult, opMultu, opDiv,  opDivu, opAdd,  opAddu, opSub,   opSubu,
    opAnd,   opOr,   opXor,   opNor,  opSlt,  opSltu, opAddi, opAddiu, opSlti,
    opSltiu, opAndi, opOri,   opXori, opLui,  opMfc1, opMtc1,
};
constexpr instrHandler kCompiledLoads[] = {opLb, opLh, opLw, opLbu, opLhu, opLwu, opLwc1};
constexpr instrHandler kCompiledStores[] = {opSb, opSh, opSw, opSwc1};
constexpr instrHandler kCompiledFloat[] = {
    opAddS, opSubS, opMulS, opDivS, opMovS,  opNegS,  opTruncWS, opCvtDS,
    opAddD, opSubD, opMulD, opDivD, opCvtSD, opCvtSW, opCvtDW,   opTruncWD,
};

bool listed(std::span<const instrHandler> list, instrHandler h) {
    return std::find(list.begin(), list.end(), h) != list.end();
}

Kind kindOf(const instr::Info& info) {
    if (info.isBranch()) return Kind::kBranch;
    if (info.endsBlock()) return Kind::kWholeStep;
    if (listed(kCompiledSimple, info.handler)) return Kind::kSimple;
    if (listed(kCompiledLoads, info.handler)) return Kind::kLoad;
    if (listed(kCompiledStores, info.handler)) return Kind::kStore;
    if (listed(kCompiledFloat, info.handler)) return Kind::kFloat;
    return Kind::kHandler;
}

// Filled at start-up: comparing the addresses of different functions is not a constant
// expression for every compiler configuration the project builds with.
const std::array<Kind, kHandlerSlots> kKinds = [] {
    std::array<Kind, kHandlerSlots> kinds{};
    for (std::size_t slot = 0; slot < kHandlerSlots; ++slot)
        kinds[slot] = kindOf(instr::kInfo[slot]);
    return kinds;
}();

}  // namespace

Kind classify(std::uint32_t w) { return kKinds[instr::slotOf(w)]; }

bool linksIntoR0(std::uint32_t w) { return instr::linkRegister(instr::infoOf(w), w) == 0u; }

bool continuesPast(std::uint32_t w) {
    const instr::Info& info = instr::infoOf(w);
    return info.isConditional() && !instr::knownCondition(info, w);
}

BlockScan scanBlock(std::uint32_t start, bool (*interpreted)(std::uint32_t)) {
    auto avoided = [interpreted](std::uint32_t a) {
        return interpreted != nullptr && interpreted(a);
    };
    BlockScan s;
    std::uint32_t address = start;
    for (;;) {
        const std::uint32_t w = fetchWord(address);
        const Kind kind = classify(w);
        const bool lastOnPage = (address & 0xFFFF) >= 0xFFFC;
        if (kind == Kind::kBranch) {
            const std::uint32_t slot = fetchWord(address + 4);
            const Kind slotKind = classify(slot);
            if (lastOnPage || slotKind == Kind::kBranch || slotKind == Kind::kWholeStep ||
                linksIntoR0(w) || avoided(address + 4)) {
                s.end = BlockScan::End::kWholeStep;
                s.last = {w, address, Kind::kWholeStep};
                s.length += 1;
            } else if (continuesPast(w) && instr::relativeTarget(w, address) > address + 4 &&
                       (address & 0xFFFF) < 0xFFF8 &&
                       s.length + 2 < recompiler::kMaxBlockLength - 1 && !avoided(address + 8)) {
                // A side exit: the block goes on at the fall-through with room for one more
                // step and, after it, a branch with its slot. Only a branch forwards (an if) is
                // one: a branch back is mostly taken, and ends the block, which then loops on
                // itself when it goes to the start.
                s.steps.push_back({w, address, kind});
                s.steps.push_back({slot, address + 4, slotKind});
                s.length += 2;
                address += 8;
                continue;
            } else {
                s.end = BlockScan::End::kBranch;
                s.last = {w, address, kind};
                s.slot = {slot, address + 4, slotKind};
                s.length += 2;
            }
            return s;
        }
        if (kind == Kind::kWholeStep) {
            s.end = BlockScan::End::kWholeStep;
            s.last = {w, address, kind};
            s.length += 1;
            return s;
        }
        s.steps.push_back({w, address, kind});
        s.length += 1;
        address += 4;
        if (lastOnPage || s.length >= recompiler::kMaxBlockLength - 1 || avoided(address)) {
            s.end = BlockScan::End::kFallThrough;
            s.next = address;
            return s;
        }
    }
}

RegUse regUse(const Insn& i) {
    if (i.kind == Kind::kHandler || i.kind == Kind::kWholeStep) return {~1u, ~1u};
    const instr::Info& info = instr::infoOf(i.w);
    return {instr::gprsRead(info, i.w) & ~1u, instr::gprsWritten(info, i.w) & ~1u};
}
}  // namespace recompiler
