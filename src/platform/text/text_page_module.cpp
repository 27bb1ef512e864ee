// The text page as a module kavio-tool loads when it meets a text file, so
// the tool's other commands never load Qt. C entry points only: the tool finds
// them with dlsym.
#include <QGuiApplication>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/text/text_page.h"

namespace {
QGuiApplication* application = nullptr;  // lives until the process ends
}  // namespace

extern "C" {

// Fonts need a GUI application object; makes one (without a screen) when the
// process has none. Call it on the main thread before drawing.
__attribute__((visibility("default"))) bool kavio_text_page_start() {
    if (QCoreApplication::instance() != nullptr) return qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "kavio-tool";
    static char* argv[] = {name, nullptr};
    application = new QGuiApplication(argc, argv);
    return true;
}

__attribute__((visibility("default"))) bool kavio_text_page_draw(const char* text, std::size_t size, int width,
                                                                 int height, int margin, std::uint8_t* bgr_rows,
                                                                 std::size_t stride) {
    return kavio::platform::DrawTextPage(std::string_view(text, size), width, height, margin, bgr_rows, stride);
}

}  // extern "C"
