// Dma: the transfers started by word stores to the PI and SI registers.
//
// The registers may name any range: a transfer is clipped to what lies inside rdram and inside
// the image storage, and whatever falls outside is not copied. The interrupt is raised all the
// same, as the hardware signals the end of every transfer it was asked for.
#include "devices/Dma.h"

#include <algorithm>
#include <cstring>

#include "devices/interrupts.h"
#include "memory/RomImage.h"
#include "memory/memory.h"

namespace {
constexpr std::uint32_t kDramOffsetMask = 0x00FFFFFF;

// The part of [offset, offset + count) that lies inside rdram.
std::uint32_t rdramRoom(std::uint32_t offset, std::uint64_t count) {
    if (offset >= mem::kRdramSize) return 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, mem::kRdramSize - offset));
}
}  // namespace

void piDmaToRdram() {
    const std::uint32_t dest = regWord(piRegs, pi::kDramAddress) & kDramOffsetMask;
    const std::uint32_t source = regWord(piRegs, pi::kCartAddress) - mem::kCartBase;
    const std::uint32_t count = regWord(piRegs, pi::kWriteLength) + 1;  // 0xFFFFFFFF + 1 = 0
    // The stream's read stops at the end of the storage; a source below the window wraps to an
    // offset far beyond it and reads nothing.
    if (const std::uint32_t n = rdramRoom(dest, count)) {
        romStream.setPosition(source);
        romStream.read(rdram + dest, n);
        notifyWrite(mem::kRdramBase + dest, n);
    }
    raiseInterrupt(intr::kPi);
}

void siDmaToPif() {
    const std::uint32_t source = regWord(siRegs, si::kDramAddress) & kDramOffsetMask;
    if (const std::uint32_t n = rdramRoom(source, mem::kPifRamSize)) {
        std::memcpy(pifRam, rdram + source, n);
        notifyWrite(mem::kPifBase + mem::kPifRamOffset, n);
    }
    raiseInterrupt(intr::kSi);
}

void siDmaFromPif() {
    const std::uint32_t dest = regWord(siRegs, si::kDramAddress) & kDramOffsetMask;
    if (const std::uint32_t n = rdramRoom(dest, mem::kPifRamSize)) {
        std::memcpy(rdram + dest, pifRam, n);
        notifyWrite(mem::kRdramBase + dest, n);
    }
    raiseInterrupt(intr::kSi);
}

DmaWrite dmaWriteOf(std::uint32_t a, std::uint32_t value) {
    switch (a) {
        case devreg::kPiWriteLength: {
            const std::uint32_t dest = regWord(piRegs, pi::kDramAddress) & kDramOffsetMask;
            const std::uint32_t count = value + 1;  // as the transfer counts: 0xFFFFFFFF + 1 = 0
            return {mem::kRdramBase + dest, rdramRoom(dest, count)};
        }
        case devreg::kSiPifReadAddress: {
            const std::uint32_t dest = regWord(siRegs, si::kDramAddress) & kDramOffsetMask;
            return {mem::kRdramBase + dest, rdramRoom(dest, mem::kPifRamSize)};
        }
        case devreg::kSiPifWriteAddress: {
            const std::uint32_t source = regWord(siRegs, si::kDramAddress) & kDramOffsetMask;
            return {mem::kPifBase + mem::kPifRamOffset, rdramRoom(source, mem::kPifRamSize)};
        }
        default:
            return {};
    }
}
