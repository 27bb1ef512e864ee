// Reading a file's caption from whichever container holds it, and the text
// save that writes a caption back into a file of any kind.
#pragma once

#include "platform/error.h"

#include <string>
#include <string_view>

#include "metadata/appended_blocks.h"
#include "metadata/iptc_record.h"

namespace kavio::metadata {

enum class CaptionSource { kNone, kJpeg, kTiff, kPhotoshop, kEps, kAppended, kMacResources };

// Reads the caption as stored (local caption still folded). Looks at the
// file's own container, its appended caption block and its resource fork and
// keeps the record with the most datasets. The record keeps the Photoshop
// resources of TIFF, Photoshop and EPS files so that a save preserves them.
// False when the file cannot be read or has no caption.
bool ReadCaption(const std::string& path, IptcRecord& record, CaptionSource* source = nullptr);
// Why a picture gives no caption to start an edit from. An edit saved over a
// caption that is there but cannot be read replaces it, so callers must tell
// that apart from a picture without one.
enum class CaptionRead {
    kFound,
    kNone,        // no caption, or an empty or zero-filled one
    kUnreadable,  // the file does not open
    kDamaged,     // caption data is there but holds no dataset that loads
};
// ReadCaption, then what its failure means; *fault says why for the last two.
CaptionRead ReadCaptionChecked(const std::string& path, IptcRecord& record, std::string* fault);
// The same over bytes already in memory (no resource fork).
bool ReadCaptionBytes(std::string_view bytes, IptcRecord& record, CaptionSource* source = nullptr);

class CaptionSaveBatch;

struct TextSaveOptions {
    const EditSettings* settings = nullptr;  // edit-settings block to store, or keep the file's own
    bool mark_changed = false;               // file time = old time + 1 s instead of the old time
    double resolution = 0;                   // dpi to store with a JPEG caption; 0 leaves it
    // In-place JPEG saves join this batch and reach the file at its Flush;
    // any other save is written at once. Null writes every save at once.
    CaptionSaveBatch* batch = nullptr;
};

// Writes the record into the file: JPEG in place or rewritten, TIFF and
// Photoshop files rewritten through a temporary file, other files through the
// appended chain or the resource fork. The local caption is folded into the
// caption for the file only. The file's and its folder's times follow the
// time rule. False with error set on failure; the file is then unchanged.
bool TextSave(const std::string& path, const IptcRecord& record, const TextSaveOptions& options, ErrorOut error);

}  // namespace kavio::metadata
