# Cross build for 64-bit Windows with Debian's MinGW-w64 (the posix-threads
# variant, which std::thread and std::mutex need), run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TIDELOOM_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TIDELOOM_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TIDELOOM_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TIDELOOM_MINGW_PREFIX}-windres)

# Appended to, so that a project built with this file can add the prefixes it installed into.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TIDELOOM_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GetFiberData and GetCurrentFiber read the thread block at a fixed gs offset;
# GCC 12 takes such a small constant address for a null pointer's neighbour and
# warns wrongly when they are inlined. A zero page size tells it otherwise.
set(CMAKE_C_FLAGS_INIT "--param=min-pagesize=0")
set(CMAKE_CXX_FLAGS_INIT "--param=min-pagesize=0")

# A fully static C++ runtime and winpthread: each .exe runs on a bare Windows
# or Wine with nothing beside it but system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# No import libraries by default: each target names the system DLLs it needs.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "Libraries linked into every C target")
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "Libraries linked into every C++ target")

# Lets ctest and gtest_discover_tests start the test programs on this Linux host.
find_program(TIDELOOM_WINE NAMES wine)
if(TIDELOOM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TIDELOOM_WINE})
endif()
