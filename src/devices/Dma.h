// Dma: the three DMA transfers, started by word stores to the PI and SI registers.
#pragma once

#include <cstdint>

#include "devices/DeviceRegisters.h"

// The transfers are kept out of line: inlined into SW's handler they would make every word store
// pay for their registers.
//
// Cartridge to rdram: PI DRAM address AND 0xFFFFFF, PI cartridge address - 0x10000000 into the
// image storage, PI write length + 1 bytes (32-bit); then the PI interrupt.
[[gnu::noinline]] void piDmaToRdram();
// rdram at SI DRAM address AND 0xFFFFFF to the 64 bytes of pifRam; then the SI interrupt.
[[gnu::noinline]] void siDmaToPif();
// pifRam to rdram at SI DRAM address AND 0xFFFFFF; then the SI interrupt.
[[gnu::noinline]] void siDmaFromPif();

// The bytes the transfer started by a word store of `value` to the register at physical address
// `a` is going to write, as its write notification will name them (clipped as the transfer is);
// length 0 when the store starts no transfer or the transfer writes nothing. Reads the
// registers, changes nothing: the debugger asks before the store runs.
struct DmaWrite {
    std::uint32_t address = 0, length = 0;
    bool operator==(const DmaWrite&) const = default;
};
DmaWrite dmaWriteOf(std::uint32_t a, std::uint32_t value);
