// Whole data files: the export of many pictures into one data file, the import
// of a data file into the pictures it names (with placeholders for missing
// ones), the count message, and the preview of a data file's first row. The
// export and import windows and kavio-tool share these, so both report the
// same counts and skip the same lines.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metadata/caption_batch.h"
#include "metadata/caption_merge.h"
#include "metadata/iptc_fields.h"
#include "metadata/text_exchange.h"

namespace kavio::metadata {

class CharsetTables;

// ---- export ----

struct TextExportResult {
    std::string data;  // the lines, ready to write
    ExportCounts counts;
    std::vector<std::string> unreadable;  // pictures that could not be read (left out)
};

// One line per readable picture, in the order given; names are written as
// absolute paths so other systems find the folder too.
TextExportResult ExportTextData(const TextFormat& format, const std::vector<std::string>& paths, bool utf8);

// ---- import ----

struct TextImportOptions {
    TextFormat format;
    std::string image_folder;  // where names without a folder are looked for
    bool merge = false;        // merge into the old caption instead of replacing it
    MergeOptions merge_options{.add = true};
    std::string placeholder_path;  // the placeholder picture copied for missing images
    const CharsetTables* tables = nullptr;
    // Documents whose text is stored elsewhere (the index server keeps a PDF
    // document's caption): in merge mode, a picture diverts() says yes to is
    // not written; its merged caption goes to divert, which returns false with
    // error set when it fails.
    std::function<bool(const std::string& path)> diverts;
    std::function<bool(const std::string& path, const IptcRecord& merged, std::string& error)> divert;
    // Called for each line read, with the 1-based line number and the count of
    // lines; false cancels the import (what is written stays written).
    std::function<bool(std::size_t line, std::size_t lines)> progress;
};

struct TextImportResult {
    std::size_t records = 0;                                   // lines read at or after the first row
    std::size_t originals = 0;                                 // pictures whose caption was written
    std::size_t previews = 0;                                  // placeholders made from a preview column
    std::size_t dummies = 0;                                   // placeholders made from the placeholder picture
    std::vector<std::pair<std::size_t, std::string>> skipped;  // line number and why
    std::vector<std::string> written;                          // paths written, in line order
    bool cancelled = false;

    std::size_t written_count() const { return originals + previews + dummies; }
};

// Imports the bytes of a data file. A picture is written only when its type
// can carry a caption; its write protection is lifted for the write alone.
TextImportResult ImportTextData(std::string_view data, const TextImportOptions& options);

// WorkFolder/DummyPic.Dat, the placeholder picture; written from the built-in
// copy when missing, never over a picture the user put there.
// Saves a caption into path, lifting the owner's write protection for the one
// save and putting it back after; batch may be null for a save of its own.
bool SaveCaptionLiftingProtection(const std::string& path, const IptcRecord& record, std::string& error,
                                  CaptionSaveBatch* batch = nullptr);

std::string PlaceholderPicturePath(const std::string& work_folder);
bool EnsurePlaceholderPicture(const std::string& work_folder, std::string* error);

// Whether a file of this kind can hold a caption at all.
bool CanCarryCaptionFile(const std::string& path);

// The message at the end of an import: one line per count, label and number
// separated by tabs.
std::string ImportCountMessage(const TextImportResult& result);

// A column's heading: the UI text for codes 1000-1004, the field's label for a
// dataset. ui gives the text of an IDS_ key.
std::string ColumnHeading(int code, const IptcFieldTable& table,
                          const std::function<std::string(std::string_view)>& ui);

// The first imported row of a data file, one line per column ("Column N -
// heading:\tvalue"), values cut to 100 characters and converted like an
// import would. Empty when the data holds no such row.
std::string DataFilePreview(std::string_view data, const TextFormat& format, const CharsetTables& tables,
                            const std::function<std::string(int code)>& heading);
inline constexpr std::string_view kBadPreviewText = "ERROR BAD FORMAT - Preview could not be created";

}  // namespace kavio::metadata
