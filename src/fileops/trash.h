// Deleting to the freedesktop Trash (the home Trash, or $topdir/.Trash-$uid on
// other volumes), so a deletion can be undone from the desktop.
#pragma once

#include <string>
#include <vector>

#include "fileops/companions.h"
#include "fileops/file_operations.h"

namespace kavio::fileops {

// Moves the files to the Trash, after checking that all of them exist; a few
// go at once. No file is started after a failure, which is the result
// (the earliest in the list when several fail); kTrashNotSupported when the
// volume has no Trash (the caller may then ask before deleting permanently).
// `trashed` gets the files that went, in the order given.
OpResult TrashFiles(const std::vector<std::string>& paths, std::vector<std::string>* trashed = nullptr);

// The marked pictures and their companions, collected into one request.
std::vector<std::string> CollectForDelete(const std::vector<std::string>& pictures, const CompanionRule& companions);

}  // namespace kavio::fileops
