# copy.S: a word-copy workload for `pelko64-run --benchmark`; it never ends.
#
# Set-up: a source table of TABLE_WORDS words filled from the linear congruential generator
# x := x * 1664525 + 1013904223 (mod 2^32), starting at x = LCG_SEED.
#
# Each pass copies the source table into the destination table four words at a time with the
# loop the recompiler's memory accesses are measured on: 4 LW, 4 SW, 3 ADDIU and a BNE (its
# delay slot the last ADDIU). After the copy the pass checks one word, the one at index
# passes AND (TABLE_WORDS - 1), against its source and then adds 1 to that source word, so
# every pass copies something the one before did not.
#
# Signature at RESULT_BASE (0x80000200), updated after every pass:
#   +0x00  passes finished
#   +0x04  the destination word the last pass checked
#   +0x08  passes whose checked word differed from its source
    .include "pelko64.inc"
    .set    noreorder

    .equ TABLE_WORDS,   1024

    .section .text.start, "ax"
    .globl  _start
_start:
    RESULTS_CLEAR

    LCG_FILL source, TABLE_WORDS

    move    $s0, $zero              # passes
    move    $s1, $zero              # errors
pass:
    la      $a0, source
    la      $a1, destination
    li      $a2, TABLE_WORDS / 4
copy:
    lw      $t0, 0($a0)
    lw      $t1, 4($a0)
    lw      $t2, 8($a0)
    lw      $t3, 12($a0)
    sw      $t0, 0($a1)
    sw      $t1, 4($a1)
    sw      $t2, 8($a1)
    sw      $t3, 12($a1)
    addiu   $a2, $a2, -1
    addiu   $a0, $a0, 16
    bne     $a2, $zero, copy
    addiu   $a1, $a1, 16

    andi    $t4, $s0, TABLE_WORDS - 1
    sll     $t4, $t4, 2
    la      $t5, source
    addu    $t5, $t5, $t4
    la      $t6, destination
    addu    $t6, $t6, $t4
    lw      $t7, 0($t5)
    lw      $t8, 0($t6)
    beq     $t7, $t8, 1f
    addiu   $t7, $t7, 1             # delay slot: the source word changes either way
    addiu   $s1, $s1, 1
1:  sw      $t7, 0($t5)             # the next pass copies the changed word
    addiu   $s0, $s0, 1
    RESULTS_STORE $t8
    j       pass
    nop

    .bss
    .align  3
source:
    .space  TABLE_WORDS * 4
destination:
    .space  TABLE_WORDS * 4
