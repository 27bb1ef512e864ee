// The numbers behind the Resize dialog and the quick-save sizes: pixel size,
// print size, resolution and units, kept consistent as one of them is edited,
// and the crop size presets of CROPSIZE.INI.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavio::core {
class IniStore;
}

namespace kavio::imaging {

struct ResizeSettings {
    int32_t width = 0;
    int32_t height = 0;
    int colour_mode = 1;         // 0 gray, 1 RGB, 2 CMYK
    double resolution = 72.0;    // pixels per inch
    double aspect = 1.0;         // width / height of the picture being resized
    bool resample = true;        // "Do Image Resampling"
    double screen_ruling = 150;  // lines per inch, for the automatic resolution
    double quality_factor = 1.5;
    bool print_cm = false;           // print size shown in cm (display flag 0x08)
    bool resolution_per_cm = false;  // resolution shown per cm (display flag 0x10)
    int32_t image_width = 0;         // the picture's own size, shown while resampling is off
    int32_t image_height = 0;

    int BytesPerPixel() const { return colour_mode == 0 ? 1 : colour_mode == 2 ? 4 : 3; }
    // "File size:" in MByte.
    double FileSizeMb() const { return static_cast<double>(width) * height * BytesPerPixel() / 1048576.0; }
    // Print size in the display unit.
    double PrintWidth() const;
    double PrintHeight() const;
    // Resolution in the display unit.
    double ShownResolution() const { return resolution_per_cm ? resolution / 2.54 : resolution; }

    // Editing one field brings the others along (aspect ratio always kept).
    void SetPixelWidth(int32_t w);
    void SetPixelHeight(int32_t h);
    void SetFileSizeMb(double mb);
    void SetPrintWidth(double shown);
    void SetPrintHeight(double shown);
    void SetShownResolution(double shown);
    void SetResampling(bool on);
    // Screen ruling x quality factor.
    void ApplyAutoResolution() { SetShownResolution(screen_ruling * quality_factor); }

private:
    int32_t entered_width_ = 0, entered_height_ = 0;
};

// Longest side to side, the other from the aspect ratio (rounded).
void SetLongestSide(ResizeSettings& s, int32_t side);

// Q = image resolution / screen ruling; below 1 the export asks before saving.
double QualityFactor(double resolution, double screen_ruling);
extern const char* const kLowQualityQuestion;

struct QuickSaveChoice {
    const char* label;
    int32_t longest_side;  // 0: the picture keeps its own size
    int quality_index;
    double print_inches;  // the longest side of the print size the label names; 0 none
};
inline constexpr int kQuickSaveChoices = 5;
// The five sizes of the editor's quick save (choices 0..4).
const QuickSaveChoice& QuickSaveChoiceAt(int choice);
// "NAME#001.jpg" in folder, the number raised while such a file exists;
// "" when every number up to 999 is taken, so no file is ever replaced.
std::string QuickSaveName(const std::string& folder, const std::string& image_name);

struct CropPreset {
    std::string name;
    double width = 0;
    double height = 0;  // 0 when only a width is given
};
// Section "SIZE", keys "SIZE_1".."SIZE_128", read until the first empty value.
std::vector<CropPreset> LoadCropPresets(core::IniStore& ini, const std::string& file);
bool SaveCropPresets(core::IniStore& ini, const std::string& file, const std::vector<CropPreset>& presets);

}  // namespace kavio::imaging
