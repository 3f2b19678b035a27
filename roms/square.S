# square.S: a program that draws only what it shows, as a text program writes only its letters.
#
# Set-up as in demo.S (VI status 2, origin physical 0x00100000, width 320), then one white
# 16 x 16 square at x 8, y 8 of the 320 x 240 frame buffer; nothing else of the buffer is
# written, so the rest of the picture is what RDRAM held when the program started: black on a
# machine switched on afresh. The program then waits in a loop.
#
# Signature at RESULT_BASE (0x80000200):
#   +0x00  1 once the square is drawn
    .include "pelko64.inc"
    .set    noreorder

    .equ FRAME_BUFFER,  0xA0100000  # uncached view of RDRAM 0x00100000
    .equ WIDTH,         320
    .equ SIDE,          16
    .equ LEFT,          8
    .equ TOP,           8
    .equ WHITE,         0xFFFFFFFF  # two RGBA 5551 pixels

    .section .text.start, "ax"
    .globl  _start
_start:
    lui     $t0, %hi(VI_BASE)
    li      $t1, 2
    sw      $t1, VI_STATUS($t0)
    li      $t1, FRAME_BUFFER & 0x1FFFFFFF
    sw      $t1, VI_ORIGIN($t0)
    li      $t1, WIDTH
    sw      $t1, VI_WIDTH($t0)

    li      $a0, FRAME_BUFFER + (TOP * WIDTH + LEFT) * 2
    li      $a1, SIDE               # rows
    li      $t1, WHITE
row:
    move    $t0, $a0
    li      $t2, SIDE / 2           # words of a row
pixels:
    sw      $t1, 0($t0)
    addiu   $t2, $t2, -1
    bne     $t2, $zero, pixels
    addiu   $t0, $t0, 4
    addiu   $a1, $a1, -1
    bne     $a1, $zero, row
    addiu   $a0, $a0, WIDTH * 2

    lui     $t0, %hi(RESULT_BASE)
    li      $t1, 1
    sw      $t1, %lo(RESULT_BASE)($t0)
wait:
    j       wait
    nop
