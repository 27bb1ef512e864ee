// The commands of the main window's menus and keys, registered by whoever
// carries them out.
//
// How to use it: a subsystem that adds windows or actions registers each of
// its command numbers (the cmd:: numbers of core/ui_texts.h, which the menu
// tables carry) with MainWindow::commands().Register(id, owner, run, enabled).
// The registration lives as long as `owner`; registering a number that is
// already taken throws std::logic_error, so two subsystems can never silently
// take the same command from each other. Menu entries and keys whose command
// nobody registered (or whose enabled query says no) are greyed out and do
// nothing; a menu entry is never there without something behind it.
//
// View commands (1011 to 1040) are registered under their command number by
// the view that carries out the matching view action.
#pragma once

#include <QObject>
#include <functional>
#include <map>

namespace kavio::shell {

class CommandRegistry : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(int command)>;
    using Query = std::function<bool(int command)>;

    explicit CommandRegistry(QObject* parent = nullptr) : QObject(parent) {}

    // Registers one command. Without an enabled query it is always enabled.
    void Register(int command, QObject* owner, std::function<void()> run, std::function<bool()> enabled = {});
    // Registers the numbers first..last (a shortcut sub-menu, the web-site entries).
    void RegisterRange(int first, int last, QObject* owner, Handler run, Query enabled = {});

    bool Has(int command) const { return commands_.count(command) != 0; }
    // Registered and its query says it can run now.
    bool Enabled(int command) const;
    // Runs an enabled command; false when it is unknown or disabled.
    bool Run(int command);

signals:
    // A registration came or went (menus update their states).
    void changed();

private:
    struct Entry {
        QObject* owner = nullptr;
        CommandRegistry::Handler run;
        CommandRegistry::Query enabled;
    };
    void Add(int command, QObject* owner, CommandRegistry::Handler run, CommandRegistry::Query enabled);
    void Forget(QObject* owner);

    std::map<int, Entry> commands_;
};

}  // namespace kavio::shell
