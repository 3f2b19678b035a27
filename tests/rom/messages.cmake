# rom.messages: roms/messages.S shows the SYNC message once a turn and counts its turns. After
# 20000 counts (the first SYNC is count 24, a turn 3006 counts) six turns have finished and the
# seventh has shown its message.
include("${CMAKE_CURRENT_LIST_DIR}/RomTest.cmake")
rom_check_header()
rom_run(--instructions 20000 --mem 80000200 1)
rom_mem(80000200 turns)
rom_messages(messages)
list(LENGTH messages shown)
if(NOT turns STREQUAL "00000006" OR NOT shown EQUAL 7)
  rom_fail("${turns} turns and ${shown} messages, expected 6 and 7")
endif()
list(REMOVE_DUPLICATES messages)
if(NOT messages STREQUAL "message: SYNC multi proc instruction do we need it?")
  rom_fail("unexpected messages: ${messages}")
endif()
