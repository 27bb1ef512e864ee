# kavio-bench-editor: the selection mask of a large picture.
if(TARGET kavio_editor)
  add_executable(kavio-bench-editor ${CMAKE_CURRENT_LIST_DIR}/editor_bench.cpp)
  kavio_warnings(kavio-bench-editor)
  target_link_libraries(kavio-bench-editor PRIVATE kavio_editor)
endif()
