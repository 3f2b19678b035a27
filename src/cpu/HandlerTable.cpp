// HandlerTable: the 548-slot dispatch table, the sub-dispatchers and the unknown-opcode handler.
#include <array>

#include "cpu/Fields.h"
#include "cpu/Handlers.h"
#include "cpu/InstructionTable.h"
#include "cpu/R4300i.h"
#include "platform/Host.h"

void dispatchSpecial(std::uint32_t w) { handlerTable[specialBase + field::funct(w)](w); }
void dispatchRegimm(std::uint32_t w) { handlerTable[regimmBase + field::rt(w)](w); }
void dispatchCop0(std::uint32_t w) { handlerTable[cop0Base + field::rs(w)](w); }
void dispatchCop0Function(std::uint32_t w) { handlerTable[cop0FnBase + field::funct(w)](w); }
void dispatchCop1(std::uint32_t w) { handlerTable[cop1Base + field::rs(w)](w); }
void dispatchBc1(std::uint32_t w) { handlerTable[bc1Base + field::bc1Variant(w)](w); }
void dispatchCop1S(std::uint32_t w) { handlerTable[cop1SBase + field::funct(w)](w); }
void dispatchCop1D(std::uint32_t w) { handlerTable[cop1DBase + field::funct(w)](w); }
void dispatchCop1W(std::uint32_t w) { handlerTable[cop1WBase + field::funct(w)](w); }
void dispatchCop1L(std::uint32_t w) { handlerTable[cop1LBase + field::funct(w)](w); }

void unknownOpcode(std::uint32_t) { host::showMessage("Unknown Opcode"); }

namespace {
// clang-format off
constexpr auto kGrid = std::to_array<instrHandler>({
    // primary, slot = opcode (bits 31-26): slots 0-63
    /*  0 */ dispatchSpecial, dispatchRegimm, opJ,            opJal,          opBeq,          opBne,          opBlez,         opBgtz,
    /*  8 */ opAddi,         opAddiu,        opSlti,         opSltiu,        opAndi,         opOri,          opXori,         opLui,
    /* 16 */ dispatchCop0,   dispatchCop1,   unknownOpcode,  unknownOpcode,  opBeql,         opBnel,         opBlezl,        opBgtzl,
    /* 24 */ opDaddi,        opDaddiu,       opLdl,          opLdr,          unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 32 */ opLb,           opLh,           opLwl,          opLw,           opLbu,          opLhu,          opLwr,          opLwu,
    /* 40 */ opSb,           opSh,           opSwl,          opSw,           opSdl,          opSdr,          opSwr,          opCache,
    /* 48 */ opLl,           opLwc1,         unknownOpcode,  unknownOpcode,  opLld,          opLdc1,         unknownOpcode,  opLd,
    /* 56 */ opSc,           opSwc1,         unknownOpcode,  unknownOpcode,  opScd,          opSdc1,         unknownOpcode,  opSd,
    // SPECIAL, slot = specialBase + funct (bits 5-0): slots 64-127
    /*  0 */ opSll,          unknownOpcode,  opSrl,          opSra,          opSllv,         unknownOpcode,  opSrlv,         opSrav,
    /*  8 */ opJr,           opJalr,         unknownOpcode,  unknownOpcode,  opSyscall,      opBreak,        unknownOpcode,  opSync,
    /* 16 */ opMfhi,         opMthi,         opMflo,         opMtlo,         opDsllv,        unknownOpcode,  opDsrlv,        opDsrav,
    /* 24 */ opMult,         opMultu,        opDiv,          opDivu,         opDmult,        opDmultu,       opDdiv,         opDdivu,
    /* 32 */ opAdd,          opAddu,         opSub,          opSubu,         opAnd,          opOr,           opXor,          opNor,
    /* 40 */ unknownOpcode,  unknownOpcode,  opSlt,          opSltu,         opDadd,         opDaddu,        opDsub,         opDsubu,
    /* 48 */ opTge,          opTgeu,         opTlt,          opTltu,         opTeq,          unknownOpcode,  opTne,          unknownOpcode,
    /* 56 */ opDsll,         unknownOpcode,  opDsrl,         opDsra,         opDsll32,       unknownOpcode,  opDsrl32,       opDsra32,
    // REGIMM, slot = regimmBase + rt (bits 20-16): slots 128-159
    /*  0 */ opBltz,         opBgez,         opBltzl,        opBgezl,        unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /*  8 */ opTgei,         opTgeiu,        opTlti,         opTltiu,        opTeqi,         unknownOpcode,  opTnei,         unknownOpcode,
    /* 16 */ opBltzal,       opBgezal,       opBltzall,      opBgezall,      unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 24 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    // COP0, slot = cop0Base + rs (bits 25-21): slots 160-191
    /*  0 */ opMfc0,         unknownOpcode,  unknownOpcode,  unknownOpcode,  opMtc0,         unknownOpcode,  unknownOpcode,  unknownOpcode,
    /*  8 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 16 */ dispatchCop0Function, unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 24 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    // COP0 function (rs = 16), slot = cop0FnBase + funct: slots 192-255
    /*  0 */ unknownOpcode,  opTlbr,         opTlbwi,        unknownOpcode,  unknownOpcode,  unknownOpcode,  opTlbwr,        unknownOpcode,
    /*  8 */ opTlbp,         unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 16 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 24 */ opEret,         unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 32 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 40 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 48 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 56 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    // COP1, slot = cop1Base + rs (bits 25-21): slots 256-287
    /*  0 */ opMfc1,         opDmfc1,        opCfc1,         unknownOpcode,  opMtc1,         opDmtc1,        opCtc1,         unknownOpcode,
    /*  8 */ dispatchBc1,    unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 16 */ dispatchCop1S,  dispatchCop1D,  unknownOpcode,  unknownOpcode,  dispatchCop1W,  dispatchCop1L,  unknownOpcode,  unknownOpcode,
    /* 24 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    // BC1 (COP1 rs = 8), slot = bc1Base + bits 17-16: slots 288-291
    /*  0 */ opBc1f,         opBc1t,         opBc1fl,        opBc1tl,
    // COP1 format S (rs = 16), slot = cop1SBase + funct: slots 292-355
    /*  0 */ opAddS,         opSubS,         opMulS,         opDivS,         opSqrtS,        opAbsS,         opMovS,         opNegS,
    /*  8 */ opRoundLS,      opTruncLS,      opCeilLS,       opFloorLS,      opRoundWS,      opTruncWS,      opCeilWS,       opFloorWS,
    /* 16 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 24 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 32 */ unknownOpcode,  opCvtDS,        unknownOpcode,  unknownOpcode,  opCvtWS,        opCvtLS,        unknownOpcode,  unknownOpcode,
    /* 40 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 48 */ opCFS,          opCUnS,         opCEqS,         opCUeqS,        opCOltS,        opCUltS,        opCOleS,        opCUleS,
    /* 56 */ opCSfS,         opCNgleS,       opCSeqS,        opCNglS,        opCLtS,         opCNgeS,        opCLeS,         opCNgtS,
    // COP1 format D (rs = 17), slot = cop1DBase + funct: slots 356-419
    /*  0 */ opAddD,         opSubD,         opMulD,         opDivD,         opSqrtD,        opAbsD,         opMovD,         opNegD,
    /*  8 */ opRoundLD,      opTruncLD,      opCeilLD,       opFloorLD,      opRoundWD,      opTruncWD,      opCeilWD,       opFloorWD,
    /* 16 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 24 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 32 */ opCvtSD,        unknownOpcode,  unknownOpcode,  unknownOpcode,  opCvtWD,        opCvtLD,        unknownOpcode,  unknownOpcode,
    /* 40 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 48 */ opCFD,          opCUnD,         opCEqD,         opCUeqD,        opCOltD,        opCUltD,        opCOleD,        opCUleD,
    /* 56 */ opCSfD,         opCNgleD,       opCSeqD,        opCNglD,        opCLtD,         opCNgeD,        opCLeD,         opCNgtD,
    // COP1 format L (rs = 21), slot = cop1LBase + funct: slots 420-483
    /*  0 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /*  8 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 16 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 24 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 32 */ opCvtSL,        opCvtDL,        unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 40 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 48 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 56 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    // COP1 format W (rs = 20), slot = cop1WBase + funct: slots 484-547
    /*  0 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /*  8 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 16 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 24 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 32 */ opCvtSW,        opCvtDW,        unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 40 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 48 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
    /* 56 */ unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,  unknownOpcode,
});
// clang-format on

// The grid lists every slot explicitly, so a missing or extra cell changes its size.
static_assert(kGrid.size() == kHandlerSlots, "every slot of handlerTable must hold a handler");

// The first slot whose cell is not what the instruction table says it is (its handler, its
// sub-table's dispatcher or unknownOpcode); kHandlerSlots when they all agree. Written with ==
// alone: with the undefined-behaviour sanitizer GCC evaluates only equal function addresses at
// compile time, so there a disagreement stops the build as a non-constant condition instead.
constexpr std::size_t firstDisagreement() {
    for (std::size_t slot = 0; slot < kHandlerSlots; ++slot) {
        if (kGrid[slot] == instr::kInfo[slot].handler) continue;
        return slot;
    }
    return kHandlerSlots;
}
static_assert(firstDisagreement() == kHandlerSlots,
              "the handler grid and the instruction table (InstructionTable.h) disagree");
}  // namespace

constexpr std::array<instrHandler, kHandlerSlots> handlerTable = kGrid;
