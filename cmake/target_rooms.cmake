# Writes ${CMAKE_BINARY_DIR}/target_rooms.txt: each target of the build and the
# folder, relative to the source tree, that made it, one "target folder" a line;
# tests/check_room_edges.py reads it beside CMake's graph of the targets.
function(tideloom_collect_rooms directory out)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  file(RELATIVE_PATH room ${PROJECT_SOURCE_DIR} ${directory})
  set(lines "")
  foreach(target IN LISTS targets)
    string(APPEND lines "${target} ${room}\n")
  endforeach()
  get_property(children DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    tideloom_collect_rooms(${child} child_lines)
    string(APPEND lines "${child_lines}")
  endforeach()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

tideloom_collect_rooms(${PROJECT_SOURCE_DIR} tideloom_target_rooms)
file(WRITE ${CMAKE_BINARY_DIR}/target_rooms.txt "${tideloom_target_rooms}")
