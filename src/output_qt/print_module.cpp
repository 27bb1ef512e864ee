// Print pages to PDF as a module kavio-tool loads for its print command only,
// so the tool's other commands never load Qt. C entry points: the tool finds
// them with dlsym; the sink is used through its virtual functions.
#include "output_qt/print_sinks.h"
#include "platform/text/module_application.h"

extern "C" {

// Fonts need a GUI application object; see StartModuleApplication.
__attribute__((visibility("default"))) bool kavio_print_start() { return kavio::platform::StartModuleApplication(); }

// Ends the application kavio_print_start made, before the process exits.
__attribute__((visibility("default"))) void kavio_print_stop() { kavio::platform::StopModuleApplication(); }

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
