# Usage: cmake -DNM=<nm> -DBINARY=<linked test binary> -P check_fiber_symbols.cmake
execute_process(COMMAND ${NM} ${BINARY} OUTPUT_VARIABLE symbols ERROR_VARIABLE errors
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${BINARY}: ${errors}")
endif()
string(REGEX MATCHALL "[ \t](swapcontext|getcontext|makecontext|setcontext)(@[^\n]*)?\n" found "${symbols}\n")
if(found)
  message(FATAL_ERROR "${BINARY} uses ucontext:${found}")
endif()
if(NOT symbols MATCHES "[ \t]jump_fcontext(@[^\n]*)?\n")
  message(FATAL_ERROR "${BINARY} does not link jump_fcontext")
endif()
