// The Exif reader: the TIFF structure inside a JPEG's Exif APP1 segment, the
// "Camera Info" summary and GPS line built from it, the embedded thumbnail and
// the pixel size. Exif is only read, never written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavio::metadata {

struct IptcRecord;

// Tags the reader follows or uses for its side results.
enum ExifTag : std::uint16_t {
    kExifTagGpsLatitudeRef = 1,
    kExifTagGpsLatitude = 2,
    kExifTagGpsLongitudeRef = 3,
    kExifTagGpsLongitude = 4,
    kExifTagGpsAltitudeRef = 5,
    kExifTagGpsAltitude = 6,
    kExifTagCompression = 259,
    kExifTagModel = 272,
    kExifTagXResolution = 282,
    kExifTagJpegOffset = 513,
    kExifTagJpegLength = 514,
    kExifTagExifIfd = 34665,
    kExifTagGpsIfd = 34853,
    kExifTagMakerNote = 37500,
    kExifTagPixelXDimension = 40962,
    kExifTagPixelYDimension = 40963,
    kExifTagInteropIfd = 40965,
};

// TIFF field types 1-13 (13 is an IFD offset, read like a LONG); anything else
// has no size and no readable value.
enum ExifType : std::uint16_t {
    kExifByte = 1,
    kExifAscii,
    kExifShort,
    kExifLong,
    kExifRational,
    kExifSByte,
    kExifUndefined,
    kExifSShort,
    kExifSLong,
    kExifSRational,
    kExifFloat,
    kExifDouble,
    kExifIfdType,
};
// Byte size of one value of the type; 0 for unknown types.
unsigned ExifTypeSize(unsigned type);

enum class ExifIfdKind : std::uint8_t {
    kMain,       // IFD0, the picture itself
    kThumbnail,  // IFD1, the embedded thumbnail; never printed
    kChained,    // a further IFD of the chain (rare); printed like IFD0
    kExif,       // the Exif sub-IFD (tag 34665)
    kGps,        // the GPS sub-IFD (tag 34853); feeds the GPS line only
    kInterop,    // the interoperability sub-IFD (tag 40965); read, never printed
};

struct ExifEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    // The value bytes inside the block; empty when the type is unknown or the
    // value would lie outside the block (the entry is then skipped by printers).
    std::string_view value;
};

struct ExifIfd {
    ExifIfdKind kind = ExifIfdKind::kMain;
    std::uint32_t offset = 0;  // from the start of the TIFF block
    std::vector<ExifEntry> entries;
};

// A parsed TIFF block. Entries point into `bytes`, so the block is not copyable.
struct ExifBlock {
    ExifBlock() = default;
    ExifBlock(const ExifBlock&) = delete;
    ExifBlock& operator=(const ExifBlock&) = delete;

    std::string bytes;  // the TIFF block, starting with "II" or "MM"
    bool big_endian = false;
    std::vector<ExifIfd> ifds;  // in the order they were reached; IFD0 first
    // Set when the walk stopped at an offset, count or loop that the block
    // cannot hold; what was read before stays usable.
    bool damaged = false;

    const ExifIfd* Find(ExifIfdKind kind) const;

    std::uint16_t U16(std::string_view at) const;  // at holds at least 2 bytes
    std::uint32_t U32(std::string_view at) const;  // at holds at least 4 bytes
};

// Reads the IFD structure of a TIFF block (copied into `out`). Returns false
// when the block has no TIFF header or IFD0 lies outside it.
bool ParseExifTiff(std::string_view tiff, ExifBlock& out);

// The TIFF block of the Exif APP1 segment among a JPEG's header segments (the
// walk stops at the start of scan); empty when there is none.
std::string_view FindExifInJpeg(std::string_view jpeg);

// Everything the open pipeline and the caption need from a file's Exif data.
struct ExifInfo {
    bool has_exif = false;
    bool damaged = false;      // the block ended a walk early; summary holds what was read
    std::string summary;       // "Camera Info" text, CR LF lines; "Not exif data\n" without Exif
    std::string gps_line;      // empty when the file has no GPS position
    std::string thumbnail;     // the embedded JPEG thumbnail; empty when none
    std::uint32_t width = 0;   // PixelXDimension, 0 when absent
    std::uint32_t height = 0;  // PixelYDimension, 0 when absent
    double resolution = 0;     // XResolution in pixels per unit, 0 when absent
};

inline constexpr std::string_view kNotExifData = "Not exif data\n";
// The summary is kept in a caption dataset and shown in a window: lines beyond
// this many bytes are left out.
inline constexpr std::size_t kExifSummaryLimit = 10000;

// The "Camera Info" summary of a parsed block.
std::string FormatExifSummary(const ExifBlock& block);
// The GPS position line; empty when the block has no GPS position.
std::string FormatGpsLine(const ExifBlock& block);

// Summary, GPS line, thumbnail and size from the bytes of a JPEG file (only its
// header segments are looked at).
ExifInfo ReadExifFromJpeg(std::string_view jpeg);
// The same from a TIFF block already taken out of its container.
ExifInfo ReadExifFromTiff(std::string_view tiff);
// The same from a file on disk, reading only the header segments. Returns false
// with `error` set when the file cannot be opened or read; a readable file
// without Exif returns true with has_exif false.
bool ReadExifFile(const std::string& path, ExifInfo& out, std::string* error = nullptr);

// Exif text is nominally ASCII, but cameras and tools write UTF-8 or Windows
// text there: valid UTF-8 is kept, anything else is read as Windows-1252.
std::string ExifTextToUtf8(std::string_view text);

// Puts the summary into 2:232 and the GPS line into 2:103 when the record's
// camera information is shorter than 50 bytes, so a second open keeps what the
// first stored. 2:103 is only taken when it is empty or holds an earlier GPS
// line, since it may carry a transmission reference from another tool.
// Returns true when the record changed.
bool FillCaptionFromExif(IptcRecord& record, const ExifInfo& info);

// The camera information page of the image information window, as UTF-8: the
// record's 2:232, or for a file whose record has none the summary computed from
// the file for this display only.
std::string CameraInfoForDisplay(const IptcRecord& record, const std::string& path);

// ---- movie user data (dataset 2:150) ----

// The text items of a QuickTime movie's user data (moov/udta): per item its
// four-character type, a space, its text, CR LF. Items that hold no text are
// left out; the result stays within kExifSummaryLimit bytes.
std::string MovieUserDataFromBytes(std::string_view movie);
// The same from a file, reading only the atom headers and the user data.
// Returns false with `error` set when the file cannot be opened or read.
bool ReadMovieUserData(const std::string& path, std::string& text, std::string* error = nullptr);
// Stores the text as 2:150 when the record has none. Returns true when the record changed.
bool FillCaptionFromMovie(IptcRecord& record, std::string_view user_data);

}  // namespace kavio::metadata
