# call.S: a call workload for `pelko64-run --benchmark`; it never ends.
#
# Each pass calls a leaf function CALLS times with the loop the recompiler's calls are measured
# on: JAL with the loop counter's decrement in its delay slot, the leaf's JR with an increment
# of v0 in its slot, and the BNE back (a NOP in its slot). After the pass v0 must have grown by
# exactly CALLS.
#
# Signature at RESULT_BASE (0x80000200), updated after every pass:
#   +0x00  passes finished
#   +0x04  v0, the calls made
#   +0x08  passes after which v0 was not CALLS times the passes
    .include "pelko64.inc"
    .set    noreorder

    .equ CALLS,         1000

    .section .text.start, "ax"
    .globl  _start
_start:
    RESULTS_CLEAR
    move    $v0, $zero              # calls made
    move    $s0, $zero              # passes
    move    $s1, $zero              # errors
    move    $s2, $zero              # calls expected
pass:
    li      $a1, CALLS
loop:
    jal     leaf
    addiu   $a1, $a1, -1
    bne     $a1, $zero, loop
    nop

    addiu   $s2, $s2, CALLS
    beq     $v0, $s2, 1f
    addiu   $s0, $s0, 1
    addiu   $s1, $s1, 1
1:  RESULTS_STORE $v0
    j       pass
    nop

leaf:
    jr      $ra
    addiu   $v0, $v0, 1
