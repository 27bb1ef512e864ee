# kavio-bench-chain-crash: kill -9 during stores into pictures' appended chains.
if(TARGET kavio_thumbcache)
  add_executable(kavio-bench-chain-crash ${CMAKE_CURRENT_LIST_DIR}/chain_store_crash.cpp)
  kavio_warnings(kavio-bench-chain-crash)
  target_link_libraries(kavio-bench-chain-crash PRIVATE kavio_thumbcache)
endif()
