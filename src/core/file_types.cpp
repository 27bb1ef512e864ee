/*
 * Classifies files into four-character FileType codes: kGroups is expanded once into an ordered
 * row table, an extension index is built from it, and the query functions scan the table for the
 * first row with a given type or Mac type. TypeFromPath uses the extension key first and falls
 * back to the Mac type read by the platform layer; TypeFromPathShort uses its own short list
 * instead of the table. Both tables are function-local statics, built on first use and never
 * changed afterwards.
 */
#include "core/file_types.h"

#include <array>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "core/file_names.h"
#include "platform/mac_fork.h"
#include "platform/mime_description.h"

namespace kavio::core {

namespace {

struct Group {
    const char* type;
    std::uint32_t flags;
    std::initializer_list<const char*> extensions;
    std::initializer_list<const char*> mac_types;
};

// Grouped by type in lookup order; each group expands to rows pairing the i-th
// extension with the i-th Mac type, so first-match lookups see the order below.
const Group kGroups[] = {
    {"MooV", 0x231, {"MOV", "QT"}, {"MooV"}},
    {"IPX", 0x31, {"IPX"}, {"IPX"}},
    {"dvc!", 0x31, {"DV", "DIF"}, {"dvc!"}},
    {"MPEG",
     0x31,
     {"MPEG", "M1S", "M15", "M1A", "M1V", "M64", "M75", "MP2", "MPA", "MPG", "MPM"},
     {"MPEG", "MPGa", "MPGv", "MPGx"}},
    {"VfW", 0x31, {"AVI"}, {"VfW"}},
    {"3DMF", 0x31, {"3DMF", "3DM", "QD3D", "QD3"}, {"3DMF"}},
    {"GIFf", 0x35, {"GIF"}, {"GIFf"}},
    {"DICM", 0x235, {"DCM"}, {"DICM"}},
    {"FLI", 0x31, {"FLI", "FLC"}, {"FLI"}},
    {"SWFL", 0x31, {"SWF"}, {"SWFL", "SWF"}},
    {"PICS", 0x31, {"    "}, {"PICS"}},
    {"AIFF", 0x112, {"AIF", "AIFF", "AIFC"}, {"AIFF", "AIFC"}},
    {"ULAW", 0x112, {"AU", "ULW"}, {"ULAW"}},
    {"sfil", 0x112, {"SND"}, {"sfil"}},
    {"MP3", 0x312, {"MP3", "SWA", "SD2"}, {"Mp3", "SwaT", "MPEG", "PLAY", "MPG3", "MP3", "SWA", "Sd2f", "SD2"}},
    {"WAVE", 0x112, {"WAV"}, {"WAVE", "WAV"}},
    {"trak", 0x112, {"trak"}, {"trak"}},
    {"BMP", 0x64, {"BMP"}, {"BMP", "BMPf"}},
    {"FPix", 0x64, {"FPX"}, {"FPix"}},
    {"JPEG", 0xE4, {"JPG", "JPEG", "JIF", "JPE", "JP", "FDP"}, {"JPEG", "JPG", "JFIF", "jpg", "jfif", "jpeg"}},
    {"PNTG", 0x64, {"PNTG", "PNT", "MAC"}, {"PNTG"}},
    {"8BIM", 0xE4, {"PSD"}, {"8BPS", "8BIM"}},
    {"PNG", 0x64, {"PNG"}, {"PNGf", "PNG"}},
    {"qdgx", 0x64, {"qdgx"}, {"qdgx"}},
    {"PICT", 0x64, {"PICT", "PIC", "PCT"}, {"PICT"}},
    {"qtif", 0x64, {"QTIF", "QIF", "QTI"}, {"qtif"}},
    {"SGI", 0x64, {"SGI", "RGB"}, {"SGI"}},
    {"TPIC", 0x64, {"TGA"}, {"TPIC"}},
    {"TIFF", 0xE4, {"TIF", "TIFF"}, {"TIFF", "TIF", "tiff", "tif", "TIFf"}},
    {"NEF", 0x64, {"NEF"}, {"NEF"}},
    {"PCDI", 0x64, {"PCD"}, {"PCDI"}},
    {"IPTC", 0x64, {"IIM"}, {"IIM"}},
    {"CDR", 0x24, {"CDR", "CMX", "CMF"}, {"CDR", "CMX", "CMF"}},
    {"WMF", 0x24, {"WMF", "EMF", "CLP"}, {"WMF"}},
    {"EPSF", 0xE4, {"EPS"}, {"EPSF"}},
    {"SCCT", 0x24, {"SCT"}, {"..CT"}},
    {"PDF", 0x20, {"PDF"}, {"PDF"}},
    {"DOC", 0x20, {"DOC", "DOT", "RTF"}, {"MSWD", "MSWT"}},
    {"PPT", 0x20, {"PPT", "POT"}, {"PPT2", "PPT3", "PPT", "POT"}},
    {"TXT", 0x20, {"TXT"}, {"ttxt", "stxt", "TEXT", "text"}},
    {"XDOC", 0x20, {"QXD", "QXT"}, {"XDOC", "XTMP"}},
    {"XML", 0x20, {"XML"}, {"XML"}},
    {"ART5", 0x20, {"ART5"}, {"ART5"}},
    {"MMFH", 0x20, {"FH10"}, {"FH10", "MMFH"}},
    {"????", 0x08, {"????"}, {"????"}},
};

// Example: the MPEG group has 11 extensions and 4 Mac types, so it yields 11 rows, the last 7 of
// them with Mac type 0.
std::vector<FileTypeRow> BuildTable() {
    std::vector<FileTypeRow> rows;
    for (const Group& g : kGroups) {
        std::vector<const char*> ext(g.extensions), mac(g.mac_types);
        std::size_t n = std::max(ext.size(), mac.size());
        for (std::size_t i = 0; i < n; ++i) {
            // Rows past the end of the shorter list carry 0, which no lookup ever asks for.
            rows.push_back({i < ext.size() ? MakeFileType(ext[i]) : 0u, i < mac.size() ? MakeFileType(mac[i]) : 0u,
                            MakeFileType(g.type), g.flags});
        }
    }
    return rows;
}

const std::vector<FileTypeRow>& Table() {
    // A function-local static is initialised on the first call, and the language runs that
    // initialisation only once even with concurrent callers.
    static const std::vector<FileTypeRow> table = BuildTable();
    return table;
}

// Extension key -> type of the first row with that key.
const std::unordered_map<std::uint32_t, FileType>& ExtensionIndex() {
    static const std::unordered_map<std::uint32_t, FileType> index = [] {
        std::unordered_map<std::uint32_t, FileType> m;
        for (const auto& row : Table())
            if (row.extension) m.emplace(row.extension, row.type);
        return m;
    }();
    return index;
}

constexpr FileType T(const char* s) { return MakeFileType(s); }

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

}  // namespace

std::string FileTypeText(FileType type) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        // Byte i comes from bit 24 - 8*i, most significant first; kTypeNoExtension shows as four
        // spaces.
        unsigned char c = std::uint8_t(type >> (24 - 8 * i));
        s[std::size_t(i)] = (c >= 0x20 && c < 0x7F) ? char(c) : '.';
    }
    return s;
}

std::span<const FileTypeRow> FileTypeTable() { return Table(); }

std::uint32_t ExtensionKeyOf(std::string_view path) {
    // The window of 6 covers the dot plus up to five characters; "a.toolong" has no dot among its
    // last six characters and counts as having no extension.
    std::string ext = ExtensionOf(path, 6);
    if (ext.empty()) return kTypeNoExtension;
    std::array<char, 4> key{' ', ' ', ' ', ' '};
    // Only the first four characters enter the key, upper-cased, so "x.tiffx" gives "TIFF";
    // control characters become spaces and shorter extensions stay space-padded, "x.jpg" giving
    // "JPG ".
    for (std::size_t i = 0; i < 4 && i < ext.size(); ++i) {
        char c = UpperAscii(ext[i]);
        key[i] = std::uint8_t(c) < 0x20 ? ' ' : c;
    }
    // Any extension starting with "PCD" folds to "PCD ", e.g. "img.pcdx".
    if (key[0] == 'P' && key[1] == 'C' && key[2] == 'D') key[3] = ' ';
    return MakeFileType(std::string_view(key.data(), 4));
}

FileType TypeFromMacType(std::uint32_t mac_type) {
    // 0 means no Mac type, and it must not match the rows that BuildTable padded with 0.
    if (mac_type == 0) return 0;
    // First match in table order: Mac type "MPEG" appears in both the MPEG and the MP3 group and
    // yields the MPEG type.
    for (const auto& row : Table())
        if (row.mac_type == mac_type) return row.type;
    return 0;
}

FileType TypeFromPath(const std::string& path) {
    std::string ext = ExtensionOf(path, 6);
    if (!ext.empty()) {
        auto it = ExtensionIndex().find(ExtensionKeyOf(path));
        // An extension missing from the index gives kTypeUnknown, unlike a path with no extension
        // at all.
        return it == ExtensionIndex().end() ? kTypeUnknown : it->second;
    }
    std::uint32_t mac = platform::MacTypeOf(path);
    if (mac == 0) return kTypeNoExtension;  // a plain file without extension stays "    ", never 0 ("not yet known")
    FileType from_table = TypeFromMacType(mac);
    // A Mac type found in no row is returned as it stands, so the result can be a code outside the
    // table, for which every flag query gives 0.
    return from_table ? from_table : mac;
}

FileType TypeFromPathShort(const std::string& path) {
    // Window 5 allows extensions of up to four characters; the whole upper-cased extension must
    // equal a list entry, and a miss yields kTypeNoExtension rather than kTypeUnknown.
    std::string ext = ExtensionOf(path, 5);
    if (!ext.empty()) {
        std::string up;
        for (char c : ext) up.push_back(UpperAscii(c));
        struct Pair {
            const char* ext;
            const char* type;
        };
        static const Pair kShort[] = {
            {"JPG", "JPEG"}, {"JPEG", "JPEG"}, {"JIF", "JPEG"}, {"JPE", "JPEG"}, {"JP", "JPEG"}, {"FDP", "JPEG"},
            {"TIF", "TIFF"}, {"TIFF", "TIFF"}, {"EPS", "EPSF"}, {"BMP", "BMP"},  {"GIF", "GIF"}, {"PSD", "8BIM"},
            {"PCT", "PICT"}, {"PCD", "PCDI"},  {"TGA", "TGA"},  {"WMF", "WMF"},  {"EMF", "WMF"}, {"CLP", "WMF"},
            {"PDF", "PDF"},  {"MP3", "MP3"},   {"MOV", "MooV"}, {"QT", "MooV"},
        };
        for (const Pair& p : kShort)
            if (up == p.ext) return T(p.type);
        return kTypeNoExtension;
    }
    std::uint32_t mac = platform::MacTypeOf(path);
    // Without an extension the raw Mac type is returned without mapping it through the table.
    return mac ? mac : kTypeNoExtension;
}

std::uint32_t FileTypeFlags(FileType type) {
    // Every row of a group carries the group's flags, so the first row of a type gives the same
    // flags as any other row of it.
    for (const auto& row : Table())
        if (row.type == type) return row.flags;
    return 0;
}

bool IsInTypeTable(FileType type) {
    for (const auto& row : Table())
        if (row.type == type) return true;
    return false;
}

bool IsImageType(FileType type) { return FileTypeFlags(type) & kFlagStillImage; }
bool IsMovieType(FileType type) { return FileTypeFlags(type) & kFlagTimeBased; }
bool IsSoundType(FileType type) { return FileTypeFlags(type) & kFlagSound; }
bool IsMediaLayerType(FileType type) { return FileTypeFlags(type) & kFlagMediaLayer; }
bool IsGraphicsImportType(FileType type) {
    // These four types return false whatever their flags; every other type defers to the
    // still-image flag.
    if (type == T("CDR") || type == T("EPSF") || type == T("PDF") || type == T("WMF")) return false;
    return IsImageType(type);
}
// A type with no row has flags 0 and therefore counts as having a picture.
bool HasPicture(FileType type) { return (FileTypeFlags(type) & kFlagNoPicture) == 0; }
bool IsShowable(FileType type) { return FileTypeFlags(type) & (kFlagMediaLayer | kFlagStillImage); }
bool HasCaptionBlock(FileType type) { return FileTypeFlags(type) & kFlagCaptionBlock; }
bool HasMediaCaption(FileType type) { return FileTypeFlags(type) & kFlagMediaCaption; }

bool IsPictureExtension(std::string_view extension) {
    // The whole extension must match: the index's keys are padded, so a longer
    // text or a space inside it would otherwise compare equal to a short one.
    if (extension.empty() || extension.size() > 4) return false;
    std::string up;
    for (char c : extension) {
        if (c == ' ') return false;
        up.push_back(UpperAscii(c));
    }
    // Example: "tif" becomes "TIF", which MakeFileType pads to "TIF ", the key of the TIFF rows.
    const auto it = ExtensionIndex().find(MakeFileType(up));
    return it != ExtensionIndex().end() && IsImageType(it->second);
}

std::string FormatName(FileType type, const std::string& path) {
    struct Name {
        const char* type;
        const char* name;
    };
    static const Name kNames[] = {
        {"8BIM", "Photoshop"},     {"BMP", "Windows Bitmap"},
        {"EPSF", "EPS"},           {"GIF", "GIF"},
        {"JPEG", "JPEG"},          {"NEF", "Vavir Raw Format"},
        {"PCDI", "Photo CD"},      {"PDF", "Adobe Acrobat PDF"},
        {"PICT", "Macinosh PICT"}, {"TGA", "TARGA"},
        {"TIFF", "TIFF"},          {"WMF", "Windows Metafile"},
    };
    for (const Name& n : kNames)
        if (type == T(n.type)) return n.name;
    // Types without a fixed name ask the platform for a description of the file; when that is
    // empty the extension is taken with a window as long as the path, so its length is not
    // limited.
    std::string described = platform::MimeDescriptionOf(path);
    if (!described.empty()) return described;
    return ExtensionOf(path, path.size());
}

}  // namespace kavio::core
