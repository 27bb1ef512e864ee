// kavio-tool: the command-line face of the engine, for scripts and batch work.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/program_folder.h"
#include "tool/command.h"

namespace kavio::tool {

// A function-local static is built on first use, so registrars running during static
// initialisation of other files find it ready.
std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}

void RegisterCommand(const Command& command) { Registry().push_back(command); }

const std::vector<Command>& Commands() { return Registry(); }

namespace {

#ifdef KAVIO_TOOL_FULL_DIR
// Replaces this process with kavio-tool-full, which holds every command; it
// returns only when no kavio-tool-full could be started.
int RunFullTool(char** argv) {
    std::string tried;
    int error = ENOENT;
    // execv replaces the process on success, so the loop goes on only after a failed start; the
    // program folder is tried before KAVIO_TOOL_FULL_DIR, and the last errno is reported.
    for (const std::string& dir : {platform::ProgramFolder(), std::string(KAVIO_TOOL_FULL_DIR)}) {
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
    // --version is checked before the registry, so no command can take that word.
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("kavio-tool %s\n", KAVIO_VERSION);
        return 0;
    }
    if (argc >= 2) {
        for (const Command& c : Commands()) {
            if (std::strcmp(c.name, argv[1]) == 0) {
                // The command sees only the words after its name.
                std::vector<std::string> args(argv + 2, argv + argc);
                return c.run(args);
            }
        }
    }
#ifdef KAVIO_TOOL_FULL_DIR
    // In this build, no command word, help and any unknown command all go to kavio-tool-full with
    // the same argv.
    return RunFullTool(argv);
#else
    // Without arguments the list goes to standard error with exit code 2; an explicit help prints
    // it to standard output with 0.
    if (argc < 2 || std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0) {
        PrintUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    std::fprintf(stderr, "kavio-tool: unknown command '%s' (try 'kavio-tool help')\n", argv[1]);
    return 2;
#endif
}
