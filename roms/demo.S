# demo.S: animated colour bars on a 320 x 240 16-bit frame buffer, paced by the VI interrupt.
#
# Set-up: VI status 2 (16-bit RGBA 5551 pixels), origin FRAME_BUFFER (physical 0x00100000),
# width 320. The interrupt handler is copied to the exception vector 0x80000180; then the MI
# mask is written and Status gets IE and IM2 (0x401) on top of its other bits.
#
# Every vertical blank the handler adds 1 to the frame counter, acknowledges VI with a store to
# VI_CURRENT_LINE, stores to MI_INTR_MASK so that the interrupt line drops (MI_INTR is 0 again)
# and returns with ERET. It touches only k0 and k1.
#
# The main loop reads the counter f and draws eight vertical bars of 40 pixels, bar b in colour
# BAR_COLOURS[(b + f) AND 7] (white, yellow, cyan, green, magenta, red, blue, black), so the
# bars move one place to the left per frame. The first pixel column of every bar is black: a
# one-pixel line that shows whether the two pixels of each word come out in the right order.
# One picture takes about 190000 instructions, well inside the 625000 of a frame; the loop then
# waits for the counter to change.
#
# Signature at RESULT_BASE (0x80000200):
#   +0x00  frame counter (vertical-blank interrupts taken)
#   +0x04  f of the last finished picture
#   +0x08  pictures finished
    .include "pelko64.inc"
    .set    noreorder

    .equ FRAME_BUFFER,  0xA0100000  # uncached view of RDRAM 0x00100000
    .equ WIDTH,         320
    .equ HEIGHT,        240
    .equ BAR_WORDS,     20          # 40 pixels of 16 bits per bar
    .equ BARS,          8
    .equ BLACK,         0x0001      # RGBA 5551 black, alpha set

    .equ FRAME_COUNT,   0x00        # offsets into the result block
    .equ LAST_DRAWN,    0x04
    .equ PICTURES,      0x08

    .section .text.start, "ax"
    .globl  _start
_start:
    lui     $s3, %hi(RESULT_BASE)
    addiu   $s3, $s3, %lo(RESULT_BASE)
    sw      $zero, FRAME_COUNT($s3)
    sw      $zero, LAST_DRAWN($s3)
    sw      $zero, PICTURES($s3)

    lui     $t0, %hi(VI_BASE)
    li      $t1, 2
    sw      $t1, VI_STATUS($t0)
    li      $t1, FRAME_BUFFER & 0x1FFFFFFF
    sw      $t1, VI_ORIGIN($t0)
    li      $t1, WIDTH
    sw      $t1, VI_WIDTH($t0)

    # The handler goes to the exception vector, written back from the data cache and dropped
    # from the instruction cache line by line on hardware that has them.
    la      $t0, handler
    la      $t1, handler_end
    li      $t2, EXCEPTION_VECTOR
1:  lw      $t3, 0($t0)
    sw      $t3, 0($t2)
    cache   0x19, 0($t2)            # data: hit write-back
    cache   0x10, 0($t2)            # instruction: hit invalidate
    addiu   $t0, $t0, 4
    bne     $t0, $t1, 1b
    addiu   $t2, $t2, 4

    lui     $t0, %hi(MI_BASE)
    li      $t1, MI_MASK_SET_VI
    sw      $t1, MI_INTR_MASK($t0)
    mfc0    $t0, $12                # Status
    ori     $t0, $t0, SR_IM2 | SR_IE
    mtc0    $t0, $12

    la      $s4, bar_colours
picture:
    lw      $s0, FRAME_COUNT($s3)   # f for this picture
    li      $a0, FRAME_BUFFER
    li      $a1, HEIGHT
row:
    move    $a2, $zero              # bar
bar:
    addu    $t0, $a2, $s0
    andi    $t0, $t0, BARS - 1
    sll     $t0, $t0, 2
    addu    $t0, $t0, $s4
    lw      $t1, 0($t0)             # two pixels of the bar's colour
    andi    $t4, $t1, 0xFFFF          # the first pixel black, the second in colour
    lui     $t5, BLACK
    or      $t4, $t4, $t5
    sw      $t4, 0($a0)
    addiu   $a0, $a0, 4
    li      $t2, BAR_WORDS - 1
pixels:
    sw      $t1, 0($a0)
    addiu   $t2, $t2, -1
    bne     $t2, $zero, pixels
    addiu   $a0, $a0, 4
    addiu   $a2, $a2, 1
    li      $t3, BARS
    bne     $a2, $t3, bar
    nop
    addiu   $a1, $a1, -1
    bne     $a1, $zero, row
    nop

    sw      $s0, LAST_DRAWN($s3)
    lw      $t0, PICTURES($s3)
    addiu   $t0, $t0, 1
    sw      $t0, PICTURES($s3)
wait:
    lw      $t0, FRAME_COUNT($s3)
    beq     $t0, $s0, wait
    nop
    j       picture
    nop

# The vertical-blank handler, run from EXCEPTION_VECTOR: position-independent, k0/k1 only.
handler:
    lui     $k0, %hi(RESULT_BASE)
    lw      $k1, %lo(RESULT_BASE)($k0)  # FRAME_COUNT
    addiu   $k1, $k1, 1
    sw      $k1, %lo(RESULT_BASE)($k0)  # FRAME_COUNT
    lui     $k0, %hi(VI_BASE)
    sw      $zero, VI_CURRENT_LINE($k0)     # MI_INTR loses its VI bit
    lui     $k0, %hi(MI_BASE)
    sw      $zero, MI_INTR_MASK($k0)        # MI_INTR = 0: the line drops; no mask bit changes
    eret
handler_end:

    .data
    .align  2
# RGBA 5551 colours, each twice in a word: red bits 15-11, green 10-6, blue 5-1, alpha bit 0.
bar_colours:
    .word   0xFFFFFFFF              # white
    .word   0xFFC1FFC1              # yellow
    .word   0x07FF07FF              # cyan
    .word   0x07C107C1              # green
    .word   0xF83FF83F              # magenta
    .word   0xF801F801              # red
    .word   0x003F003F              # blue
    .word   0x00010001              # black
