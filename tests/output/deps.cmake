# The tool tests run the real kavio-tool; test_output is created after this
# file is read, hence the deferred call.
cmake_language(DEFER CALL add_dependencies test_output kavio-tool)
