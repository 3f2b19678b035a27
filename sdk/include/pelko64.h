/* pelko64.h: the machine as a C program built by pelko64-cc sees it: device registers, the
 * memory map, the runtime's block for the runner, the frame-buffer library and the console.
 *
 * Memory map (KSEG0 addresses; KSEG1, 0xA0000000 + the same offset, is the uncached view):
 *   0x80000000  exception vectors (0x80000180: the general one)
 *   0x80000200  RESULT_BASE: free for a program's own signature words
 *   0x80000300  PELKO_RUNTIME_BLOCK: exit code and console buffer, read by pelko64-run
 *   0x80000400  the program: .text, .rodata, .data, then .bss (crt0 clears it)
 *   0x80400000  top of the 4 MiB of RDRAM; the stack grows down from 16 bytes below it.
 * pelko64-cc refuses a program whose code, data and .bss leave less than 64 KiB for the stack.
 */
#ifndef PELKO64_H
#define PELKO64_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PELKO_REG(address) (*(volatile uint32_t*)(address))

/* MIPS interface */
#define MI_BASE 0xA4300000u
#define MI_INTR PELKO_REG(MI_BASE + 0x08)      /* pending: 0x02 SI, 0x08 VI, 0x10 PI */
#define MI_INTR_MASK PELKO_REG(MI_BASE + 0x0C) /* a store recomputes the interrupt line */
#define MI_INTR_SI 0x02u
#define MI_INTR_VI 0x08u
#define MI_INTR_PI 0x10u

/* Video interface */
#define VI_BASE 0xA4400000u
#define VI_STATUS PELKO_REG(VI_BASE + 0x00)       /* bits 1-0: 2 = 16-bit RGBA 5551 pixels */
#define VI_ORIGIN PELKO_REG(VI_BASE + 0x04)       /* frame buffer, physical address */
#define VI_WIDTH PELKO_REG(VI_BASE + 0x08)        /* pixels per line; height = width * 3 / 4 */
#define VI_CURRENT_LINE PELKO_REG(VI_BASE + 0x10) /* a store acknowledges the VI interrupt */

/* Peripheral interface (cartridge DMA) */
#define PI_BASE 0xA4600000u
#define PI_DRAM_ADDR PELKO_REG(PI_BASE + 0x00)
#define PI_CART_ADDR PELKO_REG(PI_BASE + 0x04)
#define PI_WR_LEN PELKO_REG(PI_BASE + 0x0C) /* a store of N copies N + 1 bytes to RDRAM */
#define PI_STATUS PELKO_REG(PI_BASE + 0x10) /* a store of 2 acknowledges the PI interrupt */

/* Serial interface */
#define SI_BASE 0xA4800000u
#define SI_STATUS PELKO_REG(SI_BASE + 0x18)

/* Memory */
#define PELKO_RDRAM_SIZE 0x400000u
#define PELKO_EXCEPTION_VECTOR 0x80000180u
#define PELKO_RESULT_BASE 0x80000200u
#define PELKO_PROGRAM_BASE 0x80000400u
#define PELKO_STACK_TOP 0x80400000u
#define PELKO_KSEG1(address) ((uintptr_t)(address) | 0xA0000000u)

/* The runtime's block at PELKO_RUNTIME_BLOCK, where pelko64-run finds how the program ended
 * (--exit-code) and the text its console wrote (--console):
 *   +0x00  PELKO_RUNTIME_MAGIC ("P64C"), written by crt0 before main
 *   +0x04  1 once exit() has run (a return from main calls it), else 0
 *   +0x08  the code given to exit()
 *   +0x0C  address of the console buffer (KSEG0)
 *   +0x10  its size in bytes (PELKO_CONSOLE_SIZE)
 *   +0x14  bytes written to the console so far; the buffer keeps the last `size` of them,
 *          byte n at offset n % size. */
#define PELKO_RUNTIME_BLOCK 0x80000300u
#define PELKO_RUNTIME_MAGIC 0x50363443u
#define PELKO_CONSOLE_SIZE 16384u
struct pelko_runtime_block {
    uint32_t magic;
    uint32_t exited;
    int32_t exit_code;
    char* console;
    uint32_t console_size;
    uint32_t console_written;
};
#define PELKO_RUNTIME (*(volatile struct pelko_runtime_block*)PELKO_RUNTIME_BLOCK)

/* exit(code) stores the code, turns interrupts off and ends in a branch to itself at the global
 * symbol _exit: `pelko64-run --symbols prog.elf --until _exit --exit-code prog.z64` stops there
 * and exits with the code. */

/* --- The frame buffer ----------------------------------------------------------------------
 * One 16-bit frame buffer (RGBA 5551: 5 bits each of red, green, blue, then 1 bit alpha) of
 * 320 x 240 or 640 x 480 pixels, row 0 at the top. */
#define PELKO_RGB(r, g, b) \
    ((uint16_t)((((r) >> 3) & 31u) << 11 | (((g) >> 3) & 31u) << 6 | (((b) >> 3) & 31u) << 1 | 1u))
#define PELKO_BLACK PELKO_RGB(0, 0, 0)
#define PELKO_WHITE PELKO_RGB(255, 255, 255)

/* Sets the video interface up for width x height (320 x 240 or 640 x 480) at 16 bits, clears
 * the frame buffer to black and starts the screen console on it. Returns 0, or -1 for any other
 * size (nothing changes then). */
int pelko_video_init(int width, int height);
/* The frame buffer and its size; null and 0 before pelko_video_init. */
uint16_t* pelko_fb(void);
int pelko_fb_width(void);
int pelko_fb_height(void);
/* Drawing; whatever lies outside the frame buffer is left out. */
void pelko_plot(int x, int y, uint16_t colour);
void pelko_fill(int x, int y, int width, int height, uint16_t colour);
void pelko_clear(uint16_t colour);
/* Copies width x height pixels, `stride` pixels from one source row to the next. */
void pelko_blit(int x, int y, int width, int height, const uint16_t* pixels, int stride);
/* Waits for the next vertical blank (the VI interrupt's bit in MI_INTR, polled with interrupts
 * off) and acknowledges it. */
void pelko_wait_frame(void);

/* --- The console ---------------------------------------------------------------------------
 * printf, puts and putchar write here. Every byte goes into the console buffer (see above); once
 * pelko_video_init has run, the text also appears on the screen in 8 x 8 cells (40 x 30 at
 * 320 x 240), '\n' starting a line, '\r' going back to its start, '\t' to the next multiple of 8,
 * and the screen scrolling up a line when the text reaches its bottom. */
void pelko_console_write(const char* text, size_t length);
void pelko_console_colours(uint16_t foreground, uint16_t background);
/* Clears the screen console to its background and puts the cursor at the top left. */
void pelko_console_clear(void);
void pelko_console_goto(int column, int row);
/* Draws one character of the font (codes 32 to 126; others as '?') with its top left at x, y. */
void pelko_draw_char(int x, int y, char c, uint16_t foreground, uint16_t background);
/* The font: 8 bytes per character from ' ' (32) to '~' (126), top row first, bit 7 leftmost. */
extern const uint8_t pelko_font[95][8];

#ifdef __cplusplus
}
#endif

#endif
