// State files: a saved state loads back into the machine it was saved from; every damaged,
// foreign or unknown file is refused with its reason and leaves the machine exactly as it was;
// a write that fails (a full disk) leaves whatever the name held before.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cpu/R4300i.h"
#include "devices/DeviceRegisters.h"
#include "emulation/FrameBuffer.h"
#include "emulation/Loop.h"
#include "emulation/MachineState.h"
#include "emulation/StateFile.h"
#include "memory/RomImage.h"
#include "memory/memory.h"
#include "platform/Host.h"
#include "support/TestFiles.h"
#include "support/TestMachine.h"

namespace {
using Bytes = std::vector<std::uint8_t>;
// Address where the test program is stored and where pc starts. The loop's closing jump is built
// from it too, so the three move together.
constexpr std::uint32_t kRam = 0x80001000;

// Stores a count into rdram and into the cartridge window, round and round.
const std::vector<std::uint32_t> kProgram = {
    enc::i(9, 8, 8, 1),
    enc::i(12, 8, 11, 0x3FFC),  // addiu r8, 1; andi r11, r8, 0x3FFC
    enc::i(15, 0, 13, 0xB000),
    enc::r(37, 13, 11, 13),     // lui r13, 0xB000; or r13, r11
    enc::i(43, 13, 8, 0x2000),  // sw r8, 0x2000(r13)
    enc::i(15, 0, 12, 0x8010),
    enc::r(37, 12, 11, 12),  // lui r12, 0x8010; or r12, r11
    enc::i(43, 12, 8, 0),
    enc::j(2, kRam >> 2),  // sw r8, 0(r12); j loop
    enc::kNop,
};

// A big-endian image whose bytes depend on `seed`.
Bytes makeImage(std::uint8_t seed) {
    // 0x11000 is 69632 bytes, the length that the refusal text in AStateOfAnotherImageIsRefused
    // spells out; change both together.
    Bytes b(0x11000);
    // The sum wraps modulo 256: with seed 1, byte 100 is 1301, stored as 0x15. Two seeds give
    // images of equal length that differ in every byte but the first four.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 13 + seed);
    const std::uint8_t first[] = {0x80, 0x37, 0x12, 0x40};
    std::copy(std::begin(first), std::end(first), b.begin());
    return b;
}

// A file that cannot be opened yields an empty vector rather than an error, so callers check the
// size before they index into the result.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Each byte is widened before its shift; otherwise a top byte of 0x80 or more would be shifted
// into the sign bit of an int. There is no bounds check: four bytes must exist from `at` on.
std::uint32_t le32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
// Overwrites four existing bytes and never grows the vector. 0x11223344 is stored as 44 33 22 11.
void putLe32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void putLe64(Bytes& b, std::size_t at, std::uint64_t v) {
    putLe32(b, at, static_cast<std::uint32_t>(v));
    putLe32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}
// The checksum made right again after a change, so that only the change is wrong.
void reseal(Bytes& f) {
    // The checksum covers everything before it, the header included, so resealing has to be the
    // last change made to a file. The file must be at least kChecksumSize long, or this
    // subtraction wraps.
    const std::size_t body = f.size() - statefile::kChecksumSize;
    putLe32(f, body, static_cast<std::uint32_t>(crc32_z(0, f.data(), body)));
}

// The file with its payload changed by `edit`, compressed again and sealed: a file whose only
// fault is what the edit did.
Bytes withPayload(const Bytes& f, const std::function<void(Bytes&)>& edit) {
    // The header keeps the unpacked payload length at offset 32 and the packed length at offset
    // 40, both 64-bit little-endian. zlib's uncompress needs the first one in advance to size its
    // output buffer.
    const std::uint64_t length = le32(f, 32) | std::uint64_t(le32(f, 36)) << 32;
    Bytes payload(length);
    uLongf n = static_cast<uLongf>(length);
    EXPECT_EQ(uncompress(
                  payload.data(), &n, f.data() + statefile::kHeaderSize,
                  static_cast<uLong>(f.size() - statefile::kHeaderSize - statefile::kChecksumSize)),
              Z_OK);
    edit(payload);
    // compressBound gives the worst case, so compress cannot run out of room. It then replaces
    // `packed` with the real size, and the resize below trims the slack while keeping space for
    // the checksum.
    uLongf packed = compressBound(static_cast<uLong>(payload.size()));
    Bytes out(statefile::kHeaderSize + packed + statefile::kChecksumSize);
    EXPECT_EQ(compress(out.data() + statefile::kHeaderSize, &packed, payload.data(),
                       static_cast<uLong>(payload.size())),
              Z_OK);
    out.resize(statefile::kHeaderSize + packed + statefile::kChecksumSize);
    // The old header supplies the magic, version and image identity. Both lengths are then
    // rewritten, because an edit may have changed the payload's size, and only after that can the
    // checksum be computed.
    std::copy_n(f.begin(), statefile::kHeaderSize, out.begin());
    putLe64(out, 32, payload.size());
    putLe64(out, 40, packed);
    reseal(out);
    return out;
}

// Where the section with tag `t` starts in a payload (its tag), or npos.
std::size_t findSection(const Bytes& p, const char* t) {
    // A section is a four-character tag, a 32-bit body length and the body, so the next one starts
    // 8 + length bytes further on. Tags are padded with spaces to four characters, as in "CPU ",
    // because exactly four are compared.
    for (std::size_t at = 0; at + 8 <= p.size(); at += 8 + le32(p, at + 4)) {
        if (std::memcmp(p.data() + at, t, 4) == 0) return at;
    }
    return std::string::npos;
}

// Fixture in which each test starts from the same machine: image 1 loaded and kProgram stopped at
// 700000 counted instructions, with both rdram and the cartridge window already written to.
class StateFileTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        host::initFloatEnvironment();
        loadImage(1);
        startEmulation();
        pokeWords(kRam, kProgram);
        // Set after startEmulation and just before the run, so that execution begins at the first
        // word of kProgram.
        pc = kRam;
        run(700000);
    }
    void TearDown() override {
        // The three calls are global function pointers that some tests replace. Restoring them
        // here also covers a test that leaves early through a failed ASSERT.
        statefile::writeBytes = ::write;
        statefile::syncFile = ::fsync;
        statefile::renameFile = ::rename;
    }

    void loadImage(std::uint8_t seed) {
        rom::RomInfo info;
        ASSERT_TRUE(loadRomImage(
                        files.write("image" + std::to_string(seed) + ".z64", makeImage(seed)), info)
                        .loaded);
    }
    // `count` is a limit on the total counted so far, not a number of further instructions:
    // run(1500000) after the set-up executes 800000 more. After a load the total is back at the
    // saved value. The function returns void because ASSERT macros need that.
    static void run(std::uint64_t count) {
        loopControl.instructionLimit = count;
        ASSERT_EQ(runEmulation(), StopReason::kInstructionLimit);
    }
    // A state saved from the machine as it stands.
    std::string savedState(const std::string& name = "saved.p64s") {
        // save and load return an empty optional on success and the error text otherwise.
        const std::string p = files.path(name);
        EXPECT_EQ(statefile::save(p), std::nullopt);
        return p;
    }
    // The names in the test's directory.
    std::vector<std::string> directoryEntries() {
        // Sorted below because directory iteration has no defined order, and the lists are
        // compared whole. The name "x" serves only to reach the parent directory; no such file is
        // needed.
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(
                 std::filesystem::path(files.path("x")).parent_path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TestFiles files;
};

TEST_F(StateFileTest, ALoadedStateIsTheMachineAsItWasSaved) {
    const machine::State saved = machine::capture();
    // Ensures the program's stores to the cartridge window were recorded; with an empty list the
    // comparison after the load would say nothing about cartridge contents.
    ASSERT_FALSE(saved.cartridge.empty());
    const std::string p = savedState();
    run(1500000);
    // Without a difference here, a load that did nothing would pass the check that follows.
    ASSERT_NE(machine::capture(), saved);
    EXPECT_EQ(statefile::load(p), std::nullopt);
    EXPECT_EQ(machine::capture(), saved);
    // The instruction total is restored with the rest, down from 1500000.
    EXPECT_EQ(countedInstructions(), 700000u);

    // The header names the format and the image; the payload is much smaller than the machine.
    const Bytes f = readFile(p);
    ASSERT_GT(f.size(), statefile::kHeaderSize);
    EXPECT_EQ(std::memcmp(f.data(), statefile::kMagic, 8), 0);
    EXPECT_EQ(le32(f, 8), statefile::kVersion);
    EXPECT_EQ(le32(f, 16), rom::loadedIdentity().length);
    // Rdram alone is 4194304 bytes, so this bound demands less than a twentieth of the machine's
    // size.
    EXPECT_LT(f.size(), std::size_t{200000});
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // POSIX umask can only be read by setting it, so it is set to 0 and put back at once. A mask
    // of 022 then means that the file must have mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(StateFileTest, EncodeAndDecodeAreInverse) {
    // Round trip through memory alone, with no file, which tells a fault in the format from one in
    // reading or writing.
    const machine::State s = machine::capture();
    machine::State back;
    ASSERT_EQ(
        statefile::decode(statefile::encode(s), s.image, machine::cartridgeStorageBytes(), back),
        std::nullopt);
    EXPECT_EQ(back, s);
}

// One way to spoil a good file, with the text its refusal must contain. `damage` gets the good
// bytes and returns a new file, so rows cannot affect one another.
struct Refusal {
    const char* name;
    std::function<Bytes(const Bytes&)> damage;
    const char* reason;  // a part of the error text
};

Bytes truncated(const Bytes& f, std::size_t n) { return Bytes(f.begin(), f.begin() + n); }
// Flips a single bit and leaves the checksum stale. Rows that want a later check to refuse the
// file must reseal it, or the checksum would be the reason reported.
Bytes flipped(const Bytes& f, std::size_t at) {
    Bytes g = f;
    g[at] ^= 0x10;
    return g;
}

TEST_F(StateFileTest, EveryRefusedFileLeavesTheMachineAsItWas) {
    const Bytes good = readFile(savedState());
    // Halfway through what follows the header, hence inside the compressed payload. It serves both
    // as a place to cut and as a place to flip.
    const std::size_t mid = statefile::kHeaderSize + (good.size() - statefile::kHeaderSize) / 2;
    const std::vector<Refusal> rows = {
        {"empty", [](const Bytes& f) { return truncated(f, 0); }, "not a Pelko64 state file"},
        {"truncated to 4", [](const Bytes& f) { return truncated(f, 4); }, "not a Pelko64 state"},
        {"truncated to 10", [](const Bytes& f) { return truncated(f, 10); }, "truncated"},
        {"truncated to 47", [](const Bytes& f) { return truncated(f, 47); }, "truncated"},
        {"truncated to 52", [](const Bytes& f) { return truncated(f, 52); }, "truncated"},
        {"truncated to half", [&](const Bytes& f) { return truncated(f, mid); }, "truncated"},
        {"one byte short", [](const Bytes& f) { return truncated(f, f.size() - 1); }, "truncated"},
        {"one byte more",
         [](const Bytes& f) {
             Bytes g = f;
             g.push_back(0);
             return g;
         },
         "corrupted"},
        {"one byte more, sealed",
         [](const Bytes& f) {
             // Resealing moves the checksum one byte along, leaving one byte between the payload
             // and the seal. The checksum now agrees, so the file's length against the header's is
             // what gives it away.
             Bytes g = f;
             g.push_back(0);
             reseal(g);
             return g;
         },
         "corrupted: bytes follow its end"},
        {"bytes after the compressed stream within its stated length",
         [](const Bytes& f) {
             Bytes g = f;
             // Four zero bytes go in before the checksum and the packed length at offset 40 is
             // raised by four. Lengths and checksum then agree, and only unpacking can notice that
             // the zlib stream ends early.
             const std::size_t end = g.size() - statefile::kChecksumSize;
             g.insert(g.begin() + static_cast<std::ptrdiff_t>(end), {0, 0, 0, 0});
             putLe64(g, 40, end - statefile::kHeaderSize + 4);
             reseal(g);
             return g;
         },
         "corrupted: its compressed contents do not unpack"},
        {"reserved field set",
         [](const Bytes& f) {
             Bytes g = f;
             putLe32(g, 12, 1);
             reseal(g);
             return g;
         },
         "corrupted: a reserved field is set"},
        {"flipped in the magic", [](const Bytes& f) { return flipped(f, 2); }, "not a Pelko64"},
        {"flipped in the image hash", [](const Bytes& f) { return flipped(f, 25); }, "checksum"},
        {"flipped in the payload", [&](const Bytes& f) { return flipped(f, mid); }, "checksum"},
        {"flipped in the checksum", [](const Bytes& f) { return flipped(f, f.size() - 2); },
         "checksum"},
        {"wrong version",
         [](const Bytes& f) {
             Bytes g = f;
             putLe32(g, 8, statefile::kVersion + 1);
             reseal(g);
             return g;
         },
         "format version 2; this program reads version 1"},
        {"another image's hash",
         [](const Bytes& f) {
             Bytes g = f;
             // The image length stays right and the file is sealed, so the hash alone must mark it
             // as foreign. The unsealed flip at byte 25 above is caught by the checksum instead.
             g[24] ^= 1;
             reseal(g);
             return g;
         },
         "made from another image"},
        {"payload that does not unpack",
         [](const Bytes& f) {
             Bytes g = f;
             // The second byte of a zlib stream holds header check bits: the first two bytes, read
             // as a big-endian number, must divide by 31. The common 78 9C becomes 78 63, and
             // 0x7863 = 30819 leaves a remainder of 5.
             g[statefile::kHeaderSize + 1] ^= 0xFF;
             reseal(g);
             return g;
         },
         "do not unpack"},
        {"section of the wrong size",
         [](const Bytes& f) {
             return withPayload(f, [](Bytes& p) {
                 const std::size_t at = findSection(p, "CPU ");
                 // The stated length and the body both shrink by four bytes, 652 to 648. Changing
                 // only the length would make the walk look for the next tag four bytes early and
                 // fail for another reason.
                 putLe32(p, at + 4, le32(p, at + 4) - 4);
                 p.erase(p.begin() + static_cast<std::ptrdiff_t>(at + 8),
                         p.begin() + static_cast<std::ptrdiff_t>(at + 12));
             });
         },
         "section CPU  has 648 bytes instead of 652"},
        {"rdram one word short",
         [](const Bytes& f) {
             return withPayload(f, [](Bytes& p) {
                 const std::size_t at = findSection(p, "RDRM");
                 putLe32(p, at + 4, le32(p, at + 4) - 4);
                 p.erase(p.begin() + static_cast<std::ptrdiff_t>(at + 8),
                         p.begin() + static_cast<std::ptrdiff_t>(at + 12));
             });
         },
         "section RDRM has 4194300 bytes instead of 4194304"},
        {"section missing",
         [](const Bytes& f) {
             return withPayload(f, [](Bytes& p) {
                 const std::size_t at = findSection(p, "LOOP");
                 // Removes tag, length and body together, so the sections around it still join up.
                 p.erase(p.begin() + static_cast<std::ptrdiff_t>(at),
                         p.begin() + static_cast<std::ptrdiff_t>(at + 8 + le32(p, at + 4)));
             });
         },
         "section LOOP is missing"},
        {"section twice",
         [](const Bytes& f) {
             return withPayload(f, [](Bytes& p) {
                 const std::size_t at = findSection(p, "FRAM");
                 // Copied out first because a vector may not insert a range of its own elements.
                 // The 16 bytes are the tag, the length and eight bytes of body.
                 const Bytes copy(p.begin() + static_cast<std::ptrdiff_t>(at),
                                  p.begin() + static_cast<std::ptrdiff_t>(at + 16));
                 p.insert(p.end(), copy.begin(), copy.end());
             });
         },
         "section FRAM appears twice"},
        {"unknown section",
         [](const Bytes& f) {
             return withPayload(f, [](Bytes& p) {
                 // A complete section with a length of zero, so that only its tag is at fault.
                 const Bytes extra = {'X', 'Y', 'Z', 'W', 0, 0, 0, 0};
                 p.insert(p.end(), extra.begin(), extra.end());
             });
         },
         "unknown section XYZW"},
        {"section running past the end",
         [](const Bytes& f) {
             return withPayload(f, [](Bytes& p) {
                 // The length claims nine bytes of body but only one follows.
                 const Bytes extra = {'C', 'A', 'R', 'T', 9, 0, 0, 0, 0};
                 p.insert(p.end(), extra.begin(), extra.end());
             });
         },
         "section CART runs past the end"},
        {"cartridge block outside the image",
         [](const Bytes& f) {
             return withPayload(f, [](Bytes& p) {
                 const std::size_t at = findSection(p, "CART");
                 // Overwrites a word four bytes into the CART body. 0x7FFFF000 lies far beyond the
                 // 69632 bytes of the image.
                 putLe32(p, at + 12, 0x7FFFF000);
             });
         },
         "outside the image"},
        {"frame count beyond a frame",
         [](const Bytes& f) {
             return withPayload(
                 f, [](Bytes& p) { putLe32(p, findSection(p, "LOOP") + 8, kFrameLength + 1); });
         },
         "lies outside a frame"},
        {"text", [](const Bytes&) { return Bytes{'h', 'e', 'l', 'l', 'o', '\n'}; },
         "not a Pelko64 state file"},
    };
    // The machine the refusals must leave alone is not the one the file holds.
    run(900000);
    // Captured after running on to 900000, so a refusal that had already applied part of the file
    // would show as a difference.
    const machine::State before = machine::capture();
    for (const Refusal& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string p = files.write("damaged.p64s", r.damage(good));
        const std::optional<std::string> why = statefile::load(p);
        // ASSERT rather than EXPECT, since the lines below dereference `why`.
        ASSERT_TRUE(why.has_value());
        EXPECT_NE(why->find("Cannot load the state " + p + ": "), std::string::npos) << *why;
        EXPECT_NE(why->find(r.reason), std::string::npos) << *why;
        EXPECT_TRUE(machine::capture() == before);
    }
    // The undamaged file still loads.
    EXPECT_EQ(statefile::load(files.write("good.p64s", good)), std::nullopt);
}

TEST_F(StateFileTest, AStateOfAnotherImageIsRefused) {
    const std::string p = savedState();
    const rom::ImageIdentity first = rom::loadedIdentity();
    // Both images have the same length, so the refusal has to rest on the hash. `before` is
    // captured only after this load, which itself changes the machine.
    loadImage(2);
    ASSERT_NE(rom::loadedIdentity(), first);
    const machine::State before = machine::capture();
    const std::optional<std::string> why = statefile::load(p);
    ASSERT_TRUE(why.has_value());
    EXPECT_NE(why->find("made from another image (69632 bytes, hash"), std::string::npos) << *why;
    EXPECT_TRUE(machine::capture() == before);

    // The same image loaded again takes it.
    loadImage(1);
    EXPECT_EQ(statefile::load(p), std::nullopt);
}

TEST_F(StateFileTest, FilesThatCannotBeReadAndMachinesWithoutAnImage) {
    const machine::State before = machine::capture();
    const std::string missing = files.path("missing.p64s");
    EXPECT_EQ(statefile::load(missing),
              "Cannot load the state " + missing + ": No such file or directory");
    // On Linux a directory can be opened for reading and only the read fails, with EISDIR, so this
    // reaches a different error from the missing file.
    const std::string dir = files.path("dir");
    std::filesystem::create_directory(dir);
    EXPECT_EQ(statefile::load(dir), "Cannot load the state " + dir + ": Is a directory");
    EXPECT_TRUE(machine::capture() == before);

    const std::string p = savedState();
    // The state is saved while the image is still loaded, so the file is good and the absent image
    // is the only ground for refusing it.
    closeRomImage();
    EXPECT_EQ(statefile::load(p), "Cannot load the state " + p + ": no image is loaded");
}

// The writer fails after `room` bytes as a full disk does.
std::size_t room = 0;
// Stands in for ::write. With room for 100 bytes, a request for 4096 writes 100 and reports 100, a
// legal short write; the next call then fails with ENOSPC. Each call uses up `room`, so a test
// sets it before every save.
ssize_t fullDiskWrite(int fd, const void* data, std::size_t count) {
    if (room == 0) {
        errno = ENOSPC;
        return -1;
    }
    const std::size_t n = std::min(count, room);
    room -= n;
    return ::write(fd, data, n);
}

TEST_F(StateFileTest, AFullDiskLeavesTheNameAsItWas) {
    const std::string p = savedState();
    const Bytes old = readFile(p);
    const std::vector<std::string> entries = directoryEntries();
    // Moves the machine on, so that a new state which did reach the name would differ from the old
    // bytes.
    run(900000);
    statefile::writeBytes = fullDiskWrite;
    // Failure at the first write, shortly after the start, and about halfway through.
    for (const std::size_t r : {std::size_t{0}, std::size_t{100}, old.size() / 2}) {
        SCOPED_TRACE(r);
        room = r;
        EXPECT_EQ(statefile::save(p), "Cannot write the state " + p + ": No space left on device");
        EXPECT_EQ(readFile(p), old);
        EXPECT_EQ(directoryEntries(), entries);  // no temporary file left behind

        room = r;
        const std::string fresh = files.path("fresh.p64s");
        // For a name that held nothing, a failed save must leave nothing: neither a partial file
        // nor a temporary one.
        EXPECT_NE(statefile::save(fresh), std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(fresh));
        EXPECT_EQ(directoryEntries(), entries);
    }
    // A writer that takes a few bytes at a time still writes the whole state.
    statefile::writeBytes = [](int fd, const void* data, std::size_t count) {
        // Returns at most 7 for any larger request, so the save succeeds only if it carries on
        // from the count each call reports.
        return ::write(fd, data, std::min<std::size_t>(count, 7));
    };
    const machine::State now = machine::capture();
    EXPECT_EQ(statefile::save(p), std::nullopt);
    statefile::writeBytes = ::write;
    run(1000000);
    EXPECT_EQ(statefile::load(p), std::nullopt);
    EXPECT_EQ(machine::capture(), now);
}

// A state in which every block the cartridge window maps was changed is the largest CART
// section a state can have, and loads.
TEST_F(StateFileTest, AStateWithEveryCartridgeBlockChangedLoads) {
    const std::size_t mapped = machine::cartridgeStorageBytes();
    ASSERT_GT(mapped, machine::kCartridgeBlock);
    for (std::size_t offset = 0; offset < mapped; offset += machine::kCartridgeBlock) {
        // One word is changed in each block, eight bytes from its start, through the cartridge
        // window at 0xB0000000.
        const std::uint32_t address = 0xB0000000u + static_cast<std::uint32_t>(offset) + 8;
        // The complement differs from any value the word held, so each block really changes,
        // including those the program had already written to.
        storeWord(address, ~loadWord(address));
    }
    const machine::State saved = machine::capture();
    // The division is exact only when the mapped size is a whole number of blocks; the list must
    // hold one entry for each.
    ASSERT_EQ(saved.cartridge.size(), mapped / machine::kCartridgeBlock);
    const std::string p = savedState();
    run(1500000);
    EXPECT_EQ(statefile::load(p), std::nullopt);
    EXPECT_EQ(machine::capture(), saved);
}

// The picture's size is part of the state: one saved before the video mode changed brings the
// size of its own picture back.
TEST_F(StateFileTest, AStateBringsBackThePictureSizeItWasSavedWith) {
    // The height follows from the width as width * 3 / 4, so 320 gives 240 and 640 gives 480.
    // Running for a whole frame length from the present count makes sure that a frame tick falls
    // within the run.
    auto showFrameOfWidth = [](std::uint32_t width) {
        setRegWord(viRegs, vi::kStatus, 2);
        setRegWord(viRegs, vi::kOrigin, 0x00200000);
        setRegWord(viRegs, vi::kWidth, width);
        run(countedInstructions() + kFrameLength);  // a frame tick converts the picture
    };
    showFrameOfWidth(320);
    ASSERT_EQ(lastFrame, (VisibleFrame{320, 240}));
    const std::string p = savedState();
    showFrameOfWidth(640);
    ASSERT_EQ(lastFrame, (VisibleFrame{640, 480}));
    EXPECT_EQ(statefile::load(p), std::nullopt);
    EXPECT_EQ(lastFrame, (VisibleFrame{320, 240}));
}

// A new state file gets the permissions every new file gets under the process's umask.
TEST_F(StateFileTest, ANewStateFileFollowsTheUmask) {
    const mode_t before = ::umask(0);
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}, mode_t{027}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        ::umask(mask);
        // The mask goes into the name in decimal, 022 becoming mode18.p64s, so each pass creates a
        // new file and none inherits the permissions of an earlier one.
        const std::string p = files.path("mode" + std::to_string(mask) + ".p64s");
        ASSERT_EQ(statefile::save(p), std::nullopt);
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    }
    ::umask(before);
}

// What the writer's seam saw, in order: "write FD", "sync FD", "rename".
std::vector<std::string> fileCalls;
TEST_F(StateFileTest, TheTemporaryFileReachesTheDiskBeforeTheRename) {
    // The hooks are plain function pointers, which only lambdas without captures convert to; that
    // is why the record is a global. Each hook notes its call and passes it on, so the state is
    // really written.
    statefile::writeBytes = [](int fd, const void* data, std::size_t count) {
        fileCalls.push_back("write " + std::to_string(fd));
        return ::write(fd, data, count);
    };
    statefile::syncFile = [](int fd) {
        fileCalls.push_back("sync " + std::to_string(fd));
        return ::fsync(fd);
    };
    statefile::renameFile = [](const char* from, const char* to) {
        fileCalls.push_back("rename");
        return ::rename(from, to);
    };
    // The global record outlives a test, so it is emptied before the save being watched.
    fileCalls.clear();
    const std::string p = savedState();
    ASSERT_GE(fileCalls.size(), 3u);
    // Drops the six characters of "write " to leave the descriptor number, which the sync and all
    // other writes must share.
    const std::string fd = fileCalls.front().substr(6);
    // Every write, then the sync of the same file, then the rename, and nothing after it.
    const auto sync = std::find(fileCalls.begin(), fileCalls.end(), "sync " + fd);
    ASSERT_NE(sync, fileCalls.end());
    EXPECT_TRUE(std::all_of(fileCalls.begin(), sync,
                            [&](const std::string& c) { return c == "write " + fd; }));
    // Exactly one entry may follow the sync. Renaming before the data is on disk could, after a
    // crash, leave the name pointing at an incomplete file.
    EXPECT_EQ(std::vector<std::string>(sync + 1, fileCalls.end()),
              std::vector<std::string>{"rename"});
    EXPECT_EQ(statefile::load(p), std::nullopt);
}

TEST_F(StateFileTest, AStateCannotBeWrittenIntoAMissingDirectory) {
    // None of the parent directories exists, and the expected error shows that save does not
    // create them.
    const std::string p = files.path("no/such/dir/s.p64s");
    EXPECT_EQ(statefile::save(p), "Cannot write the state " + p + ": No such file or directory");
}
}  // namespace
