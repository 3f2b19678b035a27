# fpu.S: a floating-point workload for `pelko64-run --benchmark`; it never ends.
#
# Set-up: a table of TABLE_WORDS + 1 single-precision values in [1, 2), their significands
# from the linear congruential generator x := x * 1664525 + 1013904223 (mod 2^32) starting at
# x = LCG_SEED; f6 := 1.0 as a double, f4 := 0.0 (Status.FR = 1, as after power-on).
#
# Each pass runs the loop the recompiler's FPU arithmetic is measured on, once per table word:
# 2 LWC1 (the word and the next), ADD.S, MUL.S, ADD.D, 2 SWC1, 3 ADDIU and a BNE (its delay
# slot the last ADDIU):
#   out[2i] := a[i] + a[i+1];  out[2i+1] := (a[i] + a[i+1]) * a[i];  f4 := f4 + 1.0
# After the pass f4 must be TABLE_WORDS times the passes (read back with TRUNC.W.D).
#
# Signature at RESULT_BASE (0x80000200), updated after every pass:
#   +0x00  passes finished
#   +0x04  the last out word of the pass
#   +0x08  passes after which f4 was not TABLE_WORDS times the passes
    .include "pelko64.inc"
    .set    noreorder
    .set    fp=64                   # Status.FR = 1: every register holds a double

    .equ TABLE_WORDS,   1024
    .equ ONE,           0x3F800000  # 1.0 in single precision

    .section .text.start, "ax"
    .globl  _start
_start:
    RESULTS_CLEAR

    LCG_SETUP table, TABLE_WORDS + 1
    li      $t4, 0x007FFFFF
    li      $t5, ONE
fill:
    LCG_NEXT
    and     $t6, $t0, $t4
    or      $t6, $t6, $t5
    sw      $t6, 0($a0)
    addiu   $t3, $t3, -1
    bne     $t3, $zero, fill
    addiu   $a0, $a0, 4

    mtc1    $t5, $f6
    cvt.d.s $f6, $f6                # f6 := 1.0
    mtc1    $zero, $f4
    cvt.d.s $f4, $f4                # f4 := 0.0
    move    $s0, $zero              # passes
    move    $s1, $zero              # errors
    move    $s2, $zero              # additions expected
pass:
    la      $a0, table
    la      $a2, out
    li      $a3, TABLE_WORDS
floop:
    lwc1    $f0, 0($a0)
    lwc1    $f1, 4($a0)
    add.s   $f2, $f0, $f1
    mul.s   $f3, $f2, $f0
    add.d   $f4, $f4, $f6
    swc1    $f2, 0($a2)
    swc1    $f3, 4($a2)
    addiu   $a3, $a3, -1
    addiu   $a0, $a0, 4
    bne     $a3, $zero, floop
    addiu   $a2, $a2, 8

    addiu   $s2, $s2, TABLE_WORDS
    trunc.w.d $f8, $f4
    mfc1    $t7, $f8
    beq     $t7, $s2, 1f
    addiu   $s0, $s0, 1
    addiu   $s1, $s1, 1
1:  lw      $t8, -4($a2)
    RESULTS_STORE $t8
    j       pass
    nop

    .bss
    .align  3
table:
    .space  (TABLE_WORDS + 1) * 4
out:
    .space  TABLE_WORDS * 8
