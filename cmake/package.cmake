# `cmake --install`: the runtime's public headers under <tideloom/...>, its
# libraries (on Linux our layer, its GTK screen and main() too) and the CMake
# package, so that a program outside the tree writes only
#   find_package(tideloom CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE tideloom::runtime)
# with its own main(), or tideloom::wwinmain when its entry is wWinMain. On
# Linux its tests ask for COMPONENTS testing and link tideloom::testing.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(tideloom_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tideloom)
set(tideloom_installed_targets tideloom_runtime tideloom_program tideloom_wwinmain)
# Every header in runtime/include/tideloom/ is public, so every one is installed.
file(GLOB tideloom_installed_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/runtime/include/tideloom/*.h)
if(NOT WIN32)
  list(APPEND tideloom_installed_targets
    tideloom_platform_headers tideloom_platform tideloom_screen_gtk tideloom_entry)
  # <tideloom/platform.h> includes it beside itself; the screen seam serves this
  # tree's tests only.
  list(APPEND tideloom_installed_headers ${PROJECT_SOURCE_DIR}/platform/include/win32_layer.h)
  # The debugger's listing of parked tasks: `source` it in gdb, then `tideloom-tasks`.
  install(FILES ${PROJECT_SOURCE_DIR}/tools/gdb/tideloom_tasks.py
          DESTINATION ${CMAKE_INSTALL_DATADIR}/tideloom/gdb)
  set(TIDELOOM_PACKAGE_USES_LAYER ON)
  # The component testing: tideloom::testing, the kit of kit/ with the layer's
  # testing variant; <tideloom/program_driver.h> includes the test clock's header beside itself.
  list(APPEND tideloom_installed_targets tideloom_platform_testing tideloom_test_kit tideloom_testing)
  list(APPEND tideloom_installed_headers ${PROJECT_SOURCE_DIR}/platform/include/testing.h
                                         ${PROJECT_SOURCE_DIR}/kit/include/tideloom/program_driver.h
                                         ${PROJECT_SOURCE_DIR}/kit/include/tideloom/program_test.h)
  set(TIDELOOM_PACKAGE_HAS_TESTING ON)
else()
  set(TIDELOOM_PACKAGE_USES_LAYER OFF)
  set(TIDELOOM_PACKAGE_HAS_TESTING OFF)
endif()

# The trace of the runtime's decisions, on both faces: tideloom::trace, its
# headers under <tideloom/trace/...>.
if(TARGET tideloom_trace)
  list(APPEND tideloom_installed_targets tideloom_trace)
  set_target_properties(tideloom_trace PROPERTIES EXPORT_NAME trace)
  set(tideloom_trace_headers decision_kinds.h decision_recorder.h spawn_names.h still_waiting.h task_timeline.h
                             chrome_trace.h svg_timeline.h)
  list(TRANSFORM tideloom_trace_headers PREPEND ${PROJECT_SOURCE_DIR}/tools/trace/)
  install(FILES ${tideloom_trace_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tideloom/trace)
endif()

# Inside the package the pieces are tideloom::runtime_core and the like;
# tideloom::runtime and tideloom::wwinmain are the ones a consumer names.
set_target_properties(tideloom_runtime PROPERTIES EXPORT_NAME runtime_core)
if(NOT WIN32)
  set_target_properties(tideloom_platform_headers PROPERTIES EXPORT_NAME platform_headers)
  set_target_properties(tideloom_platform PROPERTIES EXPORT_NAME platform)
  set_target_properties(tideloom_screen_gtk PROPERTIES EXPORT_NAME screen_gtk)
  set_target_properties(tideloom_entry PROPERTIES EXPORT_NAME entry)
  set_target_properties(tideloom_platform_testing PROPERTIES EXPORT_NAME platform_testing)
  set_target_properties(tideloom_test_kit PROPERTIES EXPORT_NAME test_kit)
  set_target_properties(tideloom_testing PROPERTIES EXPORT_NAME testing)
endif()

install(TARGETS ${tideloom_installed_targets} EXPORT tideloom-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${tideloom_installed_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tideloom)
install(EXPORT tideloom-targets NAMESPACE tideloom:: DESTINATION ${tideloom_package_dir})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tideloom-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tideloom-config.cmake INSTALL_DESTINATION ${tideloom_package_dir})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tideloom-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tideloom-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/tideloom-config-version.cmake
        DESTINATION ${tideloom_package_dir})
# The cross build's toolchain file, so that a program outside the tree can be
# configured for Windows against an install of the windows preset.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake DESTINATION ${tideloom_package_dir})
