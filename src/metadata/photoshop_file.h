// Captions in Photoshop files: the image-resource section after the header and
// the colour-mode data.
#pragma once

#include "platform/error.h"

#include <string>
#include <string_view>

#include "metadata/appended_blocks.h"
#include "metadata/iptc_record.h"

namespace kavio::metadata {

bool IsPhotoshopFile(std::string_view head);
// Kept resources from the resource section; the caption from its first 0x0404
// block holding a dataset stream.
bool ReadPhotoshopCaption(const ByteSource& source, IptcRecord& record);
// The file bytes with the caption resource of the section replaced.
bool RewritePhotoshopCaption(std::string_view file, const IptcRecord& record, std::string& out, ErrorOut error);

}  // namespace kavio::metadata
