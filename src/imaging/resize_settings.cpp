/*
 * Implements the Resize dialog's linked fields and the quick-save helpers. Each setter turns its
 * input into a pixel width or height, or into a resolution while resampling is off, and most go
 * through SetPixelWidth or SetPixelHeight. Those two keep the aspect ratio and remember the size
 * the user entered. SetResampling swaps between that remembered size and the picture's own size.
 * Crop presets are read and written through IniStore with the same size-entry format as the size
 * list of LISTS.INI.
 */
#include "imaging/resize_settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/ini_store.h"
#include "core/quick_lists.h"

namespace kavio::imaging {

namespace {

// std::lround rounds halves away from zero, so 1066.5 becomes 1067.
int32_t Round(double v) { return static_cast<int32_t>(std::lround(v)); }

// Inches per display unit of the print size.
double UnitInches(bool cm) { return cm ? 0.3937 : 1.0; }

}  // namespace

// Pixels divided by pixels per inch give inches, which are then divided by inches per display
// unit. For example, 1600 px at 200 ppi is 8 in, or 8 / 0.3937 ≈ 20.3 cm. The result is 0 while
// the resolution is not positive.
double ResizeSettings::PrintWidth() const { return resolution > 0 ? width / resolution / UnitInches(print_cm) : 0; }

double ResizeSettings::PrintHeight() const { return resolution > 0 ? height / resolution / UnitInches(print_cm) : 0; }

void ResizeSettings::SetPixelWidth(int32_t w) {
    // While resampling is off, width and height show the picture's own size, so edits to them are
    // dropped.
    if (!resample || w <= 0) return;
    width = w;
    // The height comes from the aspect ratio: at aspect 1.5, a width of 1200 gives 800. The old
    // height is kept when aspect is not positive.
    height = aspect > 0 ? Round(w / aspect) : height;
    // These are remembered so that SetResampling can bring the entered size back after resampling
    // is switched off and on again.
    entered_width_ = width;
    entered_height_ = height;
}

void ResizeSettings::SetPixelHeight(int32_t h) {
    if (!resample || h <= 0) return;
    height = h;
    width = Round(h * aspect);
    entered_width_ = width;
    entered_height_ = height;
}

void ResizeSettings::SetFileSizeMb(double mb) {
    if (!resample || mb <= 0) return;
    // Solves w × h × bytes = size with h = w / aspect, which gives w = sqrt(size × aspect /
    // bytes). For 3 MB RGB at aspect 1.5, that is sqrt(1572864) ≈ 1254, truncated, and the height
    // becomes 836.
    SetPixelWidth(static_cast<int32_t>(std::sqrt(mb * 1048576.0 * aspect / BytesPerPixel())));
}

void ResizeSettings::SetPrintWidth(double shown) {
    if (shown <= 0) return;
    const double inches = shown * UnitInches(print_cm);
    // With resampling on, the print size changes the pixels at a fixed resolution. With it off,
    // the pixels stay fixed and the resolution moves instead: 1600 px over 8 in gives 200 ppi.
    if (resample) SetPixelWidth(Round(inches * resolution));
    else resolution = width / inches;
}

void ResizeSettings::SetPrintHeight(double shown) {
    if (shown <= 0) return;
    const double inches = shown * UnitInches(print_cm);
    if (resample) SetPixelHeight(Round(inches * resolution));
    else resolution = height / inches;
}

void ResizeSettings::SetShownResolution(double shown) {
    if (shown <= 0) return;
    // A per-cm value is turned into pixels per inch: 80 px/cm becomes 203.2 ppi.
    const double ppi = resolution_per_cm ? shown * 2.54 : shown;
    // This must run before the resolution is replaced, because it scales by new over old to keep
    // the print size: 1600 px going from 200 to 300 ppi becomes 2400 px.
    if (resample && resolution > 0) SetPixelWidth(Round(width * ppi / resolution));
    resolution = ppi;
}

void ResizeSettings::SetResampling(bool on) {
    if (on == resample) return;
    resample = on;
    if (!on) {
        entered_width_ = width;
        entered_height_ = height;
        width = image_width;
        height = image_height;
    } else if (entered_width_ > 0) {
        width = entered_width_;
        height = entered_height_;
    }
}

void SetLongestSide(ResizeSettings& s, int32_t side) {
    if (side <= 0 || s.width <= 0 || s.height <= 0) return;
    const double w = s.width, h = s.height;
    // A landscape picture gets the side as its width; a portrait or square picture gets it as its
    // height. For example, 3000x2000 with side 1600 gives 1600x1067.
    if (s.height < s.width) {
        s.width = side;
        s.height = Round(side / (w / h));
    } else {
        s.height = side;
        s.width = Round(side * w / h);
    }
}

double QualityFactor(double resolution, double screen_ruling) {
    // For example, 300 ppi over 150 lpi gives 2. A non-positive ruling gives 0 instead of a
    // division by zero.
    return screen_ruling > 0 ? resolution / screen_ruling : 0;
}

const char* const kLowQualityQuestion = "Image Quality value is low. Do you want to save anyway ?";

const QuickSaveChoice& QuickSaveChoiceAt(int choice) {
    static const QuickSaveChoice kChoices[5] = {
        // "Don't Resize" means what it says: the picture keeps its pixels.
        {"Don't Resize. Use original size.", 0, 0, 0},
        {"Framed Print Size {1600 x 1200 - FINE 1.0M 10 x 8 inches}", 1600, 1, 10},
        {"Album Print Size  {1280 x 960 - NORMAL 300k 7 x 5 inches}", 1280, 2, 7},
        {"Computer Screen {640 x 480 - NORMAL 76k}", 640, 3, 0},
        {"E-Mail size {320 x 240 - BASIC 9k}", 320, 4, 0},
    };
    // Choices outside the range are clamped to the nearer end: -1 gives "Don't Resize" and 7 gives
    // the e-mail size.
    return kChoices[std::clamp(choice, 0, kQuickSaveChoices - 1)];
}

std::string QuickSaveName(const std::string& folder, const std::string& image_name) {
    std::string stem = image_name;
    const std::size_t dot = stem.find_last_of('.');
    // The requirement dot > 0 keeps a name that starts with its only dot, such as ".jpg", whole as
    // the stem.
    if (dot != std::string::npos && dot > 0) stem.resize(dot);
    for (int n = 1; n < 1000; ++n) {
        char num[8];
        std::snprintf(num, sizeof num, "#%03d", n);
        const std::string name = stem + num + ".jpg";
        struct stat st {};
        // lstat does not follow links, so a symbolic link, even a dangling one, counts as a taken
        // name.
        if (::lstat((folder + "/" + name).c_str(), &st) != 0) return name;
    }
    return {};
}

std::vector<CropPreset> LoadCropPresets(core::IniStore& ini, const std::string& file) {
    // The same reader as the size list of LISTS.INI: one syntax, one parser.
    std::vector<CropPreset> out;
    // A list that cannot be read (nullopt) gives no presets.
    for (const core::NamedSize& n : core::LoadCropSizes(ini, file).value_or(std::vector<core::NamedSize>{})) {
        // An entry without a usable width cannot size a crop.
        if (!(n.width > 0)) continue;
        out.push_back({n.name, n.width, n.height.value_or(0.0)});
    }
    return out;
}

bool SaveCropPresets(core::IniStore& ini, const std::string& file, const std::vector<CropPreset>& presets) {
    const std::size_t n = std::min<std::size_t>(presets.size(), 128);
    for (std::size_t i = 0; i < n; ++i) {
        const CropPreset& p = presets[i];
        // Names are cut to 255 characters. The height is set only when it is positive, so a
        // width-only preset is written without one.
        core::NamedSize n{p.name.substr(0, 255), p.width, std::nullopt};
        if (p.height > 0) n.height = p.height;
        ini.IniSetString("SIZE", "SIZE_" + std::to_string(i + 1), core::FormatNamedSize(n), file);
    }
    // Reading stops at the first empty value, which cuts off any older, longer list.
    if (n < 128 && ini.IniHasKey("SIZE", "SIZE_" + std::to_string(n + 1), file))
        ini.IniSetString("SIZE", "SIZE_" + std::to_string(n + 1), "", file);
    return ini.FlushIniFile();
}

}  // namespace kavio::imaging
