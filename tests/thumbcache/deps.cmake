# The tool test runs the real kavio-tool; test_thumbcache is created after this
# file is read, hence the deferred call.
cmake_language(DEFER CALL add_dependencies test_thumbcache kavio-tool)
