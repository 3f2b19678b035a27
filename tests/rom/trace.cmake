# rom.NAME.trace: the trace of the first 700000 counts (a frame tick, and for the demo the
# interrupt it raises, included) through the hooked loop. It must be byte for byte the trace the
# runner has always written (TRACE_SHA256, recorded from the earlier, separately written traced
# loop), one line per counted instruction, and leave the machine exactly as the untraced loop
# leaves it at the same count.
include("${CMAKE_CURRENT_LIST_DIR}/RomTest.cmake")
if(NOT DEFINED TRACE_SHA256)
  message(FATAL_ERROR "trace.cmake: TRACE_SHA256 is not set")
endif()
set(count 700000)
set(trace "${WORK_DIR}/trace.txt")
file(REMOVE "${trace}")
rom_run(--instructions ${count} --trace "${trace}" --trace-limit ${count} --regs)
set(traced_regs "${ROM_OUT}")
rom_run(--instructions ${count} --regs)
if(NOT traced_regs STREQUAL ROM_OUT)
  rom_fail("the traced run ends in another state than the untraced one:\n${traced_regs}\n"
           "untraced:\n${ROM_OUT}")
endif()
file(STRINGS "${trace}" lines REGEX "^[0-9A-F]+: ")
list(LENGTH lines n)
if(NOT n EQUAL count)
  rom_fail("the trace has ${n} lines for ${count} counted instructions")
endif()
file(SHA256 "${trace}" sha)
if(NOT sha STREQUAL TRACE_SHA256)
  rom_fail("the trace changed: sha256 ${sha}, expected ${TRACE_SHA256}")
endif()
file(REMOVE "${trace}")
