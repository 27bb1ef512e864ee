// A print template turned into device pixels for one device: units, margins,
// autoscaling and the rendering resolution of every image field.
#pragma once

#include <string>
#include <vector>

#include "output/print_plan.h"
#include "output/print_template.h"

namespace kavio::output {

struct LoadedDrawRect {
    DeviceRect rect;
    int thickness = 1;
    bool dotted = false;
    Rgb colour;
};

struct LoadedTextField {
    DeviceRect rect;
    std::string content;
    bool multiline = false;
    int align = -1;
    std::string font_name;
    double font_points = 0;
    bool italic = false;
    bool bold = false;
    Rgb colour;
    Rgb background{-1, -1, -1};
};

struct LoadedImageField {
    DeviceRect rect;
    bool real_size = false;
    bool auto_rotate = false;
    bool use_crop = false;
    bool frame = false;
    double resolution = 0;  // dots per inch the picture is prepared at
    std::string path;       // page image fields: the file
};

struct LoadedTemplate {
    std::string path;
    long long columns = 0;
    long long rows = 0;
    long long cells_per_page = 0;
    // Device pixels per inch after autoscaling.
    double ppi_x = 0;
    double ppi_y = 0;
    // The device's own vertical resolution, for font heights.
    double device_ppi_y = 0;
    // Position of the first cell and the step to the next, in device pixels.
    double left = 0, top = 0;
    double step_x = 0, step_y = 0;
    int cell_width = 0, cell_height = 0;
    bool frame_label = false;
    bool show_image = false;
    bool frame_image = false;
    std::vector<LoadedImageField> page_images;
    std::vector<LoadedDrawRect> page_rects;
    std::vector<LoadedTextField> page_texts;
    std::vector<LoadedImageField> label_images;  // widest first
    std::vector<LoadedTextField> label_texts;
    std::vector<LoadedDrawRect> label_rects;

    bool SingleImage() const { return columns == 1 && rows == 1; }
    // The origin of cell n (0-based, row by row) of a page.
    void CellOrigin(long long n, double* x, double* y) const;
};

struct LoadOptions {
    // False: positions count from the paper edge whatever the template says.
    bool honour_print_area = true;
    // -1 the template's mode; 0 off; 2 forces the fixed aspect ratio.
    int autoscale = -1;
    // Page width for autoscaling; 0 takes the device's width.
    int page_width = 0;
    // A preview renders every field at the device's resolution.
    bool preview = false;
    // The print quality's resolution (0: the device's rule).
    int quality_dpi = 0;
};

// Without a device the template is laid out for 300 pixels per inch with no
// printable-area offset and no autoscaling. Fails with kBadTemplateText when
// ROWS x COLUMNS is not positive.
Result<LoadedTemplate> LoadPrintTemplate(const PrintTemplate& tpl, const PrintDevice* device,
                                         const LoadOptions& options = {});

// 2 (landscape) when the template's extent is wider than high, else 1 (portrait).
int TemplateOrientation(const PrintTemplate& tpl);

// Device pixels of a length: length x ppi / units per inch, truncated and held
// to a range that pixel arithmetic cannot overflow.
int LengthToPixels(double length, double ppi, double units_per_inch);

}  // namespace kavio::output
