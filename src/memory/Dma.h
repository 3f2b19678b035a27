// Dma: the device register blocks' addresses and the three DMA transfers.
#pragma once

#include <cstdint>

// Register offsets inside their blocks, and the physical addresses whose word stores have side
// effects.
namespace mi {
inline constexpr std::uint32_t kVersion = 0x04;
inline constexpr std::uint32_t kIntr = 0x08;      // pending interrupts: SI 0x02, VI 0x08, PI 0x10
inline constexpr std::uint32_t kIntrMask = 0x0C;  // SW: recomputes the line, value dropped
}  // namespace mi
namespace vi {
inline constexpr std::uint32_t kStatus = 0x00;       // bits 1-0 = 2: 16-bit frame buffer
inline constexpr std::uint32_t kOrigin = 0x04;       // AND 0x1FFFFFFF: frame offset in rdram
inline constexpr std::uint32_t kWidth = 0x08;        // pixels per line, also the stride
inline constexpr std::uint32_t kCurrentLine = 0x10;  // SW: acknowledges VI, value dropped
}  // namespace vi
namespace pi {
inline constexpr std::uint32_t kDramAddress = 0x00;
inline constexpr std::uint32_t kCartAddress = 0x04;
inline constexpr std::uint32_t kWriteLength = 0x0C;  // SW: stored, then cartridge -> rdram
inline constexpr std::uint32_t kStatus = 0x10;       // SW: acknowledges PI, value dropped
}  // namespace pi
namespace si {
inline constexpr std::uint32_t kDramAddress = 0x00;
inline constexpr std::uint32_t kPifReadAddress = 0x04;   // SW: stored, then PIF RAM -> rdram
inline constexpr std::uint32_t kPifWriteAddress = 0x10;  // SW: stored, then rdram -> PIF RAM
inline constexpr std::uint32_t kStatus = 0x18;           // SW: acknowledges SI, value dropped
}  // namespace si

namespace hook {
inline constexpr std::uint32_t kMiIntrMask = 0x0430000C;
inline constexpr std::uint32_t kViCurrentLine = 0x04400010;
inline constexpr std::uint32_t kPiStatus = 0x04600010;
inline constexpr std::uint32_t kSiStatus = 0x04800018;
inline constexpr std::uint32_t kPiWriteLength = 0x0460000C;
inline constexpr std::uint32_t kSiPifReadAddress = 0x04800004;
inline constexpr std::uint32_t kSiPifWriteAddress = 0x04800010;
}  // namespace hook

// Cartridge to rdram: PI DRAM address AND 0xFFFFFF, PI cartridge address - 0x10000000 into the
// image storage, PI write length + 1 bytes (32-bit); then the PI interrupt.
void piDmaToRdram();
// rdram at SI DRAM address AND 0xFFFFFF to the 64 bytes of pifRam; then the SI interrupt.
void siDmaToPif();
// pifRam to rdram at SI DRAM address AND 0xFFFFFF; then the SI interrupt.
void siDmaFromPif();
