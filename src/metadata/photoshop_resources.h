// Photoshop image-resource blocks ("8BIM", id, name, size, data): the caption
// resource 0x0404, the resolution resource 0x03ED, and the other resources a
// file carries, kept verbatim so that writing a caption back preserves them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/iptc_record.h"

namespace kavio::metadata {

inline constexpr std::uint16_t kResCaption = 0x0404;
inline constexpr std::uint16_t kResResolution = 0x03ED;
inline constexpr std::uint16_t kResCaptionDigest = 0x0425;  // MD5 of the caption data

struct ResourceBlock {
    std::uint16_t id = 0;
    std::size_t start = 0;      // offset of "8BIM"
    std::size_t name_size = 0;  // bytes of the padded name field (2 for the empty name)
    bool named = false;         // the name is not empty
    std::size_t data = 0;       // offset of the data
    std::size_t size = 0;       // declared data size (low 16 bits used, as stored files expect)
    std::size_t end = 0;        // offset after data and pad, clamped to the bytes held
};

// Parses the block at pos; false when the bytes there are not a complete block
// header. The data may reach past the bytes held (APP13 segments are split);
// `end` is clamped.
bool ResourceAt(std::string_view resources, std::size_t pos, ResourceBlock& block);
// First block with that id in a resource stream.
std::optional<ResourceBlock> FindResource(std::string_view resources, std::uint16_t id);

// Caption resource (header, even size, stream, pad) for a file stream.
std::string CaptionResourceBlock(std::string_view file_stream, bool named);
// The 292 bytes of default resources written after a new caption resource.
std::string_view DefaultResources();

// Keeps every 0x0425 digest block of the resources equal to the MD5 of the
// caption data, as other tools check it.
void UpdateCaptionDigest(std::string& resources);
// The 16-byte MD5 a digest block holds for that caption data.
std::string CaptionDigest(std::string_view caption_data);
// Offsets of the 16 data bytes of every 0x0425 block that holds a whole digest.
std::vector<std::size_t> DigestOffsets(std::string_view resources);
// Replaces the 0x0404 block, or inserts one in front of the first block; no size bound.
void PutCaptionBlock(std::string& resources, std::string_view file_stream);
// Replaces (or inserts in front of the first block) the 0x0404 block. Leaves
// the resources as they are when they hold no "8BIM" block or would grow to
// 10000 bytes or more; returns whether they were changed.
bool ReplaceCaptionResource(std::string& resources, std::string_view file_stream);
// Keeps the 0x0404 block of the record's kept resources equal to its stream.
void SyncCaptionResource(IptcRecord& record);
// Whole-stream replacement: an empty new stream is ignored, and one of 12 bytes
// or less does not replace a longer stream.
void ResourceSync(IptcRecord& record, std::string_view new_stream);

// Loads the record's stream from the 0x0404 block of its kept resources.
bool CaptionFromResources(IptcRecord& record);
// Resources for writers that need a block: the kept ones (caption resource in
// step), or a caption resource followed by the default resources.
std::string ResourcesForWriting(const IptcRecord& record);

// Resolution in dots per inch from 0x03ED (0 when absent).
double GetResolution(std::string_view resources);
// Sets both resolutions of the 0x03ED block; false when there is none.
bool SetResolution(std::string& resources, double dpi);
// Encodes the 16.16 fixed-point form used by 0x03ED.
void EncodeFixed16(char* out, double value);

// The resources with every path held whole (ids 2000..2998) moved like pixels
// mirrored left to right (when mirror is set) and then turned counter-clockwise
// by angle (0, 90, 180, 270), so a clipping path still outlines the same part
// of the picture. The length never changes, so the result may replace the
// bytes in place.
std::string TurnPathResources(std::string_view resources, int angle, bool mirror = false);

// EPS form: "%BeginPhotoshop:  N" and lines of 32 hex-coded bytes.
std::string WriteEpsResourceBlock(const IptcRecord& record);
// Reads a "%BeginPhotoshop:" block (text from that line on) into kept resources and caption.
bool ReadEpsResourceBlock(std::string_view text, IptcRecord& record);

}  // namespace kavio::metadata
