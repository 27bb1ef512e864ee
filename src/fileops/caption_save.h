// The save of an edited caption: the caption goes into its file with a history
// line for the event, so the picture's history says when its text changed.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "metadata/iptc_record.h"

namespace kavio::metadata {
class CaptionSaveBatch;
}

namespace kavio::fileops {

// Adds the line "owner date time  event" to the record's history (2:231) and
// writes the record into the file. On failure the file is unchanged and error
// says why. record is updated to what was written. With a batch, an in-place
// save waits in it and reaches the file at its Flush.
bool SaveCaptionWithHistory(const std::string& path, metadata::IptcRecord& record, std::string_view owner,
                            std::string_view event, std::time_t now, std::string* error,
                            metadata::CaptionSaveBatch* batch = nullptr);

}  // namespace kavio::fileops
