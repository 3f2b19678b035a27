// RomImage: reading a cartridge image into memory (the GUI-free half of the main window's unit).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MemoryStream.h"

// The loaded image in the host word layout, followed by its 16 MiB extension.
extern MemoryStream romStream;
// The image's first 64 bytes in big-endian order.
extern std::uint8_t romHeader[64];

namespace rom {
inline constexpr std::size_t kExtension = 0x1000000;
// The cartridge window holds 0x0FC0 pages; the image itself may fill all but the extension.
inline constexpr std::size_t kMaxImageSize = 0x0EC00000;
inline constexpr const char* kCaptionPrefix = "Pelko64 0.1 - ";

// The header texts the main window shows. They belong to the window; a load updates them.
struct RomInfo {
    std::string romTitle;  // always 20 characters, zero bytes included
    std::string romCountry;
    std::string romManufacturer;
};

// The country and manufacturer names of header codes; null for a code that keeps the old value.
const char* countryName(std::uint8_t code);
const char* manufacturerName(std::uint8_t code);
}  // namespace rom

namespace rom {
// Which image a machine state belongs to: the length of the file and a hash of its bytes as
// read, before the byte-order passes (FNV-1a, 64 bits). All zero while no image is loaded.
struct ImageIdentity {
    std::uint64_t length = 0;
    std::uint64_t hash = 0;
    bool operator==(const ImageIdentity&) const = default;
};

// An image read from its file and made ready: in the host word layout, enlarged by the 16 MiB
// extension, its header and texts taken. Nothing of the loaded image has changed yet.
struct ReadImage {
    MemoryStream stream;
    std::uint8_t header[64] = {};
    ImageIdentity identity;
    std::vector<std::uint8_t> storageAsLoaded;
    RomInfo info;                  // the texts after this image (unlisted codes keep the old)
    bool supportedFormat = false;  // the first byte was 0x80 or 0x37
};
struct ReadResult {
    std::optional<ReadImage> image;
    std::string error;  // without an image: the error box's text
};

// Everything of a load that can fail, in the load's order, with its status texts ("Loading...",
// "Loaded " and the name, "Byteswapping..." or "Unsupported Rom Format!", "Ready!!!"): the file
// read, its size checked, the byte-order passes, the header, the texts against `current`, the
// enlarged storage. A failure ends it at that step and changes nothing.
ReadResult readImage(const std::string& fileName, const RomInfo& current);
// The read image takes the place of the loaded one: romStream, romHeader, the texts in `info`,
// the identity and the page table. Cannot fail. Whatever runs on the loaded image (an emulation
// thread) must have ended before.
void installImage(ReadImage&& image, RomInfo& info) noexcept;

// The main window's caption for an image: "Pelko64 0.1 - " and the title up to its first zero.
std::string caption(const RomInfo& info);

struct LoadResult {
    bool loaded = false;           // false: an error box was shown and nothing changed
    bool supportedFormat = false;  // the first byte was 0x80 or 0x37
};
}  // namespace rom

// readImage, then installImage; a failure goes to the platform's error box (host::showError).
// For programs with nothing running on the image (the headless runner, the tests).
rom::LoadResult loadRomImage(const std::string& fileName, rom::RomInfo& info);

// Exchange the bytes of every 16-bit unit, and reverse those of every 32-bit unit, in place.
void byteSwap16(MemoryStream& stream);
void byteSwap32(MemoryStream& stream);

// Empties the image; the cartridge window then reaches the unmapped page.
void closeRomImage();

namespace rom {
std::uint64_t hashBytes(const std::uint8_t* bytes, std::size_t count);

// The image the last load read, and its storage as the load left it (in the host word layout,
// up to the end of the image's last 4 KiB block; the rest of the storage was zero). Stores into
// the cartridge window change the storage; a machine state holds the blocks that differ from
// this copy. Close ROM forgets both.
const ImageIdentity& loadedIdentity();
std::span<const std::uint8_t> loadedStorage();

void resetForTest();
}  // namespace rom
