// memory: the page table, address translation and the host word layout at page ends.
#include <cstring>
#include <string>
#include <vector>

#include "cpu/R4300i.h"
#include "memory/RomImage.h"
#include "memory/memory.h"
#include "support/TestMachine.h"

namespace {
// Checks how emulated addresses reach host memory, from page table entries down to the order of
// bytes in a word. One helper restates the memory map on its own terms and a test compares the
// whole table with it, while others check chosen addresses or store through one address and load
// through another. The page-end fixture fills the last 16 bytes of two pages with known values,
// and its tests look at those bytes, plus the start of the next rdram page, after each store. All
// of them work on the machine's global memory, registers and page table.
constexpr std::uint32_t kMiB = 0x100000;

// The entry the memory map gives page i, for an image storage mapped with n pages.
const std::uint8_t* expectedEntry(std::uint32_t i, const std::uint8_t* storage, std::uint32_t n) {
    // Pages from 0xC000 up are settled before the folding below, so just the windows at 0x8000 and
    // 0xA000 act as mirrors. Page 0xB000 folds to 0x1000, the first cartridge page; page 0x2400 is
    // not folded, matches no range and ends up unmapped.
    if (i >= 0xC000) return unmappedPage;
    if (i >= 0xA000) {
        i -= 0xA000;
    } else if (i >= 0x8000) {
        i -= 0x8000;
    }
    if (i < 0x0040) return rdram + (std::size_t{i} << 16);
    if (i >= 0x0400 && i <= 0x0408) return spMem + (std::size_t{i - 0x0400} << 16);
    if (i == 0x0430) return miRegs;
    if (i == 0x0440) return viRegs;
    if (i == 0x0460) return piRegs;
    if (i == 0x0480) return siRegs;
    if (i == 0x1FC0) return pifPage;
    // The upper bound depends on n, so n = 0 makes the range empty and a null storage is never
    // offset. With n = 0x0FC0, the largest count used here, the range ends at 0x1FBF, just below
    // the pifPage entry.
    if (i >= 0x1000 && i < 0x1000 + n) return storage + (std::size_t{i - 0x1000} << 16);
    return unmappedPage;
}

void expectWholeTable(const std::uint8_t* storage, std::uint32_t n) {
    int wrong = 0;
    for (std::uint32_t i = 0; i < mem::kPageCount; ++i) {
        // The && counts mismatches alone, and the limit of five keeps a table that is wrong
        // throughout from flooding the output; the full count is still checked after the loop.
        if (pageTable[i] != expectedEntry(i, storage, n) && ++wrong <= 5) {
            ADD_FAILURE() << "page 0x" << std::hex << i;
        }
    }
    EXPECT_EQ(wrong, 0);
}

class MemoryMapTest : public MachineTest {};

TEST_F(MemoryMapTest, EveryEntryFollowsTheMapForEachStorageSize) {
    // mappedPages is storageBytes divided by 64 KiB, rounded down and capped at 0x0FC0: 0x1012345
    // gives 0x101, while 0x0FC30000 would give 0x0FC3 and stops at 0x0FC0.
    const struct {
        const char* name;
        std::size_t storageBytes;
        std::uint32_t mappedPages;
    } kCases[] = {
        {"1 MiB", kMiB, 0x10},
        {"8 MiB image plus extension", 0x1800000, 0x180},
        {"size not a multiple of 64 KiB", 0x1012345, 0x101},
        {"storage filling the window exactly", 0x0FC00000, 0x0FC0},
        {"storage larger than the window", 0x0FC30000, 0x0FC0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        mapTestImage(c.storageBytes);
        expectWholeTable(romStream.memory(), c.mappedPages);
    }

    // No storage maps no cartridge page at all.
    buildPageTable(nullptr, 0);
    expectWholeTable(nullptr, 0);
}

TEST_F(MemoryMapTest, EightMiBImage) {
    mapTestImage(0x800000 + rom::kExtension);
    setHostWord(romStream.memory(), 0x80371240);
    // Pages 0xB000 and 0x9000 both fold to 0x1000, so the first image word shows through both
    // windows.
    EXPECT_EQ(loadWord(0xB0000000), 0x80371240u);
    EXPECT_EQ(loadWord(0x90000000), 0x80371240u);
    // The storage ends 0x1800000 bytes in: this is its last word, and the next address starts the
    // first unmapped page.
    EXPECT_EQ(translate(0x117FFFFC), romStream.memory() + 0x17FFFFC);
    EXPECT_EQ(translate(0x11800000), unmappedPage);
    EXPECT_EQ(translate(0x1FBF0000), unmappedPage);
}

// The storage holds 0x101 whole pages and 0x2345 bytes more. An entry covers a full 64 KiB, so
// mapping the remainder would let accesses run past the end of the storage.
TEST_F(MemoryMapTest, PartialLastPageOfStorageIsUnmapped) {
    mapTestImage(0x1012345);
    EXPECT_EQ(translate(0x1100FFFF), romStream.memory() + 0x100FFFF);
    EXPECT_EQ(translate(0x11010000), unmappedPage);
}

// The low 16 address bits pass through unchanged, on unmapped pages too. pifRam starts 0x7C0 into
// its page, so 0x9FC007FF lands on pifRam + 63, and 0x0408FFFF is the last byte of the nine spMem
// pages.
TEST_F(MemoryMapTest, TranslationExamples) {
    const struct {
        std::uint32_t address;
        const std::uint8_t* host;
    } kCases[] = {
        {0x04000040, spMem + 0x40},
        {0x84000040, spMem + 0x40},
        {0xA4000040, spMem + 0x40},
        {0x24000040, unmappedPage + 0x40},
        {0xBFC007C0, pifRam},
        {0x1FC007C0, pifRam},
        {0x9FC007FF, pifRam + 63},
        {0x0408FFFF, spMem + 0x8FFFF},
        {0x04090000, unmappedPage},
        {0x003FFFFF, rdram + 0x3FFFFF},
        {0x00400000, unmappedPage},
        {0xA4300008, miRegs + 8},
        {0x8440000C, viRegs + 0xC},
        {0x04600010, piRegs + 0x10},
        {0xA4800018, siRegs + 0x18},
        {0xC0001234, unmappedPage + 0x1234},
        {0xFFFFFFFF, unmappedPage + 0xFFFF},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE("address " + std::to_string(c.address));
        EXPECT_EQ(translate(c.address), c.host);
    }
    // The physical form drops the top three address bits before the lookup: 0x24000040 becomes
    // 0x04000040 and reaches spMem, although translate sends the same address to the unmapped
    // page.
    EXPECT_EQ(translatePhysical(0x24000040), spMem + 0x40);
    EXPECT_EQ(translatePhysical(0xFFC007C0), pifRam);
}

TEST_F(MemoryMapTest, MirrorsAndUnmappedPagesShareStorage) {
    // SW 0x80001234, then LW from 0xA0001234 and from 0x00001234.
    gpr[1].lo = 0x80001234;
    gpr[2].lo = 0xCAFEF00D;
    // The operands are opcode, base register, data register and offset; 43 is SW and 35 is LW. The
    // three bases differ in their window alone, so both loads must find the word at rdram +
    // 0x1234.
    execute(enc::i(43, 1, 2, 0));
    gpr[3].lo = 0xA0001234;
    execute(enc::i(35, 3, 4, 0));
    gpr[5].lo = 0x00001234;
    execute(enc::i(35, 5, 6, 0));
    EXPECT_EQ(gpr[4].lo, 0xCAFEF00Du);
    EXPECT_EQ(gpr[6].lo, 0xCAFEF00Du);

    // Every unmapped address with the same low 16 bits reaches the same bytes.
    storeWord(0x24000040, 0x11223344);
    // Unmapped pages share one 64 KiB buffer that keeps what is written, so a store to one shows
    // up in the others at the same offset, here 0x40.
    EXPECT_EQ(loadWord(0x05000040), 0x11223344u);
    EXPECT_EQ(loadWord(0xE7770040), 0x11223344u);
    EXPECT_EQ(hostWord(unmappedPage + 0x40), 0x11223344u);
}

TEST_F(MemoryMapTest, HostWordLayout) {
    storeWord(0x80000100, 0x80371240);
    EXPECT_EQ(rdram[0x100], 0x40);  // the host is little-endian
    // The word lies in host order, 40 12 37 80, so emulated byte 0x100 is at host offset 0x103 and
    // the halfword at 0x100 is at host offset 0x102.
    EXPECT_EQ(loadByte(0x80000100), 0x80);
    EXPECT_EQ(loadByte(0x80000103), 0x40);
    EXPECT_EQ(loadHalf(0x80000100), 0x8037);
    EXPECT_EQ(loadHalf(0x80000102), 0x1240);
    // A doubleword is two such words with the high one at the lower address, not one 64-bit host
    // value. Emulated byte 0x10F is therefore found at host offset 0x10C.
    storeDouble(0x80000108, 0x0102030405060708ull);
    EXPECT_EQ(hostWord(rdram + 0x108), 0x01020304u);
    EXPECT_EQ(hostWord(rdram + 0x10C), 0x05060708u);
    EXPECT_EQ(loadDouble(0x80000108), 0x0102030405060708ull);
    EXPECT_EQ(laneByte(rdram, 0x10F), 0x08);
}

// Unaligned halfword, word and doubleword accesses at the last bytes of a page act on the
// aligned unit that contains the address, so they never reach the next page or buffer.
class PageEndTest : public MachineTest {
  protected:
    // The last page of rdram (followed by the next page in memory) and the single-page SI
    // block (a buffer of its own) get the emulated bytes 0xA0-0xAF in their last 16 bytes.
    static constexpr std::uint32_t kPages[] = {0x8000FFF0, 0x8480FFF0};

    // The store tests call this again between cases to put the pattern back, so it has to rewrite
    // all the bytes that pageEnd reads.
    void SetUp() override {
        MachineTest::SetUp();
        for (std::uint32_t base : kPages) {
            for (std::uint32_t k = 0; k < 16; ++k) storeByte(base + k, 0xA0 + k);
        }
        // 0x55 lies outside 0xA0-0xAF, so a store that spills over the end of the rdram page is
        // told apart from the pattern.
        for (std::uint32_t k = 0; k < 16; ++k) storeByte(0x80010000 + k, 0x55);
    }

    // The last 16 bytes of the page, then the first 8 bytes of rdram's next page.
    static std::vector<std::uint8_t> pageEnd(std::uint32_t base) {
        std::vector<std::uint8_t> v;
        for (std::uint32_t k = 0; k < 16; ++k) v.push_back(loadByte(base + k));
        for (std::uint32_t k = 0; k < 8; ++k) v.push_back(loadByte(0x80010000 + k));
        return v;
    }
    // Builds what pageEnd should return after a store: the pattern from SetUp with bytes laid over
    // it at index from. The caller must keep from + bytes.size() within the 24 entries, as the
    // index is not checked. With from 0xC and four bytes, entries 12 to 15 change and the eight
    // 0x55 stay.
    static std::vector<std::uint8_t> withBytes(std::uint32_t from,
                                               std::vector<std::uint8_t> bytes) {
        std::vector<std::uint8_t> v;
        for (std::uint32_t k = 0; k < 16; ++k) v.push_back(static_cast<std::uint8_t>(0xA0 + k));
        for (std::uint32_t k = 0; k < 8; ++k) v.push_back(0x55);
        for (std::size_t k = 0; k < bytes.size(); ++k) v[from + k] = bytes[k];
        return v;
    }
};

TEST_F(PageEndTest, LoadsReadTheContainingAlignedUnit) {
    for (std::uint32_t base : kPages) {
        for (std::uint32_t k : {0xDu, 0xEu, 0xFu}) {
            const std::uint32_t a = base + k;
            SCOPED_TRACE("address " + std::to_string(a));
            // The address rounds down to a multiple of the access size: 0xFFFD goes to 0xFFFC for
            // a halfword or word and to 0xFFF8 for a doubleword, while 0xFFFE and 0xFFFF share the
            // halfword at 0xFFFE.
            EXPECT_EQ(loadHalf(a), k == 0xD ? 0xACAD : 0xAEAF);
            EXPECT_EQ(loadWord(a), 0xACADAEAFu);
            EXPECT_EQ(loadDouble(a), 0xA8A9AAABACADAEAFull);
            EXPECT_EQ(loadWordPhysical(a), 0xACADAEAFu);
            EXPECT_EQ(loadDoublePhysical(a), 0xA8A9AAABACADAEAFull);
            EXPECT_EQ(loadByte(a), 0xA0 + k);

            // The same through the real LH, LHU, LW and LD words.
            gpr[1].lo = a;
            execute(enc::i(33, 1, 2, 0));
            execute(enc::i(37, 1, 3, 0));
            execute(enc::i(35, 1, 4, 0));
            execute(enc::i(55, 1, 5, 0));
            // LH extends the sign, so 0xACAD with its top bit set becomes 0xFFFFACAD, while LHU
            // leaves the upper half zero.
            EXPECT_EQ(gpr[2].lo, k == 0xD ? 0xFFFFACADu : 0xFFFFAEAFu);
            EXPECT_EQ(gpr[3].lo, k == 0xD ? 0xACADu : 0xAEAFu);
            EXPECT_EQ(gpr[4].lo, 0xACADAEAFu);
            EXPECT_EQ(gpr[5].hi, 0xA8A9AAABu);
            EXPECT_EQ(gpr[5].lo, 0xACADAEAFu);
        }
    }
}

TEST_F(PageEndTest, StoresWriteTheContainingAlignedUnit) {
    const struct {
        const char* name;
        std::uint32_t offset;
        std::uint32_t from;  // first byte written, counted from the page's last 16 bytes
        std::vector<std::uint8_t> bytes;
    } kCases[] = {
        {"half at FFFD", 0xD, 0xC, {0x12, 0x34}},
        {"half at FFFE", 0xE, 0xE, {0x12, 0x34}},
        {"half at FFFF", 0xF, 0xE, {0x12, 0x34}},
        {"word at FFFD", 0xD, 0xC, {0x12, 0x34, 0x56, 0x78}},
        {"word at FFFE", 0xE, 0xC, {0x12, 0x34, 0x56, 0x78}},
        {"word at FFFF", 0xF, 0xC, {0x12, 0x34, 0x56, 0x78}},
        {"double at FFFD", 0xD, 0x8, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}},
        {"double at FFFE", 0xE, 0x8, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}},
        {"double at FFFF", 0xF, 0x8, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}},
        {"byte at FFFF", 0xF, 0xF, {0x78}},
    };
    for (std::uint32_t base : kPages) {
        for (const auto& c : kCases) {
            for (bool throughInstructions : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (throughInstructions ? " by SH/SW/SD/SB" : "") +
                             " in page of " + std::to_string(base));
                // Without a fresh pattern, bytes stored by the case before would be taken for this
                // one's.
                SetUp();
                const std::uint32_t a = base + c.offset;
                const std::size_t n = c.bytes.size();
                if (throughInstructions) {
                    gpr[1].lo = a;
                    gpr[2].lo = 0x12345678;
                    gpr[2].hi = 0x12345678;
                    gpr[3].lo = 0x9ABCDEF0;
                    gpr[3].hi = 0x12345678;
                    gpr[4].lo = 0x78;
                    // SH stores the low half of the register, which would be 0x5678, while the
                    // table expects 12 34.
                    if (n == 2) gpr[2].lo = 0x1234;
                    // The byte count selects the opcode, 40 SB, 41 SH, 43 SW or 63 SD, and below
                    // it the source register: r4 for SB, r3 for SD, r2 for the others.
                    const std::uint32_t op = n == 1 ? 40 : n == 2 ? 41 : n == 4 ? 43 : 63;
                    execute(enc::i(op, 1, n == 8 ? 3 : n == 1 ? 4 : 2, 0));
                } else if (n == 1) {
                    storeByte(a, 0x78);
                } else if (n == 2) {
                    storeHalf(a, 0x1234);
                } else if (n == 4) {
                    storeWord(a, 0x12345678);
                } else {
                    storeDouble(a, 0x123456789ABCDEF0ull);
                }
                // Comparing all 24 bytes catches a byte written outside the unit as well as wrong
                // data inside it.
                EXPECT_EQ(pageEnd(base), withBytes(c.from, c.bytes));
            }
        }
    }
}

TEST_F(PageEndTest, PhysicalWordStoreStaysInsideThePage) {
    for (std::uint32_t base : kPages) {
        SetUp();
        // The bases still carry their window bits, which the physical store must drop to reach the
        // bytes pageEnd reads.
        storeWordPhysical(base + 0xF, 0x12345678);
        EXPECT_EQ(pageEnd(base), withBytes(0xC, {0x12, 0x34, 0x56, 0x78}));
    }
}
}  // namespace
