// Captions in TIFF files: the IPTC tag 33723, the Photoshop resources tag
// 34377 and the legacy 3072-byte caption record of tags 33579/33580.
#pragma once

#include "platform/error.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "metadata/appended_blocks.h"
#include "metadata/iptc_record.h"

namespace kavio::metadata {

inline constexpr std::uint16_t kTagIptc = 33723;
inline constexpr std::uint16_t kTagPhotoshop = 34377;
inline constexpr std::uint16_t kTagLegacyOffset = 33579;
inline constexpr std::uint16_t kTagLegacySize = 33580;
inline constexpr std::size_t kLegacyRecordSize = 3072;

bool IsTiff(std::string_view head);
// Reads the caption tags of the first IFD: stream, kept resources, and the
// legacy record when the file has neither.
bool ReadTiffCaption(const ByteSource& source, IptcRecord& record);

// The legacy record filled from a caption, and the caption read back from one.
std::string EncodeLegacyRecord(const IptcRecord& record);
void DecodeLegacyRecord(std::string_view bytes, IptcRecord& record);
// What the TIFF writer places at the offset of tag 33579: a 128-byte area of
// spaces starting with a copy of the Source slot, then the legacy record.
std::string LegacyCaptionArea(const IptcRecord& record);

// Rewrites the TIFF bytes (without appended blocks) with the caption tags of
// the first IFD replaced: the new tag data and a new first IFD go after the
// old content, and the header points at it. False for input that is not a
// TIFF we can rewrite (damaged IFD, over 4 GB).
bool RewriteTiffCaption(std::string_view tiff, const IptcRecord& record, std::string& out, ErrorOut error);

}  // namespace kavio::metadata
