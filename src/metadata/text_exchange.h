// Delimited text files that carry captions to and from other cataloguing
// systems: the column layout (856-byte format record, .FIM files), the four
// built-in layouts, and the line-level export and import.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/iptc_record.h"

namespace kavio::metadata {

class CharsetTables;

// Column codes beside the dataset numbers 0-255.
enum TextColumn : int {
    kColumnIgnore = 1000,
    kColumnFileName = 1001,
    kColumnFolder = 1002,
    kColumnFullPath = 1003,
    kColumnPreview = 1004,
};

inline constexpr std::size_t kFormatRecordSize = 856;
inline constexpr std::size_t kMaxTextColumns = 200;
inline constexpr std::size_t kMaxSeparatorLength = 23;

// Format indices of the built-in layouts.
enum TextLayout : int { kLayoutCustom = 0, kLayoutCumulus = 1, kLayoutPiccolo = 2, kLayoutNorvane = 3 };

struct TextFormat {
    std::vector<int> columns;  // one code per column, at most 200
    int first_row = 1;         // first line imported, 1-based
    std::string separator = "\t";
    int format_index = kLayoutNorvane;
    std::string extension = "Auto";  // "Auto", or the extension every imported name gets
    bool create_dummies = true;
    bool convert = false;  // import: the data file holds Mac text
};

// The layout of a built-in format with the tab separator; index 0-3.
TextFormat BuiltInTextFormat(int index);
// "Custom", "Cumulus", "Piccolo", "Norvane" (case-insensitive); -1 otherwise.
int BuiltInLayoutIndex(std::string_view name);
// Position of the last column that is not "Ignore".
std::size_t LayoutColumnCount(const std::vector<int>& columns);

// The 856-byte record; little-endian integers, zero-terminated texts.
std::string EncodeTextFormat(const TextFormat& format);
// False with error set when the bytes are not a format record. A column count
// above 200 is clamped, texts are cut at their field's end.
bool DecodeTextFormat(std::string_view bytes, TextFormat& format, std::string* error);
bool LoadTextFormatFile(const std::string& path, TextFormat& format, std::string* error);
// Written through a temporary file, so a failed save keeps the old format.
bool SaveTextFormatFile(const std::string& path, const TextFormat& format, std::string* error);
// WorkFolder/Import, where custom formats live.
std::string TextFormatFolder(const std::string& work_folder);
// Names of the custom formats there (without ".FIM"), sorted.
std::vector<std::string> ListTextFormats(const std::string& work_folder);

// True when the layout names the picture (a file name or full path column).
bool HasNameColumn(const TextFormat& format);

// ---- export ----

struct ExportCounts {
    std::size_t lines = 0;
    std::size_t separators_replaced = 0;  // separators inside values, written as blanks
    std::size_t lossy_values = 0;         // values with characters Windows-1252 lacks
};

// One data-file line (with CR LF) for a picture and its caption. Text goes out
// in Windows-1252, or UTF-8 when utf8 is set.
std::string ExportTextLine(const TextFormat& format, const std::string& path, const IptcRecord& caption, bool utf8,
                           ExportCounts& counts);

// ---- import ----

// Fields of one line, split at every occurrence of the separator.
std::vector<std::string> SplitTextFields(std::string_view line, std::string_view separator);

// Guesses separator and layout from the second line of a data file; false
// when it holds none of tab, comma, semicolon, colon.
bool DetectTextFormat(std::string_view head, TextFormat& format);

struct ImportedLine {
    std::string file_name;
    std::string folder;
    std::string full_path;
    std::string preview;         // decoded JPEG bytes, empty when none or undecodable
    bool preview_given = false;  // the line had preview text
    IptcRecord caption;
    std::vector<int> supplied;  // datasets a column gave a value for
};

// Parses one line. utf8: the data file is UTF-8 text; otherwise it is
// Windows-1252, or Mac text converted through tables when format.convert is set.
ImportedLine ParseTextLine(const TextFormat& format, std::string_view line, bool utf8, const CharsetTables& tables);

// The picture a line names: full path, folder + name, or image folder + name;
// when that does not exist, the name without extension and with jpg, tif, eps,
// pcd, bmp. Empty when nothing exists (then *wanted is the first choice).
std::string ResolveImportedImage(const ImportedLine& line, const TextFormat& format, const std::string& image_folder,
                                 std::string* wanted);

// The bytes of a data file split into lines (CR, LF or CR LF); lines longer
// than max_line are dropped and counted.
struct DataLines {
    std::vector<std::string_view> lines;
    std::size_t too_long = 0;
    std::vector<std::size_t> too_long_numbers;  // 1-based line numbers
};
DataLines SplitDataLines(std::string_view data, std::size_t max_line);
inline constexpr std::size_t kMaxDataLine = 64u << 20;

// True when the bytes are valid UTF-8 and hold a non-ASCII character.
bool IsUtf8Text(std::string_view data);

// Replaces the caption's text with an imported one: every record-2 dataset is
// replaced, except 186-188 and 230-232, which stay unless the line supplied
// them; resources, envelope and trailer of the file stay.
void ReplaceWithImported(IptcRecord& target, const ImportedLine& line);

}  // namespace kavio::metadata
