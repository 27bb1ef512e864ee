// The desktop's description of a file's type ("JPEG image"), from the
// shared-mime-info database, for formats the program has no name of its own for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavio::platform {

// The MIME type matched by the file name's globs, or "" (names only; the file
// is never opened).
std::string MimeTypeOfName(std::string_view path);
// The English description of the file's MIME type, or "" when there is none.
std::string MimeDescriptionOf(std::string_view path);

// Data folders searched, in priority order ($XDG_DATA_HOME, $XDG_DATA_DIRS).
std::vector<std::string> MimeDataFolders();

}  // namespace kavio::platform
