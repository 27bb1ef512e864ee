// kavio-tool: the command-line face of the engine, for scripts and batch work.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tool/command.h"

namespace kavio::tool {

std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}

void RegisterCommand(const Command& command) { Registry().push_back(command); }

const std::vector<Command>& Commands() { return Registry(); }

namespace {

#ifdef KAVIO_TOOL_FULL_DIR
// The folder this program was started from, so a build tree finds its own
// kavio-tool-full before an installed one.
std::string ProgramFolder() {
    std::array<char, 4096> buf{};
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    std::string path(buf.data(), static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Replaces this process with kavio-tool-full, which holds every command; it
// returns only when no kavio-tool-full could be started.
int RunFullTool(char** argv) {
    std::string tried;
    int error = ENOENT;
    for (const std::string& dir : {ProgramFolder(), std::string(KAVIO_TOOL_FULL_DIR)}) {
        if (dir.empty()) continue;
        const std::string path = dir + "/kavio-tool-full";
        ::execv(path.c_str(), argv);
        error = errno;
        tried += tried.empty() ? path : ", " + path;
    }
    std::fprintf(stderr, "kavio-tool: cannot start kavio-tool-full (%s): %s\n", tried.c_str(), std::strerror(error));
    return 2;
}
#else
void PrintUsage(FILE* out) {
    std::fprintf(out, "usage: kavio-tool COMMAND [ARGS...]\n       kavio-tool --version\n\ncommands:\n");
    for (const Command& c : Commands()) std::fprintf(out, "  %s\n", c.usage);
}
#endif

}  // namespace

}  // namespace kavio::tool

int main(int argc, char** argv) {
    using namespace kavio::tool;
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("kavio-tool %s\n", KAVIO_VERSION);
        return 0;
    }
    if (argc >= 2) {
        for (const Command& c : Commands()) {
            if (std::strcmp(c.name, argv[1]) == 0) {
                std::vector<std::string> args(argv + 2, argv + argc);
                return c.run(args);
            }
        }
    }
#ifdef KAVIO_TOOL_FULL_DIR
    return RunFullTool(argv);
#else
    if (argc < 2 || std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0) {
        PrintUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    std::fprintf(stderr, "kavio-tool: unknown command '%s' (try 'kavio-tool help')\n", argv[1]);
    return 2;
#endif
}
