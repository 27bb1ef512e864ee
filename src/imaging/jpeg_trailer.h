// What follows a JPEG's end-of-image marker, and carrying it through a
// change of the image's bytes (lossless rotation): our own appended chain,
// another program's "AXS!" trailer with its absolute offsets, and the further
// images an MPF index points at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavio::imaging {

inline constexpr std::size_t kNoImageEnd = std::size_t(-1);

// Offset just past the EOI that ends the image starting at start (the FF D8),
// walking its segments and entropy-coded scans; kNoImageEnd when the data
// stops before one or is not a clean marker sequence.
std::size_t JpegImageEnd(const uint8_t* data, std::size_t size, std::size_t start);

// Number of images the MPF index (APP2 "MPF\0") of the image lists; 0 without one.
int MpfImageCount(const uint8_t* data, std::size_t size, std::size_t start);
// Whether the image's XMP describes a container of further images after it
// (a gain map: "Container:Directory" or the older "GContainer:Directory").
bool XmpListsFurtherImages(const uint8_t* data, std::size_t size, std::size_t start);

// The new trailer for an image that used to end at old_end and now ends at
// new_end, after being turned counter-clockwise by angle (90, 180, 270) into
// new_width x new_height:
// - our chain at the end is written anew: the stored thumbnail and preview
//   turned with the picture, the edit settings with the new size and the crop
//   turned along, every other block byte for byte (older copies of the
//   thumbnail, preview and settings blocks that the nearest ones hide are
//   dropped);
// - an "AXS!" trailer in front of it is written anew where it now lies, its
//   entries and their data as they were, its absolute offsets following the
//   image's new length; one that cannot be moved safely refuses the carry;
// - anything else is kept byte for byte.
// False with error set when the trailer cannot be carried safely.
bool CarryTrailer(std::string_view trailer, std::uint64_t old_end, std::uint64_t new_end, int angle,
                  std::int32_t new_width, std::int32_t new_height, std::string* out, std::string* error);

}  // namespace kavio::imaging
