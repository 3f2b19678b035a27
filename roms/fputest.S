# fputest.S: self-checking test of the floating-point unit (COP1).
#
# The emulated FPU has no control registers, no condition bit and no working compares or
# branches, so every result is moved to an integer register (MFC1, or SWC1 and LW) and compared
# as a bit pattern with the CHECK macros of pelko64.inc.
#
# The first half runs with Status.FR = 1, as after power-on: each of the 32 registers holds a
# whole double, and LDC1 puts the word at the address into the upper half. The upper half cannot
# be moved out with 32-bit instructions, so those cases read a double back through CVT.S.D or
# TRUNC.W.D. The second half clears FR: a double then lives in an even/odd pair, low word in the
# even register, and every half is visible to MFC1.
#
# Behaviour of the emulated FPU that the cases rely on: every exception is masked (1/0 gives
# infinity, an invalid operation gives the default NaN 0xFFC00000), rounding is to nearest
# except inside TRUNC.W, out-of-range truncations give 0x80000000; single-precision arithmetic
# keeps the upper half of its destination, MOV.S clears it; CFC1 writes nothing; BC1T, BC1TL
# and BC1FL never branch; SWC1 stores without the side effects of SW.
#
# Signature as in cputest.S (pelko64.inc, "Self-checking test programs"): "PASS" (0x50415353)
# at RESULT_BASE (0x80000200) once every case ran and passed; s0 = cases passed, s1 = first
# failed case, s2 = cases run, v0 = the PASS/FAIL word; then a branch to itself for ever.
    .include "pelko64.inc"
    .set    noreorder
    .set    fp=64                   # the cases use odd registers on purpose

# \freg := the 32-bit pattern \value.
.macro FLI freg, value
    li      $t0, \value
    mtc1    $t0, \freg
.endm

# The 32-bit pattern in \freg must be \expected.
.macro FCHECK freg, expected
    POISON  $t0, \expected         # MFC1 must overwrite it
    mfc1    $t0, \freg
    CHECK   $t0, \expected
.endm

# Single-precision \op of the patterns \a and \b, checked against \expected.
.macro S_CASE op, a, b, expected
    FLI     $f2, \a
    FLI     $f3, \b
    FLI     $f4, (~(\expected)) & 0xFFFFFFFF
    \op     $f4, $f2, $f3
    FCHECK  $f4, \expected
.endm

# One-operand \op of the pattern \a, checked against \expected.
.macro UNARY_CASE op, a, expected
    FLI     $f2, \a
    FLI     $f4, (~(\expected)) & 0xFFFFFFFF
    \op     $f4, $f2
    FCHECK  $f4, \expected
.endm

# FR = 0 only: the pair \even, \even + 1 := the double with words \hi, \lo.
.macro DLI even, odd, hi, lo
    FLI     \even, \lo
    FLI     \odd, \hi
.endm

# FR = 0 only: double \op of the doubles (\ahi \alo) and (\bhi \blo) into the pair f0/f1.
.macro D_CASE op, ahi, alo, bhi, blo, rhi, rlo
    DLI     $f2, $f3, \ahi, \alo
    DLI     $f4, $f5, \bhi, \blo
    FLI     $f0, (~(\rlo)) & 0xFFFFFFFF
    FLI     $f1, (~(\rhi)) & 0xFFFFFFFF
    \op     $f0, $f2, $f4
    FCHECK  $f0, \rlo
    FCHECK  $f1, \rhi
.endm

# Status := (Status AND NOT SR_FR) OR \fr.
.macro SET_FR fr
    mfc0    $t0, $12              # Status
    li      $t1, ~SR_FR
    and     $t0, $t0, $t1
    li      $t1, \fr
    or      $t0, $t0, $t1
    mtc0    $t0, $12
.endm

    .section .text.start, "ax"
    .globl  _start
_start:
    TEST_BEGIN
    SET_FR  SR_FR                   # the power-on value, made explicit

# --- FR = 1 -----------------------------------------------------------------------------------

# Transfers.
    FLI     $f1, 0x3F800000
    FCHECK  $f1, 0x3F800000
    FLI     $f2, 0x11111111         # even and odd registers are separate with FR = 1
    FLI     $f3, 0x22222222
    FCHECK  $f2, 0x11111111
    FCHECK  $f3, 0x22222222
    la      $a0, data
    lwc1    $f5, 0($a0)
    FCHECK  $f5, 0x40490FDB
    la      $a1, scratch
    swc1    $f5, 4($a1)
    lw      $t0, 4($a1)
    CHECK   $t0, 0x40490FDB
    lui     $t1, 0x2000
    or      $a2, $a1, $t1           # the uncached alias of scratch
    FLI     $f6, 0x12345678
    swc1    $f6, 8($a2)
    lwc1    $f7, 8($a1)
    FCHECK  $f7, 0x12345678
    li      $t0, 0x00001234
    cfc1    $t0, $31                # there is no FCR31: t0 is not written
    CHECK   $t0, 0x00001234

    # SWC1 to PI_WR_LEN only stores the word: no DMA, no PI interrupt.
    lui     $a3, %hi(PI_BASE)
    FLI     $f8, 0x00000007
    swc1    $f8, PI_WR_LEN($a3)
    lw      $t0, PI_WR_LEN($a3)
    CHECK   $t0, 0x00000007
    lui     $a3, %hi(MI_BASE)
    lw      $t0, MI_INTR($a3)
    andi    $t0, $t0, MI_INTR_PI
    CHECK   $t0, 0

    # LDC1 with FR = 1: one register, the first word in the upper half.
    FLI     $f10, 0xFFFFFFFF
    FLI     $f11, 0xDEADBEEF
    ldc1    $f10, 8($a0)            # 1.0 = 0x3FF00000 00000000
    FCHECK  $f10, 0x00000000
    FCHECK  $f11, 0xDEADBEEF        # the odd neighbour is untouched
    cvt.s.d $f12, $f10
    FCHECK  $f12, 0x3F800000
    ldc1    $f14, 16($a0)           # pi = 0x400921FB 54442D18
    FCHECK  $f14, 0x54442D18
    cvt.s.d $f15, $f14
    FCHECK  $f15, 0x40490FDB

# Single-precision arithmetic.
    S_CASE  add.s, 0x3F800000, 0x40000000, 0x40400000       # 1 + 2 = 3
    S_CASE  sub.s, 0x3F800000, 0x40000000, 0xBF800000       # 1 - 2 = -1
    S_CASE  mul.s, 0x3FC00000, 0x40000000, 0x40400000       # 1.5 * 2 = 3
    S_CASE  div.s, 0x3F800000, 0x40800000, 0x3E800000       # 1 / 4 = 0.25
    S_CASE  div.s, 0x3F800000, 0x40400000, 0x3EAAAAAB       # 1 / 3, rounded up
    S_CASE  add.s, 0x3F8CCCCD, 0x400CCCCD, 0x40533334       # 1.1 + 2.2
    S_CASE  mul.s, 0x3F8CCCCD, 0x400CCCCD, 0x401AE148       # 1.1 * 2.2
    S_CASE  add.s, 0x3F800000, 0x33C00000, 0x3F800001       # 1 + 0.75 ulp rounds to nearest
    S_CASE  div.s, 0x3F800000, 0x00000000, 0x7F800000       # 1 / 0 = +infinity
    S_CASE  div.s, 0xBF800000, 0x00000000, 0xFF800000       # -1 / 0 = -infinity
    S_CASE  div.s, 0x00000000, 0x00000000, 0xFFC00000       # 0 / 0: the default NaN
    S_CASE  mul.s, 0x7F7FFFFF, 0x40000000, 0x7F800000       # overflow to infinity
    S_CASE  mul.s, 0x00800000, 0x3F000000, 0x00400000       # gradual underflow

# Truncation, and the rounding mode restored after it.
    UNARY_CASE trunc.w.s, 0xC02CCCCD, 0xFFFFFFFE            # -2.7 -> -2
    UNARY_CASE trunc.w.s, 0x4039999A, 0x00000002            # 2.9 -> 2
    UNARY_CASE trunc.w.s, 0x4F32D05E, 0x80000000            # 3.0e9 is out of range
    UNARY_CASE trunc.w.s, 0x7FC00000, 0x80000000            # NaN
    S_CASE  add.s, 0x3F800000, 0x33C00000, 0x3F800001       # still to nearest afterwards

# Conversions from integers, moves, negation.
    UNARY_CASE cvt.s.w, 0x01000001, 0x4B800000              # 16777217: the tie goes to even
    UNARY_CASE cvt.s.w, 0xFFFFFFFF, 0xBF800000
    UNARY_CASE cvt.s.w, 0x00000000, 0x00000000
    UNARY_CASE mov.s, 0x40490FDB, 0x40490FDB
    UNARY_CASE neg.s, 0x3F800000, 0xBF800000
    UNARY_CASE neg.s, 0x00000000, 0x80000000

# Double precision, seen through conversions back to single and integer.
    FLI     $f20, 3
    cvt.d.w $f21, $f20
    cvt.s.d $f22, $f21
    FCHECK  $f22, 0x40400000        # (double) 3 -> 3.0f
    trunc.w.d $f23, $f21
    FCHECK  $f23, 0x00000003
    ldc1    $f24, 8($a0)            # 1.0
    ldc1    $f25, 24($a0)           # 2.0
    add.d   $f26, $f24, $f25
    trunc.w.d $f27, $f26
    FCHECK  $f27, 0x00000003
    div.d   $f26, $f24, $f25
    cvt.s.d $f27, $f26
    FCHECK  $f27, 0x3F000000        # 0.5
    ldc1    $f28, 32($a0)           # -2.7
    trunc.w.d $f29, $f28
    FCHECK  $f29, 0xFFFFFFFE
    FLI     $f2, 0x3F800000
    cvt.d.s $f30, $f2
    cvt.s.d $f31, $f30
    FCHECK  $f31, 0x3F800000

    # Single results keep the upper half of their register; MOV.S clears it. f24 holds
    # 1.0 = 0x3FF00000 00000000: with the upper half kept it still truncates to 1.
    FLI     $f2, 0x3F800000
    FLI     $f3, 0x40000000
    add.s   $f24, $f2, $f3          # 0x3FF00000 40400000 = 1.00000024
    trunc.w.d $f4, $f24
    FCHECK  $f4, 0x00000001
    mov.s   $f24, $f2               # 0x00000000 3F800000: a tiny subnormal double
    trunc.w.d $f4, $f24
    FCHECK  $f4, 0x00000000

# The COP1 branches never branch: the next instruction runs once, as an ordinary one.
.macro COP1_BRANCH_CASE op
    move    $t0, $zero
    \op     .Lcb\@
    ori     $t0, $t0, 1
    ori     $t0, $t0, 2
.Lcb\@:
    ori     $t0, $t0, 4
    CHECK   $t0, 7
.endm
    COP1_BRANCH_CASE bc1t
    COP1_BRANCH_CASE bc1tl
    COP1_BRANCH_CASE bc1fl

# --- FR = 0 -----------------------------------------------------------------------------------
    SET_FR  0

    # LDC1 into a pair: the word at the address is the upper half, in the odd register.
    la      $a0, data
    ldc1    $f10, 8($a0)            # 1.0
    FCHECK  $f10, 0x00000000
    FCHECK  $f11, 0x3FF00000
    ldc1    $f12, 16($a0)           # pi
    FCHECK  $f12, 0x54442D18
    FCHECK  $f13, 0x400921FB

    D_CASE  add.d, 0x3FF00000, 0, 0x40000000, 0, 0x40080000, 0              # 1 + 2 = 3
    D_CASE  sub.d, 0x3FF00000, 0, 0x40000000, 0, 0xBFF00000, 0              # 1 - 2 = -1
    D_CASE  mul.d, 0x3FF80000, 0, 0x40000000, 0, 0x40080000, 0              # 1.5 * 2 = 3
    D_CASE  div.d, 0x3FF00000, 0, 0x40080000, 0, 0x3FD55555, 0x55555555     # 1 / 3
    D_CASE  add.d, 0x3FF19999, 0x9999999A, 0x40019999, 0x9999999A, 0x400A6666, 0x66666667
    D_CASE  mul.d, 0x3FF19999, 0x9999999A, 0x40019999, 0x9999999A, 0x40035C28, 0xF5C28F5D
    D_CASE  div.d, 0x3FF00000, 0, 0x00000000, 0, 0x7FF00000, 0              # 1 / 0

    # Conversions with the double in a pair.
    FLI     $f6, 0x80000000
    cvt.d.w $f8, $f6
    FCHECK  $f8, 0x00000000
    FCHECK  $f9, 0xC1E00000         # -2147483648.0, exact
    FLI     $f6, 0x3DCCCCCD         # 0.1f
    cvt.d.s $f8, $f6
    FCHECK  $f8, 0xA0000000
    FCHECK  $f9, 0x3FB99999         # widened exactly
    DLI     $f2, $f3, 0x3FD55555, 0x55555555
    cvt.s.d $f6, $f2
    FCHECK  $f6, 0x3EAAAAAB         # (float) (1.0 / 3)
    DLI     $f2, $f3, 0xC0059999, 0x9999999A
    trunc.w.d $f6, $f2
    FCHECK  $f6, 0xFFFFFFFE         # -2.7 -> -2

    TEST_END

    CHECK_CASE_ROUTINE

    .data
    .align  3
data:
    .word   0x40490FDB, 0           # +0: pi as a single
    .word   0x3FF00000, 0x00000000  # +8: 1.0
    .word   0x400921FB, 0x54442D18  # +16: pi
    .word   0x40000000, 0x00000000  # +24: 2.0
    .word   0xC0059999, 0x9999999A  # +32: -2.7

    .bss
    .align  3
scratch:
    .space  16
