// JPEG decoding and encoding over the libjpeg API, band by band on bottom-up
// bitmaps: reduced-size decoding for thumbnails, streaming reads of large
// files, quality choices, and lossless rotation of files on disk.
#pragma once

#include "platform/error.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/caption_blocks.h"
#include "imaging/image_table.h"

namespace kavio::imaging {

// What the marker run in front of the first scan says about a JPEG.
struct JpegMarkers {
    std::size_t start = 0;            // offset of FF D8 (128 after a MacBinary header)
    bool progressive = false;         // an SOF2 frame marker
    bool adobe_no_transform = false;  // Adobe segment with colour transform 0
    int orientation = 1;              // Exif Orientation, 1 when absent
};

// Walks the markers after SOI without changing the bytes.
bool ScanJpegMarkers(const uint8_t* data, std::size_t size, JpegMarkers* out);

// Skips a MacBinary header and cuts the first run of APP2 (colour profile)
// segments out of the buffer; returns the offset where the JPEG now starts.
std::size_t PrepareJpegBytes(uint8_t* data, std::size_t size);

struct JpegHeader {
    int32_t width = 0;
    int32_t height = 0;
    int components = 0;
    bool adobe_no_transform = false;
    double dpi = 0;  // from the JFIF density, 0 when it gives none
};
bool ReadJpegHeader(const uint8_t* data, std::size_t size, JpegHeader* out);

// Decodes JPEG bytes (the buffer may be modified by PrepareJpegBytes) reduced
// by DCT scaling toward want; fills width, height, channels and resolution of
// info. A header without pixels (width 0) gives an empty image with ok=true.
// Data that stops before the picture is complete fails the decode, unless
// damaged is given: then the part that arrived comes back with the rest gray
// and *damaged is set. Such a picture is for showing only, never for writing.
DecodedImage DecodeJpeg(MemoryAccount& account, uint8_t* data, std::size_t size, int want, ImageInfo* info,
                        bool* ok = nullptr, const ProgressFn* progress = nullptr, bool* damaged = nullptr);

// Streams a JPEG file through a 2,000,000-byte window; progressive files
// above 400,000 bytes are read whole. Fills the caption from APP13.
// progress, when given, hears of every band of 8 rows and may cancel.
// damaged: as for DecodeJpeg.
DecodedImage LoadJpegFile(MemoryAccount& account, const std::string& path, int want, RawCaption* caption,
                          ImageInfo* info, JpegMarkers* markers = nullptr, const ProgressFn* progress = nullptr,
                          bool* damaged = nullptr);
DecodedImage LoadProgressiveJpeg(MemoryAccount& account, const std::string& path, int want, ImageInfo* info,
                                 const ProgressFn* progress = nullptr, bool* damaged = nullptr);

// Encodes bottom-up rows (B,G,R, gray or inverted CMYK); app13 is the caption
// payload written right after the JFIF header when not empty.
bool EncodeJpeg(const uint8_t* rows, int32_t width, int32_t height, int components, double resolution, int quality,
                std::string_view app13, std::string* out);
// Encodes as EncodeJpeg but hands the JPEG bytes to write as they are made,
// never holding the whole stream; invert turns stored inverted CMYK into ink
// amounts. A false from write ends the encoding with false.
using JpegWriteFn = std::function<bool(const uint8_t* data, std::size_t size)>;
bool EncodeJpegStream(const uint8_t* rows, int32_t width, int32_t height, int components, double resolution,
                      int quality, bool invert, const JpegWriteFn& write);

// Rows handed over a band at a time, top row first: fills rows[0..n-1] with
// rows y..y+n-1 (0 = top), valid until the next call. A false stops the work.
using RowBandFn = std::function<bool(int32_t y, int32_t n, const uint8_t** rows)>;

struct JpegStreamFormat {
    int32_t width = 0;
    int32_t height = 0;
    int components = 3;  // 1 gray, 3 colour, 4 CMYK
    double resolution = 72;
    int quality = 75;
    bool invert = false;  // 4-channel rows are stored inverted CMYK
    bool rgb = false;     // 3-channel rows hold R,G,B (as files do) rather than B,G,R
};
// The streamed encoder over a row source, so a picture read from a file never
// has to be held whole or reordered before it is compressed.
bool EncodeJpegStream(const JpegStreamFormat& format, const RowBandFn& rows, const JpegWriteFn& write);
bool EncodeJpegToMemory(ImageTable& table, ImageHandle h, int quality, double resolution, std::string* out);

// Writes through a temporary file beside path, so the old picture survives a
// failed write.
bool SaveJpeg(const std::string& path, const uint8_t* rows, int32_t width, int32_t height, int components,
              double resolution, int quality, std::string_view app13, ErrorOut error = nullptr);

// Quality choices offered by the save dialogs; stored indices are clamped to 0..5.
int ClampQualityIndex(int index);
int JpegQualityForIndex(int index);
const char* JpegQualityLabel(int index);

// Rotates counter-clockwise by angle (90, 180, 270) without recompressing;
// every APPn and COM segment is kept and edge blocks that cannot turn are
// trimmed. An Exif Orientation other than 1 is folded into the turn and set to
// 1. False when the file cannot be rotated or the check of its caption block
// fails; nothing is written then.
bool RotateJpegLossless(const std::string& src, const std::string& dst, int angle, ErrorOut error = nullptr);

// The "Rotate image on disk" command: the file is replaced in place (through a
// temporary file) and its modification time set 2 seconds later than before.
bool RotateFileOnDisk(const std::string& path, int angle, ErrorOut error = nullptr);
// Gives a file turned on disk the modification time it had (before) plus two
// seconds, so caches see a change while the picture keeps its date.
void StampTwoSecondsLater(const std::string& path, const struct stat& before);

// The pixel turn that shows a picture with this Exif Orientation upright.
DecodedImage ApplyOrientation(MemoryAccount& account, DecodedImage&& image, int orientation);

// Exif Orientation in a JPEG's APP1 segment (1 when missing); SetJpegOrientation
// rewrites an existing tag in place.
int JpegOrientation(const uint8_t* data, std::size_t size);
bool SetJpegOrientation(uint8_t* data, std::size_t size, int orientation);

}  // namespace kavio::imaging
