// Saving an edited picture as JPEG, TIFF or EPS: the extension follows the
// format, the curves are baked in, the picture is converted to gray, CMYK or
// Lab when asked, and the saved file carries its thumbnail, caption, geometry
// and the monitor description at once, so the browser shows the new state.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "colour/curves.h"
#include "colour/monitor.h"
#include "imaging/image_table.h"
#include "metadata/iptc_record.h"
#include "writers/eps_writer.h"

namespace kavio::writers {

enum class SaveFormat { Jpeg, Tiff, Eps };

// Colour formats of the save dialog: 0 RGB, 1 Lab, 2 and up CMYK through the
// separation table at (format - 2) in the list of tables.
inline constexpr int kColourRgb = 0;
inline constexpr int kColourLab = 1;
inline constexpr int kColourCmykFirst = 2;

struct SaveSettings {
    std::string folder;
    SaveFormat format = SaveFormat::Jpeg;
    int quality_index = 1;  // 0..5, see JpegQualityForIndex
    int colour_format = kColourRgb;
    std::string separation_table;  // path of the table for CMYK, resolved by the caller
    EpsEncoding eps_encoding = EpsEncoding::kBinary;
    bool eps_preview = true;
    bool eps_clip = false;  // clip to the caption's path resource when it has one
    // Carry a profile: the monitor's for RGB and gray pictures, the separation
    // table's printing condition for CMYK ones separated here.
    bool embed_profile = true;
    // The picture's own profile instead, kept when a file is written back as
    // it was (a turn on disk); used only with embed_profile.
    std::optional<std::string> own_profile;
};

// Colour modes of an editor picture.
enum PictureMode : int { kModeGray = 0, kModeRgb = 1, kModeCmyk = 2, kModeLab = 10 };

// What the editor holds. The save never changes it: it reads the pixels in
// place (curves are baked into a copy) and converts them on their way to the
// file, so the picture can be edited and saved again.
struct EditedPicture {
    imaging::ImageTable* table = nullptr;
    imaging::ImageHandle handle = imaging::kNoImage;
    int mode = kModeRgb;
    imaging::ImageInfo info;
    metadata::IptcRecord caption;
    colour::CurveSet curves;
    // The album of the scan job the picture came from ("" none): its saves
    // join that album.
    std::string album;
};

struct SaveEnvironment {
    std::string work_folder;  // separation and Lab profiles, the monitor description
    std::string cache_root;   // the thumbnail cache whose entry for the file is dropped; "" none
    std::string history_owner;
    std::time_t now = 0;  // 0: the current time
    int thumbnail_size = 200;
    bool replace_confirmed = false;  // the user agreed to replace the final path
    // Album bookkeeping, asked for by the editor: adds the saved path to the
    // first album of the name and saves the albums; "" or the reason it failed.
    std::function<std::string(const std::string& album, const std::string& path)> add_to_album;
};

enum class SaveStatus {
    kSaved,
    kFailed,
    kNeedsConfirmation,  // the final path exists; ask, then save again with replace_confirmed
    kInvalidName,
};

struct SaveResult {
    SaveStatus status = SaveStatus::kFailed;
    std::string path;   // the final path, extension replaced
    std::string error;  // the system's own words for a failure
    // Something that went wrong after the picture was saved (the album
    // bookkeeping); the file itself is fine.
    std::string warning;
};

// Texts the callers show.
extern const char* const kSaveEditLogEvent;  // "Edit Saved as : "
extern const char* const kSaveFailedText;    // the message after a failed save
extern const char* const kSaveFailedRetryText;
extern const char* const kSaveTitle;          // "Save File"
extern const char* const kAlreadyExistsText;  // "already exists!"
extern const char* const kReplaceQuestion;    // "Do you want to replace it?"
extern const char* const kNotValidNameText;   // "is not a valid file name"

// Whether the last path component ends in a dot or a picture extension of
// any length (".jpeg", ".TIF"), which a save in another format replaces; a dot
// elsewhere ("Mr. Smith", "v1.2") is part of the name.
bool HasReplaceableExtension(std::string_view path);
// The path with its extension set for the format: a replaceable extension is
// cut, then ".jpg", ".tif" or ".eps" is added.
std::string PathForFormat(std::string_view path, SaveFormat format);
// A name a file can have here: no "/" or NUL, not "." or "..", 1..255 bytes.
bool IsValidFileName(std::string_view name);

SaveResult SaveEditedImage(const std::string& path, const SaveSettings& settings, const EditedPicture& picture,
                           const SaveEnvironment& environment);

// Pixels a caller holds, read in place and never changed: bottom-up rows
// RowStride(width, channels) apart, as the image table keeps them.
struct PictureRows {
    const uint8_t* rows = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int channels = 0;  // 1 gray, 3 B,G,R or L,a,b, 4 inverted CMYK
};

// The same save from pixels held outside an image table (a scanned page), so
// they are not copied first: picture gives the mode, details, caption, curves
// and album, its table and handle are not used. The file is the one
// SaveEditedImage writes for the same pixels.
SaveResult SavePictureRows(const std::string& path, const SaveSettings& settings, const EditedPicture& picture,
                           const PictureRows& pixels, const SaveEnvironment& environment);

// The JPEG with the ICC profile in APP2 "ICC_PROFILE" segments after its
// JFIF header; the JPEG unchanged when it has no SOI or the profile does not
// fit in 255 segments.
std::string JpegWithIccProfile(std::string_view jpeg, std::string_view icc);

// The profile a saved RGB or gray picture carries: the monitor's (the space
// the pixels were edited in); none for Lab, whose file describes its own
// colours. CMYK saves carry CmykIccProfile of their separation table.
std::string SavedPictureProfile(const std::string& work_folder, int channels, bool lab);

// The first Photoshop path of the resources (ids 2000..2997), "" when none.
std::string ClipPathResource(std::string_view resources);

// The 20-byte colour record appended to saved files: 00 02, gamma x 100 and
// the eight chromaticities x 10000 as big-endian 16-bit values.
std::string ColourRecord(const colour::MonitorDescription& monitor);

}  // namespace kavio::writers
