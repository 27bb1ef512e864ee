// What happens to each scan: the "ScanAction" file in the data folder's "Edit"
// folder, sections [AUTOPROC] and [SAVEPREF], read once at start-up.
#pragma once

#include <string>

namespace kavio::core {
class IniStore;
}

namespace kavio::acquire {

// File name stem of saved scans when FILENAME is not set.
inline constexpr const char* kDefaultScanName = "Scan";

struct ScanActions {
    // [AUTOPROC]
    std::string text_template;
    std::string project;
    bool use_project_text = true;
    std::string auto_adjust;
    int action_type = 1;
    int scan_size = 1;
    int scan_type = 1;
    bool auto_project = true;
    bool use_custom_size = false;
    bool print_sheet = false;
    double custom_size = 10.0;  // kept within 0..100
    // [SAVEPREF]
    std::string dest_folder;  // empty when not set (the file stores one blank)
    int folder_type = 1;
    int file_format = 1;   // at least 1
    int jpeg_quality = 2;  // index into the JPEG quality choices
    bool preview = true;
    int flatness = 2;
    int colour_space = 0;
    std::string file_name = kDefaultScanName;
};

std::string ScanActionsPath(const std::string& data_folder);
ScanActions ReadScanActions(core::IniStore& store, const std::string& path);
// Writes every key back (CUSTOMSIZE with three decimals); false when the file
// cannot be written.
bool WriteScanActions(core::IniStore& store, const std::string& path, const ScanActions& actions);

}  // namespace kavio::acquire
