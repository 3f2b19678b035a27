// Dma and device registers: the PI and SI transfers with their range clipping, and the raises,
// acknowledges and mask update that word stores trigger.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/R4300i.h"
#include "devices/Dma.h"
#include "devices/interrupts.h"
#include "memory/RomImage.h"
#include "memory/memory.h"
#include "support/TestMachine.h"

namespace {
using Bytes = std::vector<std::uint8_t>;

// These addresses are in the uncached 0xA segment. The acknowledge test reaches the same kind of
// registers through 0x04600010 and 0x84800018 as well.
constexpr std::uint32_t kPiDram = 0xA4600000;
constexpr std::uint32_t kPiCart = 0xA4600004;
constexpr std::uint32_t kPiWriteLength = 0xA460000C;
constexpr std::uint32_t kPiStatus = 0xA4600010;
constexpr std::uint32_t kSiDram = 0xA4800000;
constexpr std::uint32_t kSiPifRead = 0xA4800004;
constexpr std::uint32_t kSiPifWrite = 0xA4800010;
constexpr std::uint32_t kMiIntrMask = 0xA430000C;
// Image bytes can take this value too, so the transfer tests compare whole blocks with an expected
// copy instead of searching for leftover filler.
constexpr std::uint8_t kUntouched = 0xCD;

// Store instructions through the real dispatch; the address goes in r1, the value in r2.
void storeOp(std::uint32_t op, std::uint32_t address, std::uint32_t value) {
    gpr[1].lo = address;
    // Both halves hold the value, so the 64-bit SD puts it in both words it covers: stored at
    // 0xA4600008, it also lands in the write length word at 0xA460000C.
    gpr[2] = {value, value};
    execute(enc::i(op, 1, 2, 0));
}
// 43 is the primary opcode of SW, the one store width the device registers react to.
void sw(std::uint32_t address, std::uint32_t value) { storeOp(43, address, value); }

std::uint32_t miIntr() { return regWord(miRegs, mi::kIntr); }
// Masks out the other Cause bits, so a test can follow this line whatever else is pending.
std::uint32_t causeLine() { return cop0[cop0reg::kCause] & intr::kCauseIp2; }

class DmaTest : public MachineTest {
  protected:
    // A 1 MiB image storage whose host bytes all differ from their neighbours, and rdram filled
    // with a value that shows which bytes a transfer reached.
    void SetUp() override {
        MachineTest::SetUp();
        std::uint8_t* image = romStream.memory();
        for (std::size_t i = 0; i < romStream.size(); ++i) {
            // Neighbours differ by 11, or by 12 across a 256-byte boundary. Without the i >> 8
            // term the pattern would repeat every 256 bytes, and a copy from the wrong page could
            // pass; with it the pattern repeats only every 64 KiB.
            image[i] = static_cast<std::uint8_t>(i * 11 + (i >> 8) + 5);
        }
        std::memset(rdram, kUntouched, sizeof rdram);
    }
    static Bytes rdramCopy() { return Bytes(rdram, rdram + sizeof rdram); }
    static void expectRdram(const Bytes& want) {
        // Reports just the first differing offset, since printing two whole rdram images would be
        // useless. The want argument must be no longer than rdram, which holds for anything built
        // from rdramCopy().
        const auto diff = std::mismatch(want.begin(), want.end(), rdram);
        EXPECT_TRUE(diff.first == want.end())
            << "first difference at rdram offset 0x" << std::hex << (diff.first - want.begin());
    }
};

TEST_F(DmaTest, PiTransferRangesAreClippedToRdramAndStorage) {
    constexpr std::uint32_t kStorage = 0x100000;
    // The clipped byte counts in the table are worked out for this storage size, so the test stops
    // if the fixture's image changes.
    ASSERT_EQ(romStream.size(), kStorage);
    // The length register holds the byte count minus one: 0xFFF asks for 0x1000 bytes. From DRAM
    // address 0x3FF800 only 0x800 of them fit below the end of rdram at 0x400000. A length of
    // 0xFFFFFFFF wraps to a count of 0 and copies nothing. Rows that copy nothing leave dest and
    // source at 0.
    const struct {
        const char* name;
        std::uint32_t dramAddress, cartAddress, writeLength;
        std::uint32_t dest, source, bytes;  // what must be copied
    } kCases[] = {
        {"0x1000 bytes from image offset 0x1000", 0x00200000, 0x10001000, 0xFFF, 0x200000, 0x1000,
         0x1000},
        {"only the low 24 DRAM address bits count", 0xA0200000, 0x10001000, 0xFFF, 0x200000, 0x1000,
         0x1000},
        {"three bytes, host order", 0x00001000, 0x10000004, 2, 0x1000, 4, 3},
        {"ends exactly at the end of rdram", 0x003FF000, 0x10000000, 0xFFF, 0x3FF000, 0, 0x1000},
        {"crosses the end of rdram", 0x003FF800, 0x10000000, 0xFFF, 0x3FF800, 0, 0x800},
        {"starts at the end of rdram", 0x00400000, 0x10000000, 0xFFF, 0, 0, 0},
        {"starts far past rdram", 0x00FFFFFF, 0x10000000, 0xFFF, 0, 0, 0},
        {"source crosses the end of the storage", 0x00100000, 0x10000000 + kStorage - 0x100, 0x1FF,
         0x100000, kStorage - 0x100, 0x100},
        {"source at the end of the storage", 0x00100000, 0x10000000 + kStorage, 0xFF, 0, 0, 0},
        {"source far past the storage", 0x00100000, 0x1FFFFFF0, 0xFF, 0, 0, 0},
        {"cartridge address just below the window", 0x00000000, 0x0FFFFFFC, 0xFF, 0, 0, 0},
        {"cartridge address 0", 0x00000000, 0x00000000, 0xFF, 0, 0, 0},
        {"count overflowing to 0", 0x00000000, 0x10000000, 0xFFFFFFFF, 0, 0, 0},
        {"largest count, clipped to the storage", 0x00000000, 0x10000000, 0xFFFFFFFE, 0, 0,
         kStorage},
        {"largest count, clipped to rdram", 0x00380000, 0x10000000, 0xFFFFFFFE, 0x380000, 0,
         0x80000},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Wipes what the previous case copied and clears its interrupt state, so a raise seen
        // below belongs to this case.
        std::memset(rdram, kUntouched, sizeof rdram);
        setRegWord(miRegs, mi::kIntr, 0);
        cop0[cop0reg::kCause] = 0;
        Bytes want = rdramCopy();
        // Builds the expected rdram before the transfer runs. Both sides are raw host bytes, so
        // even the three-byte case is a plain copy with no lane swapping.
        std::copy_n(romStream.memory() + c.source, c.bytes, want.begin() + c.dest);

        sw(kPiDram, c.dramAddress);
        sw(kPiCart, c.cartAddress);
        // This store starts the transfer, so both addresses must already be in place.
        sw(kPiWriteLength, c.writeLength);

        expectRdram(want);
        // The register keeps the length as written, even when the copy was clipped or empty.
        EXPECT_EQ(loadWord(kPiWriteLength), c.writeLength);
        EXPECT_EQ(miIntr(), intr::kPi);  // raised whatever was copied
        EXPECT_EQ(causeLine(), intr::kCauseIp2);
    }
}

TEST_F(DmaTest, PiTransferDeliversEmulatedWordsInOrder) {
    sw(kPiDram, 0x00200000);
    sw(kPiCart, 0x10001000);
    sw(kPiWriteLength, 0xFFF);
    for (std::uint32_t k = 0; k < 0x1000; k += 4) {
        // Checks the order as the emulated CPU sees it, where the table test compares host bytes:
        // 0xB0001000 is the uncached view of cartridge address 0x10001000.
        ASSERT_EQ(loadWord(0x80200000 + k), loadWord(0xB0001000 + k)) << k;
    }
    // The bytes just before and just after the 0x1000-byte block must still hold the filler.
    EXPECT_EQ(loadByte(0x801FFFFF), kUntouched);
    EXPECT_EQ(loadByte(0x80201000), kUntouched);
}

TEST_F(DmaTest, PiTransferReadsWhatWasStoredIntoTheCartridgeWindow) {
    // 0xB0000100 is the uncached view of 0x10000100, so the store changes the very bytes the
    // transfer then reads. The length of 3 below moves that one word.
    sw(0xB0000100, 0xCAFEF00D);
    sw(kPiDram, 0x00000040);
    sw(kPiCart, 0x10000100);
    sw(kPiWriteLength, 3);
    EXPECT_EQ(loadWord(0x80000040), 0xCAFEF00Du);
}

TEST_F(DmaTest, SiTransfersBothWaysAtOffset0x1C0) {
    // laneByte places bytes by emulated address, so the words read back with ascending bytes: the
    // first is 0x40414243 and the last, from k = 60, is 0x7C7D7E7F.
    for (std::uint32_t k = 0; k < 64; ++k) laneByte(rdram, 0x1C0 + k) = 0x40 + k;
    std::memset(pifRam, 0x99, mem::kPifRamSize);
    const Bytes block(rdram + 0x1C0, rdram + 0x200);

    sw(kSiDram, 0x000001C0);
    // Storing to this register starts the copy from rdram to PIF RAM, and the stored value stays
    // readable afterwards.
    sw(kSiPifWrite, 0x1FC007C0);
    EXPECT_EQ(Bytes(pifRam, pifRam + 64), block);
    EXPECT_EQ(loadWord(0xBFC007C0), 0x40414243u);
    EXPECT_EQ(loadWord(0xBFC007FC), 0x7C7D7E7Fu);
    EXPECT_EQ(loadWord(kSiPifWrite), 0x1FC007C0u);
    EXPECT_EQ(miIntr(), intr::kSi);
    EXPECT_EQ(causeLine(), intr::kCauseIp2);

    sw(0xA4800018, 0);  // acknowledge SI
    // The bit has to be down here, or the check at the end could not tell a second raise from the
    // first.
    ASSERT_EQ(miIntr(), 0u);
    // Destroys the source block, so only a real copy back from PIF RAM can restore it.
    std::memset(rdram + 0x1C0, kUntouched, 64);
    Bytes want = rdramCopy();
    std::copy(block.begin(), block.end(), want.begin() + 0x1C0);
    sw(kSiPifRead, 0x1FC007C0);
    expectRdram(want);
    EXPECT_EQ(loadWord(kSiPifRead), 0x1FC007C0u);
    EXPECT_EQ(miIntr(), intr::kSi);
}

TEST_F(DmaTest, SiTransferRangesAreClippedToRdram) {
    // An SI transfer always asks for 64 bytes, so only the DRAM address varies. Starting at
    // 0x3FFFF0, 16 bytes remain before the end of rdram at 0x400000.
    const struct {
        const char* name;
        std::uint32_t dramAddress;
        std::uint32_t dest, bytes;
    } kCases[] = {
        {"high address bits ignored", 0xA00001C0, 0x1C0, 64},
        {"ends exactly at the end of rdram", 0x003FFFC0, 0x3FFFC0, 64},
        {"crosses the end of rdram", 0x003FFFF0, 0x3FFFF0, 16},
        {"starts at the end of rdram", 0x00400000, 0, 0},
        {"starts far past rdram", 0x00FFFFFC, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        for (std::uint32_t k = 0; k < sizeof rdram; ++k) {
            // A uniform filler would hide a copy taken from a slightly wrong offset, so rdram gets
            // a varying pattern here.
            rdram[k] = static_cast<std::uint8_t>(k * 3 + 1);
        }
        for (std::uint32_t k = 0; k < 64; ++k) pifRam[k] = static_cast<std::uint8_t>(0xB0 + k);
        setRegWord(miRegs, mi::kIntr, 0);
        sw(kSiDram, c.dramAddress);

        // rdram to PIF RAM: the part inside rdram lands at the start of pifRam.
        Bytes wantPif(pifRam, pifRam + 64);
        // Bytes past the clipped part must keep their old PIF RAM contents; they are neither
        // zeroed nor filled from beyond rdram.
        std::copy_n(rdram + c.dest, c.bytes, wantPif.begin());
        const Bytes rdramBefore = rdramCopy();
        // The clip is expected to depend on the DRAM address alone: storing 0 still transfers to
        // the start of pifRam.
        sw(kSiPifWrite, 0);
        EXPECT_EQ(Bytes(pifRam, pifRam + 64), wantPif);
        expectRdram(rdramBefore);
        EXPECT_EQ(miIntr(), intr::kSi);

        // PIF RAM to rdram.
        setRegWord(miRegs, mi::kIntr, 0);
        // Differs at every index from the 0xB0 + k fill used for the first direction, so stale PIF
        // bytes cannot pass for the new ones.
        for (std::uint32_t k = 0; k < 64; ++k) pifRam[k] = static_cast<std::uint8_t>(0xE0 ^ k);
        Bytes wantRdram = rdramCopy();
        std::copy_n(pifRam, c.bytes, wantRdram.begin() + c.dest);
        sw(kSiPifRead, 0);
        expectRdram(wantRdram);
        EXPECT_EQ(miIntr(), intr::kSi);
    }
}

TEST_F(DmaTest, AcknowledgesClearOnlyTheirMiBit) {
    const struct {
        const char* name;
        std::uint32_t address;
        std::uint32_t bit;
    } kCases[] = {
        {"VI current line", 0xA4400010, intr::kVi},
        {"PI status", kPiStatus, intr::kPi},
        {"PI status, physical address", 0x04600010, intr::kPi},
        {"SI status", 0xA4800018, intr::kSi},
        {"SI status, cached segment", 0x84800018, intr::kSi},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // With all three bits pending, clearing one too many shows up as well as clearing the
        // wrong one.
        setRegWord(miRegs, mi::kIntr, intr::kSi | intr::kVi | intr::kPi);
        // 0x8400 is the 0x0400 line plus an unrelated Cause bit; an acknowledge must leave both
        // alone.
        cop0[cop0reg::kCause] = 0x8400;
        sw(c.address, 0xFFFFFFFF);
        EXPECT_EQ(miIntr(), (intr::kSi | intr::kVi | intr::kPi) & ~c.bit);
        EXPECT_EQ(cop0[cop0reg::kCause], 0x8400u);  // the line stays up
        EXPECT_EQ(loadWord(c.address), 0u);         // the value is not stored
    }
    // The word next to an acknowledging register is plain memory.
    setRegWord(miRegs, mi::kIntr, intr::kPi);
    sw(0xA4600014, 0x12345678);
    EXPECT_EQ(loadWord(0xA4600014), 0x12345678u);
    EXPECT_EQ(miIntr(), intr::kPi);
}

TEST_F(DmaTest, MaskStoreSetsTheLineFromMiIntr) {
    // The mask store recomputes the 0x0400 bit from MI_INTR: any pending bit sets it and zero
    // clears it. The 0x8000 bit passes through, so 0x8400 with nothing pending becomes 0x8000.
    const struct {
        std::uint32_t miIntr, causeBefore, causeAfter;
    } kCases[] = {
        {0, 0x8400, 0x8000},         {0, 0x0000, 0x0000},         {intr::kVi, 0x8000, 0x8400},
        {intr::kSi, 0x0000, 0x0400}, {intr::kPi, 0x0400, 0x0400},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE("MI_INTR " + std::to_string(c.miIntr) + ", Cause " +
                     std::to_string(c.causeBefore));
        setRegWord(miRegs, mi::kIntr, c.miIntr);
        cop0[cop0reg::kCause] = c.causeBefore;
        sw(kMiIntrMask, 0xFFFFFFFF);
        EXPECT_EQ(cop0[cop0reg::kCause], c.causeAfter);
        EXPECT_EQ(miIntr(), c.miIntr);
        EXPECT_EQ(loadWord(kMiIntrMask), 0u);
    }
}

TEST_F(DmaTest, AcknowledgeThenMaskLowersTheLine) {
    sw(kPiDram, 0);
    sw(kPiCart, 0x10000000);
    sw(kPiWriteLength, 0xFFFFFFFF);  // copies nothing, still raises PI
    ASSERT_EQ(miIntr(), intr::kPi);
    ASSERT_EQ(causeLine(), intr::kCauseIp2);

    // The acknowledge drops the MI bit but leaves the Cause line up; the line falls only at the
    // mask store below, which finds nothing pending.
    sw(kPiStatus, 0x3);
    EXPECT_EQ(miIntr(), 0u);
    EXPECT_EQ(loadWord(kPiStatus), 0u);
    EXPECT_EQ(causeLine(), intr::kCauseIp2);

    sw(kMiIntrMask, 0x0AAA);
    EXPECT_EQ(causeLine(), 0u);
    EXPECT_EQ(loadWord(kMiIntrMask), 0u);
}

TEST_F(DmaTest, OnlyStoreWordHasSideEffects) {
    // Each store of another width to a register whose SW acts is stored as plain memory.
    const struct {
        const char* name;
        // Each address is picked so that 0x7F ends up in the low byte of its word. SB and SH hit
        // the last byte or halfword, while SWL on the first byte and SWR on the last both write
        // the whole word.
        std::uint32_t op, address;
        std::uint32_t word;  // the word address and what it reads afterwards
        std::uint32_t wordValue;
    } kCases[] = {
        {"SB to PI write length", 40, 0xA460000F, kPiWriteLength, 0x0000007F},
        {"SH to PI write length", 41, 0xA460000E, kPiWriteLength, 0x0000007F},
        {"SD over PI write length", 63, 0xA4600008, kPiWriteLength, 0x0000007F},
        {"SWL to PI write length", 42, 0xA460000C, kPiWriteLength, 0x0000007F},
        {"SWR to PI write length", 46, 0xA460000F, kPiWriteLength, 0x0000007F},
        {"SB to PI status", 40, 0xA4600013, kPiStatus, 0x0000007F},
        {"SH to SI PIF write address", 41, 0xA4800012, kSiPifWrite, 0x0000007F},
        {"SB to SI PIF read address", 40, 0xA4800007, kSiPifRead, 0x0000007F},
        {"SB to SI status", 40, 0xA480001B, 0xA4800018, 0x0000007F},
        {"SB to MI mask", 40, 0xA430000F, kMiIntrMask, 0x0000007F},
        {"SH to VI current line", 41, 0xA4400012, 0xA4400010, 0x0000007F},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Runs the fixture setup again for each row, because the previous row left its value in a
        // register and several rows share one.
        SetUp();
        sw(kPiDram, 0);
        sw(kPiCart, 0x10000000);  // a real transfer, had one been started
        sw(kSiDram, 0x1C0);
        // Differs from the rdram filler, so an SI transfer in either direction would change one of
        // the two memories.
        std::memset(pifRam, 0x99, 64);
        // Everything is pending while Cause is 0, so each side effect would show: an acknowledge
        // would clear a bit here, and a mask update would raise the line.
        setRegWord(miRegs, mi::kIntr, intr::kSi | intr::kVi | intr::kPi);
        cop0[cop0reg::kCause] = 0;
        const Bytes rdramBefore = rdramCopy();

        storeOp(c.op, c.address, 0x7F);

        EXPECT_EQ(loadWord(c.word), c.wordValue);
        expectRdram(rdramBefore);
        EXPECT_TRUE(std::all_of(pifRam, pifRam + 64, [](std::uint8_t b) { return b == 0x99; }));
        EXPECT_EQ(miIntr(), intr::kSi | intr::kVi | intr::kPi);
        EXPECT_EQ(cop0[cop0reg::kCause], 0u);
    }
}
}  // namespace
