// Starting the program of a communication folder once: it is looked for among
// the desktop's windows (by title) and among the running processes, started
// with posix_spawn in its own folder when absent, and its window raised.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kavio::output {

// A top-level window of the desktop.
struct DesktopWindow {
    std::uint32_t id = 0;
    std::string title;
};

// The window list of the desktop: _NET_CLIENT_LIST through EWMH on X11.
// None when no window list is available (no X display, Wayland).
std::optional<std::vector<DesktopWindow>> ListDesktopWindows();
// Asks the window manager to bring the window to the top.
bool RaiseDesktopWindow(std::uint32_t id);

// The first window whose title contains text, case ignored (empty text finds none).
std::optional<DesktopWindow> FindWindowByTitle(const std::vector<DesktopWindow>& windows, const std::string& text);

// True when a live process runs the program: its executable is the program,
// or an interpreter runs it as its script (the program is its first or second
// argument). Zombies do not count.
bool ProgramIsRunning(const std::string& program);

struct LaunchResult {
    bool started = false;  // a new process was spawned
    bool found = false;    // a window or process of the program was already there
    pid_t pid = 0;
    std::string error;  // why it could not be started
};

// Starts programs of communication folders. Keeps the processes it started,
// so a program whose window never appears (or that has none) is not started
// a second time while it runs.
class ProgramLauncher {
public:
    // Seams for tests: how windows are listed and how long to wait between looks.
    std::function<std::optional<std::vector<DesktopWindow>>()> list_windows = ListDesktopWindows;
    std::function<bool(std::uint32_t)> raise_window = RaiseDesktopWindow;
    int look_attempts = 11;
    int look_interval_ms = 1000;

    ~ProgramLauncher();

    // argv[0] is the program path. With a window title, a window holding it
    // counts as the running program and is raised; after a start the window is
    // looked for once a second at most look_attempts more times.
    LaunchResult Launch(const std::vector<std::string>& argv, const std::string& window_title);

    // Hands files to a program: it is started with one argument per path,
    // whether or not it already runs. Desktop programs that keep one instance
    // pass the files on to the running one, which is the nearest a desktop
    // comes to dropping files on a window.
    LaunchResult HandFiles(const std::string& program, const std::vector<std::string>& paths);

private:
    bool StartedAndAlive(const std::string& program);
    LaunchResult Spawn(const std::vector<std::string>& argv);
    std::vector<std::pair<std::string, pid_t>> started_;
};

}  // namespace kavio::output
