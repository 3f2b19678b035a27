// RomImage: loading real image files, the byte-order passes, the header texts and the failures.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "memory/RomImage.h"
#include "memory/memory.h"
#include "platform/MemoryStream.h"
#include "support/TestFiles.h"
#include "support/TestMachine.h"

namespace {
using Bytes = std::vector<std::uint8_t>;

struct Header {
    std::string title = "PELKO TEST";
    std::uint8_t country = 'E';
    std::uint8_t manufacturer = 'N';
};

// A big-endian image: first word 0x80371240, a header, and a pattern that differs in every byte
// position of a word and from one image to the next (`seed`).
Bytes makeImage(std::size_t size, const Header& h = {}, std::uint8_t seed = 1) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) {
        b[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8) * 7 + seed);
    }
    const std::uint8_t first[] = {0x80, 0x37, 0x12, 0x40};
    std::copy(std::begin(first), std::end(first), b.begin());
    for (std::size_t k = 0; k < 20; ++k) {
        b[0x20 + k] = k < h.title.size() ? static_cast<std::uint8_t>(h.title[k]) : 0;
    }
    b[0x3B] = h.manufacturer;
    b[0x3E] = h.country;
    return b;
}

// The same image with the two bytes of every 16-bit unit exchanged.
Bytes swapped16(Bytes b) {
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
    return b;
}

// The emulated bytes the storage must hold for a file: a 0x37 file has its 16-bit units
// exchanged back (a missing partner byte reads as zero); everything else is taken as it is.
Bytes expectedEmulated(Bytes file) {
    if (!file.empty() && file[0] == 0x37) {
        file.resize((file.size() + 1) & ~std::size_t{1}, 0);
        file = swapped16(file);
    }
    file.resize((file.size() + 3) & ~std::size_t{3}, 0);
    return file;
}

std::uint8_t storageByte(std::size_t emulatedOffset) {
    return laneByte(romStream.memory(), emulatedOffset);
}

// What the main window does with a load: the caption of every image installed.
struct WindowRecord {
    std::vector<std::string> captions;
    int enables = 0;  // images installed, each enabling Close ROM, Start and Reset
};

class RomImageTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        romStream.clear();
        buildPageTable(nullptr, 0);
    }
    void TearDown() override { MemoryStream::allocationLimitForTest = 0; }

    std::string path(const std::string& name) { return files_.path(name); }
    std::string write(const std::string& name, const Bytes& bytes) {
        return files_.write(name, bytes);
    }
    rom::LoadResult load(const std::string& file) {
        const rom::LoadResult r = loadRomImage(file, info);
        if (r.loaded) {
            view.captions.push_back(rom::caption(info));
            ++view.enables;
        }
        return r;
    }

    // Every emulated byte of the storage, over the image and a little of the extension.
    static void expectStorageHolds(const Bytes& file) {
        const Bytes want = expectedEmulated(file);
        ASSERT_EQ(romStream.size(), file.size() + rom::kExtension);
        ASSERT_GE(romStream.capacity(), romStream.size());
        int wrong = 0;
        for (std::size_t k = 0; k < want.size() + 64; ++k) {
            const std::uint8_t w = k < want.size() ? want[k] : 0;
            if (storageByte(k) != w && ++wrong <= 5) {
                ADD_FAILURE() << "emulated byte 0x" << std::hex << k << ": 0x" << +storageByte(k)
                              << ", expected 0x" << +w;
            }
        }
        EXPECT_EQ(wrong, 0);
        // The extension reads as zero to its end.
        const std::uint8_t* m = romStream.memory();
        EXPECT_TRUE(std::all_of(m + want.size(), m + romStream.size(),
                                [](std::uint8_t b) { return b == 0; }));
    }

    rom::RomInfo info;
    WindowRecord view;

  private:
    TestFiles files_;
};

TEST_F(RomImageTest, BigEndianImageLoadsInHostWordLayout) {
    const Bytes file = makeImage(0x3000, {"BIG ENDIAN", 'J', 'N'});
    const std::string name = write("be.z64", file);
    const rom::LoadResult r = load(name);

    EXPECT_TRUE(r.loaded);
    EXPECT_TRUE(r.supportedFormat);
    EXPECT_TRUE(hostRecord.errors.empty());
    EXPECT_EQ(hostWord(romStream.memory()), 0x80371240u);
    EXPECT_EQ(romStream.memory()[0], 0x40);
    expectStorageHolds(file);
    EXPECT_EQ(Bytes(romHeader, romHeader + 64), Bytes(file.begin(), file.begin() + 64));

    EXPECT_EQ(hostRecord.statusTexts,
              (std::vector<std::string>{"Loading...", "Loaded " + name, "Ready!!!"}));
    EXPECT_EQ(view.captions, std::vector<std::string>{"Pelko64 0.1 - BIG ENDIAN"});
    EXPECT_EQ(view.enables, 1);
    EXPECT_EQ(info.romCountry, "Japan");
    EXPECT_EQ(info.romManufacturer, "Nintendo");

    // The cartridge window reaches the storage, the extension included.
    EXPECT_EQ(translate(0x10000000), romStream.memory());
    EXPECT_EQ(loadWord(0xB0000040), (std::uint32_t{file[0x40]} << 24) | (file[0x41] << 16) |
                                        (file[0x42] << 8) | file[0x43]);
    // 0x3000 + 16 MiB: 0x100 whole pages; the partial one behind them is not mapped.
    EXPECT_EQ(translate(0x10FFFFFC), romStream.memory() + 0xFFFFFC);
    EXPECT_EQ(translate(0x11000000), unmappedPage);
}

TEST_F(RomImageTest, SwappedImageGivesTheSameStorageHeaderAndTexts) {
    const Bytes file = makeImage(0x2400, {"SWAPPED", 'U', 0});
    const std::string bigName = write("be.z64", file);
    ASSERT_TRUE(load(bigName).loaded);
    const Bytes storage(romStream.memory(), romStream.memory() + romStream.size());
    const Bytes header(romHeader, romHeader + 64);
    const rom::RomInfo bigInfo = info;

    resetMachine();
    info = {};
    view = {};
    const std::string swappedName = write("swapped.v64", swapped16(file));
    const rom::LoadResult r = load(swappedName);
    EXPECT_TRUE(r.loaded);
    EXPECT_TRUE(r.supportedFormat);
    ASSERT_EQ(romStream.size(), storage.size());
    EXPECT_TRUE(std::equal(storage.begin(), storage.end(), romStream.memory()));
    EXPECT_EQ(Bytes(romHeader, romHeader + 64), header);
    EXPECT_EQ(info.romTitle, bigInfo.romTitle);
    EXPECT_EQ(info.romCountry, "Australia");
    EXPECT_EQ(info.romManufacturer, "Unknown");
    EXPECT_EQ(info.romCountry, bigInfo.romCountry);
    EXPECT_EQ(info.romManufacturer, bigInfo.romManufacturer);
    EXPECT_EQ(view.captions, std::vector<std::string>{"Pelko64 0.1 - SWAPPED"});
    EXPECT_EQ(hostRecord.statusTexts,
              (std::vector<std::string>{"Loading...", "Loaded " + swappedName, "Byteswapping...",
                                        "Byteswapping...", "Ready!!!"}));
}

TEST_F(RomImageTest, UnsupportedFirstByteIsReportedAndStillLoaded) {
    // A word-reversed image: 40 12 37 80 ...
    Bytes file = makeImage(0x1000);
    for (std::size_t i = 0; i < file.size(); i += 4) std::reverse(&file[i], &file[i + 4]);
    const std::string name = write("reversed.n64", file);
    const rom::LoadResult r = load(name);
    EXPECT_TRUE(r.loaded);
    EXPECT_FALSE(r.supportedFormat);
    EXPECT_EQ(hostRecord.statusTexts,
              (std::vector<std::string>{"Loading...", "Loaded " + name, "Unsupported Rom Format!",
                                        "Ready!!!"}));
    // Taken in file order, as a big-endian image would be.
    expectStorageHolds(file);
    EXPECT_EQ(hostWord(romStream.memory()), 0x40123780u);
    EXPECT_EQ(Bytes(romHeader, romHeader + 64), Bytes(file.begin(), file.begin() + 64));
    EXPECT_EQ(view.enables, 1);
}

TEST_F(RomImageTest, TitleKeepsTwentyCharactersAndCaptionEndsAtFirstZero) {
    const struct {
        std::string titleBytes;  // the 20 header bytes
        std::string caption;
    } kCases[] = {
        {std::string("ABC") + std::string(17, '\0'), "Pelko64 0.1 - ABC"},
        {"TWENTY CHARS TITLE!!", "Pelko64 0.1 - TWENTY CHARS TITLE!!"},
        {std::string("AB\0CD", 5) + std::string(15, ' '), "Pelko64 0.1 - AB"},
        {std::string(20, '\0'), "Pelko64 0.1 - "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.caption);
        view = {};
        Bytes file = makeImage(0x100);
        std::copy(c.titleBytes.begin(), c.titleBytes.end(), file.begin() + 0x20);
        ASSERT_TRUE(load(write("title.z64", file)).loaded);
        EXPECT_EQ(info.romTitle.size(), 20u);
        EXPECT_EQ(info.romTitle, c.titleBytes);
        EXPECT_EQ(view.captions, std::vector<std::string>{c.caption});
    }
}

TEST_F(RomImageTest, CountryAndManufacturerCodes) {
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE("code " + std::to_string(code));
        const char* country = rom::countryName(static_cast<std::uint8_t>(code));
        const char* maker = rom::manufacturerName(static_cast<std::uint8_t>(code));
        const char* wantCountry = code == 'E'   ? "USA"
                                  : code == 'D' ? "Germany"
                                  : code == 'J' ? "Japan"
                                  : code == 'P' ? "Europe"
                                  : code == 'U' ? "Australia"
                                  : code == 0   ? "Unknown"
                                                : nullptr;
        const char* wantMaker = code == 'N' ? "Nintendo" : code == 0 ? "Unknown" : nullptr;
        EXPECT_STREQ(country, wantCountry);
        EXPECT_STREQ(maker, wantMaker);
    }
}

TEST_F(RomImageTest, UnlistedCodesKeepThePreviousTexts) {
    const struct {
        std::uint8_t country, manufacturer;
        const char* wantCountry;
        const char* wantManufacturer;
    } kLoads[] = {
        {'F', 'X', "", ""},  // nothing set yet: the texts stay empty
        {'U', 'N', "Australia", "Nintendo"},
        {'F', 'X', "Australia", "Nintendo"},
        {'E', 0, "USA", "Unknown"},
        {0x7F, 'N', "USA", "Nintendo"},
        {0, 0xFF, "Unknown", "Nintendo"},
        {'D', 0, "Germany", "Unknown"},
        {'P', 'C', "Europe", "Unknown"},
    };
    for (const auto& l : kLoads) {
        SCOPED_TRACE(std::string("country ") + std::to_string(l.country) + " manufacturer " +
                     std::to_string(l.manufacturer));
        ASSERT_TRUE(
            load(write("codes.z64", makeImage(0x80, {"CODES", l.country, l.manufacturer}))).loaded);
        EXPECT_EQ(info.romCountry, l.wantCountry);
        EXPECT_EQ(info.romManufacturer, l.wantManufacturer);
    }
}

TEST_F(RomImageTest, SecondImageReplacesTheFirstInThePageTable) {
    const Bytes first = makeImage(0x30000, {"FIRST"}, 1);
    const Bytes second = makeImage(0x8000, {"SECOND"}, 99);
    ASSERT_TRUE(load(write("first.z64", first)).loaded);
    EXPECT_EQ(loadByte(0xB0020005), first[0x20005]);
    // 0x30000 + 16 MiB: 0x103 pages.
    EXPECT_EQ(translate(0x11020000), romStream.memory() + 0x1020000);

    ASSERT_TRUE(load(write("second.z64", second)).loaded);
    EXPECT_EQ(translate(0x10000000), romStream.memory());
    EXPECT_EQ(loadByte(0xB0000105), second[0x105]);
    EXPECT_EQ(loadByte(0xB0000105), storageByte(0x105));
    EXPECT_EQ(translate(0x10FF0000), romStream.memory() + 0xFF0000);
    // The first image's last pages are gone.
    EXPECT_EQ(translate(0x11000000), unmappedPage);
    EXPECT_EQ(translate(0x11020000), unmappedPage);
    EXPECT_EQ(translate(0x91020000), unmappedPage);
    EXPECT_EQ(view.captions,
              (std::vector<std::string>{"Pelko64 0.1 - FIRST", "Pelko64 0.1 - SECOND"}));
    expectStorageHolds(second);
}

TEST_F(RomImageTest, SizesNotAMultipleOfFourLoadWithZeroPadding) {
    for (std::size_t size : {64u, 65u, 66u, 67u, 0x1001u, 0x1003u}) {
        for (bool swapped : {false, true}) {
            SCOPED_TRACE("size " + std::to_string(size) + (swapped ? " swapped" : ""));
            resetMachine();
            Bytes file = makeImage(size);
            if (swapped) file = swapped16(file);
            ASSERT_TRUE(load(write("odd.z64", file)).loaded);
            expectStorageHolds(file);
        }
    }
}

// Everything a failed load must leave as it was.
struct LoadedState {
    const std::uint8_t* storage;
    std::size_t size;
    std::vector<std::uint8_t*> table;
    Bytes header;
    Bytes content;
    std::string title, country, manufacturer;
};

LoadedState captureState(const rom::RomInfo& info) {
    return {romStream.memory(),
            romStream.size(),
            std::vector<std::uint8_t*>(pageTable, pageTable + mem::kPageCount),
            Bytes(romHeader, romHeader + 64),
            Bytes(romStream.memory(), romStream.memory() + 0x2000),
            info.romTitle,
            info.romCountry,
            info.romManufacturer};
}

void expectUnchanged(const LoadedState& s, const rom::RomInfo& info) {
    EXPECT_EQ(romStream.memory(), s.storage);
    EXPECT_EQ(romStream.size(), s.size);
    EXPECT_TRUE(std::equal(s.table.begin(), s.table.end(), pageTable));
    EXPECT_EQ(Bytes(romHeader, romHeader + 64), s.header);
    EXPECT_TRUE(std::equal(s.content.begin(), s.content.end(), romStream.memory()));
    EXPECT_EQ(info.romTitle, s.title);
    EXPECT_EQ(info.romCountry, s.country);
    EXPECT_EQ(info.romManufacturer, s.manufacturer);
    // Every cartridge page still lies inside the live storage.
    for (std::uint32_t page = 0x1000; page < 0x1FC0; ++page) {
        const std::uint8_t* p = pageTable[page];
        if (p == unmappedPage) continue;
        ASSERT_GE(p, romStream.memory()) << page;
        ASSERT_LE(p + mem::kPageSize, romStream.memory() + romStream.size()) << page;
    }
}

// A load that waits in open() on a named pipe without a writer would wait for ever. If the load
// is not over within a few seconds, this opens the pipe's write end once, which lets a waiting
// open return, and records that the load had to be released.
class PipeRelease {
  public:
    explicit PipeRelease(std::string pipe) : pipe_(std::move(pipe)), thread_([this] { watch(); }) {}
    ~PipeRelease() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    bool loadWaited() const { return waited_; }

  private:
    void watch() {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; })) return;
        waited_ = true;
        lock.unlock();
        // Non-blocking: with no reader waiting this fails at once instead of waiting itself.
        const int fd = ::open(pipe_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }

    std::string pipe_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::atomic<bool> waited_{false};
    std::thread thread_;  // last: it uses the members above
};

// A listening-less Unix socket bound at a path; the path is a socket file while it lives.
class BoundSocket {
  public:
    explicit BoundSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        EXPECT_LT(path.size(), sizeof address.sun_path) << path;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::unlink(path.c_str());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
    }
    ~BoundSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;

  private:
    int fd_;
};

TEST_F(RomImageTest, FailedLoadKeepsThePreviousImage) {
    const Bytes good = makeImage(0x4000, {"GOOD", 'J', 'N'});
    const std::string dir = path("dir");
    ASSERT_TRUE(::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST);
    // Paths that are not regular files are refused at once, whatever they are.
    const std::string pipe = path("pipe.z64");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0) << std::strerror(errno);
    const std::string socketPath = path("socket.z64");
    const BoundSocket socket(socketPath);
    struct stat socketStat {};
    ASSERT_EQ(::stat(socketPath.c_str(), &socketStat), 0);
    ASSERT_TRUE(S_ISSOCK(socketStat.st_mode));
    const std::string missing = path("missing.z64");
    const std::string empty = write("empty.z64", {});
    const std::string shortFile = write("short.z64", makeImage(63, {"SHORT", 'E', 0}));
    const std::string oneByte = write("one.z64", {0x37});
    const std::string noMemory = write("nomem.z64", makeImage(0x1000, {"NOMEM", 'P', 0}));

    const struct {
        const char* name;
        std::string file;
        std::string error;
        std::size_t allocationLimit;
    } kCases[] = {
        {"missing file", missing, "Cannot open file " + missing, 0},
        {"directory", dir, "Cannot open file " + dir, 0},
        {"named pipe without a writer", pipe, "Cannot open file " + pipe, 0},
        {"socket", socketPath, "Cannot open file " + socketPath, 0},
        {"character device that reads empty", "/dev/null", "Cannot open file /dev/null", 0},
        {"character device that never ends", "/dev/zero", "Cannot open file /dev/zero", 0},
        {"empty file", empty, "Stream read error", 0},
        {"63 bytes", shortFile, "Stream read error", 0},
        {"one swapped byte", oneByte, "Stream read error", 0},
        {"no memory for the extension", noMemory, "Out of memory while expanding memory stream",
         0x100000},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(load(write("good.z64", good)).loaded);
        const LoadedState before = captureState(info);
        hostRecord = HostRecord{};
        view = {};

        MemoryStream::allocationLimitForTest = c.allocationLimit;
        rom::LoadResult r;
        {
            const PipeRelease release(pipe);
            r = load(c.file);
            EXPECT_FALSE(release.loadWaited()) << "the load waited for a writer";
        }
        MemoryStream::allocationLimitForTest = 0;

        EXPECT_FALSE(r.loaded);
        EXPECT_FALSE(r.supportedFormat);
        EXPECT_EQ(hostRecord.errors, std::vector<std::string>{c.error});
        EXPECT_TRUE(hostRecord.messages.empty());
        EXPECT_TRUE(view.captions.empty());
        EXPECT_EQ(view.enables, 0);
        expectUnchanged(before, info);
        EXPECT_EQ(loadWord(0xB0000000), 0x80371240u);
    }
}

TEST_F(RomImageTest, ImageLargerThanTheCartridgeWindowIsRefused) {
    ASSERT_TRUE(load(write("good.z64", makeImage(0x1000, {"GOOD", 'J', 'N'}))).loaded);
    const LoadedState before = captureState(info);
    hostRecord = HostRecord{};
    view = {};

    // A sparse file: no disk space and no memory are needed to see its size.
    const std::string big = path("big.z64");
    const int fd = ::open(big.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(rom::kMaxImageSize + 1)), 0);
    ::close(fd);

    const rom::LoadResult r = load(big);
    EXPECT_FALSE(r.loaded);
    ASSERT_EQ(hostRecord.errors.size(), 1u);
    EXPECT_NE(hostRecord.errors[0].find(big), std::string::npos) << hostRecord.errors[0];
    EXPECT_NE(hostRecord.errors[0].find("too large"), std::string::npos) << hostRecord.errors[0];
    EXPECT_TRUE(view.captions.empty());
    expectUnchanged(before, info);

    // At exactly the limit the size passes; with no memory to be had the load then fails on the
    // allocation instead.
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(rom::kMaxImageSize)), 0);
    hostRecord = HostRecord{};
    MemoryStream::allocationLimitForTest = 0x100000;
    EXPECT_FALSE(load(big).loaded);
    EXPECT_EQ(hostRecord.errors,
              std::vector<std::string>{"Out of memory while expanding memory stream"});
    expectUnchanged(before, info);
}

TEST_F(RomImageTest, ClosedImageLeavesTheWindowUnmapped) {
    ASSERT_TRUE(load(write("good.z64", makeImage(0x1000))).loaded);
    closeRomImage();
    EXPECT_EQ(romStream.size(), 0u);
    for (std::uint32_t page = 0x1000; page < 0x1FC0; ++page) {
        ASSERT_EQ(pageTable[page], unmappedPage) << page;
        ASSERT_EQ(pageTable[page + 0x8000], unmappedPage) << page;
        ASSERT_EQ(pageTable[page + 0xA000], unmappedPage) << page;
    }
    EXPECT_EQ(translate(0xA4000040), spMem + 0x40);
    EXPECT_EQ(translate(0x1FC007C0), pifRam);

    // A new load after the close maps again.
    ASSERT_TRUE(load(write("again.z64", makeImage(0x1000, {}, 5))).loaded);
    EXPECT_EQ(translate(0xB0000000), romStream.memory());
}
}  // namespace

namespace {
// A machine state names its image by the file's length and the hash of its bytes as read, and
// compares the cartridge storage with the storage as the load left it.
TEST_F(RomImageTest, TheLoadKeepsTheImagesIdentityAndItsStorageAsLoaded) {
    const Bytes file = swapped16(makeImage(0x1802, {"IDENT", 'E', 'N'}));
    ASSERT_TRUE(load(write("ident.v64", file)).loaded);
    const rom::ImageIdentity id = rom::loadedIdentity();
    EXPECT_EQ(id.length, file.size());
    EXPECT_EQ(id.hash, rom::hashBytes(file.data(), file.size()));
    EXPECT_NE(id.hash, rom::hashBytes(makeImage(0x1802).data(), 0x1802));
    ASSERT_EQ(rom::loadedStorage().size(), 0x2000u);  // up to the end of the last 4 KiB block
    EXPECT_TRUE(
        std::equal(rom::loadedStorage().begin(), rom::loadedStorage().end(), romStream.memory()));

    // A failed load keeps them, a store into the window changes only the storage, Close ROM
    // forgets them.
    EXPECT_FALSE(load(path("missing.z64")).loaded);
    EXPECT_EQ(rom::loadedIdentity(), id);
    storeWord(0xB0000000, 0x12345678);
    EXPECT_NE(hostWord(rom::loadedStorage().data()), 0x12345678u);
    closeRomImage();
    EXPECT_EQ(rom::loadedIdentity(), rom::ImageIdentity{});
    EXPECT_TRUE(rom::loadedStorage().empty());
}

// The read does all of a load that can fail and leaves the loaded image in force; only the
// install, which cannot fail, puts the read image in its place. The status texts are the read's.
TEST_F(RomImageTest, ReadChangesNothingUntilTheInstall) {
    const Bytes first = makeImage(0x2000, {"FIRST", 'J', 'N'}, 1);
    ASSERT_TRUE(load(write("first.z64", first)).loaded);
    const LoadedState before = captureState(info);
    const rom::ImageIdentity firstIdentity = rom::loadedIdentity();
    hostRecord = HostRecord{};

    const Bytes second = swapped16(makeImage(0x3000, {"SECOND", 'F', 0}, 2));
    const std::string name = write("second.v64", second);
    rom::ReadResult read = rom::readImage(name, info);
    ASSERT_TRUE(read.image.has_value()) << read.error;
    EXPECT_TRUE(read.error.empty());
    EXPECT_EQ(hostRecord.statusTexts,
              (std::vector<std::string>{"Loading...", "Loaded " + name, "Byteswapping...",
                                        "Byteswapping...", "Ready!!!"}));
    EXPECT_TRUE(hostRecord.errors.empty());
    expectUnchanged(before, info);
    EXPECT_EQ(rom::loadedIdentity(), firstIdentity);
    // The texts the image brings, against the current ones: 'F' keeps the country.
    EXPECT_EQ(rom::caption(read.image->info), "Pelko64 0.1 - SECOND");
    EXPECT_EQ(read.image->info.romCountry, "Japan");
    EXPECT_EQ(read.image->info.romManufacturer, "Unknown");
    EXPECT_TRUE(read.image->supportedFormat);

    rom::installImage(std::move(*read.image), info);
    expectStorageHolds(second);
    EXPECT_EQ(translate(0x10000000), romStream.memory());
    EXPECT_EQ(info.romManufacturer, "Unknown");
    EXPECT_EQ(rom::loadedIdentity().length, second.size());
    EXPECT_NE(rom::loadedIdentity(), firstIdentity);
    EXPECT_EQ(hostRecord.statusTexts.size(), 5u);  // the install writes no text

    // A failed read says why and still changes nothing; no error box is the read's own.
    const LoadedState installed = captureState(info);
    hostRecord = HostRecord{};
    const rom::ReadResult failed = rom::readImage(path("missing.z64"), info);
    EXPECT_FALSE(failed.image.has_value());
    EXPECT_EQ(failed.error, "Cannot open file " + path("missing.z64"));
    EXPECT_TRUE(hostRecord.errors.empty());
    expectUnchanged(installed, info);
}
}  // namespace
