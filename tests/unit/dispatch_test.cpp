// Dispatch: the 548-slot handler table, its sub-dispatchers and the unknown-opcode handler.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "cpu/Handlers.h"
#include "cpu/InstructionTable.h"
#include "cpu/R4300i.h"
#include "emulation/Loop.h"
#include "memory/memory.h"
#include "support/TestMachine.h"

namespace {
constexpr std::uint32_t kEret = 0x42000018;
constexpr std::uint32_t kCode = 0x80001000;

bool contains(std::initializer_list<unsigned> set, unsigned v) {
    return std::find(set.begin(), set.end(), v) != set.end();
}
bool inRange(unsigned v, unsigned first, unsigned last) { return v >= first && v <= last; }

// The sub-table a slot belongs to, with the word that reaches it from the primary level.
struct SlotRoute {
    const char* table;
    unsigned index;
    std::uint32_t word;
};

// `filler` supplies every bit that the dispatchers must ignore.
SlotRoute routeTo(unsigned slot, std::uint32_t filler) {
    const auto op = [](std::uint32_t o) { return o << 26; };
    const auto rsField = [](std::uint32_t r) { return r << 21; };
    if (slot < 64) return {"primary", slot, op(slot) | (filler & 0x03FFFFFF)};
    if (slot < 128) {
        const unsigned i = slot - 64;
        return {"SPECIAL", i, op(0) | (filler & 0x03FFFFC0) | i};
    }
    if (slot < 160) {
        const unsigned i = slot - 128;
        return {"REGIMM", i, op(1) | (filler & 0x03E0FFFF) | (i << 16)};
    }
    if (slot < 192) {
        const unsigned i = slot - 160;
        return {"COP0", i, op(16) | rsField(i) | (filler & 0x001FFFFF)};
    }
    if (slot < 256) {
        const unsigned i = slot - 192;
        return {"COP0 function", i, op(16) | rsField(16) | (filler & 0x001FFFC0) | i};
    }
    if (slot < 288) {
        const unsigned i = slot - 256;
        return {"COP1", i, op(17) | rsField(i) | (filler & 0x001FFFFF)};
    }
    if (slot < 292) {
        const unsigned i = slot - 288;
        return {"BC1", i, op(17) | rsField(8) | (filler & 0x001CFFFF) | (i << 16)};
    }
    struct Format {
        const char* name;
        unsigned base;
        std::uint32_t rs;
    };
    static constexpr Format kFormats[] = {
        {"COP1 S", 292, 16}, {"COP1 D", 356, 17}, {"COP1 L", 420, 21}, {"COP1 W", 484, 20}};
    for (const Format& f : kFormats) {
        if (slot < f.base + 64) {
            const unsigned i = slot - f.base;
            return {f.name, i, op(17) | rsField(f.rs) | (filler & 0x001FFFC0) | i};
        }
    }
    return {"none", 0, 0};
}

// The slots that the machine's instruction maps leave without an instruction.
bool hasNoInstruction(unsigned slot) {
    const SlotRoute r = routeTo(slot, 0);
    const unsigned i = r.index;
    const std::string t = r.table;
    if (t == "primary") return contains({18, 19, 28, 29, 30, 31, 50, 51, 54, 58, 59, 62}, i);
    if (t == "SPECIAL") return contains({1, 5, 10, 11, 14, 21, 40, 41, 53, 55, 57, 61}, i);
    if (t == "REGIMM") return !(i <= 3 || (i >= 8 && i <= 12) || i == 14 || inRange(i, 16, 19));
    if (t == "COP0") return !contains({0, 4, 16}, i);
    if (t == "COP0 function") return !contains({1, 2, 6, 8, 24}, i);
    if (t == "COP1") return !contains({0, 1, 2, 4, 5, 6, 8, 16, 17, 20, 21}, i);
    if (t == "BC1") return false;
    if (t == "COP1 S") return !(i <= 15 || contains({33, 36, 37}, i) || i >= 48);
    if (t == "COP1 D") return !(i <= 15 || contains({32, 36, 37}, i) || i >= 48);
    return !contains({32, 33}, i);  // L and W
}

// Everything a handler of the sub-tables can change.
struct Snapshot {
    CpuState cpu;
    std::vector<std::string> messages;
    bool operator==(const Snapshot&) const = default;
};
void PrintTo(const Snapshot& s, std::ostream* os) {
    PrintTo(s.cpu, os);
    *os << " messages {";
    for (const std::string& m : s.messages) *os << '"' << m << "\" ";
    *os << '}';
}

Snapshot snapshot() { return {captureCpuState(), hostRecord.messages}; }

// Distinct, non-trivial register contents, so that a handler reached through the wrong slot or
// with a changed word leaves a different trace.
void seedState() {
    for (std::uint32_t i = 0; i < 32; ++i) {
        gpr[i].lo = (0x01000193u * (i + 1) + 0x11) ^ ((i & 1) ? 0x80000000u : 0);
        gpr[i].hi = 0x5A000000u | i;
        const double d = 1.25 + i;
        const float f = 3.5f - static_cast<float>(i);
        std::uint64_t dbits;
        std::uint32_t fbits;
        std::memcpy(&dbits, &d, 8);
        std::memcpy(&fbits, &f, 4);
        fgr[i].hi = static_cast<std::uint32_t>(dbits >> 32);
        fgr[i].lo = (i & 1) ? fbits : static_cast<std::uint32_t>(dbits);
        cop0[i] = 0x00010101u * (i + 7);
    }
    cop0[cop0reg::kStatus] = 0x34000000;
    cop0[cop0reg::kEpc] = 0x80003000;
    regHi = 0x13579BDF;
    regLo = 0x2468ACE0;
    pc = 0x80002000;
    branchTarget = 0;
    frameInstrCount = 0;
    hostRecord.messages.clear();
    // Jumps run their delay slot from wherever the seeded registers point, often the unmapped
    // page; keep earlier stores there from turning it into a random instruction.
    std::memset(unmappedPage, 0, sizeof unmappedPage);
}

class DispatchTest : public MachineTest {};

TEST_F(DispatchTest, SubDispatchersSitInTheirSlots) {
    const struct {
        std::size_t slot;
        instrHandler handler;
    } kCases[] = {
        {0, instr::dispatcherOf(instr::Sub::kSpecial)},
        {1, instr::dispatcherOf(instr::Sub::kRegimm)},
        {16, instr::dispatcherOf(instr::Sub::kCop0)},
        {17, instr::dispatcherOf(instr::Sub::kCop1)},
        {176, instr::dispatcherOf(instr::Sub::kCop0Function)},
        {264, instr::dispatcherOf(instr::Sub::kBc1)},
        {272, instr::dispatcherOf(instr::Sub::kCop1S)},
        {273, instr::dispatcherOf(instr::Sub::kCop1D)},
        {276, instr::dispatcherOf(instr::Sub::kCop1W)},
        {277, instr::dispatcherOf(instr::Sub::kCop1L)},
        {64, opSll},
        {216, opEret},
        {288, opBc1f},
        {291, opBc1tl},
        {292, opAddS},
        {356, opAddD},
        {452, opCvtSL},
        {516, opCvtSW},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE("slot " + std::to_string(c.slot));
        EXPECT_EQ(handlerTable[c.slot], c.handler);
    }
}

// Walks all 548 slots: the unknown slots hold unknownOpcode and show its message when reached
// from the primary level, the others do not; and dispatching from the primary level has exactly
// the effect of calling the slot's handler with the same word.
TEST_F(DispatchTest, EverySlotIsReachedWithTheUnchangedWord) {
    for (unsigned slot = 0; slot < kHandlerSlots; ++slot) {
        const bool unknown = hasNoInstruction(slot);
        EXPECT_EQ(handlerTable[slot] == unknownOpcode, unknown) << "slot " << slot;
        for (std::uint32_t filler : {0x00000000u, 0xFFFFFFFFu, 0x0129A5C3u, 0x02D6B43Cu}) {
            const SlotRoute r = routeTo(slot, filler);
            SCOPED_TRACE(std::string(r.table) + " index " + std::to_string(r.index) + ", slot " +
                         std::to_string(slot) + ", word " + std::to_string(r.word));

            seedState();
            dispatch(r.word);
            const Snapshot dispatched = snapshot();

            seedState();
            handlerTable[slot](r.word);
            const Snapshot direct = snapshot();

            EXPECT_EQ(dispatched, direct);
            // A sub-dispatcher's own slot forwards to slots that this walk checks one by one.
            if (contains({0, 1, 16, 17, 176, 264, 272, 273, 276, 277}, slot)) continue;
            const bool showedUnknown = std::count(dispatched.messages.begin(),
                                                  dispatched.messages.end(), "Unknown Opcode") > 0;
            EXPECT_EQ(showedUnknown, unknown);
            if (unknown) {
                EXPECT_EQ(dispatched.messages, std::vector<std::string>{"Unknown Opcode"});
            }
        }
    }
}

// --- The instruction table ---------------------------------------------------------------
// handlerTable is built from the table's rows; these check the table's decode and its facts
// against what the dispatchers and the handlers do.

constexpr std::uint32_t kFillers[] = {0x00000000u, 0xFFFFFFFFu, 0x0129A5C3u, 0x02D6B43Cu};

// The fillers above, where rs, rt and rd coincide, and four where rs, rt and rd are different
// registers (and not r31), so that a row's fields can be told apart.
constexpr std::uint32_t kRegisterFillers[] = {
    0x00000000u,
    0xFFFFFFFFu,
    0x0129A5C3u,
    0x02D6B43Cu,
    (5u << 21) | (4u << 16) | 0x1A55u,    // rs 5, rt 4, rd 3, sa 9
    (17u << 21) | (30u << 16) | 0x47EAu,  // rs 17, rt 30, rd 8, sa 31
    (12u << 21) | (7u << 16) | 0xA0FFu,   // rs 12, rt 7, rd 20, sa 3, offset negative
    (9u << 21) | (2u << 16) | 0x8001u,    // rs 9, rt 2, rd 16, sa 0, offset -32767
};
// The fields of `w` (as the table's Reg bits) that name a register of `gprs`.
std::uint16_t fieldsNaming(std::uint32_t gprs, std::uint32_t w) {
    const auto has = [gprs](std::uint32_t n) { return ((gprs >> n) & 1) != 0; };
    return (has(field::rs(w)) ? instr::kRs : 0) | (has(field::rt(w)) ? instr::kRt : 0) |
           (has(field::rd(w)) ? instr::kRd : 0) | (has(31) ? instr::kR31 : 0);
}

bool isDispatcherSlot(std::size_t slot) { return instr::kInfo[slot].subTable != nullptr; }

TEST_F(DispatchTest, SlotOfNamesTheSlotTheDispatchersReach) {
    for (unsigned slot = 0; slot < kHandlerSlots; ++slot) {
        if (isDispatcherSlot(slot)) continue;
        for (std::uint32_t filler : kFillers) {
            const SlotRoute r = routeTo(slot, filler);
            EXPECT_EQ(instr::slotOf(r.word), slot) << r.table << " index " << r.index;
        }
        // A row with a handler of its own exactly where the machine has an instruction (a row
        // may also name an encoding only the listing knows, such as LDC2).
        const instr::Info& info = instr::kInfo[slot];
        EXPECT_EQ(info.isInstruction() && info.handler != unknownOpcode, !hasNoInstruction(slot))
            << "slot " << slot;
    }
}

// A delay-slot step that only counts, so a branch's own effect is all that changes.
int delaySlotsRun = 0;
void countDelaySlot() { ++delaySlotsRun; }

// Whether a branch of kind `b` is taken for these register values.
bool takes(instr::Branch b, std::uint32_t rsValue, std::uint32_t rtValue) {
    const auto s = static_cast<std::int32_t>(rsValue);
    switch (b) {
        case instr::Branch::kNone:
            return false;
        case instr::Branch::kJump:
        case instr::Branch::kRegister:
            return true;
        case instr::Branch::kEq:
            return rsValue == rtValue;
        case instr::Branch::kNe:
            return rsValue != rtValue;
        case instr::Branch::kLez:
            return s <= 0;
        case instr::Branch::kGtz:
            return s > 0;
        case instr::Branch::kLtz:
            return s < 0;
        case instr::Branch::kGez:
            return s >= 0;
    }
    return false;
}

// Every slot's branch facts against its handler, for register values that make each condition
// true and false: a delay slot runs exactly when the branch is taken, pc lands on the target (or
// past a likely branch's slot, or stays), the return address is written where the facts say, and
// nothing else but ERET's whole step moves pc.
TEST_F(DispatchTest, BranchFactsAreWhatTheHandlersDo) {
    const struct {
        std::uint32_t rsValue, rtValue;
    } kValues[] = {{5, 5}, {5, 6}, {0, 0}, {0x80000000u, 0}, {1, 0x80000000u}};
    for (unsigned slot = 0; slot < kHandlerSlots; ++slot) {
        const instr::Info& info = instr::kInfo[slot];
        if (!info.isInstruction()) continue;
        for (std::uint32_t filler : kRegisterFillers) {
            const std::uint32_t w = routeTo(slot, filler).word;
            const std::optional<bool> known = instr::knownCondition(info, w);
            bool seenTaken = false, seenNotTaken = false;
            for (const auto& v : kValues) {
                SCOPED_TRACE(std::string(info.mnemonic) + " word " + std::to_string(w) + " rs " +
                             std::to_string(v.rsValue) + " rt " + std::to_string(v.rtValue));
                seedState();
                gpr[field::rt(w)].lo = v.rtValue;
                gpr[field::rs(w)].lo = v.rsValue;
                gpr[0].lo = 0;  // as at every step start
                const std::uint32_t rsBefore = gpr[field::rs(w)].lo;
                const std::uint32_t rtBefore = gpr[field::rt(w)].lo;
                const std::uint32_t at = pc;
                const CpuState before = captureCpuState();
                delaySlotsRun = 0;
                {
                    const DelaySlotStepScope counting(countDelaySlot);
                    handlerTable[slot](w);
                }

                if (!info.isBranch()) {
                    EXPECT_EQ(delaySlotsRun, 0);
                    EXPECT_EQ(pc != at, info.facts.wholeStep);
                    EXPECT_FALSE(known.has_value());
                    EXPECT_FALSE(instr::targetOf(info, w, at).has_value());
                    EXPECT_FALSE(instr::linkRegister(info, w).has_value());
                    continue;
                }
                const bool taken = takes(info.facts.branch, rsBefore, rtBefore);
                EXPECT_EQ(delaySlotsRun, taken ? 1 : 0);
                (taken ? seenTaken : seenNotTaken) = true;
                if (known) {
                    EXPECT_EQ(taken, *known) << "the condition known in advance";
                }
                // The target: the table's formula, or rs for JR and JALR.
                const std::optional<std::uint32_t> target = instr::targetOf(info, w, at);
                EXPECT_EQ(target.has_value(), info.facts.branch != instr::Branch::kRegister);
                std::uint32_t expectedPc = at;
                if (taken) {
                    expectedPc = target.value_or(rsBefore) - 4;
                } else if (info.facts.likely) {
                    expectedPc = at + 4;
                }
                EXPECT_EQ(pc, expectedPc);
                CpuState expected = before;
                expected.pc = expectedPc;
                if (const auto link = instr::linkRegister(info, w)) {
                    expected.gpr[*link].lo = at + 8;
                }
                EXPECT_EQ(captureCpuState(), expected);
            }
            // A condition not known in advance went both ways for some of the values.
            if (info.isBranch() && !known) {
                SCOPED_TRACE(std::string(info.mnemonic) + " word " + std::to_string(w));
                EXPECT_TRUE(info.isConditional());
                EXPECT_TRUE(seenTaken && seenNotTaken);
            }
        }
    }
}

// Every slot's store facts against the writes its handler notifies: exactly storedRange for a
// store, nothing for anything else.
std::vector<std::pair<std::uint32_t, std::uint32_t>> notifiedWrites;
void recordWrite(std::uint32_t address, std::uint32_t length) {
    notifiedWrites.emplace_back(address, length);
}

TEST_F(DispatchTest, StoreFactsAreTheWritesTheHandlersNotify) {
    int storesSeen = 0;
    for (unsigned slot = 0; slot < kHandlerSlots; ++slot) {
        const instr::Info& info = instr::kInfo[slot];
        if (!info.isInstruction()) continue;
        for (std::uint32_t filler : kFillers) {
            const std::uint32_t w = routeTo(slot, filler).word;
            SCOPED_TRACE(std::string(info.mnemonic) + " word " + std::to_string(w));
            seedState();
            // An address inside rdram, unaligned, so that the alignment of the range shows.
            gpr[field::rs(w)].lo = 0xA0001003 - field::simm(w);
            const instr::StoredRange range = instr::storedRange(info, effectiveAddress(w));
            notifiedWrites.clear();
            {
                const WriteListenerScope listening(recordWrite);
                const DelaySlotStepScope counting(countDelaySlot);
                handlerTable[slot](w);
            }
            if (!info.stores()) {
                EXPECT_TRUE(notifiedWrites.empty());
                continue;
            }
            ++storesSeen;
            ASSERT_EQ(notifiedWrites.size(), 1u);
            EXPECT_EQ(notifiedWrites[0].first, range.address);
            EXPECT_EQ(notifiedWrites[0].second, range.length);
            EXPECT_EQ(range.length, info.facts.storeWidth);
        }
    }
    // SB, SH, SWL, SW, SWR, SD and SWC1, each with every filler.
    EXPECT_EQ(storesSeen, 7 * 4);
}

// --- The register columns ---------------------------------------------------------------------
// Each row's reads and writes against its handler: run on a machine whose registers hold values
// chosen so that loads and stores stay in RDRAM, then again with one register (or one group:
// HI, LO, the COP1 registers, the COP0 registers) changed. A register is read when changing it
// changes anything else the step leaves behind (registers, pc, the bytes stored, the messages);
// it is written when the step changes it.

// Registers that keep every load and store in RDRAM, in three patterns: all different, all
// equal (so that BEQ is taken and BNE is not) and all zero (BLEZ and BGEZ taken).
enum class Pattern { kDistinct, kEqual, kZero };
constexpr Pattern kPatterns[] = {Pattern::kDistinct, Pattern::kEqual, Pattern::kZero};

std::uint8_t patternByte(std::uint32_t physical) {
    return static_cast<std::uint8_t>((physical * 0x9E3779B1u) >> 24);
}

void seedRegisters(Pattern p) {
    seedState();
    for (std::uint32_t i = 0; i < 32; ++i) {
        switch (p) {
            case Pattern::kDistinct:
                gpr[i] = {0x80100000u + i * 0x1234u, 0x5A000000u | i};
                break;
            case Pattern::kEqual:
                gpr[i] = {0x80100040u, 0x5A000000u};
                break;
            case Pattern::kZero:
                gpr[i] = {0, 0};
                break;
        }
    }
}

// What a step leaves behind: the processor state, the bytes it stored, its messages.
struct Outcome {
    CpuState cpu;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> stored;
    std::vector<std::string> messages;
    bool operator==(const Outcome&) const = default;
};

Outcome runSlot(std::size_t slot, std::uint32_t w) {
    notifiedWrites.clear();
    {
        const WriteListenerScope listening(recordWrite);
        const DelaySlotStepScope counting(countDelaySlot);
        handlerTable[slot](w);
    }
    Outcome o{captureCpuState(), {}, hostRecord.messages};
    for (const auto& [address, length] : notifiedWrites) {
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t k = 0; k < length; ++k) {
            const std::uint32_t at = (address + k) & mem::kPhysicalMask;
            if (at >= mem::kRdramSize) continue;
            bytes.push_back(loadByte(at));
            storeByte(at, patternByte(at));  // as it was, for the next run
        }
        o.stored.emplace_back(address, std::move(bytes));
    }
    return o;
}

// One register or group of the machine, changed for a second run.
struct Change {
    int gpr = -1;  // the general register, or -1 for a group
    std::uint16_t group = 0;
    int variant = 0;
};
void apply(const Change& c) {
    if (c.gpr >= 0) {
        Reg64& r = gpr[c.gpr];
        switch (c.variant) {
            case 0:
                r.lo += 0x40;
                break;
            case 1:
                r.lo ^= 0x1F;
                break;
            case 2:
                r.lo ^= 0x80000000u;
                break;
            default:
                r.hi ^= 0x00010001u;
                break;
        }
        return;
    }
    const std::uint32_t x = c.variant == 0 ? 0x00400001u : 0x80000010u;
    if (c.group == instr::kHi) regHi ^= x;
    if (c.group == instr::kLo) regLo ^= x;
    if (c.group == instr::kFpu) {
        for (Reg64& f : fgr) f = {f.lo ^ x, f.hi ^ x};
    }
    if (c.group == instr::kCop0) {
        for (std::uint32_t& r : cop0) r ^= x | 0x04000000u;  // Status's FR bit among them
    }
}

// The general registers and groups whose state differs between two outcomes.
struct Touched {
    std::uint32_t gprs = 0;
    std::uint16_t groups = 0;
};
Touched differences(const CpuState& a, const CpuState& b) {
    Touched t;
    for (std::uint32_t n = 0; n < 32; ++n) {
        if (!(a.gpr[n] == b.gpr[n])) t.gprs |= 1u << n;
    }
    if (a.hi != b.hi) t.groups |= instr::kHi;
    if (a.lo != b.lo) t.groups |= instr::kLo;
    if (a.fgr != b.fgr) t.groups |= instr::kFpu;
    if (a.cop0 != b.cop0) t.groups |= instr::kCop0;
    return t;
}

// Whether the second run's outcome shows the change: it differs from the first's anywhere but
// in the words (each half of a register, each COP0 register, HI, LO) that the step left alone
// in both runs, which keep the change as they held it.
void carry(std::uint32_t before1, std::uint32_t after1, std::uint32_t before2,
           std::uint32_t& after2) {
    if (after1 == before1 && after2 == before2) after2 = after1;
}
bool shows(const CpuState& before1, const Outcome& o1, const CpuState& before2, Outcome o2) {
    CpuState& a2 = o2.cpu;
    for (std::size_t n = 0; n < 32; ++n) {
        carry(before1.gpr[n].lo, o1.cpu.gpr[n].lo, before2.gpr[n].lo, a2.gpr[n].lo);
        carry(before1.gpr[n].hi, o1.cpu.gpr[n].hi, before2.gpr[n].hi, a2.gpr[n].hi);
        carry(before1.fgr[n].lo, o1.cpu.fgr[n].lo, before2.fgr[n].lo, a2.fgr[n].lo);
        carry(before1.fgr[n].hi, o1.cpu.fgr[n].hi, before2.fgr[n].hi, a2.fgr[n].hi);
        carry(before1.cop0[n], o1.cpu.cop0[n], before2.cop0[n], a2.cop0[n]);
    }
    carry(before1.hi, o1.cpu.hi, before2.hi, a2.hi);
    carry(before1.lo, o1.cpu.lo, before2.lo, a2.lo);
    return !(o1 == o2);
}

constexpr std::uint16_t kGroups[] = {instr::kHi, instr::kLo, instr::kFpu, instr::kCop0};

bool fieldsDiffer(std::uint32_t w) {
    const std::uint32_t s = field::rs(w), t = field::rt(w), d = field::rd(w);
    return s != t && s != d && t != d && s != 31 && t != 31 && d != 31;
}

// Per word, what the handler was seen to read and write lies within the row's columns; and each
// field and group of the columns was seen read (or written) for some word, the fields where
// they name different registers.
TEST_F(DispatchTest, RegisterColumnsAreWhatTheHandlersReadAndWrite) {
    for (std::uint32_t at = 0; at < mem::kRdramSize; ++at) storeByte(at, patternByte(at));
    std::vector<Change> changes;
    for (int n = 0; n < 32; ++n) {
        for (int v = 0; v < 4; ++v) changes.push_back({n, 0, v});
    }
    for (std::uint16_t g : kGroups) {
        for (int v = 0; v < 2; ++v) changes.push_back({-1, g, v});
    }
    constexpr std::uint16_t kAllGroups = instr::kHi | instr::kLo | instr::kFpu | instr::kCop0;
    int distinctWords = 0;
    for (unsigned slot = 0; slot < kHandlerSlots; ++slot) {
        const instr::Info& info = instr::kInfo[slot];
        if (!info.isInstruction()) continue;
        std::uint16_t groupsRead = 0, groupsWritten = 0, fieldsRead = 0, fieldsWritten = 0;
        for (std::uint32_t filler : kRegisterFillers) {
            const std::uint32_t w = routeTo(slot, filler).word;
            SCOPED_TRACE(std::string(info.mnemonic) + " word " + std::to_string(w));
            Touched read, written;
            for (Pattern p : kPatterns) {
                seedRegisters(p);
                const CpuState before = captureCpuState();
                const Outcome first = runSlot(slot, w);
                const Touched left = differences(before, first.cpu);
                written.gprs |= left.gprs;
                written.groups |= left.groups;
                for (const Change& c : changes) {
                    seedRegisters(p);
                    apply(c);
                    const CpuState before2 = captureCpuState();
                    if (!shows(before, first, before2, runSlot(slot, w))) continue;
                    if (c.gpr >= 0) {
                        read.gprs |= 1u << c.gpr;
                    } else {
                        read.groups |= c.group;
                    }
                }
            }
            const std::uint32_t declaredReads = instr::gprsRead(info, w);
            const std::uint32_t declaredWrites = instr::gprsWritten(info, w);
            EXPECT_EQ(read.gprs & ~declaredReads, 0u) << "general registers read beyond the row";
            EXPECT_EQ(written.gprs & ~declaredWrites, 0u)
                << "general registers written beyond the row";
            EXPECT_EQ(read.groups & ~info.regs.reads, 0) << "groups read beyond the row";
            EXPECT_EQ(written.groups & ~info.regs.writes, 0) << "groups written beyond the row";
            if (fieldsDiffer(w)) {
                ++distinctWords;
                fieldsRead |= fieldsNaming(read.gprs, w);
                fieldsWritten |= fieldsNaming(written.gprs, w);
            }
            groupsRead |= read.groups;
            groupsWritten |= written.groups;
        }
        SCOPED_TRACE(info.mnemonic);
        EXPECT_EQ(fieldsRead, info.regs.reads & ~kAllGroups) << "general registers read";
        EXPECT_EQ(fieldsWritten, info.regs.writes & ~kAllGroups) << "general registers written";
        EXPECT_EQ(groupsRead, info.regs.reads & kAllGroups) << "groups read";
        EXPECT_EQ(groupsWritten, info.regs.writes & kAllGroups) << "groups written";
    }
    EXPECT_GT(distinctWords, 0);
}

TEST_F(DispatchTest, WordZeroIsSllAndWritesRegisterZero) {
    EXPECT_EQ(handlerTable[instr::rows::special(0)], opSll);
    gpr[0].lo = 0;
    execute(0);
    EXPECT_EQ(gpr[0].lo, 0u);
    EXPECT_TRUE(hostRecord.messages.empty());

    // SLL r0, r3, 4: no handler spares r0; the loop's clearing is what keeps it zero.
    gpr[3].lo = 0x0000ABCD;
    const std::uint32_t sllToR0 = enc::r(0, 0, 3, 0, 4);
    dispatch(sllToR0);
    EXPECT_EQ(gpr[0].lo, 0x000ABCD0u);
    execute(sllToR0);
    EXPECT_EQ(gpr[0].lo, 0u);
}

TEST_F(DispatchTest, EretWordReturnsToEpc) {
    cop0[cop0reg::kEpc] = 0x80001230;
    cop0[cop0reg::kStatus] = 0x34000403;
    pc = 0x80000184;
    execute(kEret);
    EXPECT_EQ(pc, 0x80001230u);
    EXPECT_EQ(cop0[cop0reg::kStatus], 0x34000401u);
    EXPECT_TRUE(hostRecord.messages.empty());
}

TEST_F(DispatchTest, EncodingsWithoutInstructionShowUnknownOpcodeAndChangeNothing) {
    const struct {
        const char* name;
        std::uint32_t word;
    } kCases[] = {
        {"COP0 rs 17 funct 24", 0x42200018},
        {"primary opcode 18", enc::i(18, 3, 4, 0x1234)},
        {"SPECIAL funct 1", enc::r(1, 3, 4, 5)},
        {"REGIMM rt 4", enc::regimm(4, 3, 0x0010)},
        {"COP0 rs 1 (DMFC0)", (16u << 26) | (1u << 21) | (4u << 16) | (12u << 11)},
        {"COP1 format W funct 0", enc::fpu(20, 0, 1, 2, 3)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        seedState();
        const Snapshot before = snapshot();
        dispatch(c.word);
        Snapshot after = snapshot();
        EXPECT_EQ(after.messages, std::vector<std::string>{"Unknown Opcode"});
        after.messages.clear();
        EXPECT_EQ(after, before);
    }
}

TEST_F(DispatchTest, Bc1VariantComesFromBits17To16Alone) {
    // rs = 8 with every bit outside 17-16 set: only these two bits pick BC1F/T/FL/TL.
    for (std::uint32_t rest : {0x00000000u, 0x001CFFFFu, 0x00140A5Au}) {
        SCOPED_TRACE("other bits " + std::to_string(rest));
        const std::uint32_t bc1 = (17u << 26) | (8u << 21) | rest;
        seedState();
        const Snapshot before = snapshot();
        dispatch(bc1 | (3u << 16));  // BC1TL: no effect at all
        EXPECT_EQ(snapshot(), before);

        hostRecord.messages.clear();
        dispatch(bc1);  // BC1F: its own message
        EXPECT_EQ(hostRecord.messages, std::vector<std::string>{"BC1F not Implemented"});
    }
}

TEST_F(DispatchTest, ExecutionContinuesAfterUnknownOpcode) {
    pokeWords(kCode, {enc::i(18, 0, 0, 0), enc::i(9, 0, 2, 7), enc::i(9, 2, 2, 1)});
    pc = kCode;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(executeStep(), std::nullopt);
    EXPECT_EQ(hostRecord.messages, std::vector<std::string>{"Unknown Opcode"});
    EXPECT_EQ(gpr[2].lo, 8u);
    EXPECT_EQ(pc, kCode + 12);
}
}  // namespace
