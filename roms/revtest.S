# revtest.S: a long run for reverse execution in a debugger, with labels to stop at.
#
# It goes 1048576 times round a loop of nine or ten instructions (about ten million, so the
# debugger's history takes a checkpoint more than a dozen times), each time storing its counter
# t0 into the next word of a 1 MiB window at BUFFER_BASE, so that every checkpoint keeps a good
# part of that window; every 65536 rounds it also stores t0 at RESULT_BASE (0x80000200), at the
# label `mark`. Then it stays at `done` for ever. `first` runs once, before the loop.
    .include "pelko64.inc"
    .set    noreorder

    .section .text.start, "ax"
    .globl  _start
_start:
    lui     $s0, %hi(RESULT_BASE)
    addiu   $s0, $s0, %lo(RESULT_BASE)
    lui     $s1, %hi(BUFFER_BASE)
    lui     $t5, 0x000F
    ori     $t5, $t5, 0xFFFC          # the window's offsets: 0 to 1 MiB - 4, by words
    li      $t0, 0
    .globl  first
first:
    lui     $t4, 0x0010               # 1048576 rounds
    .globl  loop
loop:
    addiu   $t0, $t0, 1
    sll     $t1, $t0, 2
    and     $t1, $t1, $t5
    addu    $t1, $t1, $s1
    sw      $t0, 0($t1)
    andi    $t2, $t0, 0xFFFF
    bne     $t2, $zero, skip
    nop
    .globl  mark
mark:
    sw      $t0, 0($s0)
    .globl  skip
skip:
    bne     $t0, $t4, loop
    nop
    .globl  done
done:
    b       done
    nop
