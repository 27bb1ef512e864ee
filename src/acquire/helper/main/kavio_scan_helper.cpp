// kavio-scan-helper: runs the scanner library for kavio and kavio-tool.
//   kavio-scan-helper FD LIBRARY
// FD is this end of a connected socket; LIBRARY the scanner library to load.
// Started by acquire::Scanner, not by hand.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "acquire/helper/scan_helper.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: kavio-scan-helper FD LIBRARY (started by kavio, not by hand)\n", stderr);
        return 2;
    }
    char* end = nullptr;
    const long fd = std::strtol(argv[1], &end, 10);
    if (*end != '\0' || fd < 3) {
        std::fputs("kavio-scan-helper: FD must be a descriptor number of 3 or more\n", stderr);
        return 2;
    }
    // What backends print must not mix into the standard output of a caller
    // such as kavio-tool, whose lines scripts read.
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    kavio::acquire::ServeScanRequests(static_cast<int>(fd), argv[2]);
    std::fflush(nullptr);
    // Backends unloaded by sane_exit can no longer be named in a leak report,
    // and the process ends here anyway.
    ::_exit(0);
}
