/*
 * Converts a print template from its own units into device pixels. LoadPrintTemplate takes the
 * device's resolution, falling back to 300, and in the autoscale modes rescales it to fit the
 * page. It then works out the grid's origin, step and cell size. Page-level fields are shifted by
 * the device's offset, while label fields stay relative to their cell. CellOrigin places label n
 * in that grid. TemplateOrientation compares the template's total width and height. Clamp keeps
 * every derived value finite and within plus or minus 2^26.
 */
#include "output/print_layout.h"

#include <algorithm>
#include <cmath>

namespace kavio::output {

namespace {

// Far beyond any paper at any resolution, yet sums of a few stay inside int.
constexpr double kMaxPixels = double(1 << 26);
constexpr double kDefaultPpi = 300;

double Clamp(double v) {
    // NaN and infinities become 0, so no later cast to int sees them.
    if (!std::isfinite(v)) return 0;
    return std::clamp(v, -kMaxPixels, kMaxPixels);
}

// The largest right and bottom edge of the page-level fields, in template units.
void PageFieldExtent(const PrintTemplate& t, double* right, double* bottom) {
    // The caller sets the starting right and bottom; the lambda only ever raises them.
    auto raise = [&](const TemplateRect& r) {
        *right = std::max(*right, r.right);
        *bottom = std::max(*bottom, r.bottom);
    };
    for (const auto& f : t.page_images) raise(f.rect);
    for (const auto& f : t.page_rects) raise(f.rect);
    for (const auto& f : t.page_texts) raise(f.rect);
}

// The resolution a field is prepared at: the preview shows device pixels; a
// template value is kept but never above the device's own resolution (more
// dots than the device prints only cost memory); then the chosen quality;
// then the device's resolution, divided down for fine printers.
double FieldResolution(double template_value, double units_per_inch, double device_ppi, const LoadOptions& options) {
    // For example, with no template value and no quality, a 1200 ppi device gives 300, a 600 ppi
    // device 300, and a 300 ppi device 300.
    if (options.preview) return device_ppi;
    const double wanted = template_value * units_per_inch;
    if (wanted > 0) return std::min(wanted, device_ppi);
    if (options.quality_dpi > 0) return std::min<double>(options.quality_dpi, device_ppi);
    const int ppi = static_cast<int>(device_ppi);
    if (ppi > 850) return ppi / 4;
    if (ppi > 450) return ppi / 2;
    return ppi;
}

}  // namespace

int LengthToPixels(double length, double ppi, double units_per_inch) {
    // The result is truncated toward zero; half of units_per_inch at 300 ppi gives 150 pixels.
    return static_cast<int>(Clamp(length * ppi / units_per_inch));
}

void LoadedTemplate::CellOrigin(long long n, double* x, double* y) const {
    // Cells are counted row by row. With 3 columns, n = 7 is column 1 of row 2. Zero or negative
    // columns put every cell at the origin.
    const long long column = columns > 0 ? n % columns : 0;
    const long long row = columns > 0 ? n / columns : 0;
    *x = Clamp(left + static_cast<double>(column) * step_x);
    *y = Clamp(top + static_cast<double>(row) * step_y);
}

Result<LoadedTemplate> LoadPrintTemplate(const PrintTemplate& t, const PrintDevice* device,
                                         const LoadOptions& options) {
    // A template with no cells is rejected before anything is converted.
    if (t.CellsPerPage() <= 0) return Error(ErrorCode::kInvalid, t.path, std::string(kBadTemplateText));
    const double upi = t.UnitsPerInch();
    LoadedTemplate out;
    out.path = t.path;
    out.columns = t.columns;
    out.rows = t.rows;
    out.cells_per_page = t.CellsPerPage();
    const double device_ppi_x = device && device->ppi_x > 0 ? device->ppi_x : kDefaultPpi;
    const double device_ppi_y = device && device->ppi_y > 0 ? device->ppi_y : kDefaultPpi;
    out.device_ppi_y = device_ppi_y;
    double ppi_x = device_ppi_x, ppi_y = device_ppi_y;

    // Positions count from the paper edge unless the template measures from the printable area.
    const bool from_paper = !(t.use_print_area_margin && options.honour_print_area);
    const double off_x = device && from_paper ? device->offset_x : 0;
    const double off_y = device && from_paper ? device->offset_y : 0;

    // The margins stay at the device's scale, so the scaled grid fills exactly
    // the room between them.
    double left = LengthToPixels(t.left_margin, device_ppi_x, upi);
    double top = LengthToPixels(t.top_margin, device_ppi_y, upi);

    // A negative autoscale option means the template's own mode is used.
    const int mode = options.autoscale < 0 ? t.autoscale : options.autoscale;
    if (device && (mode == kAutoscale || mode == kAutoscaleKeepAspect)) {
        const double cols = static_cast<double>(t.columns), rows = static_cast<double>(t.rows);
        // The width counts a space only between columns, while the height adds a row space after
        // every row. Page fields beyond the grid widen the extent below.
        double extent_w = cols * t.label_width + (cols - 1) * t.column_space;
        double extent_h = rows * t.label_height + rows * t.row_space;
        PageFieldExtent(t, &extent_w, &extent_h);
        extent_w /= upi;
        extent_h /= upi;
        const double page_w = options.page_width > 0 ? options.page_width : device->width;
        // The left and top margins are kept on both sides of the page.
        const double avail_w = page_w - 2 * left;
        const double avail_h = device->height - 2 * top;
        // Scaling divides by both: a template or page without room keeps its size.
        if (extent_w > 0 && extent_h > 0 && avail_w > 0 && avail_h > 0 && std::isfinite(extent_w) &&
            std::isfinite(extent_h)) {
            // Scale is room in inches over extent in inches. For example, 2400 pixels of room at
            // 300 ppi is 8 inches. With a 4-inch extent, sx is 2, and ppi_x becomes 600.
            const double sx = avail_w / device_ppi_x / extent_w;
            const double sy = avail_h / device_ppi_y / extent_h;
            if (mode == kAutoscale) {
                ppi_x = device_ppi_x * sx;
                ppi_y = device_ppi_y * sy;
            } else {
                const double s = std::min(sx, sy);
                ppi_x = device_ppi_x * s;
                ppi_y = device_ppi_y * s;
                // The smaller scale serves both axes, and half the room left on the looser axis is
                // added to that margin, which centres the grid.
                if (sx > sy) left += (avail_w - extent_w * ppi_x) / 2;
                else top += (avail_h - extent_h * ppi_y) / 2;
            }
        }
    }
    out.ppi_x = ppi_x;
    out.ppi_y = ppi_y;
    // The offset is zero when the template measures from the printable area.
    out.left = Clamp(left - off_x);
    out.top = Clamp(top - off_y);
    // Width and space are truncated separately before adding, so the step matches cell_width plus
    // the converted space.
    out.step_x = LengthToPixels(t.label_width, ppi_x, upi) + LengthToPixels(t.column_space, ppi_x, upi);
    out.step_y = LengthToPixels(t.label_height, ppi_y, upi) + LengthToPixels(t.row_space, ppi_y, upi);
    out.cell_width = LengthToPixels(t.label_width, ppi_x, upi);
    out.cell_height = LengthToPixels(t.label_height, ppi_y, upi);
    out.frame_label = t.frame_label;
    out.show_image = t.show_image;
    out.frame_image = t.frame_image;

    // dx and dy are subtracted from each edge. Page fields pass the device offset, and label
    // fields pass 0 because they are cell-relative.
    auto rect = [&](const TemplateRect& r, double dx, double dy) {
        DeviceRect d;
        d.left = static_cast<int>(Clamp(LengthToPixels(r.left, ppi_x, upi) - dx));
        d.top = static_cast<int>(Clamp(LengthToPixels(r.top, ppi_y, upi) - dy));
        d.right = static_cast<int>(Clamp(LengthToPixels(r.right, ppi_x, upi) - dx));
        d.bottom = static_cast<int>(Clamp(LengthToPixels(r.bottom, ppi_y, upi) - dy));
        return d;
    };
    auto draw_rect = [&](const TemplateDrawRect& r, double dx, double dy) {
        LoadedDrawRect d;
        d.rect = rect(r.rect, dx, dy);
        d.thickness = r.thickness;
        d.dotted = r.dotted;
        d.colour = r.colour;
        return d;
    };
    auto text_field = [&](const TemplateTextField& f, double dx, double dy) {
        LoadedTextField d;
        d.rect = rect(f.rect, dx, dy);
        d.content = f.content;
        d.multiline = f.multiline;
        d.align = f.align;
        d.font_name = f.font_name;
        d.font_points = f.font_points;
        d.italic = f.italic;
        d.bold = f.bold;
        d.colour = f.colour;
        d.background = f.background;
        return d;
    };

    // The folder keeps its trailing slash, and is empty when the path has none, so relative image
    // names then stay relative.
    const std::string folder =
        t.path.substr(0, t.path.find_last_of('/') == std::string::npos ? 0 : t.path.find_last_of('/') + 1);
    for (const TemplatePageImage& f : t.page_images) {
        LoadedImageField d;
        d.rect = rect(f.rect, off_x, off_y);
        d.frame = f.frame;
        // A page image has no resolution of its own, so it follows the quality and device rule.
        d.resolution = FieldResolution(0, upi, device_ppi_y, options);
        if (!f.name.empty()) {
            // Names come from Windows as often as not: both separators name folders.
            std::string name = f.name;
            std::replace(name.begin(), name.end(), '\\', '/');
            // For example, "img\logo.png" in a template at "/t/a.tpl" becomes "/t/img/logo.png".
            d.path = name.front() == '/' ? name : folder + name;
        }
        out.page_images.push_back(std::move(d));
    }
    for (const auto& r : t.page_rects) out.page_rects.push_back(draw_rect(r, off_x, off_y));
    for (const auto& f : t.page_texts) out.page_texts.push_back(text_field(f, off_x, off_y));

    for (const TemplateLabelImage& f : t.label_images) {
        LoadedImageField d;
        d.rect = rect(f.rect, 0, 0);
        d.real_size = f.real_size;
        d.auto_rotate = f.auto_rotate;
        d.use_crop = f.use_crop;
        d.frame = t.frame_image;
        d.resolution = FieldResolution(f.resolution, upi, device_ppi_y, options);
        out.label_images.push_back(std::move(d));
    }
    // Widest label images come first; a stable sort keeps the template order for equal widths.
    std::stable_sort(out.label_images.begin(), out.label_images.end(),
                     [](const LoadedImageField& a, const LoadedImageField& b) {
                         return static_cast<long long>(a.rect.width()) > static_cast<long long>(b.rect.width());
                     });
    for (const auto& f : t.label_texts) out.label_texts.push_back(text_field(f, 0, 0));
    for (const auto& r : t.label_rects) out.label_rects.push_back(draw_rect(r, 0, 0));
    return out;
}

int TemplateOrientation(const PrintTemplate& t) {
    const double upi = t.UnitsPerInch();
    auto units = [&](double v) { return Clamp(v * 100 / upi); };
    const double cols = static_cast<double>(std::max(0LL, t.columns));
    const double rows = static_cast<double>(std::max(0LL, t.rows));
    double width =
        Clamp(cols * units(t.label_width) + units(t.left_margin) + std::max(0.0, cols - 1) * units(t.column_space));
    double height =
        Clamp(rows * units(t.label_height) + units(t.top_margin) + std::max(0.0, rows - 1) * units(t.row_space));
    double right = 0, bottom = 0;
    PageFieldExtent(t, &right, &bottom);
    // The margin is added again after taking the larger of the grid and the page fields. The
    // result is 2 when wider than tall; a square gives 1.
    width = std::max(width, units(right)) + units(t.left_margin);
    height = std::max(height, units(bottom)) + units(t.top_margin);
    return height < width ? 2 : 1;
}

}  // namespace kavio::output
