/*
 * Turns scan actions into writer save settings, picks the next unused numbered file name in a
 * folder, and writes a scanned page under it. SaveScannedPage gets its settings from
 * ScannedPageSettings, which builds on ScanSaveSettings, then asks NextScanName for a path and
 * hands the page's rows to the writer. The caller's counter is shared by pointer across pages, so
 * successive saves get rising numbers. When the writer reports kNeedsConfirmation, the counter is
 * advanced and the save is retried.
 */
#include "acquire/scan_save.h"

#include <sys/stat.h>

#include <cstdio>

#include "colour/convert.h"
#include "writers/save_dialog_rules.h"

namespace kavio::acquire {

namespace {

// A page with this many names taken in a row is not going to find one.
constexpr int kNameTries = 100000;

}  // namespace

// The CMYK colour spaces are counted from kColourCmykFirst, and the offset selects a table. For
// example, kColourCmykFirst + 2 takes table_paths[2]. An offset past the end of the list leaves
// separation_table empty.
writers::SaveSettings ScanSaveSettings(const ScanActions& actions, const std::vector<std::string>& table_paths) {
    writers::SaveSettings s;
    s.folder = actions.dest_folder;
    s.format = writers::FormatFromStoredCode(actions.file_format);
    s.quality_index = actions.jpeg_quality;
    s.colour_format = actions.colour_space;
    s.eps_preview = actions.preview;
    if (s.colour_format >= writers::kColourCmykFirst) {
        const std::size_t k = static_cast<std::size_t>(s.colour_format - writers::kColourCmykFirst);
        if (k < table_paths.size()) s.separation_table = table_paths[k];
    }
    return s;
}

writers::SaveSettings ScannedPageSettings(const ScanActions& actions, const std::string& work_folder) {
    writers::SaveSettings settings = ScanSaveSettings(actions, colour::SeparationTablePaths(work_folder));
    // The colour format is adjusted to what the chosen file format accepts. A negative result, or
    // a CMYK format whose table was not found, falls back to RGB so that the page is still saved.
    settings.colour_format = writers::ColourFormatForFormat(settings.colour_format, settings.format);
    if (settings.colour_format < 0 ||
        (settings.colour_format >= writers::kColourCmykFirst && settings.separation_table.empty()))
        settings.colour_format = writers::kColourRgb;
    return settings;
}

std::string NextScanName(const std::string& folder, const ScanActions& actions, int* counter) {
    const std::string stem = actions.file_name.empty() ? std::string(kDefaultScanName) : actions.file_name;
    // The dummy name "x" is removed by substr(1), which leaves only what PathForFormat added for
    // the format.
    const std::string extension =
        writers::PathForFormat("x", writers::FormatFromStoredCode(actions.file_format)).substr(1);
    for (;; ++*counter) {
        char number[16];
        // %04d pads to at least four digits: 7 becomes "0007", while 12345 stays "12345".
        std::snprintf(number, sizeof number, "%04d", *counter);
        std::string path = folder + "/" + stem + number + extension;
        struct stat st;
        // lstat failing means nothing exists at that path, not even a dangling link, so the name
        // is free. *counter is left at that number, and the loop advances it past every taken
        // name.
        if (::lstat(path.c_str(), &st) != 0) return path;
    }
}

std::string SaveScannedPage(const ScannedPage& page, const ScanActions& actions, const std::string& folder,
                            const std::string& work_folder, int* counter, std::string* error) {
    // The rows must hold at least stride × height bytes, or the writers would read past the
    // buffer.
    if ((page.channels != 1 && page.channels != 3) || page.width <= 0 || page.height <= 0 ||
        page.rows.size() < page.stride() * static_cast<std::size_t>(page.height)) {
        *error = "the page has no picture";
        return {};
    }
    // The writers read the page's own rows, so a page is never held twice while it is saved.
    const writers::PictureRows pixels{page.rows.data(), page.width, page.height, page.channels};
    writers::EditedPicture picture;
    picture.mode = page.channels == 1 ? writers::kModeGray : writers::kModeRgb;
    picture.info.width = page.width;
    picture.info.height = page.height;
    picture.info.channels = page.channels;
    picture.info.resolution = page.resolution;
    writers::SaveEnvironment env;
    env.work_folder = work_folder;
    const writers::SaveSettings settings = ScannedPageSettings(actions, work_folder);
    // Each try calls NextScanName again, which starts at the current counter and finds the next
    // free number.
    for (int tries = 0; tries < kNameTries; ++tries) {
        const writers::SaveResult r =
            writers::SavePictureRows(NextScanName(folder, actions, counter), settings, picture, pixels, env);
        // Another program took the free name first: the page takes the next one.
        if (r.status == writers::SaveStatus::kNeedsConfirmation) {
            ++*counter;
            continue;
        }
        if (r.status != writers::SaveStatus::kSaved) {
            *error = r.error.empty() ? "the file name cannot be used" : r.error;
            return {};
        }
        // The counter moves past the number just used, so the next page does not test the same
        // name again.
        ++*counter;
        return r.path;
    }
    *error = "no free file name is left";
    return {};
}

}  // namespace kavio::acquire
