# gdbtest.S: a small program for debugging sessions, with labels a debugger can stop at.
#
# It adds 5 + 4 + 3 + 2 + 1 into t1 in a loop whose closing branch is taken four times, stores
# the sum at RESULT_BASE (0x80000200) at the label `store`, and then counts in t2 for ever at
# `spin`. A debugger that changes t1 before `store` sees its value stored instead.
    .include "pelko64.inc"
    .set    noreorder

    .section .text.start, "ax"
    .globl  _start
_start:
    lui     $s3, %hi(RESULT_BASE)
    addiu   $s3, $s3, %lo(RESULT_BASE)
    li      $t0, 5
    li      $t1, 0
    .globl  sum
sum:
    addu    $t1, $t1, $t0
    addiu   $t0, $t0, -1
    .globl  again
again:
    bne     $t0, $zero, sum
    nop
    .globl  store
store:
    sw      $t1, 0($s3)
    li      $t2, 0
    .globl  spin
spin:
    addiu   $t2, $t2, 1
    b       spin
    nop
