// kavio-tool: the command-line face of the engine, for scripts and batch work.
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

static void PrintUsage(FILE* out) {
    std::fprintf(out, "usage: kavio-tool COMMAND [ARGS...]\n\ncommands:\n");
    for (const Command& c : Commands()) std::fprintf(out, "  %s\n", c.usage);
}

}  // namespace kavio::tool

int main(int argc, char** argv) {
    using namespace kavio::tool;
    if (argc < 2 || std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0) {
        PrintUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    for (const Command& c : Commands()) {
        if (std::strcmp(c.name, argv[1]) == 0) {
            std::vector<std::string> args(argv + 2, argv + argc);
            return c.run(args);
        }
    }
    std::fprintf(stderr, "kavio-tool: unknown command '%s' (try 'kavio-tool help')\n", argv[1]);
    return 2;
}
