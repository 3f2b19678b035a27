# bench.S: a fixed integer workload for `pelko64-run --benchmark`; it never ends.
#
# Set-up: a table of TABLE_WORDS words filled from the linear congruential generator
# x := x * 1664525 + 1013904223 (mod 2^32), starting at x = LCG_SEED.
#
# Each pass walks the table with word, byte and halfword loads, adds, XORs, a rotate made of
# shifts, a data-dependent branch with a useful delay slot and a store per word:
#   sum := CHECK_SEED
#   for each word w (byte 1 = (w >> 16) AND 0xFF, half 1 = low 16 bits, sign-extended):
#       sum := rotate_left((sum + w) XOR byte1, 5)
#       out[i] := sum
#       if w is odd: sum := sum - half1
# One pass is about 15000 instructions. Every pass computes the same sum; a pass that differs
# from the first counts as an error.
#
# Signature at RESULT_BASE (0x80000200), updated after every pass:
#   +0x00  passes finished
#   +0x04  the sum of the last pass
#   +0x08  passes whose sum differed from the first pass's
    .include "pelko64.inc"
    .set    noreorder

    .equ TABLE_WORDS,   1024
    .equ CHECK_SEED,    0x811C9DC5

    .section .text.start, "ax"
    .globl  _start
_start:
    RESULTS_CLEAR

    LCG_FILL table, TABLE_WORDS

    move    $s0, $zero              # passes
    move    $s1, $zero              # errors
pass:
    la      $a0, table
    la      $a2, out
    li      $a1, TABLE_WORDS
    li      $v0, CHECK_SEED
word:
    lw      $t0, 0($a0)
    lbu     $t1, 1($a0)
    lh      $t2, 2($a0)
    addu    $v0, $v0, $t0
    xor     $v0, $v0, $t1
    sll     $t3, $v0, 5
    srl     $t4, $v0, 27
    or      $v0, $t3, $t4
    andi    $t5, $t0, 1
    beq     $t5, $zero, 1f
    sw      $v0, 0($a2)             # delay slot: runs on both paths
    subu    $v0, $v0, $t2
1:  addiu   $a0, $a0, 4
    addiu   $a1, $a1, -1
    bne     $a1, $zero, word
    addiu   $a2, $a2, 4

    bnel    $s0, $zero, 2f          # the first pass sets the reference
    nop
    move    $s2, $v0
2:  beq     $v0, $s2, 3f
    addiu   $s0, $s0, 1
    addiu   $s1, $s1, 1
3:  RESULTS_STORE $v0
    j       pass
    nop

    .bss
    .align  3
table:
    .space  TABLE_WORDS * 4
out:
    .space  TABLE_WORDS * 4
