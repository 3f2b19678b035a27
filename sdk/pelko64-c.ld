/* pelko64-c.ld: the layout of a C program built by pelko64-cc: the cartridge layout of
 * roms/pelko64.ld (header at image offset 0, the shared boot code at 0x40, the program at
 * 0x1000, run from RDRAM at 0x80000400), with room for code, data and .bss up to 64 KiB below
 * the stack's top (0x80400000). Unused sections are dropped (--gc-sections); the header, the
 * boot code and _start are kept.
 */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(_start)

PELKO_STACK_TOP = 0x80400000;
PELKO_STACK_RESERVE = 0x10000;

SECTIONS
{
    .header 0xA4000000 : AT(0x0000) { KEEP(*(.header)) }
    .boot   0xA4000040 : AT(0x0040) { KEEP(*(.boot)) }
    .text   0x80000400 : AT(0x1000)
    {
        _program_start = .;
        KEEP(*(.text.start))
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.data .data.* .sdata .sdata.*)
        . = ALIGN(8);
        _program_end = .;
    }
    .bss (NOLOAD) : ALIGN(8)
    {
        _bss_start = .;
        *(.bss .bss.* .sbss .sbss.* COMMON)
        . = ALIGN(8);
        _bss_end = .;
    }

    /DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.MIPS.options) *(.pdr) *(.gnu.attributes)
                  *(.comment) *(.note*) *(.eh_frame) }
}

ASSERT(SIZEOF(.header) == 0x40, "the header must be exactly 64 bytes")
ASSERT(_start == 0x80000400, "_start must come first, in section .text.start")
ASSERT(_bss_end <= PELKO_STACK_TOP - PELKO_STACK_RESERVE,
       "pelko64-cc: the program is too large for RDRAM")

_program_size = _program_end - _program_start;
_program_dma_length = _program_size - 1;
_program_dram = _program_start & 0x1FFFFFFF;
_program_cart = 0x10000000 + LOADADDR(.text);
