# boot.S: the cartridge boot code shared by all our images, at image offset 0x40.
#
# At power-on the first 0xFFFF bytes of the image are in SP memory and execution starts here, at
# 0xA4000040. The code copies the program (linked at 0x80000400, stored at image offset 0x1000,
# _program_size bytes) into RDRAM with one PI DMA, acknowledges the PI interrupt that the
# transfer raises and lowers the processor's interrupt line again, so that every program starts
# with MI_INTR = 0 and Cause IP2 clear. Then it jumps to _start, which ends the boot phase.
#
# The DMA has finished when the store to PI_WR_LEN completes, so nothing polls PI_STATUS.
    .include "pelko64.inc"
    .set    noreorder
    .section .boot, "ax"
    .globl  boot
boot:
    lui     $t0, %hi(PI_BASE)
    la      $t1, _program_dram          # RDRAM destination, physical
    sw      $t1, PI_DRAM_ADDR($t0)
    la      $t1, _program_cart          # 0x10000000 + image offset of the program
    sw      $t1, PI_CART_ADDR($t0)
    la      $t1, _program_dma_length    # byte count - 1
    sw      $t1, PI_WR_LEN($t0)         # the transfer runs here
    li      $t1, 0x2                    # "clear interrupt"
    sw      $t1, PI_STATUS($t0)         # MI_INTR loses its PI bit ...
    lui     $t0, %hi(MI_BASE)
    sw      $zero, MI_INTR_MASK($t0)    # ... and with MI_INTR = 0 the line drops
    lui     $sp, 0x8040                 # a stack at the top of the 4 MiB of RDRAM
    addiu   $sp, $sp, -16
    la      $t1, _start
    jr      $t1
    nop
