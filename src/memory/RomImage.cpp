// RomImage: the image-reading sequence and the two byte-order passes.
#include "memory/RomImage.h"

#include <algorithm>
#include <cstring>

#include "memory/memory.h"
#include "platform/Host.h"

MemoryStream romStream;
std::uint8_t romHeader[64];

namespace {
constexpr std::uint8_t kBigEndianMark = 0x80;
constexpr std::uint8_t kSwappedMark = 0x37;
constexpr std::size_t kTitleOffset = 0x20;
constexpr std::size_t kTitleLength = 20;
constexpr std::size_t kManufacturerOffset = 0x3B;
constexpr std::size_t kCountryOffset = 0x3E;

// Both passes work in whole units from the start and stop once a unit starts at or beyond the
// size, processing at least one; the storage always has room for that last unit.
template <std::size_t Unit>
void reverseUnits(MemoryStream& stream) {
    std::uint8_t* p = stream.memory();
    std::size_t at = 0;
    do {
        std::reverse(p + at, p + at + Unit);
        at += Unit;
    } while (at < stream.size());
}
}  // namespace

const char* rom::countryName(std::uint8_t code) {
    switch (code) {
        case 'E':
            return "USA";
        case 'D':
            return "Germany";
        case 'J':
            return "Japan";
        case 'P':
            return "Europe";
        case 'U':
            return "Australia";
        case 0x00:
            return "Unknown";
        default:
            return nullptr;
    }
}

const char* rom::manufacturerName(std::uint8_t code) {
    switch (code) {
        case 'N':
            return "Nintendo";
        case 0x00:
            return "Unknown";
        default:
            return nullptr;
    }
}

void byteSwap16(MemoryStream& stream) {
    host::setStatusText("Byteswapping...");
    reverseUnits<2>(stream);
    host::setStatusText("Byteswapping...");
}

void byteSwap32(MemoryStream& stream) {
    reverseUnits<4>(stream);
    host::setStatusText("Ready!!!");
}

rom::LoadResult loadRomImage(const std::string& fileName, rom::RomInfo& info, rom::LoadView& view) {
    rom::LoadResult result;
    MemoryStream stream;
    host::setStatusText("Loading...");
    try {
        // The size is that of the file opened, checked before any of it is read.
        stream.loadFromFile(fileName, rom::kExtension, [&fileName](std::size_t size) {
            if (size > rom::kMaxImageSize) {
                throw StreamError("The image " + fileName +
                                  " is too large: " + std::to_string(size) + " bytes, at most " +
                                  std::to_string(rom::kMaxImageSize) + " bytes (236 MiB) fit.");
            }
        });
        host::setStatusText("Loaded " + fileName);
        view.repaintNow();

        std::uint8_t first = 0;
        stream.setPosition(0);
        stream.readBuffer(&first, 1);
        result.supportedFormat = first == kBigEndianMark || first == kSwappedMark;
        if (first == kSwappedMark) {
            byteSwap16(stream);
        } else if (first != kBigEndianMark) {
            host::setStatusText("Unsupported Rom Format!");
        }

        std::uint8_t header[sizeof romHeader];
        stream.setPosition(0);
        stream.readBuffer(header, sizeof header);
        byteSwap32(stream);

        rom::RomInfo next = info;
        next.romTitle.assign(reinterpret_cast<const char*>(header + kTitleOffset), kTitleLength);
        if (const char* c = rom::countryName(header[kCountryOffset])) next.romCountry = c;
        if (const char* m = rom::manufacturerName(header[kManufacturerOffset])) {
            next.romManufacturer = m;
        }

        stream.setSize(stream.size() + rom::kExtension);

        // Nothing can fail from here on: the new image takes over.
        romStream = std::move(stream);
        std::memcpy(romHeader, header, sizeof romHeader);
        info = std::move(next);
        view.setCaption(rom::kCaptionPrefix + std::string(info.romTitle.c_str()));
        view.enableImageCommands();
        buildPageTable(romStream.memory(), romStream.size());
        result.loaded = true;
    } catch (const StreamError& e) {
        host::showError(e.what());
        result.supportedFormat = false;
    }
    return result;
}

void closeRomImage() {
    romStream.clear();
    buildPageTable(nullptr, 0);
}

void rom::resetForTest() {
    romStream.clear();
    std::memset(romHeader, 0, sizeof romHeader);
}
