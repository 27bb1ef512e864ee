// Small helpers shared by kavio-tool's commands: argument text and file checks.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace kavio::tool {

// "\n" typed on the command line is a line break, stored as CR LF as the
// editor and template files store it.
std::string FromCommandLine(std::string_view text);

// True when the path opens for reading as a file (a clear error beats a
// silent empty result for a missing or unreadable file).
bool FileReadable(const std::string& path);
// The same with the system's reason when it cannot.
Status Readable(const std::string& path);

// Prints an engine error on standard error as the shell would show it
// ("kavio-tool: " + the IDS_ text, the path and the reason).
void PrintError(const Error& error);

// Ends the process with code once standard output is written, without freeing
// what the command built: the kernel takes back a list of thousands of entries
// at once, while freeing them one by one only costs time. A failed write of
// standard output turns a success into exit code 1.
[[noreturn]] void ExitKeepingMemory(int code);

}  // namespace kavio::tool
