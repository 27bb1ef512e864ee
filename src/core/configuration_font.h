// LocalSettings/AppFontData.ini: the application font of all windows and
// dialogs, its three point sizes and the dialog scale.
#pragma once

#include <array>
#include <string>

namespace kavio::core {

class IniStore;

// A logical font as the desktop describes it; the shell fills it from the
// system's message-box font.
struct LogicalFont {
    std::string face;
    int escapement = 0;
    int charset = 0;
    int out_precision = 0;
    int clip_precision = 0;
    int quality = 0;
    int pitch_and_family = 0;
    bool operator==(const LogicalFont&) const = default;
};

struct AppFontSettings {
    LogicalFont font;
    int small_points = 12;
    int normal_points = 12;
    int large_points = 16;
    double dialog_horizontal = 0.0;  // 0 = not set
    double dialog_vertical = 0.0;
    bool created = false;  // the file did not exist and was written now

    bool DialogScaleSet() const { return dialog_horizontal != 0.0 || dialog_vertical != 0.0; }
};

struct WindowFontSpec {
    int points;
    int weight;
};

// Reads the file; when it does not exist, every APPFONT and FONTSIZE key is
// written from system_font first. Reads fill in missing keys with defaults.
// system_points, when above 0, is the desktop font's own size: a new file then
// keeps the desktop's size (small and normal at it, large 4 points above)
// instead of the fixed 12/12/16, which would enlarge every window at the first
// start on a desktop with a smaller font.
AppFontSettings LoadAppFont(IniStore& ini, const std::string& path, const LogicalFont& system_font,
                            int system_points = 0);

// Writes the APPFONT and FONTSIZE keys of settings (DIALOGSIZE stays as it is)
// and flushes; false when the file could not be written. Sizes outside 4..200
// and a face with a line break are refused before anything is written.
bool SaveAppFont(IniStore& ini, const std::string& path, const AppFontSettings& settings);

// The six window fonts: normal 400 (twice), small 400, small 600, normal 600, large 600.
std::array<WindowFontSpec, 6> WindowFonts(const AppFontSettings& settings);

// Text of the dialog-size sheet.
extern const char* const kDialogSizeExplanation;

}  // namespace kavio::core
