# rom.cputest: roms/cputest.S checks the integer instructions itself; it needs a few thousand
# instructions and then loops on one branch.
include("${CMAKE_CURRENT_LIST_DIR}/RomTest.cmake")
rom_check_header()
rom_run(--instructions 200000 --regs --mem 80000200 8)
rom_check_self_test()
