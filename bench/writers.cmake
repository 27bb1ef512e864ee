# kavio-bench-writers: the TIFF and EPS writers from an uncompressed TIFF file.
if(TARGET kavio_writers)
  add_executable(kavio-bench-writers ${CMAKE_CURRENT_LIST_DIR}/writers_bench.cpp)
  kavio_warnings(kavio-bench-writers)
  target_link_libraries(kavio-bench-writers PRIVATE kavio_writers)
endif()
