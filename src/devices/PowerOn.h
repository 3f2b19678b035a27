// PowerOn: the machine as the boot firmware hands it over to the cartridge.
#pragma once

// Copies the image's boot code into the signal processor's memory and puts the processor and the
// MIPS interface into the state in which the boot firmware hands over to the cartridge.
void powerOnReset();
