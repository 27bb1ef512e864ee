// Keeps a scanned page as a file the way the scan actions say: JPEG at their
// quality, named FILENAME plus a four-digit number that never replaces an
// existing file.
#pragma once

#include <string>

#include "acquire/scan_actions.h"
#include "acquire/scan_page.h"

namespace kavio::acquire {

// The next free FOLDER/NAMEnnnn.jpg from *counter on (which is moved past it).
std::string NextScanName(const std::string& folder, const std::string& stem, int* counter);

// Writes the page under the next free name; the path, or empty with error set.
std::string SaveScannedPage(const ScannedPage& page, const ScanActions& actions, const std::string& folder,
                            int* counter, std::string* error);

}  // namespace kavio::acquire
