// StateFile: a machine state as a file, written atomically and read with every check done before
// the machine is touched.
//
// Layout (integers little-endian):
//   header, 48 bytes:
//     0  magic "PELKO64S"
//     8  u32 format version (kVersion)
//    12  u32 reserved, 0
//    16  u64 the image's length      } the image the state belongs to
//    24  u64 the image's hash        } (rom::ImageIdentity)
//    32  u64 the payload's length
//    40  u64 the compressed payload's length
//   the payload compressed with zlib
//   u32 CRC-32 of every byte before it
// The payload is a run of tagged sections, each a 4-character tag, a u32 length and the data,
// every one of them present exactly once: "CPU " (pc, hi, lo, then gpr, fgr as low and high word
// each, then cop0: 652 bytes), "LOOP" (i32 frame count, u64 counts of the frames before,
// u64 frame ticks: 20 bytes), "FRAM" (u32 width and height of the last converted picture),
// the buffers "RDRM", "SPMM", "MIRG", "VIRG", "PIRG", "SIRG", "PIFP", "UNMP" (as 32-bit
// little-endian words) and "TEXT" (the converted picture's RGBA bytes), and "CART" (u32 count,
// then per block a u32 storage offset and 4096 bytes as words).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emulation/MachineState.h"

namespace statefile {
inline constexpr char kMagic[8] = {'P', 'E', 'L', 'K', 'O', '6', '4', 'S'};
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 48;
inline constexpr std::size_t kChecksumSize = 4;

// The state as the bytes of a file.
std::vector<std::uint8_t> encode(const machine::State& state);

// Checks a file's bytes and parses them into `out`: the magic, the version, the lengths, the
// checksum, the image (it must be `image`), then the payload and each of its sections, whose
// cartridge blocks must lie within the first `cartridgeBytes` of the storage. Returns the reason
// a file is refused, or nothing; `out` is only meaningful without a reason.
std::optional<std::string> decode(std::span<const std::uint8_t> file,
                                  const rom::ImageIdentity& image, std::size_t cartridgeBytes,
                                  machine::State& out);

// The payload alone, uncompressed: its sections as encode writes them, and the checks and
// parsing decode makes of them (everything but `out.image`). The section parser's fuzz target
// calls them directly, below the compression and its checksum. As with decode, `out` is only
// meaningful without a reason.
std::vector<std::uint8_t> encodePayload(const machine::State& state);
std::optional<std::string> decodePayload(std::span<const std::uint8_t> payload,
                                         std::size_t cartridgeBytes, machine::State& out);

// Captures the machine and writes it to `fileName` through a temporary file in the same
// directory that is synced and then renamed over the name, so the name holds either its old
// contents or the whole new state. Returns the text of a failure, or nothing.
std::optional<std::string> save(const std::string& fileName);

// Reads `fileName`, checks and parses all of it for the loaded image, and only then restores
// the machine from it. A refused file changes nothing. Returns the text of a refusal or a read
// failure, or nothing.
std::optional<std::string> load(const std::string& fileName);

// The writer's seam: every write, the temporary file's sync and the rename of save() go through
// it (::write, ::fsync and ::rename unless a test injects failures such as a full disk, or
// watches their order).
extern ssize_t (*writeBytes)(int fd, const void* data, std::size_t count);
extern int (*syncFile)(int fd);
extern int (*renameFile)(const char* from, const char* to);
}  // namespace statefile
