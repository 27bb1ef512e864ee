// Our own TIFF writer: a fixed header area with room for the caption blocks and
// a colour profile, then one uncompressed strip. The fixed offsets let the
// caption code find and refresh the blocks without parsing the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "imaging/image_table.h"
#include "metadata/iptc_record.h"
#include "platform/atomic_file.h"

namespace kavio::writers {

enum TiffFlags : unsigned {
    kTiffNoCaptionBlocks = 1,  // leave out the IPTC and Photoshop blocks
    kTiffNoLegacyText = 2,     // leave out the legacy caption record (tags 33579/33580)
    kTiffIntelOrder = 4,       // "II" instead of "MM"
};

inline constexpr std::size_t kTiffHeaderArea = 3682;
inline constexpr std::size_t kTiffLegacyOffset = 354;
// Profiles larger than this are left out rather than cut.
inline constexpr std::size_t kMaxTiffProfile = 1'000'000;

struct TiffJob {
    int32_t width = 0;
    int32_t height = 0;
    int channels = 3;  // 1 gray, 3 RGB or Lab, 4 CMYK
    bool lab = false;  // 3 channels holding L, a, b
    double resolution = 72.0;
    double vertical_resolution = 0.0;  // 0: same as resolution
    const metadata::IptcRecord* caption = nullptr;
    unsigned flags = 0;
    std::string profile;       // ICC profile bytes
    std::string profile_path;  // read when profile is empty; unreadable or too large leaves it out
    bool rgb_rows = false;     // 3-channel colour rows hold R,G,B (as files do) rather than B,G,R
};

// The file bytes in front of the pixel data: the header area and the blocks.
// False (with error) for a job no TIFF can hold.
bool BuildTiffHeader(const TiffJob& job, std::string& out, std::string* error = nullptr);

// Converts one stored row (gray, B,G,R or R,G,B, L,a,b or inverted CMYK) to its file form.
void TiffFileRow(const TiffJob& job, const uint8_t* stored, uint8_t* out);

// Writes a TIFF file through a temporary file beside the target: the old file
// stays untouched until every row is written and synced.
class TiffWriter {
public:
    bool Open(const std::string& path, const TiffJob& job);
    // Rows in file order (top first); step is the distance from one row to the
    // next, negative for bottom-up stored pictures. Rows already in their file
    // form and packed one after the other go to the file without a copy.
    bool WriteRows(const uint8_t* first, std::ptrdiff_t step, int32_t count);
    // Appends tail (the appended block chain) and commits when all rows
    // arrived; otherwise the target is left as it was.
    bool Finish(std::string_view tail = {});
    const std::string& error() const { return error_; }

private:
    bool Fail(std::string what);
    TiffJob job_;
    platform::AtomicFile file_;
    std::string buffer_;
    int32_t rows_done_ = 0;
    std::string error_;
};

// Writes a whole stored picture (bottom-up rows, padded stride).
bool WriteTiffFile(const std::string& path, const TiffJob& job, const uint8_t* rows, std::size_t stride,
                   std::string* error = nullptr, const imaging::ProgressFn* progress = nullptr);

// An 8-bit palette TIFF held in memory (the screen preview of EPS files):
// 768 ColorMap values at 3574, pixels (top row first, unpadded) at 5110.
inline constexpr std::size_t kPaletteTiffPixels = 5110;
std::string PaletteTiff(int32_t width, int32_t height, const uint8_t* pixels, const uint8_t (*palette)[3],
                        double resolution, bool motorola);

}  // namespace kavio::writers
