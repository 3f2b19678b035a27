# messages.S: a cartridge whose program keeps executing instructions that show a message, for
# the tests of what the desktop program and its emulation thread do while a message is open.
#
# The loop runs SYNC, which shows "SYNC multi proc instruction do we need it?", counts t0 down
# from 1000 (3000 instructions with the delay slots), and counts its finished turns at
# RESULT_BASE (0x80000200): 3006 instructions a turn, the first SYNC the 24th instruction.
    .include "pelko64.inc"
    .set    noreorder

    .section .text.start, "ax"
    .globl  _start
_start:
    lui     $s3, %hi(RESULT_BASE)
    addiu   $s3, $s3, %lo(RESULT_BASE)
    sw      $zero, 0($s3)
turn:
    sync
    li      $t0, 1000
count:
    addiu   $t0, $t0, -1
    bne     $t0, $zero, count
    nop
    lw      $t1, 0($s3)
    addiu   $t1, $t1, 1
    b       turn
    sw      $t1, 0($s3)             # delay slot
