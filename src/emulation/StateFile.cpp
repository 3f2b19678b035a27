// StateFile: encoding, checking and the atomic write of a machine state.
#include "emulation/StateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>

#include "memory/memory.h"

// Turns a captured machine state into a checked, compressed file and back. The state is first laid
// out as a payload of tagged sections, which is deflated and put between a header naming the image
// and a CRC-32 over all that precedes it. Reading undoes this in reverse, checking every layer
// before the next one relies on it, and hands a state to machine::restore only when the whole file
// has been accepted. Failures travel as a text, and an empty optional means success. Saving writes
// a temporary file and renames it over the target, so an error before the rename leaves the
// previous file in place.
ssize_t (*statefile::writeBytes)(int, const void*, std::size_t) = ::write;
// A replacement for this or for renameFile must keep the system call's convention: save takes any
// result but 0 as a failure and reads errno straight after it.
int (*statefile::syncFile)(int) = ::fsync;
int (*statefile::renameFile)(const char*, const char*) = ::rename;

namespace {
using machine::Buffer;
using Bytes = std::vector<std::uint8_t>;

// 4 * 163 = 652 bytes: pc, hi and lo, two register files of 64 words each, and 32 words of cop0.
// The size has to change together with payloadOf and parsePayload, because a section of any other
// length is refused.
constexpr std::size_t kCpuBytes = 4 * (3 + 64 + 64 + 32);
constexpr std::size_t kLoopBytes = 4 + 8 + 8;
constexpr std::size_t kFrameBytes = 8;
// Each cartridge block is stored as its 32-bit offset followed by its contents, 4 + 4096 = 4100
// bytes.
constexpr std::size_t kBlockEntryBytes = 4 + machine::kCartridgeBlock;
// A file beyond this size is no state of ours (the largest has every cartridge block).
constexpr std::size_t kMaxFileBytes = std::size_t{512} << 20;

// The first character goes into the lowest byte, so that Writer::u32 puts the tag into the file in
// reading order: "LOOP" becomes 0x504F4F4C and is written as 4C 4F 4F 50. The cast to uint8_t
// keeps a negative char from spreading its sign into the higher bytes.
constexpr std::uint32_t tag(const char (&t)[5]) {
    return std::uint32_t(std::uint8_t(t[0])) | std::uint32_t(std::uint8_t(t[1])) << 8 |
           std::uint32_t(std::uint8_t(t[2])) << 16 | std::uint32_t(std::uint8_t(t[3])) << 24;
}
constexpr std::uint32_t kCpuTag = tag("CPU ");
constexpr std::uint32_t kLoopTag = tag("LOOP");
constexpr std::uint32_t kFrameTag = tag("FRAM");
constexpr std::uint32_t kCartTag = tag("CART");
// A buffer's section tag, from its row.
std::uint32_t bufferTag(std::size_t i) {
    // The same packing as tag(), which takes only a five-character array and so cannot be given
    // the pointer used here.
    const char* t = machine::bufferInfo(static_cast<Buffer>(i)).tag;
    return std::uint32_t(std::uint8_t(t[0])) | std::uint32_t(std::uint8_t(t[1])) << 8 |
           std::uint32_t(std::uint8_t(t[2])) << 16 | std::uint32_t(std::uint8_t(t[3])) << 24;
}
bool isWordBuffer(std::size_t i) { return machine::bufferInfo(static_cast<Buffer>(i)).words; }

// Spells a tag for an error message. The tag may come from a damaged payload, so bytes outside
// printable ASCII become '?'.
std::string tagText(std::uint32_t t) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((t >> (8 * i)) & 0xFF);
        s += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return s;
}

// --- Writing ---------------------------------------------------------------------------------
struct Writer {
    Bytes out;
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // The low word goes first, which makes the whole value little-endian, as getU64 expects.
    void u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
    // Host words as little-endian words (on a little-endian host, the bytes as they are).
    void words(std::span<const std::uint8_t> b) {
        if constexpr (std::endian::native == std::endian::little) {
            out.insert(out.end(), b.begin(), b.end());
        } else {
            // Takes whole words only: a remainder of one to three bytes would be dropped, so the
            // length has to be a multiple of 4.
            for (std::size_t i = 0; i + 4 <= b.size(); i += 4) u32(hostWord(b.data() + i));
        }
    }
    void raw(std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }
    // A section: its tag and a length filled in by end().
    std::size_t begin(std::uint32_t t) {
        // Returns the position just after the eight header bytes. end() needs exactly that value
        // to find the length field, so sections are closed before the next one begins.
        u32(t);
        u32(0);
        return out.size();
    }
    void end(std::size_t start) {
        // The length counts the contents without the header. For the first section, begin()
        // returns 8; after 652 bytes of registers the buffer holds 660, so 652 is written over
        // bytes 4 to 7.
        const auto n = static_cast<std::uint32_t>(out.size() - start);
        for (int i = 0; i < 4; ++i) out[start - 4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    }
};

// The order of the fields inside a section is the format, and parsePayload reads them back at the
// same places. Buffer sizes are not checked here: a state with a buffer of the wrong size is still
// encoded, and is refused when it is read.
Bytes payloadOf(const machine::State& s) {
    Writer w;
    std::size_t at = w.begin(kCpuTag);
    w.u32(s.cpu.pc);
    w.u32(s.cpu.hi);
    w.u32(s.cpu.lo);
    for (const Reg64& r : s.cpu.gpr) {
        // The low half comes before the high half, and parsePayload fills Reg64 in that order.
        w.u32(r.lo);
        w.u32(r.hi);
    }
    for (const Reg64& r : s.cpu.fgr) {
        w.u32(r.lo);
        w.u32(r.hi);
    }
    for (std::uint32_t v : s.cpu.cop0) w.u32(v);
    w.end(at);

    at = w.begin(kLoopTag);
    w.u32(static_cast<std::uint32_t>(s.counters.frameInstrCount));
    w.u64(s.counters.earlierFramesCount);
    w.u64(s.counters.ticks);
    w.end(at);

    at = w.begin(kFrameTag);
    w.u32(s.frame.width);
    w.u32(s.frame.height);
    w.end(at);

    for (std::size_t i = 0; i < machine::kBufferCount; ++i) {
        at = w.begin(bufferTag(i));
        // Word buffers are held in the host's layout and have to be converted so that the file
        // does not depend on the host's byte order. The picture is not made of such words and is
        // copied byte for byte.
        if (isWordBuffer(i)) {
            w.words(s.buffers[i]);
        } else {
            w.raw(s.buffers[i]);
        }
        w.end(at);
    }

    at = w.begin(kCartTag);
    // The count comes first, which lets the reader check it against the image and the section's
    // length before it allocates any blocks.
    w.u32(static_cast<std::uint32_t>(s.cartridge.size()));
    for (const machine::CartridgeBlock& b : s.cartridge) {
        w.u32(b.offset);
        w.words(b.bytes);
    }
    w.end(at);
    // A member of a local is not moved implicitly on return; without std::move the whole payload,
    // rdram included, would be copied.
    return std::move(w.out);
}

// --- Reading ---------------------------------------------------------------------------------
std::uint32_t getU32(const std::uint8_t* p) {
    // Built byte by byte, so it works at any alignment and on either host byte order. The caller
    // must have checked that four bytes are there.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
std::uint64_t getU64(const std::uint8_t* p) {
    return std::uint64_t(getU32(p)) | std::uint64_t(getU32(p + 4)) << 32;
}
void getWords(const std::uint8_t* p, std::size_t n, std::uint8_t* to) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(to, p, n);
    } else {
        for (std::size_t i = 0; i + 4 <= n; i += 4) setHostWord(to + i, getU32(p + i));
    }
}

std::string hex64(std::uint64_t v) {
    char text[17];
    // Fills the digits from the last to the first, four bits at a time, so leading zeros stay: 255
    // gives fourteen zeros and then "ff".
    for (int i = 15; i >= 0; --i, v >>= 4) text[i] = "0123456789abcdef"[v & 15];
    text[16] = '\0';
    return text;
}

std::string imageText(std::uint64_t length, std::uint64_t hash) {
    return std::to_string(length) + " bytes, hash " + hex64(hash);
}

// The payload's sections into `s`; returns the reason they are refused.
std::optional<std::string> parsePayload(std::span<const std::uint8_t> p, std::size_t cartBytes,
                                        machine::State& s) {
    // Sections may come in any order, so these flags are what finds a repeated one during the loop
    // and a missing one after it. On a refusal `s` may already be partly filled.
    bool seenCpu = false, seenLoop = false, seenFrame = false, seenCart = false;
    bool seenBuffer[machine::kBufferCount] = {};
    std::size_t at = 0;
    while (at < p.size()) {
        if (p.size() - at < 8) return "corrupted: a section header is cut short";
        const std::uint32_t t = getU32(p.data() + at);
        const std::uint32_t length = getU32(p.data() + at + 4);
        at += 8;
        // Compared with what is left rather than by adding to `at`, so a huge length cannot wrap
        // round and pass.
        if (length > p.size() - at)
            return "corrupted: section " + tagText(t) + " runs past the end";
        const std::uint8_t* d = p.data() + at;
        auto wrongSize = [&](std::size_t want) -> std::optional<std::string> {
            if (length == want) return std::nullopt;
            return "corrupted: section " + tagText(t) + " has " + std::to_string(length) +
                   " bytes instead of " + std::to_string(want);
        };
        // Also marks the section as seen, so it must be called just once for each section read.
        auto duplicate = [&](bool& seen) -> std::optional<std::string> {
            if (!seen) {
                seen = true;
                return std::nullopt;
            }
            return "corrupted: section " + tagText(t) + " appears twice";
        };
        std::optional<std::string> why;
        if (t == kCpuTag) {
            // A filled optional counts as true, so the first check that finds a reason ends the
            // condition. The size has to be settled before the reads below, which do no bounds
            // checks of their own.
            if ((why = duplicate(seenCpu)) || (why = wrongSize(kCpuBytes))) return why;
            s.cpu.pc = getU32(d);
            s.cpu.hi = getU32(d + 4);
            s.cpu.lo = getU32(d + 8);
            const std::uint8_t* q = d + 12;
            for (Reg64& r : s.cpu.gpr) {
                r = {getU32(q), getU32(q + 4)};
                q += 8;
            }
            for (Reg64& r : s.cpu.fgr) {
                r = {getU32(q), getU32(q + 4)};
                q += 8;
            }
            for (std::uint32_t& v : s.cpu.cop0) {
                v = getU32(q);
                q += 4;
            }
        } else if (t == kLoopTag) {
            if ((why = duplicate(seenLoop)) || (why = wrongSize(kLoopBytes))) return why;
            // Read as signed, so 0xFFFFFFFF becomes -1 and is refused; 625000 is the largest count
            // accepted.
            const auto frameCount = static_cast<std::int32_t>(getU32(d));
            // The loop keeps the frame's count between 0 and a frame's length.
            if (frameCount < 0 || frameCount > kFrameLength)
                return "corrupted: the frame's count " + std::to_string(frameCount) +
                       " lies outside a frame";
            s.counters.frameInstrCount = frameCount;
            s.counters.earlierFramesCount = getU64(d + 4);
            s.counters.ticks = getU64(d + 12);
        } else if (t == kFrameTag) {
            if ((why = duplicate(seenFrame)) || (why = wrongSize(kFrameBytes))) return why;
            s.frame.width = getU32(d);
            s.frame.height = getU32(d + 4);
        } else if (t == kCartTag) {
            if ((why = duplicate(seenCart))) return why;
            // The count itself takes four bytes, so the length is tested before it is read.
            // wrongSize(4) always yields a reason here, since the length is below 4.
            if (length < 4) return wrongSize(4);
            // Bounded by the blocks the window maps before it is multiplied or used for resize, so
            // a wrong count cannot ask for a huge allocation.
            const std::uint32_t count = getU32(d);
            if (count > cartBytes / machine::kCartridgeBlock)
                return "corrupted: " + std::to_string(count) +
                       " cartridge blocks, more than the image has";
            if ((why = wrongSize(4 + std::size_t{count} * kBlockEntryBytes))) return why;
            s.cartridge.resize(count);
            const std::uint8_t* q = d + 4;
            // Holds the end of the block before, which makes the offsets strictly increasing:
            // after a block at 0x1000 it is 0x2000, so a second block at 0x1000 is refused. It is
            // 64 bits wide because 0xFFFFF000 + 0x1000 would wrap to 0 in 32.
            std::uint64_t previousEnd = 0;
            for (machine::CartridgeBlock& b : s.cartridge) {
                b.offset = getU32(q);
                if (b.offset % machine::kCartridgeBlock != 0 || b.offset < previousEnd ||
                    b.offset >= cartBytes)
                    return "corrupted: a cartridge block at offset " + std::to_string(b.offset) +
                           " out of order or outside the image";
                previousEnd = std::uint64_t{b.offset} + machine::kCartridgeBlock;
                b.bytes.resize(machine::kCartridgeBlock);
                getWords(q + 4, machine::kCartridgeBlock, b.bytes.data());
                q += kBlockEntryBytes;
            }
        } else {
            // Any tag that is not one of the four fixed ones is looked up among the buffer rows;
            // reaching kBufferCount means that no row has it.
            std::size_t i = 0;
            while (i < machine::kBufferCount && bufferTag(i) != t) ++i;
            if (i == machine::kBufferCount) return "corrupted: unknown section " + tagText(t);
            if ((why = duplicate(seenBuffer[i])) ||
                (why = wrongSize(machine::bufferInfo(static_cast<Buffer>(i)).size)))
                return why;
            s.buffers[i].resize(length);
            if (isWordBuffer(i)) {
                getWords(d, length, s.buffers[i].data());
            } else {
                std::memcpy(s.buffers[i].data(), d, length);
            }
        }
        at += length;
    }
    if (!seenCpu) return "corrupted: section CPU  is missing";
    if (!seenLoop) return "corrupted: section LOOP is missing";
    if (!seenFrame) return "corrupted: section FRAM is missing";
    if (!seenCart) return "corrupted: section CART is missing";
    for (std::size_t i = 0; i < machine::kBufferCount; ++i) {
        if (!seenBuffer[i]) return "corrupted: section " + tagText(bufferTag(i)) + " is missing";
    }
    return std::nullopt;
}

// The most the payload can hold for an image whose window maps `cartBytes`.
std::size_t payloadLimit(std::size_t cartBytes) {
    // Thirteen section headers of 8 bytes, the three fixed sections and the cartridge count come
    // to 104 + 652 + 20 + 8 + 4 = 788 bytes. The buffers and 4100 bytes for each mapped block are
    // added to that.
    std::size_t n = 8 * (4 + machine::kBufferCount) + kCpuBytes + kLoopBytes + kFrameBytes + 4;
    for (std::size_t i = 0; i < machine::kBufferCount; ++i)
        n += machine::bufferInfo(static_cast<Buffer>(i)).size;
    return n + cartBytes / machine::kCartridgeBlock * kBlockEntryBytes;
}

std::string systemError(int error) { return std::strerror(error); }

// The process's file creation mask. Linux shows it in /proc/self/status; setting and restoring
// it, the fallback, would change it for every thread for a moment.
mode_t fileCreationMask() {
    // save needs the mask because fchmod, unlike open, does not apply it: with a mask of 022, 0666
    // becomes 0644. The value in the status file is octal, hence %o.
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found) return static_cast<mode_t>(mask);
    }
    // umask can only be read by setting it, so the old value is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Writes all of `data`, going on after partial writes and interruptions.
int writeAll(int fd, const Bytes& data) {
    // Returns 0 or an errno value. errno is looked at only after a negative result, and an
    // interrupted call is repeated from the same position.
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = statefile::writeBytes(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // A write that takes nothing sets no errno and would keep this loop going for ever, so it
        // is reported as a full disk.
        if (n == 0) return ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}
}  // namespace

std::vector<std::uint8_t> statefile::encodePayload(const machine::State& s) { return payloadOf(s); }

std::optional<std::string> statefile::decodePayload(std::span<const std::uint8_t> payload,
                                                    std::size_t cartridgeBytes,
                                                    machine::State& out) {
    // Parses straight into `out`, so after a refusal its contents are not to be used; decode
    // avoids this with a state of its own.
    return parsePayload(payload, cartridgeBytes, out);
}

std::vector<std::uint8_t> statefile::encode(const machine::State& s) {
    const Bytes payload = payloadOf(s);
    // The worst-case size, so the output always has room. compress2 replaces it with the length
    // really used, and the file is then cut to fit.
    uLongf packedLength = compressBound(static_cast<uLong>(payload.size()));
    Bytes file(kHeaderSize + packedLength + kChecksumSize);
    if (::compress2(file.data() + kHeaderSize, &packedLength, payload.data(),
                    static_cast<uLong>(payload.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::bad_alloc();
    file.resize(kHeaderSize + packedLength + kChecksumSize);

    // The header is made last because it holds the packed length. decode reads these fields at
    // fixed offsets: the version at 8, the reserved word at 12, the image at 16 and 24, the two
    // lengths at 32 and 40.
    Writer h;
    h.raw({reinterpret_cast<const std::uint8_t*>(kMagic), sizeof kMagic});
    h.u32(kVersion);
    h.u32(0);
    h.u64(s.image.length);
    h.u64(s.image.hash);
    h.u64(payload.size());
    h.u64(packedLength);
    std::copy(h.out.begin(), h.out.end(), file.begin());

    // The checksum covers the header as well as the packed payload, so it has to be computed after
    // the header is copied in.
    const std::size_t body = file.size() - kChecksumSize;
    const auto crc = static_cast<std::uint32_t>(::crc32_z(0, file.data(), body));
    for (int i = 0; i < 4; ++i) file[body + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return file;
}

std::optional<std::string> statefile::decode(std::span<const std::uint8_t> f,
                                             const rom::ImageIdentity& image,
                                             std::size_t cartridgeBytes, machine::State& out) {
    // The order of the checks decides the message. The version is tested before the full header
    // size and the checksum, so a file of another version is named as such and not called
    // truncated or corrupted.
    if (f.size() < sizeof kMagic || std::memcmp(f.data(), kMagic, sizeof kMagic) != 0)
        return std::string("not a Pelko64 state file");
    if (f.size() < 12) return std::string("truncated");
    if (const std::uint32_t v = getU32(f.data() + 8); v != kVersion)
        return "a state of format version " + std::to_string(v) + "; this program reads version " +
               std::to_string(kVersion);
    if (f.size() < kHeaderSize + kChecksumSize) return std::string("truncated");
    const std::uint64_t payloadLength = getU64(f.data() + 32);
    const std::uint64_t packedLength = getU64(f.data() + 40);
    // The size test above keeps this subtraction from going below zero. Too few bytes mean a
    // truncated file, and too many are refused just below.
    if (packedLength > f.size() - kHeaderSize - kChecksumSize) return std::string("truncated");
    if (packedLength != f.size() - kHeaderSize - kChecksumSize)
        return std::string("corrupted: bytes follow its end");
    const std::size_t body = f.size() - kChecksumSize;
    if (::crc32_z(0, f.data(), body) != getU32(f.data() + body))
        return std::string("corrupted: its checksum does not match its contents");
    if (getU32(f.data() + 12) != 0) return std::string("corrupted: a reserved field is set");

    const rom::ImageIdentity made{getU64(f.data() + 16), getU64(f.data() + 24)};
    if (made != image)
        return "made from another image (" + imageText(made.length, made.hash) +
               ") than the loaded one (" + imageText(image.length, image.hash) + ")";

    // The length comes from the file, so it is limited before a buffer of that size is allocated.
    if (payloadLength > payloadLimit(cartridgeBytes))
        return std::string("corrupted: its contents are larger than any state");
    Bytes payload(static_cast<std::size_t>(payloadLength));
    uLongf unpacked = static_cast<uLongf>(payloadLength);
    uLong consumed = static_cast<uLong>(packedLength);
    const int z = ::uncompress2(payload.data(), &unpacked, f.data() + kHeaderSize, &consumed);
    // uncompress2 reports both the bytes produced and the bytes consumed. Both must match the
    // header, so a stream that ends early or leaves packed bytes over is refused.
    if (z != Z_OK || unpacked != payloadLength || consumed != packedLength)
        return std::string("corrupted: its compressed contents do not unpack");

    // A local state takes the parsed sections, and `out` is assigned only when all of them were
    // accepted; a refusal leaves it as it was.
    machine::State s;
    s.image = made;
    if (auto why = parsePayload(payload, cartridgeBytes, s)) return why;
    out = std::move(s);
    return std::nullopt;
}

std::optional<std::string> statefile::save(const std::string& fileName) {
    const std::string prefix = "Cannot write the state " + fileName + ": ";
    Bytes file;
    try {
        // The capture reads the live machine, so the emulation thread must not be running during a
        // save. The file is complete in memory before anything on disk is touched.
        file = encode(machine::capture());
    } catch (const std::bad_alloc&) {
        return prefix + systemError(ENOMEM);
    }

    // The temporary file lies beside the target, so the rename stays within one file system.
    const std::filesystem::path target(fileName);
    const std::filesystem::path dir =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    // For "saves/a.state" the pattern is "saves/.a.state.XXXXXX". mkostemp replaces the X's in the
    // string itself, so `temp` then holds the real name for the rename or the unlink.
    std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return prefix + systemError(errno);

    // A new file gets the permissions any newly created file gets (mkostemp makes it 0600).
    int error = ::fchmod(fd, 0666 & ~fileCreationMask()) != 0 ? errno : 0;
    // Each step runs only if those before it succeeded, and the first error is the one reported;
    // the close is made in any case. The data is synced before the rename, or a crash could leave
    // the target's name on a file whose contents never reached the disk.
    if (error == 0) error = writeAll(fd, file);
    if (error == 0 && statefile::syncFile(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && statefile::renameFile(temp.c_str(), fileName.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return prefix + systemError(error);
    }
    // The rename itself reaches the disk with the directory.
    if (const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return std::nullopt;
}

std::optional<std::string> statefile::load(const std::string& fileName) {
    const std::string prefix = "Cannot load the state " + fileName + ": ";
    // The identity and the storage size given to decode come from the loaded image, so without one
    // there is nothing to check the file against.
    if (romStream.memory() == nullptr || rom::loadedIdentity() == rom::ImageIdentity{})
        return prefix + "no image is loaded";

    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return prefix + systemError(errno);
    Bytes file;
    int error = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (S_ISDIR(st.st_mode)) {
        error = EISDIR;
    } else if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
        ::close(fd);
        return prefix + "too large for a state file";
    }
    try {
        // The size limit is tested again while reading, because the size fstat gave need not be
        // what read delivers: the file may grow, or may not be a regular one.
        std::uint8_t chunk[1 << 16];
        while (error == 0) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = errno;
            if (n <= 0) break;
            file.insert(file.end(), chunk, chunk + n);
            if (file.size() > kMaxFileBytes) {
                ::close(fd);
                return prefix + "too large for a state file";
            }
        }
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }
    ::close(fd);
    if (error != 0) return prefix + systemError(error);

    machine::State s;
    try {
        // Checking against the loaded identity, and every buffer against its size, meets what
        // restore requires of a state.
        if (auto why = decode(file, rom::loadedIdentity(), machine::cartridgeStorageBytes(), s))
            return prefix + *why;
    } catch (const std::bad_alloc&) {
        return prefix + systemError(ENOMEM);
    }
    // Reached only with a fully decoded state, so a refused or unreadable file leaves the running
    // machine's data untouched.
    machine::restore(s);
    return std::nullopt;
}
