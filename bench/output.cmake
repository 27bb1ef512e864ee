# kavio-bench-slide-show: the next picture of a slide show on screen after the key.
if(TARGET kavio_shell)
  add_executable(kavio-bench-slide-show ${CMAKE_CURRENT_LIST_DIR}/slide_show_bench.cpp)
  kavio_warnings(kavio-bench-slide-show)
  target_link_libraries(kavio-bench-slide-show PRIVATE kavio_shell)
endif()
