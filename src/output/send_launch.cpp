/*
 * Finds and starts the programs of communication folders. Launch first looks for the program among
 * the desktop's windows by title, through a libxcb session that is loaded and connected anew for
 * each call. It then looks among the processes this launcher started and those listed in /proc,
 * and only spawns the program when none is found; after a spawn it polls the window list so it can
 * raise the new window. Spawn resolves bare names along PATH, runs the program detached in its own
 * folder and session, and records each pid in started_, which later calls reap with waitpid.
 */
#include "output/send_launch.h"

#include <dirent.h>
#include <fcntl.h>
#include <dlfcn.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/file_names.h"
#include "platform/atomic_file.h"

extern char** environ;

namespace kavio::output {

namespace {

// libxcb and its EWMH helpers are loaded on first use, so nothing else of the
// engine (nor kavio-tool) needs a display library.
struct Ewmh {
    void* xcb = nullptr;
    void* ewmh_lib = nullptr;
    decltype(&xcb_connect) connect = nullptr;
    decltype(&xcb_connection_has_error) has_error = nullptr;
    decltype(&xcb_disconnect) disconnect = nullptr;
    decltype(&xcb_flush) flush = nullptr;
    decltype(&xcb_ewmh_init_atoms) init_atoms = nullptr;
    decltype(&xcb_ewmh_init_atoms_replies) init_replies = nullptr;
    decltype(&xcb_ewmh_get_client_list) client_list = nullptr;
    decltype(&xcb_ewmh_get_windows_reply) windows_reply = nullptr;
    decltype(&xcb_ewmh_get_windows_reply_wipe) windows_wipe = nullptr;
    decltype(&xcb_ewmh_get_wm_name) wm_name = nullptr;
    decltype(&xcb_ewmh_get_utf8_strings_reply) strings_reply = nullptr;
    decltype(&xcb_ewmh_get_utf8_strings_reply_wipe) strings_wipe = nullptr;
    decltype(&xcb_ewmh_request_change_active_window) activate = nullptr;

    // True only when both libraries open and every entry point resolves. The && chain stops at the
    // first missing symbol and leaves the rest null. The destructor closes whichever library did
    // open, even after a partial load.
    bool Load() {
        xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
        ewmh_lib = ::dlopen("libxcb-ewmh.so.2", RTLD_LAZY | RTLD_LOCAL);
        if (!xcb || !ewmh_lib) return false;
        auto get = [](void* lib, auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
            return fn != nullptr;
        };
        return get(xcb, connect, "xcb_connect") && get(xcb, has_error, "xcb_connection_has_error") &&
               get(xcb, disconnect, "xcb_disconnect") && get(xcb, flush, "xcb_flush") &&
               get(ewmh_lib, init_atoms, "xcb_ewmh_init_atoms") &&
               get(ewmh_lib, init_replies, "xcb_ewmh_init_atoms_replies") &&
               get(ewmh_lib, client_list, "xcb_ewmh_get_client_list") &&
               get(ewmh_lib, windows_reply, "xcb_ewmh_get_windows_reply") &&
               get(ewmh_lib, windows_wipe, "xcb_ewmh_get_windows_reply_wipe") &&
               get(ewmh_lib, wm_name, "xcb_ewmh_get_wm_name") &&
               get(ewmh_lib, strings_reply, "xcb_ewmh_get_utf8_strings_reply") &&
               get(ewmh_lib, strings_wipe, "xcb_ewmh_get_utf8_strings_reply_wipe") &&
               get(ewmh_lib, activate, "xcb_ewmh_request_change_active_window");
    }
    ~Ewmh() {
        if (ewmh_lib) ::dlclose(ewmh_lib);
        if (xcb) ::dlclose(xcb);
    }
};

// One connection with its EWMH atoms, closed on leaving scope.
class EwmhSession {
public:
    // The session becomes ready only when DISPLAY is set and non-empty, both libraries load, the
    // connection has no error and the EWMH atom replies arrive. Any earlier failure leaves ready_
    // false, and then the free functions below use neither Windows nor Activate.
    EwmhSession() {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display || !api_.Load()) return;
        conn_ = api_.connect(nullptr, &screen_);
        if (!conn_ || api_.has_error(conn_)) return;
        xcb_intern_atom_cookie_t* cookies = api_.init_atoms(conn_, &ewmh_);
        if (!cookies || !api_.init_replies(&ewmh_, cookies, nullptr)) return;
        ready_ = true;
    }
    ~EwmhSession() {
        if (ready_) {
            std::free(ewmh_.screens);
            std::free(ewmh_._NET_WM_CM_Sn);
        }
        if (conn_) api_.disconnect(conn_);
    }
    bool ready() const { return ready_; }

    // Gives none when the client list reply fails. A window whose name cannot be read stays in the
    // list with an empty title, so no title search can match it. The name bytes are copied by the
    // length the reply gives.
    std::optional<std::vector<DesktopWindow>> Windows() {
        xcb_ewmh_get_windows_reply_t list{};
        if (!api_.windows_reply(&ewmh_, api_.client_list(&ewmh_, screen_), &list, nullptr)) return std::nullopt;
        std::vector<DesktopWindow> out;
        for (std::uint32_t i = 0; i < list.windows_len; ++i) {
            DesktopWindow w{list.windows[i], {}};
            xcb_ewmh_get_utf8_strings_reply_t name{};
            if (api_.strings_reply(&ewmh_, api_.wm_name(&ewmh_, w.id), &name, nullptr)) {
                w.title.assign(name.strings, name.strings_len);
                api_.strings_wipe(&name);
            }
            out.push_back(std::move(w));
        }
        api_.windows_wipe(&list);
        return out;
    }

    // The request only counts as sent once it is flushed. A positive flush result is the only
    // success shown, so true does not mean the window manager obeyed.
    bool Activate(std::uint32_t id) {
        api_.activate(&ewmh_, screen_, id, XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL, XCB_CURRENT_TIME, XCB_NONE);
        return api_.flush(conn_) > 0;
    }

private:
    Ewmh api_;
    xcb_connection_t* conn_ = nullptr;
    xcb_ewmh_connection_t ewmh_{};
    int screen_ = 0;
    bool ready_ = false;
};

// Returns the first PATH directory, or the default list when PATH is unset, that holds an
// executable of that name; empty entries are skipped. Example: with PATH=/opt/bin:/usr/bin and
// only /usr/bin/gimp present, "gimp" gives "/usr/bin/gimp". With no hit, or an empty name, the
// name comes back unchanged and Spawn's access check reports the error.
std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!name.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            const std::string candidate = std::string(dir) + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return name;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string RealPath(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) return path;
    std::string out(r);
    std::free(r);
    return out;
}

// A process whose stat cannot be read counts as a zombie, so a vanished process is never reported
// running. The state letter sits two characters after the last ')', searched from the end because
// the name inside the parentheses may itself hold one. Example: "42 (my) app) Z ..." gives state
// Z.
bool IsZombie(const std::string& proc) {
    std::string stat;
    if (!platform::ReadWholeFile(proc + "/stat", stat, 4096)) return true;
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

}  // namespace

std::optional<std::vector<DesktopWindow>> ListDesktopWindows() {
    EwmhSession session;
    if (!session.ready()) return std::nullopt;
    return session.Windows();
}

bool RaiseDesktopWindow(std::uint32_t id) {
    EwmhSession session;
    return session.ready() && session.Activate(id);
}

// Both sides are lowercased byte by byte, so only ASCII letters match without case, and the first
// match in list order wins. Example: "viewer" matches the title "Photo Viewer - a.jpg".
std::optional<DesktopWindow> FindWindowByTitle(const std::vector<DesktopWindow>& windows, const std::string& text) {
    if (text.empty()) return std::nullopt;
    const std::string needle = Lower(text);
    for (const DesktopWindow& w : windows)
        if (Lower(w.title).find(needle) != std::string::npos) return w;
    return std::nullopt;
}

// Scans every numeric /proc entry except this process. A process matches when its exe link equals
// the program's resolved path. When that link is unreadable or differs, it matches when one of its
// first two arguments equals the program text or, being absolute, resolves to the same path. A
// matching zombie does not end the scan, and without /proc the answer is false.
bool ProgramIsRunning(const std::string& program) {
    const std::string wanted = RealPath(program);
    DIR* dir = ::opendir("/proc");
    if (!dir) return false;
    bool found = false;
    const std::string self = std::to_string(::getpid());
    while (!found) {
        const dirent* e = ::readdir(dir);
        if (!e) break;
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0])) || self == e->d_name) continue;
        const std::string proc = std::string("/proc/") + e->d_name;
        char exe[4096];
        const ssize_t n = ::readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
        bool match = n > 0 && std::string(exe, static_cast<std::size_t>(n)) == wanted;
        if (!match) {
            std::string cmdline;
            if (platform::ReadWholeFile(proc + "/cmdline", cmdline, 1 << 16)) {
                // argv[0], and argv[1] for a script run by its interpreter.
                std::size_t at = 0;
                for (int i = 0; i < 2 && at < cmdline.size() && !match; ++i) {
                    // cmdline holds NUL-separated arguments, and reading from c_str() plus the
                    // offset stops at the next NUL. Example: "/usr/bin/python3\0/opt/run.py\0"
                    // gives the first argument at 0 and "/opt/run.py" at 17.
                    const std::string arg = cmdline.c_str() + at;
                    at += arg.size() + 1;
                    match = !arg.empty() && (arg == program || (arg[0] == '/' && RealPath(arg) == wanted));
                }
            }
        }
        found = match && !IsZombie(proc);
    }
    ::closedir(dir);
    return found;
}

ProgramLauncher::~ProgramLauncher() {
    // Started programs run on; only their exit status is collected when ready.
    for (const auto& [program, pid] : started_) ::waitpid(pid, nullptr, WNOHANG);
}

// Reaps and drops every started process that has exited or can no longer be waited for. It then
// reports whether a still-running one was stored under exactly this program string.
bool ProgramLauncher::StartedAndAlive(const std::string& program) {
    bool alive = false;
    for (auto it = started_.begin(); it != started_.end();) {
        if (::waitpid(it->second, nullptr, WNOHANG) != 0) {
            it = started_.erase(it);
            continue;
        }
        if (it->first == program) alive = true;
        ++it;
    }
    return alive;
}

// A window whose title holds window_title counts as the program and is raised. Otherwise a process
// started here or found in /proc counts as running, and only then is a new one spawned, so found
// and started are never both set. The poll after a spawn runs only with a window list and a title;
// with the defaults that is up to 11 looks a second apart, blocking the caller.
LaunchResult ProgramLauncher::Launch(const std::vector<std::string>& argv, const std::string& window_title) {
    LaunchResult result;
    if (argv.empty() || argv[0].empty()) {
        result.error = "no launch program is set";
        return result;
    }
    const std::string& program = argv[0];
    std::optional<std::vector<DesktopWindow>> windows = list_windows ? list_windows() : std::nullopt;
    if (windows) {
        if (auto w = FindWindowByTitle(*windows, window_title)) {
            result.found = true;
            if (raise_window) raise_window(w->id);
            return result;
        }
    }
    if (StartedAndAlive(program) || ProgramIsRunning(program)) {
        result.found = true;
        return result;
    }
    result = Spawn(argv);
    if (!result.started) return result;
    if (!windows || window_title.empty()) return result;
    for (int i = 0; i < look_attempts; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(look_interval_ms));
        windows = list_windows();
        if (!windows) break;
        if (auto w = FindWindowByTitle(*windows, window_title)) {
            if (raise_window) raise_window(w->id);
            break;
        }
    }
    return result;
}

// Unlike Launch, nothing checks for a running instance: every call spawns one process, with the
// program followed by the paths.
LaunchResult ProgramLauncher::HandFiles(const std::string& program, const std::vector<std::string>& paths) {
    if (program.empty()) return {false, false, 0, "no program is set"};
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), paths.begin(), paths.end());
    return Spawn(argv);
}

// Works on a copy, so the caller's argv keeps the name as given. The executable check before
// spawning turns a missing or non-executable program into an error that names it with errno's
// text.
LaunchResult ProgramLauncher::Spawn(const std::vector<std::string>& argv_in) {
    LaunchResult result;
    std::vector<std::string> argv = argv_in;
    // A bare name ("gimp") is looked up along PATH, as a desktop entry's Exec is.
    if (argv[0].find('/') == std::string::npos) argv[0] = FindOnPath(argv[0]);
    const std::string& program = argv[0];
    if (::access(program.c_str(), X_OK) != 0) {
        result.error = program + ": " + std::strerror(errno);
        return result;
    }

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // The program runs in its own folder, as it was installed to expect.
    const std::string folder = core::ParentOf(program);
    if (!folder.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // A desktop program outlives the send: it must not hold the caller's
    // pipes open, or a script reading our output would wait for it.
    for (int fd = 0; fd <= 2; ++fd)
        ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // With a new session the program is detached from the caller's controlling terminal.
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn reports failure through its return value rather than errno, hence strerror(err)
    // below.
    const int err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
    ::posix_spawnattr_destroy(&attr);
    ::posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        result.error = program + ": " + std::strerror(err);
        return result;
    }
    result.started = true;
    result.pid = pid;
    started_.emplace_back(program, pid);
    return result;
}

}  // namespace kavio::output
