// What a printed page is made of, in device pixels: rectangles, texts and
// prepared pictures. The engine composes these plans; a drawing library (Qt)
// puts them on a printer, into a PDF or onto a preview bitmap. Header-only, so
// that drawing library needs nothing of the engine but these types.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kavio::output {

struct PlanColour {
    int red = 0, green = 0, blue = 0;
};

// A rectangle in device pixels, origin at the top left of the printable area.
struct DeviceRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
};

// Pixels ready to draw: top-down rows without padding, R,G,B or one gray byte.
struct PlanPicture {
    int width = 0;
    int height = 0;
    bool gray = false;
    std::vector<std::uint8_t> pixels;
};

struct PageItem {
    enum class Kind { kFrame, kFill, kText, kPicture };
    Kind kind = Kind::kFrame;
    DeviceRect rect;
    PlanColour colour;
    // Frames: line width in device pixels and dotted lines.
    int thickness = 1;
    bool dotted = false;
    // Texts (UTF-8): font face, height in device pixels, alignment (0 centred,
    // 1 right, else left), word wrap; tabs are expanded by the drawer.
    std::string text;
    std::string font_name;
    int font_pixels = 0;
    bool italic = false;
    bool bold = false;
    int align = -1;
    bool multiline = false;
    // Pictures are drawn scaled into rect.
    std::shared_ptr<const PlanPicture> picture;
};

struct PagePlan {
    int number = 0;  // 1-based
    int total = 0;
    std::vector<PageItem> items;  // in drawing order
};

// The device a plan is composed for.
struct PrintDevice {
    double ppi_x = 300;  // device pixels per inch
    double ppi_y = 300;
    int width = 0;  // printable area in device pixels
    int height = 0;
    int offset_x = 0;  // printable area's offset from the paper edge
    int offset_y = 0;
};

// Where pages go: a printer, a PDF or a preview. One job per page on a
// printer; a PDF keeps every page of a run in one file.
class PageSink {
public:
    virtual ~PageSink() = default;
    virtual PrintDevice Device() const = 0;
    // Starts the job of one page; false when the job could not be started.
    virtual bool StartJob(const std::string& document_name) = 0;
    // Draws the page and ends it and its job; false when that failed.
    virtual bool FinishPage(const PagePlan& page) = 0;
    // Abandons the started job (a cancel in the middle of a page).
    virtual void AbortJob() = 0;
    // Ends the run; false when the output could not be completed (a PDF not written).
    virtual bool Close() = 0;
    // The reason of the last failure, when the device gave one.
    virtual std::string LastError() const { return {}; }
};

}  // namespace kavio::output
