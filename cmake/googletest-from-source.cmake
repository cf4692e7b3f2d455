# GoogleTest for a Windows target. Debian packages no GoogleTest built for
# MinGW-w64, so its sources are built here with the cross compiler; where no
# sources are found (Visual Studio with a package manager), an installed one is used.
set(TIDELOOM_GOOGLETEST_SOURCE /usr/src/googletest
    CACHE PATH "GoogleTest sources to build for the Windows target")

if(NOT EXISTS ${TIDELOOM_GOOGLETEST_SOURCE}/CMakeLists.txt)
  find_package(GTest REQUIRED)
  return()
endif()

set(INSTALL_GTEST OFF CACHE BOOL "Install GoogleTest with tideloom")
# Matches CMake's default dynamic MSVC runtime; MinGW ignores it.
set(gtest_force_shared_crt ON CACHE BOOL "Build GoogleTest against the DLL C runtime")

# GoogleTest is not ours to hold to our warning flags: build it with its own.
get_directory_property(tideloom_saved_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
add_subdirectory(${TIDELOOM_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${tideloom_saved_options}")

# Newer GoogleTest sources name these themselves; older ones do not.
foreach(library gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${library})
    add_library(GTest::${library} ALIAS ${library})
  endif()
endforeach()

# Listing a test program's cases means starting it under the emulator: do that
# when ctest runs, where a Wine prefix and a display exist, not while building.
if(CMAKE_CROSSCOMPILING)
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
