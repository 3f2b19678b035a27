// Emitters: the one table of the instructions the translator compiles.
//
// A row names an instruction by its handler, its kind (where it may stand in a block and how its
// count and registers are treated: BlockScan.h) and the emitter that writes its code. An
// instruction without a row runs through its handler, with pc and the count as the interpreter
// has them. Branches and jumps have no rows: every one is compiled from the instruction table's
// facts (EmitBranch.cpp). What an emitter needs to know about its instruction beyond its own
// code (registers read and written, store width, physical address, links, targets) it reads from
// the instruction table, so adding an instruction to the recompiler is a row here and an
// emitter.
#if defined(__x86_64__)

#include <array>

#include "cpu/Handlers.h"
#include "cpu/InstructionTable.h"
#include "recompiler/Translator.h"

namespace recompiler {
std::span<const Translator::EmitterRow> Translator::emitters() {
    using T = Translator;
    // clang-format off
    static constexpr EmitterRow kRows[] = {
        // handler    kind           emitter
        {opSll,       Kind::kSimple, &T::emitSll},
        {opSrl,       Kind::kSimple, &T::emitSrl},
        {opSra,       Kind::kSimple, &T::emitSra},
        {opSllv,      Kind::kSimple, &T::emitSllv},
        {opSrlv,      Kind::kSimple, &T::emitSrlv},
        {opSrav,      Kind::kSimple, &T::emitSrav},
        {opMfhi,      Kind::kSimple, &T::emitMfhi},
        {opMthi,      Kind::kSimple, &T::emitMthi},
        {opMflo,      Kind::kSimple, &T::emitMflo},
        {opMtlo,      Kind::kSimple, &T::emitMtlo},
        {opMult,      Kind::kSimple, &T::emitMult},
        {opMultu,     Kind::kSimple, &T::emitMultu},
        {opDiv,       Kind::kSimple, &T::emitDiv},
        {opDivu,      Kind::kSimple, &T::emitDivu},
        {opAdd,       Kind::kSimple, &T::emitAdd},
        {opAddu,      Kind::kSimple, &T::emitAdd},
        {opSub,       Kind::kSimple, &T::emitSub},
        {opSubu,      Kind::kSimple, &T::emitSub},
        {opAnd,       Kind::kSimple, &T::emitAnd},
        {opOr,        Kind::kSimple, &T::emitOr},
        {opXor,       Kind::kSimple, &T::emitXor},
        {opNor,       Kind::kSimple, &T::emitNor},
        {opSlt,       Kind::kSimple, &T::emitSlt},
        {opSltu,      Kind::kSimple, &T::emitSltu},
        {opAddi,      Kind::kSimple, &T::emitAddi},
        {opAddiu,     Kind::kSimple, &T::emitAddi},
        {opSlti,      Kind::kSimple, &T::emitSlti},
        {opSltiu,     Kind::kSimple, &T::emitSltiu},
        {opAndi,      Kind::kSimple, &T::emitAndi},
        {opOri,       Kind::kSimple, &T::emitOri},
        {opXori,      Kind::kSimple, &T::emitXori},
        {opLui,       Kind::kSimple, &T::emitLui},
        {opMfc1,      Kind::kSimple, &T::emitMfc1},
        {opMtc1,      Kind::kSimple, &T::emitMtc1},

        {opLb,        Kind::kLoad,   &T::emitLb},
        {opLbu,       Kind::kLoad,   &T::emitLbu},
        {opLh,        Kind::kLoad,   &T::emitLh},
        {opLhu,       Kind::kLoad,   &T::emitLhu},
        {opLw,        Kind::kLoad,   &T::emitLw},
        {opLwu,       Kind::kLoad,   &T::emitLw},
        {opLwc1,      Kind::kLoad,   &T::emitLwc1},

        {opSb,        Kind::kStore,  &T::emitStore},
        {opSh,        Kind::kStore,  &T::emitStore},
        {opSw,        Kind::kStore,  &T::emitStore},
        {opSwc1,      Kind::kStore,  &T::emitStore},

        {opAddS,      Kind::kFloat,  &T::emitAddS},
        {opSubS,      Kind::kFloat,  &T::emitSubS},
        {opMulS,      Kind::kFloat,  &T::emitMulS},
        {opDivS,      Kind::kFloat,  &T::emitDivS},
        {opMovS,      Kind::kFloat,  &T::emitMovS},
        {opNegS,      Kind::kFloat,  &T::emitNegS},
        {opTruncWS,   Kind::kFloat,  &T::emitTruncWS},
        {opCvtDS,     Kind::kFloat,  &T::emitCvtDS},
        {opAddD,      Kind::kFloat,  &T::emitAddD},
        {opSubD,      Kind::kFloat,  &T::emitSubD},
        {opMulD,      Kind::kFloat,  &T::emitMulD},
        {opDivD,      Kind::kFloat,  &T::emitDivD},
        {opCvtSD,     Kind::kFloat,  &T::emitCvtSD},
        {opTruncWD,   Kind::kFloat,  &T::emitTruncWD},
        {opCvtSW,     Kind::kFloat,  &T::emitCvtSW},
        {opCvtDW,     Kind::kFloat,  &T::emitCvtDW},
    };
    // clang-format on
    return kRows;
}

namespace {
const Translator::EmitterRow* rowOf(instrHandler handler) {
    for (const Translator::EmitterRow& row : Translator::emitters()) {
        if (row.handler == handler) return &row;
    }
    return nullptr;
}
}  // namespace

Translator::Emitter Translator::emitterOf(std::uint32_t w) {
    // Found once per slot: comparing the addresses of different functions is not a constant
    // expression for every compiler configuration the project builds with.
    static const std::array<Emitter, kHandlerSlots> kBySlot = [] {
        std::array<Emitter, kHandlerSlots> bySlot{};
        for (std::size_t slot = 0; slot < kHandlerSlots; ++slot) {
            const EmitterRow* row = rowOf(instr::kInfo[slot].handler);
            bySlot[slot] = row != nullptr ? row->emit : nullptr;
        }
        return bySlot;
    }();
    return kBySlot[instr::slotOf(w)];
}

Kind compiledKind(instrHandler handler) {
    const Translator::EmitterRow* row = rowOf(handler);
    return row != nullptr ? row->kind : Kind::kHandler;
}
}  // namespace recompiler

#endif
