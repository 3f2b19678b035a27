// Machine state: a capture, a run on and a restore give back the machine of the capture, and a
// run from there reaches the same state as the first continuation, under either engine and
// across them. The program stores into rdram (its frame buffer among it), the cartridge window,
// the unmapped page and the FPU registers, starts PI transfers and takes the VI and PI
// interrupts the frame ticks and the transfers raise.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cpu/R4300i.h"
#include "devices/DeviceRegisters.h"
#include "emulation/FrameBuffer.h"
#include "emulation/Loop.h"
#include "emulation/MachineState.h"
#include "memory/RomImage.h"
#include "memory/memory.h"
#include "platform/Host.h"
#include "recompiler/Recompiler.h"
#include "support/TestMachine.h"

namespace {
constexpr std::uint32_t kRam = 0x80001000;
constexpr std::uint32_t kVector = 0x80000180;
constexpr std::uint32_t kEnd = 1900000;

using enc::i;
using enc::j;
using enc::r;
constexpr std::uint32_t kLui = 15, kOri = 13, kAndi = 12, kAddiu = 9, kSw = 43, kBne = 5;
constexpr std::uint32_t kOr = 37;
constexpr std::uint32_t mtc0(std::uint32_t rt, std::uint32_t rd) {
    return (16u << 26) | (4u << 21) | (rt << 16) | (rd << 11);
}
constexpr std::uint32_t mtc1(std::uint32_t rt, std::uint32_t fs) {
    return (17u << 26) | (4u << 21) | (rt << 16) | (fs << 11);
}
constexpr std::uint32_t kEret = 0x42000018;

// Interrupts on (IE, IM2), the VI showing a 320-pixel frame at rdram 0x100000, then the loop.
const std::vector<std::uint32_t> kProgram = {
    i(kLui, 0, 1, 0x3400),
    i(kOri, 1, 1, 0x0401),
    mtc0(1, 12),  //
    i(kLui, 0, 2, 0xA440),
    i(kOri, 0, 3, 2),
    i(kSw, 2, 3, 0),  // VI status 2
    i(kLui, 0, 3, 0x0010),
    i(kSw, 2, 3, 4),  // origin
    i(kOri, 0, 3, 320),
    i(kSw, 2, 3, 8),  // width
    // loop (kRam + 40):
    i(kAddiu, 8, 8, 1),
    i(kAndi, 8, 11, 0x3FFC),  // offset = count & 0x3FFC
    i(kLui, 0, 12, 0x8010),
    r(kOr, 12, 11, 12),
    i(kSw, 12, 8, 0),  // rdram 0x100000+
    i(kLui, 0, 13, 0xB000),
    r(kOr, 13, 11, 13),
    i(kSw, 13, 8, 0x2000),  // cartridge 0x2000+
    i(kLui, 0, 14, 0xA500),
    i(kSw, 14, 8, 0),  // the unmapped page
    mtc1(8, 2),
    i(kAndi, 8, 15, 0x0FFF),
    i(kBne, 15, 0, 0xFFF3),
    enc::kNop,  // back to loop
    // every 4096 rounds a PI transfer of the cartridge block into rdram 0x200000
    i(kLui, 0, 16, 0xA460),
    i(kLui, 0, 17, 0x0020),
    i(kSw, 16, 17, 0),
    i(kLui, 0, 17, 0x1000),
    i(kOri, 17, 17, 0x2000),
    i(kSw, 16, 17, 4),
    i(kOri, 0, 17, 0x0FFF),
    i(kSw, 16, 17, 0xC),  //
    j(2, (kRam + 40) >> 2),
    enc::kNop,
};
// Acknowledges VI and PI, drops the line and counts in r20.
const std::vector<std::uint32_t> kHandler = {
    i(kLui, 0, 26, 0xA440), i(kSw, 26, 0, 0x10), i(kLui, 0, 26, 0xA460), i(kSw, 26, 0, 0x10),
    i(kLui, 0, 26, 0xA430), i(kSw, 26, 0, 0xC),  i(kAddiu, 20, 20, 1),   kEret,
};

std::vector<Engine> hostEngines() {
    if (recompiler::available()) return {Engine::kInterpreter, Engine::kRecompiler};
    return {Engine::kInterpreter};
}

class MachineStateTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        host::initFloatEnvironment();
        startEmulation();
        pokeWords(kRam, kProgram);
        pokeWords(kVector, kHandler);
        pc = kRam;
    }
    static StopReason runTo(std::uint64_t count, Engine engine) {
        setEngine(engine);
        loopControl.instructionLimit = count;
        return runEmulation();
    }
};

// The program does what the test relies on: all of it happens by the end of the run.
TEST_F(MachineStateTest, TheProgramReachesEveryPartOfTheMachine) {
    ASSERT_EQ(runTo(kEnd, Engine::kInterpreter), StopReason::kInstructionLimit);
    const machine::State s = machine::capture();
    EXPECT_EQ(countOf(s.counters), kEnd);
    EXPECT_EQ(s.counters.ticks, 3u);
    EXPECT_GT(gpr[20].lo, 3u);  // the frame ticks' VI and the transfers' PI interrupts
    EXPECT_NE(hostWord(rdram + 0x200000), 0u);
    EXPECT_NE(hostWord(unmappedPage), 0u);
    EXPECT_NE(fgr[2].lo, 0u);
    EXPECT_EQ(lastFrame.width, 320u);
    ASSERT_EQ(s.cartridge.size(), 4u);  // storage 0x2000-0x5FFF
    EXPECT_EQ(s.cartridge[0].offset, 0x2000u);
    EXPECT_EQ(s.cartridge[3].offset, 0x5000u);
}

struct RoundTripRow {
    std::uint64_t at;  // the capture's count
    Engine first, then;
};
void PrintTo(const RoundTripRow& row, std::ostream* os) {
    *os << "at " << row.at << ", " << engineName(row.first) << " then " << engineName(row.then);
}

class MachineStateRoundTrip : public MachineStateTest,
                              public ::testing::WithParamInterface<RoundTripRow> {};

TEST_P(MachineStateRoundTrip, RestoreThenRunReachesTheFirstContinuation) {
    const RoundTripRow row = GetParam();
    ASSERT_EQ(runTo(row.at, row.first), StopReason::kInstructionLimit);
    const machine::State captured = machine::capture();
    ASSERT_EQ(countOf(captured.counters), row.at);
    ASSERT_EQ(runTo(kEnd, row.first), StopReason::kInstructionLimit);
    const machine::State continued = machine::capture();
    ASSERT_NE(continued, captured);

    machine::restore(captured);
    EXPECT_EQ(machine::capture(), captured);
    EXPECT_EQ(countedInstructions(), row.at);
    EXPECT_EQ(frameTicks(), captured.counters.ticks);
    ASSERT_EQ(runTo(kEnd, row.then), StopReason::kInstructionLimit);
    const machine::State again = machine::capture();
    EXPECT_EQ(again.cpu, continued.cpu);
    EXPECT_EQ(again.counters, continued.counters);
    for (std::size_t b = 0; b < machine::kBufferCount; ++b) {
        EXPECT_TRUE(again.buffers[b] == continued.buffers[b])
            << machine::bufferInfo(static_cast<machine::Buffer>(b)).name;
    }
    EXPECT_EQ(again.cartridge, continued.cartridge);
    EXPECT_EQ(again, continued);
}

std::vector<RoundTripRow> roundTripRows() {
    std::vector<RoundTripRow> rows;
    for (const std::uint64_t at : {5u, 624999u, 625000u, 625001u, 700003u}) {
        for (const Engine first : hostEngines()) {
            for (const Engine then : hostEngines()) rows.push_back({at, first, then});
        }
    }
    return rows;
}
INSTANTIATE_TEST_SUITE_P(Counts, MachineStateRoundTrip, ::testing::ValuesIn(roundTripRows()),
                         [](const ::testing::TestParamInfo<RoundTripRow>& info) {
                             return "At" + std::to_string(info.param.at) + "_" +
                                    engineName(info.param.first) + "_then_" +
                                    engineName(info.param.then);
                         });

// A block the run wrote after the capture goes back to the storage as loaded; one it wrote
// before keeps the state's contents.
TEST_F(MachineStateTest, RestorePutsBackTheCartridgeBlocksAsCaptured) {
    const machine::State early = machine::capture();
    EXPECT_TRUE(early.cartridge.empty());
    ASSERT_EQ(runTo(kEnd, Engine::kInterpreter), StopReason::kInstructionLimit);
    const std::uint8_t* storage = romStream.memory();
    ASSERT_NE(hostWord(storage + 0x2004), 0u);
    machine::restore(early);
    for (std::uint32_t offset = 0x2000; offset < 0x6000; offset += 4)
        ASSERT_EQ(hostWord(storage + offset), 0u) << offset;
    EXPECT_TRUE(machine::capture().cartridge.empty());
}

// Restored pixels are converted at the next frame even where nothing has written since the
// last conversion.
TEST_F(MachineStateTest, TheFirstConversionAfterARestoreReadsTheRestoredPixels) {
    ASSERT_EQ(runTo(700000, Engine::kInterpreter), StopReason::kInstructionLimit);
    machine::State s = machine::capture();
    std::vector<std::uint8_t>& pixels =
        s.buffers[static_cast<std::size_t>(machine::Buffer::kRdram)];
    std::memset(pixels.data() + 0x100000, 0xFF, 320 * 2 * 240);
    ASSERT_TRUE(convertFrame());  // every line converted, every mark cleared
    machine::restore(s);
    ASSERT_TRUE(convertFrame());
    EXPECT_EQ(textureBuffer[0], 0xF8);  // white, not the program's pixels
    EXPECT_EQ(textureBuffer[4 * (kTextureSize * 200 + 100) + 2], 0xF8);
}

TEST(MachineStateBlocks, ChangedBlocksNamesEveryBlockThatDiffersAndAShortLastOne) {
    std::vector<std::uint8_t> a(10000), b(10000);
    b[0] = 1;
    b[4096 * 2 + 5] = 1;
    b[9999] = 1;
    std::vector<std::uint32_t> changed;
    machine::changedBlocks(a, b, 4096, changed);
    EXPECT_EQ(changed, (std::vector<std::uint32_t>{0, 2}));
    changed.clear();
    machine::changedBlocks(a, a, 4096, changed);
    EXPECT_TRUE(changed.empty());
}

TEST(MachineStateBlocks, LiveBuffersAreTheMachinesOwn) {
    EXPECT_EQ(machine::liveBuffer(machine::Buffer::kRdram).data(), rdram);
    EXPECT_EQ(machine::liveBuffer(machine::Buffer::kRdram).size(), mem::kRdramSize);
    EXPECT_EQ(machine::liveBuffer(machine::Buffer::kPifPage).data(), pifPage);
    EXPECT_EQ(machine::liveBuffer(machine::Buffer::kUnmappedPage).data(), unmappedPage);
    EXPECT_EQ(machine::liveBuffer(machine::Buffer::kTexture).size(), sizeof textureBuffer);
}
// Each buffer's row names it once: ids in order, tags and names distinct.
TEST(MachineStateBlocks, EveryBufferHasARowOfItsOwn) {
    std::set<std::string> tags, names;
    for (std::size_t i = 0; i < machine::kBufferCount; ++i) {
        const machine::BufferInfo& row = machine::bufferInfo(static_cast<machine::Buffer>(i));
        EXPECT_EQ(static_cast<std::size_t>(row.id), i);
        EXPECT_EQ(std::strlen(row.tag), 4u);
        tags.insert(row.tag);
        names.insert(row.name);
        EXPECT_EQ(row.words, row.id != machine::Buffer::kTexture);
    }
    EXPECT_EQ(tags.size(), machine::kBufferCount);
    EXPECT_EQ(names.size(), machine::kBufferCount);
}

// restoreCpuState puts back every register captureCpuState took, and nothing of the loop's.
TEST_F(MachineStateTest, RestoreCpuStateIsTheInverseOfCaptureCpuState) {
    for (std::uint32_t i = 0; i < 32; ++i) {
        gpr[i] = {0x11111111u * i, ~i};
        fgr[i] = {i * 7, i * 13};
        cop0[i] = 0x01000000u + i;
    }
    regHi = 0xAAAA5555;
    regLo = 0x5555AAAA;
    pc = 0x80001234;
    setLoopCounters({1234, 5678, 9});
    const CpuState saved = captureCpuState();
    for (std::uint32_t i = 0; i < 32; ++i) gpr[i] = fgr[i] = {0, 0};
    std::fill(std::begin(cop0), std::end(cop0), 0u);
    regHi = regLo = pc = 0;
    ASSERT_NE(captureCpuState(), saved);
    setLoopCounters({1, 2, 3});
    restoreCpuState(saved);
    EXPECT_EQ(captureCpuState(), saved);
    EXPECT_EQ(loopCounters(), (LoopCounters{1, 2, 3}));
}
}  // namespace
