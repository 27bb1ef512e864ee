// Classic Mac OS resource files (the bytes of a resource fork): a data area and
// a resource map of types, ids, names and attributes. Read and written by us,
// field by field, over the fork storage of platform/mac_fork.h.
#pragma once

#include "platform/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/appended_blocks.h"
#include "metadata/iptc_record.h"

namespace kavio::metadata {

constexpr std::uint32_t ResType(const char (&t)[5]) {
    return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
           (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

struct MacResource {
    std::uint32_t type = 0;
    std::int16_t id = 0;
    std::uint8_t attributes = 0;
    std::optional<std::string> name;  // none: the resource has no name
    std::string data;
};

// Resources in map order (types in map order, then references in order).
struct ResourceFile {
    std::vector<MacResource> resources;
    std::uint16_t map_attributes = 0;

    const MacResource* First(std::uint32_t type) const;
    MacResource* First(std::uint32_t type);
    const MacResource* Find(std::uint32_t type, std::int16_t id) const;
};

// False when the bytes are not a resource file, an offset points outside them,
// or two references share map entries or data (which would make a small fork
// cost memory many times its size).
bool ParseResourceFile(std::string_view bytes, ResourceFile& out);
// None when the resources do not fit the format's fields (24-bit data offsets,
// 16-bit name offsets and counts, names of at most 255 bytes).
std::optional<std::string> SerialiseResourceFile(const ResourceFile& file);

// The caption from a fork: the largest "ANPA", else "TEXT" 5000 and 5004 combined.
// With `thumbnail_reader` set the second reader's rules apply (first "ANPA",
// first "TEXT", first "STR#" as keywords, "ETXT" as 2:150). Macintosh picture
// files keep at most kPictureTextLimit bytes of "TEXT" 5000.
inline constexpr std::size_t kPictureTextLimit = 1900;
bool CaptionFromResourceFile(const ResourceFile& file, IptcRecord& record, bool thumbnail_reader,
                             bool picture_file = false);
// Stores the caption as "ANPA" (and the settings as "kvT2" when given).
void PutCaptionResources(ResourceFile& file, const IptcRecord& record, const EditSettings* settings);

// The 64-byte stored image description ("kvT2").
std::string EncodeImageInfo64(const EditSettings& settings);
bool DecodeImageInfo64(std::string_view bytes, EditSettings& out);

// Reads the caption of the file's fork; the file's type (from its name)
// decides whether the picture-file rules apply.
bool ReadMacCaption(const std::string& path, IptcRecord& record);
// Writes into the file's fork (a new fork when it has none). Refuses, leaving
// the fork alone, when the existing fork cannot be parsed.
bool WriteMacCaption(const std::string& path, const IptcRecord& record, const EditSettings* settings, ErrorOut error);

}  // namespace kavio::metadata
