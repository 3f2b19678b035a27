# RomTest.cmake: shared parts of the ROM test scripts, which run with cmake -P and get
#   RUNNER    the headless runner pelko64-run
#   CHECKER   pelko64-rom-check
#   ROM       the image
#   TITLE     the title its header must carry
#   WORK_DIR  a directory for the files a run writes
#   ENGINE    optional: the engine every run uses (pelko64-run --engine)

foreach(var RUNNER CHECKER ROM TITLE WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "RomTest.cmake: ${var} is not set")
  endif()
endforeach()
cmake_path(GET ROM STEM ROM_NAME)
file(MAKE_DIRECTORY "${WORK_DIR}")

# Stops the test with the concatenated message, which must hold no semicolon (a CMake list
# separator).
function(rom_fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${ROM_NAME}: ${text}")
endfunction()

# The image: big-endian header with our title, manufacturer "N" and country "E" at their
# offsets, the entry point 0x80000400, and a program behind offset 0x1000.
function(rom_check_header)
  if(NOT EXISTS "${ROM}")
    rom_fail("${ROM} does not exist: build the target pelko64-roms")
  endif()
  file(SIZE "${ROM}" size)
  if(size LESS_EQUAL 4096)
    rom_fail("the image has ${size} bytes, no program behind offset 0x1000")
  endif()
  file(READ "${ROM}" header LIMIT 64 HEX)
  string(TOUPPER "${header}" header)
  string(HEX "${TITLE}" title)
  string(TOUPPER "${title}" title)
  string(LENGTH "${TITLE}" length)
  if(length LESS 20)
    foreach(i RANGE ${length} 19)
      string(APPEND title "00")
    endforeach()
  endif()
  foreach(field "0;80371240;first word" "8;80000400;entry point" "32;${title};title"
                "59;4E;manufacturer" "62;45;country")
    list(GET field 0 offset)
    list(GET field 1 want)
    list(GET field 2 what)
    math(EXPR at "${offset} * 2")
    string(LENGTH "${want}" digits)
    string(SUBSTRING "${header}" ${at} ${digits} got)
    if(NOT got STREQUAL want)
      rom_fail("header ${what} at offset ${offset} is ${got}, expected ${want}")
    endif()
  endforeach()
endfunction()

# Runs the runner with the given options on the image; ROM_OUT and ROM_ERR hold what it printed.
set(ROM_ENGINE_ARGS "")
if(DEFINED ENGINE)
  set(ROM_ENGINE_ARGS --engine ${ENGINE})
endif()
macro(rom_run)
  execute_process(
    COMMAND "${RUNNER}" ${ROM_ENGINE_ARGS} ${ARGN} "${ROM}"
    OUTPUT_VARIABLE ROM_OUT
    ERROR_VARIABLE ROM_ERR
    RESULT_VARIABLE rom_rc)
  if(NOT rom_rc EQUAL 0)
    rom_fail("pelko64-run ${ARGN} exited with ${rom_rc}:\n${ROM_ERR}")
  endif()
endmacro()

# OUT := the word that --mem printed for the hexadecimal address ADDR.
function(rom_mem ADDR OUT)
  string(TOUPPER "${ADDR}" addr)
  if(NOT ROM_OUT MATCHES "\\$${addr}: ([0-9A-F]+)")
    rom_fail("no --mem line for ${addr} in:\n${ROM_OUT}")
  endif()
  set(${OUT} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# OUT := a --regs line's value: `rom_reg(pc OUT)`, `rom_reg("gpr 02" OUT)` (low word),
# `rom_reg("cop0 12" OUT)`, `rom_reg("fgr 04" OUT)` (high and low word as "HI LO").
function(rom_reg NAME OUT)
  if(NAME MATCHES "^(gpr|fgr)")
    set(value "([0-9A-F]+ [0-9A-F]+)")
  else()
    set(value "([0-9A-F]+)")
  endif()
  if(NOT ROM_OUT MATCHES "(^|\n)${NAME} ${value}\n")
    rom_fail("no --regs line '${NAME}' in:\n${ROM_OUT}")
  endif()
  set(v "${CMAKE_MATCH_2}")
  if(NAME MATCHES "^gpr")
    string(REGEX REPLACE "^[0-9A-F]+ " "" v "${v}")
  endif()
  set(${OUT} "${v}" PARENT_SCOPE)
endfunction()

# OUT := the handler messages of the run ("message: TEXT" lines), one list entry each.
function(rom_messages OUT)
  string(REGEX MATCHALL "message: [^\n]*" lines "${ROM_ERR}")
  set(${OUT} "${lines}" PARENT_SCOPE)
endfunction()

# A short account of the run's messages for failure reports.
function(rom_message_summary OUT)
  rom_messages(lines)
  list(LENGTH lines count)
  if(count EQUAL 0)
    set(${OUT} "the run showed no message" PARENT_SCOPE)
  else()
    list(GET lines 0 first)
    set(${OUT} "the run showed ${count} messages, the first: ${first}" PARENT_SCOPE)
  endif()
endfunction()

# Judges a program built on the TEST_BEGIN/CHECK/TEST_END macros of roms/include/pelko64.inc
# after `rom_run(... --regs --mem 80000200 8)`.
function(rom_check_self_test)
  rom_mem(80000200 magic)
  rom_mem(80000204 passed)
  rom_mem(80000208 run)
  rom_mem(8000020C assembled)
  rom_mem(80000210 first)
  rom_mem(80000214 where)
  rom_mem(80000218 got)
  rom_mem(8000021C expected)
  rom_message_summary(messages)
  math(EXPR n_passed "0x${passed}")
  math(EXPR n_run "0x${run}")
  math(EXPR n_assembled "0x${assembled}")
  math(EXPR n_first "0x${first}")
  if(magic STREQUAL "4641494C")
    if(n_first GREATER 0)
      rom_fail("case ${n_first} of ${n_assembled} failed: got 0x${got}, expected 0x${expected} "
               "(its CHECK calls at 0x${where}: mips-linux-gnu-objdump -d roms/obj/${ROM_NAME}.elf"
               " shows it). ${n_passed} of ${n_run} cases passed, ${messages}.")
    endif()
    rom_fail("${n_run} of ${n_assembled} cases ran, ${n_passed} passed, none failed: "
             "some cases were skipped or ran twice, ${messages}.")
  elseif(NOT magic STREQUAL "50415353")
    rom_reg(pc pc)
    rom_fail("no result: the program did not reach its end (pc ${pc}, ${n_run} cases run), "
             "${messages}.")
  endif()
  if(n_assembled EQUAL 0 OR NOT n_passed EQUAL n_assembled OR NOT n_run EQUAL n_assembled)
    rom_fail("PASS with ${n_passed} passed, ${n_run} run of ${n_assembled} cases")
  endif()
  # The same result in registers: v0 the PASS word, s0 passed, s1 first failure, s2 run.
  foreach(pair "gpr 02;${magic}" "gpr 16;${passed}" "gpr 17;00000000" "gpr 18;${run}")
    list(GET pair 0 reg)
    list(GET pair 1 want)
    rom_reg("${reg}" value)
    if(NOT value STREQUAL want)
      rom_fail("register ${reg} holds ${value}, the result block says ${want}")
    endif()
  endforeach()
  rom_messages(lines)
  if(lines)
    rom_fail("all cases passed, but ${messages}")
  endif()
  message(STATUS "${ROM_NAME}: ${n_passed} of ${n_assembled} cases passed")
endfunction()
