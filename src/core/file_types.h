// File type codes: every file is classified once by its name into a
// four-character FileType, and all later questions (is it a picture, a movie, a
// sound, which name has its format) are asked of that code through one table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kavio::core {

// Four characters, the first one most significant ("JPEG" is 0x4A504547).
using FileType = std::uint32_t;

// A code from up to four characters, right-padded with spaces.
constexpr FileType MakeFileType(std::string_view text) {
    FileType t = 0;
    for (std::size_t i = 0; i < 4; ++i) t = (t << 8) | std::uint8_t(i < text.size() ? text[i] : ' ');
    return t;
}

inline constexpr FileType kTypeNoExtension = MakeFileType("    ");
inline constexpr FileType kTypeUnknown = MakeFileType("????");

// The code as four characters; bytes outside printable ASCII are shown as '.'.
std::string FileTypeText(FileType type);

// Flag bits of the type table.
enum FileTypeFlag : std::uint32_t {
    kFlagMediaLayer = 0x001,  // opened through the media layer
    kFlagSound = 0x002,
    kFlagStillImage = 0x004,
    kFlagTimeBased = 0x010,
    kFlagCaptionBlock = 0x040,  // embedded caption block handled by the program
    kFlagNoPicture = 0x100,     // audio only
    kFlagMediaCaption = 0x200,  // caption data kept by the media layer
};

struct FileTypeRow {
    std::uint32_t extension;  // up to four upper-case characters, space-padded
    std::uint32_t mac_type;
    FileType type;
    std::uint32_t flags;
};

// The ordered table; lookups take the first matching row.
std::span<const FileTypeRow> FileTypeTable();

// Upper-cased, space-padded extension key of a path as the type lookup forms it
// (window of 6 characters, "PCD…" folded to "PCD "); kTypeNoExtension when none.
std::uint32_t ExtensionKeyOf(std::string_view path);

// Classifies a path by its extension; files without one fall back to the Mac
// file type kept beside them.
FileType TypeFromPath(const std::string& path);
// The short classifier of the drop and import paths.
FileType TypeFromPathShort(const std::string& path);
// Type of the first row with that Mac type, or 0.
FileType TypeFromMacType(std::uint32_t mac_type);

// Flags of the first row with that type; types outside the table have none.
std::uint32_t FileTypeFlags(FileType type);
bool IsInTypeTable(FileType type);

bool IsImageType(FileType type);  // still image
bool IsMovieType(FileType type);  // time-based media
bool IsSoundType(FileType type);
bool IsMediaLayerType(FileType type);      // opened through the media layer
bool IsGraphicsImportType(FileType type);  // still image decoded by the media layer's graphics import
bool HasPicture(FileType type);            // anything that is not audio only
bool IsShowable(FileType type);            // can be shown as a picture
bool HasCaptionBlock(FileType type);
bool HasMediaCaption(FileType type);

// True when the text after a name's last dot ("jpeg", "TIF", without the dot)
// is one of the table's still-picture extensions, in any case.
bool IsPictureExtension(std::string_view extension);

// Display name of the format; for types without a fixed name the system's
// description of the file, else its extension.
std::string FormatName(FileType type, const std::string& path);

}  // namespace kavio::core
