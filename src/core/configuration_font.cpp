/*
 * Reads, seeds and saves the application font settings in an INI file, and derives six window font
 * specs from them. LoadAppFont starts from the system font and writes a full set of keys when the
 * file does not exist. It then reads every key back, with the current value as the default.
 * SaveAppFont checks the sizes and the face before writing all keys and flushing the store. The
 * kFontKeys table drives both load and save over the same integer fields.
 */
#include "core/configuration_font.h"

#include <filesystem>
#include <system_error>

#include "core/configuration_text.h"
#include "core/ini_store.h"

namespace kavio::core {

const char* const kDialogSizeExplanation =
    "Zero means default size of wizards and tabbed dialogs.\nDo not change these values if you do not have badly "
    "sized dialogs.\n Use values between 0.5 and 2.0.";

namespace {

// Pairs an APPFONT key with the LogicalFont member it fills, so one loop can read or write each
// integer field through a pointer to member.
struct IntKey {
    const char* key;
    int LogicalFont::*field;
};

constexpr IntKey kFontKeys[] = {
    {"ESCAPEMENT", &LogicalFont::escapement},
    {"CHARSET", &LogicalFont::charset},
    {"OUTPRECISION", &LogicalFont::out_precision},
    {"CLIPPRECISION", &LogicalFont::clip_precision},
    {"QUALITY", &LogicalFont::quality},
    {"PITCHANDFAMILY", &LogicalFont::pitch_and_family},
};

// Accepts 4..200 points and returns def for anything else. SaveAppFont passes 0 as def, so a
// result of 0 marks an out-of-range size.
int ClampPoints(int v, int def) { return (v >= 4 && v <= 200) ? v : def; }

}  // namespace

AppFontSettings LoadAppFont(IniStore& ini, const std::string& path, const LogicalFont& system_font, int system_points) {
    AppFontSettings s;
    s.font = system_font;
    // This face is replaced by a fixed face with sizes 14/14/18. Otherwise sizes follow the system
    // only when system_points is 4..196, so large (points + 4) stays within the 200 limit; for
    // example, 196 gives 200.
    if (IniEqual(system_font.face, "MS Shell dlg")) {
        s.font.face = "Comic Sans MS";
        s.small_points = 14;
        s.normal_points = 14;
        s.large_points = 18;
    } else if (system_points >= 4 && system_points <= 196) {
        s.small_points = system_points;
        s.normal_points = system_points;
        s.large_points = system_points + 4;
    }
    std::error_code ec;
    // Only a file confirmed absent is seeded. If the existence check itself fails, ec is set and
    // nothing is written or marked created.
    if (!std::filesystem::exists(path, ec) && !ec) {
        s.created = true;
        for (const IntKey& k : kFontKeys) ini.IniSetString("APPFONT", k.key, std::to_string(s.font.*k.field), path);
        ini.IniSetString("APPFONT", "FACENAME", s.font.face, path);
        ini.IniSetString("FONTSIZE", "SMALL", std::to_string(s.small_points), path);
        ini.IniSetString("FONTSIZE", "NORMAL", std::to_string(s.normal_points), path);
        ini.IniSetString("FONTSIZE", "LARGE", std::to_string(s.large_points), path);
    }
    for (const IntKey& k : kFontKeys) {
        const int def = s.font.*k.field;
        // The field's current value is the fallback, so a missing or unparsable key keeps the
        // value chosen above.
        s.font.*k.field = config_text::ParseIntOr(ini.IniGetOrSeed("APPFONT", k.key, std::to_string(def), path), def);
    }
    s.font.face = ini.IniGetOrSeed("APPFONT", "FACENAME", s.font.face, path);
    auto points = [&](const char* key, int def) {
        return ClampPoints(config_text::ParseIntOr(ini.IniGetOrSeed("FONTSIZE", key, std::to_string(def), path), def),
                           def);
    };
    s.small_points = points("SMALL", s.small_points);
    s.normal_points = points("NORMAL", s.normal_points);
    s.large_points = points("LARGE", s.large_points);
    // Seeds "0.0" when the key is absent; kDialogSizeExplanation describes zero as the default
    // dialog size.
    auto scale = [&](const char* key) {
        const double v = config_text::ParseDouble(ini.IniGetOrSeed("DIALOGSIZE", key, "0.0", path)).value_or(0.0);
        return (v >= 0.1 && v <= 10.0) ? v : 0.0;  // anything else cannot be a usable scale
    };
    s.dialog_horizontal = scale("HORIZONTAL");
    s.dialog_vertical = scale("VERTICAL");
    return s;
}

bool SaveAppFont(IniStore& ini, const std::string& path, const AppFontSettings& s) {
    // A single size outside 4..200 rejects the whole save before any key is written.
    for (int points : {s.small_points, s.normal_points, s.large_points})
        if (ClampPoints(points, 0) == 0) return false;
    // A line break would end the value early and turn the rest into a key of its own.
    if (s.font.face.empty() || s.font.face.find_first_of("\r\n") != std::string::npos) return false;
    bool ok = true;
    // ok comes last in each &&, so every key is still written after an earlier write fails. The
    // result reports any failure, including the flush.
    for (const IntKey& k : kFontKeys)
        ok = ini.IniSetString("APPFONT", k.key, std::to_string(s.font.*k.field), path) && ok;
    ok = ini.IniSetString("APPFONT", "FACENAME", s.font.face, path) && ok;
    ok = ini.IniSetString("FONTSIZE", "SMALL", std::to_string(s.small_points), path) && ok;
    ok = ini.IniSetString("FONTSIZE", "NORMAL", std::to_string(s.normal_points), path) && ok;
    ok = ini.IniSetString("FONTSIZE", "LARGE", std::to_string(s.large_points), path) && ok;
    return ini.FlushIniFile() && ok;
}

// Normal and small sizes at weight 400 come first, then small, normal and large at weight 600.
std::array<WindowFontSpec, 6> WindowFonts(const AppFontSettings& s) {
    return {WindowFontSpec{s.normal_points, 400}, WindowFontSpec{s.normal_points, 400},
            WindowFontSpec{s.small_points, 400},  WindowFontSpec{s.small_points, 600},
            WindowFontSpec{s.normal_points, 600}, WindowFontSpec{s.large_points, 600}};
}

}  // namespace kavio::core
