/*
 * Converts between captions and lines of delimited text files, and stores column layouts as
 * 856-byte format records. A layout is a TextFormat whose columns each hold one code: an IPTC
 * dataset number 0-255 or one of the TextColumn codes. Export walks the columns and builds one CR
 * LF line from a picture path and its caption. Import runs the other way: SplitDataLines cuts a
 * data file into lines, ParseTextLine turns one into an ImportedLine, ResolveImportedImage finds
 * the picture it names, and ReplaceWithImported writes its caption into a record. Line breaks
 * inside values travel as backslashes in both directions.
 */
#include "metadata/text_exchange.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/file_names.h"
#include "metadata/caption_merge.h"
#include "metadata/charset_tables.h"
#include "platform/atomic_file.h"

namespace kavio::metadata {

namespace {

// Little-endian: 0x01020304 written at offset at gives the bytes 04 03 02 01.
void PutU32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Builds the value from the highest byte (at + 3) down, so it reads back what PutU32 wrote.
std::uint32_t GetU32(std::string_view s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

// Copies at most size - 1 bytes and writes nothing else, so the field's last byte stays the zero
// the record was filled with. For example, the 24-byte separator field holds at most 23
// characters.
void PutText(std::string& out, std::size_t at, std::size_t size, std::string_view text) {
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(out.data() + at, text.data(), n);
}

// The field's last byte is its terminator: a text that runs into it is cut
// there, as writing it back would cut it, so a record reads as it is saved.
std::string GetText(std::string_view s, std::size_t at, std::size_t size) {
    // Drops the last byte and stops at the first zero; when there is no zero, find returns npos,
    // which min turns into the whole field.
    std::string_view field = s.substr(at, size - 1);
    return std::string(field.substr(0, std::min(field.find('\0'), field.size())));
}

// Only regular files count; a folder of that name gives false.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An empty path is refused before stat is called.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Value of one hex digit in either case, or -1 for any other character, which ends decoding.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Hex text from the JPEG start on, up to the first character that is not a
// hex digit; empty when what decodes is not a whole JPEG.
std::string DecodePreview(std::string_view field) {
    // Finds the first place where eight characters read FFD8FFE0 in either case, the hex of the
    // JPEG start and APP0 markers; text before it is skipped.
    std::size_t at = std::string_view::npos;
    for (std::size_t i = 0; i + 8 <= field.size(); ++i) {
        bool match = true;
        for (std::size_t k = 0; k < 8 && match; ++k)
            match = std::toupper(static_cast<unsigned char>(field[i + k])) == "FFD8FFE0"[k];
        if (match) {
            at = i;
            break;
        }
    }
    if (at == std::string_view::npos) return {};
    std::string bytes;
    // Decodes pairs until a pair holds a non-hex character or a single character is left over;
    // "FFD8FFE0…FFD9;x" stops at the ';'.
    for (std::size_t i = at; i + 1 < field.size(); i += 2) {
        const int hi = HexDigit(field[i]), lo = HexDigit(field[i + 1]);
        if (hi < 0 || lo < 0) break;
        bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    // The decoded bytes must end with the JPEG end marker FF D9, so hex that is cut short yields
    // nothing rather than a broken picture.
    if (bytes.size() < 4 || bytes.compare(bytes.size() - 2, 2, "\xFF\xD9") != 0) return {};
    return bytes;
}

// A name from a data file must stay a name: path and control characters become '_'.
std::string CleanFileName(std::string_view name) {
    // Length stays the same: "a/b:c" gives "a_b_c", and "." or ".." would name a folder, so each
    // becomes "_".
    std::string out(name);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || std::strchr("\\/:*?\"<>|", c)) c = '_';
    if (out == "." || out == "..") out = "_";
    return out;
}

// A field's text as one value: "\" (or "\\") is a line break.
std::string UnescapeBreaks(std::string_view field) {
    std::string out;
    // A single backslash becomes CR LF, and a doubled one is also one break: both "a\b" and "a\\b"
    // give "a", CR LF, "b". Export writes a CR LF as two backslashes, so a break survives the
    // round trip.
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\') {
            out += "\r\n";
            if (i + 1 < field.size() && field[i + 1] == '\\') ++i;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

}  // namespace

// Each layout is listed as pairs of a 1-based column position and its code; positions not listed
// become Ignore. Any index outside 0-3 gives the Norvane layout with format_index set to match.
TextFormat BuiltInTextFormat(int index) {
    TextFormat f;
    f.format_index = index;
    std::vector<std::pair<int, int>> cols;
    switch (index) {
        case kLayoutCustom: cols = {{1, kColumnFolder}, {2, kColumnFileName}}; break;
        case kLayoutCumulus:
            // Cumulus spans 34 columns: dataset 40 first, the name in 16, dataset 120 in 20, the
            // hex preview in 22, and eleven keyword columns 24-34 whose values add up on import.
            cols = {{1, 40}, {16, kColumnFileName}, {20, 120}, {22, kColumnPreview}};
            for (int p = 24; p <= 34; ++p) cols.emplace_back(p, kIptcKeywords);
            break;
        case kLayoutPiccolo:
            cols = {
                {1, kColumnFileName}, {2, kColumnFolder}, {5, 40}, {8, 20}, {10, 25}, {11, 105}, {12, 80}, {21, 120}};
            break;
        default:
            f.format_index = kLayoutNorvane;
            cols = {{1, kColumnFolder},
                    {2, kColumnFileName},
                    {3, 5},
                    {4, 10},
                    {5, 15},
                    {6, 20},
                    {7, 25},
                    {8, 40},
                    {9, 55},
                    {10, 80},
                    {11, 90},
                    {12, 100},
                    {13, 101},
                    {14, 103},
                    {15, 105},
                    {16, 110},
                    {17, 115},
                    {18, 116},
                    {19, 120},
                    {20, 121},
                    {21, 187},
                    {22, 188}};
            break;
    }
    // Sized by the last pair's position, which is the highest in every list: Custom gives 2
    // columns, Piccolo 21, Norvane 22.
    f.columns.assign(static_cast<std::size_t>(cols.back().first), kColumnIgnore);
    for (auto [pos, code] : cols) f.columns[static_cast<std::size_t>(pos - 1)] = code;
    return f;
}

// Lower-cases the input and compares it with the names, whose order matches TextLayout; lengths
// must be equal first, so "cumulusx" does not match.
int BuiltInLayoutIndex(std::string_view name) {
    static const char* const kNames[] = {"custom", "cumulus", "piccolo", "norvane"};
    for (int i = 0; i < 4; ++i) {
        if (name.size() != std::strlen(kNames[i])) continue;
        bool same = true;
        for (std::size_t k = 0; k < name.size() && same; ++k)
            same = std::tolower(static_cast<unsigned char>(name[k])) == kNames[i][k];
        if (same) return i;
    }
    return -1;
}

std::size_t LayoutColumnCount(const std::vector<int>& columns) {
    // Trailing Ignore codes are trimmed: {5, Ignore, 10, Ignore, Ignore} gives 3, and a layout of
    // only Ignore gives 0.
    std::size_t n = columns.size();
    while (n > 0 && columns[n - 1] == kColumnIgnore) --n;
    return n;
}

std::string EncodeTextFormat(const TextFormat& format) {
    // Record layout: 200 column codes at 0-799, then the count at 800, first_row at 804, the
    // 24-byte separator at 808, format_index at 832, the extension field at 836, create_dummies at
    // 848 and convert at 852, ending at 856. The zero fill gives the texts their terminators.
    std::string out(kFormatRecordSize, '\0');
    // Columns past 200 are dropped, and the unused code slots hold Ignore.
    const std::size_t count = std::min(format.columns.size(), kMaxTextColumns);
    for (std::size_t i = 0; i < kMaxTextColumns; ++i)
        PutU32(out, i * 4, static_cast<std::uint32_t>(i < count ? format.columns[i] : kColumnIgnore));
    PutU32(out, 800, static_cast<std::uint32_t>(count));
    // A first row below 1 is saved as 1.
    PutU32(out, 804, static_cast<std::uint32_t>(std::max(format.first_row, 1)));
    PutText(out, 808, 24, format.separator);
    PutU32(out, 832, static_cast<std::uint32_t>(format.format_index));
    PutText(out, 836, 9, format.extension);  // at most 8 characters in the 12-byte field
    PutU32(out, 848, format.create_dummies ? 1 : 0);
    PutU32(out, 852, format.convert ? 1 : 0);
    return out;
}

bool DecodeTextFormat(std::string_view bytes, TextFormat& format, std::string* error) {
    // Only a record of exactly 856 bytes is accepted; format is left untouched on every failure.
    if (bytes.size() != kFormatRecordSize) {
        if (error) *error = "not a format file (" + std::to_string(bytes.size()) + " bytes instead of 856)";
        return false;
    }
    TextFormat f;
    // The count is clamped to 200, so the codes read never reach past offset 800.
    const std::size_t count = std::min<std::size_t>(GetU32(bytes, 800), kMaxTextColumns);
    f.columns.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Read as signed, so a negative code falls outside both accepted ranges.
        const auto code = static_cast<std::int32_t>(GetU32(bytes, i * 4));
        // Codes nothing knows are read as "Ignore" rather than as a dataset.
        f.columns[i] =
            (code >= 0 && code <= 255) || (code >= kColumnIgnore && code <= kColumnPreview) ? code : kColumnIgnore;
    }
    const auto first = static_cast<std::int32_t>(GetU32(bytes, 804));
    // Values below 1, including negative ones, become 1.
    f.first_row = first < 1 ? 1 : first;
    f.separator = GetText(bytes, 808, 24);
    // An empty separator field falls back to a tab, just as an empty extension field falls back to
    // "Auto" below.
    if (f.separator.empty()) f.separator = "\t";
    const auto index = static_cast<std::int32_t>(GetU32(bytes, 832));
    // Indices outside 0-3 become Custom.
    f.format_index = index >= 0 && index <= 3 ? index : kLayoutCustom;
    f.extension = GetText(bytes, 836, 9);
    if (f.extension.empty()) f.extension = "Auto";
    f.create_dummies = GetU32(bytes, 848) != 0;
    f.convert = GetU32(bytes, 852) != 0;
    // Assigned only after every field is read, so the caller sees either the whole new record or
    // its old format.
    format = std::move(f);
    return true;
}

bool LoadTextFormatFile(const std::string& path, TextFormat& format, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    // Asks for one byte more than a record, so a longer file reads as 857 bytes and fails the size
    // check instead of passing as its first 856.
    std::string bytes(kFormatRecordSize + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (!DecodeTextFormat(bytes, format, error)) {
        // The path is put in front of DecodeTextFormat's message, e.g. "x.FIM: not a format file
        // (12 bytes instead of 856)".
        if (error) *error = path + ": " + *error;
        return false;
    }
    return true;
}

bool SaveTextFormatFile(const std::string& path, const TextFormat& format, std::string* error) {
    platform::ReplaceOptions options;
    // Lets the first save create the Import folder.
    options.create_folders = true;
    platform::AtomicFile file;
    if (!file.Open(path, options) || !file.Write(EncodeTextFormat(format)) || !file.Commit()) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}

std::string TextFormatFolder(const std::string& work_folder) { return core::JoinPath(work_folder, "Import"); }

std::vector<std::string> ListTextFormats(const std::string& work_folder) {
    std::vector<std::string> names;
    // A missing or unreadable folder gives an empty list.
    DIR* dir = ::opendir(TextFormatFolder(work_folder).c_str());
    if (!dir) return names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // Keeps entries that end in .FIM in any case and have a name before it: "a.fim" gives "a",
        // while ".FIM" alone is skipped.
        if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".FIM") == 0)
            names.push_back(name.substr(0, name.size() - 4));
    }
    ::closedir(dir);
    // readdir order depends on the file system; sorting gives the same list every time.
    std::sort(names.begin(), names.end());
    return names;
}

bool HasNameColumn(const TextFormat& format) {
    return std::any_of(format.columns.begin(), format.columns.end(),
                       [](int c) { return c == kColumnFileName || c == kColumnFullPath; });
}

// ---- export ----

std::string ExportTextLine(const TextFormat& format, const std::string& path, const IptcRecord& caption, bool utf8,
                           ExportCounts& counts) {
    // Works on a copy, so unfolding the local caption never changes the caller's record.
    IptcRecord record = caption;
    IptcUnfoldLocalCaption(record);
    const std::string& sep = format.separator;
    // One value as it goes into the file: in the file's character set, with
    // no separator and no line break left in it.
    auto put_value = [&](std::string text, bool stored) {
        // Only caption values are recoded; names and folders go out as given. For UTF-8 output,
        // each value goes through the record's character set. For Windows-1252 output, only a
        // UTF-8 record needs converting, and each value that loses characters counts once.
        if (stored) {
            if (utf8) {
                text = IptcValueToUtf8(record, text);
            } else if (IptcIsUtf8(record)) {
                std::string out;
                if (!Utf8ToCp1252(text, out)) ++counts.lossy_values;
                text = std::move(out);
            }
        }
        if (!sep.empty()) {
            // Each separator found is overwritten by as many blanks as it has characters, so "a,b"
            // with separator "," becomes "a b" and the count rises by 1.
            for (std::size_t at = text.find(sep); at != std::string::npos; at = text.find(sep, at + 1)) {
                text.replace(at, sep.size(), std::string(sep.size(), ' '));
                ++counts.separators_replaced;
            }
        }
        return text;
    };
    std::string line;
    for (std::size_t i = 0; i < format.columns.size(); ++i) {
        // Every column yields a field, even Ignore and Preview, which stay empty, so field
        // positions match the layout on import.
        if (i > 0) line += sep;
        const int code = format.columns[i];
        if (code == kColumnFileName) {
            line += put_value(std::string(core::FileNameOf(path)), false);
        } else if (code == kColumnFolder) {
            // Takes the text before the last '/': "/pics/a.jpg" gives "/pics", and a path with no
            // slash gives an empty folder.
            const std::size_t slash = path.rfind('/');
            line += put_value(slash == std::string::npos ? std::string() : path.substr(0, slash), false);
        } else if (code == kColumnFullPath) {
            line += put_value(path, false);
        } else if (code >= 0 && code <= 255) {
            std::string joined;
            bool first = true;
            // Repeated values of a dataset share one field joined by ';', which import splits
            // again for keywords and supplemental categories.
            for (const std::string& v : IptcAllValues(record, code)) {
                if (!first) joined += ';';
                first = false;
                joined += put_value(v, true);
            }
            line += joined;
        }
    }
    // Every CR or LF left in the line becomes a backslash, so a value's CR LF turns into two
    // backslashes, which UnescapeBreaks reads back as one break.
    for (char& c : line)
        if (c == '\r' || c == '\n') c = '\\';
    line += "\r\n";
    ++counts.lines;
    return line;
}

// ---- import ----

std::vector<std::string> SplitTextFields(std::string_view line, std::string_view separator) {
    std::vector<std::string> fields;
    // With no separator, the whole line is one field.
    if (separator.empty()) {
        fields.emplace_back(line);
        return fields;
    }
    // Empty fields are kept: "a;;b" gives "a", "", "b", and a trailing separator adds an empty
    // last field.
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = line.find(separator, start);
        if (at == std::string_view::npos) break;
        fields.emplace_back(line.substr(start, at - start));
        start = at + separator.size();
    }
    fields.emplace_back(line.substr(start));
    return fields;
}

bool DetectTextFormat(std::string_view head, TextFormat& format) {
    // Only the first 100000 bytes are looked at.
    head = head.substr(0, 100000);
    const DataLines lines = SplitDataLines(head, kMaxDataLine);
    // The guess reads the second line, so data with fewer than two lines gives false.
    if (lines.lines.size() < 2) return false;
    const std::string_view second = lines.lines[1];
    const char candidates[] = {'\t', ',', ';', ':'};
    char best = 0;
    std::size_t best_count = 0;
    for (char c : candidates) {
        const auto n = static_cast<std::size_t>(std::count(second.begin(), second.end(), c));
        // A candidate must beat the best count so far, so on a tie the earlier one in tab, comma,
        // semicolon, colon order wins.
        if (n > best_count) {
            best = c;
            best_count = n;
        }
    }
    if (!best) return false;
    const std::size_t columns = best_count + 1;
    int index = kLayoutCustom;
    const std::vector<std::string> fields = SplitTextFields(second, std::string(1, best));
    // More than 22 columns with a 22nd field over 500 characters, as the Cumulus hex preview
    // gives, means Cumulus; exactly 22 columns means Norvane; anything else gives Custom with
    // folder and name. Piccolo is never guessed.
    if (columns > 22 && fields.size() >= 22 && fields[21].size() > 500) index = kLayoutCumulus;
    else if (columns == 22) index = kLayoutNorvane;
    TextFormat f = BuiltInTextFormat(index);
    // BuiltInTextFormat sets a tab, so the character found replaces it.
    f.separator = std::string(1, best);
    format = std::move(f);
    return true;
}

ImportedLine ParseTextLine(const TextFormat& format, std::string_view line, bool utf8, const CharsetTables& tables) {
    ImportedLine out;
    const std::vector<std::string> fields = SplitTextFields(line, format.separator);
    std::vector<std::pair<int, std::vector<std::string>>> values;
    // Fields past the layout's columns are dropped, and columns past the line's fields give
    // nothing.
    for (std::size_t i = 0; i < fields.size() && i < format.columns.size(); ++i) {
        const int code = format.columns[i];
        std::string field = fields[i];
        if (code == kColumnIgnore) continue;
        if (code == kColumnPreview) {
            // Preview text is never converted between character sets; preview_given records that
            // the field had text even when DecodePreview returns nothing.
            out.preview_given = !field.empty();
            out.preview = DecodePreview(field);
            continue;
        }
        // Mac conversion applies only to non-UTF-8 data and comes before everything else, so names
        // and folders are converted too.
        if (!utf8 && format.convert) field = tables.MacToWindows(field);
        if (code == kColumnFileName) {
            out.file_name = CleanFileName(field);
        } else if (code == kColumnFolder) {
            out.folder = field;
        } else if (code == kColumnFullPath) {
            out.full_path = field;
        } else if (code >= 0 && code <= 255) {
            std::vector<std::string> parts;
            // Keywords and supplemental categories are split at ';' with empty parts dropped, and
            // are not unescaped; other datasets keep their ';' and get their breaks from
            // UnescapeBreaks.
            if ((code == kIptcKeywords || code == kIptcSuppCategory) && field.find(';') != std::string::npos) {
                for (std::string& p : SplitTextFields(field, ";"))
                    if (!p.empty()) parts.push_back(std::move(p));
            } else if (!field.empty()) {
                parts.push_back(UnescapeBreaks(field));
            }
            // An empty field supplies nothing, so it neither clears a dataset nor appears in
            // supplied.
            if (parts.empty()) continue;
            // values keeps the datasets in the order of the columns that first gave them.
            auto it = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == code; });
            if (it == values.end()) {
                values.emplace_back(code, std::move(parts));
            } else if (code == kIptcKeywords || code == kIptcSuppCategory) {
                // Several keyword columns add up; for other datasets the last column wins.
                it->second.insert(it->second.end(), parts.begin(), parts.end());
            } else {
                it->second = std::move(parts);
            }
        }
    }
    for (auto& [code, list] : values) {
        std::vector<std::string> stored;
        // In UTF-8 mode, each value is converted for out.caption; once the record has become
        // UTF-8, the raw values are stored instead.
        for (const std::string& v : list) stored.push_back(utf8 ? IptcValueFromUtf8(out.caption, v) : v);
        // A record switched to UTF-8 by a later value needs the earlier ones in UTF-8 as well.
        if (utf8 && IptcIsUtf8(out.caption)) stored = list;
        IptcSetValues(out.caption, code, stored);
        out.supplied.push_back(code);
    }
    if (utf8 && IptcIsUtf8(out.caption)) {
        // Values stored before the switch were Windows-1252: store them again as UTF-8.
        for (auto& [code, list] : values) IptcSetValues(out.caption, code, list);
    }
    return out;
}

std::string ResolveImportedImage(const ImportedLine& line, const TextFormat& format, const std::string& image_folder,
                                 std::string* wanted) {
    std::string name = line.file_name;
    std::string path;
    // An existing full path wins outright, and the extension rule is not applied to it.
    if (!line.full_path.empty() && Exists(line.full_path)) return line.full_path;
    // A full path that does not exist still supplies the name when no name column did.
    if (!line.full_path.empty() && name.empty()) {
        name = CleanFileName(core::FileNameOf(line.full_path));
        path = line.full_path;
    }
    // With neither a name nor a full path, wanted is set to the full path, which may be empty; an
    // empty wanted tells ImportTextData that the line named nothing.
    if (name.empty()) {
        if (wanted) *wanted = line.full_path;
        return {};
    }
    // A fixed extension replaces the last one: "pic.tif" with "jpg" gives "pic.jpg", while "pic"
    // and ".x" keep their text and gain ".jpg".
    if (format.extension != "Auto" && !format.extension.empty()) {
        const std::size_t dot = name.rfind('.');
        name = (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + "." + format.extension;
    }
    // The line's folder is used only when it is an existing directory; otherwise the image folder
    // is used.
    if (IsFolder(line.folder)) path = core::JoinPath(line.folder, name);
    else path = core::JoinPath(image_folder, name);
    // wanted is set before any existence check, so it holds the first choice even when a fallback
    // is found.
    if (wanted) *wanted = path;
    if (Exists(path)) return path;
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // The stem drops an extension only when its dot comes after the file name's first character:
    // "/img/a.jpg" gives "/img/a", while "/img/.x" has no extension.
    const std::string stem =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? path.substr(0, dot) : path;
    if (stem != path && Exists(stem)) return stem;
    // Tried in this order after the bare stem; a missing "/img/a.jpg" leads to "/img/a", then
    // "/img/a.jpg" again, "/img/a.tif" and so on.
    for (const char* ext : {".jpg", ".tif", ".eps", ".pcd", ".bmp"})
        if (Exists(stem + ext)) return stem + ext;
    return {};
}

DataLines SplitDataLines(std::string_view data, std::size_t max_line) {
    DataLines out;
    std::size_t start = 0, number = 0;
    while (start < data.size()) {
        // Lines end at CR or LF; the last line needs no break.
        std::size_t end = data.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = data.size();
        ++number;
        if (end - start > max_line) {
            ++out.too_long;
            out.too_long_numbers.push_back(number);
            out.lines.emplace_back();  // keeps line numbers in step
        } else {
            out.lines.push_back(data.substr(start, end - start));
        }
        start = end + 1;
        // A CR directly followed by LF is one break: "a\r\n\r\nb" gives "a", "", "b", and a final
        // break adds no empty line.
        if (end < data.size() && data[end] == '\r' && start < data.size() && data[start] == '\n') ++start;
    }
    return out;
}

bool IsUtf8Text(std::string_view data) {
    bool non_ascii = false;
    // Plain ASCII gives false, so the importers read such data as Windows-1252.
    for (std::size_t i = 0; i < data.size();) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        non_ascii = true;
        std::size_t n = 0;
        std::uint32_t cp = 0;
        // The lead byte gives the count of continuation bytes: 110xxxxx one, 1110xxxx two,
        // 11110xxx three. A stray continuation byte or F8-FF fails.
        if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07;
        else return false;
        // A sequence cut off by the end of the data fails.
        if (i + n >= data.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(data[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static const std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // Overlong forms, surrogates and values past 10FFFF fail; C0 80 decodes to 0, which is
        // below the two-byte minimum 0x80.
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return non_ascii;
}

void ReplaceWithImported(IptcRecord& target, const ImportedLine& line) {
    MergeOptions options;
    options.add = false;
    options.clear = true;
    // Clearing without adding swaps the target's datasets for the line's, apart from those
    // IsProtectedDataset covers, which the loop below sets only where the line supplied them.
    MergeCaption(target, line.caption, options);
    // When exactly one of the two records is UTF-8, each value is carried through UTF-8 into the
    // target's character set.
    const bool recode = IptcIsUtf8(line.caption) != IptcIsUtf8(target);
    for (int d : line.supplied) {
        if (!IsProtectedDataset(d)) continue;
        std::vector<std::string> values = IptcAllValues(line.caption, d);
        if (recode)
            for (std::string& v : values) v = IptcValueFromUtf8(target, IptcValueToUtf8(line.caption, v));
        IptcSetValues(target, d, values);
    }
}

}  // namespace kavio::metadata
