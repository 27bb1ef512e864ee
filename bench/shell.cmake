# kavio-bench-shell-thumbs: a page of thumbnails through the shell's worker-pool loader.
if(TARGET kavio_shell)
  add_executable(kavio-bench-shell-thumbs ${CMAKE_CURRENT_LIST_DIR}/shell_thumbs_bench.cpp)
  kavio_warnings(kavio-bench-shell-thumbs)
  target_link_libraries(kavio-bench-shell-thumbs PRIVATE kavio_shell)
endif()
