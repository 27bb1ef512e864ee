// Captions of PDF documents, kept as the document's XMP metadata: the IPTC
// datasets that have a standard XMP property (Dublin Core, Photoshop and IPTC
// Core) are written and read back through it, so other programs see them too.
#pragma once

#include <string>
#include <string_view>

#include "metadata/iptc_record.h"

namespace kavio::indexd {

// The XMP packet of a caption (UTF-8).
std::string CaptionXmp(const metadata::IptcRecord& caption);
// The caption an XMP packet holds, in UTF-8 (1:90 declared); false when it
// holds none of the mapped properties.
bool CaptionFromXmp(std::string_view xmp, metadata::IptcRecord& caption);

// Reads the caption of a PDF from its document metadata; false when the file
// is no readable PDF or has no caption there.
bool ReadPdfCaption(const std::string& path, metadata::IptcRecord& caption);
// Replaces the PDF's document metadata with the caption's XMP, through a
// temporary file renamed over the document (its modification time kept).
// False with error set when the PDF cannot be read or written; the file is
// unchanged then.
bool WritePdfCaption(const std::string& path, const metadata::IptcRecord& caption, std::string* error);

}  // namespace kavio::indexd
