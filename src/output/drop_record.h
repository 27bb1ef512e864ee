// The record handed to the page-layout program's extension when a picture is
// dropped there: 6252 bytes with the picture's paths, its caption laid out by
// the drop template, its size, crop and print size, and its identifiers.
// The byte layout is fixed in docs/formats.md.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "metadata/iptc_record.h"

namespace kavio::output {

inline constexpr std::size_t kDropRecordSize = 6252;
inline constexpr std::string_view kDropMarker = "Quillset Data Starts Here";
inline constexpr std::int32_t kDropRecordVersion = 3;
inline constexpr std::size_t kDropTextCapacity = 3999;
// The MIME type under which a drag carries the record beside text/uri-list.
inline constexpr std::string_view kDropRecordMimeType = "application/x-kavio-drop-record";
inline constexpr std::string_view kDropFileName = "KVDROP.DAT";
// Default event text of the history line of a direct drop.
inline constexpr std::string_view kDropLogEvent = "QuarkXPress Drop Done";

namespace drop_offsets {
constexpr std::size_t kMarker = 0;
constexpr std::size_t kVersion = 36;
constexpr std::size_t kPlacePath = 40;
constexpr std::size_t kOwner = 296;
constexpr std::size_t kReserved = 328;
constexpr std::size_t kImagePath = 360;
constexpr std::size_t kImagePath2 = 616;
constexpr std::size_t kWidth = 872;
constexpr std::size_t kHeight = 876;
constexpr std::size_t kCropLeft = 880;
constexpr std::size_t kCropTop = 884;
constexpr std::size_t kCropRight = 888;
constexpr std::size_t kCropBottom = 892;
constexpr std::size_t kCroppedWidth = 896;
constexpr std::size_t kCroppedHeight = 900;
constexpr std::size_t kResolution = 904;
constexpr std::size_t kTextLength = 908;
constexpr std::size_t kText = 912;
constexpr std::size_t kUniqueId = 4912;
constexpr std::size_t kOwnerId = 5040;
constexpr std::size_t kTail = 5168;
}  // namespace drop_offsets

// What a record is built from: the picture's file information and the text.
struct DropPicture {
    std::string path;  // the image path (long form)
    int width = 0;     // pixels
    int height = 0;
    double resolution = 0;                       // pixels per inch; 0 or less is taken as 72
    std::array<double, 4> crop{0, 0, 100, 100};  // left, top, right, bottom in percent
};

struct DropOptions {
    bool direct = false;        // dropped on the layout program's window: marker text, truncated pixel counts
    bool convert_text = false;  // Windows-1252 text with CR LF line ends
    std::string owner;          // the owner name of the history lines
    std::string place_path;     // the QuickDrop file when one was made; empty = the image path
};

// The laid-out text: the drop template expanded for the picture and its file
// name, in the caption's storage character set. No template gives the caption.
std::string DropText(const metadata::IptcRecord& caption, std::optional<std::string_view> drop_template,
                     const std::string& file_name);

// Any line end (CR, LF, CR LF, LF CR) becomes CR LF, and the text goes to
// Windows-1252 when the caption stores UTF-8.
std::string ConvertDropText(std::string_view text, bool utf8);

// The 6252 bytes. The text is cut to 3999 bytes (on a character boundary for
// UTF-8) and its final length is stored.
std::string BuildDropRecord(const DropPicture& picture, const metadata::IptcRecord& caption, std::string_view text,
                            const DropOptions& options);

// Cropped size in hundredths of a millimetre: the cropped share of the pixels
// at the resolution, rounded; the direct drop first truncates the pixel count.
std::int32_t CroppedHundredthsMm(int pixels, double from_percent, double to_percent, double resolution, bool direct);

// The per-user runtime folder for drop files ($XDG_RUNTIME_DIR/kavio, else
// /tmp/kavio-<uid>), created with mode 0700; none when it exists but is not
// a private folder of this user.
std::optional<std::string> DropFolder(std::string* error = nullptr);

// Writes the record as a new file through a temporary file and a rename; a
// link at the path is replaced, never followed.
bool WriteDropFile(const std::string& path, std::string_view record, std::string* error = nullptr);

}  // namespace kavio::output
