# The tool tests run the real kavio-tool; test_acquire is created after this
# file is read, hence the deferred call.
cmake_language(DEFER CALL add_dependencies test_acquire kavio-tool)
# A scanner library whose faults the tests choose, loaded by the scanner helper.
find_path(KAVIO_SANE_INCLUDE sane/sane.h REQUIRED)
add_library(kavio_fake_sane MODULE ${CMAKE_CURRENT_LIST_DIR}/fake_sane/fake_sane.cpp)
target_include_directories(kavio_fake_sane SYSTEM PRIVATE ${KAVIO_SANE_INCLUDE})
cmake_language(DEFER CALL add_dependencies test_acquire kavio_fake_sane)
cmake_language(DEFER CALL target_compile_definitions test_acquire PRIVATE
    KAVIO_FAKE_SANE_PATH="$<TARGET_FILE:kavio_fake_sane>")
