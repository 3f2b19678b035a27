// RomImage: reading a cartridge image into memory (the GUI-free half of the main window's unit).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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

// What a load asks of the window that started it, beyond the status texts.
class LoadView {
  public:
    virtual ~LoadView() = default;
    // Repaint at once, so the status text is seen during the long steps.
    virtual void repaintNow() {}
    virtual void setCaption(std::string_view) {}
    // Close ROM, Start and Reset become available.
    virtual void enableImageCommands() {}
    // The file has been read and checked: the new image replaces the current one now. Whatever
    // still runs on the current image must end here (the desktop program stops its emulation
    // thread), so a file that cannot be loaded leaves it running.
    virtual void beforeReplacingImage() {}
};

struct LoadResult {
    bool loaded = false;           // false: an error box was shown and nothing changed
    bool supportedFormat = false;  // the first byte was 0x80 or 0x37
};

// The country and manufacturer names of header codes; null for a code that keeps the old value.
const char* countryName(std::uint8_t code);
const char* manufacturerName(std::uint8_t code);
}  // namespace rom

// Reads the image, brings it into the host word layout, updates `info`, enlarges the storage by
// 16 MiB and rebuilds the page table. A failure shows an error box and leaves the previous image,
// its page table and its header texts in force.
rom::LoadResult loadRomImage(const std::string& fileName, rom::RomInfo& info, rom::LoadView& view);

// Exchange the bytes of every 16-bit unit, and reverse those of every 32-bit unit, in place.
void byteSwap16(MemoryStream& stream);
void byteSwap32(MemoryStream& stream);

// Empties the image; the cartridge window then reaches the unmapped page.
void closeRomImage();

namespace rom {
// Which image a machine state belongs to: the length of the file and a hash of its bytes as
// read, before the byte-order passes (FNV-1a, 64 bits). All zero while no image is loaded.
struct ImageIdentity {
    std::uint64_t length = 0;
    std::uint64_t hash = 0;
    bool operator==(const ImageIdentity&) const = default;
};
std::uint64_t hashBytes(const std::uint8_t* bytes, std::size_t count);

// The image the last load read, and its storage as the load left it (in the host word layout,
// up to the end of the image's last 4 KiB block; the rest of the storage was zero). Stores into
// the cartridge window change the storage; a machine state holds the blocks that differ from
// this copy. Close ROM forgets both.
const ImageIdentity& loadedIdentity();
std::span<const std::uint8_t> loadedStorage();

void resetForTest();
}  // namespace rom
