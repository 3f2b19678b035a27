# rom.demo: roms/demo.S draws colour bars shifted by a frame counter that its VI interrupt
# handler advances. The run stops at the third frame tick, before that tick's interrupt is
# taken: two interrupts have been handled, and the picture drawn for f = 2 is the one the tick
# converted. An interrupt that is taken again and again, or never, shows in the counter; a
# wrong picture in the pixels.
include("${CMAKE_CURRENT_LIST_DIR}/RomTest.cmake")
rom_check_header()
set(frames 3)
set(png "${WORK_DIR}/demo.png")
file(REMOVE "${png}")
rom_run(--frames ${frames} --regs --mem 80000200 3 --screenshot "${png}")
rom_message_summary(messages)
rom_mem(80000200 counter)
rom_mem(80000204 drawn)
rom_mem(80000208 pictures)
math(EXPR counter "0x${counter}")
math(EXPR drawn "0x${drawn}")
math(EXPR pictures "0x${pictures}")
math(EXPR want_counter "${frames} - 1")
if(NOT counter EQUAL want_counter)
  rom_fail("the handler counted ${counter} vertical blanks in ${frames} frame ticks, expected "
           "${want_counter}, ${messages}")
endif()
if(NOT drawn EQUAL counter OR NOT pictures EQUAL frames)
  rom_fail("last picture drawn for f = ${drawn}, ${pictures} pictures, expected f = ${counter}, "
           "${frames} pictures")
endif()
rom_reg("cop0 12" status)
math(EXPR enabled "0x${status} & 0x403")
if(NOT enabled EQUAL 0x401)
  rom_fail("Status is ${status}: IE and IM2 should be set, EXL clear")
endif()
# Eight flat bars compress to a small fraction of their 230400 bytes of RGB; a file as large as
# the pixels holds them uncompressed.
file(SIZE "${png}" png_size)
if(png_size GREATER_EQUAL 230400)
  rom_fail("the screenshot has ${png_size} bytes: its pixels are not compressed")
endif()
execute_process(COMMAND "${CHECKER}" bars "${png}" ${drawn}
                ERROR_VARIABLE check_err RESULT_VARIABLE check_rc)
if(NOT check_rc EQUAL 0)
  rom_fail("${check_err}")
endif()
