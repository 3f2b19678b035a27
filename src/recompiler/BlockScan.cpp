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
using field::imm;
using field::rd;
using field::rs;
using field::rt;
using field::sa;
using field::simm;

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

bool linksIntoR0(std::uint32_t w) {
    const instr::Info& info = instr::infoOf(w);
    return info.facts.links && info.facts.branch == instr::Branch::kRegister && rd(w) == 0;
}

std::optional<bool> knownCondition(std::uint32_t w) {
    const std::uint32_t op = field::opcode(w);
    if (op == 4 || op == 5 || op == 20 || op == 21) {
        if (rs(w) != rt(w)) return std::nullopt;
        return op == 4 || op == 20;  // BEQ: always; BNE: never
    }
    if (rs(w) != 0) return std::nullopt;
    if (op == 6 || op == 22) return true;   // BLEZ r0
    if (op == 7 || op == 23) return false;  // BGTZ r0
    return (rt(w) & 1) != 0;                // REGIMM: BGEZ forms always, BLTZ forms never
}

bool continuesPast(std::uint32_t w) {
    if (classify(w) != Kind::kBranch) return false;
    const std::uint32_t op = field::opcode(w);
    const bool conditional = op == 1 || (op >= 4 && op <= 7) || (op >= 20 && op <= 23);
    return conditional && !knownCondition(w);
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
            } else if (continuesPast(w) && address + 4 + (simm(w) << 2) > address + 4 &&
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
    const std::uint32_t w = i.w;
    const auto bit = [](std::uint32_t n) { return n == 0 ? 0u : 1u << n; };
    RegUse u;
    switch (i.kind) {
        case Kind::kSimple: {
            const std::uint32_t op = field::opcode(w);
            if (op == 0) {
                const std::uint32_t f = field::funct(w);
                if (f == 16 || f == 18) {
                    u.writes = bit(rd(w));
                } else if (f == 17 || f == 19) {
                    u.reads = bit(rs(w));
                } else if (f >= 24 && f <= 27) {
                    u.reads = bit(rs(w)) | bit(rt(w));
                } else if (f == 0 || f == 2 || f == 3) {
                    u.reads = bit(rt(w));
                    u.writes = bit(rd(w));
                } else {
                    u.reads = bit(rs(w)) | bit(rt(w));
                    u.writes = bit(rd(w));
                }
            } else if (op == 17) {
                if (rs(w) == 0) {
                    u.writes = bit(rt(w));
                } else {
                    u.reads = bit(rt(w));
                }
            } else {
                u.reads = op == 15 ? 0 : bit(rs(w));
                u.writes = bit(rt(w));
            }
            return u;
        }
        case Kind::kLoad:
            u.reads = bit(rs(w));
            u.writes = field::opcode(w) == 49 ? 0 : bit(rt(w));
            return u;
        case Kind::kStore:
            u.reads = bit(rs(w)) | (field::opcode(w) == 57 ? 0 : bit(rt(w)));
            return u;
        case Kind::kFloat:
            return u;
        case Kind::kBranch: {
            const std::uint32_t op = field::opcode(w);
            if (op == 2) return u;
            if (op == 3) {
                u.writes = bit(31);
                return u;
            }
            u.reads = bit(rs(w));
            if (op == 0) {
                if (field::funct(w) == 9) u.writes = bit(rd(w));
                return u;
            }
            if (op == 4 || op == 5 || op == 20 || op == 21) u.reads |= bit(rt(w));
            if (op == 1 && rt(w) >= 16) u.writes = bit(31);
            return u;
        }
        default:
            u.reads = ~1u;
            u.writes = ~1u;
            return u;
    }
}
}  // namespace recompiler
