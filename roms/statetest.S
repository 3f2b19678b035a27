# statetest.S: phases that put the machine into the situations a saved state must carry, one
# after the other, for the save-and-load round trips of the machine-state tests.
#
#   1. A run of 64 transfers: 256 bytes from the cartridge into RDRAM through PI, then 64 bytes
#      RDRAM -> PIF RAM -> RDRAM through SI, each acknowledged; PROGRESS counts them.
#   2. Status FR = 1 and interrupts off (IM2 set, IE clear) for about a million instructions of
#      double-precision arithmetic stored to RDRAM: the frame tick at count 625000 raises the VI
#      interrupt, which stays pending and untaken until the phase ends.
#   3. IE set (the pending VI interrupt is taken at once), Status FR = 0, the same arithmetic on
#      even/odd register pairs for about a million instructions, with every frame's VI taken.
#   4. A counting loop for ever.
#
# Result block at RESULT_BASE (0x80000200):
#   +0x00  transfers done (phase 1)
#   +0x04  VI interrupts taken
#   +0x08  the phase running (1 to 4)
#   +0x0C  rounds of phase 4
#   +0x10  the sum of MI_INTR as each VI interrupt's handler found it
    .include "pelko64.inc"
    .set    noreorder

    .equ SI_BASE_HI,    0xA480
    .equ SI_DRAM_ADDR,  0x00
    .equ SI_PIF_RD,     0x04        # a word store copies PIF RAM -> RDRAM
    .equ SI_PIF_WR,     0x10        # a word store copies RDRAM -> PIF RAM

    .equ DMA_ROUNDS,    64
    .equ DMA_DEST,      0x00100000  # physical RDRAM: BUFFER_BASE
    .equ FPU_OUT,       0x80180000
    .equ FPU_ROUNDS,    70000       # 15 instructions each

    .equ PROGRESS,      0x00        # offsets into the result block
    .equ VI_TAKEN,      0x04
    .equ PHASE,         0x08
    .equ ROUNDS,        0x0C
    .equ SEEN_INTR,     0x10

    .section .text.start, "ax"
    .globl  _start
_start:
    lui     $s3, %hi(RESULT_BASE)
    addiu   $s3, $s3, %lo(RESULT_BASE)
    sw      $zero, PROGRESS($s3)
    sw      $zero, VI_TAKEN($s3)
    sw      $zero, ROUNDS($s3)
    sw      $zero, SEEN_INTR($s3)
    li      $t0, 1
    sw      $t0, PHASE($s3)

    # Phase 1: the transfers.
    move    $s5, $zero
    lui     $t0, %hi(PI_BASE)
    lui     $t1, SI_BASE_HI
    li      $t2, DMA_DEST
    li      $t3, 0x10000000         # the cartridge's first bytes
dma:
    sw      $t2, PI_DRAM_ADDR($t0)
    sw      $t3, PI_CART_ADDR($t0)
    li      $t4, 255
    sw      $t4, PI_WR_LEN($t0)     # 256 bytes; raises PI
    sw      $zero, PI_STATUS($t0)   # acknowledged
    sw      $t2, SI_DRAM_ADDR($t1)
    sw      $zero, SI_PIF_WR($t1)   # the first 64 of them into PIF RAM; raises SI
    addiu   $t5, $t2, 0x4000
    sw      $t5, SI_DRAM_ADDR($t1)
    sw      $zero, SI_PIF_RD($t1)   # and back, 16 KiB further on
    sw      $zero, SI_STATUS($t1)
    addiu   $s5, $s5, 1
    sw      $s5, PROGRESS($s3)
    addiu   $t2, $t2, 256
    li      $t4, DMA_ROUNDS
    bne     $s5, $t4, dma
    addiu   $t3, $t3, 256

    # The handler goes to the exception vector; MI passes VI on; interrupts stay off.
    la      $t0, handler
    la      $t1, handler_end
    li      $t2, EXCEPTION_VECTOR
1:  lw      $t3, 0($t0)
    sw      $t3, 0($t2)
    addiu   $t0, $t0, 4
    bne     $t0, $t1, 1b
    addiu   $t2, $t2, 4
    lui     $t0, %hi(MI_BASE)
    li      $t1, MI_MASK_SET_VI
    sw      $t1, MI_INTR_MASK($t0)
    mfc0    $t0, $12
    lui     $t1, %hi(SR_FR)
    or      $t0, $t0, $t1
    ori     $t0, $t0, SR_IM2
    mtc0    $t0, $12                # FR = 1, IM2, IE clear

    # Phase 2: FR = 1, a raised VI waits. (The nops place the loop's branches so that counts
    # 624999, 625000 and 625001 each fall between two steps.)
    li      $t0, 2
    sw      $t0, PHASE($s3)
    nop
    nop
    jal     arithmetic
    nop

    # Phase 3: IE on, FR = 0.
    li      $t0, 3
    sw      $t0, PHASE($s3)
    mfc0    $t0, $12
    lui     $t1, %hi(SR_FR)
    nor     $t1, $t1, $zero
    and     $t0, $t0, $t1
    ori     $t0, $t0, SR_IE
    mtc0    $t0, $12
    jal     arithmetic
    nop

    # Phase 4.
    li      $t0, 4
    sw      $t0, PHASE($s3)
forever:
    lw      $t0, ROUNDS($s3)
    addiu   $t0, $t0, 1
    beq     $zero, $zero, forever
    sw      $t0, ROUNDS($s3)

# FPU_ROUNDS rounds of double-precision arithmetic on f0-f7, each stored to its own place in a
# 32 KiB window from FPU_OUT. Which registers hold what depends on Status FR.
arithmetic:
    li      $s6, FPU_ROUNDS
    li      $a0, FPU_OUT
2:  mtc1    $s6, $f0
    cvt.d.w $f2, $f0
    mtc1    $s6, $f3                # FR = 0: the high word of f2's double; FR = 1: f3 alone
    add.d   $f4, $f2, $f2
    mul.d   $f6, $f4, $f2
    andi    $t0, $s6, 0x7FF0
    addu    $t0, $t0, $a0
    swc1    $f6, 0($t0)
    swc1    $f7, 4($t0)
    swc1    $f4, 8($t0)
    swc1    $f5, 12($t0)
    addiu   $s6, $s6, -1
    bne     $s6, $zero, 2b
    nop
    jr      $ra
    nop

# The vertical-blank handler, run from EXCEPTION_VECTOR: position-independent, k0/k1 only.
handler:
    lui     $k0, %hi(RESULT_BASE)
    lw      $k1, %lo(RESULT_BASE + VI_TAKEN)($k0)
    addiu   $k1, $k1, 1
    sw      $k1, %lo(RESULT_BASE + VI_TAKEN)($k0)
    lui     $k1, %hi(MI_BASE)
    lw      $k1, MI_INTR($k1)
    lw      $k0, %lo(RESULT_BASE + SEEN_INTR)($k0)
    addu    $k1, $k1, $k0
    lui     $k0, %hi(RESULT_BASE)
    sw      $k1, %lo(RESULT_BASE + SEEN_INTR)($k0)
    lui     $k0, %hi(VI_BASE)
    sw      $zero, VI_CURRENT_LINE($k0)     # MI_INTR loses its VI bit
    lui     $k0, %hi(MI_BASE)
    sw      $zero, MI_INTR_MASK($k0)        # the line drops
    eret
handler_end:
