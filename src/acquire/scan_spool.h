// Scans that arrive while the editor still holds a picture wait in spool files
// "SC<n>" in the working folder and are handed to the editor later, the newest
// first.
#pragma once

#include <optional>
#include <string>

#include "acquire/scan_page.h"
#include "platform/error.h"

namespace kavio::acquire {

class ScanSpool {
public:
    // Spool files left by an earlier run that ended early are deleted here:
    // their queue counter is gone, so nothing would ever take them back.
    explicit ScanSpool(std::string folder);
    ScanSpool(const ScanSpool&) = delete;
    ScanSpool& operator=(const ScanSpool&) = delete;

    // Writes the page as the next spool file (through a temporary file, so a
    // crash leaves no half file under the spool name).
    Status Queue(const ScannedPage& page);
    // The newest queued page; its file is deleted. A file that fails the
    // checks of its header and length is deleted and the next older one
    // taken. nullopt when none is left.
    std::optional<ScannedPage> Take();
    // Deletes every spool file still queued.
    void Clear();

    int pending() const { return count_; }
    std::string PathOf(int index) const;

private:
    std::string folder_;
    int count_ = 0;
};

// The bytes of one spool file and back; decoding refuses anything whose
// header does not describe exactly the bytes that follow.
std::string EncodeSpoolPage(const ScannedPage& page);
std::optional<ScannedPage> DecodeSpoolPage(const std::string& bytes);

}  // namespace kavio::acquire
