# The tool tests run the real kavio-tool; test_acquire is created after this
# file is read, hence the deferred call.
cmake_language(DEFER CALL add_dependencies test_acquire kavio-tool)
