# kavio-bench-captions: caption read and in-place save against exiftool and exiv2.
if(TARGET kavio_metadata)
  pkg_check_modules(KAVIO_BENCH_TURBOJPEG IMPORTED_TARGET libturbojpeg)
  if(KAVIO_BENCH_TURBOJPEG_FOUND)
    add_executable(kavio-bench-captions ${CMAKE_CURRENT_LIST_DIR}/caption_bench.cpp)
    kavio_warnings(kavio-bench-captions)
    target_link_libraries(kavio-bench-captions PRIVATE kavio_metadata PkgConfig::KAVIO_BENCH_TURBOJPEG)
  endif()
endif()
