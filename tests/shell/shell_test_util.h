// A QApplication for the GUI tests and a scratch working folder.
#pragma once

#include <QApplication>
#include <filesystem>
#include <string>

#include "../core/app_test_util.h"

namespace kavio::testing {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "test_shell";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

inline std::string BinaryDir() {
    const char* dir = std::getenv("KAVIO_BINARY_DIR");
    return dir != nullptr ? dir : KAVIO_BINARY_DIR;
}

}  // namespace kavio::testing
