// The folder the running program was started from, so a build tree finds its
// own helpers and modules before installed ones.
#pragma once

#include <string>

namespace kavio::platform {

// Empty when the kernel does not tell (no /proc).
std::string ProgramFolder();

}  // namespace kavio::platform
