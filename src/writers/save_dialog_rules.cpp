/*
 * Turns the save dialog's choices into settings a writer can use. SettleSettings joins folder and
 * name into a path, refuses an unusable name (and, for the dialog, an empty folder), and brings
 * quality, colour format and separation table in line with the format. ResolveSaveSettings accepts
 * that result as it stands. ResolveSaveDialog also gives the path its format's extension and asks
 * before replacing an existing file.
 */
#include "writers/save_dialog_rules.h"

#include <sys/stat.h>

#include "core/file_names.h"

namespace kavio::writers {

// Lab survives only for TIFF; any other format is given RGB.
int ColourFormatForFormat(int colour_format, SaveFormat format) {
    return colour_format == kColourLab && format != SaveFormat::Tiff ? kColourRgb : colour_format;
}

std::vector<std::string> ColourFormatLabels(const std::vector<std::string>& tables) {
    std::vector<std::string> labels = {"RGB Format", "Lab Format"};
    // One CMYK entry per table, in the tables' order, after the RGB and Lab entries.
    for (const std::string& t : tables) labels.push_back("CMYK using : " + core::FileNameOf(t));
    return labels;
}

namespace {

// The rules both uses of OK share: a usable folder and name, the quality and
// colour format that go with the format, the separation table of a CMYK
// choice. False when the name or folder cannot be used.
bool SettleSettings(const std::string& folder, const std::string& name, SaveSettings& settings,
                    const std::vector<std::string>& table_paths, bool folder_required, std::string& path) {
    std::string dir = folder;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // Trailing slashes are trimmed first, so "/pics//" with "a.jpg" gives "/pics/a.jpg", the root
    // gives "/a.jpg" rather than "//a.jpg", and an empty folder leaves the bare name.
    path = dir.empty() ? name : (dir == "/" ? "" : dir) + "/" + name;
    if (!IsValidFileName(name) || (folder_required && dir.empty())) return false;
    if (settings.format == SaveFormat::Eps) settings.quality_index = 0;
    if (settings.format == SaveFormat::Jpeg && (settings.quality_index < 0 || settings.quality_index > 4))
        settings.quality_index = 1;
    settings.colour_format = ColourFormatForFormat(settings.colour_format, settings.format);
    // Worked out after the Lab mapping; a negative value means the choice is not a CMYK table.
    const int table = settings.colour_format - kColourCmykFirst;
    settings.separation_table.clear();
    if (settings.colour_format < 0) settings.colour_format = kColourRgb;
    if (table >= 0) {
        // An index past the known tables falls back to RGB with no separation table.
        if (static_cast<std::size_t>(table) >= table_paths.size()) settings.colour_format = kColourRgb;
        else settings.separation_table = table_paths[static_cast<std::size_t>(table)];
    }
    settings.folder = dir;
    return true;
}

}  // namespace

SaveFormat FormatFromStoredCode(int code) {
    // Any code other than 2 or 3, such as 0 or 7, reads as JPEG.
    return code == 2 ? SaveFormat::Tiff : code == 3 ? SaveFormat::Eps : SaveFormat::Jpeg;
}

int StoredCodeOf(SaveFormat format) { return format == SaveFormat::Tiff ? 2 : format == SaveFormat::Eps ? 3 : 1; }

SaveDialogOutcome ResolveSaveSettings(const std::string& folder, const std::string& name, SaveSettings settings,
                                      const std::vector<std::string>& table_paths) {
    SaveDialogOutcome out;
    if (!SettleSettings(folder, name, settings, table_paths, false, out.path)) return out;
    out.settings = settings;
    out.verdict = SaveDialogVerdict::kSave;
    return out;
}

SaveDialogOutcome ResolveSaveDialog(const std::string& folder, const std::string& name, SaveSettings settings,
                                    const std::vector<std::string>& table_paths) {
    SaveDialogOutcome out;
    if (!SettleSettings(folder, name, settings, table_paths, true, out.path)) return out;
    // The extension is added only after the path is settled, so the name has to be checked again.
    out.path = PathForFormat(out.path, settings.format);
    // The name with its final extension must still be a name this system can hold.
    if (!IsValidFileName(core::FileNameOf(out.path))) return out;
    out.settings = settings;
    struct stat st {};
    out.verdict = ::stat(out.path.c_str(), &st) == 0 ? SaveDialogVerdict::kAskReplace : SaveDialogVerdict::kSave;
    return out;
}

}  // namespace kavio::writers
