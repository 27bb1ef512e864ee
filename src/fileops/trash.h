// Deleting to the freedesktop Trash (the home Trash, or $topdir/.Trash-$uid on
// other volumes), so a deletion can be undone from the desktop.
#pragma once

#include <string>
#include <vector>

#include "fileops/companions.h"
#include "fileops/file_operations.h"

namespace kavio::fileops {

// Moves the files to the Trash in the order given, after checking that all of
// them exist. Stops at the first failure; kTrashNotSupported when the volume
// has no Trash (the caller may then ask before deleting permanently).
// `trashed` gets the files that went.
OpResult TrashFiles(const std::vector<std::string>& paths, std::vector<std::string>* trashed = nullptr);

// The marked pictures and their companions, collected into one request.
std::vector<std::string> CollectForDelete(const std::vector<std::string>& pictures, const CompanionRule& companions);

}  // namespace kavio::fileops
