// Print layout templates: INI files in the working folder's "Print" folder that
// describe a page as a grid of equal cells (labels) holding image fields, text
// fields and rectangles, plus page decorations. This is the template as
// written, in its own units (centimetres, or inches with UNITISINCH=1).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/ini_store.h"
#include "platform/error.h"

namespace kavio::output {

// Limits of the field counts; larger counts are cut to them.
inline constexpr int kMaxPageImageFields = 16;
inline constexpr int kMaxPageRects = 32;
inline constexpr int kMaxPageTextFields = 16;
inline constexpr int kMaxLabelImageFields = 100;
inline constexpr int kMaxLabelTextFields = 256;
inline constexpr int kMaxLabelRects = 16;

inline constexpr std::string_view kTemplateExtension = ".plt";
inline constexpr int kBuiltInTemplates = 6;

// The messages of a template that cannot print (with their box titles).
inline constexpr std::string_view kNoTemplateText = "No Template found!";
inline constexpr std::string_view kNoTemplateTitle = "Print";
inline constexpr std::string_view kBadTemplateText = "Bad Template (Rows or Columns)";
inline constexpr std::string_view kBadTemplateTitle = "Template Print";

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
    // A background with red -1 is not filled.
    bool transparent() const { return red < 0; }
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct TemplateRect {
    double left = 0, top = 0, right = 0, bottom = 0;
};

struct TemplateDrawRect {
    TemplateRect rect;
    int thickness = 1;
    bool dotted = false;
    Rgb colour;
};

struct TemplateTextField {
    std::string content;  // a page-code or caption template, line breaks as '\n'
    TemplateRect rect;
    bool multiline = false;
    int align = -1;  // 0 centred, 1 right, anything else left
    std::string font_name;
    double font_points = 0;  // 0: the default size
    bool italic = false;
    bool bold = false;
    Rgb colour;
    Rgb background{-1, -1, -1};
};

struct TemplatePageImage {
    std::string name;  // relative to the template's folder, '\' or '/' separated
    TemplateRect rect;
    bool frame = false;
};

struct TemplateLabelImage {
    TemplateRect rect;
    bool real_size = true;
    bool auto_rotate = false;
    bool use_crop = false;
    double resolution = 0;  // dots per template unit; 0 = chosen at print time
};

enum AutoscaleMode { kFixedSize = 0, kAutoscale = 1, kAutoscaleKeepAspect = 2 };

struct PrintTemplate {
    std::string path;
    std::string description;
    // [PAGE_LAYOUT]
    long long columns = 0;
    long long rows = 0;
    bool unit_is_inch = false;
    bool use_print_area_margin = false;
    int autoscale = kFixedSize;
    double left_margin = 0, top_margin = 0;
    double column_space = 0, row_space = 0;
    std::vector<TemplatePageImage> page_images;
    std::vector<TemplateDrawRect> page_rects;
    std::vector<TemplateTextField> page_texts;
    // [LABEL_LAYOUT]
    double label_width = 0, label_height = 0;
    bool frame_label = false;
    bool show_image = false;
    bool frame_image = false;
    std::vector<TemplateLabelImage> label_images;
    std::vector<TemplateTextField> label_texts;
    std::vector<TemplateDrawRect> label_rects;

    // ROWS x COLUMNS, or 0 when either is not positive.
    long long CellsPerPage() const;
    bool SingleImage() const { return columns == 1 && rows == 1; }
    double UnitsPerInch() const { return unit_is_inch ? 1.0 : 2.54; }
};

// Reads a template key by key through the store: the first occurrence of a key
// in the first section of that name wins, a missing or empty key takes its
// default and the default is written back (flushed before returning). Counts
// are cut to their limits. A missing file is kNotFound; the rows and columns
// are not checked here (see LoadPrintTemplate).
Result<PrintTemplate> ReadPrintTemplate(core::IniStore& store, const std::string& path);

// "WORK/Print".
std::string PrintFolder(const std::string& work_folder);
// "WORK/Print/NAME.plt".
std::string TemplatePath(const std::string& work_folder, std::string_view name);
// The template names in the print folder (file names without extension), sorted.
std::vector<std::string> ListTemplates(const std::string& work_folder);

// The built-in templates: file names "OndoLayout1.Plt" .. "OndoLayout6.Plt",
// captions and INI text (n = 1..6).
std::string_view BuiltInTemplateFileName(int n);
std::string_view BuiltInTemplateCaption(int n);
std::string_view BuiltInTemplateText(int n);
// Writes every built-in template that is missing from the print folder
// (creating the folder); an existing file is never touched.
Status WriteBuiltInTemplates(const std::string& work_folder);

// The sample the "New" command starts from.
std::string_view SampleTemplateText();
// Writes the sample as a new template NAME; an existing template is refused.
Result<std::string> WriteSampleTemplate(const std::string& work_folder, std::string_view name);

// ---- print quality ----

// "WORK/LocalSettings/PrintExtra.ini", section PRINTOPTIONS, key QUALITY.
std::string PrintExtraPath(const std::string& work_folder);
inline constexpr std::string_view kPrintOptionsSection = "PRINTOPTIONS";
inline constexpr std::string_view kQualityKey = "QUALITY";

inline constexpr std::string_view kQualityAutomatic = "Automatic - Same as printer";
inline constexpr std::string_view kQualityHigh = "High Quality";
inline constexpr std::string_view kQualityNormal = "Normal print quality";
inline constexpr std::string_view kQualityDraft = "Draftprintquality";
// The choices of the "Image Quality:" box, in order.
std::vector<std::string> QualityChoices();

// The resolution a quality text asks for: a leading number ("300 dpi"), 300,
// 200 or 100 for the named qualities, 0 (the device's rule) for anything else.
// normalised, when given, receives the text as it is kept (unknown texts
// become the automatic choice).
int QualityResolution(std::string_view text, std::string* normalised = nullptr);
// The stored quality (seeded with the draft quality when missing) as dpi.
int ReadQualityResolution(core::IniStore& store, const std::string& work_folder, std::string* text = nullptr);

}  // namespace kavio::output
