// The helper process's side of a scanner session: answers the program's
// requests (see scan_wire.h) with one device. Backends run here rather than in
// the program, so a backend that hangs or crashes costs this process only.
#pragma once

#include <string>

namespace kavio::acquire {

// Serves requests arriving on fd until the program closes its end; soname is
// the scanner library to load at the first request that needs it.
void ServeScanRequests(int fd, const std::string& soname);

}  // namespace kavio::acquire
