// powerOnReset: the boot copy into the signal processor's memory and the hand-off register state.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/R4300i.h"
#include "devices/DeviceRegisters.h"
#include "devices/PowerOn.h"
#include "emulation/Loop.h"
#include "memory/RomImage.h"
#include "memory/memory.h"
#include "support/TestMachine.h"

namespace {
class PowerOnTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        // An image whose every host byte differs from its neighbours, and signal processor
        // memory that shows which bytes the copy reached.
        std::uint8_t* image = romStream.memory();
        for (std::size_t i = 0; i < romStream.size(); ++i) {
            image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9) + 1);
        }
        std::memset(spMem, 0xEE, sizeof spMem);
    }

    // Every register the routine writes, filled with junk beforehand.
    static void scribbleRegisters() {
        for (int i = 0; i < 32; ++i) {
            gpr[i] = {0xDEAD0000u + i, 0xBEEF0000u + i};
            fgr[i] = {0xF00D0000u + i, 0xFACE0000u + i};
            cop0[i] = 0xC0C00000u + i;
        }
        regHi = 0x11111111;
        regLo = 0x22222222;
        pc = 0x80012340;
    }
};

TEST_F(PowerOnTest, CopiesTheFirst0xFFFFImageBytesIntoSpMem) {
    powerOnReset();
    const std::uint8_t* image = romStream.memory();
    EXPECT_TRUE(std::equal(image, image + 0xFFFF, spMem));
    // The host byte at 0xFFFF, the emulated byte at 0x0400FFFC, keeps its previous value.
    EXPECT_EQ(spMem[0xFFFF], 0xEE);
    EXPECT_EQ(loadByte(0xA400FFFC), 0xEE);
    EXPECT_EQ(loadByte(0xA400FFFD), laneByte(romStream.memory(), 0xFFFD));
    EXPECT_TRUE(std::all_of(spMem + 0x10000, spMem + sizeof spMem,
                            [](std::uint8_t b) { return b == 0xEE; }));

    EXPECT_EQ(loadWord(0xA4000000), hostWord(image));
    EXPECT_EQ(loadWord(0xA4000040), hostWord(image + 0x40));  // the first boot instruction
    EXPECT_EQ(loadWord(0xA4001000), hostWord(image + 0x1000));
}

TEST_F(PowerOnTest, SetsTheHandOffRegisters) {
    scribbleRegisters();
    powerOnReset();

    Reg64 wantGpr[32] = {};
    wantGpr[20].lo = 1;
    wantGpr[22].lo = 0x3F;
    wantGpr[29].lo = 0xA4001FF0;  // high word 0, not the sign extension
    std::uint32_t wantCop0[32] = {};
    wantCop0[cop0reg::kConfig] = 0x0006E463;
    wantCop0[cop0reg::kStatus] = 0x34000000;
    wantCop0[cop0reg::kRandom] = 0x2F;
    wantCop0[cop0reg::kPrid] = 0x00000B00;
    for (int i = 0; i < 32; ++i) {
        SCOPED_TRACE("register " + std::to_string(i));
        EXPECT_EQ(gpr[i].lo, wantGpr[i].lo);
        EXPECT_EQ(gpr[i].hi, wantGpr[i].hi);
        EXPECT_EQ(fgr[i].lo, 0u);
        EXPECT_EQ(fgr[i].hi, 0u);
        EXPECT_EQ(cop0[i], wantCop0[i]);
    }
    EXPECT_EQ(regHi, 0u);
    EXPECT_EQ(regLo, 0u);
    EXPECT_EQ(pc, 0xA4000040u);
    EXPECT_EQ(regWord(miRegs, mi::kVersion), 0x01010101u);
    EXPECT_EQ(loadWord(0xA4300004), 0x01010101u);
}

TEST_F(PowerOnTest, ResetAfterARunKeepsMemoryDevicesAndLoopState) {
    powerOnReset();
    // A short run: registers, rdram, a device register and an interrupt all change.
    pokeWords(0x80001000, {enc::i(15, 0, 8, 0x8000),    // LUI t0, 0x8000
                           enc::i(9, 0, 9, 0x1234),     // ADDIU t1, r0, 0x1234
                           enc::i(43, 8, 9, 0x0100),    // SW t1, 0x100(t0)
                           enc::i(9, 0, 29, 0x0040)});  // ADDIU sp, r0, 0x40
    pc = 0x80001000;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(executeStep(), std::nullopt);
    ASSERT_EQ(loadWord(0x80000100), 0x1234u);
    setRegWord(miRegs, mi::kIntr, 0x10);
    setRegWord(piRegs, 0x04, 0x10001000);
    cop0[cop0reg::kCause] = 0x0000047C;
    cop0[cop0reg::kEpc] = 0x80001004;
    branchTarget = 0x80000FFC;
    frameInstrCount = 1234;

    std::vector<std::uint8_t> rdramBefore(rdram, rdram + sizeof rdram);
    const std::vector<std::uint8_t*> tableBefore(pageTable, pageTable + mem::kPageCount);
    powerOnReset();

    EXPECT_TRUE(std::equal(rdramBefore.begin(), rdramBefore.end(), rdram));
    EXPECT_TRUE(std::equal(tableBefore.begin(), tableBefore.end(), pageTable));
    EXPECT_EQ(regWord(miRegs, mi::kIntr), 0x10u);
    EXPECT_EQ(regWord(piRegs, 0x04), 0x10001000u);
    EXPECT_EQ(branchTarget, 0x80000FFCu);
    EXPECT_EQ(frameInstrCount, 1234);

    EXPECT_EQ(cop0[cop0reg::kCause], 0u);
    EXPECT_EQ(cop0[cop0reg::kEpc], 0u);
    EXPECT_EQ(gpr[8].lo, 0u);
    EXPECT_EQ(gpr[9].lo, 0u);
    EXPECT_EQ(gpr[29].lo, 0xA4001FF0u);
    EXPECT_EQ(cop0[cop0reg::kRandom], 0x2Fu);
    EXPECT_EQ(pc, 0xA4000040u);
}

TEST_F(PowerOnTest, BootCodeRunsFromSpMem) {
    // The image's boot code at offset 0x40: ADDIU t0, r0, 0x55, then MFC0 t1, Random.
    setHostWord(romStream.memory() + 0x40, enc::i(9, 0, 8, 0x55));
    setHostWord(romStream.memory() + 0x44, (16u << 26) | (9u << 16) | (1u << 11));
    startEmulation();
    ASSERT_EQ(executeStep(), std::nullopt);
    ASSERT_EQ(executeStep(), std::nullopt);
    EXPECT_EQ(gpr[8].lo, 0x55u);
    EXPECT_EQ(gpr[9].lo, 0x2Fu);
    EXPECT_EQ(pc, 0xA4000048u);
}
}  // namespace
