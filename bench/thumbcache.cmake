# kavio-bench-thumbs: warm and cold thumbnail pages and stored-preview opens.
if(TARGET kavio_thumbcache)
  add_executable(kavio-bench-thumbs ${CMAKE_CURRENT_LIST_DIR}/thumbcache_bench.cpp)
  kavio_warnings(kavio-bench-thumbs)
  find_package(Threads REQUIRED)
  target_link_libraries(kavio-bench-thumbs PRIVATE kavio_thumbcache Threads::Threads)
endif()
