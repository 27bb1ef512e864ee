/*
 * Loads and saves scan settings in an INI file through IniStore, mapping the keys of [AUTOPROC]
 * and [SAVEPREF] one to one onto ScanActions fields. Reading falls back to defaults for missing or
 * unparsable numbers and clamps or corrects a few values. Writing sets every key, then flushes the
 * store once.
 */
#include "acquire/scan_actions.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/ini_store.h"

namespace kavio::acquire {

namespace {

// A value that strtol cannot begin to parse falls back to def, as does one outside the bounds.
// Trailing text is ignored, so "12abc" reads as 12 and "abc" as def.
int ReadInt(core::IniStore& s, const char* section, const char* key, int def, const std::string& path) {
    const std::string text = s.IniGetString(section, key, std::to_string(def), path);
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The lower bound is -2147483647, so INT_MIN itself also falls back to def.
    if (end == text.c_str() || v < -2147483647L || v > 2147483647L) return def;
    return int(v);
}

// Strips spaces and tabs from both ends only; an all-blank text becomes empty.
std::string Trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

// A slash is added only when missing: "/d" and "/d/" both give "/d/Edit/ScanAction", and an empty
// folder gives the relative "Edit/ScanAction".
std::string ScanActionsPath(const std::string& data_folder) {
    std::string path = data_folder;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + "Edit/ScanAction";
}

ScanActions ReadScanActions(core::IniStore& s, const std::string& path) {
    ScanActions a;
    const char* ap = "AUTOPROC";
    a.text_template = s.IniGetString(ap, "TEXTEMPLATE", "", path);
    a.project = s.IniGetString(ap, "PROJECT", "", path);
    // Flags are stored as integers, and any nonzero value reads as true.
    a.use_project_text = ReadInt(s, ap, "USEPROJECTTEXT", 1, path) != 0;
    a.auto_adjust = s.IniGetString(ap, "AUTOADJUST", "", path);
    a.action_type = ReadInt(s, ap, "ACTIONTYPE", 1, path);
    a.scan_size = ReadInt(s, ap, "SCANSIZE", 1, path);
    a.scan_type = ReadInt(s, ap, "SCANTYPE", 1, path);
    a.auto_project = ReadInt(s, ap, "AUTOPROJECT", 1, path) != 0;
    a.use_custom_size = ReadInt(s, ap, "USECUSTOMSIZE", 0, path) != 0;
    a.print_sheet = ReadInt(s, ap, "PRINTSHEET", 0, path) != 0;
    const std::string size = s.IniGetString(ap, "CUSTOMSIZE", "10.0", path);
    char* end = nullptr;
    double v = std::strtod(size.c_str(), &end);
    // A missing, unparsable or non-finite CUSTOMSIZE reads as 10.0, and the result is clamped to
    // 0..100, so 250 becomes 100.
    if (end == size.c_str() || !std::isfinite(v)) v = 10.0;
    a.custom_size = v > 100.0 ? 100.0 : v < 0.0 ? 0.0 : v;

    const char* sp = "SAVEPREF";
    // The file stores one blank for "no folder chosen"; any blank-only value
    // means the same, so it never becomes a folder named " ".
    a.dest_folder = Trimmed(s.IniGetString(sp, "DESTFOLDER", " ", path));
    a.folder_type = ReadInt(s, sp, "FOLDERTYPE", 1, path);
    a.file_format = ReadInt(s, sp, "FILEFORMAT", 1, path);
    // A zero or negative FILEFORMAT becomes 1.
    if (a.file_format <= 0) a.file_format = 1;
    a.jpeg_quality = ReadInt(s, sp, "JPEGQUALITY", 2, path);
    a.preview = ReadInt(s, sp, "PREVIEW", 1, path) != 0;
    a.flatness = ReadInt(s, sp, "FLATNESS", 2, path);
    a.colour_space = ReadInt(s, sp, "COLORSPACE", 0, path);
    a.file_name = s.IniGetString(sp, "FILENAME", kDefaultScanName, path);
    // A name made only of blanks falls back to the default stem.
    if (Trimmed(a.file_name).empty()) a.file_name = kDefaultScanName;
    return a;
}

bool WriteScanActions(core::IniStore& s, const std::string& path, const ScanActions& a) {
    const char* ap = "AUTOPROC";
    // Booleans pass through num as 0 or 1, the form that ReadInt reads back.
    auto num = [](long v) { return std::to_string(v); };
    char size[64];
    // Clamped the same way as on reading and written with three decimals, so 12.5 becomes
    // "12.500".
    std::snprintf(size, sizeof size, "%.3f", a.custom_size > 100.0 ? 100.0 : a.custom_size < 0.0 ? 0.0 : a.custom_size);
    // The && chain stops at the first failed write, and later keys are not set in this call.
    bool ok =
        s.IniSetString(ap, "TEXTEMPLATE", a.text_template, path) && s.IniSetString(ap, "PROJECT", a.project, path) &&
        s.IniSetString(ap, "USEPROJECTTEXT", num(a.use_project_text), path) &&
        s.IniSetString(ap, "AUTOADJUST", a.auto_adjust, path) &&
        s.IniSetString(ap, "ACTIONTYPE", num(a.action_type), path) &&
        s.IniSetString(ap, "SCANSIZE", num(a.scan_size), path) &&
        s.IniSetString(ap, "SCANTYPE", num(a.scan_type), path) &&
        s.IniSetString(ap, "AUTOPROJECT", num(a.auto_project), path) &&
        s.IniSetString(ap, "USECUSTOMSIZE", num(a.use_custom_size), path) &&
        s.IniSetString(ap, "PRINTSHEET", num(a.print_sheet), path) && s.IniSetString(ap, "CUSTOMSIZE", size, path);
    const char* sp = "SAVEPREF";
    // An empty destination is written as the single blank the file uses for none, and Trimmed
    // turns that blank back into empty on reading.
    ok = ok && s.IniSetString(sp, "DESTFOLDER", a.dest_folder.empty() ? " " : a.dest_folder, path) &&
         s.IniSetString(sp, "FOLDERTYPE", num(a.folder_type), path) &&
         s.IniSetString(sp, "FILEFORMAT", num(a.file_format), path) &&
         s.IniSetString(sp, "JPEGQUALITY", num(a.jpeg_quality), path) &&
         s.IniSetString(sp, "PREVIEW", num(a.preview), path) && s.IniSetString(sp, "FLATNESS", num(a.flatness), path) &&
         s.IniSetString(sp, "COLORSPACE", num(a.colour_space), path) &&
         s.IniSetString(sp, "FILENAME", a.file_name, path);
    // The flush comes first, so it runs even after a failed write; the result is false if either
    // the flush or a write failed.
    return s.FlushIniFile() && ok;
}

}  // namespace kavio::acquire
