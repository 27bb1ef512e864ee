# kavio-bench-acquire: makes NEF files and times scanning and raw decoding in-process.
if(TARGET kavio_acquire)
  add_executable(kavio-bench-acquire ${CMAKE_CURRENT_LIST_DIR}/acquire_bench.cpp)
  kavio_warnings(kavio-bench-acquire)
  target_include_directories(kavio-bench-acquire PRIVATE ${CMAKE_SOURCE_DIR}/tests/imaging)
  target_link_libraries(kavio-bench-acquire PRIVATE kavio_acquire)
endif()
