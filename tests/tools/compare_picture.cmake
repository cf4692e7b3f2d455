# Draws a scenario's timeline again and compares it with the picture committed
# beside the scenario, so that the README never shows a stale one.
# cmake -DREPLAY=<tool> -DSCENARIO=<file.txt> -DPICTURE=<file.svg> -DDRAWN=<scratch.svg> -P compare_picture.cmake
execute_process(COMMAND "${REPLAY}" --svg "${DRAWN}" "${SCENARIO}" OUTPUT_QUIET
                RESULT_VARIABLE code TIMEOUT 60)
if(NOT code STREQUAL "0")
  message(FATAL_ERROR "tideloom-replay --svg ${SCENARIO}: exit code ${code}")
endif()
file(READ "${PICTURE}" committed)
file(READ "${DRAWN}" drawn)
if(NOT committed STREQUAL drawn)
  message(FATAL_ERROR "${PICTURE} is not what tideloom-replay draws now; draw it again with\n"
                      "  tideloom-replay --svg ${PICTURE} ${SCENARIO}")
endif()
