/*
 * Saves an edited caption with a history line for the event, committing the record only after the
 * file write succeeds.
 */
#include "fileops/caption_save.h"

#include "fileops/history.h"
#include "metadata/caption_file.h"

namespace kavio::fileops {

bool SaveCaptionWithHistory(const std::string& path, metadata::IptcRecord& record, std::string_view owner,
                            std::string_view event, std::time_t now, std::string* error,
                            metadata::CaptionSaveBatch* batch) {
    // Works on a copy, so a failed TextSave leaves record untouched.
    metadata::IptcRecord out = record;
    out.source_path = path;
    AddHistoryLine(out, EncodeHistoryLine(out, HistoryText(owner, event, now)));
    metadata::TextSaveOptions options;
    options.batch = batch;
    if (!metadata::TextSave(path, out, options, error)) return false;
    record = std::move(out);
    return true;
}

}  // namespace kavio::fileops
