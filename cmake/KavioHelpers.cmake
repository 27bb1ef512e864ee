# Warnings are errors in our own code only; third-party headers come in as SYSTEM.
set(KAVIO_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
# GCC 12 at -O2/-O3 reports impossible overlaps inside std::string's own inlined
# copies (-Wrestrict); those are false alarms in library code, not in ours.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND KAVIO_WARNINGS -Wno-restrict)
endif()

# kavio_library(NAME [DEPS ...]): static library kavio_NAME from every .cpp in the
# current folder, include root src/, linked PUBLIC to the given kavio_ libraries.
function(kavio_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(kavio_${name} STATIC ${sources})
  target_include_directories(kavio_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(kavio_${name} PRIVATE ${KAVIO_WARNINGS})
  foreach(dep ${ARG_DEPS})
    target_link_libraries(kavio_${name} PUBLIC kavio_${dep})
  endforeach()
endfunction()

# kavio_warnings(TARGET): apply our warning set to an executable or test.
function(kavio_warnings target)
  target_compile_options(${target} PRIVATE ${KAVIO_WARNINGS})
endfunction()
