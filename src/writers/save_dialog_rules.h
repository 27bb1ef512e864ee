// The rules of the Save File dialog, apart from its widgets: which colour
// formats go with which file format, and what an OK turns into.
#pragma once

#include <string>
#include <vector>

#include "writers/save_image.h"

namespace kavio::writers {

// "Lab Format" goes with TIFF only; other formats bring the list back to RGB.
int ColourFormatForFormat(int colour_format, SaveFormat format);

// The colour format list: "RGB Format", "Lab Format", then "CMYK using : "
// and the name of each separation table.
std::vector<std::string> ColourFormatLabels(const std::vector<std::string>& tables);

enum class SaveDialogVerdict {
    kSave,         // path and settings are ready
    kAskReplace,   // the final path exists: ask, then save with replace_confirmed
    kInvalidName,  // the name cannot be a file name here; the dialog stays open
};

struct SaveDialogOutcome {
    SaveDialogVerdict verdict = SaveDialogVerdict::kInvalidName;
    std::string path;  // the path that will be written, extension already set
    SaveSettings settings;
};

// What OK does with the folder and name: the extension follows the format
// (EPS takes quality index 0, a JPEG index outside 0..4 becomes 1), and the
// replace question is about the final path, not the typed one. table_paths
// gives the separation table of each CMYK colour format.
SaveDialogOutcome ResolveSaveDialog(const std::string& folder, const std::string& name, SaveSettings settings,
                                    const std::vector<std::string>& table_paths);

// What OK does when the dialog edits stored save settings (the scan actions):
// the name is a pattern that each later save numbers and extends, so it gets
// no extension and nothing is asked about an existing file. The verdict is
// kSave or kInvalidName; path is folder + "/" + name. The folder may be empty
// (the caller then saves into the folder on view).
SaveDialogOutcome ResolveSaveSettings(const std::string& folder, const std::string& name, SaveSettings settings,
                                      const std::vector<std::string>& table_paths);

// Stored formats (the scan actions' FILEFORMAT): 1 JPEG, 2 TIFF, 3 EPS. Any
// other value is JPEG, as a stored format the dialog does not offer becomes.
SaveFormat FormatFromStoredCode(int code);
int StoredCodeOf(SaveFormat format);

}  // namespace kavio::writers
