// Loads and stores through the real dispatch and the page table: sign and zero extension, the
// emulated byte order inside the host word layout, the unaligned word merges, the store-word
// device switch on the physical address, and accesses that must stay inside their page.
#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cpu/R4300i.h"
#include "devices/DeviceRegisters.h"
#include "devices/interrupts.h"
#include "memory/memory.h"
#include "support/TestMachine.h"

namespace {
// Runs single encoded load and store instructions and checks the data register, the memory bytes
// and, where it matters, the neighbouring state. A shared fixture fills the registers with
// recognisable patterns and points the base register at an aligned rdram word; each test then
// plants bytes, builds an instruction word with access(), passes it to execute() and compares.
// Families of similar cases are tables of rows fed to parameterised tests, while sequences and
// device accesses have tests of their own. Byte helpers address memory in emulated order, so the
// expected vectors read as the emulated program would see them.
constexpr std::uint32_t kA = 0x80001000;  // an aligned address in rdram (offset 0x1000)
constexpr std::uint32_t kAOffset = 0x1000;
constexpr std::uint32_t kBase = 8;  // base register of every access
constexpr std::uint32_t kRt = 10;   // data register
// The high word the fixture gives register 10, 0xA5A50000 | 10. It must change together with kRt
// or the fill pattern in SetUp.
constexpr std::uint32_t kRtHi = 0xA5A5000A;

// Values of the instruction's primary opcode field. The enum is unscoped so that its values
// convert silently to the integer that access() and the table rows take.
enum Op : std::uint32_t {
    LB = 32,
    LH = 33,
    LWL = 34,
    LW = 35,
    LBU = 36,
    LHU = 37,
    LWR = 38,
    LWU = 39,
    SB = 40,
    SH = 41,
    SWL = 42,
    SW = 43,
    SWR = 46,
    LD = 55,
    SD = 63,
};
// The offset is the instruction's 16-bit immediate, which the processor sign extends: 0xFFFF means
// one byte below the base register.
constexpr std::uint32_t access(std::uint32_t op, std::uint32_t offset, std::uint32_t rt = kRt) {
    return enc::i(op, kBase, rt, offset);
}

// The emulated bytes at rdram offset `at`.
std::vector<std::uint8_t> rdramBytes(std::uint32_t at, std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = laneByte(rdram, at + i);
    return v;
}
void setRdramBytes(std::uint32_t at, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) laneByte(rdram, at + i) = bytes[i];
}

class LoadStoreTest : public MachineTest {
  protected:
    // Gives every register except r0 a different value in each half, so a write to the wrong
    // register or the wrong half shows up. The base register's low word is overwritten afterwards,
    // so this order matters.
    void SetUp() override {
        MachineTest::SetUp();
        for (std::uint32_t n = 1; n < 32; ++n) gpr[n] = {0x5A5A0000 | n, 0xA5A50000 | n};
        gpr[kBase].lo = kA;
        pc = 0x80000400;
    }
    // Skips the base register because tests give it an address instead of the pattern. Passing 0
    // excludes nothing more, as the loop starts at r1.
    void expectOtherRegistersUntouched(std::uint32_t except) {
        for (std::uint32_t n = 1; n < 32; ++n) {
            if (n == except || n == kBase) continue;
            EXPECT_EQ(gpr[n].lo, 0x5A5A0000 | n) << "r" << n;
            EXPECT_EQ(gpr[n].hi, 0xA5A50000 | n) << "r" << n;
        }
    }
};

std::string rowName(const char* name) {
    std::string s(name);
    for (char& c : s) {
        // GoogleTest accepts only letters, digits and underscores in parameterised test names.
        // Names in one table must still differ after this replacement. The cast is needed because
        // isalnum is undefined for negative char values.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return s;
}

// --- Plain loads ---------------------------------------------------------------------------------

struct LoadRow {
    const char* name;
    std::uint32_t word;  // relative to kA
    std::uint32_t lo;
};
// GoogleTest finds this overload by argument type and prints the row's name in failure messages
// instead of its raw bytes.
void PrintTo(const LoadRow& r, std::ostream* os) { *os << r.name; }

// The expected values follow from the bytes planted by the test. For example, LB with offset
// 0xFFFF reads 0x99 at kA - 1, whose top bit is set, giving 0xFFFFFF99; LB at offset 4 reads 0x7F
// and gains only zeros.
const LoadRow kLoadRows[] = {
    {"LB of 0x80 sign extends", access(LB, 0), 0xFFFFFF80},
    {"LBU of 0x80 zero extends", access(LBU, 0), 0x00000080},
    {"LB of the last byte of a word", access(LB, 3), 0xFFFFFFDC},
    {"LB of a positive byte", access(LB, 4), 0x0000007F},
    {"LB with a negative offset", access(LB, 0xFFFF), 0xFFFFFF99},
    {"LH sign extends", access(LH, 0), 0xFFFF8001},
    {"LHU zero extends", access(LHU, 0), 0x00008001},
    {"LH of the second halfword", access(LH, 2), 0xFFFFFEDC},
    {"LHU of the second halfword", access(LHU, 2), 0x0000FEDC},
    {"LH of a positive halfword", access(LH, 4), 0x00007F44},
    {"LW", access(LW, 0), 0x8001FEDC},
    {"LWU is LW", access(LWU, 0), 0x8001FEDC},
    {"LW of the next word", access(LW, 4), 0x7F445566},
};

class PlainLoadTest : public LoadStoreTest, public ::testing::WithParamInterface<LoadRow> {};

TEST_P(PlainLoadTest, WritesTheLowWordOnly) {
    // Starts one byte before kA, so 0x99 serves the negative offset and 0x80 is the first byte at
    // kA itself.
    setRdramBytes(kAOffset - 1, {0x99, 0x80, 0x01, 0xFE, 0xDC, 0x7F, 0x44, 0x55, 0x66});
    execute(GetParam().word);
    EXPECT_EQ(gpr[kRt].lo, GetParam().lo);
    // The high word keeps its pattern even when the loaded value is negative: sign extension here
    // stops at 32 bits.
    EXPECT_EQ(gpr[kRt].hi, kRtHi);
    expectOtherRegistersUntouched(kRt);
}

INSTANTIATE_TEST_SUITE_P(Loads, PlainLoadTest, ::testing::ValuesIn(kLoadRows),
                         [](const auto& info) { return rowName(info.param.name); });

// --- Stores and loads together -------------------------------------------------------------------

TEST_F(LoadStoreTest, FourByteStoresMakeOneBigEndianWord) {
    const std::uint32_t bytes[] = {0x11, 0x22, 0x33, 0x44};
    for (std::uint32_t i = 0; i < 4; ++i) {
        gpr[9].lo = 0xFFFFFF00 | bytes[i];  // only the low 8 bits are stored
        execute(access(SB, i, 9));
    }
    EXPECT_EQ(rdramBytes(kAOffset, 4), (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));
    execute(access(LW, 0));
    EXPECT_EQ(gpr[kRt].lo, 0x11223344u);
    // The second halfword, 0x3344, has its top bit clear, so sign extension leaves it unchanged.
    execute(access(LH, 2));
    EXPECT_EQ(gpr[kRt].lo, 0x3344u);
}

TEST_F(LoadStoreTest, HalfwordStoreWritesTwoBytes) {
    // The upper half is all ones so that storing more than the low 16 bits would disturb the two
    // zero bytes before the target.
    gpr[9].lo = 0xFFFFABCD;
    execute(access(SH, 2, 9));
    EXPECT_EQ(rdramBytes(kAOffset, 4), (std::vector<std::uint8_t>{0, 0, 0xAB, 0xCD}));
}

TEST_F(LoadStoreTest, DoublewordStoreAndLoadKeepBothWords) {
    // The initialiser lists the low word first, so the 64-bit value is 0x1122334455667788.
    gpr[9] = {0x55667788, 0x11223344};
    execute(access(SD, 8, 9));
    // The more significant word first.
    EXPECT_EQ(rdramBytes(kAOffset + 8, 8),
              (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
    execute(access(LD, 8));
    EXPECT_EQ(gpr[kRt].lo, 0x55667788u);
    EXPECT_EQ(gpr[kRt].hi, 0x11223344u);
}

// --- Unaligned word merges -----------------------------------------------------------------------

TEST_F(LoadStoreTest, LwlLwrPairLoadsAnUnalignedWord) {
    setRdramBytes(kAOffset, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
    // LWL at offset 1 puts 11 22 33 in the top three bytes and keeps the low one, turning
    // 0x5A5A000A into 0x1122330A. LWR at offset 4 then replaces only that low byte with 0x44.
    execute(access(LWL, 1));
    execute(access(LWR, 4));
    EXPECT_EQ(gpr[kRt].lo, 0x11223344u);
    EXPECT_EQ(gpr[kRt].hi, kRtHi);
}

// With memory word M and register R, LWL gives M << 8k with R's low 8k bits kept, and LWR gives M
// >> (24 - 8k) with R's upper bits kept. SWL writes R >> 8k below M's top 8k bits, and SWR writes
// R << (24 - 8k) above M's low bits. For SWR with k = 1, 0xCCDD0000 joins 0x3344 to make
// 0xCCDD3344.
struct MergeRow {
    const char* name;
    std::uint32_t op;
    // Also used directly as the instruction's offset, which works because kA is word aligned.
    std::uint32_t k;       // address AND 3
    std::uint32_t result;  // the register after a load, the memory word after a store
};
void PrintTo(const MergeRow& r, std::ostream* os) { *os << r.name; }

// Memory word 0x11223344, register 0xAABBCCDD.
const MergeRow kMergeRows[] = {
    {"LWL k0", LWL, 0, 0x11223344}, {"LWL k1", LWL, 1, 0x223344DD}, {"LWL k2", LWL, 2, 0x3344CCDD},
    {"LWL k3", LWL, 3, 0x44BBCCDD}, {"LWR k0", LWR, 0, 0xAABBCC11}, {"LWR k1", LWR, 1, 0xAABB1122},
    {"LWR k2", LWR, 2, 0xAA112233}, {"LWR k3", LWR, 3, 0x11223344}, {"SWL k0", SWL, 0, 0xAABBCCDD},
    {"SWL k1", SWL, 1, 0x11AABBCC}, {"SWL k2", SWL, 2, 0x1122AABB}, {"SWL k3", SWL, 3, 0x112233AA},
    {"SWR k0", SWR, 0, 0xDD223344}, {"SWR k1", SWR, 1, 0xCCDD3344}, {"SWR k2", SWR, 2, 0xBBCCDD44},
    {"SWR k3", SWR, 3, 0xAABBCCDD},
};

class WordMergeTest : public LoadStoreTest, public ::testing::WithParamInterface<MergeRow> {};

TEST_P(WordMergeTest, MergesWithinTheAlignedWord) {
    const MergeRow& row = GetParam();
    // The words on either side hold EE and FF, so a merge that spills over the aligned word is
    // caught by the last two checks.
    setRdramBytes(kAOffset - 4,
                  {0xEE, 0xEE, 0xEE, 0xEE, 0x11, 0x22, 0x33, 0x44, 0xFF, 0xFF, 0xFF, 0xFF});
    gpr[kRt].lo = 0xAABBCCDD;
    execute(access(row.op, row.k));
    // One row carries one result, so the other side is checked for no change: a load must leave
    // memory alone and a store must leave the register alone.
    const bool store = row.op == SWL || row.op == SWR;
    EXPECT_EQ(loadWord(kA), store ? row.result : 0x11223344u);
    EXPECT_EQ(gpr[kRt].lo, store ? 0xAABBCCDDu : row.result);
    EXPECT_EQ(gpr[kRt].hi, kRtHi);
    EXPECT_EQ(loadWord(kA - 4), 0xEEEEEEEEu);
    EXPECT_EQ(loadWord(kA + 4), 0xFFFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(Merges, WordMergeTest, ::testing::ValuesIn(kMergeRows),
                         [](const auto& info) { return rowName(info.param.name); });

// --- The store-word device switch ------------------------------------------------------------

TEST_F(LoadStoreTest, WordStoreToPiStatusAcknowledgesWithoutStoring) {
    // Any segment whose physical address is PI status: kseg1, kuseg, kseg3.
    for (std::uint32_t address : {0xA4600010u, 0x04600010u, 0xE4600010u}) {
        SCOPED_TRACE(address);
        // Set again on every pass, because the previous store cleared the PI bit. VI is pending
        // too, to show that the acknowledgement clears PI alone.
        setRegWord(miRegs, mi::kIntr, intr::kPi | intr::kVi);
        setRegWord(piRegs, pi::kStatus, 0x5);
        gpr[kBase].lo = address;
        // All ones differs from the status value 0x5, so a store that reached the register would
        // be visible.
        gpr[9].lo = 0xFFFFFFFF;
        execute(access(SW, 0, 9));
        EXPECT_EQ(regWord(piRegs, pi::kStatus), 0x5u);
        EXPECT_EQ(regWord(miRegs, mi::kIntr), intr::kVi);
    }
}

TEST_F(LoadStoreTest, ByteStoreToPiStatusStoresAndAcknowledgesNothing) {
    setRegWord(miRegs, mi::kIntr, intr::kPi | intr::kVi);
    setRegWord(piRegs, pi::kStatus, 0x5);
    gpr[kBase].lo = 0xA4600010;
    gpr[9].lo = 0xFF;
    execute(access(SB, 0, 9));
    // Offset 0 is the most significant byte of the big-endian word, so 0x00000005 becomes
    // 0xFF000005.
    EXPECT_EQ(regWord(piRegs, pi::kStatus), 0xFF000005u);
    EXPECT_EQ(regWord(miRegs, mi::kIntr), intr::kPi | intr::kVi);
}

TEST_F(LoadStoreTest, OnlyWordStoresUseThePhysicalAddress) {
    // 0xE0001000 is in kseg3: SW masks it onto rdram 0x1000, every other access reaches the
    // unmapped page.
    gpr[kBase].lo = 0xE0001000;
    gpr[9].lo = 0x12345678;
    execute(access(SW, 0, 9));
    EXPECT_EQ(regWord(rdram, 0x1000), 0x12345678u);
    EXPECT_EQ(regWord(unmappedPage, 0x1000), 0u);

    gpr[9].lo = 0xAB;
    execute(access(SB, 0, 9));
    EXPECT_EQ(laneByte(unmappedPage, 0x1000), 0xABu);
    EXPECT_EQ(regWord(rdram, 0x1000), 0x12345678u);

    // The load does not see the word stored through the same address: it reads the unmapped page,
    // where the byte store left AB followed by zeros.
    execute(access(LW, 0));
    EXPECT_EQ(gpr[kRt].lo, 0xAB000000u);
}

// --- Instructions that only report themselves --------------------------------------------------

struct MessageRow {
    const char* name;
    std::uint32_t op;
    // Compared character by character as the sole message, so the uneven commas in the table are
    // part of the expectation.
    const char* message;
};
void PrintTo(const MessageRow& r, std::ostream* os) { *os << r.name; }

const MessageRow kMessageRows[] = {
    {"LDL", 26, "LDL not implemented yet"},
    {"LDR", 27, "LDR not implemented yet"},
    {"SDL", 44, "SDL not implemented yet"},
    {"SDR", 45, "SDR not implemented yet"},
    {"LL", 48, "LL multi proc instruction do we need it?"},
    {"LLD", 52, "LLD multi proc instruction, do we need it?"},
    {"SC", 56, "SC multi proc instruction do we need it?"},
    {"SCD", 60, "SCD multi proc instruction, do we need it?"},
};

class LoadStoreMessageTest : public LoadStoreTest,
                             public ::testing::WithParamInterface<MessageRow> {};

TEST_P(LoadStoreMessageTest, ReportsAndChangesNothing) {
    setRdramBytes(kAOffset, {1, 2, 3, 4, 5, 6, 7, 8});
    execute(access(GetParam().op, 0));
    EXPECT_EQ(hostRecord.messages, std::vector<std::string>{GetParam().message});
    // With 0 as the exception, the data register r10 is checked as well. The helper skips the base
    // register, hence the separate check after it.
    expectOtherRegistersUntouched(0);
    EXPECT_EQ(gpr[kBase].lo, kA);
    EXPECT_EQ(rdramBytes(kAOffset, 8), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

INSTANTIATE_TEST_SUITE_P(Messages, LoadStoreMessageTest, ::testing::ValuesIn(kMessageRows),
                         [](const auto& info) { return rowName(info.param.name); });

// --- Unaligned accesses at the end of a page -------------------------------------------------
// The last 16 bytes of rdram hold 0xA0 ... 0xAF; an unaligned halfword, word or doubleword is the
// aligned one that contains its address, so nothing past the buffer is touched (AddressSanitizer
// would report it).

constexpr std::uint32_t kTail = mem::kRdramSize - 16;

struct UnalignedLoadRow {
    const char* name;
    std::uint32_t op;
    // 0x803FFFFF is rdram offset 0x3FFFFF, so these rows describe the end of the buffer only while
    // mem::kRdramSize is 0x400000.
    std::uint32_t address;
    std::uint32_t lo, hi;
};
void PrintTo(const UnalignedLoadRow& r, std::ostream* os) { *os << r.name; }

// The low address bits are dropped according to the access size. LH at 0x803FFFFF reads from
// 0x803FFFFE, giving AE AF; LD at 0x803FFFFC reads from 0x803FFFF8, so A8 to AB form the high
// word.
const UnalignedLoadRow kUnalignedLoadRows[] = {
    {"LH at the last byte", LH, 0x803FFFFF, 0xFFFFAEAF, kRtHi},
    {"LHU at the last byte", LHU, 0x803FFFFF, 0x0000AEAF, kRtHi},
    {"LW at the last byte but two", LW, 0x803FFFFD, 0xACADAEAF, kRtHi},
    {"LWU at the last byte", LWU, 0x803FFFFF, 0xACADAEAF, kRtHi},
    {"LD at the last word", LD, 0x803FFFFC, 0xACADAEAF, 0xA8A9AAAB},
    {"LD at the last byte", LD, 0x803FFFFF, 0xACADAEAF, 0xA8A9AAAB},
};

class UnalignedLoadTest : public LoadStoreTest,
                          public ::testing::WithParamInterface<UnalignedLoadRow> {};

TEST_P(UnalignedLoadTest, ReadsTheAlignedUnit) {
    const UnalignedLoadRow& row = GetParam();
    // Each byte's low digit is its position in the tail, so a wrong result shows which address was
    // read.
    for (std::uint32_t i = 0; i < 16; ++i) laneByte(rdram, kTail + i) = 0xA0 + i;
    gpr[kBase].lo = row.address;
    execute(access(row.op, 0));
    EXPECT_EQ(gpr[kRt].lo, row.lo);
    EXPECT_EQ(gpr[kRt].hi, row.hi);
}

INSTANTIATE_TEST_SUITE_P(PageEnd, UnalignedLoadTest, ::testing::ValuesIn(kUnalignedLoadRows),
                         [](const auto& info) { return rowName(info.param.name); });

struct UnalignedStoreRow {
    const char* name;
    std::uint32_t op;
    std::uint32_t address;
    // For SH at 0x803FFFFF the halfword 0x7788 lands at 0x803FFFFE, and the six bytes before it
    // keep their A8 to AD fill.
    std::vector<std::uint8_t> tail;  // the last 8 bytes of rdram afterwards
};
void PrintTo(const UnalignedStoreRow& r, std::ostream* os) { *os << r.name; }

// The register stored holds 0x11223344 55667788.
const UnalignedStoreRow kUnalignedStoreRows[] = {
    {"SH at the last byte", SH, 0x803FFFFF, {0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0x77, 0x88}},
    {"SW at the last byte", SW, 0x803FFFFF, {0xA8, 0xA9, 0xAA, 0xAB, 0x55, 0x66, 0x77, 0x88}},
    {"SW at the last byte but two",
     SW,
     0x803FFFFD,
     {0xA8, 0xA9, 0xAA, 0xAB, 0x55, 0x66, 0x77, 0x88}},
    {"SD at the last word", SD, 0x803FFFFC, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
    {"SD at the last byte", SD, 0x803FFFFF, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
};

class UnalignedStoreTest : public LoadStoreTest,
                           public ::testing::WithParamInterface<UnalignedStoreRow> {};

TEST_P(UnalignedStoreTest, WritesTheAlignedUnit) {
    const UnalignedStoreRow& row = GetParam();
    for (std::uint32_t i = 0; i < 16; ++i) laneByte(rdram, kTail + i) = 0xA0 + i;
    gpr[kBase].lo = row.address;
    gpr[9] = {0x55667788, 0x11223344};
    execute(access(row.op, 0, 9));
    EXPECT_EQ(rdramBytes(kTail + 8, 8), row.tail);
    // The eight bytes before the compared tail must keep their fill, which catches a store aligned
    // too far down.
    EXPECT_EQ(rdramBytes(kTail, 8),
              (std::vector<std::uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));
}

INSTANTIATE_TEST_SUITE_P(PageEnd, UnalignedStoreTest, ::testing::ValuesIn(kUnalignedStoreRows),
                         [](const auto& info) { return rowName(info.param.name); });

TEST_F(LoadStoreTest, UnalignedWordStoreThroughThePhysicalPathStaysInItsPage) {
    // Physical 0x1FC0FFFF: the last byte of the PIF page.
    gpr[kBase].lo = 0xBFC0FFFF;
    gpr[9].lo = 0x01020304;
    execute(access(SW, 0, 9));
    EXPECT_EQ(regWord(pifPage, 0xFFFC), 0x01020304u);
}
}  // namespace
