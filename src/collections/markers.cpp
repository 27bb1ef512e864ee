/*
 * Loads and saves the five marker sets in Markers/Markers.ini and decides whether a marker is
 * drawn on a picture. Load makes sure the folder and file exist, then reads every set key and
 * marker key through IniGetOrSeed with a default for each, and flushes once. Save writes the same
 * section and key names, so the two must stay in step. MarkerApplies tests one or two
 * MarkerConditions. Each condition takes its text from MarkerFieldText, which gives a path part or
 * the caption values gathered by AppendValues.
 */
#include "collections/markers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/ini_store.h"
#include "metadata/iptc_record.h"
#include "platform/atomic_file.h"
#include "search/search_criteria.h"

namespace kavio::collections {
namespace fs = std::filesystem;

namespace {

// Parses a decimal number and ignores trailing text, so "12px" gives 12. No digits, overflow or a
// value beyond ±1000000 gives def, so a damaged key falls back to its default.
int ToInt(const std::string& text, int def) {
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || v < -1000000 || v > 1000000) return def;
    return int(v);
}

// Set 2 is "SET2"; its marker 7 is "SET2_MARKER7".
std::string SetSection(int n) { return "SET" + std::to_string(n); }
std::string MarkerSection(int n, int m) { return "SET" + std::to_string(n) + "_MARKER" + std::to_string(m); }

// Joins the record 2 values of the caption with newlines and skips datasets 0 and 240. only limits
// the values to one dataset number, and 0 keeps them all. A value whose CP1252 conversion fails is
// appended unchanged.
void AppendValues(std::string& out, const metadata::IptcRecord& caption, int only) {
    // Search texts are 8-bit, so a UTF-8 caption is compared in that form too.
    const bool utf8 = metadata::IptcIsUtf8(caption);
    metadata::IptcForEach(caption.stream, [&](int record, int dataset, std::string_view value) {
        // The record version and the filler are bytes, not text.
        if (record == 2 && dataset != 0 && dataset != 240 && (only == 0 || dataset == only)) {
            if (!out.empty()) out += '\n';
            std::string eight;
            if (utf8 && metadata::Utf8ToCp1252(value, eight)) out += eight;
            else out += value;
        }
        return true;
    });
}

}  // namespace

// Reads up to three numbers, skipping spaces and commas after each one, and stops at the first
// part that is not a number. "300, 20" gives 255,20,0 and "x" gives 0,0,0.
MarkerColour ParseMarkerColour(std::string_view text) {
    int parts[3] = {0, 0, 0};
    std::string s(text);
    const char* p = s.c_str();
    for (int k = 0; k < 3 && *p; ++k) {
        char* end = nullptr;
        long v = std::strtol(p, &end, 10);
        if (end == p) break;
        parts[k] = int(std::clamp(v, 0L, 255L));
        p = end;
        while (*p == ' ' || *p == ',') ++p;
    }
    return MarkerColour{std::uint8_t(parts[0]), std::uint8_t(parts[1]), std::uint8_t(parts[2])};
}

// Writes the form ParseMarkerColour reads, so a colour round-trips through the file.
std::string FormatMarkerColour(const MarkerColour& c) {
    return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
}

// Marker 0 gets 15 and marker 4 gets 75; markers 5 to 9 all get 80.
int DefaultMarkerOffset(int m) { return std::min(15 * (m + 1), 80); }

std::string MarkersFolder(const std::string& work_folder) { return (fs::path(work_folder) / "Markers").string(); }
std::string MarkersFile(const std::string& work_folder) {
    return (fs::path(MarkersFolder(work_folder)) / "Markers.ini").string();
}

std::string MarkerBitmapPath(const std::string& work_folder, std::string_view name) {
    // Rejects empty or over-long names, "." and "..", and any slash, backslash or NUL. What passes
    // can only name a file directly inside the Markers folder.
    if (name.empty() || name.size() > kMaxBitmapName || name == "." || name == ".." ||
        name.find_first_of("/\\") != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return {};
    return (fs::path(MarkersFolder(work_folder)) / std::string(name)).string();
}

bool MarkerSets::Load(core::IniStore& ini, const std::string& work_folder) {
    const std::string file = MarkersFile(work_folder);
    // If the folder or the empty file cannot be made, Load returns false before any set is
    // touched.
    if (!platform::MakeFolders(MarkersFolder(work_folder))) return false;
    std::error_code ec;
    if (!fs::exists(file, ec) && !platform::ReplaceFileContents(file, "")) return false;
    for (int n = 0; n < kMarkerSets; ++n) {
        MarkerSet& set = sets_[std::size_t(n)];
        const std::string s = SetSection(n);
        // Set names count from 1, so SET0 is "Marker Set 1". Both set flags default to on, and any
        // nonzero number reads as on.
        set.name = ini.IniGetOrSeed(s, "NAME", "Marker Set " + std::to_string(n + 1), file);
        set.use_printed_marker = ToInt(ini.IniGetOrSeed(s, "USE_PRINTED_MARKER", "1", file), 1) != 0;
        set.use_notes_marker = ToInt(ini.IniGetOrSeed(s, "USE_NOTES_MARKER", "1", file), 1) != 0;
        for (int m = 0; m < kMarkersPerSet; ++m) {
            ImageMarker& k = set.markers[std::size_t(m)];
            const std::string ms = MarkerSection(n, m);
            auto get = [&](const char* key, const std::string& def) { return ini.IniGetOrSeed(ms, key, def, file); };
            auto num = [&](const char* key, int def) { return ToInt(get(key, std::to_string(def)), def); };
            k.active = num("ISACTIVE", 0) != 0;
            k.type = num("MARKERTYPE", 0);
            k.line_width = num("LINE_WIDTH", 4);
            k.bitmap_name = get("BITMAP_NAME", "");
            k.bitmap_id = num("BITMAP_ID", 0);
            // The default depends on the marker's position, so the ten markers start at different
            // offsets.
            k.x_offset = num("X_OFFSET", DefaultMarkerOffset(m));
            k.colour = ParseMarkerColour(get("COLOR", "255,0,0"));
            k.transparent_colour = ParseMarkerColour(get("TRANSPARENT_COLOR", "0,0,0"));
            k.use_transparent = num("USE_TRANSPARENT_COLOR", 0) != 0;
            // The two conditions use keys numbered 1 and 2 (SEARCHSTRING1, OPERATION1, FIELD1).
            // Their join is kept under BOOL1.
            for (int c = 0; c < 2; ++c) {
                const std::string i = std::to_string(c + 1);
                k.conditions[std::size_t(c)].text = get(("SEARCHSTRING" + i).c_str(), "");
                k.conditions[std::size_t(c)].operation = num(("OPERATION" + i).c_str(), 0);
                k.conditions[std::size_t(c)].field = num(("FIELD" + i).c_str(), 0);
            }
            k.join = num("BOOL1", 0);
        }
    }
    return ini.FlushIniFile();
}

bool MarkerSets::Save(core::IniStore& ini, const std::string& work_folder) const {
    const std::string file = MarkersFile(work_folder);
    if (!platform::MakeFolders(MarkersFolder(work_folder))) return false;
    // Flags are written as "1" or "0" and colours as "r,g,b", the forms Load reads back.
    for (int n = 0; n < kMarkerSets; ++n) {
        const MarkerSet& set = sets_[std::size_t(n)];
        const std::string s = SetSection(n);
        ini.IniSetString(s, "NAME", set.name, file);
        ini.IniSetString(s, "USE_PRINTED_MARKER", set.use_printed_marker ? "1" : "0", file);
        ini.IniSetString(s, "USE_NOTES_MARKER", set.use_notes_marker ? "1" : "0", file);
        for (int m = 0; m < kMarkersPerSet; ++m) {
            const ImageMarker& k = set.markers[std::size_t(m)];
            const std::string ms = MarkerSection(n, m);
            auto put = [&](const char* key, const std::string& value) { ini.IniSetString(ms, key, value, file); };
            put("ISACTIVE", k.active ? "1" : "0");
            put("MARKERTYPE", std::to_string(k.type));
            put("LINE_WIDTH", std::to_string(k.line_width));
            put("BITMAP_NAME", k.bitmap_name);
            put("BITMAP_ID", std::to_string(k.bitmap_id));
            put("X_OFFSET", std::to_string(k.x_offset));
            put("COLOR", FormatMarkerColour(k.colour));
            put("TRANSPARENT_COLOR", FormatMarkerColour(k.transparent_colour));
            put("USE_TRANSPARENT_COLOR", k.use_transparent ? "1" : "0");
            for (int c = 0; c < 2; ++c) {
                const std::string i = std::to_string(c + 1);
                put(("SEARCHSTRING" + i).c_str(), k.conditions[std::size_t(c)].text);
                put(("OPERATION" + i).c_str(), std::to_string(k.conditions[std::size_t(c)].operation));
                put(("FIELD" + i).c_str(), std::to_string(k.conditions[std::size_t(c)].field));
            }
            put("BOOL1", std::to_string(k.join));
        }
    }
    return ini.FlushIniFile();
}

// For "/p/a/b.jpg" the file name is "b.jpg", the folder name is "a" and any folder is "/p/a". All
// text or a dataset number 1 to 255 takes caption values; any other field gives empty text.
std::string MarkerFieldText(int field, const std::string& path, const metadata::IptcRecord& caption) {
    fs::path p(path);
    switch (field) {
        case search::kFieldFileName: return p.filename().string();
        case search::kFieldFolderName: return p.parent_path().filename().string();
        case search::kFieldAnyFolder: return p.parent_path().string();
        default: break;
    }
    std::string out;
    if (field == search::kFieldAllText || (field > 0 && field < 256)) AppendValues(out, caption, field);
    return out;
}

bool MarkerConditionHolds(const MarkerCondition& c, const std::string& path, const metadata::IptcRecord& caption) {
    const std::string text = MarkerFieldText(c.field, path, caption);
    // A field outside the known ones yields empty text, so "is empty" holds for it and "is not
    // empty" does not.
    switch (c.operation) {
        case kOpContains: return metadata::IptcContainsText(text, c.text);
        case kOpNotContains: return !metadata::IptcContainsText(text, c.text);
        case kOpIsEmpty: return text.empty();
        case kOpIsNotEmpty: return !text.empty();
        default: return false;  // an operation we do not know never marks a picture
    }
}

bool MarkerApplies(const ImageMarker& k, const std::string& path, const metadata::IptcRecord& caption) {
    if (!k.active) return false;
    // The second condition is tested only for an And or Or join, and only when the first does not
    // already decide the result. Any other join uses the first condition alone.
    const bool first = MarkerConditionHolds(k.conditions[0], path, caption);
    if (k.join == kJoinAnd) return first && MarkerConditionHolds(k.conditions[1], path, caption);
    if (k.join == kJoinOr) return first || MarkerConditionHolds(k.conditions[1], path, caption);
    return first;
}

}  // namespace kavio::collections
