// Command registry of kavio-tool: each cmd_*.cpp registers its commands with
// KAVIO_TOOL_COMMAND, so subsystems add commands without touching main.
#pragma once

#include <string>
#include <vector>

namespace kavio::tool {

// Arguments after the command word; returns the process exit code.
using CommandFn = int (*)(const std::vector<std::string>& args);

struct Command {
    const char* name;   // first word on the command line, e.g. "caption"
    const char* usage;  // one line shown by `kavio-tool help`
    CommandFn run;
};

void RegisterCommand(const Command& command);
const std::vector<Command>& Commands();

struct CommandRegistrar {
    explicit CommandRegistrar(const Command& command) { RegisterCommand(command); }
};

}  // namespace kavio::tool

#define KAVIO_TOOL_COMMAND(id, name, usage, fn) \
    static const ::kavio::tool::CommandRegistrar kavio_tool_command_##id({name, usage, fn})
