// Text files drawn as pages for kavio-tool. Qt's text drawing lives in a
// module loaded on first need, so commands that never meet a text file stay
// free of it.
#pragma once

#include <string>

#include "imaging/open_image.h"

namespace kavio::tool {

// Whether the file is a text file that needs the drawer to open.
bool IsTextFile(const std::string& path);

// Loads the module (once) and returns its drawer; empty, with the reason in
// error, when the module cannot be loaded. Call it on the main thread.
imaging::TextPageRenderer LoadTextPages(std::string* error);

}  // namespace kavio::tool
