# kavio-bench-search: the local quick find over an image list already in
# memory, as the browser runs it, with its caption cache.
if(TARGET kavio_search)
  add_executable(kavio-bench-search ${CMAKE_CURRENT_LIST_DIR}/search_bench.cpp)
  kavio_warnings(kavio-bench-search)
  target_link_libraries(kavio-bench-search PRIVATE kavio_search)
endif()
