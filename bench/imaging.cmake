# kavio-bench-jpeg: makes the test pictures and times in-process JPEG decoding.
if(TARGET kavio_imaging)
  add_executable(kavio-bench-jpeg ${CMAKE_CURRENT_LIST_DIR}/jpeg_bench.cpp)
  kavio_warnings(kavio-bench-jpeg)
  target_link_libraries(kavio-bench-jpeg PRIVATE kavio_imaging)
endif()
