# The caption tests encode small JPEG fixtures themselves.
pkg_check_modules(KAVIO_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
set(KAVIO_TEST_EXTRA_LIBS PkgConfig::KAVIO_TURBOJPEG)
