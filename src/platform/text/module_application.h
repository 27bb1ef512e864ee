// The GUI application object of the Qt modules kavio-tool loads for a command
// (the text page, printing): fonts need one, and the tool has none of its own.
#pragma once

#include <QCoreApplication>
#include <QGuiApplication>

namespace kavio::platform {

inline QGuiApplication*& ModuleApplication() {
    static QGuiApplication* application = nullptr;  // made here, or owned by the host process
    return application;
}

// Makes an application (without a screen) when the process has none; false when
// the process already runs a non-GUI one. Call it on the main thread before drawing.
inline bool StartModuleApplication() {
    if (QCoreApplication::instance() != nullptr) return qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "kavio-tool";
    static char* argv[] = {name, nullptr};
    ModuleApplication() = new QGuiApplication(argc, argv);
    return true;
}

// Ends an application StartModuleApplication made, so Qt's helper threads are gone
// before the process exits (leak checkers stop every thread then).
inline void StopModuleApplication() {
    delete ModuleApplication();
    ModuleApplication() = nullptr;
}

}  // namespace kavio::platform
