// Print pages to PDF as a module kavio-tool loads for its print command only,
// so the tool's other commands never load Qt. C entry points: the tool finds
// them with dlsym; the sink is used through its virtual functions.
#include <QGuiApplication>

#include "output_qt/print_sinks.h"

namespace {
QGuiApplication* application = nullptr;  // lives until the process ends
}  // namespace

extern "C" {

// Fonts need a GUI application object; makes one (without a screen) when the
// process has none. Call it on the main thread before drawing.
__attribute__((visibility("default"))) bool kavio_print_start() {
    if (QCoreApplication::instance() != nullptr) return qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "kavio-tool";
    static char* argv[] = {name, nullptr};
    application = new QGuiApplication(argc, argv);
    return true;
}

// Ends the application made by kavio_print_start, so Qt's helper threads
// are gone before the process exits (leak checkers stop every thread then).
__attribute__((visibility("default"))) void kavio_print_stop() {
    delete application;
    application = nullptr;
}

// A PDF sink on A4 paper without margins; free it with kavio_print_free.
__attribute__((visibility("default"))) kavio::output::PageSink* kavio_print_open_pdf(const char* path, int dpi,
                                                                                     int landscape, int gray) {
    kavio::output_qt::PdfOptions options;
    options.path = QString::fromLocal8Bit(path);
    options.dpi = dpi;
    options.landscape = landscape != 0;
    options.gray = gray != 0;
    return new kavio::output_qt::PdfFileSink(options);
}

__attribute__((visibility("default"))) void kavio_print_free(kavio::output::PageSink* sink) { delete sink; }

}  // extern "C"
