// The "copy text to all" merge: a new caption laid over a picture's own, with
// the picture's identity, notes, history and camera datasets kept.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "metadata/iptc_record.h"

namespace kavio::metadata {

struct MergeOptions {
    bool add = false;         // fields the new text has: add to (true) or replace (false) the old content
    bool clear = false;       // fields the new text lacks: clear (true) or keep (false)
    bool mac_breaks = false;  // captions are stored as Mac text: join with CR instead of CR LF
};

// 186-188, 230-232: datasets a merge, paste or clear never changes.
bool IsProtectedDataset(int dataset);

// Every value of a dataset in stream order, at full length.
std::vector<std::string> IptcAllValues(const IptcRecord& record, int dataset);
// Replaces all values of a dataset with these, in this order.
void IptcSetValues(IptcRecord& record, int dataset, const std::vector<std::string>& values);

// Merges incoming into target. Values of a record in another character set are
// re-encoded on the way, switching target to UTF-8 when it cannot hold them.
void MergeCaption(IptcRecord& target, const IptcRecord& incoming, const MergeOptions& options);

}  // namespace kavio::metadata
