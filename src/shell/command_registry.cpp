/*
 * Keeps one handler and one optional enabled query per command number, each tied to an owner
 * object. Register wraps no-argument callbacks into the number-taking form, and RegisterRange
 * shares one handler across a span. Both go through Add, which rejects duplicates and hooks the
 * owner's destruction so that the owner's entries are dropped.
 */
#include "shell/command_registry.h"

#include <stdexcept>
#include <string>

namespace kavio::shell {

void CommandRegistry::Register(int command, QObject* owner, std::function<void()> run, std::function<bool()> enabled) {
    Add(
        command, owner, [run = std::move(run)](int) { run(); },
        enabled ? Query([enabled = std::move(enabled)](int) { return enabled(); }) : Query());
    emit changed();
}

void CommandRegistry::RegisterRange(int first, int last, QObject* owner, Handler run, Query enabled) {
    for (int command = first; command <= last; ++command) Add(command, owner, run, enabled);
    emit changed();
}

void CommandRegistry::Add(int command, QObject* owner, Handler run, Query enabled) {
    if (owner == nullptr || !run)
        throw std::logic_error("command " + std::to_string(command) + " needs an owner and a handler");
    if (Has(command)) throw std::logic_error("command " + std::to_string(command) + " is registered twice");
    // The first registration of an owner arranges for all of its commands to go with it.
    bool known = false;
    for (const auto& [id, entry] : commands_) known = known || entry.owner == owner;
    // Only one destroyed connection is made per owner, so Forget runs once, removes every command
    // that owner holds and emits changed.
    if (!known) connect(owner, &QObject::destroyed, this, [this, owner] { Forget(owner); });
    commands_.emplace(command, Entry{owner, std::move(run), std::move(enabled)});
}

void CommandRegistry::Forget(QObject* owner) {
    std::erase_if(commands_, [owner](const auto& item) { return item.second.owner == owner; });
    emit changed();
}

bool CommandRegistry::Enabled(int command) const {
    auto it = commands_.find(command);
    // A missing query counts as enabled, and an unknown command is never enabled, so Run returns
    // false for it.
    return it != commands_.end() && (!it->second.enabled || it->second.enabled(command));
}

bool CommandRegistry::Run(int command) {
    if (!Enabled(command)) return false;
    // A copy: the handler may unregister its own owner (closing a window).
    const CommandRegistry::Handler run = commands_.at(command).run;
    run(command);
    return true;
}

}  // namespace kavio::shell
