# The tests encode small JPEG fixtures themselves and run the real kavio-tool;
# test_fileops is created after this file is read, hence the deferred call.
pkg_check_modules(KAVIO_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
set(KAVIO_TEST_EXTRA_LIBS PkgConfig::KAVIO_TURBOJPEG)
cmake_language(DEFER CALL add_dependencies test_fileops kavio-tool)
