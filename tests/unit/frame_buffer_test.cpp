// The conversion of the 16-bit frame buffer in rdram into the 512 x 512 texture: which halfword
// each texel comes from, the colour expansion, the status test, and origins and widths that
// would reach past rdram, and the lines left alone because nothing wrote their pixels.
#include <array>
#include <cstdint>
#include <cstring>

#include <functional>
#include <vector>

#include "cpu/R4300i.h"
#include "devices/DeviceRegisters.h"
#include "devices/interrupts.h"
#include "emulation/FrameBuffer.h"
#include "emulation/Loop.h"
#include "memory/RomImage.h"
#include "memory/memory.h"
#include "recompiler/Recompiler.h"
#include "support/TestMachine.h"

namespace {
using Texel = std::array<std::uint8_t, 4>;
constexpr std::uint8_t kStale = 0x5A;
// Fills the texture with kStale, as nothing the conversion writes: every line converts anew.
void staleTexture() {
    std::memset(textureBuffer, kStale, sizeof textureBuffer);
    framebuffer::forgetConvertedLines();
}

Texel texel(int x, int y) {
    const std::uint8_t* t = textureBuffer + 4 * (y * kTextureSize + x);
    return {t[0], t[1], t[2], t[3]};
}
constexpr Texel kBlack{0, 0, 0, 255};
constexpr Texel kWhite{248, 248, 248, 255};
constexpr Texel kStaleTexel{kStale, kStale, kStale, kStale};

class FrameBufferTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        staleTexture();
    }
    static void setVideo(std::uint32_t status, std::uint32_t origin, std::uint32_t width) {
        setRegWord(viRegs, vi::kStatus, status);
        setRegWord(viRegs, vi::kOrigin, origin);
        setRegWord(viRegs, vi::kWidth, width);
    }
    // A pixel as the emulated program stores it: a big-endian halfword at an rdram offset.
    static void pixel(std::uint32_t offset, std::uint16_t value) {
        storeHalf(0x80000000 | offset, value);
    }
};

TEST_F(FrameBufferTest, OnlyStatusSixteenBitConvertsButEveryDrawRaisesVi) {
    const struct {
        std::uint32_t status;
        bool converts;
    } rows[] = {{0, false}, {1, false}, {3, false}, {2, true}, {0x3012, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        staleTexture();
        setRegWord(miRegs, mi::kIntr, 0);
        cop0[cop0reg::kCause] = 0;
        setVideo(row.status, 0x00100000, 320);
        pixel(0x100000, 0xFFFF);
        convertFrameOnly();
        EXPECT_EQ(regWord(miRegs, mi::kIntr), intr::kVi);
        EXPECT_EQ(cop0[cop0reg::kCause], intr::kCauseIp2);
        EXPECT_EQ(texel(0, 0), row.converts ? kWhite : kStaleTexel);
        EXPECT_EQ(texel(511, 511), row.converts ? kBlack : kStaleTexel);
        EXPECT_EQ(convertFrame(), row.converts);
    }
}

TEST_F(FrameBufferTest, TexelsComeFromTheOriginWithTheWidthAsStride) {
    // The segment bits of the origin are masked off.
    for (std::uint32_t origin : {0x00100000u, 0xA0100000u}) {
        SCOPED_TRACE(origin);
        staleTexture();
        setVideo(2, origin, 320);
        pixel(0x100000, 0xF800);  // (0, 0) red
        pixel(0x100002, 0x07C0);  // (1, 0) green
        pixel(0x100280, 0x003E);  // (0, 1) blue: one line of 320 pixels further
        pixel(0x100286, 0xFFFF);  // (3, 1)
        ASSERT_TRUE(convertFrame());
        EXPECT_EQ(texel(0, 0), (Texel{248, 0, 0, 255}));
        EXPECT_EQ(texel(1, 0), (Texel{0, 248, 0, 255}));
        EXPECT_EQ(texel(2, 0), kBlack);
        EXPECT_EQ(texel(0, 1), (Texel{0, 0, 248, 255}));
        EXPECT_EQ(texel(3, 1), kWhite);
        // Columns beyond the line are converted too: they run on into the next line.
        EXPECT_EQ(texel(320, 0), texel(0, 1));
        EXPECT_EQ(lastFrame.width, 320u);
        EXPECT_EQ(lastFrame.height, 240u);
    }
}

TEST_F(FrameBufferTest, PixelColours) {
    const struct {
        std::uint16_t pixel;
        Texel texel;
    } rows[] = {
        {0xFFFF, kWhite},           {0x0001, kBlack},  // the coverage bit is ignored
        {0xF800, {248, 0, 0, 255}}, {0x07C0, {0, 248, 0, 255}},
        {0x003E, {0, 0, 248, 255}}, {0x0842, {8, 8, 8, 255}},  // the lowest bit of each component
    };
    setVideo(2, 0x00100000, 320);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pixel);
        pixel(0x100000, row.pixel);
        ASSERT_TRUE(convertFrame());
        EXPECT_EQ(texel(0, 0), row.texel);
    }
}

TEST_F(FrameBufferTest, NothingIsReadOutsideRdram) {
    // All of rdram white; a pixel that would lie outside rdram is shown black. Run under
    // AddressSanitizer, a read past the buffer would be reported.
    const struct {
        std::uint32_t origin, width;
        int white;
    } rows[] = {
        {0x003FFFF0, 320, 8},  // the last 8 pixels of rdram start line 0
        {0x003FFFFC, 320, 2},          {0x003FFFF0, 0, 8 * 512},  // width 0: every line is the same
        {0x00000000, 0xFFFFFFFF, 512},                            // only line 0 lies inside rdram
        {0x1FFFFFFF, 320, 0},          {0xFFFFFFFF, 0xFFFFFFFF, 0},
    };
    std::memset(rdram, 0xFF, mem::kRdramSize);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.origin);
        SCOPED_TRACE(row.width);
        staleTexture();
        setVideo(2, row.origin, row.width);
        ASSERT_TRUE(convertFrame());
        int white = 0;
        int black = 0;
        for (int y = 0; y < kTextureSize; ++y) {
            for (int x = 0; x < kTextureSize; ++x) {
                white += texel(x, y) == kWhite;
                black += texel(x, y) == kBlack;
            }
        }
        EXPECT_EQ(white, row.white);
        EXPECT_EQ(black, kTextureSize * kTextureSize - row.white);
    }
}

TEST_F(FrameBufferTest, EveryTexelOfEveryLineStart) {
    // Every halfword value somewhere in the frame, lines starting on even and odd halfwords and
    // words, converted with the widest and the baseline vector instructions: each texel is the
    // colour of the halfword at host index line + halfwordLane(x), with line = origin / 2 + y *
    // width, whichever way the line is converted.
    std::uint32_t seed = 12345;
    for (std::uint32_t a = 0; a < mem::kRdramSize; a += 2) {
        seed = seed * 1103515245 + 12345;
        pixel(a, static_cast<std::uint16_t>(a < 0x20000 ? a / 2 : seed >> 16));
    }
    const struct {
        std::uint32_t origin, width;
    } rows[] = {{0, 512}, {0, 320}, {2, 320}, {0x100006, 321}, {0x3FFF00, 3}, {0x200000, 4095}};
    for (const auto& row : rows) {
        for (const bool widest : {true, false}) {
            SCOPED_TRACE(row.origin);
            SCOPED_TRACE(row.width);
            SCOPED_TRACE(widest);
            framebuffer::useWidestLines(widest);
            staleTexture();
            setVideo(2, row.origin, row.width);
            ASSERT_TRUE(convertFrame());
            int wrong = 0;
            for (int y = 0; y < kTextureSize; ++y) {
                const std::uint64_t line = row.origin / 2 + std::uint64_t{row.width} * y;
                for (int x = 0; x < kTextureSize; ++x) {
                    const std::uint64_t index = line + halfwordLane(x);
                    std::uint16_t p = 0;
                    if (index < mem::kRdramSize / 2) std::memcpy(&p, rdram + 2 * index, 2);
                    const Texel expected{static_cast<std::uint8_t>(((p >> 11) & 31) << 3),
                                         static_cast<std::uint8_t>(((p >> 6) & 31) << 3),
                                         static_cast<std::uint8_t>(((p >> 1) & 31) << 3), 255};
                    wrong += texel(x, y) != expected;
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}
// A line nothing wrote since its conversion keeps its texels; a write through any alias, a
// transfer or a translated store converts the lines over it again.
TEST_F(FrameBufferTest, OnlyLinesUnderWrittenPixelsConvertAgain) {
    constexpr std::uint32_t kFrame = 0x100000, kLine100 = kFrame + 100 * 640;
    const std::uint32_t kBase = 1, kValue = 2;
    startEmulation();
    auto sw = [&](std::uint32_t address, std::uint32_t value) {
        gpr[kBase].lo = address;
        gpr[kValue].lo = value;
        execute(enc::i(43, kBase, kValue, 0));
    };
    const struct {
        const char* name;
        std::function<void()> write;
        bool translated = false;
    } rows[] = {
        {"SH through KSEG0", [] { storeHalf(0x80000000 | kLine100, 0xFFFF); }},
        {"SB through KSEG1", [] { storeByte(0xA0000000 | kLine100, 0xFF); }},
        {"SW by the physical address", [&] { sw(kLine100, 0xFFFFFFFF); }},
        {"PI transfer",
         [&] {
             std::memset(romStream.memory(), 0xFF, 4);
             sw(0xA0000000 | pi::kBase | pi::kDramAddress, kLine100);
             sw(0xA0000000 | pi::kBase | pi::kCartAddress, mem::kCartBase);
             sw(0xA0000000 | pi::kBase | pi::kWriteLength, 3);
         }},
        {"translated SH",
         [&] {
             constexpr std::uint32_t kCode = 0x80002000;
             // sh, then on a block: the first pass is interpreted, the second translated and
             // the only one to store into line 100's block; the limit ends the run in the third.
             pokeWords(kCode, {enc::i(41, kBase, kValue, 0), enc::i(9, kBase, kBase, 0x1000),
                               enc::i(4, 0, 0, 0xFFFD), enc::kNop});
             gpr[kBase].lo = 0x80000000 | (kLine100 - 0x1000);
             gpr[kValue].lo = 0xFFFF;
             pc = kCode;
             setEngine(Engine::kRecompiler);
             loopControl.instructionLimit = countedInstructions() + 9;
             EXPECT_EQ(runEmulation(), StopReason::kInstructionLimit);
             setEngine(defaultEngine());
         },
         true},
    };
    setVideo(2, kFrame, 320);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.translated && !recompiler::available()) continue;
        std::memset(rdram + kFrame, 0, 0x80000);
        framebuffer::forgetConvertedLines();
        ASSERT_TRUE(convertFrame());
        EXPECT_EQ(texel(0, 100), kBlack);
        // Nothing wrote: no line converts, the stale texels stay.
        std::memset(textureBuffer, kStale, sizeof textureBuffer);
        ASSERT_TRUE(convertFrame());
        EXPECT_EQ(texel(0, 100), kStaleTexel);
        row.write();
        ASSERT_TRUE(convertFrame());
        EXPECT_NE(texel(0, 100), kStaleTexel);
        EXPECT_NE(texel(0, 100), kBlack);
        EXPECT_EQ(texel(0, 400), kStaleTexel);  // its pixels lie in blocks nobody wrote
    }
}
}  // namespace

// A conversion that leaves lines alone shows what a full conversion of the same rdram shows,
// whatever changed since the last one with no store under the lines: the origin moved by a line
// or a pixel, the width changed, the origin went back where it was.
TEST_F(FrameBufferTest, ConversionAfterAChangeEqualsAFullOne) {
    constexpr std::uint32_t kFrame = 0x100000;
    const struct {
        const char* name;
        std::uint32_t origin, width;  // after the first conversion at kFrame, 320
    } rows[] = {
        {"origin one line further", kFrame + 640, 320},
        {"origin one line back", kFrame - 640, 320},
        {"origin one pixel further", kFrame + 2, 320},
        {"width one pixel more", kFrame, 321},
        {"nothing changed", kFrame, 320},
    };
    // Every halfword of the frame's region different from its neighbours and from the line
    // above, written straight into rdram (no written block is marked).
    for (std::uint32_t a = kFrame - 0x10000; a < kFrame + 0x70000; a += 2) {
        const auto v = static_cast<std::uint16_t>((a / 2) * 2654435761u >> 16);
        std::memcpy(rdram + (a ^ kHalfLane), &v, 2);
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        setVideo(2, kFrame, 320);
        framebuffer::forgetConvertedLines();
        ASSERT_TRUE(convertFrame());
        setVideo(2, row.origin, row.width);
        ASSERT_TRUE(convertFrame());
        const std::vector<std::uint8_t> kept(textureBuffer, textureBuffer + sizeof textureBuffer);
        staleTexture();
        ASSERT_TRUE(convertFrame());
        int wrongLines = 0;
        for (int y = 0; y < kTextureSize; ++y) {
            wrongLines += std::memcmp(kept.data() + 4 * kTextureSize * y,
                                      textureBuffer + 4 * kTextureSize * y, 4 * kTextureSize) != 0;
        }
        EXPECT_EQ(wrongLines, 0);
    }
}
