// Dma: the three DMA transfers, started by word stores to the PI and SI registers.
#pragma once

#include <cstdint>

#include "memory/DeviceRegisters.h"

// Cartridge to rdram: PI DRAM address AND 0xFFFFFF, PI cartridge address - 0x10000000 into the
// image storage, PI write length + 1 bytes (32-bit); then the PI interrupt.
void piDmaToRdram();
// rdram at SI DRAM address AND 0xFFFFFF to the 64 bytes of pifRam; then the SI interrupt.
void siDmaToPif();
// pifRam to rdram at SI DRAM address AND 0xFFFFFF; then the SI interrupt.
void siDmaFromPif();
