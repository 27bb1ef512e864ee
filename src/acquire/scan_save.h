// Keeps a scanned page as a file the way the scan actions say: in their
// format (JPEG, TIFF or EPS) with their quality, colour space and preview,
// named FILENAME plus a four-digit number that never replaces an existing file.
#pragma once

#include <string>
#include <vector>

#include "acquire/scan_actions.h"
#include "acquire/scan_page.h"
#include "writers/save_image.h"

namespace kavio::acquire {

// The scan actions' save keys as the writers take them; a CMYK colour space
// takes its separation table from table_paths (the work folder's tables in
// the order the save dialog lists them), none when it is not there.
writers::SaveSettings ScanSaveSettings(const ScanActions& actions, const std::vector<std::string>& table_paths);

// The settings a scanned page is saved with: ScanSaveSettings over the work
// folder's separation tables, Lab kept for TIFF only, and a CMYK table that
// has gone since the actions were stored leaving the page in RGB rather than
// unsaved. The editor's first save of a page offers the same.
writers::SaveSettings ScannedPageSettings(const ScanActions& actions, const std::string& work_folder);

// The next free FOLDER/NAMEnnnn.EXT from *counter on (which is moved past
// it), the extension that of the actions' file format.
std::string NextScanName(const std::string& folder, const ScanActions& actions, int* counter);

// Writes the page under the next free name; the path, or empty with error set.
// work_folder holds the profiles and separation tables the save may need.
std::string SaveScannedPage(const ScannedPage& page, const ScanActions& actions, const std::string& folder,
                            const std::string& work_folder, int* counter, std::string* error);

}  // namespace kavio::acquire
