// Named "Auto Adjust" settings: curves, one filter and a hue/saturation/
// lightness shift in a bundle, kept one per file as "Edit/<name>.aas" in INI
// form, in two lists (31 for scan and camera actions, 63 general).
#pragma once

#include <string>
#include <vector>

#include "colour/curves.h"
#include "colour/lab_filter.h"
#include "colour/picture.h"
#include "core/ini_store.h"

namespace kavio::colour {

enum FilterKind : int { kFilterNone = 0, kFilterSharpen = 1, kFilterNoise = 2, kFilterLab = 3 };

struct AutoAdjustSetting {
    ChannelCurve curves[3];  // red, green, blue
    bool use_curves = false;
    bool auto_first = false;           // "Do Automatic White/Black point first."
    bool relative_end_points = false;  // "Use Black and White End Points."
    bool gray = false;
    int in_use = -1;  // -1 = empty slot
    std::string name;
    int filter = kFilterNone;
    double p1 = 0;
    int p2 = 0;
    double p3 = 0;
    int p4 = 0;
    double a_dust = 0, b_dust = 0;
    double a_blur_radius = 0;
    int a_blur_strength = 0;
    double b_blur_radius = 0;
    int b_blur_strength = 0;
    bool hsl_enabled = false;
    int hue = 0, saturation = 0, lightness = 0;

    bool operator==(const AutoAdjustSetting&) const = default;

    // The filter parameters as the filters take them (x10 values truncated).
    LabFilterParams lab_params() const;
};

constexpr int kScanListSize = 31;
constexpr int kGeneralListSize = 63;
constexpr std::size_t kMaxSettingName = 167;

// The two settings a list starts with.
std::vector<AutoAdjustSetting> BuiltInSettings();

// A name is user text that becomes a file name: not empty, at most 167
// bytes, no "/", "\", "..", NUL or control characters.
bool ValidSettingName(const std::string& name);

std::string SettingFilePath(const std::string& work_folder, const std::string& name);
bool SaveAutoAdjustSetting(core::IniStore& ini, const std::string& work_folder, const AutoAdjustSetting& s,
                           std::string* error = nullptr);
// Reads any .aas file; false when it holds no setting.
bool LoadAutoAdjustFile(core::IniStore& ini, const std::string& path, AutoAdjustSetting* out);

// A list of settings with a fixed capacity.
class AutoAdjustList {
public:
    explicit AutoAdjustList(int capacity) : capacity_(capacity) {}
    // The settings of the given names in that order (missing files are
    // dropped); an empty result seeds the built-ins and saves them.
    void Load(core::IniStore& ini, const std::string& work_folder, const std::vector<std::string>& names);
    bool Add(core::IniStore& ini, const std::string& work_folder, const AutoAdjustSetting& s,
             std::string* error = nullptr);
    // Deletes the file and closes the gap.
    bool Remove(const std::string& work_folder, std::size_t index);
    const std::vector<AutoAdjustSetting>& settings() const { return settings_; }
    int capacity() const { return capacity_; }

private:
    int capacity_;
    std::vector<AutoAdjustSetting> settings_;
};

// Filter, hue/saturation/lightness, gray, then the curves (after an automatic
// black/white point when asked); curves carries the picture's current curves
// in and out. Returns true when pixels changed.
struct AdjustResult {
    bool changed = false;
    int code = 0;  // a colour engine code when the Lab filter could not run
};
AdjustResult ApplyAutoAdjustSetting(const PictureView& picture, const AutoAdjustSetting& s, CurveSet& curves,
                                    const std::string& work_folder);

}  // namespace kavio::colour
