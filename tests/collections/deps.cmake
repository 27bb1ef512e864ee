# The tool tests run the real kavio-tool; test_collections is created after
# this file is read, hence the deferred call.
cmake_language(DEFER CALL add_dependencies test_collections kavio-tool)
