// The code cache across runs: the recompiler keeps its blocks from one run of the loop to the
// next, and whatever changed code or the store rules while it was not running must still count.
// Each row is a program run in phases, each phase a run of the loop up to an instruction limit,
// with something done to the machine between two phases the way the program's users do it (the
// interpreter running a stretch, a state file loaded, a reset, an image installed, a debugger's
// write, a watch installed). The whole sequence runs once with the interpreter in every phase
// and once with the recompiler in the phases marked for it; the ends must be equal, and the
// interpreter's must show what the row is built to show (the new code ran).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cpu/R4300i.h"
#include "debugger/GdbRemote.h"
#include "devices/DeviceRegisters.h"
#include "devices/PowerOn.h"
#include "emulation/StateFile.h"
#include "memory/RomImage.h"
#include "memory/memory.h"
#include "platform/Host.h"
#include "recompiler/Recompiler.h"
#include "support/EngineComparison.h"
#include "support/TestFiles.h"
#include "support/TestMachine.h"

namespace {
using namespace mips;
constexpr std::uint32_t kCode = 0x80002000;
constexpr std::uint32_t kData = 0x80000400;
constexpr std::uint32_t kPasses = 500;  // the passes of the loop before it rewrites its word
constexpr std::uint32_t kOld = addiu(2, 2, 1), kNew = addiu(2, 2, 2);

// A loop of kPasses passes at `at` (4 counts each) whose first word adds 1 to r2, then `rewrite`
// (r6 holds `at`, r7 kNew), r4 := kPasses and the loop again, forever.
std::vector<std::uint32_t> rewritingLoop(std::uint32_t at, std::vector<std::uint32_t> rewrite) {
    std::vector<std::uint32_t> words = {kOld, addiu(4, 4, -1), bne(4, 0, -3), kNop};
    words.insert(words.end(), rewrite.begin(), rewrite.end());
    words.insert(words.end(), {addiu(4, 0, kPasses), j(at), kNop});
    return words;
}
// The counts up to the end of the first loop and its rewrite (`rewriteCounts` long).
constexpr std::uint64_t firstLoopEnd(std::uint64_t rewriteCounts) {
    return 4 * kPasses + rewriteCounts + 3;
}

void setRegisters(std::uint32_t at) {
    gpr[4].lo = kPasses;
    gpr[6].lo = at;
    gpr[7].lo = kNew;
}

// A big-endian image file's bytes: the first word, zeros, and `words` at their offsets.
std::vector<std::uint8_t> imageFile(
    const std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>>& words) {
    std::vector<std::uint8_t> b(0x11000, 0);
    const std::uint8_t first[] = {0x80, 0x37, 0x12, 0x40};
    std::copy(std::begin(first), std::end(first), b.begin());
    for (const auto& [offset, list] : words) {
        for (std::size_t k = 0; k < list.size(); ++k) {
            for (int byte = 0; byte < 4; ++byte)
                b[offset + 4 * k + byte] = static_cast<std::uint8_t>(list[k] >> (24 - 8 * byte));
        }
    }
    return b;
}

// Boot code (at 0xA4000040 after power-on) that jumps to the image's word 0x1000, where a loop
// adds `step` to r2 for ever.
std::vector<std::uint8_t> imageLoopingInTheCartridge(std::uint32_t step) {
    constexpr std::uint32_t kLoop = 0xB0001000;
    return imageFile({{0x40, {lui(8, kLoop >> 16), ori(8, 8, kLoop & 0xFFFF), jr(8), kNop}},
                      {0x1000, {addiu(2, 2, step), addiu(4, 4, 1), j(kLoop), kNop}}});
}

// What another write listener heard, and the listener's scope.
std::vector<std::pair<std::uint32_t, std::uint32_t>> heard;
std::optional<WriteListenerScope> watching;
void hear(std::uint32_t address, std::uint32_t length) { heard.emplace_back(address, length); }

struct Phase {
    std::function<void()> before;  // done while no engine runs, before the phase's run
    bool translated;               // run by the recompiler (else always by the interpreter)
    std::uint64_t limit;           // the instruction limit the run stops at
};

struct Row {
    const char* name;
    std::function<void()> setUp;  // after the machine's reset, before the first phase
    std::vector<Phase> phases;
    std::uint32_t expectedR2;  // r2 at the end, as the program computes it
};

struct End {
    RunPoint at{};
    std::vector<std::uint8_t> rdram, spMem;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> heard;
    std::uint64_t blocks = 0;  // translated over all phases
};

End runRow(const Row& row, Engine engine) {
    resetMachine();
    host::initFloatEnvironment();
    watching.reset();
    heard.clear();
    row.setUp();
    End end;
    const std::uint64_t blocksBefore = recompiler::blocksTranslated();
    for (const Phase& phase : row.phases) {
        if (phase.before) phase.before();
        setEngine(phase.translated ? engine : Engine::kInterpreter);
        loopControl.instructionLimit = phase.limit;
        EXPECT_EQ(runEmulation(), StopReason::kInstructionLimit);
        setEngine(defaultEngine());
    }
    watching.reset();
    end.at = runPoint();
    end.rdram.assign(rdram, rdram + mem::kRdramSize);
    end.spMem.assign(spMem, spMem + mem::kSpMemSize);
    end.heard = heard;
    end.blocks = recompiler::blocksTranslated() - blocksBefore;
    return end;
}

class RecompilerReentry : public ::testing::Test {
  protected:
    TestFiles files;
    gdb::Session session;
};

TEST_F(RecompilerReentry, WhatChangedBetweenRunsCounts) {
    if (!recompiler::available()) GTEST_SKIP() << "no recompiler on this host";
    const std::string state = files.path("before.p64s");
    const std::string imageA = files.write("a.z64", imageLoopingInTheCartridge(1));
    const std::string imageB = files.write("b.z64", imageLoopingInTheCartridge(2));
    const std::string plain = files.write("plain.z64", imageFile({}));
    auto inRdram = [&plain](std::vector<std::uint32_t> rewrite) {
        return [&plain, rewrite = std::move(rewrite)] {
            rom::RomInfo info;
            ASSERT_TRUE(loadRomImage(plain, info).loaded);
            startEmulation();
            pokeWords(kCode, rewritingLoop(kCode, rewrite));
            setRegisters(kCode);
            pc = kCode;
        };
    };
    auto load = [](const std::string& file) {
        return [file] {
            rom::RomInfo info;
            ASSERT_TRUE(loadRomImage(file, info).loaded);
            startEmulation();
        };
    };
    // The word store and the PI transfer that put kNew over the loop's first word.
    const std::vector<std::uint32_t> store = {sw(7, 0, 6)};
    const std::vector<std::uint32_t> transfer = {
        sw(10, pi::kDramAddress, 9), sw(11, pi::kCartAddress, 9), sw(12, pi::kWriteLength, 9)};
    const std::uint64_t storeEnd = firstLoopEnd(1), transferEnd = firstLoopEnd(3);
    const std::vector<Row> rows = {
        // The interpreter runs the stretch in which the program rewrites its loop.
        {"the interpreter rewrote a translated word",
         inRdram(store),
         {{nullptr, true, 4 * 300},
          {nullptr, false, storeEnd + 4 * 100},
          {nullptr, true, storeEnd + 4 * 449}},
         kPasses + 2 * 449},
        // The interpreter starts a transfer from the cartridge over the loop's first word.
        {"a transfer the interpreter started rewrote a translated word",
         [&] {
             inRdram(transfer)();
             pokeWords(0xB0000100, {kNew});
             gpr[9].lo = 0xA0000000 | mem::kPiBase;
             gpr[10].lo = kCode & mem::kPhysicalMask;
             gpr[11].lo = mem::kCartBase + 0x100;
             gpr[12].lo = 3;  // 4 bytes
         },
         {{nullptr, true, 4 * 300},
          {nullptr, false, transferEnd + 4 * 100},
          {nullptr, true, transferEnd + 4 * 449}},
         kPasses + 2 * 449},
        // The state holds the old loop; the recompiler translated the new one before the load.
        {"a state file loaded over translated code",
         [&] {
             inRdram(store)();
             ASSERT_EQ(statefile::save(state), std::nullopt);
         },
         {{nullptr, true, storeEnd + 4 * 250},
          {[&] { ASSERT_EQ(statefile::load(state), std::nullopt); }, true, 4 * 300}},
         300},
        // The boot code rewrites itself in the signal processor's memory; the reset copies the
        // image's boot code there again.
        {"a reset copied the boot code over translated code",
         [] {
             mapTestImage();
             constexpr std::uint32_t kLoop = 0xA4000060;
             std::vector<std::uint32_t> boot = {lui(6, kLoop >> 16),
                                                ori(6, 6, kLoop & 0xFFFF),
                                                lui(7, kNew >> 16),
                                                ori(7, 7, kNew & 0xFFFF),
                                                addiu(4, 0, kPasses),
                                                kNop,
                                                kNop,
                                                kNop};
             const std::vector<std::uint32_t> loop = rewritingLoop(kLoop, {sw(7, 0, 6)});
             boot.insert(boot.end(), loop.begin(), loop.end());
             pokeWords(0xB0000040, boot);
             startEmulation();
         },
         {{nullptr, true, 8 + storeEnd + 4 * 250},
          {powerOnReset, true, 8 + storeEnd + 4 * 250 + 8 + 4 * 300}},
         300},
        // Another image: its loop lies in the cartridge, where the first image had another one.
        {"another image installed",
         load(imageA),
         {{nullptr, true, 4 + 4 * 300}, {load(imageB), true, 4 + 4 * 300}},
         2 * 300},
        // The debugger writes the new word while the machine holds.
        {"the debugger wrote a translated word",
         [] {
             mapTestImage();
             startEmulation();
             pokeWords(kCode, {kOld, addiu(4, 4, 1), j(kCode), kNop});
             pc = kCode;
         },
         {{nullptr, true, 4 * 300},
          {[&] { ASSERT_EQ(session.handle("M80002000,4:24420002").payload, "OK"); }, true,
           4 * 300 + 4 * 200}},
         300 + 2 * 200},
        // The debugger clears Status.FR: the translated ADD.D takes its doubles from register
        // pairs from then on, as the interpreter's does.
        {"the debugger changed Status.FR",
         [] {
             mapTestImage();
             startEmulation();
             pokeWords(kCode, {enc::fpu(17, 0, 0, 0, 2), addiu(2, 2, 1), j(kCode), kNop});
             // FR = 1: f0 1.0 and f2 0.5; FR = 0: the pairs (f0, f1) 1.5 and (f2, f3) 0.25.
             fgr[0] = {0, 0x3FF00000};
             fgr[1] = {0x3FF80000, 0};
             fgr[2] = {0, 0x3FE00000};
             fgr[3] = {0x3FD00000, 0};
             pc = kCode;
         },
         {{nullptr, true, 4 * 300},
          {[&] { ASSERT_EQ(session.handle("P20=30000000").payload, "OK"); }, true, 4 * 500}},
         500},
        // A watch listens beside the engine from the second run on: it hears every store the
        // translated loop makes, as it does the interpreter's.
        {"another write listener installed",
         [] {
             mapTestImage();
             startEmulation();
             pokeWords(kCode, {kOld, sw(2, 0, 5), addiu(4, 4, 1), j(kCode), kNop});
             gpr[5].lo = kData;
             pc = kCode;
         },
         {{nullptr, true, 5 * 300},
          {[] { watching.emplace(hear); }, true, 5 * 300 + 5 * 200},
          {[] { watching.reset(); }, true, 5 * 300 + 5 * 400}},
         300 + 200 + 200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const End reference = runRow(row, Engine::kInterpreter);
        const End translated = runRow(row, Engine::kRecompiler);
        EXPECT_EQ(reference.at.cpu.gpr[2].lo, row.expectedR2);
        EXPECT_EQ(translated.at, reference.at);
        EXPECT_TRUE(translated.rdram == reference.rdram);
        EXPECT_TRUE(translated.spMem == reference.spMem);
        EXPECT_EQ(translated.heard, reference.heard);
        EXPECT_GT(translated.blocks, 0u);
    }
}

// With nothing done between two runs, the second one translates nothing and flushes nothing: the
// blocks of the first run are still there.
TEST_F(RecompilerReentry, ARunAfterAnotherKeepsItsBlocks) {
    if (!recompiler::available()) GTEST_SKIP() << "no recompiler on this host";
    resetMachine();
    mapTestImage();
    startEmulation();
    pokeWords(kCode, rewritingLoop(kCode, {sw(7, 0, 6)}));
    setRegisters(kCode);
    pc = kCode;
    setEngine(Engine::kRecompiler);
    loopControl.instructionLimit = 4 * 300;
    EXPECT_EQ(runEmulation(), StopReason::kInstructionLimit);
    const std::uint64_t blocks = recompiler::blocksTranslated();
    const std::uint64_t flushes = recompiler::cacheFlushes();
    for (std::uint64_t limit = 4 * 301; limit < 4 * 400; limit += 4) {
        loopControl.instructionLimit = limit;
        EXPECT_EQ(runEmulation(), StopReason::kInstructionLimit);
    }
    setEngine(defaultEngine());
    EXPECT_EQ(recompiler::blocksTranslated(), blocks);
    EXPECT_EQ(recompiler::cacheFlushes(), flushes);
    EXPECT_EQ(gpr[2].lo, 399u);
}
}  // namespace
