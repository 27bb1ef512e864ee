/*
 * Reads and writes the editor's tool settings and the disabled-tool flags through an IniStore, one
 * key at a time, with every number kept as decimal text. Loading starts from the defaults of a
 * fresh EditState and replaces a field only when its key parses, clamping the ranged ones. Saving
 * writes every key back, makes the file's folder and then flushes the store; the flush result is
 * the only failure it reports.
 */
#include "editor/edit_state.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace kavio::editor {

namespace {

// A number as the INI file holds it; anything unreadable gives def.
long ReadLong(core::IniStore& ini, const char* section, const char* key, long def, const std::string& file) {
    // An empty result gives def without any parsing.
    const std::string text = ini.IniGetString(section, key, "", file);
    if (text.empty()) return def;
    errno = 0;
    char* end = nullptr;
    // strtol skips leading spaces and stops at the first non-digit, so "12px" reads as 12; only
    // text with no leading number, or a number outside long's range, gives def.
    const long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE) return def;
    return v;
}

int ReadInt(core::IniStore& ini, const char* section, const char* key, int def, int lo, int hi,
            const std::string& file) {
    // The default goes through the same clamp, so FEATHER=250 gives 100 and TOOLTYPE=7 gives
    // kPolygonLasso.
    return static_cast<int>(std::clamp<long>(ReadLong(ini, section, key, def, file), lo, hi));
}

bool ReadFlag(core::IniStore& ini, const char* section, const char* key, bool def, const std::string& file) {
    // Any nonzero number reads as true, negative ones included; text without a number keeps the
    // default.
    return ReadLong(ini, section, key, def ? 1 : 0, file) != 0;
}

void Put(core::IniStore& ini, const char* section, const char* key, long value, const std::string& file) {
    // Flags arrive here converted to long, so they are stored as 0 or 1.
    ini.IniSetString(section, key, std::to_string(value), file);
}

}  // namespace

std::string EditStatePath(const std::string& work) { return work + "/Edit/EditState.ini"; }
std::string DisableToolsPath(const std::string& work) { return work + "/Edit/DisableTools.ini"; }

EditState LoadEditState(core::IniStore& ini, const std::string& f) {
    EditState s;
    LassoSettings& l = s.lasso;
    l.tool_type = ReadInt(ini, "LASSOTOOL", "TOOLTYPE", l.tool_type, kFreehandLasso, kPolygonLasso, f);
    l.invert = ReadFlag(ini, "LASSOTOOL", "INVERT", l.invert, f);
    l.feather_inside = ReadFlag(ini, "LASSOTOOL", "FEATHERINSIDE", l.feather_inside, f);
    l.feather = ReadInt(ini, "LASSOTOOL", "FEATHER", l.feather, 0, 100, f);
    l.show_outline = ReadFlag(ini, "LASSOTOOL", "SHOWOUTLINE", l.show_outline, f);
    l.show_feather_outline = ReadFlag(ini, "LASSOTOOL", "SHOWFEATHEROUTLINE", l.show_feather_outline, f);
    l.clear_after_apply = ReadFlag(ini, "LASSOTOOL", "CLEARAFTERAPPLY", l.clear_after_apply, f);
    s.clone_size = ReadInt(ini, "CLONETOOL", "TOOLSIZE", s.clone_size, 1, 100, f);
    s.clone_transparency = ReadInt(ini, "CLONETOOL", "TRANSPARANCY", s.clone_transparency, 0, 100, f);
    s.burn_size = ReadInt(ini, "BURNTOOL", "TOOLSIZE", s.burn_size, 1, 100, f);
    s.burn_exposure = ReadInt(ini, "BURNTOOL", "EXPOSURE", s.burn_exposure, 0, 100, f);
    s.burn_type = ReadInt(ini, "BURNTOOL", "TYPE", s.burn_type, kBurnType, kDodgeType, f);
    // Colour references have no range check; they are only narrowed to 32 bits.
    s.desktop_color = static_cast<uint32_t>(ReadLong(ini, "BACKGROUND", "DESKTOP_COLOR", s.desktop_color, f));
    s.window_color = static_cast<uint32_t>(ReadLong(ini, "BACKGROUND", "WINDOW_COLOR", s.window_color, f));
    for (std::size_t i = 0; i < s.windows.size(); ++i) {
        // Keys count from 1, so windows[0] is RECT1.
        const std::string key = "RECT" + std::to_string(i + 1);
        // The fallback text parses to the never-placed rectangle. A value that yields fewer than
        // four numbers leaves the default entry, which is never-placed too. %i also accepts 0x hex
        // and leading-zero octal.
        const std::string text = ini.IniGetString("WINDOWPOS", key, "-100,0,0,0", f);
        PaletteRect r;
        if (std::sscanf(text.c_str(), "%i,%i,%i,%i", &r.left, &r.top, &r.right, &r.bottom) == 4) s.windows[i] = r;
    }
    s.palette_colour = ReadFlag(ini, "PALETTES", "COLOR", false, f);
    s.palette_curve = ReadFlag(ini, "PALETTES", "CURVE", false, f);
    s.palette_histogram = ReadFlag(ini, "PALETTES", "HISTOGRAM", false, f);
    return s;
}

bool SaveEditState(core::IniStore& ini, const std::string& f, const EditState& s) {
    const LassoSettings& l = s.lasso;
    Put(ini, "LASSOTOOL", "TOOLTYPE", l.tool_type, f);
    Put(ini, "LASSOTOOL", "INVERT", l.invert, f);
    Put(ini, "LASSOTOOL", "FEATHERINSIDE", l.feather_inside, f);
    Put(ini, "LASSOTOOL", "FEATHER", l.feather, f);
    Put(ini, "LASSOTOOL", "SHOWOUTLINE", l.show_outline, f);
    Put(ini, "LASSOTOOL", "SHOWFEATHEROUTLINE", l.show_feather_outline, f);
    Put(ini, "LASSOTOOL", "CLEARAFTERAPPLY", l.clear_after_apply, f);
    Put(ini, "CLONETOOL", "TOOLSIZE", s.clone_size, f);
    Put(ini, "CLONETOOL", "TRANSPARANCY", s.clone_transparency, f);
    Put(ini, "BURNTOOL", "TOOLSIZE", s.burn_size, f);
    Put(ini, "BURNTOOL", "EXPOSURE", s.burn_exposure, f);
    Put(ini, "BURNTOOL", "TYPE", s.burn_type, f);
    Put(ini, "BACKGROUND", "DESKTOP_COLOR", s.desktop_color, f);
    Put(ini, "BACKGROUND", "WINDOW_COLOR", s.window_color, f);
    for (std::size_t i = 0; i < s.windows.size(); ++i) {
        const PaletteRect& r = s.windows[i];
        char text[64];
        // Four ints need at most 47 characters with the commas, well inside the buffer.
        std::snprintf(text, sizeof text, "%i,%i,%i,%i", r.left, r.top, r.right, r.bottom);
        ini.IniSetString("WINDOWPOS", "RECT" + std::to_string(i + 1), text, f);
    }
    Put(ini, "PALETTES", "COLOR", s.palette_colour, f);
    Put(ini, "PALETTES", "CURVE", s.palette_curve, f);
    Put(ini, "PALETTES", "HISTOGRAM", s.palette_histogram, f);
    std::error_code ec;
    // A failure to create the folder is ignored here; the flush result decides what is returned.
    std::filesystem::create_directories(std::filesystem::path(f).parent_path(), ec);
    return ini.FlushIniFile();
}

DisabledTools LoadDisabledTools(core::IniStore& ini, const std::string& f) {
    DisabledTools d;
    // Each tool stays enabled unless its key holds a nonzero number.
    d.clone = ReadFlag(ini, "DISABLED", "CLONETOOL", false, f);
    d.lasso = ReadFlag(ini, "DISABLED", "LASSOTOOL", false, f);
    d.burn = ReadFlag(ini, "DISABLED", "BURNTOOL", false, f);
    d.crop = ReadFlag(ini, "DISABLED", "CROPTOOL", false, f);
    return d;
}

}  // namespace kavio::editor
