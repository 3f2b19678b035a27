// DeviceRegisters: the register blocks of the MIPS, video, peripheral and serial interfaces, and
// what a word store does to them.
//
// Each block is one 64 KiB page at its physical base; a register is a host word at its offset.
// Every full address is a base plus an offset from here. Only the registers listed have a
// meaning; the rest of each block is plain memory.
#pragma once

#include <cstdint>

#include "memory/memory.h"

// MIPS interface.
namespace mi {
inline constexpr std::uint32_t kBase = mem::kMiBase;
inline constexpr std::uint32_t kVersion = 0x04;   // 0x01010101 after power-on
inline constexpr std::uint32_t kIntr = 0x08;      // pending interrupts: SI 0x02, VI 0x08, PI 0x10
inline constexpr std::uint32_t kIntrMask = 0x0C;  // SW: recomputes the line, value dropped
}  // namespace mi

// Video interface: the frame the draw shows.
namespace vi {
inline constexpr std::uint32_t kBase = mem::kViBase;
inline constexpr std::uint32_t kStatus = 0x00;       // bits 1-0 = 2: 16-bit frame buffer
inline constexpr std::uint32_t kOrigin = 0x04;       // AND 0x1FFFFFFF: frame offset in rdram
inline constexpr std::uint32_t kWidth = 0x08;        // pixels per line, also the stride
inline constexpr std::uint32_t kCurrentLine = 0x10;  // SW: acknowledges VI, value dropped
}  // namespace vi

// Peripheral interface: cartridge DMA.
namespace pi {
inline constexpr std::uint32_t kBase = mem::kPiBase;
inline constexpr std::uint32_t kDramAddress = 0x00;
inline constexpr std::uint32_t kCartAddress = 0x04;
inline constexpr std::uint32_t kWriteLength = 0x0C;  // SW: stored, then cartridge -> rdram
inline constexpr std::uint32_t kStatus = 0x10;  // SW: acknowledges PI, value dropped; never busy
}  // namespace pi

// Serial interface: PIF RAM DMA.
namespace si {
inline constexpr std::uint32_t kBase = mem::kSiBase;
inline constexpr std::uint32_t kDramAddress = 0x00;
inline constexpr std::uint32_t kPifReadAddress = 0x04;   // SW: stored, then PIF RAM -> rdram
inline constexpr std::uint32_t kPifWriteAddress = 0x10;  // SW: stored, then rdram -> PIF RAM
inline constexpr std::uint32_t kStatus = 0x18;           // SW: acknowledges SI, value dropped
}  // namespace si

// The registers a word store (SW) acts on, by physical address: the ones marked "SW:" above.
// Every other word, the rest of their blocks included, is plain memory to every store. An engine
// that writes words straight into their host page sends SW into these registers' pages to
// storeWordHooks.
namespace devreg {
inline constexpr std::uint32_t kMiIntrMask = mi::kBase + mi::kIntrMask;
inline constexpr std::uint32_t kViCurrentLine = vi::kBase + vi::kCurrentLine;
inline constexpr std::uint32_t kPiWriteLength = pi::kBase + pi::kWriteLength;
inline constexpr std::uint32_t kPiStatus = pi::kBase + pi::kStatus;
inline constexpr std::uint32_t kSiPifReadAddress = si::kBase + si::kPifReadAddress;
inline constexpr std::uint32_t kSiPifWriteAddress = si::kBase + si::kPifWriteAddress;
inline constexpr std::uint32_t kSiStatus = si::kBase + si::kStatus;
inline constexpr std::uint32_t kWordStoreRegisters[] = {
    kMiIntrMask,       kViCurrentLine,     kPiWriteLength, kPiStatus,
    kSiPifReadAddress, kSiPifWriteAddress, kSiStatus,
};
}  // namespace devreg

// storeWordHooks (declared in memory.h): the registers of devreg::kWordStoreRegisters act on a
// word store, everything else is plain memory. The fast paths of every engine end there for SW.
