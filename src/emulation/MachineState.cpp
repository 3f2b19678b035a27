// MachineState: capture and restore of the whole machine.
#include "emulation/MachineState.h"

#include <algorithm>
#include <cstring>

#include "cpu/R4300i.h"
#include "memory/memory.h"

namespace {
using machine::Buffer;
// bufferInfo indexes this table directly with the enum value, so a row out of place would make
// capture and restore copy the wrong memory; rowsInIdOrder turns that into a build error.
constexpr machine::BufferInfo kBuffers[machine::kBufferCount] = {
    {Buffer::kRdram, "RDRM", "rdram", rdram, mem::kRdramSize, true},
    {Buffer::kSpMem, "SPMM", "spmem", spMem, mem::kSpMemSize, true},
    {Buffer::kMiRegs, "MIRG", "mi", miRegs, mem::kPageSize, true},
    {Buffer::kViRegs, "VIRG", "vi", viRegs, mem::kPageSize, true},
    {Buffer::kPiRegs, "PIRG", "pi", piRegs, mem::kPageSize, true},
    {Buffer::kSiRegs, "SIRG", "si", siRegs, mem::kPageSize, true},
    {Buffer::kPifPage, "PIFP", "pif", pifPage, mem::kPageSize, true},
    {Buffer::kUnmappedPage, "UNMP", "unmapped", unmappedPage, mem::kPageSize, true},
    {Buffer::kTexture, "TEXT", "texture", textureBuffer, sizeof textureBuffer, false},
};
constexpr bool rowsInIdOrder() {
    for (std::size_t i = 0; i < machine::kBufferCount; ++i) {
        if (static_cast<std::size_t>(kBuffers[i].id) != i) return false;
    }
    return true;
}
static_assert(rowsInIdOrder(), "kBuffers holds one row per Buffer, in the enum's order");

// Every block a store may have changed carries its mark in writtenBlocks, which nothing clears
// for the cartridge window (the frame conversion clears rdram's only): the marks lead to the
// candidates, the comparison with the storage as loaded decides.
bool blockMarked(std::size_t offset) {
    // The marks are indexed by address, not by cartridge offset, so the window's base is added
    // first.
    return writtenBlocks[writtenBlock(mem::kCartBase + static_cast<std::uint32_t>(offset))] != 0;
}

// The block as the image load left it: the load's copy, zero beyond it.
void storageAsLoaded(std::size_t offset, std::uint8_t* out) {
    const std::span<const std::uint8_t> loaded = rom::loadedStorage();
    // The test of offset comes before the subtraction because loaded.size() - offset is unsigned
    // and would wrap for a block past the end. If the load ends 100 bytes into the block, 100
    // bytes are copied and the rest is zeroed.
    const std::size_t have =
        offset < loaded.size() ? std::min(machine::kCartridgeBlock, loaded.size() - offset) : 0;
    if (have != 0) std::memcpy(out, loaded.data() + offset, have);
    std::memset(out + have, 0, machine::kCartridgeBlock - have);
}

bool differsFromLoaded(std::size_t offset) {
    std::uint8_t loaded[machine::kCartridgeBlock];
    storageAsLoaded(offset, loaded);
    return std::memcmp(loaded, romStream.memory() + offset, sizeof loaded) != 0;
}
}  // namespace

// Only stores through the window change the storage.
std::size_t machine::cartridgeStorageBytes() {
    // With no cartridge memory the size is 0, so the block loops in captureAllButBuffers and
    // restore never form a pointer from null.
    if (romStream.memory() == nullptr) return 0;
    // Only whole 64 KiB pages count: a size of 0x2FFFF gives 2 pages, 0x20000 bytes.
    const std::size_t pages = std::min<std::size_t>(romStream.size() >> 16, mem::kCartMaxPages);
    return pages << 16;
}

const machine::BufferInfo& machine::bufferInfo(Buffer b) {
    return kBuffers[static_cast<std::size_t>(b)];
}

std::span<std::uint8_t> machine::liveBuffer(Buffer b) {
    return {bufferInfo(b).pointer, bufferInfo(b).size};
}

void machine::capture(State& s) {
    for (std::size_t i = 0; i < kBufferCount; ++i) {
        const std::span<const std::uint8_t> live = liveBuffer(static_cast<Buffer>(i));
        s.buffers[i].assign(live.begin(), live.end());
    }
    captureAllButBuffers(s);
}

// Leaves s.buffers untouched, so a caller that needs a complete state fills them itself, as
// capture does.
void machine::captureAllButBuffers(State& s) {
    s.image = rom::loadedIdentity();
    s.cpu = captureCpuState();
    s.counters = loopCounters();
    s.frame = lastFrame;
    // Blocks are appended below, so a reused State must first lose its old ones.
    s.cartridge.clear();
    const std::size_t mapped = machine::cartridgeStorageBytes();
    for (std::size_t offset = 0; offset < mapped; offset += kCartridgeBlock) {
        // The cheap mark test runs first and spares most comparisons. A marked block whose bytes
        // equal the loaded ones again is left out.
        if (!blockMarked(offset) || !differsFromLoaded(offset)) continue;
        const std::uint8_t* block = romStream.memory() + offset;
        s.cartridge.push_back({static_cast<std::uint32_t>(offset),
                               std::vector<std::uint8_t>(block, block + kCartridgeBlock)});
    }
}

machine::State machine::capture() {
    State s;
    capture(s);
    return s;
}

// The cartridge blocks are differences from the loaded image, so they rebuild the storage only
// over the image they were captured with; s.image is not compared here.
void machine::restore(const State& s) {
    restoreCpuState(s.cpu);
    for (std::size_t i = 0; i < kBufferCount; ++i) {
        const std::span<std::uint8_t> live = liveBuffer(static_cast<Buffer>(i));
        // A captured buffer shorter than the live one leaves the live tail as it was.
        std::copy_n(s.buffers[i].begin(), std::min(live.size(), s.buffers[i].size()), live.begin());
    }
    lastFrame = s.frame;

    // The cartridge: the state's blocks, and every other block a store changed back as loaded.
    const std::size_t mapped = machine::cartridgeStorageBytes();
    // One forward pass pairs blocks with offsets, which relies on s.cartridge being in ascending
    // order, as captureAllButBuffers writes it.
    auto next = s.cartridge.begin();
    for (std::size_t offset = 0; offset < mapped; offset += kCartridgeBlock) {
        while (next != s.cartridge.end() && next->offset < offset) ++next;
        std::uint8_t* block = romStream.memory() + offset;
        if (next != s.cartridge.end() && next->offset == offset &&
            next->bytes.size() == kCartridgeBlock) {
            std::memcpy(block, next->bytes.data(), kCartridgeBlock);
            // Without this mark the next capture would skip the block and lose its difference from
            // the image.
            writtenBlocks[writtenBlock(mem::kCartBase + static_cast<std::uint32_t>(offset))] = 1;
        } else if (blockMarked(offset)) {
            // The mark stays set, which costs later captures only a comparison that finds no
            // difference.
            storageAsLoaded(offset, block);
        }
    }

    buildPageTable(romStream.memory(), romStream.size());
    // The copies above change rdram and the texture without marking blocks, so convertFrame could
    // otherwise keep lines that no longer match.
    framebuffer::forgetConvertedLines();
    // The counters last: they set the step threshold from the limits in force.
    setLoopCounters(s.counters);
}

// Appends block indices, not byte offsets, without clearing out. blockSize must not be 0, or the
// loop would not advance. Bytes past the shorter span are ignored. With 10 bytes and blockSize 4
// the last block is 2 bytes long, and a difference at byte 9 appends index 2.
void machine::changedBlocks(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                            std::size_t blockSize, std::vector<std::uint32_t>& out) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t at = 0, index = 0; at < n; at += blockSize, ++index) {
        const std::size_t len = std::min(blockSize, n - at);
        if (std::memcmp(a.data() + at, b.data() + at, len) != 0)
            out.push_back(static_cast<std::uint32_t>(index));
    }
}
