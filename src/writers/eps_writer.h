// Encapsulated PostScript for page layout and print: structured comments, a
// device-independent colour set-up, optional screens and clipping path, the
// pixels as binary, hexadecimal or ASCII85-coded JPEG data, and an optional
// TIFF screen preview behind a binary header.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "imaging/jpeg_codec.h"
#include "metadata/iptc_record.h"

namespace kavio::writers {

enum class EpsEncoding { kBinary, kHex, kJpeg };

struct EpsScreen {
    int frequency = 8500;  // hundredths of a line per inch
    int angle = 4500;      // hundredths of a degree
};

struct EpsJob {
    int32_t width = 0;
    int32_t height = 0;
    int channels = 3;  // 1 gray, 3 RGB or Lab, 4 CMYK
    bool lab = false;
    double resolution = 72.0;  // below 72 is written as 72
    EpsEncoding encoding = EpsEncoding::kBinary;
    int jpeg_quality = 80;
    int plate = 0;  // 0 composite, 1..4 cyan, magenta, yellow, black
    bool gray_screen = false;
    bool cmyk_screens = false;
    bool accurate_screens = false;
    EpsScreen gray;
    EpsScreen inks[4] = {{8500, 10500}, {8500, 7500}, {8500, 0}, {8500, 4500}};
    std::string clip_path;  // Photoshop path resource data
    int flatness = 1;
    bool preview = false;
    const metadata::IptcRecord* caption = nullptr;
    std::string data_folder;  // where "psscreenfunc.txt" may hold a spot function
    std::time_t now = 0;      // 0: the current time
    std::string icc_profile;  // embedded as an ICC comment block when not empty
    bool rgb_rows = false;    // 3-channel colour rows hold R,G,B (as files do) rather than B,G,R
};

// Writes the file through a temporary file beside path; rows are the stored
// picture (bottom-up, padded stride; B,G,R, gray, L,a,b or inverted CMYK).
// tail (the appended block chain) goes at the very end of the file.
bool WriteEpsFile(const std::string& path, const EpsJob& job, const uint8_t* rows, std::size_t stride,
                  std::string* error = nullptr, std::string_view tail = {});
// The same from a row source (top row first), so a picture can go from its
// source file to the EPS file a band at a time. The rows are asked for once
// more when a preview is made.
bool WriteEpsFile(const std::string& path, const EpsJob& job, const imaging::RowBandFn& rows,
                  std::string* error = nullptr, std::string_view tail = {});

// PostScript that sets the clip to a Photoshop path resource, the picture
// being box_w x box_h in the current units; "" when the resource holds no path.
std::string BuildClipPath(std::string_view resource, int flatness, double box_w, double box_h);

// Two upper-case hex digits per byte, CR LF after every 66 bytes and at the end.
std::string HexEncode(std::string_view bytes);
// ASCII85 with "z" for zero groups, a line feed after more than 64
// characters, and "~>" at the end.
std::string Ascii85Encode(std::string_view bytes);

// The same coding in pieces: whole groups go to sink in blocks of about a
// megabyte, so a JPEG never has to be held whole.
class Ascii85Stream {
public:
    using Sink = std::function<bool(std::string_view)>;
    explicit Ascii85Stream(Sink sink);
    bool Put(const uint8_t* p, std::size_t n);
    // Codes the last partial group and "~>" and hands everything on.
    bool Finish();
    uint64_t written() const { return written_; }

private:
    void Group(uint32_t v, char*& o);
    bool Flush();
    Sink sink_;
    std::string buf_;
    uint8_t held_[4] = {};
    int pending_ = 0;
    std::size_t line_ = 0;
    uint64_t written_ = 0;
};

// The profile as the structured comment layout tools read: a
// %%BeginICCProfile line, the bytes in hexadecimal comment lines, and
// %%EndICCProfile.
std::string IccProfileComment(std::string_view icc);

// The bounding box of a picture in points: the upper corner rounded up, so the
// box never cuts the picture.
int BoundingBoxSide(int32_t pixels, double resolution);

}  // namespace kavio::writers
