// The recompiler against the interpreter: random valid programs (integer instructions, branches
// and jumps with their delay slots, likely and linking branches, loads and stores through three
// aliases, stores into the program's own code, PI DMA over the running code, the interrupts those
// transfers and the frame ticks raise, the compiled FPU arithmetic on edge values under both
// Status.FR layouts, the other FPU instructions and a handler message) run under both
// engines from the same machine, compared state for state at every frame tick, at instruction
// limits that fall anywhere in a block, and at the end.
//
// Calls: JAL or JALR to leaves after the body, each returning with JR r31 into the body, so the
// JR sites see several return addresses and their predictions are right and wrong.
//
// Loops: counted loops of one block walking a pointer through the data (see ProgramBuilder::loop),
// so that the recompiler's stepping pointers cross 4 KiB and page edges, meet the program's code
// and unaligned pointers, and run their blocks' plain versions.
//
// Every register, r0 included, is drawn as a source and as a destination, in the patterns
// rd = rs, rd = rt and rs = rt. Every instruction kind goes into the delay slot of every branch
// kind, a branch or jump included; slots read what their branch wrote (r31, JALR's rd, r0 when
// JALR links into it) and write their branch's operands. JALR links into r0, its own target
// register, r31 or any other.
//
// The seeds run in kShards tests side by side; CI runs kDefaultSeeds in all. A longer run is
//   PELKO64_DIFF_SEEDS=5000 build/tests/pelko64-unit-tests --gtest_filter='*RecompilerDiff*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cpu/R4300i.h"
#include "devices/DeviceRegisters.h"
#include "emulation/CpuState.h"
#include "emulation/FrameBuffer.h"
#include "emulation/Loop.h"
#include "memory/memory.h"
#include "recompiler/BlockScan.h"
#include "recompiler/Recompiler.h"
#include "support/TestMachine.h"
#include "support/TickRecorder.h"

namespace {
constexpr int kDefaultSeeds = 400;
// The data the loads and stores use, reached through 0x80.., 0xA0.. and the physical address:
// in a page of its own, or in the page of the program's code, between code words.
constexpr std::uint32_t kSeparateData = 0x00100000;
constexpr std::uint32_t kDataAfterCode = 0x1400;  // past the body's start, in the same page
constexpr std::uint32_t kCartCopy = 0x1000;       // image offset of the body's second version
constexpr std::uint32_t kHandler = 0x80000180;

// Register roles. Random instructions read every register and write r0 and every register
// without a role (kFree); the registers with a role (kKept) are written only between a copy into
// kSpare and the copy back, so their roles hold.
constexpr std::uint32_t kBase0 = 20, kBase1 = 21, kBase2 = 22;  // data through three aliases
constexpr std::uint32_t kPatch0 = 23, kPatch1 = 24;             // a code word, two aliases
constexpr std::uint32_t kJump = 25;          // the usual target register of JR and JALR
constexpr std::uint32_t kK0 = 26, kK1 = 27;  // the interrupt handler's
constexpr std::uint32_t kPatchWordA = 28, kPatchWordB = 29, kDev = 30;
constexpr std::uint32_t kSpare = 19;
constexpr std::uint32_t kKept[] = {kBase0,  kBase1,      kBase2,      kPatch0,
                                   kPatch1, kPatchWordA, kPatchWordB, kDev};
constexpr std::uint32_t kFree[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                   13, 14, 15, 16, 17, 18, 19, 25, 26, 27, 31};
// Jump registers: free and never written by the interrupt handler between their set-up and the
// jump.
constexpr std::uint32_t kJumpRegisters[] = {1, 7, 12, 15, 18, kJump, 31};
// The interrupt handler counts the interrupts it takes in this word.
constexpr std::uint32_t kIrqCountAddress = 0x80000100;

// The instruction kinds a random instruction is drawn from; every kind also goes into the delay
// slot of every branch kind.
enum class Op {
    kAluR,        // ADD .. SLTU
    kAluI,        // ADDI .. LUI
    kShift,       // SLL, SRL, SRA
    kShiftV,      // SLLV, SRLV, SRAV
    kLoad,        // LB .. LWU, LWL, LWR, LD
    kStore,       // SB, SH, SWL, SW, SWR, SD
    kMulDiv,      // MULT .. DIVU
    kHiLo,        // MFHI, MFLO, MTHI, MTLO
    kFpuMove,     // MTC1, MFC1
    kFpuArith,    // ADD.S, MUL.S, CVT.S.W
    kFpuMemory,   // LWC1, SWC1
    kSync,        // a handler that shows a message
    kPatchStore,  // SW into the program's own code
    kCount
};

// What a drawn instruction must read or write: kAny leaves it to chance.
constexpr std::uint32_t kAny = 0xFFFFFFFF;
struct Want {
    std::uint32_t reads = kAny;   // a source register
    std::uint32_t writes = kAny;  // the destination (a free register or r0)
};

bool isKept(std::uint32_t r) {
    return std::find(std::begin(kKept), std::end(kKept), r) != std::end(kKept);
}

// The part of rdram the programs and their stores reach.
constexpr std::size_t kRdramCompared = 0x200000;

class ProgramBuilder {
  public:
    ProgramBuilder(std::uint32_t seed, std::uint32_t start) : rng_(seed), start_(start) {}

    std::vector<std::uint32_t> body;
    std::uint32_t patchIndex = 0;  // index in body of the word the self-modifying stores write

    void build(int items) {
        for (int i = 0; i < items; ++i) item();
        body.push_back(enc::j(2, start_ >> 2));  // j start
        body.push_back(slotFor(enc::j(2, start_ >> 2), 0, false));
        if (patchIndex == 0) {
            patchIndex = static_cast<std::uint32_t>(body.size());
            body.push_back(patchA());
        }
        // The leaves the calls go to, after the body: an instruction or two that leave r31
        // alone, then JR r31 with its slot.
        std::uint32_t leafAt[kLeaves];
        for (std::uint32_t k = 0; k < kLeaves; ++k) {
            leafAt[k] = address(body.size());
            for (std::uint32_t n = 1 + pick(2); n > 0; --n) body.push_back(keepingR31());
            const std::uint32_t jr = enc::r(8, 31, 0, 0);
            body.push_back(jr);
            body.push_back(slotFor(jr, 0, false));
        }
        for (const Call& c : calls_) {
            const std::uint32_t to = leafAt[c.leaf];
            if (c.jumpRegister == 0) {
                body[c.index] = enc::j(3, to >> 2);
            } else {
                body[c.index] = enc::i(15, 0, c.jumpRegister, to >> 16);
                body[c.index + 1] = enc::i(13, c.jumpRegister, c.jumpRegister, to & 0xFFFF);
            }
        }
    }
    std::uint32_t address(std::size_t index) const {
        return start_ + static_cast<std::uint32_t>(4 * index);
    }
    static std::uint32_t patchA() { return enc::i(9, 5, 5, 1); }        // addiu r5, r5, 1
    static std::uint32_t patchB() { return enc::i(13, 6, 6, 0x8421); }  // ori r6, r6, 0x8421

  private:
    std::mt19937 rng_;
    std::uint32_t start_;
    std::uint32_t lastWritten_ = 1;
    // Calls: JAL (its index) or lui/ori of a jump register (their index) and JALR, to a leaf.
    static constexpr std::uint32_t kLeaves = 3;
    struct Call {
        std::size_t index;
        std::uint32_t leaf;
        std::uint32_t jumpRegister;  // 0 for JAL
    };
    std::vector<Call> calls_;

    std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }
    // Any register, r0 and the last one written more often than the others.
    std::uint32_t src() {
        switch (pick(8)) {
            case 0:
                return 0;
            case 1:
                return lastWritten_;
            default:
                return pick(32);
        }
    }
    std::uint32_t dest() {
        const std::uint32_t d = pick(8) == 0 ? 0 : kFree[pick(std::size(kFree))];
        lastWritten_ = d;
        return d;
    }
    std::uint32_t base() {
        const std::uint32_t b[] = {kBase0, kBase1, kBase2};
        return b[pick(3)];
    }

    // An instruction of kind `op` without control flow. Sources are drawn with rd = rs, rd = rt
    // and rs = rt patterns; `want` pins a source or the destination.
    std::uint32_t make(Op op, Want want) {
        static constexpr std::uint32_t kRFuncts[] = {32, 33, 34, 35, 36, 37, 38, 39, 42, 43};
        static constexpr std::uint32_t kImmOps[] = {8, 9, 10, 11, 12, 13, 14, 15};
        static constexpr std::uint32_t kLoads[] = {32, 33, 34, 35, 36, 37, 38, 39, 55};
        static constexpr std::uint32_t kStores[] = {40, 41, 42, 43, 46, 63};
        static constexpr std::uint32_t kMulDiv[] = {24, 25, 26, 27};
        const std::uint32_t d = want.writes != kAny ? want.writes : dest();
        std::uint32_t s = src();
        std::uint32_t t = src();
        switch (pick(6)) {
            case 0:
                s = d;
                break;
            case 1:
                t = d;
                break;
            case 2:
                t = s;
                break;
            default:
                break;
        }
        if (want.reads != kAny) (pick(2) ? s : t) = want.reads;
        switch (op) {
            case Op::kAluR:
                return enc::r(kRFuncts[pick(10)], s, t, d);
            case Op::kAluI: {
                const std::uint32_t imm[] = {0,      1,      0xFFFF,
                                             0x8000, 0x7FFF, static_cast<std::uint32_t>(rng_())};
                return enc::i(kImmOps[pick(8)], s, d, imm[pick(6)]);
            }
            case Op::kShift: {
                const std::uint32_t f[] = {0, 2, 3};
                return enc::r(f[pick(3)], 0, want.reads != kAny ? want.reads : t, d, pick(32));
            }
            case Op::kShiftV: {
                const std::uint32_t f[] = {4, 6, 7};
                return enc::r(f[pick(3)], s, t, d);
            }
            case Op::kLoad:
                // A load through the register a branch just wrote reads the program's code.
                return enc::i(kLoads[pick(9)], want.reads != kAny ? want.reads : base(), d,
                              want.reads != kAny ? pick(16) * 4 : pick(1024));
            case Op::kStore:
                return enc::i(kStores[pick(6)], base(), want.reads != kAny ? want.reads : t,
                              pick(1024));
            case Op::kMulDiv:
                return enc::r(kMulDiv[pick(4)], s, t, 0);
            case Op::kHiLo:
                // MFHI/MFLO write d; MTHI/MTLO read s.
                if (want.reads == kAny && (want.writes != kAny || pick(2) == 0)) {
                    return enc::r(pick(2) ? 16 : 18, 0, 0, d);
                }
                return enc::r(pick(2) ? 17 : 19, want.reads != kAny ? want.reads : s, 0, 0);
            case Op::kFpuMove:
                if (want.writes != kAny || (want.reads == kAny && pick(2) == 0)) {
                    return (17u << 26) | (d << 16) | (pick(32) << 11);  // mfc1 d
                }
                return (17u << 26) | (4u << 21) | ((want.reads != kAny ? want.reads : t) << 16) |
                       (pick(32) << 11);  // mtc1
            case Op::kFpuArith: {
                // Every compiled one: S ADD, SUB, MUL, DIV, MOV, NEG, TRUNC.W, CVT.D; D ADD,
                // SUB, MUL, DIV, TRUNC.W, CVT.S; W CVT.S, CVT.D.
                static constexpr std::uint32_t kinds[][2] = {
                    {16, 0}, {16, 1}, {16, 2}, {16, 3}, {16, 6},  {16, 7},  {16, 13}, {16, 33},
                    {17, 0}, {17, 1}, {17, 2}, {17, 3}, {17, 13}, {17, 32}, {20, 32}, {20, 33}};
                const auto* k = kinds[pick(std::size(kinds))];
                return enc::fpu(k[0], k[1], pick(32), pick(32), pick(32));
            }
            case Op::kFpuMemory:
                return enc::i(pick(2) ? 49 : 57, base(), pick(32), pick(256) * 4);
            case Op::kSync:
                return enc::r(15, 0, 0, 0);
            case Op::kPatchStore:
                return pick(2) ? enc::i(43, kPatch0, kPatchWordA, 0)
                               : enc::i(43, kPatch1, kPatchWordB, 0);
            default:
                break;
        }
        return enc::kNop;
    }

    // Which kinds read a pinned source and write a pinned destination.
    static bool reads(Op op) {
        return op != Op::kFpuArith && op != Op::kFpuMemory && op != Op::kSync &&
               op != Op::kPatchStore;
    }
    static bool writes(Op op) {
        return op == Op::kAluR || op == Op::kAluI || op == Op::kShift || op == Op::kShiftV ||
               op == Op::kLoad || op == Op::kHiLo || op == Op::kFpuMove;
    }

    // A random instruction of the usual mix: mostly integer, loads and stores.
    std::uint32_t simple() {
        static constexpr Op kMix[] = {
            Op::kAluR,   Op::kAluR,   Op::kAluR,    Op::kAluI,     Op::kAluI,     Op::kAluI,
            Op::kShift,  Op::kShiftV, Op::kLoad,    Op::kLoad,     Op::kStore,    Op::kStore,
            Op::kMulDiv, Op::kHiLo,   Op::kFpuMove, Op::kFpuArith, Op::kFpuMemory};
        return make(kMix[pick(std::size(kMix))], {});
    }

    // The delay slot of `branch`, whose operands are read before it and whose link (r31, or
    // JALR's rd, r0 included) is written before it: every kind, often reading the link or
    // writing an operand.
    std::uint32_t slotFor(std::uint32_t branch, std::uint32_t skip, bool mayBranch = true) {
        const std::uint32_t op = field::opcode(branch);
        const bool jalr = op == 0 && field::funct(branch) == 9;
        const bool links = jalr || op == 3 || (op == 1 && field::rt(branch) >= 16);
        const std::uint32_t link = jalr ? field::rd(branch) : 31;
        Want want;
        switch (pick(3)) {
            case 0:
                if (links) want.reads = link;
                break;
            case 1: {
                const std::uint32_t operand = pick(2) ? field::rs(branch) : field::rt(branch);
                if (!isKept(operand)) want.writes = operand;
                break;
            }
            default:
                break;
        }
        // One time in twelve the slot is itself a branch or jump, which its branch runs whole.
        if (mayBranch && pick(12) == 0) return branchInSlot(branch, skip);
        const auto kind = static_cast<Op>(pick(static_cast<std::uint32_t>(Op::kCount)));
        if (!reads(kind)) want.reads = kAny;
        if (!writes(kind)) want.writes = kAny;
        if (want.writes != kAny) lastWritten_ = want.writes;
        return make(kind, want);
    }

    // A branch or jump in the slot of `outer` (the last word of body), the `skip` words after it
    // skipped by the outer branch: every target lies at most at the end of them, where the outer
    // branch goes, and a register jump only where the outer one is a register jump through the same
    // register.
    std::uint32_t branchInSlot(std::uint32_t outer, std::uint32_t skip) {
        const std::uint32_t op = field::opcode(outer);
        const std::uint32_t offset = pick(skip + 1);
        switch (pick(4)) {
            case 0:
                if (op == 0) {
                    return pick(2) ? enc::r(8, field::rs(outer), 0, 0)
                                   : enc::r(9, field::rs(outer), 0, pick(2) ? 0 : 31);
                }
                [[fallthrough]];
            case 1: {
                const std::uint32_t ops[] = {4, 5, 6, 7, 20, 21, 22, 23};
                return enc::i(ops[pick(8)], src(), src(), offset);
            }
            case 2:
                return enc::regimm(pick(2) ? pick(4) : 16 + pick(4), src(), offset);
            default: {
                const std::uint32_t target = address(body.size() + 1 + skip);
                return enc::j(pick(2) ? 2 : 3, target >> 2);
            }
        }
    }

    void item() {
        switch (pick(20)) {
            case 0:
            case 1:
            case 2:
                branch();
                return;
            case 3:
            case 4:
                jump();
                return;
            case 5:  // a store into the program's own code, through either alias
                if (pick(3) != 0) break;
                body.push_back(make(Op::kPatchStore, {}));
                return;
            case 6:
                if (patchIndex == 0) {
                    patchIndex = static_cast<std::uint32_t>(body.size());
                    body.push_back(patchA());
                    return;
                }
                break;
            case 7:
                if (pick(4) == 0) dma();
                return;
            case 8:
                if (pick(8) == 0) body.push_back(make(Op::kSync, {}));
                return;
            case 9:
                clobberKept();
                return;
            case 10:
                call();
                return;
            case 11:
                if (pick(2) == 0) loop();
                return;
            default:
                break;
        }
        body.push_back(simple());
    }

    // A counted loop of one block that walks a pointer: p := a kept base plus 0-3 or a multiple
    // of 4, c := 2-17 passes; each pass a few instructions that leave p and c alone, loads and
    // stores through p (LWC1 and SWC1 among them) at small offsets either side, sometimes a
    // branch forward over some of them, ADDIU p by a small multiple of 4 up or down (sometimes
    // in the closing branch's slot, sometimes a second time, or a step too large to look up
    // once for many passes), then ADDIU c, -1 and BNE c back. Translated, p is a stepping
    // pointer: its page or store block looked up once per window, across 4 KiB and page edges,
    // beside the program's code, and not word aligned (the block's plain version).
    void loop() {
        static constexpr std::uint32_t kPointers[] = {2, 3, 9, 10, 11, 13, 14, 16};
        static constexpr std::uint32_t kLoads[] = {32, 33, 35, 36, 37, 39, 49};
        static constexpr std::uint32_t kStores[] = {40, 41, 43, 57};
        static constexpr std::int32_t kSteps[] = {4, 8, 16, -4, -8, -16, 64, -64, 256};
        const std::uint32_t ptr = kPointers[pick(std::size(kPointers))];
        std::uint32_t count = ptr;
        while (count == ptr) count = kPointers[pick(std::size(kPointers))];
        auto other = [&] {
            std::uint32_t d = dest();
            while (d == ptr || d == count) d = dest();
            return d;
        };
        const std::uint32_t offset = pick(4) == 0 ? pick(4) : 4 * pick(8);
        body.push_back(enc::i(9, base(), ptr, offset));      // addiu p, base, offset
        body.push_back(enc::i(13, 0, count, 2 + pick(16)));  // ori c, r0, passes
        const std::size_t top = body.size();
        const auto step = static_cast<std::uint32_t>(kSteps[pick(std::size(kSteps))]);
        const std::uint32_t stepP = enc::i(9, ptr, ptr, step & 0xFFFF);  // addiu p, p, step
        const bool stepInSlot = pick(4) == 0;
        const std::uint32_t items = 2 + pick(6);
        const std::uint32_t stepAt = pick(items);
        auto access = [&] {
            const std::uint32_t at = (pick(12) * 4 - 16) | (pick(6) == 0 ? pick(4) : 0);
            if (pick(2) == 0) {
                const std::uint32_t op = kLoads[pick(std::size(kLoads))];
                return enc::i(op, ptr, op == 49 ? pick(32) : other(), at & 0xFFFF);
            }
            const std::uint32_t op = kStores[pick(std::size(kStores))];
            return enc::i(op, ptr, op == 57 ? pick(32) : src(), at & 0xFFFF);
        };
        auto plain = [&] {
            static constexpr Op kKinds[] = {Op::kAluR,   Op::kAluI, Op::kShift,   Op::kShiftV,
                                            Op::kMulDiv, Op::kHiLo, Op::kFpuMove, Op::kFpuArith};
            const Op kind = kKinds[pick(std::size(kKinds))];
            return make(kind, {kAny, writes(kind) ? other() : kAny});
        };
        for (std::uint32_t k = 0; k < items; ++k) {
            if (k == stepAt && !stepInSlot) body.push_back(stepP);
            if (pick(6) == 0) {
                // A branch forward over the next one or two words, its slot a plain one.
                const std::uint32_t over = 1 + pick(2);
                body.push_back(enc::i(pick(2) ? 4 : 5, src(), src(), over + 1));
                body.push_back(plain());
            }
            body.push_back(pick(3) == 0 ? plain() : access());
            if (pick(10) == 0) body.push_back(stepP);  // a second writer of p
        }
        body.push_back(enc::i(9, count, count, 0xFFFF));  // addiu c, c, -1
        const auto back =
            static_cast<std::uint32_t>(top) - static_cast<std::uint32_t>(body.size()) - 1;
        body.push_back(enc::i(5, count, 0, back & 0xFFFF));  // bne c, r0, top
        body.push_back(stepInSlot ? stepP : plain());
    }

    // A random instruction of the usual mix that leaves r31 (a call's link) alone.
    std::uint32_t keepingR31() {
        const std::uint32_t free[] = {1, 2, 3, 4, 7, 12, 15, 18, kJump};
        const Op kinds[] = {Op::kAluR,   Op::kAluI,    Op::kLoad,     Op::kStore,    Op::kHiLo,
                            Op::kMulDiv, Op::kFpuMove, Op::kFpuArith, Op::kFpuMemory};
        return make(kinds[pick(std::size(kinds))], {kAny, free[pick(std::size(free))]});
    }

    // A call of a leaf: JAL, or JALR (linking r31) through a jump register set by lui/ori; the
    // slot leaves r31 alone, and the leaf returns with JR r31 after the slot, into the body.
    void call() {
        const std::uint32_t leaf = pick(kLeaves);
        if (pick(2) == 0) {
            calls_.push_back({body.size(), leaf, 0});
            body.push_back(enc::kNop);  // the JAL, once the leaves are placed
        } else {
            const std::uint32_t registers[] = {1, 7, 12, 15, 18, kJump};
            const std::uint32_t j = registers[pick(std::size(registers))];
            calls_.push_back({body.size(), leaf, j});
            body.push_back(enc::kNop);  // lui and ori j, once the leaves are placed
            body.push_back(enc::kNop);
            body.push_back(enc::r(9, j, 0, 31));
        }
        body.push_back(keepingR31());
    }

    // A kept register written and put back: copied into kSpare, overwritten by an instruction that
    // may read anything, copied back.
    void clobberKept() {
        const std::uint32_t r = kKept[pick(std::size(kKept))];
        body.push_back(enc::r(37, r, 0, kSpare));  // or spare, r, r0
        const Op kinds[] = {Op::kAluR, Op::kAluI, Op::kShift, Op::kShiftV, Op::kLoad, Op::kHiLo};
        body.push_back(make(kinds[pick(6)], {kAny, r}));
        body.push_back(enc::r(37, kSpare, 0, r));  // or r, spare, r0
        lastWritten_ = r;
    }

    // A conditional branch forward over 0-3 instructions, with a delay slot. The operands are any
    // registers: r0 and a register compared with itself make the "b" forms, always or never
    // taken, and registers are often exactly zero.
    void branch() {
        const std::uint32_t skip = pick(4);
        const std::uint32_t offset = skip + 1;
        static constexpr std::uint32_t kOps[] = {4, 5, 6, 7, 20, 21, 22, 23};
        static constexpr std::uint32_t kRegimm[] = {0, 1, 2, 3, 16, 17, 18, 19};
        std::uint32_t w = 0;
        if (pick(3) == 0) {
            w = enc::regimm(kRegimm[pick(8)], src(), offset);
        } else {
            const std::uint32_t op = kOps[pick(8)];
            const bool twoRegisters = op == 4 || op == 5 || op == 20 || op == 21;
            const std::uint32_t first = src();
            const std::uint32_t second = !twoRegisters ? 0 : pick(6) == 0 ? first : src();
            w = enc::i(op, first, second, offset);
        }
        body.push_back(w);
        body.push_back(slotFor(w, skip));
        for (std::uint32_t i = 0; i < skip; ++i) body.push_back(simple());
    }

    // J, JAL, JR or JALR forward over 0-2 instructions. JALR links into r31, r0, its own target
    // register or any free register.
    void jump() {
        const std::uint32_t skip = pick(3);
        const std::uint32_t kind = pick(5);
        std::uint32_t w = 0;
        if (kind >= 2) {
            // lui/ori j := the target, then the register jump.
            const std::uint32_t j = kJumpRegisters[pick(std::size(kJumpRegisters))];
            const std::size_t at = body.size() + 2;
            const std::uint32_t target = address(at + 2 + skip);
            body.push_back(enc::i(15, 0, j, target >> 16));
            body.push_back(enc::i(13, j, j, target & 0xFFFF));
            const std::uint32_t links[] = {0, 0, j, 31, kFree[pick(std::size(kFree))]};
            w = kind == 2 ? enc::r(8, j, 0, 0) : enc::r(9, j, 0, links[pick(5)]);
        } else {
            const std::uint32_t target = address(body.size() + 2 + skip);
            w = enc::j(kind == 0 ? 2 : 3, target >> 2);
        }
        body.push_back(w);
        body.push_back(slotFor(w, skip));
        for (std::uint32_t i = 0; i < skip; ++i) body.push_back(simple());
    }

    // PI DMA of the body's second version over the running body; raises the PI interrupt. Half
    // the time the store that starts it is the delay slot of a branch to the next instruction, so
    // the interrupt is pending where one block would go straight on to the next.
    void dma() {
        const std::uint32_t dram = start_ & mem::kPhysicalMask;
        body.push_back(enc::i(15, 0, kDev, 0xA460));
        body.push_back(enc::i(15, 0, 16, dram >> 16));
        body.push_back(enc::i(13, 16, 16, dram & 0xFFFF));
        body.push_back(enc::i(43, kDev, 16, pi::kDramAddress));
        body.push_back(enc::i(15, 0, 17, (mem::kCartBase + kCartCopy) >> 16));
        body.push_back(enc::i(13, 17, 17, kCartCopy));
        body.push_back(enc::i(43, kDev, 17, pi::kCartAddress));
        body.push_back(enc::i(13, 0, 18, 4 * 64 - 1));
        if (pick(2) == 0) body.push_back(enc::i(4, 0, 0, 1));  // beq r0, r0, past the slot
        body.push_back(enc::i(43, kDev, 18, pi::kWriteLength));
    }
};

// Acknowledges PI and VI, lets the line follow MI_INTR, counts in memory and returns.
const std::vector<std::uint32_t> kInterruptHandler = {
    enc::i(15, 0, kK0, 0xA460),
    enc::i(43, kK0, 0, pi::kStatus),
    enc::i(15, 0, kK0, 0xA440),
    enc::i(43, kK0, 0, vi::kCurrentLine),
    enc::i(15, 0, kK0, 0xA430),
    enc::i(43, kK0, 0, mi::kIntrMask),
    enc::i(15, 0, kK0, kIrqCountAddress >> 16),
    enc::i(35, kK0, kK1, kIrqCountAddress & 0xFFFF),
    enc::i(9, kK1, kK1, 1),
    enc::i(43, kK0, kK1, kIrqCountAddress & 0xFFFF),
    0x42000018,  // eret
};

// Registers start with values that make conditions fall both ways: zero, one, minus one, the
// sign bit and its neighbours often, anything otherwise.
std::uint32_t initialValue(std::mt19937& rng) {
    const std::uint32_t edges[] = {0, 0, 1, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 2, 0xFFFFFFFE};
    switch (rng() % 4) {
        case 0:
            return edges[rng() % 8];
        case 1:
            return rng() % 16;
        default:
            return rng();
    }
}

constexpr int kItems = 48;  // the random items of one program
// Half the programs straddle a 64 KiB page end.
std::uint32_t programStart(std::uint32_t seed) {
    return seed % 2 == 0 ? 0x80002000 : 0x8001FF00 - 4 * (seed % 64);
}

// Puts program `seed` into a fresh machine, powered on, pc at the body.
std::uint32_t loadProgram(std::uint32_t seed) {
    resetMachine();
    mapTestImage();
    const std::uint32_t start = programStart(seed);
    ProgramBuilder p(seed, start);
    p.build(kItems);
    startEmulation();
    pokeWords(start, p.body);
    pokeWords(kHandler, kInterruptHandler);
    // The second version: the same body with the other patch word.
    std::vector<std::uint32_t> second = p.body;
    second[p.patchIndex] = ProgramBuilder::patchB();
    pokeWords(0xB0000000 + kCartCopy, second);

    std::mt19937 rng(seed ^ 0x5A5A5A5A);
    for (const std::uint32_t r : kFree) {
        gpr[r].lo = initialValue(rng);
        gpr[r].hi = rng() % 2 == 0 ? 0 : rng();
    }
    // FPU registers: edge values as singles in the low words and as doubles' high words (the
    // low words often zero), NaNs of both kinds, infinities, subnormals, values just in and out
    // of the integer range, 1.0 and 2^-53 + 2^-64, whose sum rounds twice; FR = 0 in half the
    // programs.
    std::mt19937 frng(seed ^ 0x0F0F0F0F);
    const std::uint32_t singles[] = {0,          0x80000000, 0x3F800000, 0x7F800000, 0xFF800000,
                                     0x7FC00000, 0x7F800001, 0xFFC01234, 0x00000001, 0x807FFFFF,
                                     0x4F000000, 0xCF000001, 0x4F32D05E, 0x0D800000, 0x2B800000};
    const std::uint32_t doubles[] = {0,          0x3FF00000, 0x7FF00000, 0x7FF80000, 0xFFF00000,
                                     0x80000000, 0x000FFFFF, 0x41E00000, 0xC1E00000, 0x41DFFFFF,
                                     0x3CA00200, 0x37380000, 0x00100000, 0xBFF00000};
    for (Reg64& f : fgr) {
        f.lo = frng() % 3 == 0 ? static_cast<std::uint32_t>(frng())
               : frng() % 2    ? singles[frng() % std::size(singles)]
                               : 0;
        f.hi = frng() % 3 == 0 ? static_cast<std::uint32_t>(frng())
                               : doubles[frng() % std::size(doubles)];
    }
    if ((seed / 4) % 2 == 1) cop0[cop0reg::kStatus] &= ~status::kFr;
    const std::uint32_t data =
        (seed / 2) % 2 == 0 ? kSeparateData : (start + kDataAfterCode) & mem::kPhysicalMask;
    gpr[kBase0].lo = 0x80000000 | data;
    gpr[kBase1].lo = 0xA0000000 | data;
    gpr[kBase2].lo = data;
    gpr[kPatch0].lo = p.address(p.patchIndex);
    gpr[kPatch1].lo = (p.address(p.patchIndex) & mem::kPhysicalMask) | 0xA0000000;
    gpr[kPatchWordA].lo = ProgramBuilder::patchA();
    gpr[kPatchWordB].lo = ProgramBuilder::patchB();
    cop0[cop0reg::kStatus] |= status::kIe | 0x400;  // interrupts on, IP2 enabled
    pc = start;
    return start;
}

struct EngineRun {
    std::vector<Snapshot> ticks;
    std::vector<Snapshot> stops;
    std::vector<std::string> messages;
};

// Runs program `seed` under `engine` through the given instruction limits, one call each.
EngineRun runProgram(std::uint32_t seed, Engine engine, const std::vector<std::uint64_t>& limits) {
    EngineRun run;
    loadProgram(seed);
    setEngine(engine);
    {
        const TickRecorder recorder(run.ticks, kRdramCompared);
        for (const std::uint64_t limit : limits) {
            loopControl.instructionLimit = limit;
            EXPECT_EQ(runEmulation(), StopReason::kInstructionLimit);
            run.stops.push_back(snapshot(kRdramCompared));
        }
    }
    setEngine(defaultEngine());
    run.messages = hostRecord.messages;
    return run;
}

// The seeds run as kShards tests, so ctest runs them side by side.
constexpr int kShards = 8;

int seedCount() {
    const char* n = std::getenv("PELKO64_DIFF_SEEDS");
    return n != nullptr ? std::max(1, std::atoi(n)) : kDefaultSeeds;
}

class RecompilerDifferential : public ::testing::TestWithParam<int> {};

TEST_P(RecompilerDifferential, RandomProgramsMatchTheInterpreter) {
    if (!recompiler::available()) GTEST_SKIP() << "no recompiler on this host";
    const std::uint64_t translatedBefore = recompiler::blocksTranslated();
    const std::uint64_t steppingBefore = recompiler::steppingLoopsTranslated();
    const std::uint64_t keptBefore = recompiler::keptLinks();
    for (int s = GetParam(); s < seedCount(); s += kShards) {
        const auto seed = static_cast<std::uint32_t>(s);
        std::mt19937_64 rng(seed);
        // Limits anywhere in a block, just past the second frame tick, and a resume after each.
        // A frame ends with the step that reaches its length, and a branch whose delay slot is
        // a branch runs as one step of three instructions: each tick may come two late (seed
        // 7666's first frame was 625002 long, and a limit one past 2 * kFrameLength missed its
        // second tick).
        std::vector<std::uint64_t> limits{1 + rng() % 5000, 5001 + rng() % 200000,
                                          kFrameLength * 2 + 8 + rng() % 100};
        const EngineRun reference = runProgram(seed, Engine::kInterpreter, limits);
        const EngineRun translated = runProgram(seed, Engine::kRecompiler, limits);
        ASSERT_EQ(reference.ticks.size(), 2u) << "seed " << seed;
        ASSERT_EQ(translated.ticks.size(), reference.ticks.size()) << "seed " << seed;
        for (std::size_t i = 0; i < reference.ticks.size(); ++i) {
            ASSERT_EQ(translated.ticks[i].cpu, reference.ticks[i].cpu)
                << "seed " << seed << ", frame tick " << i;
            ASSERT_EQ(translated.ticks[i].counters, reference.ticks[i].counters)
                << "seed " << seed << ", counts at frame tick " << i;
            ASSERT_TRUE(translated.ticks[i].rdram == reference.ticks[i].rdram)
                << "seed " << seed << ", rdram at frame tick " << i;
        }
        for (std::size_t i = 0; i < limits.size(); ++i) {
            ASSERT_EQ(translated.stops[i].cpu, reference.stops[i].cpu)
                << "seed " << seed << ", stop at " << limits[i];
            ASSERT_EQ(translated.stops[i].counters, reference.stops[i].counters)
                << "seed " << seed << ", counts at the stop at " << limits[i];
            ASSERT_TRUE(translated.stops[i].rdram == reference.stops[i].rdram)
                << "seed " << seed << ", rdram at the stop at " << limits[i];
        }
        ASSERT_EQ(translated.messages, reference.messages) << "seed " << seed;
    }
    // The recompiler really ran blocks, not only interpreter steps, and linked some of them past
    // their loads (kept registers).
    EXPECT_GT(recompiler::blocksTranslated(), translatedBefore + 10);
    EXPECT_GT(recompiler::keptLinks(), keptBefore);
    // And loops with stepping pointers among them (the loop items).
    EXPECT_GT(recompiler::steppingLoopsTranslated(), steppingBefore + 10);
}
INSTANTIATE_TEST_SUITE_P(Shards, RecompilerDifferential, ::testing::Range(0, kShards));

// The programs exercise what they are meant to: every one takes the video interrupt of its frame
// tick, and those that start PI transfers over their own code take more.
TEST(RecompilerDifferentialPrograms, ProgramsTakeInterruptsFromTicksAndTransfers) {
    int withTransfers = 0;
    constexpr int kSample = 12;
    for (std::uint32_t seed = 0; seed < static_cast<std::uint32_t>(kSample); ++seed) {
        const EngineRun r = runProgram(seed, Engine::kInterpreter, {kFrameLength + 1000});
        const std::uint32_t taken = loadWord(kIrqCountAddress);
        EXPECT_GE(taken, 1u) << "seed " << seed;
        if (taken > 1) ++withTransfers;
    }
    EXPECT_GE(withTransfers, kSample / 4);
}
// What the generator draws, tallied over the CI seeds' programs: the cases the random programs
// exist for must be among them.
namespace tally {
// The branch kind of `w` ("beq" .. "jalr"), empty when it is none.
std::string branchKind(std::uint32_t w) {
    static const char* const kOps[] = {"", "", "j", "jal", "beq", "bne", "blez", "bgtz"};
    static const char* const kLikely[] = {"beql", "bnel", "blezl", "bgtzl"};
    static const char* const kRegimm[] = {"bltz", "bgez", "bltzl", "bgezl"};
    static const char* const kRegimmLink[] = {"bltzal", "bgezal", "bltzall", "bgezall"};
    const std::uint32_t op = field::opcode(w);
    if (op == 0) {
        if (field::funct(w) == 8) return "jr";
        if (field::funct(w) == 9) return "jalr";
        return "";
    }
    if (op == 1) {
        if (field::rt(w) <= 3) return kRegimm[field::rt(w)];
        if (field::rt(w) >= 16 && field::rt(w) <= 19) return kRegimmLink[field::rt(w) - 16];
        return "";
    }
    if (op >= 2 && op <= 7) return kOps[op];
    if (op >= 20 && op <= 23) return kLikely[op - 20];
    return "";
}

// The kind of `w`: an Op, or Op::kCount for a branch or jump, -1 for anything else.
int kindOf(std::uint32_t w) {
    if (!branchKind(w).empty()) return static_cast<int>(Op::kCount);
    const std::uint32_t op = field::opcode(w);
    const std::uint32_t f = field::funct(w);
    if (w == enc::r(15, 0, 0, 0)) return static_cast<int>(Op::kSync);
    if (op == 43 && (field::rs(w) == kPatch0 || field::rs(w) == kPatch1)) {
        return static_cast<int>(Op::kPatchStore);
    }
    if (op == 0) {
        if (f == 0 || f == 2 || f == 3) return static_cast<int>(Op::kShift);
        if (f == 4 || f == 6 || f == 7) return static_cast<int>(Op::kShiftV);
        if (f >= 16 && f <= 19) return static_cast<int>(Op::kHiLo);
        if (f >= 24 && f <= 27) return static_cast<int>(Op::kMulDiv);
        if (f >= 32 && f <= 43) return static_cast<int>(Op::kAluR);
        return -1;
    }
    if (op >= 8 && op <= 15) return static_cast<int>(Op::kAluI);
    if ((op >= 32 && op <= 39) || op == 55) return static_cast<int>(Op::kLoad);
    if ((op >= 40 && op <= 46) || op == 63) return static_cast<int>(Op::kStore);
    if (op == 49 || op == 57) return static_cast<int>(Op::kFpuMemory);
    if (op == 17) {
        return field::rs(w) == 0 || field::rs(w) == 4 ? static_cast<int>(Op::kFpuMove)
                                                      : static_cast<int>(Op::kFpuArith);
    }
    return -1;
}

// The general register `w` writes, or 32 for none.
std::uint32_t written(std::uint32_t w) {
    switch (static_cast<Op>(kindOf(w))) {
        case Op::kAluR:
        case Op::kShift:
        case Op::kShiftV:
            return field::rd(w);
        case Op::kHiLo:
            return field::funct(w) == 16 || field::funct(w) == 18 ? field::rd(w) : 32;
        case Op::kAluI:
        case Op::kLoad:
            return field::rt(w);
        case Op::kFpuMove:
            return field::rs(w) == 0 ? field::rt(w) : 32;
        default:
            return 32;
    }
}

// Whether `w` reads general register `r`.
bool readsRegister(std::uint32_t w, std::uint32_t r) {
    const std::uint32_t s = field::rs(w), t = field::rt(w);
    switch (static_cast<Op>(kindOf(w))) {
        case Op::kAluR:
        case Op::kShiftV:
        case Op::kMulDiv:
        case Op::kStore:
            return s == r || t == r;
        case Op::kShift:
            return t == r;
        case Op::kHiLo:
            return (field::funct(w) == 17 || field::funct(w) == 19) && s == r;
        case Op::kAluI:
            return field::opcode(w) != 15 && s == r;
        case Op::kLoad:
            return s == r;
        case Op::kFpuMove:
            return field::rs(w) == 4 && t == r;
        default:
            return false;
    }
}
}  // namespace tally

TEST(RecompilerDifferentialPrograms, GeneratorDrawsEveryCase) {
    std::map<std::string, std::set<int>> slotKinds;
    std::set<std::uint32_t> destinations, sources;
    int jalrIntoR0ReadByItsSlot = 0, jalrIntoItsTarget = 0, slotsReadingTheLink = 0;
    int slotsWritingAnOperand = 0;
    // Conditional branches a block goes on past (its taken way a jump ahead within it or a side
    // exit), plain and likely, and those whose slot stores or loads.
    int sideExits = 0, likelySideExits = 0, sideExitsWithMemorySlots = 0;
    for (std::uint32_t seed = 0; seed < static_cast<std::uint32_t>(kDefaultSeeds); ++seed) {
        ProgramBuilder p(seed, programStart(seed));
        p.build(kItems);
        for (std::size_t i = 0; i + 1 < p.body.size(); ++i) {
            const std::uint32_t w = p.body[i];
            destinations.insert(tally::written(w));
            for (std::uint32_t r = 0; r < 32; ++r) {
                if (tally::readsRegister(w, r)) sources.insert(r);
            }
            const std::string kind = tally::branchKind(w);
            if (kind.empty()) continue;
            const std::uint32_t slot = p.body[i + 1];
            slotKinds[kind].insert(tally::kindOf(slot));
            if (recompiler::continuesPast(w)) {
                ++sideExits;
                if (kind.back() == 'l' && kind != "bltzal" && kind != "bgezal") ++likelySideExits;
                const int slotKind = tally::kindOf(slot);
                if (slotKind == static_cast<int>(Op::kLoad) ||
                    slotKind == static_cast<int>(Op::kStore)) {
                    ++sideExitsWithMemorySlots;
                }
            }
            if (kind == "jalr" && field::rd(w) == 0 && tally::readsRegister(slot, 0)) {
                ++jalrIntoR0ReadByItsSlot;
            }
            if (kind == "jalr" && field::rd(w) == field::rs(w)) ++jalrIntoItsTarget;
            const bool links = kind == "jal" || kind == "jalr" || kind.find("al") == 4;
            const std::uint32_t link = kind == "jalr" ? field::rd(w) : 31;
            if (links && tally::readsRegister(slot, link)) ++slotsReadingTheLink;
            const bool conditional = kind[0] == 'b';
            const std::uint32_t target = tally::written(slot);
            if (conditional && target != 0 &&
                (target == field::rs(w) || (kind.size() <= 4 && target == field::rt(w)))) {
                ++slotsWritingAnOperand;
            }
        }
    }
    const char* const kBranchKinds[] = {"beq",     "bne",   "blez",   "bgtz",   "beql",
                                        "bnel",    "blezl", "bgtzl",  "bltz",   "bgez",
                                        "bltzl",   "bgezl", "bltzal", "bgezal", "bltzall",
                                        "bgezall", "j",     "jal",    "jr",     "jalr"};
    for (const char* b : kBranchKinds) {
        for (int k = 0; k <= static_cast<int>(Op::kCount); ++k) {
            EXPECT_TRUE(slotKinds[b].count(k)) << "kind " << k << " in the slot of " << b;
        }
    }
    for (std::uint32_t r = 0; r < 32; ++r) {
        EXPECT_TRUE(sources.count(r)) << "r" << r << " as a source";
        if (!isKept(r)) {
            EXPECT_TRUE(destinations.count(r)) << "r" << r << " as a destination";
        }
    }
    EXPECT_GE(jalrIntoR0ReadByItsSlot, 20);
    EXPECT_GE(jalrIntoItsTarget, 20);
    EXPECT_GE(slotsReadingTheLink, 100);
    EXPECT_GE(slotsWritingAnOperand, 100);
    EXPECT_GE(sideExits, 1000);
    EXPECT_GE(likelySideExits, 500);
    EXPECT_GE(sideExitsWithMemorySlots, 150);
}

// Nearly 4 MiB of code, run three times round, needs more blocks than the code cache holds: the
// cache is flushed and rebuilt on the way, and the run ends as the interpreter's does. The loads
// take their base from 17 registers in turn, so that no block has two loads through one base
// (which would share a page lookup and take less room).
TEST(RecompilerDifferentialCache, FullCodeCacheIsFlushedAndTheRunGoesOn) {
    if (!recompiler::available()) GTEST_SKIP() << "no recompiler on this host";
    constexpr std::uint32_t kStart = 0x80010000, kEnd = 0x803FFF00, kData = 0x80000300;
    std::vector<std::uint32_t> code;
    constexpr std::uint32_t kBases = 17;  // r4 ... r20, each holding kData
    for (std::uint32_t a = kStart; a < kEnd; a += 8) {
        const std::uint32_t base = 4 + (a - kStart) / 8 % kBases;
        code.push_back(enc::i(35, base, 3, 0));  // lw r3, 0(base)
        code.push_back(enc::r(33, 1, 3, 1));     // addu r1, r1, r3
    }
    code.push_back(enc::j(2, kStart >> 2));
    code.push_back(enc::kNop);
    const std::uint64_t kLimit = 3 * code.size() + 5;
    RunPoint end[2];
    for (const Engine engine : {Engine::kInterpreter, Engine::kRecompiler}) {
        resetMachine();
        mapTestImage();
        startEmulation();
        pokeWords(kStart, code);
        pokeWords(kData, {1});
        for (std::uint32_t n = 4; n < 4 + kBases; ++n) gpr[n].lo = kData;
        pc = kStart;
        const std::uint64_t flushesBefore = recompiler::cacheFlushes();
        setEngine(engine);
        loopControl.instructionLimit = kLimit;
        EXPECT_EQ(runEmulation(), StopReason::kInstructionLimit);
        setEngine(defaultEngine());
        end[engine == Engine::kRecompiler] = runPoint();
        if (engine == Engine::kRecompiler) {
            EXPECT_GT(recompiler::cacheFlushes(), flushesBefore + 1);
        }
    }
    EXPECT_EQ(end[1], end[0]);
    EXPECT_GT(end[0].cpu.gpr[1].lo, 2 * (kEnd - kStart) / 8);  // two passes and more of adding 1
}
}  // namespace
