// Dispatch: the 548-slot handler table, its sub-dispatchers and the unknown-opcode handler.
#include <algorithm>
#include <cstring>
#include <initializer_list>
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
        for (std::uint32_t filler : kFillers) {
            const std::uint32_t w = routeTo(slot, filler).word;
            for (const auto& v : kValues) {
                SCOPED_TRACE(std::string(info.mnemonic) + " word " + std::to_string(w) + " rs " +
                             std::to_string(v.rsValue) + " rt " + std::to_string(v.rtValue));
                seedState();
                gpr[field::rt(w)].lo = v.rtValue;
                gpr[field::rs(w)].lo = v.rsValue;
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
                    continue;
                }
                const bool taken = takes(info.facts.branch, rsBefore, rtBefore);
                EXPECT_EQ(delaySlotsRun, taken ? 1 : 0);
                std::uint32_t expectedPc = at;
                if (taken) {
                    switch (info.facts.branch) {
                        case instr::Branch::kJump:
                            expectedPc = (((at + 4) & 0xF0000000) | (field::target(w) << 2)) - 4;
                            break;
                        case instr::Branch::kRegister:
                            expectedPc = rsBefore - 4;
                            break;
                        default:
                            expectedPc = at + (field::simm(w) << 2);
                            break;
                    }
                } else if (info.facts.likely) {
                    expectedPc = at + 4;
                }
                EXPECT_EQ(pc, expectedPc);
                CpuState expected = before;
                expected.pc = expectedPc;
                if (info.facts.links) {
                    const std::uint32_t link =
                        info.facts.branch == instr::Branch::kRegister ? field::rd(w) : 31;
                    expected.gpr[link].lo = at + 8;
                }
                EXPECT_EQ(captureCpuState(), expected);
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
