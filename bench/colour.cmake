# kavio-bench-colour: the colour engine from and to uncompressed TIFF files.
if(TARGET kavio_colour)
  add_executable(kavio-bench-colour ${CMAKE_CURRENT_LIST_DIR}/colour_bench.cpp)
  kavio_warnings(kavio-bench-colour)
  target_link_libraries(kavio-bench-colour PRIVATE kavio_colour)
endif()
