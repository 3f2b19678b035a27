// PowerOn: the machine as the boot firmware hands it over to the cartridge.
#pragma once

#include <cstdint>

// Where the boot code starts after power-on: its copy in the signal processor's memory, past the
// image header. The first instruction the machine executes, and the entry of the ELF header the
// debugger offers when it has none of the program.
inline constexpr std::uint32_t kBootEntry = 0xA4000040;

// Copies the image's boot code into the signal processor's memory and puts the processor and the
// MIPS interface into the state in which the boot firmware hands over to the cartridge.
void powerOnReset();
