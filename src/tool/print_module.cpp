/*
 * Loads kavio-print.so on the first request for a PDF sink and hands out sinks built by the
 * module. Load searches the program folder, then KAVIO_MODULE_DIR, resolves the start, open and
 * free functions and calls start; only after that are the pointers kept in the file's statics,
 * which later calls reuse. Each sink from OpenPdfSink carries FreeSink as its deleter, so freeing
 * goes back into the module, and ClosePrinting calls the module's stop function when it exports
 * one.
 */
#include "tool/print_module.h"

#include <dlfcn.h>

#include "platform/program_folder.h"

namespace kavio::tool {

namespace {

using StartFn = bool (*)();
using OpenFn = output::PageSink* (*)(const char*, int, int, int);
using FreeFn = void (*)(output::PageSink*);

OpenFn module_open = nullptr;
FreeFn module_free = nullptr;
using StopFn = void (*)();
StopFn module_stop = nullptr;

void NoFree(output::PageSink*) {}
void FreeSink(output::PageSink* sink) {
    if (module_free) module_free(sink);
}

bool Load(std::string* error) {
    // A non-null module_open marks a finished load; a failed load keeps it null, so the next call
    // tries again.
    if (module_open != nullptr) return true;
    void* module = nullptr;
    std::string last;
    for (const std::string& dir : {platform::ProgramFolder(), std::string(KAVIO_MODULE_DIR)}) {
        if (dir.empty()) continue;
        module = ::dlopen((dir + "/kavio-print.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module != nullptr) break;
        // Only the last dlopen failure reaches the message.
        last = ::dlerror();
    }
    if (module == nullptr) {
        if (error) *error = "printing needs kavio-print.so: " + last;
        return false;
    }
    auto start = reinterpret_cast<StartFn>(::dlsym(module, "kavio_print_start"));
    auto open = reinterpret_cast<OpenFn>(::dlsym(module, "kavio_print_open_pdf"));
    auto release = reinterpret_cast<FreeFn>(::dlsym(module, "kavio_print_free"));
    if (start == nullptr || open == nullptr || release == nullptr || !start()) {
        if (error) *error = "kavio-print.so cannot print";
        return false;
    }
    module_open = open;  // the module stays loaded for the rest of the run
    module_free = release;
    // kavio_print_stop may be absent; ClosePrinting then does nothing.
    module_stop = reinterpret_cast<StopFn>(::dlsym(module, "kavio_print_stop"));
    return true;
}

}  // namespace

void ClosePrinting() {
    if (module_stop) module_stop();
}

std::unique_ptr<output::PageSink, void (*)(output::PageSink*)> OpenPdfSink(const PdfRequest& request,
                                                                           std::string* error) {
    // The null result gets NoFree so the deleter is never a null function pointer.
    if (!Load(error)) return {nullptr, &NoFree};
    return {module_open(request.path.c_str(), request.dpi, request.landscape ? 1 : 0, request.gray ? 1 : 0), &FreeSink};
}

}  // namespace kavio::tool
