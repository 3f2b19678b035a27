// MemoryStream: file loading, exact and partial reads, growth, shrinking and allocation failure.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "platform/MemoryStream.h"
#include "support/TestFiles.h"

namespace {
using Bytes = std::vector<std::uint8_t>;

// Checks a byte stream held in memory through its public calls, using files with predictable
// contents written by the fixture. Each test loads such a file, resizes, reads or makes an
// allocation fail, then compares size, position, storage pointer and bytes with what it expects.
// The allocation limit is static and so shared by every stream: tests set it just before the call
// that should hit it, and 0 lifts it again.
class MemoryStreamTest : public ::testing::Test {
  protected:
    // Runs even when a test stops at a fatal assertion, so a limit it set can't reach the next
    // test.
    void TearDown() override { MemoryStream::allocationLimitForTest = 0; }

    std::string path(const std::string& name) { return files_.path(name); }
    std::string write(const std::string& name, const Bytes& bytes) {
        return files_.write(name, bytes);
    }
    // Bytes wrap modulo 256: seed 3 gives 3, 16, 29 and so on. The first zero comes at index 177,
    // so shorter patterns hold no zero that could pass for cleared storage.
    static Bytes pattern(std::size_t n, std::uint8_t seed = 3) {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + seed);
        return b;
    }
    // Returns a copy, which stays valid after the stream moves or frees its storage.
    static Bytes contentOf(const MemoryStream& s) {
        return Bytes(s.memory(), s.memory() + s.size());
    }
    // Expects `f` to throw StreamError with exactly `text`.
    template <typename F>
    static void expectStreamError(F f, const std::string& text) {
        // An exception of another type isn't caught here and fails the test through the framework.
        try {
            f();
            ADD_FAILURE() << "no StreamError, expected \"" << text << '"';
        } catch (const StreamError& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    }

  private:
    TestFiles files_;
};

TEST_F(MemoryStreamTest, LoadsTheWholeFileAndGrowsIntoItsReserveInPlace) {
    const Bytes file = pattern(1001);
    MemoryStream s;
    // A nonzero position before the load shows that loading rewinds to 0.
    s.setPosition(17);
    s.loadFromFile(write("a.bin", file), 0x10000);
    EXPECT_EQ(s.size(), file.size());
    EXPECT_EQ(s.position(), 0u);
    EXPECT_EQ(contentOf(s), file);
    EXPECT_GE(s.capacity(), file.size() + 0x10000);

    const std::uint8_t* storage = s.memory();
    s.setSize(file.size() + 0x10000);
    EXPECT_EQ(s.memory(), storage);  // the reserve made the growth copy-free
    EXPECT_TRUE(std::equal(file.begin(), file.end(), s.memory()));
    EXPECT_TRUE(std::all_of(s.memory() + file.size(), s.memory() + s.size(),
                            [](std::uint8_t b) { return b == 0; }));
}

TEST_F(MemoryStreamTest, StorageHasZeroedRoomForWholeUnitsPastTheSize) {
    for (std::size_t n : {0u, 1u, 5u, 8u, 63u, 64u, 65u}) {
        SCOPED_TRACE("file of " + std::to_string(n) + " bytes");
        MemoryStream s;
        s.loadFromFile(write("u.bin", pattern(n)));
        ASSERT_NE(s.memory(), nullptr);
        // Rounds up to whole 8-byte units: 5 gives 8 and 65 gives 72. The minimum of 8 matters
        // only for the empty file, which must still get storage.
        const std::size_t room = std::max<std::size_t>(8, (n + 7) / 8 * 8);
        ASSERT_GE(s.capacity(), room);
        EXPECT_TRUE(
            std::all_of(s.memory() + n, s.memory() + room, [](std::uint8_t b) { return b == 0; }));
    }
}

TEST_F(MemoryStreamTest, ReadsStopAtTheEnd) {
    const Bytes file = pattern(10);
    MemoryStream s;
    s.loadFromFile(write("r.bin", file));
    std::uint8_t buf[16] = {};

    s.setPosition(4);
    EXPECT_EQ(s.read(buf, 4), 4u);
    EXPECT_EQ(s.position(), 8u);
    EXPECT_EQ(Bytes(buf, buf + 4), Bytes(file.begin() + 4, file.begin() + 8));

    std::fill(std::begin(buf), std::end(buf), 0xEE);
    // Position 8 of 10 leaves two bytes, so the 0xEE fill must survive from buf[2] on.
    EXPECT_EQ(s.read(buf, 16), 2u);  // partial read at the end
    EXPECT_EQ(s.position(), 10u);
    EXPECT_EQ(buf[2], 0xEE);  // nothing written past what was read
    EXPECT_EQ(s.read(buf, 1), 0u);

    std::fill(std::begin(buf), std::end(buf), 0xEE);
    s.setPosition(0xF0000000);  // far beyond the end, as a wrapped cartridge address is
    EXPECT_EQ(s.read(buf, 16), 0u);
    EXPECT_EQ(buf[0], 0xEE);

    s.setPosition(8);
    // Only two bytes remain, and unlike read, readBuffer throws on a short count. From position 7
    // the same three bytes end exactly at the size and succeed.
    expectStreamError([&] { s.readBuffer(buf, 3); }, "Stream read error");
    s.setPosition(7);
    s.readBuffer(buf, 3);
    EXPECT_EQ(buf[2], file[9]);
}

TEST_F(MemoryStreamTest, ShrinkThenGrowReadsZeroAndClampsThePosition) {
    MemoryStream s;
    s.loadFromFile(write("s.bin", pattern(100)));
    s.setPosition(90);
    s.setSize(40);
    EXPECT_EQ(s.size(), 40u);
    EXPECT_EQ(s.position(), 40u);
    // Regrows over bytes 40 to 99, whose old nonzero values must not reappear.
    s.setSize(100);
    const Bytes c = contentOf(s);
    const Bytes file = pattern(100);
    EXPECT_TRUE(std::equal(c.begin(), c.begin() + 40, file.begin()));
    EXPECT_TRUE(std::all_of(c.begin() + 40, c.end(), [](std::uint8_t b) { return b == 0; }));

    // Growing beyond the capacity moves the content to new storage.
    s.setSize(0x200000);
    EXPECT_TRUE(std::equal(c.begin(), c.end(), s.memory()));
    EXPECT_EQ(s.memory()[0x1FFFFF], 0);

    s.clear();
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.position(), 0u);
    // A cleared stream has no storage, whereas one loaded from an empty file has.
    EXPECT_EQ(s.memory(), nullptr);
}

TEST_F(MemoryStreamTest, FailedGrowthLeavesTheStreamAsItWas) {
    MemoryStream s;
    const Bytes file = pattern(0x1000);
    s.loadFromFile(write("g.bin", file));
    const std::uint8_t* storage = s.memory();

    // Lies between the 0x1000 bytes held and the 0x10000 requested, so only the growth fails.
    MemoryStream::allocationLimitForTest = 0x8000;
    expectStreamError([&] { s.setSize(0x10000); }, "Out of memory while expanding memory stream");
    EXPECT_EQ(s.size(), file.size());
    EXPECT_EQ(s.memory(), storage);
    EXPECT_EQ(contentOf(s), file);

    MemoryStream::allocationLimitForTest = 0;
    // No limit is needed here: the size itself can't be met, and rounding it up would wrap to a
    // small number.
    expectStreamError([&] { s.setSize(std::numeric_limits<std::size_t>::max()); },
                      "Out of memory while expanding memory stream");
    EXPECT_EQ(contentOf(s), file);
}

TEST_F(MemoryStreamTest, LoadFailuresKeepThePreviousContent) {
    const std::string dir = path("dir");
    // Accepts a directory that already exists.
    ASSERT_TRUE(::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST);
    const std::string missing = path("missing.bin");
    const std::string big = write("big.bin", pattern(0x10000));

    const struct {
        const char* name;
        std::string file;
        std::string error;
        std::size_t allocationLimit;
    } kCases[] = {
        {"missing", missing, "Cannot open file " + missing, 0},
        {"directory", dir, "Cannot open file " + dir, 0},
        {"no memory", big, "Out of memory while expanding memory stream", 0x1000},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        MemoryStream s;
        // Seed 9 makes these bytes differ from big.bin's at every index, so partly overwritten
        // content would show.
        const Bytes before = pattern(50, 9);
        s.loadFromFile(write("before.bin", before));
        s.setPosition(20);
        MemoryStream::allocationLimitForTest = c.allocationLimit;
        expectStreamError([&] { s.loadFromFile(c.file, 0x1000000); }, c.error);
        MemoryStream::allocationLimitForTest = 0;
        EXPECT_EQ(contentOf(s), before);
        EXPECT_EQ(s.position(), 20u);
    }
}

TEST_F(MemoryStreamTest, ReserveThatCannotBeHadStillLoadsTheFile) {
    // Room for the file but not for the reserve: the load succeeds without it.
    const Bytes file = pattern(0x2000);
    MemoryStream s;
    MemoryStream::allocationLimitForTest = 0x4000;
    s.loadFromFile(write("f.bin", file), 0x1000000);
    EXPECT_EQ(contentOf(s), file);
    // A capacity below the requested reserve proves the load went through without it.
    EXPECT_LT(s.capacity(), 0x1000000u);
}
}  // namespace
