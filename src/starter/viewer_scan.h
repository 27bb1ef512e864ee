// Looking for the camera vendor's viewer among the running processes.
#pragma once

#include <string>
#include <string_view>

namespace kavio::starter {

// True when the upper-cased text contains "NIKONVIEW.EXE" or "NKVBROWS.EXE".
bool NamesViewer(std::string_view path_or_name);

// Walks proc_root (normally "/proc"): for each process, the target of its exe
// link and the first argument of its command line are tested with
// NamesViewer. The viewer may run under a Windows compatibility layer, where
// only the command line shows its name. Unreadable processes are skipped; an
// unreadable proc_root means no viewer.
bool ViewerRunning(const std::string& proc_root = "/proc");

}  // namespace kavio::starter
