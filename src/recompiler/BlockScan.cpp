// BlockScan: the classification of instruction words by the instruction table and the handlers
// the translator compiles, the scan of one block and the registers its instructions use.
#include "recompiler/BlockScan.h"

#include <array>

#include "cpu/Fields.h"
#include "cpu/Handlers.h"
#include "cpu/InstructionTable.h"
#include "cpu/R4300i.h"
#include "memory/memory.h"
#include "recompiler/Recompiler.h"

namespace recompiler {
namespace {

Kind kindOf(const instr::Info& info) {
    if (info.isBranch()) return Kind::kBranch;
    if (info.endsBlock()) return Kind::kWholeStep;
    return compiledKind(info.handler);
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

#if !defined(__x86_64__)
// Without the x86-64 translator nothing is compiled.
Kind compiledKind(instrHandler) { return Kind::kHandler; }
#endif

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
