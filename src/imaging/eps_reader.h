// Encapsulated PostScript pictures: those with an "%ImageData" description
// (ours and pre-press tools'), JPEG-in-EPS files, and the size, resolution and
// caption any EPS file describes in its comments.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "imaging/image_table.h"
#include "metadata/iptc_record.h"

namespace kavio::imaging {

// The description of an EPS file from its first 64 KB; false when the file
// is not PostScript.
bool ReadEpsInfo(const std::string& path, ImageInfo* info, metadata::IptcRecord* caption);
bool ReadEpsInfoBytes(std::string_view bytes, ImageInfo* info, metadata::IptcRecord* caption);

// Where the plates of a DCS 1 file (separate files named in its comments) are
// looked for, and how long: the scanner may still be writing them. Thumbnails
// make one try; the editor waits, and may give up through cancelled.
inline constexpr int kDcsPlateTries = 60;

struct DcsPlates {
    std::string folder;
    int tries = 1;
    std::function<bool()> cancelled;  // true ends the wait
    std::function<void()> pause;      // between tries; default one second
};

// The pixels of a whole EPS file held in memory, rows stored as everywhere
// (gray, B,G,R or inverted CMYK). Lab data (lab set) comes back as L, a, b
// with a and b signed, as the editor keeps Lab. Empty when the file has no
// pixels we read; want 1..999 shrinks the result.
// DCS files come back as one CMYK picture from their four plates (DCS 2
// plates inside the file, DCS 1 plates through dcs; none given: not read).
DecodedImage ReadEpsImage(MemoryAccount& account, std::string_view bytes, int want, ImageInfo* info,
                          metadata::IptcRecord* caption, bool* lab = nullptr, const DcsPlates* dcs = nullptr);

// The open pipeline's route: the file read (at most 2 GB), Lab shown as RGB.
// DCS 1 plates are looked for beside the file, once unless wait says more.
DecodedImage ReadEpsFile(MemoryAccount& account, const std::string& path, int want, ImageInfo* info,
                         metadata::IptcRecord* caption, const DcsPlates* wait = nullptr);

// The ICC profile an EPS file's comments carry: "%%BeginICCProfile:" with
// hex data on "%" lines up to "%%EndICCProfile", searched in the PostScript
// ahead of any binary data. icc is left empty when there is none; false when
// a profile is there but cannot be read whole (another coding, bad digits, no
// end), so a caller that writes the file again never drops it unseen.
bool ReadEpsIccProfile(std::string_view bytes, std::string* icc);

}  // namespace kavio::imaging
