// Captions inside JPEG files: the APP13 segment(s) holding Photoshop resource
// blocks, the in-place overwrite that the 4000-byte filler makes possible, and
// the full rewrite when the caption no longer fits.
#pragma once

#include "platform/error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/appended_blocks.h"
#include "metadata/iptc_record.h"

namespace kavio::metadata {

// Bytes of a file's head the caption reader looks at.
inline constexpr std::size_t kJpegCaptionHead = 131072;
// Stream size a full caption write pads to, so later edits fit in place.
inline constexpr std::size_t kJpegCaptionRoom = 4000;

// Reads the caption and the kept resources from the first bytes of a JPEG file
// (at most kJpegCaptionHead are used). False when there is none.
bool ReadJpegCaption(std::string_view head, IptcRecord& record);
bool ReadJpegCaptionFile(const std::string& path, IptcRecord& record);
bool ReadJpegCaption(const ByteSource& source, IptcRecord& record);
// FF D8 at offset 0, or after a 128-byte Macintosh header.
bool IsJpeg(std::string_view head);

// Sets the JFIF density (dots per inch) in an APP0 "JFIF" segment found within
// the first `limit` bytes; false when there is none.
bool SetJfifDensity(std::string& bytes, int dpi, std::size_t limit);

// Writes the caption into JPEG bytes (no appended blocks): replaces the first
// caption resource or inserts an APP13; converts the old header. Resolution 0
// leaves it. The record's stream is written as given (callers add the filler).
std::string WriteCaptionIntoJpeg(std::string_view jpeg, const IptcRecord& record, double resolution);

// Full JPEG writes store the caption padded to kJpegCaptionRoom with the
// filler, so later edits fit in place. This is WriteCaptionIntoJpeg with that
// padding, for JPEG bytes fresh from an encoder.
std::string WriteFullCaptionIntoJpeg(std::string_view jpeg, const IptcRecord& record, double resolution);
// The exporter's patch route: a JPEG file already written without its caption
// gets it afterwards (padded as above, resolution set), the file replaced
// through a temporary file; an appended chain it has is kept as it is. False
// with error set when the file is not a JPEG or cannot be replaced; the file
// is then unchanged.
bool PatchCaptionIntoJpegFile(const std::string& path, const IptcRecord& record, double resolution, ErrorOut error);

// One write of an in-place caption save; `sync` asks for the data to be on
// disk before the next write is made.
struct FileWrite {
    std::uint64_t at = 0;
    std::string bytes;
    bool sync = false;
};
// The writes that put the caption into the file in place such that a crash
// after or during any of them leaves the old or the new caption: the new
// datasets are staged in filler space that readers skip, then a 5-byte filler
// header hides the old ones. None when the room does not allow it.
std::optional<std::vector<FileWrite>> PlanInPlaceCaptionWrites(const ByteSource& source, const IptcRecord& record,
                                                               double resolution);

// Overwrites the caption of an open file in place when the new stream fits the
// old caption resource; the file size does not change.
enum class InPlace { kDone, kNoRoom, kIoError };
InPlace OverwriteCaptionIfFits(int fd, const IptcRecord& record, double resolution);

// The text save of a JPEG file: in place when it fits, otherwise by rewriting
// the file through a temporary file. settings: the edit-settings block, or null
// to keep the file's own. False with error set on failure; the file is then unchanged.
// defer: when given, an in-place save is not written but handed over with the
// open file (the receiver closes it) and its writes, to be made later in order.
using DeferredCaptionWrites = std::function<void(int fd, std::vector<FileWrite> writes)>;
bool SaveJpegCaption(const std::string& path, const IptcRecord& record, const EditSettings* settings, double resolution,
                     ErrorOut error, const DeferredCaptionWrites* defer = nullptr);

}  // namespace kavio::metadata
