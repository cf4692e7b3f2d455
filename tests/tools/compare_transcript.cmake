# Runs tideloom-replay on a scenario and compares all it prints with the
# transcript committed beside it: stdout exactly, stderr empty, exit code 0.
# cmake -DREPLAY=<tool> -DSCENARIO=<file.txt> -DEXPECTED=<file.expected> [-DFROM_STDIN=ON] -P compare_transcript.cmake
if(FROM_STDIN)
  execute_process(COMMAND "${REPLAY}" INPUT_FILE "${SCENARIO}" OUTPUT_VARIABLE printed
                  ERROR_VARIABLE complaints RESULT_VARIABLE code TIMEOUT 60)
else()
  execute_process(COMMAND "${REPLAY}" "${SCENARIO}" OUTPUT_VARIABLE printed
                  ERROR_VARIABLE complaints RESULT_VARIABLE code TIMEOUT 60)
endif()
file(READ "${EXPECTED}" expected)
if(NOT code STREQUAL "0" OR NOT complaints STREQUAL "" OR NOT printed STREQUAL expected)
  message(FATAL_ERROR "tideloom-replay ${SCENARIO}: exit code ${code}\n"
                      "--- expected\n${expected}--- printed\n${printed}--- stderr\n${complaints}")
endif()
