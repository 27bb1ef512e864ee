# The Lab and separation checks use LittleCMS as an independent oracle and
# run tificc; the engine library already links lcms2.
# The tool tests run the real kavio-tool; test_colour is created after this
# file is read, hence the deferred call.
cmake_language(DEFER CALL add_dependencies test_colour kavio-tool)
# The screen-profile test sets the root window's property itself through libxcb.
pkg_check_modules(KAVIO_TEST_XCB REQUIRED IMPORTED_TARGET xcb)
set(KAVIO_TEST_EXTRA_LIBS PkgConfig::KAVIO_TEST_XCB)
