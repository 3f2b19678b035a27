# cli.rdram: the --rdram dump of roms/cputest.S after it has finished, checked word by word
# against what --mem reads through the page table from the same run, against the signature the
# program leaves at RESULT_BASE (0x80000200: "PASS", then its case counts) and byte for byte
# against the program that the boot code copies from image offset 0x1000 to RDRAM 0x400.
#   -DRUNNER=pelko64-run -DENGINE=interpreter|recompiler -DROM=cputest.z64 -DDUMP=<file to write>
file(REMOVE "${DUMP}")
execute_process(
  COMMAND "${RUNNER}" --engine ${ENGINE} -q --instructions 200000 --rdram "${DUMP}" --mem 80000200 8 "${ROM}"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pelko64-run exited with ${rc}:\n${err}")
endif()
if(NOT EXISTS "${DUMP}")
  message(FATAL_ERROR "${DUMP} was not written")
endif()
file(SIZE "${DUMP}" size)
if(NOT size EQUAL 4194304)
  message(FATAL_ERROR "the dump has ${size} bytes, expected the 4194304 of RDRAM")
endif()

# The words at RDRAM 0x200..0x21F in the dump and in the --mem lines.
file(READ "${DUMP}" block OFFSET 512 LIMIT 32 HEX)
string(TOUPPER "${block}" block)
foreach(i RANGE 7)
  math(EXPR at "${i} * 8")
  math(EXPR address "0x80000200 + ${i} * 4" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${address}" 2 -1 address)
  string(TOUPPER "${address}" address)
  string(SUBSTRING "${block}" ${at} 8 dumped)
  if(NOT out MATCHES "\\$${address}: ([0-9A-F]+)\n")
    message(FATAL_ERROR "no --mem line for ${address} in:\n${out}")
  endif()
  if(NOT dumped STREQUAL CMAKE_MATCH_1)
    message(FATAL_ERROR "the dump holds ${dumped} at ${address}, --mem read ${CMAKE_MATCH_1}")
  endif()
endforeach()
string(SUBSTRING "${block}" 0 8 magic)
if(NOT magic STREQUAL "50415353")
  message(FATAL_ERROR "the dump holds ${magic} at RESULT_BASE, expected 50415353 (PASS)")
endif()

file(READ "${DUMP}" program OFFSET 1024 LIMIT 256 HEX)
file(READ "${ROM}" image OFFSET 4096 LIMIT 256 HEX)
if(NOT program STREQUAL image)
  message(FATAL_ERROR "RDRAM 0x400 in the dump:\n${program}\nimage offset 0x1000:\n${image}")
endif()
