# The send tests encode small JPEG fixtures themselves. The tool tests run the
# real kavio-tool; test_output is created after this file is read, hence the
# deferred call.
pkg_check_modules(KAVIO_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
list(APPEND KAVIO_TEST_EXTRA_LIBS PkgConfig::KAVIO_TURBOJPEG)
cmake_language(DEFER CALL add_dependencies test_output kavio-tool)
