# cputest.S: self-checking test of the 32-bit integer instructions.
#
# Layout: one straight run of cases from _start, the check routine and the subroutines the jump
# cases call after it, the input data in .data and a scratch area in .bss. Interrupts stay
# disabled (power-on Status), so nothing but the program runs.
#
# Each CHECK compares one register with its expected value (pelko64.inc). The cases cover
# arithmetic with wrap-around, logic with zero-extended immediates, shifts (variable shifts use
# only the low five bits of the amount), the set-on-less-than edge cases, multiply and divide
# with negative operands, branches with their delay slots (taken, not taken, the likely forms
# that skip it, the and-link forms that link even when not taken), jumps, and loads and stores
# (sign handling, byte order, the unaligned LWL/LWR/SWL/SWR pairs, LD/SD).
#
# Division by zero leaves what the VR4300 leaves: DIV gives LO = -1 for a non-negative dividend
# and +1 for a negative one, HI = the dividend; DIVU gives LO = 0xFFFFFFFF, HI = the dividend.
# 0x80000000 / -1 gives LO = 0x80000000, HI = 0.
#
# Signature (pelko64.inc, "Self-checking test programs"): RESULT_BASE (0x80000200) holds
# "PASS" (0x50415353) once every case ran and passed; s0 = cases passed, s1 = first failed case,
# s2 = cases run, v0 = the PASS/FAIL word; the program then loops on one branch for ever.
    .include "pelko64.inc"
    .set    noreorder

# Branch outcome marks: the delay slot sets bit 0, the fall-through path bit 1, the target bit 2.
    .equ TAKEN, 5                   # delay slot and target
    .equ NOT_TAKEN, 7               # delay slot, fall-through, target
    .equ SKIPPED, 6                 # likely form not taken: fall-through and target only

# One conditional branch case: \op \operands, TARGET with the marks above.
.macro BRANCH_CASE expected, op, operands:vararg
    move    $t0, $zero
    \op     \operands, .Lbt\@
    ori     $t0, $t0, 1             # delay slot
    ori     $t0, $t0, 2             # fall-through
.Lbt\@:
    ori     $t0, $t0, 4             # target
    CHECK   $t0, \expected
.endm

# The same for the and-link forms, which also must leave ra = the branch's address + 8.
.macro LINK_CASE expected, op, operands:vararg
    move    $t0, $zero
    move    $ra, $zero
.Llb\@:
    \op     \operands, .Llt\@
    ori     $t0, $t0, 1
    ori     $t0, $t0, 2
.Llt\@:
    ori     $t0, $t0, 4
    move    $t3, $ra                # the CHECKs themselves overwrite ra
    CHECK   $t0, \expected
    CHECK_ADDR $t3, .Llb\@ + 8
.endm

# \op on two registers loaded with \a and \b, result checked against \expected.
.macro RR_CASE op, a, b, expected
    li      $t1, \a
    li      $t2, \b
    POISON  $t0, \expected
    \op     $t0, $t1, $t2
    CHECK   $t0, \expected
.endm

# \op with an immediate operand.
.macro RI_CASE op, a, imm, expected
    li      $t1, \a
    POISON  $t0, \expected
    \op     $t0, $t1, \imm
    CHECK   $t0, \expected
.endm

# Multiply or divide \a by \b; HI and LO checked.
.macro MD_CASE op, a, b, hi, lo
    li      $t1, \a
    li      $t2, \b
    POISON  $t3, \hi
    POISON  $t4, \lo
    mthi    $t3
    mtlo    $t4
    .ifc \op, div
    div     $zero, $t1, $t2         # the $zero form is the bare instruction, without the
    .else                           # assembler's divide-by-zero trap around it
    .ifc \op, divu
    divu    $zero, $t1, $t2
    .else
    \op     $t1, $t2
    .endif
    .endif
    mfhi    $t3
    mflo    $t4
    CHECK   $t3, \hi
    CHECK   $t4, \lo
.endm

    .section .text.start, "ax"
    .globl  _start
_start:
    TEST_BEGIN

# --- Arithmetic -------------------------------------------------------------------------------
    RR_CASE addu, 0x7FFFFFFF, 1, 0x80000000
    RR_CASE add,  0x7FFFFFFF, 1, 0x80000000         # no overflow exception here
    RR_CASE addu, 0xFFFFFFFF, 2, 0x00000001
    RR_CASE subu, 0, 1, 0xFFFFFFFF
    RR_CASE sub,  0x80000000, 1, 0x7FFFFFFF
    RR_CASE subu, 0x12345678, 0x12345678, 0
    RI_CASE addiu, 5, -1, 4                         # immediate 0xFFFF subtracts 1
    RI_CASE addiu, 0xFFFFFFFF, 1, 0
    RI_CASE addi, 0x7FFFFFFF, 1, 0x80000000
    RI_CASE addiu, 0, -32768, 0xFFFF8000
    lui     $t0, 0x8000
    CHECK   $t0, 0x80000000
    lui     $t0, 0x1234
    ori     $t0, $t0, 0xABCD
    CHECK   $t0, 0x1234ABCD
    addiu   $zero, $zero, 5                         # writes to r0 are never seen
    CHECK   $zero, 0

# --- Logic ------------------------------------------------------------------------------------
    RR_CASE and, 0xFF00FF00, 0x0FF00FF0, 0x0F000F00
    RR_CASE or,  0xFF00FF00, 0x0FF00FF0, 0xFFF0FFF0
    RR_CASE xor, 0xFF00FF00, 0x0FF00FF0, 0xF0F0F0F0
    RR_CASE nor, 0xFF00FF00, 0x0FF00FF0, 0x000F000F
    RI_CASE andi, 0xFFFFFFFF, 0x8000, 0x00008000    # immediates are zero-extended
    RI_CASE ori,  0x00000000, 0x8001, 0x00008001
    RI_CASE xori, 0xFFFFFFFF, 0xFFFF, 0xFFFF0000

# --- Shifts -----------------------------------------------------------------------------------
    RI_CASE sll, 0x00000001, 31, 0x80000000
    RI_CASE sll, 0x12345678, 0, 0x12345678
    RI_CASE srl, 0x80000000, 31, 0x00000001
    RI_CASE srl, 0xF0000000, 4, 0x0F000000
    RI_CASE sra, 0x80000000, 4, 0xF8000000
    RI_CASE sra, 0x7FFFFFFF, 30, 0x00000001
    RI_CASE sra, 0x80000000, 31, 0xFFFFFFFF
    # Variable shifts: rd = rt shifted by rs AND 31. RR_CASE puts \a in rt ... so swap operands.
.macro SHIFTV_CASE op, value, amount, expected
    li      $t1, \value
    li      $t2, \amount
    POISON  $t0, \expected
    \op     $t0, $t1, $t2
    CHECK   $t0, \expected
.endm
    SHIFTV_CASE sllv, 0x00000001, 33, 0x00000002    # 33 AND 31 = 1
    SHIFTV_CASE sllv, 0x12345678, 32, 0x12345678    # 32 AND 31 = 0
    SHIFTV_CASE sllv, 0x00000003, 31, 0x80000000
    SHIFTV_CASE srlv, 0x80000000, 36, 0x08000000
    SHIFTV_CASE srlv, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000001
    SHIFTV_CASE srav, 0x80000000, 4, 0xF8000000
    SHIFTV_CASE srav, 0x80000000, 0x80000024, 0xF8000000
    SHIFTV_CASE srav, 0x40000000, 62, 0x00000001

# --- Set on less than -------------------------------------------------------------------------
    RR_CASE slt,  0xFFFFFFFF, 0, 1                  # -1 < 0
    RR_CASE slt,  0, 0xFFFFFFFF, 0
    RR_CASE slt,  0x80000000, 0x7FFFFFFF, 1
    RR_CASE slt,  5, 5, 0
    RR_CASE sltu, 0xFFFFFFFF, 0, 0                  # 0xFFFFFFFF is the largest
    RR_CASE sltu, 0, 0xFFFFFFFF, 1
    RR_CASE sltu, 0x7FFFFFFF, 0x80000000, 1
    RR_CASE sltu, 5, 5, 0
    RI_CASE slti,  0xFFFFFFFF, 0, 1
    RI_CASE slti,  0x80000000, -32768, 1
    RI_CASE slti,  0x7FFFFFFF, -1, 0
    RI_CASE slti,  0xFFFF8000, -32768, 0
    RI_CASE sltiu, 0xFFFFFFFF, 0, 0
    RI_CASE sltiu, 5, -1, 1                         # immediate 0xFFFF compares as 0xFFFFFFFF
    RI_CASE sltiu, 0xFFFF7FFF, -32768, 1            # 0x8000 compares as 0xFFFF8000
    RI_CASE sltiu, 0xFFFF8000, -32768, 0

# --- Multiply and divide ----------------------------------------------------------------------
    MD_CASE mult,  0xFFFFFFFF, 2, 0xFFFFFFFF, 0xFFFFFFFE
    MD_CASE multu, 0xFFFFFFFF, 2, 0x00000001, 0xFFFFFFFE
    MD_CASE mult,  0xFFFFFFFD, 7, 0xFFFFFFFF, 0xFFFFFFEB        # -3 * 7 = -21
    MD_CASE mult,  0x80000000, 0x80000000, 0x40000000, 0
    MD_CASE multu, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0x00000001
    MD_CASE mult,  0x12345678, 0x9ABCDEF0, 0xF8CC93D6, 0x242D2080
    MD_CASE multu, 0x12345678, 0x9ABCDEF0, 0x0B00EA4E, 0x242D2080
    MD_CASE div,   0xFFFFFFF9, 2, 0xFFFFFFFF, 0xFFFFFFFD        # -7 / 2 = -3 rem -1
    MD_CASE div,   7, 0xFFFFFFFE, 0x00000001, 0xFFFFFFFD        # 7 / -2 = -3 rem 1
    MD_CASE div,   0xFFFFFFF9, 0xFFFFFFFE, 0xFFFFFFFF, 3        # -7 / -2 = 3 rem -1
    MD_CASE divu,  7, 2, 1, 3
    MD_CASE divu,  0xFFFFFFFF, 2, 1, 0x7FFFFFFF
    MD_CASE divu,  0xFFFFFFF9, 0xFFFFFFFE, 0xFFFFFFF9, 0        # unsigned: 0 rem dividend
    MD_CASE div,   0x80000000, 0xFFFFFFFF, 0, 0x80000000        # the one overflowing quotient
    MD_CASE div,   5, 0, 5, 0xFFFFFFFF
    MD_CASE div,   0xFFFFFFFB, 0, 0xFFFFFFFB, 1
    MD_CASE div,   0, 0, 0, 0xFFFFFFFF
    MD_CASE divu,  5, 0, 5, 0xFFFFFFFF
    MD_CASE divu,  0x80000000, 0, 0x80000000, 0xFFFFFFFF
    li      $t1, 0xCAFEF00D
    li      $t2, 0x0BADBEEF
    mthi    $t1
    mtlo    $t2
    mfhi    $t3
    mflo    $t4
    CHECK   $t3, 0xCAFEF00D
    CHECK   $t4, 0x0BADBEEF

# --- Conditional branches ---------------------------------------------------------------------
    li      $t1, 5
    li      $t2, 5
    li      $t4, 6
    li      $t5, -1
    li      $t6, 0x80000000
    BRANCH_CASE TAKEN,     beq, $t1, $t2
    BRANCH_CASE NOT_TAKEN, beq, $t1, $t4
    BRANCH_CASE TAKEN,     bne, $t1, $t4
    BRANCH_CASE NOT_TAKEN, bne, $t1, $t2
    BRANCH_CASE TAKEN,     blez, $zero
    BRANCH_CASE TAKEN,     blez, $t6                # 0x80000000 is negative
    BRANCH_CASE NOT_TAKEN, blez, $t1
    BRANCH_CASE TAKEN,     bgtz, $t1
    BRANCH_CASE NOT_TAKEN, bgtz, $zero
    BRANCH_CASE NOT_TAKEN, bgtz, $t6
    BRANCH_CASE TAKEN,     bltz, $t5
    BRANCH_CASE NOT_TAKEN, bltz, $zero
    BRANCH_CASE TAKEN,     bgez, $zero
    BRANCH_CASE NOT_TAKEN, bgez, $t5
    # The likely forms run the delay slot only when they branch.
    BRANCH_CASE TAKEN,     beql, $t1, $t2
    BRANCH_CASE SKIPPED,   beql, $t1, $t4
    BRANCH_CASE TAKEN,     bnel, $t1, $t4
    BRANCH_CASE SKIPPED,   bnel, $t1, $t2
    BRANCH_CASE TAKEN,     blezl, $t6
    BRANCH_CASE SKIPPED,   blezl, $t1
    BRANCH_CASE TAKEN,     bgtzl, $t1
    BRANCH_CASE SKIPPED,   bgtzl, $t6
    BRANCH_CASE TAKEN,     bltzl, $t6
    BRANCH_CASE SKIPPED,   bltzl, $t1
    BRANCH_CASE TAKEN,     bgezl, $zero
    BRANCH_CASE SKIPPED,   bgezl, $t5
    # And-link forms: ra = branch + 8 whether or not they branch.
    LINK_CASE TAKEN,     bltzal, $t5
    LINK_CASE NOT_TAKEN, bltzal, $t1
    LINK_CASE TAKEN,     bgezal, $zero
    LINK_CASE NOT_TAKEN, bgezal, $t6
    LINK_CASE TAKEN,     bltzall, $t6
    LINK_CASE SKIPPED,   bltzall, $zero
    LINK_CASE TAKEN,     bgezall, $t1
    LINK_CASE SKIPPED,   bgezall, $t5

    # The condition is decided before the delay slot runs: here the slot makes the registers
    # equal, and the branch is still taken.
    li      $t1, 1
    li      $t2, 2
    move    $t0, $zero
    bne     $t1, $t2, 1f
    addiu   $t1, $t1, 1
    ori     $t0, $t0, 2
1:  ori     $t0, $t0, 4
    CHECK   $t0, 4
    CHECK   $t1, 2

    # A backward loop: the delay slot runs on every pass, the last (not taken) one included.
    li      $t1, 10
    move    $t0, $zero
1:  addiu   $t1, $t1, -1
    bne     $t1, $zero, 1b
    addiu   $t0, $t0, 1
    CHECK   $t0, 10

    # A likely loop: the slot runs only on the passes that branch back.
    li      $t1, 10
    move    $t0, $zero
1:  addiu   $t1, $t1, -1
    bnel    $t1, $zero, 1b
    addiu   $t0, $t0, 1
    CHECK   $t0, 9

# --- Jumps ------------------------------------------------------------------------------------
    move    $t0, $zero
    j       1f
    ori     $t0, $t0, 1                             # delay slot
    ori     $t0, $t0, 2
1:  ori     $t0, $t0, 4
    CHECK   $t0, 5

    # JAL links the address after its delay slot; the subroutine returns with JR ra.
    move    $t0, $zero
.Ljal:
    jal     sub_mark
    ori     $t0, $t0, 1
    ori     $t0, $t0, 8                             # where JR ra comes back to
    CHECK   $t0, 11
    CHECK_ADDR $t7, .Ljal + 8

    # JALR rd: links into rd only.
    li      $ra, 0x1234
    move    $t0, $zero
    la      $t6, sub_return_t5
.Ljalr_t5:
    jalr    $t5, $t6
    ori     $t0, $t0, 1
    ori     $t0, $t0, 8
    move    $t3, $ra
    CHECK   $t0, 11
    CHECK   $t3, 0x1234
    CHECK_ADDR $t5, .Ljalr_t5 + 8

    # JALR with the default link register.
    move    $t0, $zero
    la      $t6, sub_mark
.Ljalr_ra:
    jalr    $t6
    ori     $t0, $t0, 1
    ori     $t0, $t0, 8
    CHECK   $t0, 11
    CHECK_ADDR $t7, .Ljalr_ra + 8

    # JR takes its target before the delay slot runs, even when the slot changes the register.
    move    $t0, $zero
    la      $t1, 1f
    jr      $t1
    addiu   $t1, $t1, 8
    ori     $t0, $t0, 2
1:  ori     $t0, $t0, 4
    ori     $t0, $t0, 8
    ori     $t0, $t0, 16
    CHECK   $t0, 28

# --- Loads ------------------------------------------------------------------------------------
    la      $a0, bytes
    lb      $t0, 0($a0)
    CHECK   $t0, 0xFFFFFF80
    lbu     $t0, 0($a0)
    CHECK   $t0, 0x00000080
    lb      $t0, 1($a0)
    CHECK   $t0, 0x0000007F
    lb      $t0, 3($a0)
    CHECK   $t0, 0xFFFFFFFF
    lbu     $t0, 3($a0)
    CHECK   $t0, 0x000000FF
    lw      $t0, 0($a0)
    CHECK   $t0, 0x807F01FF
    lw      $t0, 4($a0)
    CHECK   $t0, 0x80017FFE
    lh      $t0, 4($a0)
    CHECK   $t0, 0xFFFF8001
    lhu     $t0, 4($a0)
    CHECK   $t0, 0x00008001
    lh      $t0, 6($a0)
    CHECK   $t0, 0x00007FFE
    addiu   $a1, $a0, 8
    lw      $t0, -8($a1)                            # negative offset
    CHECK   $t0, 0x807F01FF
    lbu     $t0, -6($a1)
    CHECK   $t0, 0x00000001
    .set    push
    .set    gp=64
    lwu     $t0, 0($a0)
    .set    pop
    CHECK   $t0, 0x807F01FF

# --- Stores and byte order --------------------------------------------------------------------
    la      $a0, scratch
    sw      $zero, 0($a0)
    li      $t1, 0x11
    sb      $t1, 0($a0)
    li      $t1, 0x22
    sb      $t1, 1($a0)
    li      $t1, 0x33
    sb      $t1, 2($a0)
    li      $t1, 0x12345644                         # only the low byte is stored
    sb      $t1, 3($a0)
    lw      $t0, 0($a0)
    CHECK   $t0, 0x11223344
    lh      $t0, 2($a0)
    CHECK   $t0, 0x00003344
    lbu     $t0, 1($a0)
    CHECK   $t0, 0x00000022
    li      $t1, 0x7777AABB
    sh      $t1, 2($a0)
    lw      $t0, 0($a0)
    CHECK   $t0, 0x1122AABB
    sh      $t1, 0($a0)
    lw      $t0, 0($a0)
    CHECK   $t0, 0xAABBAABB
    # The same RDRAM word through the cached and the uncached segment.
    li      $t1, 0x5EED1234
    lui     $t2, 0x2000
    or      $a1, $a0, $t2                           # 0xA0... alias of scratch
    sw      $t1, 4($a1)
    lw      $t0, 4($a0)
    CHECK   $t0, 0x5EED1234

# --- Unaligned loads --------------------------------------------------------------------------
    la      $a0, sequence                           # 00 11 22 33 44 55 66 77
    move    $t0, $zero
    lwl     $t0, 1($a0)
    lwr     $t0, 4($a0)
    CHECK   $t0, 0x11223344
    lwl     $t0, 3($a0)
    lwr     $t0, 6($a0)
    CHECK   $t0, 0x33445566
    lwl     $t0, 0($a0)
    lwr     $t0, 3($a0)
    CHECK   $t0, 0x00112233
    li      $t0, 0xAAAAAAAA
    lwl     $t0, 2($a0)
    CHECK   $t0, 0x2233AAAA
    li      $t0, 0xAAAAAAAA
    lwl     $t0, 7($a0)
    CHECK   $t0, 0x77AAAAAA
    li      $t0, 0xAAAAAAAA
    lwr     $t0, 1($a0)
    CHECK   $t0, 0xAAAA0011
    li      $t0, 0xAAAAAAAA
    lwr     $t0, 4($a0)
    CHECK   $t0, 0xAAAAAA44

# --- Unaligned stores -------------------------------------------------------------------------
# Each case starts from 00 11 22 33 44 55 66 77 in scratch and stores AA BB CC DD.
.macro UNALIGNED_STORE_CASE op1, off1, op2, off2
    la      $a0, scratch
    li      $t1, 0x00112233
    sw      $t1, 0($a0)
    li      $t1, 0x44556677
    sw      $t1, 4($a0)
    li      $t1, 0xAABBCCDD
    \op1    $t1, \off1($a0)
    .ifnb \op2
    \op2    $t1, \off2($a0)
    .endif
    lw      $t2, 0($a0)
    lw      $t3, 4($a0)
.endm
    UNALIGNED_STORE_CASE swl, 1, swr, 4
    CHECK   $t2, 0x00AABBCC
    CHECK   $t3, 0xDD556677
    UNALIGNED_STORE_CASE swl, 2
    CHECK   $t2, 0x0011AABB
    CHECK   $t3, 0x44556677
    UNALIGNED_STORE_CASE swr, 1
    CHECK   $t2, 0xCCDD2233
    UNALIGNED_STORE_CASE swl, 3, swr, 6
    CHECK   $t2, 0x001122AA
    CHECK   $t3, 0xBBCCDD77
    UNALIGNED_STORE_CASE swl, 0, swr, 3
    CHECK   $t2, 0xAABBCCDD
    UNALIGNED_STORE_CASE swr, 0, swl, 7
    CHECK   $t2, 0xDD112233
    CHECK   $t3, 0x445566AA

# --- Doubleword load and store ----------------------------------------------------------------
    la      $a0, doubleword
    la      $a1, scratch
    .set    push
    .set    gp=64
    ld      $t0, 0($a0)
    sw      $t0, 0($a1)                             # SW stores the low word
    sd      $t0, 8($a1)
    .set    pop
    lw      $t2, 0($a1)
    lw      $t3, 8($a1)
    lw      $t4, 12($a1)
    CHECK   $t2, 0x89ABCDEF
    CHECK   $t3, 0x01234567                         # the more significant word comes first
    CHECK   $t4, 0x89ABCDEF

    TEST_END

# --- Subroutines ------------------------------------------------------------------------------
    CHECK_CASE_ROUTINE

# Sets mark 2 in its return's delay slot and leaves its ra in t7.
sub_mark:
    move    $t7, $ra
    jr      $ra
    ori     $t0, $t0, 2

# Returns through t5 (the JALR rd case).
sub_return_t5:
    jr      $t5
    ori     $t0, $t0, 2

# --- Data -------------------------------------------------------------------------------------
    .data
    .align  3
doubleword:
    .word   0x01234567, 0x89ABCDEF
bytes:
    .byte   0x80, 0x7F, 0x01, 0xFF
    .half   0x8001, 0x7FFE
sequence:
    .byte   0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77

    .bss
    .align  3
scratch:
    .space  64
