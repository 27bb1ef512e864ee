# The GUI tests use QtTest's key clicks and signal spies; the process test runs
# the real kavio and kavio-tool, so both must be built first (test_shell is
# created after this file is read, hence the deferred calls).
find_package(Qt6 REQUIRED COMPONENTS Test)
set(KAVIO_TEST_EXTRA_LIBS Qt6::Test)
cmake_language(DEFER CALL add_dependencies test_shell kavio kavio-tool)
cmake_language(DEFER CALL target_compile_definitions test_shell PRIVATE
    KAVIO_PROGRAM_PATH="$<TARGET_FILE:kavio>" KAVIO_TOOL_PATH="$<TARGET_FILE:kavio-tool>")
# The search tests run the real index server against an archive of their own.
cmake_language(DEFER CALL add_dependencies test_shell kavio-indexd)
