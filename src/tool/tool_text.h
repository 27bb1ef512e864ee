// Small helpers shared by kavio-tool's commands: argument text and file checks.
#pragma once

#include <string>
#include <string_view>

namespace kavio::tool {

// "\n" typed on the command line is a line break, stored as CR LF as the
// editor and template files store it.
std::string FromCommandLine(std::string_view text);

// True when the path opens for reading as a file (a clear error beats a
// silent empty result for a missing or unreadable file).
bool FileReadable(const std::string& path);

}  // namespace kavio::tool
