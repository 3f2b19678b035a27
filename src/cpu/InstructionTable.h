// InstructionTable: the decoder. Every fact about an instruction that more than its handler
// needs, one row an instruction, and the decode tree that places the rows in handlerTable.
//
// The tree's rows (kSubTables) name each sub-table, the slot of its parent that holds its
// dispatcher and the field that indexes it; the bases of the sub-tables, their dispatchers,
// slotOf and the slot helpers of the rows all come from them. An instruction's row names its
// slot, its mnemonic, its handler, what it does to the flow of steps and to memory, and how the
// debugger's listing writes it. handlerTable (HandlerTable.cpp) is built from these rows at
// compile time; the disassembler, the recompiler and the break controller read them through
// infoOf. The facts describe this machine's handlers, not the processor manual: an instruction
// whose handler only reports that it is not implemented stores nothing and branches nowhere here.
//
// Adding an instruction: one row below and its handler (declared in Handlers.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

#include "cpu/Fields.h"
#include "cpu/Handlers.h"
#include "cpu/R4300i.h"

namespace instr {

// How the listing writes an instruction's operands; the letters name the fields shown, in order.
enum class Form : std::uint8_t {
    NotListed,  // the listing does not know it: "Unknown", no operands
    N,          // nothing
    D,          // " rd"
    S,          // " rs"
    SD,         // " rs, rd"
    DTS,        // " rd, rt, rs"
    DST,        // " rd, rs, rt"
    ST,         // " rs, rt"
    SH,         // " rd, rt, $sa"
    DSH,        // " rd, rt, sa"
    Code,       // " $immediate"
    Code2,      // ", $immediate"
    JT,         // " $target*4"
    STI,        // " rs, rt, $immediate"
    SI,         // " rs, $immediate"
    SI2,        // " rs,$immediate"
    TSI,        // " rt, rs, $immediate"
    TI,         // " rt, $immediate"
    Mem,        // " rt, $immediate(rs)"
    FMem,       // " ft, $immediate(rs)"
    Q,          // " ?"
    C0,         // " rt, cop0[rd]"
    C1,         // " rt, fs"
    FP3,        // " fd, fs, ft"
    FP2,        // " fd, fs"
};

// Where a branch goes and on what condition. Every branch and jump runs one delay slot (a likely
// one only when taken) and ends a block.
enum class Branch : std::uint8_t {
    kNone,
    kJump,      // J, JAL: the target's low 28 bits in the word, the slot's region above them
    kRegister,  // JR, JALR: the target in rs, read before the link and the slot
    kEq,        // rs == rt
    kNe,        // rs != rt
    kLez,       // rs <= 0 (signed)
    kGtz,       // rs > 0
    kLtz,       // rs < 0
    kGez,       // rs >= 0
};

// The registers an instruction's handler reads and writes: the general registers by the fields
// of the word that name them (r31 for the links that write it), HI, LO, and the COP1 and COP0
// registers each as one group. A register it reads in one case only counts (SLLV reads rs for
// its low five bits; a branch reads its operands taken or not). Memory is not a register here:
// the store facts say what it writes.
enum Reg : std::uint16_t {
    kRs = 1 << 0,
    kRt = 1 << 1,
    kRd = 1 << 2,
    kR31 = 1 << 3,
    kHi = 1 << 4,
    kLo = 1 << 5,
    kFpu = 1 << 6,   // fgr
    kCop0 = 1 << 7,  // cop0 (Status's FR bit chooses what the COP1 registers mean)
};
struct Regs {
    std::uint16_t reads = 0;
    std::uint16_t writes = 0;
};

// What an instruction does besides its registers.
struct Facts {
    Branch branch = Branch::kNone;
    bool likely = false;  // a branch whose slot runs only when it is taken
    // Writes the return address (the slot's address + 4), taken or not, before its slot runs:
    // into rd for JALR, into r31 for every other.
    bool links = false;
    // Stores storeWidth bytes: its write notification names the effective address aligned down
    // to the width (see storedRange). 0: stores nothing.
    std::uint8_t storeWidth = 0;
    bool physicalStore = false;  // goes by the physical address (SW, SWC1); the others translate
    bool mergingStore = false;   // writes part of the word it reads first (SWL, SWR)
    // Its handler moves pc itself without a delay slot (ERET): the step is the handler's one
    // call, and nothing after it in memory runs next.
    bool wholeStep = false;

    friend constexpr Facts operator|(Facts a, Facts b) {
        return {a.branch != Branch::kNone ? a.branch : b.branch,
                a.likely || b.likely,
                a.links || b.links,
                a.storeWidth != 0 ? a.storeWidth : b.storeWidth,
                a.physicalStore || b.physicalStore,
                a.mergingStore || b.mergingStore,
                a.wholeStep || b.wholeStep};
    }
};

struct SubTable;

// What every reader of the table sees for one slot of handlerTable.
struct Info {
    const char* mnemonic;  // null for a slot no instruction occupies, and for a sub-dispatcher
    instrHandler handler;  // the slot's routine: the handler, a dispatcher or unknownOpcode
    Facts facts;
    Regs regs;
    Form form;                 // NotListed: the listing shows "Unknown"
    const char* listedAs;      // the listing's name where it differs from the mnemonic, else null
    const SubTable* subTable;  // the sub-table whose dispatcher the slot holds, else null

    constexpr bool isInstruction() const { return mnemonic != nullptr; }
    constexpr bool isBranch() const { return facts.branch != Branch::kNone; }
    // A branch whose condition depends on registers (not J, JAL, JR, JALR).
    constexpr bool isConditional() const {
        return isBranch() && facts.branch != Branch::kJump && facts.branch != Branch::kRegister;
    }
    // Changes no state but the general registers it writes (and memory, if it stores).
    constexpr bool writesOnlyGprs() const {
        return (regs.writes & (kHi | kLo | kFpu | kCop0)) == 0;
    }
    // pc does not simply advance past it: a block of straight-line code ends with it (and with
    // its delay slot, for a branch).
    constexpr bool endsBlock() const { return isBranch() || facts.wholeStep; }
    constexpr bool stores() const { return facts.storeWidth != 0; }
    // A store of one whole register word (SW, SWC1): what "Break if SW to" watches.
    constexpr bool storesWholeWord() const { return facts.storeWidth == 4 && !facts.mergingStore; }
    constexpr const char* listedText() const {
        if (form == Form::NotListed) return "Unknown";
        return listedAs != nullptr ? listedAs : mnemonic;
    }
};

// Where a taken branch or jump at `at` goes. J and JAL stay in the 256 MiB region of their delay
// slot; the others go relative to the delay slot, by the immediate in words.
constexpr std::uint32_t jumpTarget(std::uint32_t w, std::uint32_t at) {
    return ((at + 4) & 0xF0000000) | (field::target(w) << 2);
}
constexpr std::uint32_t relativeTarget(std::uint32_t w, std::uint32_t at) {
    return at + 4 + (field::simm(w) << 2);
}
// The target the word names; empty for JR and JALR (theirs is in rs) and for non-branches.
constexpr std::optional<std::uint32_t> targetOf(const Info& info, std::uint32_t w,
                                                std::uint32_t at) {
    switch (info.facts.branch) {
        case Branch::kNone:
        case Branch::kRegister:
            return std::nullopt;
        case Branch::kJump:
            return jumpTarget(w, at);
        default:
            return relativeTarget(w, at);
    }
}

// Whether the branch is taken, where the word alone tells: always for a jump, and for a
// conditional branch that compares a register with itself or tests r0 (the "b" and "bal"
// forms). Empty for the other conditional branches and for non-branches.
constexpr std::optional<bool> knownCondition(const Info& info, std::uint32_t w) {
    const bool sameOperands = field::rs(w) == field::rt(w);
    const bool zero = field::rs(w) == 0;
    switch (info.facts.branch) {
        case Branch::kNone:
            return std::nullopt;
        case Branch::kJump:
        case Branch::kRegister:
            return true;
        case Branch::kEq:
            return sameOperands ? std::optional<bool>(true) : std::nullopt;
        case Branch::kNe:
            return sameOperands ? std::optional<bool>(false) : std::nullopt;
        case Branch::kLez:
        case Branch::kGez:
            return zero ? std::optional<bool>(true) : std::nullopt;
        case Branch::kGtz:
        case Branch::kLtz:
            return zero ? std::optional<bool>(false) : std::nullopt;
    }
    return std::nullopt;
}

// The general registers (bit n for rn, r0 included) that the fields in `regs` name in `w`.
constexpr std::uint32_t gprs(std::uint16_t regs, std::uint32_t w) {
    std::uint32_t mask = 0;
    if (regs & kRs) mask |= 1u << field::rs(w);
    if (regs & kRt) mask |= 1u << field::rt(w);
    if (regs & kRd) mask |= 1u << field::rd(w);
    if (regs & kR31) mask |= 1u << 31;
    return mask;
}
constexpr std::uint32_t gprsRead(const Info& info, std::uint32_t w) {
    return gprs(info.regs.reads, w);
}
constexpr std::uint32_t gprsWritten(const Info& info, std::uint32_t w) {
    return gprs(info.regs.writes, w);
}

// The register a linking branch writes its return address into: rd for JALR, r31 for the
// others.
constexpr std::optional<std::uint32_t> linkRegister(const Info& info, std::uint32_t w) {
    if (!info.facts.links) return std::nullopt;
    return info.facts.branch == Branch::kRegister ? field::rd(w) : 31;
}

// The bytes a store's write notification names for the effective address `a`.
struct StoredRange {
    std::uint32_t address = 0, length = 0;
    bool operator==(const StoredRange&) const = default;
};
constexpr StoredRange storedRange(const Info& info, std::uint32_t a) {
    if (!info.stores()) return {};
    const std::uint32_t width = info.facts.storeWidth;
    if (info.facts.physicalStore) a &= mem::kPhysicalMask;
    return {a & ~(width - 1), width};
}

// --- The decode tree -------------------------------------------------------------------------
// handlerTable is one array of slots: the primary table first (by bits 31-26), then each
// sub-table at its base, in the order of the rows below. A sub-table's parent slot holds its
// dispatcher, which indexes it by the sub-table's field; every other slot holds an instruction's
// handler or unknownOpcode. The bases, the dispatchers, slotOf and the slot helpers of the rows
// are all derived from these rows.
enum class Sub : std::uint8_t {
    kPrimary,
    kSpecial,
    kRegimm,
    kCop0,
    kCop0Function,
    kCop1,
    kBc1,
    kCop1S,
    kCop1D,
    kCop1L,
    kCop1W,
};

struct SubTable {
    Sub id;
    const char* name;
    Sub parent;                             // the table whose slot holds this one's dispatcher
    std::uint32_t atIndex;                  // that slot's index in the parent
    std::uint32_t (*field)(std::uint32_t);  // the word's field that indexes this table
    std::uint32_t size;                     // 1 + the field's largest value
};

// clang-format off
inline constexpr SubTable kSubTables[] = {
    // table                name             parent         index  field               size
    // (the primary table's parent and index are not used: dispatch starts there)
    {Sub::kPrimary,      "primary",       Sub::kPrimary, 0,     field::opcode,      64},
    {Sub::kSpecial,      "SPECIAL",       Sub::kPrimary, 0,     field::funct,       64},
    {Sub::kRegimm,       "REGIMM",        Sub::kPrimary, 1,     field::rt,          32},
    {Sub::kCop0,         "COP0",          Sub::kPrimary, 16,    field::rs,          32},
    {Sub::kCop0Function, "COP0 function", Sub::kCop0,    16,    field::funct,       64},
    {Sub::kCop1,         "COP1",          Sub::kPrimary, 17,    field::rs,          32},
    {Sub::kBc1,          "BC1",           Sub::kCop1,    8,     field::bc1Variant,  4},
    {Sub::kCop1S,        "COP1 S",        Sub::kCop1,    16,    field::funct,       64},
    {Sub::kCop1D,        "COP1 D",        Sub::kCop1,    17,    field::funct,       64},
    {Sub::kCop1L,        "COP1 L",        Sub::kCop1,    21,    field::funct,       64},
    {Sub::kCop1W,        "COP1 W",        Sub::kCop1,    20,    field::funct,       64},
};
// clang-format on
inline constexpr std::size_t kSubTableCount = std::size(kSubTables);

constexpr const SubTable& subTable(Sub s) { return kSubTables[static_cast<std::size_t>(s)]; }

// The first slot of sub-table `s`.
constexpr std::size_t baseOf(Sub s) {
    std::size_t base = 0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(s); ++k) base += kSubTables[k].size;
    return base;
}
// The slot of index `i` in sub-table `s`.
constexpr std::size_t slotIn(Sub s, std::size_t i) {
    if (i >= subTable(s).size) throw "index outside its sub-table";
    return baseOf(s) + i;
}
// The slot that holds sub-table `s`'s dispatcher.
constexpr std::size_t parentSlotOf(Sub s) {
    return slotIn(subTable(s).parent, subTable(s).atIndex);
}
}  // namespace instr

inline constexpr std::size_t kHandlerSlots = [] {
    std::size_t slots = 0;
    for (const instr::SubTable& t : instr::kSubTables) slots += t.size;
    return slots;
}();

// Every slot's routine; built from the rows below (HandlerTable.cpp).
extern const std::array<instrHandler, kHandlerSlots> handlerTable;

namespace instr {
// The dispatcher of sub-table `s`: runs the word through the slot its field names.
template <Sub s>
inline void dispatchThrough(std::uint32_t w) {
    constexpr std::size_t base = baseOf(s);
    constexpr auto index = subTable(s).field;
    handlerTable[base + index(w)](w);
}
template <std::size_t... k>
constexpr std::array<instrHandler, sizeof...(k)> makeDispatchers(std::index_sequence<k...>) {
    return {&dispatchThrough<static_cast<Sub>(k)>...};
}
// Each sub-table's dispatcher, by Sub.
inline constexpr std::array<instrHandler, kSubTableCount> kDispatchers =
    makeDispatchers(std::make_index_sequence<kSubTableCount>{});
constexpr instrHandler dispatcherOf(Sub s) { return kDispatchers[static_cast<std::size_t>(s)]; }

// The tree's rows in order, each parent before its children, each field as wide as its table,
// no two sub-tables in one slot: anything else stops the build here.
constexpr bool treeIsSound() {
    std::array<bool, kHandlerSlots> taken{};
    for (std::size_t k = 0; k < kSubTableCount; ++k) {
        const SubTable& t = kSubTables[k];
        if (static_cast<std::size_t>(t.id) != k) return false;
        if (t.field(0xFFFFFFFFu) != t.size - 1 || t.field(0) != 0) return false;
        if (k == 0) continue;
        if (static_cast<std::size_t>(t.parent) >= k) return false;
        const std::size_t parent = parentSlotOf(t.id);
        if (taken[parent]) return false;
        taken[parent] = true;
    }
    return true;
}
static_assert(treeIsSound(), "the decode tree's rows (kSubTables) do not form a tree");

// The decode as data, for slotOf: each sub-table's base and its field as a shift and a mask
// (read off the field's function), and for each slot the sub-table whose dispatcher it holds
// (kPrimary, which no slot holds, where none).
struct Decode {
    std::array<std::size_t, kSubTableCount> base{};
    std::array<std::uint32_t, kSubTableCount> shift{}, mask{};
    std::array<Sub, kHandlerSlots> childAt{};
};
inline constexpr Decode kDecode = [] {
    Decode d;
    for (std::size_t k = 0; k < kSubTableCount; ++k) {
        const SubTable& t = kSubTables[k];
        d.base[k] = baseOf(t.id);
        d.mask[k] = t.size - 1;
        while (d.shift[k] < 31 && t.field(1u << d.shift[k]) == 0) ++d.shift[k];
        for (std::uint32_t w : {0xFFFFFFFFu, 0xAAAAAAAAu, 0x55555555u, 0x12345678u}) {
            if (t.field(w) != ((w >> d.shift[k]) & d.mask[k]))
                throw "a field that is not contiguous";
        }
        if (k != 0) d.childAt[parentSlotOf(t.id)] = t.id;
    }
    return d;
}();

// The slot whose handler the dispatch of `w` ends in, as the dispatchers choose it.
constexpr std::size_t slotOf(std::uint32_t w) {
    std::size_t k = 0;
    for (;;) {
        const std::size_t slot = kDecode.base[k] + ((w >> kDecode.shift[k]) & kDecode.mask[k]);
        const Sub child = kDecode.childAt[slot];
        if (child == Sub::kPrimary) return slot;
        k = static_cast<std::size_t>(child);
    }
}

// --- The rows ----------------------------------------------------------------------------------
namespace rows {
// Slots by encoding.
constexpr std::size_t primary(std::size_t opcode) { return slotIn(Sub::kPrimary, opcode); }
constexpr std::size_t special(std::size_t funct) { return slotIn(Sub::kSpecial, funct); }
constexpr std::size_t regimm(std::size_t rt) { return slotIn(Sub::kRegimm, rt); }
constexpr std::size_t cop0(std::size_t rs) { return slotIn(Sub::kCop0, rs); }
constexpr std::size_t cop0Fn(std::size_t funct) { return slotIn(Sub::kCop0Function, funct); }
constexpr std::size_t cop1(std::size_t rs) { return slotIn(Sub::kCop1, rs); }
constexpr std::size_t bc1(std::size_t variant) { return slotIn(Sub::kBc1, variant); }
constexpr std::size_t cop1S(std::size_t funct) { return slotIn(Sub::kCop1S, funct); }
constexpr std::size_t cop1D(std::size_t funct) { return slotIn(Sub::kCop1D, funct); }
constexpr std::size_t cop1W(std::size_t funct) { return slotIn(Sub::kCop1W, funct); }
constexpr std::size_t cop1L(std::size_t funct) { return slotIn(Sub::kCop1L, funct); }

// Facts, combined with |.
inline constexpr Facts kPlain{};
constexpr Facts branch(Branch b) { return {.branch = b}; }
inline constexpr Facts kLikely{.likely = true};
inline constexpr Facts kLinks{.links = true};
constexpr Facts store(std::uint8_t width) { return {.storeWidth = width}; }
inline constexpr Facts kPhysical{.physicalStore = true};
inline constexpr Facts kMerging{.mergingStore = true};
inline constexpr Facts kWholeStep{.wholeStep = true};

// Registers: read, written.
constexpr Regs regs(std::uint16_t reads, std::uint16_t writes) { return {reads, writes}; }

struct Row {
    std::size_t slot;
    const char* mnemonic;
    instrHandler handler;
    Facts facts;
    Regs regs;
    Form form;
    const char* listedAs = nullptr;
};

using enum Form;
using enum Branch;

// clang-format off
inline constexpr Row kRows[] = {
    // slot        mnemonic      handler         facts                             registers read, written      listing
    // Primary opcodes (bits 31-26)
    {primary(2),   "J",          opJ,            branch(kJump),                    regs(0, 0),                  JT},
    {primary(3),   "JAL",        opJal,          branch(kJump) | kLinks,           regs(0, kR31),               JT},
    {primary(4),   "BEQ",        opBeq,          branch(kEq),                      regs(kRs | kRt, 0),          STI},
    {primary(5),   "BNE",        opBne,          branch(kNe),                      regs(kRs | kRt, 0),          STI},
    {primary(6),   "BLEZ",       opBlez,         branch(kLez),                     regs(kRs, 0),                SI},
    {primary(7),   "BGTZ",       opBgtz,         branch(kGtz),                     regs(kRs, 0),                SI},
    {primary(8),   "ADDI",       opAddi,         kPlain,                           regs(kRs, kRt),              TSI},
    {primary(9),   "ADDIU",      opAddiu,        kPlain,                           regs(kRs, kRt),              TSI},
    {primary(10),  "SLTI",       opSlti,         kPlain,                           regs(kRs, kRt),              TSI},
    {primary(11),  "SLTIU",      opSltiu,        kPlain,                           regs(kRs, kRt),              TSI},
    {primary(12),  "ANDI",       opAndi,         kPlain,                           regs(kRs, kRt),              TSI},
    {primary(13),  "ORI",        opOri,          kPlain,                           regs(kRs, kRt),              TSI},
    {primary(14),  "XORI",       opXori,         kPlain,                           regs(kRs, kRt),              TSI},
    {primary(15),  "LUI",        opLui,          kPlain,                           regs(0, kRt),                TI},
    {primary(20),  "BEQL",       opBeql,         branch(kEq) | kLikely,            regs(kRs | kRt, 0),          STI},
    {primary(21),  "BNEL",       opBnel,         branch(kNe) | kLikely,            regs(kRs | kRt, 0),          STI},
    {primary(22),  "BLEZL",      opBlezl,        branch(kLez) | kLikely,           regs(kRs, 0),                SI},
    {primary(23),  "BGTZL",      opBgtzl,        branch(kGtz) | kLikely,           regs(kRs, 0),                SI},
    {primary(24),  "DADDI",      opDaddi,        kPlain,                           regs(0, 0),                  TSI,    "DADDI not imp"},
    {primary(25),  "DADDIU",     opDaddiu,       kPlain,                           regs(0, 0),                  TSI,    "DADDIU not imp"},
    {primary(26),  "LDL",        opLdl,          kPlain,                           regs(0, 0),                  Mem,    "LDL not imp"},
    {primary(27),  "LDR",        opLdr,          kPlain,                           regs(0, 0),                  Mem,    "LDR not imp"},
    {primary(32),  "LB",         opLb,           kPlain,                           regs(kRs, kRt),              Mem},
    {primary(33),  "LH",         opLh,           kPlain,                           regs(kRs, kRt),              Mem},
    {primary(34),  "LWL",        opLwl,          kPlain,                           regs(kRs | kRt, kRt),        Mem},
    {primary(35),  "LW",         opLw,           kPlain,                           regs(kRs, kRt),              Mem},
    {primary(36),  "LBU",        opLbu,          kPlain,                           regs(kRs, kRt),              Mem},
    {primary(37),  "LHU",        opLhu,          kPlain,                           regs(kRs, kRt),              Mem},
    {primary(38),  "LWR",        opLwr,          kPlain,                           regs(kRs | kRt, kRt),        Mem},
    {primary(39),  "LWU",        opLwu,          kPlain,                           regs(kRs, kRt),              Mem},
    {primary(40),  "SB",         opSb,           store(1),                         regs(kRs | kRt, 0),          Mem},
    {primary(41),  "SH",         opSh,           store(2),                         regs(kRs | kRt, 0),          Mem},
    {primary(42),  "SWL",        opSwl,          store(4) | kMerging,              regs(kRs | kRt, 0),          Mem},
    {primary(43),  "SW",         opSw,           store(4) | kPhysical,             regs(kRs | kRt, 0),          Mem},
    {primary(44),  "SDL",        opSdl,          kPlain,                           regs(0, 0),                  Mem,    "SDL not imp"},
    {primary(45),  "SDR",        opSdr,          kPlain,                           regs(0, 0),                  Mem,    "SDR not imp"},
    {primary(46),  "SWR",        opSwr,          store(4) | kMerging,              regs(kRs | kRt, 0),          Mem},
    {primary(47),  "CACHE",      opCache,        kPlain,                           regs(0, 0),                  Q},
    {primary(48),  "LL",         opLl,           kPlain,                           regs(0, 0),                  Mem,    "LL not imp"},
    {primary(49),  "LWC1",       opLwc1,         kPlain,                           regs(kRs, kFpu),             FMem},
    {primary(52),  "LLD",        opLld,          kPlain,                           regs(0, 0),                  Mem,    "LLD not imp"},
    {primary(53),  "LDC1",       opLdc1,         kPlain,                           regs(kRs | kCop0, kFpu),     FMem},
    {primary(54),  "LDC2",       unknownOpcode,  kPlain,                           regs(0, 0),                  N},
    {primary(55),  "LD",         opLd,           kPlain,                           regs(kRs, kRt),              Mem},
    {primary(56),  "SC",         opSc,           kPlain,                           regs(0, 0),                  Mem},
    {primary(57),  "SWC1",       opSwc1,         store(4) | kPhysical,             regs(kRs | kFpu, 0),         FMem},
    {primary(60),  "SCD",        opScd,          kPlain,                           regs(0, 0),                  Mem,    "SCD not imp"},
    {primary(61),  "SDC1",       opSdc1,         kPlain,                           regs(0, 0),                  FMem,   "SDC1 not imp"},
    {primary(62),  "SDC2",       unknownOpcode,  kPlain,                           regs(0, 0),                  N,      "SDC2 not imp"},
    {primary(63),  "SD",         opSd,           store(8),                         regs(kRs | kRt, 0),          Mem},

    // SPECIAL (opcode 0), by funct (bits 5-0)
    {special(0),   "SLL",        opSll,          kPlain,                           regs(kRt, kRd),              SH},
    {special(2),   "SRL",        opSrl,          kPlain,                           regs(kRt, kRd),              SH},
    {special(3),   "SRA",        opSra,          kPlain,                           regs(kRt, kRd),              SH},
    {special(4),   "SLLV",       opSllv,         kPlain,                           regs(kRs | kRt, kRd),        DTS},
    {special(6),   "SRLV",       opSrlv,         kPlain,                           regs(kRs | kRt, kRd),        DTS},
    {special(7),   "SRAV",       opSrav,         kPlain,                           regs(kRs | kRt, kRd),        DTS},
    {special(8),   "JR",         opJr,           branch(kRegister),                regs(kRs, 0),                S},
    {special(9),   "JALR",       opJalr,         branch(kRegister) | kLinks,       regs(kRs, kRd),              SD},
    {special(12),  "SYSCALL",    opSyscall,      kPlain,                           regs(0, 0),                  Code,   "SYSCALL not imp"},
    {special(13),  "BREAK",      opBreak,        kPlain,                           regs(0, 0),                  Code2,  "BREAK not imp"},
    {special(15),  "SYNC",       opSync,         kPlain,                           regs(0, 0),                  N,      "SYNC not imp"},
    {special(16),  "MFHI",       opMfhi,         kPlain,                           regs(kHi, kRd),              D},
    {special(17),  "MTHI",       opMthi,         kPlain,                           regs(kRs, kHi),              S},
    {special(18),  "MFLO",       opMflo,         kPlain,                           regs(kLo, kRd),              D},
    {special(19),  "MTLO",       opMtlo,         kPlain,                           regs(kRs, kLo),              S},
    {special(20),  "DSLLV",      opDsllv,        kPlain,                           regs(0, 0),                  DTS,    "DSLLV not imp"},
    {special(22),  "DSRLV",      opDsrlv,        kPlain,                           regs(0, 0),                  DTS,    "DSRLV not imp"},
    {special(23),  "DSRAV",      opDsrav,        kPlain,                           regs(0, 0),                  DTS,    "DSRAV not imp"},
    {special(24),  "MULT",       opMult,         kPlain,                           regs(kRs | kRt, kHi | kLo),  ST},
    {special(25),  "MULTU",      opMultu,        kPlain,                           regs(kRs | kRt, kHi | kLo),  ST},
    {special(26),  "DIV",        opDiv,          kPlain,                           regs(kRs | kRt, kHi | kLo),  ST},
    {special(27),  "DIVU",       opDivu,         kPlain,                           regs(kRs | kRt, kHi | kLo),  ST},
    {special(28),  "DMULT",      opDmult,        kPlain,                           regs(0, 0),                  ST,     "DMULT not imp"},
    {special(29),  "DMULTU",     opDmultu,       kPlain,                           regs(0, 0),                  ST,     "DMULTU not imp"},
    {special(30),  "DDIV",       opDdiv,         kPlain,                           regs(0, 0),                  ST,     "DDIV not imp"},
    {special(31),  "DDIVU",      opDdivu,        kPlain,                           regs(0, 0),                  ST,     "DDIVU not imp"},
    {special(32),  "ADD",        opAdd,          kPlain,                           regs(kRs | kRt, kRd),        DTS},
    {special(33),  "ADDU",       opAddu,         kPlain,                           regs(kRs | kRt, kRd),        DTS},
    {special(34),  "SUB",        opSub,          kPlain,                           regs(kRs | kRt, kRd),        DTS},
    {special(35),  "SUBU",       opSubu,         kPlain,                           regs(kRs | kRt, kRd),        DTS},
    {special(36),  "AND",        opAnd,          kPlain,                           regs(kRs | kRt, kRd),        DTS},
    {special(37),  "OR",         opOr,           kPlain,                           regs(kRs | kRt, kRd),        DTS},
    {special(38),  "XOR",        opXor,          kPlain,                           regs(kRs | kRt, kRd),        DTS},
    {special(39),  "NOR",        opNor,          kPlain,                           regs(kRs | kRt, kRd),        DST},
    {special(42),  "SLT",        opSlt,          kPlain,                           regs(kRs | kRt, kRd),        DST},
    {special(43),  "SLTU",       opSltu,         kPlain,                           regs(kRs | kRt, kRd),        DST},
    {special(44),  "DADD",       opDadd,         kPlain,                           regs(0, 0),                  DTS,    "DADD not imp"},
    {special(45),  "DADDU",      opDaddu,        kPlain,                           regs(0, 0),                  DTS,    "DADDU not imp"},
    {special(46),  "DSUB",       opDsub,         kPlain,                           regs(0, 0),                  DTS,    "DSUB not imp"},
    {special(47),  "DSUBU",      opDsubu,        kPlain,                           regs(0, 0),                  DTS,    "DSUBU not imp"},
    {special(48),  "TGE",        opTge,          kPlain,                           regs(0, 0),                  ST},
    {special(49),  "TGEU",       opTgeu,         kPlain,                           regs(0, 0),                  ST},
    {special(50),  "TLT",        opTlt,          kPlain,                           regs(0, 0),                  ST},
    {special(51),  "TLTU",       opTltu,         kPlain,                           regs(0, 0),                  ST},
    {special(52),  "TEQ",        opTeq,          kPlain,                           regs(0, 0),                  ST},
    {special(54),  "TNE",        opTne,          kPlain,                           regs(0, 0),                  ST},
    {special(56),  "DSLL",       opDsll,         kPlain,                           regs(0, 0),                  DSH,    "DSLL not imp"},
    {special(58),  "DSRL",       opDsrl,         kPlain,                           regs(0, 0),                  DSH,    "DSRL not imp"},
    {special(59),  "DSRA",       opDsra,         kPlain,                           regs(0, 0),                  DSH,    "DSRA not imp"},
    {special(60),  "DSLL32",     opDsll32,       kPlain,                           regs(0, 0),                  DSH,    "DSLL32 not imp"},
    {special(62),  "DSRL32",     opDsrl32,       kPlain,                           regs(0, 0),                  DSH,    "DSRL32 not imp"},
    {special(63),  "DSRA32",     opDsra32,       kPlain,                           regs(0, 0),                  DSH,    "DSRA32 not imp"},

    // REGIMM (opcode 1), by rt (bits 20-16)
    {regimm(0),    "BLTZ",       opBltz,         branch(kLtz),                     regs(kRs, 0),                SI2},
    {regimm(1),    "BGEZ",       opBgez,         branch(kGez),                     regs(kRs, 0),                SI},
    {regimm(2),    "BLTZL",      opBltzl,        branch(kLtz) | kLikely,           regs(kRs, 0),                SI},
    {regimm(3),    "BGEZL",      opBgezl,        branch(kGez) | kLikely,           regs(kRs, 0),                SI},
    {regimm(8),    "TGEI",       opTgei,         kPlain,                           regs(0, 0),                  SI,     "TGEI not imp"},
    {regimm(9),    "TGEIU",      opTgeiu,        kPlain,                           regs(0, 0),                  SI,     "TGEIU not imp"},
    {regimm(10),   "TLTI",       opTlti,         kPlain,                           regs(0, 0),                  SI,     "TLTI not imp"},
    {regimm(11),   "TLTIU",      opTltiu,        kPlain,                           regs(0, 0),                  SI,     "TLTIU not imp"},
    {regimm(12),   "TEQI",       opTeqi,         kPlain,                           regs(0, 0),                  SI,     "TEQI not imp"},
    {regimm(14),   "TNEI",       opTnei,         kPlain,                           regs(0, 0),                  SI,     "TNEI not imp"},
    {regimm(16),   "BLTZAL",     opBltzal,       branch(kLtz) | kLinks,            regs(kRs, kR31),             SI},
    {regimm(17),   "BGEZAL",     opBgezal,       branch(kGez) | kLinks,            regs(kRs, kR31),             SI},
    {regimm(18),   "BLTZALL",    opBltzall,      branch(kLtz) | kLikely | kLinks,  regs(kRs, kR31),             SI},
    {regimm(19),   "BGEZALL",    opBgezall,      branch(kGez) | kLikely | kLinks,  regs(kRs, kR31),             SI},

    // COP0 (opcode 16), by rs (bits 25-21); rs = 16 by funct
    {cop0(0),      "MFC0",       opMfc0,         kPlain,                           regs(kCop0, kRt),            C0},
    {cop0(4),      "MTC0",       opMtc0,         kPlain,                           regs(kRt, kCop0),            C0},
    {cop0Fn(1),    "TLBR",       opTlbr,         kPlain,                           regs(0, 0),                  N,      "TLBR not imp"},
    {cop0Fn(2),    "TLBWI",      opTlbwi,        kPlain,                           regs(0, 0),                  N,      "TLBWI not imp"},
    {cop0Fn(6),    "TLBWR",      opTlbwr,        kPlain,                           regs(0, 0),                  N,      "TLBWR not imp"},
    {cop0Fn(8),    "TLBP",       opTlbp,         kPlain,                           regs(0, 0),                  N,      "TLBP not imp"},
    {cop0Fn(24),   "ERET",       opEret,         kWholeStep,                       regs(kCop0, 0),              N},

    // COP1 (opcode 17), by rs (bits 25-21); rs = 8 by bits 17-16, the formats by funct
    {cop1(0),      "MFC1",       opMfc1,         kPlain,                           regs(kFpu, kRt),             C1},
    {cop1(1),      "DMFC1",      opDmfc1,        kPlain,                           regs(0, 0),                  NotListed},
    {cop1(2),      "CFC1",       opCfc1,         kPlain,                           regs(0, 0),                  NotListed},
    {cop1(4),      "MTC1",       opMtc1,         kPlain,                           regs(kRt, kFpu),             C1},
    {cop1(5),      "DMTC1",      opDmtc1,        kPlain,                           regs(0, 0),                  NotListed},
    {cop1(6),      "CTC1",       opCtc1,         kPlain,                           regs(0, 0),                  NotListed},
    // There is no condition bit: the BC1 handlers neither branch nor run a delay slot.
    {bc1(0),       "BC1F",       opBc1f,         kPlain,                           regs(0, 0),                  NotListed},
    {bc1(1),       "BC1T",       opBc1t,         kPlain,                           regs(0, 0),                  NotListed},
    {bc1(2),       "BC1FL",      opBc1fl,        kPlain,                           regs(0, 0),                  NotListed},
    {bc1(3),       "BC1TL",      opBc1tl,        kPlain,                           regs(0, 0),                  NotListed},

    {cop1S(0),     "ADD.S",      opAddS,         kPlain,                           regs(kFpu, kFpu),            FP3},
    {cop1S(1),     "SUB.S",      opSubS,         kPlain,                           regs(kFpu, kFpu),            FP3},
    {cop1S(2),     "MUL.S",      opMulS,         kPlain,                           regs(kFpu, kFpu),            FP3},
    {cop1S(3),     "DIV.S",      opDivS,         kPlain,                           regs(kFpu, kFpu),            FP3},
    {cop1S(4),     "SQRT.S",     opSqrtS,        kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(5),     "ABS.S",      opAbsS,         kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(6),     "MOV.S",      opMovS,         kPlain,                           regs(kFpu, kFpu),            FP2},
    {cop1S(7),     "NEG.S",      opNegS,         kPlain,                           regs(kFpu, kFpu),            FP2},
    {cop1S(8),     "ROUND.L.S",  opRoundLS,      kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(9),     "TRUNC.L.S",  opTruncLS,      kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(10),    "CEIL.L.S",   opCeilLS,       kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(11),    "FLOOR.L.S",  opFloorLS,      kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(12),    "ROUND.W.S",  opRoundWS,      kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(13),    "TRUNC.W.S",  opTruncWS,      kPlain,                           regs(kFpu, kFpu),            FP2},
    {cop1S(14),    "CEIL.W.S",   opCeilWS,       kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(15),    "FLOOR.W.S",  opFloorWS,      kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(33),    "CVT.D.S",    opCvtDS,        kPlain,                           regs(kFpu | kCop0, kFpu),    FP2},
    {cop1S(36),    "CVT.W.S",    opCvtWS,        kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(37),    "CVT.L.S",    opCvtLS,        kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(48),    "C.F.S",      opCFS,          kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(49),    "C.UN.S",     opCUnS,         kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(50),    "C.EQ.S",     opCEqS,         kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(51),    "C.UEQ.S",    opCUeqS,        kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(52),    "C.OLT.S",    opCOltS,        kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(53),    "C.ULT.S",    opCUltS,        kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(54),    "C.OLE.S",    opCOleS,        kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(55),    "C.ULE.S",    opCUleS,        kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(56),    "C.SF.S",     opCSfS,         kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(57),    "C.NGLE.S",   opCNgleS,       kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(58),    "C.SEQ.S",    opCSeqS,        kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(59),    "C.NGL.S",    opCNglS,        kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(60),    "C.LT.S",     opCLtS,         kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(61),    "C.NGE.S",    opCNgeS,        kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(62),    "C.LE.S",     opCLeS,         kPlain,                           regs(0, 0),                  NotListed},
    {cop1S(63),    "C.NGT.S",    opCNgtS,        kPlain,                           regs(0, 0),                  NotListed},

    {cop1D(0),     "ADD.D",      opAddD,         kPlain,                           regs(kFpu | kCop0, kFpu),    FP3},
    {cop1D(1),     "SUB.D",      opSubD,         kPlain,                           regs(kFpu | kCop0, kFpu),    FP3},
    {cop1D(2),     "MUL.D",      opMulD,         kPlain,                           regs(kFpu | kCop0, kFpu),    FP3},
    {cop1D(3),     "DIV.D",      opDivD,         kPlain,                           regs(kFpu | kCop0, kFpu),    FP3},
    {cop1D(4),     "SQRT.D",     opSqrtD,        kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(5),     "ABS.D",      opAbsD,         kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(6),     "MOV.D",      opMovD,         kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(7),     "NEG.D",      opNegD,         kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(8),     "ROUND.L.D",  opRoundLD,      kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(9),     "TRUNC.L.D",  opTruncLD,      kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(10),    "CEIL.L.D",   opCeilLD,       kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(11),    "FLOOR.L.D",  opFloorLD,      kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(12),    "ROUND.W.D",  opRoundWD,      kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(13),    "TRUNC.W.D",  opTruncWD,      kPlain,                           regs(kFpu | kCop0, kFpu),    FP2},
    {cop1D(14),    "CEIL.W.D",   opCeilWD,       kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(15),    "FLOOR.W.D",  opFloorWD,      kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(32),    "CVT.S.D",    opCvtSD,        kPlain,                           regs(kFpu | kCop0, kFpu),    FP2},
    {cop1D(36),    "CVT.W.D",    opCvtWD,        kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(37),    "CVT.L.D",    opCvtLD,        kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(48),    "C.F.D",      opCFD,          kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(49),    "C.UN.D",     opCUnD,         kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(50),    "C.EQ.D",     opCEqD,         kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(51),    "C.UEQ.D",    opCUeqD,        kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(52),    "C.OLT.D",    opCOltD,        kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(53),    "C.ULT.D",    opCUltD,        kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(54),    "C.OLE.D",    opCOleD,        kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(55),    "C.ULE.D",    opCUleD,        kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(56),    "C.SF.D",     opCSfD,         kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(57),    "C.NGLE.D",   opCNgleD,       kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(58),    "C.SEQ.D",    opCSeqD,        kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(59),    "C.NGL.D",    opCNglD,        kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(60),    "C.LT.D",     opCLtD,         kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(61),    "C.NGE.D",    opCNgeD,        kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(62),    "C.LE.D",     opCLeD,         kPlain,                           regs(0, 0),                  NotListed},
    {cop1D(63),    "C.NGT.D",    opCNgtD,        kPlain,                           regs(0, 0),                  NotListed},

    {cop1W(32),    "CVT.S.W",    opCvtSW,        kPlain,                           regs(kFpu, kFpu),            FP2},
    {cop1W(33),    "CVT.D.W",    opCvtDW,        kPlain,                           regs(kFpu | kCop0, kFpu),    FP2},
    {cop1L(32),    "CVT.S.L",    opCvtSL,        kPlain,                           regs(0, 0),                  NotListed},
    {cop1L(33),    "CVT.D.L",    opCvtDL,        kPlain,                           regs(0, 0),                  NotListed},
};
// clang-format on

// Rows whose facts contradict each other, or that collide with one another or a dispatcher,
// stop the build here.
constexpr bool consistent(const Facts& f) {
    const bool storeOk = f.storeWidth == 0 || f.storeWidth == 1 || f.storeWidth == 2 ||
                         f.storeWidth == 4 || f.storeWidth == 8;
    const bool isBranch = f.branch != Branch::kNone;
    return storeOk &&
           (!f.likely ||
            (isBranch && f.branch != Branch::kJump && f.branch != Branch::kRegister)) &&
           (!f.links || isBranch) && (f.storeWidth != 0 || (!f.physicalStore && !f.mergingStore)) &&
           !(isBranch && (f.storeWidth != 0 || f.wholeStep));
}

constexpr std::array<Info, kHandlerSlots> buildInfo() {
    std::array<Info, kHandlerSlots> table;
    table.fill({nullptr, unknownOpcode, {}, {}, Form::NotListed, nullptr, nullptr});
    std::array<bool, kHandlerSlots> taken{};
    for (std::size_t k = 1; k < kSubTableCount; ++k) {
        const std::size_t slot = parentSlotOf(kSubTables[k].id);
        taken[slot] = true;
        table[slot].handler = kDispatchers[k];
        table[slot].subTable = &kSubTables[k];
    }
    for (const Row& row : kRows) {
        if (row.slot >= kHandlerSlots || taken[row.slot]) throw "instruction row in a taken slot";
        if (!consistent(row.facts)) throw "instruction row with contradicting facts";
        if (row.facts.links && (row.regs.writes & (kRs | kRt | kRd | kR31)) !=
                                   (row.facts.branch == Branch::kRegister ? kRd : kR31))
            throw "a linking row that does not write its link register";
        taken[row.slot] = true;
        table[row.slot] = {row.mnemonic, row.handler,  row.facts, row.regs,
                           row.form,     row.listedAs, nullptr};
    }
    return table;
}
}  // namespace rows

// The facts of every slot of handlerTable.
inline constexpr std::array<Info, kHandlerSlots> kInfo = rows::buildInfo();

// The facts of the instruction a word encodes.
constexpr const Info& infoOf(std::uint32_t w) { return kInfo[slotOf(w)]; }

// handlerTable's contents: each slot's handler, dispatcher or unknownOpcode (HandlerTable.cpp
// defines handlerTable with them).
constexpr std::array<instrHandler, kHandlerSlots> handlers() {
    std::array<instrHandler, kHandlerSlots> table{};
    for (std::size_t slot = 0; slot < kHandlerSlots; ++slot) table[slot] = kInfo[slot].handler;
    return table;
}
}  // namespace instr

// Runs an instruction word through its handler, from the primary table down.
inline void dispatch(std::uint32_t w) { instr::dispatchThrough<instr::Sub::kPrimary>(w); }

// Fetches the word at pc and runs its handler; no counting, no r0 clearing, no pc advance.
inline void executeAtPc() { dispatch(fetchWord(pc)); }
