# The process tests run the real kavio-starter; test_starter is created after this
# file is read, hence the deferred calls.
cmake_language(DEFER CALL add_dependencies test_starter kavio-starter)
cmake_language(DEFER CALL target_compile_definitions test_starter PRIVATE
    KAVIO_STARTER_PATH="$<TARGET_FILE:kavio-starter>")
