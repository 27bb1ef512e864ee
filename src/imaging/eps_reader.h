// Encapsulated PostScript pictures: those with an "%ImageData" description
// (ours and pre-press tools'), JPEG-in-EPS files, and the size, resolution and
// caption any EPS file describes in its comments.
#pragma once

#include <string>
#include <string_view>

#include "imaging/image_table.h"
#include "metadata/iptc_record.h"

namespace kavio::imaging {

// The description of an EPS file from its first 64 KB; false when the file
// is not PostScript.
bool ReadEpsInfo(const std::string& path, ImageInfo* info, metadata::IptcRecord* caption);
bool ReadEpsInfoBytes(std::string_view bytes, ImageInfo* info, metadata::IptcRecord* caption);

// The pixels of a whole EPS file held in memory, rows stored as everywhere
// (gray, B,G,R or inverted CMYK). Lab data (lab set) comes back as L, a, b
// with a and b signed, as the editor keeps Lab. Empty when the file has no
// pixels we read; want 1..999 shrinks the result.
DecodedImage ReadEpsImage(MemoryAccount& account, std::string_view bytes, int want, ImageInfo* info,
                          metadata::IptcRecord* caption, bool* lab = nullptr);

// The open pipeline's route: the file read (at most 2 GB), Lab shown as RGB.
DecodedImage ReadEpsFile(MemoryAccount& account, const std::string& path, int want, ImageInfo* info,
                         metadata::IptcRecord* caption);

}  // namespace kavio::imaging
