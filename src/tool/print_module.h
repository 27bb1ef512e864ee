// The PDF sink of kavio-tool's print command. Qt's printing lives in a module
// loaded on first need, so the tool's other commands stay free of it.
#pragma once

#include <memory>
#include <string>

#include "output/print_plan.h"

namespace kavio::tool {

struct PdfRequest {
    std::string path;
    int dpi = 300;
    bool landscape = false;
    bool gray = false;
};

// Loads the module (once) and opens a PDF sink; null, with the reason in
// error, when the module cannot be loaded. Call it on the main thread.
std::unique_ptr<output::PageSink, void (*)(output::PageSink*)> OpenPdfSink(const PdfRequest& request,
                                                                           std::string* error);

// Ends Qt's application once every sink is freed.
void ClosePrinting();

}  // namespace kavio::tool
