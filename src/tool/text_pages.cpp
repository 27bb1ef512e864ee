/*
 * Loads kavio-text-page.so on first request, from the program folder and then KAVIO_MODULE_DIR,
 * checks that it exports its start and draw functions, calls start, and keeps the draw function
 * for the rest of the run. The renderer handed out wraps Draw, which forwards the text, page size,
 * margin and pixel rows to the module.
 */
#include "tool/text_pages.h"

#include <dlfcn.h>

#include "imaging/file_readers.h"
#include "platform/program_folder.h"

namespace kavio::tool {

namespace {

using StartFn = bool (*)();
using DrawFn = bool (*)(const char*, std::size_t, int, int, int, std::uint8_t*, std::size_t);

DrawFn module_draw = nullptr;

// Reports false instead of calling through when no module has been loaded.
bool Draw(std::string_view text, int width, int height, int margin, std::uint8_t* rows, std::size_t stride) {
    return module_draw != nullptr && module_draw(text.data(), text.size(), width, height, margin, rows, stride);
}

}  // namespace

bool IsTextFile(const std::string& path) { return imaging::FileSniff(path).type == imaging::kTypeText; }

imaging::TextPageRenderer LoadTextPages(std::string* error) {
    // A failed load leaves module_draw null, so each later call searches again.
    if (module_draw == nullptr) {
        void* module = nullptr;
        std::string last;
        for (const std::string& dir : {platform::ProgramFolder(), std::string(KAVIO_MODULE_DIR)}) {
            if (dir.empty()) continue;
            module = ::dlopen((dir + "/kavio-text-page.so").c_str(), RTLD_NOW | RTLD_LOCAL);
            if (module != nullptr) break;
            last = ::dlerror();
        }
        if (module == nullptr) {
            if (error) *error = "text pages need kavio-text-page.so: " + last;
            // An empty renderer stands for failure; the reason is in error when one was passed.
            return {};
        }
        auto start = reinterpret_cast<StartFn>(::dlsym(module, "kavio_text_page_start"));
        auto draw = reinterpret_cast<DrawFn>(::dlsym(module, "kavio_text_page_draw"));
        if (start == nullptr || draw == nullptr || !start()) {
            if (error) *error = "kavio-text-page.so cannot draw text";
            return {};
        }
        module_draw = draw;  // the module stays loaded for the rest of the run
    }
    return imaging::MakeTextPageRenderer(&Draw);
}

}  // namespace kavio::tool
