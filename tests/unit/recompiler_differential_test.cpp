// The recompiler against the interpreter: random valid programs (integer instructions, branches
// and jumps with their delay slots, likely and linking branches, loads and stores through three
// aliases, stores into the program's own code, PI DMA over the running code, the interrupts those
// transfers and the frame ticks raise, FPU instructions and a handler message) run under both
// engines from the same machine, compared state for state at every frame tick, at instruction
// limits that fall anywhere in a block, and at the end.
//
// CI runs kDefaultSeeds seeds; a longer run is
//   PELKO64_DIFF_SEEDS=2000 build/tests/pelko64-unit-tests --gtest_filter='RecompilerDiff*'
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cpu/R4300i.h"
#include "emulation/CpuState.h"
#include "emulation/FrameBuffer.h"
#include "emulation/MainAndVideo.h"
#include "memory/DeviceRegisters.h"
#include "memory/memory.h"
#include "recompiler/Recompiler.h"
#include "support/TestMachine.h"

namespace {
constexpr int kDefaultSeeds = 12;
// The data the loads and stores use, reached through 0x80.., 0xA0.. and the physical address:
// in a page of its own, or in the page of the program's code, between code words.
constexpr std::uint32_t kSeparateData = 0x00100000;
constexpr std::uint32_t kDataAfterCode = 0x1400;  // past the body's start, in the same page
constexpr std::uint32_t kCartCopy = 0x1000;       // image offset of the body's second version
constexpr std::uint32_t kHandler = 0x80000180;

// Register roles: the random instructions use r1-r15 (and r0 as a destination).
constexpr std::uint32_t kBase0 = 20, kBase1 = 21, kBase2 = 22;  // data through three aliases
constexpr std::uint32_t kPatch0 = 23, kPatch1 = 24;             // a code word, two aliases
constexpr std::uint32_t kJump = 25, kK0 = 26, kIrqCount = 27;
constexpr std::uint32_t kPatchWordA = 28, kPatchWordB = 29, kDev = 30;

// The machine's state at one point of a run.
struct Snapshot {
    CpuState cpu;
    std::vector<std::uint8_t> rdram;
    bool operator==(const Snapshot&) const = default;
};

std::vector<Snapshot>* tickLog = nullptr;

Snapshot snapshot() {
    return {captureCpuState(), std::vector<std::uint8_t>(rdram, rdram + 0x200000)};
}

void recordTick() {
    convertFrameOnly();
    if (tickLog != nullptr) tickLog->push_back(snapshot());
}

class ProgramBuilder {
  public:
    ProgramBuilder(std::uint32_t seed, std::uint32_t start) : rng_(seed), start_(start) {}

    std::vector<std::uint32_t> body;
    std::uint32_t patchIndex = 0;  // index in body of the word the self-modifying stores write

    void build(int items) {
        for (int i = 0; i < items; ++i) item();
        body.push_back(enc::j(2, start_ >> 2));  // j start
        body.push_back(simple());
        if (patchIndex == 0) {
            patchIndex = static_cast<std::uint32_t>(body.size());
            body.push_back(patchA());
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

    std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }
    std::uint32_t reg() { return 1 + pick(15); }
    std::uint32_t dest() { return pick(8) == 0 ? 0 : reg(); }
    std::uint32_t base() {
        const std::uint32_t b[] = {kBase0, kBase1, kBase2};
        return b[pick(3)];
    }

    // An instruction without control flow: integer, load, store, FPU or a multiply/divide.
    std::uint32_t simple() {
        static constexpr std::uint32_t kRFuncts[] = {32, 33, 34, 35, 36, 37, 38, 39, 42, 43};
        static constexpr std::uint32_t kImmOps[] = {8, 9, 10, 11, 12, 13, 14, 15};
        static constexpr std::uint32_t kLoads[] = {32, 33, 34, 35, 36, 37, 38, 39};
        static constexpr std::uint32_t kStores[] = {40, 41, 42, 43, 46};
        static constexpr std::uint32_t kShifts[] = {0, 2, 3, 4, 6, 7};
        static constexpr std::uint32_t kMulDiv[] = {24, 25, 26, 27, 16, 17, 18, 19};
        switch (pick(16)) {
            case 0:
            case 1:
            case 2:
                return enc::r(kRFuncts[pick(10)], reg(), reg(), dest());
            case 3:
            case 4:
            case 5:
                return enc::i(kImmOps[pick(8)], reg(), dest(), rng_());
            case 6:
                return enc::r(kShifts[pick(6)], reg(), reg(), dest(), pick(32));
            case 7:
            case 8:
                return enc::i(kLoads[pick(8)], base(), dest(), pick(1024));
            case 9:
            case 10:
                return enc::i(kStores[pick(5)], base(), reg(), pick(1024));
            case 11: {
                const std::uint32_t f = kMulDiv[pick(8)];
                return f >= 24 ? enc::r(f, reg(), reg(), 0)
                               : enc::r(f, reg(), 0, f & 1 ? 0 : reg());
            }
            case 12:  // mtc1 / mfc1
                return pick(2) ? (17u << 26) | (4u << 21) | (reg() << 16) | (pick(32) << 11)
                               : (17u << 26) | (reg() << 16) | (pick(32) << 11);
            case 13: {  // add.s, mul.s, cvt.s.w
                const std::uint32_t kinds[][2] = {{16, 0}, {16, 2}, {20, 32}};
                const auto* k = kinds[pick(3)];
                return enc::fpu(k[0], k[1], pick(32), pick(32), pick(32));
            }
            case 14:  // lwc1 / swc1
                return enc::i(pick(2) ? 49 : 57, base(), pick(32), pick(256) * 4);
            default:
                return enc::r(33, reg(), reg(), dest());
        }
    }

    void item() {
        switch (pick(20)) {
            case 0:
            case 1:
                branch();
                return;
            case 2:
                jump();
                return;
            case 3:  // a store into the program's own code, through either alias
                if (pick(3) != 0) break;
                body.push_back(pick(2) ? enc::i(43, kPatch0, kPatchWordA, 0)
                                       : enc::i(43, kPatch1, kPatchWordB, 0));
                return;
            case 4:
                if (patchIndex == 0) {
                    patchIndex = static_cast<std::uint32_t>(body.size());
                    body.push_back(patchA());
                    return;
                }
                break;
            case 5:
                if (pick(4) == 0) dma();
                return;
            case 6:
                if (pick(8) == 0) body.push_back(enc::r(15, 0, 0, 0));  // SYNC: a handler message
                return;
            default:
                break;
        }
        body.push_back(simple());
    }

    // A conditional branch forward over 0-3 instructions, with a delay slot.
    void branch() {
        const std::uint32_t skip = pick(4);
        const std::uint32_t offset = skip + 1;
        static constexpr std::uint32_t kOps[] = {4, 5, 6, 7, 20, 21, 22, 23};
        static constexpr std::uint32_t kRegimm[] = {0, 1, 2, 3, 16, 17, 18, 19};
        if (pick(3) == 0) {
            body.push_back(enc::regimm(kRegimm[pick(8)], pick(4) == 0 ? 0 : reg(), offset));
        } else {
            const std::uint32_t op = kOps[pick(8)];
            const bool twoRegisters = op == 4 || op == 5 || op == 20 || op == 21;
            // r0 and a register compared with itself make the "b" forms, always or never taken.
            const std::uint32_t first = pick(4) == 0 ? 0 : reg();
            const std::uint32_t second = !twoRegisters ? 0 : pick(6) == 0 ? first : reg();
            body.push_back(enc::i(op, first, second, offset));
        }
        body.push_back(simple());
        for (std::uint32_t i = 0; i < skip; ++i) body.push_back(simple());
    }

    // J, JAL, JR or JALR forward over 0-2 instructions.
    void jump() {
        const std::uint32_t skip = pick(3);
        const std::uint32_t kind = pick(4);
        if (kind >= 2) {
            // lui/ori r25 := the target, then the register jump.
            const std::size_t at = body.size() + 2;
            const std::uint32_t target = address(at + 2 + skip);
            body.push_back(enc::i(15, 0, kJump, target >> 16));
            body.push_back(enc::i(13, kJump, kJump, target & 0xFFFF));
            body.push_back(kind == 2 ? enc::r(8, kJump, 0, 0)
                                     : enc::r(9, kJump, 0, pick(2) ? 31 : reg()));
        } else {
            const std::uint32_t target = address(body.size() + 2 + skip);
            body.push_back(enc::j(kind == 0 ? 2 : 3, target >> 2));
        }
        body.push_back(simple());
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

// Acknowledges PI and VI, lets the line follow MI_INTR, counts and returns.
const std::vector<std::uint32_t> kInterruptHandler = {
    enc::i(15, 0, kK0, 0xA460),         enc::i(43, kK0, 0, pi::kStatus),
    enc::i(15, 0, kK0, 0xA440),         enc::i(43, kK0, 0, vi::kCurrentLine),
    enc::i(15, 0, kK0, 0xA430),         enc::i(43, kK0, 0, mi::kIntrMask),
    enc::i(9, kIrqCount, kIrqCount, 1), 0x42000018,  // eret
};

// Puts program `seed` into a fresh machine, powered on, pc at the body.
std::uint32_t loadProgram(std::uint32_t seed) {
    resetMachine();
    mapTestImage();
    // Half the programs straddle a 64 KiB page end.
    const std::uint32_t start = seed % 2 == 0 ? 0x80002000 : 0x8001FF00 - 4 * (seed % 64);
    ProgramBuilder p(seed, start);
    p.build(48);
    startEmulation();
    frameDraw = recordTick;
    pokeWords(start, p.body);
    pokeWords(kHandler, kInterruptHandler);
    // The second version: the same body with the other patch word.
    std::vector<std::uint32_t> second = p.body;
    second[p.patchIndex] = ProgramBuilder::patchB();
    pokeWords(0xB0000000 + kCartCopy, second);

    std::mt19937 rng(seed ^ 0x5A5A5A5A);
    for (std::uint32_t r = 1; r <= 15; ++r) gpr[r].lo = rng() % 4 == 0 ? rng() % 16 : rng();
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
    tickLog = &run.ticks;
    for (const std::uint64_t limit : limits) {
        loopControl.instructionLimit = limit;
        EXPECT_EQ(runEmulation(), StopReason::kInstructionLimit);
        run.stops.push_back(snapshot());
    }
    tickLog = nullptr;
    setEngine(defaultEngine());
    run.messages = hostRecord.messages;
    return run;
}

int seedCount() {
    const char* n = std::getenv("PELKO64_DIFF_SEEDS");
    return n != nullptr ? std::max(1, std::atoi(n)) : kDefaultSeeds;
}

TEST(RecompilerDifferential, RandomProgramsMatchTheInterpreter) {
    if (!recompiler::available()) GTEST_SKIP() << "no recompiler on this host";
    const std::uint64_t translatedBefore = recompiler::blocksTranslated();
    for (int s = 0; s < seedCount(); ++s) {
        const auto seed = static_cast<std::uint32_t>(s);
        std::mt19937_64 rng(seed);
        // Limits anywhere in a block, one past the second frame tick, and a resume after each.
        std::vector<std::uint64_t> limits{1 + rng() % 5000, 5001 + rng() % 200000,
                                          kFrameLength * 2 + 1 + rng() % 100};
        const EngineRun reference = runProgram(seed, Engine::kInterpreter, limits);
        const EngineRun translated = runProgram(seed, Engine::kRecompiler, limits);
        ASSERT_EQ(reference.ticks.size(), 2u) << "seed " << seed;
        ASSERT_EQ(translated.ticks.size(), reference.ticks.size()) << "seed " << seed;
        for (std::size_t i = 0; i < reference.ticks.size(); ++i) {
            ASSERT_EQ(translated.ticks[i].cpu, reference.ticks[i].cpu)
                << "seed " << seed << ", frame tick " << i;
            ASSERT_TRUE(translated.ticks[i].rdram == reference.ticks[i].rdram)
                << "seed " << seed << ", rdram at frame tick " << i;
        }
        for (std::size_t i = 0; i < limits.size(); ++i) {
            ASSERT_EQ(translated.stops[i].cpu, reference.stops[i].cpu)
                << "seed " << seed << ", stop at " << limits[i];
            ASSERT_TRUE(translated.stops[i].rdram == reference.stops[i].rdram)
                << "seed " << seed << ", rdram at the stop at " << limits[i];
        }
        ASSERT_EQ(translated.messages, reference.messages) << "seed " << seed;
    }
    // The recompiler really ran blocks, not only interpreter steps.
    EXPECT_GT(recompiler::blocksTranslated(), translatedBefore + 10);
}

// The programs exercise what they are meant to: every one takes the video interrupt of its frame
// tick, and those that start PI transfers over their own code take more.
TEST(RecompilerDifferential, ProgramsTakeInterruptsFromTicksAndTransfers) {
    int withTransfers = 0;
    for (std::uint32_t seed = 0; seed < static_cast<std::uint32_t>(kDefaultSeeds); ++seed) {
        const EngineRun r = runProgram(seed, Engine::kInterpreter, {kFrameLength + 1000});
        const std::uint32_t taken = r.stops.back().cpu.gpr[kIrqCount].lo;
        EXPECT_GE(taken, 1u) << "seed " << seed;
        if (taken > 1) ++withTransfers;
    }
    EXPECT_GE(withTransfers, kDefaultSeeds / 4);
}
// Nearly 4 MiB of code, run three times round, needs more blocks than the code cache holds: the
// cache is flushed and rebuilt on the way, and the run ends as the interpreter's does.
TEST(RecompilerDifferential, FullCodeCacheIsFlushedAndTheRunGoesOn) {
    if (!recompiler::available()) GTEST_SKIP() << "no recompiler on this host";
    constexpr std::uint32_t kStart = 0x80010000, kEnd = 0x803FFF00, kData = 0x80000300;
    std::vector<std::uint32_t> code;
    for (std::uint32_t a = kStart; a < kEnd; a += 8) {
        code.push_back(enc::i(35, 4, 3, 0));  // lw r3, 0(r4)
        code.push_back(enc::r(33, 1, 3, 1));  // addu r1, r1, r3
    }
    code.push_back(enc::j(2, kStart >> 2));
    code.push_back(enc::kNop);
    const std::uint64_t kLimit = 3 * code.size() + 5;
    CpuState end[2];
    for (const Engine engine : {Engine::kInterpreter, Engine::kRecompiler}) {
        resetMachine();
        mapTestImage();
        startEmulation();
        pokeWords(kStart, code);
        pokeWords(kData, {1});
        gpr[4].lo = kData;
        pc = kStart;
        const std::uint64_t flushesBefore = recompiler::cacheFlushes();
        setEngine(engine);
        loopControl.instructionLimit = kLimit;
        EXPECT_EQ(runEmulation(), StopReason::kInstructionLimit);
        setEngine(defaultEngine());
        end[engine == Engine::kRecompiler] = captureCpuState();
        if (engine == Engine::kRecompiler) {
            EXPECT_GT(recompiler::cacheFlushes(), flushesBefore + 1);
        }
    }
    EXPECT_EQ(end[1], end[0]);
    EXPECT_GT(end[0].gpr[1].lo, 2 * (kEnd - kStart) / 8);  // two passes and more of adding 1
}
}  // namespace
