/* pelko64.ld: the layout of our cartridge images.
 *
 *   image 0x0000  .header  64 bytes (made from header.S.in)
 *   image 0x0040  .boot    boot code, run in SP memory at 0xA4000040
 *   image 0x1000  .text    the program with its data, run in RDRAM from 0x80000400
 *
 * objcopy -O binary lays the sections out by these load addresses; the gap up to 0x1000 is zero.
 */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(_start)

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
    .bss (NOLOAD) : { *(.bss .bss.* .sbss .sbss.* COMMON) _bss_end = .; }

    /DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.pdr) *(.gnu.attributes) *(.comment) *(.note*) }
}

ASSERT(SIZEOF(.header) == 0x40, "the header must be exactly 64 bytes")
ASSERT(SIZEOF(.boot) <= 0x1000 - 0x40, "the boot code must end before image offset 0x1000")
ASSERT(_program_end <= 0x80400000, "the program does not fit into RDRAM")
ASSERT(_start == 0x80000400, "_start must come first, in section .text.start")
ASSERT(_bss_end <= 0x80100000, "program and .bss must end below 0x80100000 (fixed buffers)")

_program_size = _program_end - _program_start;
_program_dma_length = _program_size - 1;
_program_dram = _program_start & 0x1FFFFFFF;
_program_cart = 0x10000000 + LOADADDR(.text);
