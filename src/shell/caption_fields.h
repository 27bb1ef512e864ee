// The caption field table of the run: read from IPTC.INI (and the file seeded
// with every missing key) at start-up and each time the settings are read
// again, then shared by every window that shows or edits captions, so a label
// configured there reaches the editor, the search fields and the send dialog alike.
#pragma once

#include "metadata/iptc_fields.h"

namespace kavio::core {
class Session;
}  // namespace kavio::core

namespace kavio::shell {

class CaptionFields {
public:
    explicit CaptionFields(core::Session& session);
    ~CaptionFields();
    CaptionFields(const CaptionFields&) = delete;
    CaptionFields& operator=(const CaptionFields&) = delete;

    // Reads IPTC.INI anew; the session's start-up hook calls this.
    void Load();
    // The table, read at first use when start-up has not read it yet.
    metadata::IptcFieldTable& table();
    bool loaded() const { return loaded_; }

private:
    core::Session& session_;
    metadata::IptcFieldTable table_;
    bool loaded_ = false;
};

}  // namespace kavio::shell
