// Running a shell command from a test: its standard output and exit status,
// for black-box checks of kavio-tool and of the peer tools used as oracles.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace kavio::testing {

struct CommandResult {
    int status = -1;  // the exit code, -1 when the command did not exit normally
    std::string out;
};

inline CommandResult RunCommand(const std::string& shell_command) {
    CommandResult r;
    FILE* p = ::popen(shell_command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The kavio-tool of the build under test.
inline std::string KavioToolPath() { return std::string(KAVIO_BINARY_DIR) + "/src/tool/kavio-tool"; }

}  // namespace kavio::testing
