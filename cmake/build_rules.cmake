# The build's rules, each written once: which rooms a face builds, how a target
# gets the platform, how a GoogleTest program becomes CTest cases.

# Adds the rooms named after `face` when this build is of that face: BOTH, LINUX
# (our layer stands in for the platform) or WINDOWS (the real system headers).
function(tideloom_add_rooms face)
  if(NOT face MATCHES "^(BOTH|LINUX|WINDOWS)$")
    message(FATAL_ERROR "tideloom_add_rooms: face must be BOTH, LINUX or WINDOWS, not '${face}'")
  endif()
  if((face STREQUAL "LINUX" AND WIN32) OR (face STREQUAL "WINDOWS" AND NOT WIN32))
    return()
  endif()
  foreach(room IN LISTS ARGN)
    add_subdirectory(${room})
  endforeach()
endfunction()

# Links `target` to the platform. On Linux that is our layer: the program's variant,
# or with TEST_CLOCK the one that carries the virtual clock, the failure switches
# and the leak counters. On Windows the runtime already names the system libraries.
function(tideloom_link_platform target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "TEST_CLOCK" "" "")
  if(WIN32)
    return()
  endif()
  if(arg_TEST_CLOCK)
    target_link_libraries(${target} PUBLIC tideloom_platform_testing)
  else()
    target_link_libraries(${target} PUBLIC tideloom_platform)
  endif()
endfunction()

# Makes each test of the GoogleTest program `target` a CTest case in a process of
# its own, as the runtime's and the layer's state is process-wide. PREFIX starts
# the cases' names, TIMEOUT bounds each case in seconds (120 unless given), LABEL
# marks them for `ctest -L`.
function(tideloom_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX;TIMEOUT;LABEL" "")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  set(properties TIMEOUT ${arg_TIMEOUT})
  if(arg_LABEL)
    list(APPEND properties LABELS ${arg_LABEL})
  endif()
  target_link_libraries(${target} PRIVATE GTest::gtest_main)
  # Line tables are all that a test's failure needs: full debug information of
  # GoogleTest's expansions is a fifth of a test file's compile time.
  target_compile_options(${target} PRIVATE -g1)
  # Tests run the libraries' plain object code, linked without optimising across
  # files, which would cost seconds a link: the benchmarks measure the optimised form.
  set_target_properties(${target} PROPERTIES INTERPROCEDURAL_OPTIMIZATION OFF)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${target} PRIVATE -fno-lto)
  endif()
  # Listing the cases starts the program, under Valgrind or Wine for some: a wide bound.
  gtest_discover_tests(${target} TEST_PREFIX "${arg_PREFIX}" DISCOVERY_TIMEOUT 120
                       PROPERTIES ${properties})
endfunction()
