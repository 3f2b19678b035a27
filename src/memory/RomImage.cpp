// RomImage: the image-reading sequence and the two byte-order passes.
#include "memory/RomImage.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "memory/memory.h"
#include "platform/Host.h"

// Loads a cartridge image in two stages. The first reads the file into a private ReadImage, fixes
// its byte order, takes the header texts and copies the storage. The second moves that result over
// the globals and rebuilds the page table, so a StreamError in the first stage leaves the loaded
// image as it was. The page table holds raw pointers into romStream's memory, so installing or
// closing an image must end with a rebuild before emulated code runs again.
MemoryStream romStream;
std::uint8_t romHeader[64];

namespace {
rom::ImageIdentity identity;
std::vector<std::uint8_t> storageAsLoaded;
constexpr std::size_t kStorageBlock = 0x1000;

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
    // With Unit 4 and a size of 5, units at 0 and 4 are reversed, so bytes up to offset 7 are
    // touched.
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
        // Zero counts as a listed code: it replaces the previous text, whereas an unlisted code
        // returns null and leaves it.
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

rom::ReadResult rom::readImage(const std::string& fileName, const RomInfo& current) {
    ReadResult result;
    ReadImage next;
    MemoryStream& stream = next.stream;
    host::setStatusText("Loading...");
    try {
        // The size is that of the file opened, checked before any of it is read.
        stream.loadFromFile(fileName, kExtension, [&fileName](std::size_t size) {
            // The limit plus the extension is 0x0FC00000 bytes, exactly the 0x0FC0 pages of 64 KiB
            // that buildPageTable can map.
            if (size > kMaxImageSize) {
                throw StreamError("The image " + fileName +
                                  " is too large: " + std::to_string(size) + " bytes, at most " +
                                  std::to_string(kMaxImageSize) + " bytes (236 MiB) fit.");
            }
        });
        // Must precede the byte-order passes, which rewrite the buffer in place; the same game
        // stored in two byte orders therefore has two identities.
        next.identity = {stream.size(), hashBytes(stream.memory(), stream.size())};
        host::setStatusText("Loaded " + fileName);

        std::uint8_t first = 0;
        stream.setPosition(0);
        stream.readBuffer(&first, 1);
        next.supportedFormat = first == kBigEndianMark || first == kSwappedMark;
        // A file starting 37 80 40 12 becomes 80 37 12 40 here, and byteSwap32 later turns that
        // into 40 12 37 80.
        if (first == kSwappedMark) {
            byteSwap16(stream);
        } else if (first != kBigEndianMark) {
            // Not a failure: the load continues with the bytes as they are, and only
            // supportedFormat tells the caller.
            host::setStatusText("Unsupported Rom Format!");
        }

        // The header is copied between the two passes, while the bytes are in big-endian order, so
        // the offsets below index it directly without lane arithmetic.
        stream.setPosition(0);
        stream.readBuffer(next.header, sizeof next.header);
        byteSwap32(stream);

        next.info = current;
        next.info.romTitle.assign(reinterpret_cast<const char*>(next.header + kTitleOffset),
                                  kTitleLength);
        if (const char* c = countryName(next.header[kCountryOffset])) next.info.romCountry = c;
        if (const char* m = manufacturerName(next.header[kManufacturerOffset])) {
            next.info.romManufacturer = m;
        }

        // Taken before the enlargement, so that the copy below covers the image's blocks and not
        // the whole extension.
        const std::size_t imageBytes = stream.size();
        stream.setSize(stream.size() + kExtension);
        try {
            // Rounds up to whole blocks: 0x1234 bytes give 2 blocks, so 0x2000 bytes are copied.
            const std::size_t blocks = (imageBytes + kStorageBlock - 1) / kStorageBlock;
            next.storageAsLoaded.assign(
                stream.memory(), stream.memory() + std::min(stream.size(), blocks * kStorageBlock));
        } catch (const std::bad_alloc&) {
            // Rethrown as StreamError so that the outer handler turns it into an error text like
            // the other failures.
            throw StreamError("Out of memory while expanding memory stream");
        }
        // Filled only as the last step, so a present image is always a complete one.
        result.image.emplace(std::move(next));
    } catch (const StreamError& e) {
        result.error = e.what();
    }
    return result;
}

void rom::installImage(ReadImage&& image, RomInfo& info) noexcept {
    romStream = std::move(image.stream);
    identity = image.identity;
    storageAsLoaded = std::move(image.storageAsLoaded);
    std::memcpy(romHeader, image.header, sizeof romHeader);
    info = std::move(image.info);
    // Comes after the move, because it needs the address and enlarged size of the storage
    // romStream now owns.
    buildPageTable(romStream.memory(), romStream.size());
}

std::string rom::caption(const RomInfo& info) {
    // Going through c_str() cuts the fixed 20-character title at its first zero byte.
    return kCaptionPrefix + std::string(info.romTitle.c_str());
}

rom::LoadResult loadRomImage(const std::string& fileName, rom::RomInfo& info) {
    rom::ReadResult read = rom::readImage(fileName, info);
    if (!read.image) {
        host::showError(read.error);
        return {};
    }
    // Read before the image is moved from on the next line.
    const bool supported = read.image->supportedFormat;
    rom::installImage(std::move(*read.image), info);
    return {true, supported};
}

std::uint64_t rom::hashBytes(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t h = 0xCBF29CE484222325;
    // The product wraps modulo 2^64; a count of zero returns the starting value.
    for (std::size_t i = 0; i < count; ++i) h = (h ^ bytes[i]) * 0x100000001B3;
    return h;
}

const rom::ImageIdentity& rom::loadedIdentity() { return identity; }
std::span<const std::uint8_t> rom::loadedStorage() { return storageAsLoaded; }

void closeRomImage() {
    romStream.clear();
    identity = {};
    storageAsLoaded = {};
    buildPageTable(nullptr, 0);
}

// Unlike closeRomImage, this also zeroes romHeader but leaves the page table alone;
// mem::resetForTest rebuilds that.
void rom::resetForTest() {
    romStream.clear();
    identity = {};
    storageAsLoaded = {};
    std::memset(romHeader, 0, sizeof romHeader);
}
