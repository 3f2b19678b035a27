# rom.fputest: roms/fputest.S checks the floating-point unit itself. Beyond its own cases, the
# final register file shows the double layouts that MFC1 cannot reach: with FR = 1 LDC1 put
# 1.0 into f10 as one 64-bit register, with FR = 0 into the pair f10/f11 with both upper
# halves cleared.
include("${CMAKE_CURRENT_LIST_DIR}/RomTest.cmake")
rom_check_header()
rom_run(--instructions 200000 --regs --mem 80000200 8)
rom_check_self_test()
# f12 last held pi through LDC1 with FR = 0; f14 kept pi from FR = 1.
foreach(pair "fgr 10;00000000 00000000" "fgr 11;00000000 3FF00000" "fgr 12;00000000 54442D18"
             "fgr 13;00000000 400921FB" "fgr 14;400921FB 54442D18")
  list(GET pair 0 reg)
  list(GET pair 1 want)
  rom_reg("${reg}" value)
  if(NOT value STREQUAL want)
    rom_fail("${reg} holds ${value} (high low), expected ${want}")
  endif()
endforeach()
