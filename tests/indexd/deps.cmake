# The end-to-end tests write captions with kavio-tool, run kavio-indexd and
# the client's search, and encode their JPEG fixtures themselves.
pkg_check_modules(KAVIO_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
set(KAVIO_TEST_EXTRA_LIBS PkgConfig::KAVIO_TURBOJPEG)
cmake_language(DEFER CALL add_dependencies test_indexd kavio-tool kavio-indexd)
