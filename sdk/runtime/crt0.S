# crt0.S: the start of every C program built by pelko64-cc, and how it ends.
#
# The shared boot code (roms/boot.S) copies the program to 0x80000400 and jumps to _start, which
# comes first in the program (section .text.start). _start puts the stack at the top of RDRAM,
# clears .bss, sets up the runtime block (runtime.c), calls main(0, 0) and passes its result to
# exit. exit stores the code in the runtime block, turns interrupts off and ends in a branch to
# itself at the global symbol _exit, where pelko64-run --until _exit finds it.
    .set    noreorder
    .set    nomips16

    .section .text.start, "ax"
    .globl  _start
    .type   _start, @function
    .ent    _start
_start:
    lui     $sp, 0x8040                 # PELKO_STACK_TOP ...
    addiu   $sp, $sp, -16               # ... with the argument area of the first call
    la      $t0, _bss_start
    la      $t1, _bss_end               # both 8-byte aligned (pelko64-c.ld)
1:  beq     $t0, $t1, 2f
    nop
    sw      $zero, 0($t0)
    sw      $zero, 4($t0)
    b       1b
    addiu   $t0, $t0, 8
2:  jal     __pelko_runtime_init
    nop
    move    $a0, $zero                  # argc
    jal     main
    move    $a1, $zero                  # argv
    j       exit
    move    $a0, $v0
    .end    _start
    .size   _start, . - _start

    .text
    .globl  exit
    .type   exit, @function
    .ent    exit
exit:
    mfc0    $t0, $12                    # Status: IE off, so nothing leaves the loop below
    li      $t1, ~1
    and     $t0, $t0, $t1
    mtc0    $t0, $12
    lui     $t0, 0x8000                 # PELKO_RUNTIME_BLOCK = 0x80000300
    sw      $a0, 0x308($t0)             # the exit code ...
    li      $t1, 1
    sw      $t1, 0x304($t0)             # ... and that exit has run
    .globl  _exit
    .type   _exit, @function
_exit:
    b       _exit
    nop
    .end    exit
    .size   exit, . - exit
