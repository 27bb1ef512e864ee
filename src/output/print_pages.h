// Printing pictures through a loaded template: pages of cells filled row by
// row, each page composed as a plan (decorations, then the cells) and handed
// to a sink that draws it on a printer, into a PDF or onto a preview.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/open_image.h"
#include "metadata/text_template.h"
#include "output/print_layout.h"
#include "output/print_plan.h"

namespace kavio::output {

struct PrintRun {
    bool gray = false;  // "Print in B/W"
    std::string user_name;
    std::string folder_name;  // display name of the folder the pictures come from
    // Asked once when a page text holds "#TIT"; none cancels the run.
    std::function<std::optional<std::string>()> ask_title;
    // Told after every cell (cells done, cells in all); false cancels.
    std::function<bool(int done, int total)> progress;
    metadata::TemplateContext context;
};

struct PrintReport {
    bool ok = false;
    bool cancelled = false;
    int pages = 0;          // pages the run had
    int pages_printed = 0;  // pages that reached the device
    int pages_lost = 0;     // pages whose job could not be started or ended
    std::string message;    // why it failed, for the user
    // The pictures on pages that were printed, for their history lines.
    std::vector<std::string> printed;
};

// Pages needed for count pictures: ceil(count / cells per page).
int PageCount(const LoadedTemplate& tpl, std::size_t count);

// The document name of a page's job: "user - folder (file)" for a
// single-image template, "user - folder  (Multi Image)" otherwise.
std::string JobName(const LoadedTemplate& tpl, const PrintRun& run, const std::string& first_picture);

// True when a page text asks for the title ("#TIT").
bool NeedsTitle(const LoadedTemplate& tpl);

// Composes page index (0-based) of the run: page rectangles, page pictures and
// page texts, then the cells row by row. A picture that cannot be loaded
// leaves its field empty. cancelled is set (and the page left unfinished)
// when the progress callback says so.
PagePlan ComposePage(imaging::ImagingEngine& engine, const LoadedTemplate& tpl, const std::vector<std::string>& images,
                     int page_index, const PrintRun& run, const std::string& title, metadata::PageJob& job,
                     int* cells_done = nullptr, bool* cancelled = nullptr);

// Prints every page, one job per page. A page whose job cannot start is lost
// and the run goes on; a page that cannot be finished stops the run; both fail
// the report with the number of pages lost. A cancel during a page abandons
// that page's job.
PrintReport PrintTemplatePages(imaging::ImagingEngine& engine, const LoadedTemplate& tpl,
                               const std::vector<std::string>& images, PrintRun& run, PageSink& sink);

// The history event of a printed picture.
inline constexpr std::string_view kPrintDoneEvent = "Print Done";

// Adds a "Print Done" history line to each printed picture (a file named twice
// gets two). Returns the pictures whose line could not be written, with why.
std::vector<std::string> AppendPrintHistory(const std::vector<std::string>& printed, std::string_view owner,
                                            std::time_t now);

// Text of an 8-bit settings file as UTF-8 (template texts are Windows-1252
// unless they are valid UTF-8).
std::string TemplateTextToUtf8(std::string_view text);

}  // namespace kavio::output
