// The text page as a module kavio-tool loads when it meets a text file, so
// the tool's other commands never load Qt. C entry points only: the tool finds
// them with dlsym.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/text/module_application.h"
#include "platform/text/text_page.h"

extern "C" {

// Fonts need a GUI application object; see StartModuleApplication.
__attribute__((visibility("default"))) bool kavio_text_page_start() {
    return kavio::platform::StartModuleApplication();
}

__attribute__((visibility("default"))) bool kavio_text_page_draw(const char* text, std::size_t size, int width,
                                                                 int height, int margin, std::uint8_t* bgr_rows,
                                                                 std::size_t stride) {
    return kavio::platform::DrawTextPage(std::string_view(text, size), width, height, margin, bgr_rows, stride);
}

}  // extern "C"
