#include "starter/launch.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace kavio::starter {

namespace {

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string ResolveProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path_env = std::getenv("PATH");
    std::string_view dirs = path_env != nullptr && path_env[0] != '\0'
                                ? std::string_view(path_env)
                                : std::string_view("/usr/local/bin:/usr/bin:/bin");
    while (true) {
        std::size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        // Empty and relative entries depend on the current folder; a watcher
        // started from anywhere must not run a program it happens to find there.
        if (!dir.empty() && dir[0] == '/' && IsExecutableFile(dir + "/" + name)) return dir + "/" + name;
        if (colon == std::string_view::npos) return {};
        dirs.remove_prefix(colon + 1);
    }
}

// Focus-stealing rights a launcher may have handed to the watcher itself.
bool IsActivationToken(const char* entry) {
    return std::strncmp(entry, "DESKTOP_STARTUP_ID=", 19) == 0 || std::strncmp(entry, "XDG_ACTIVATION_TOKEN=", 21) == 0;
}

[[noreturn]] void ReportAndExit(int pipe_fd, int error) {
    ssize_t ignored = ::write(pipe_fd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

// Runs in the grandchild; only async-signal-safe calls from here on.
[[noreturn]] void ExecDetached(const char* program, char* const* argv, char* const* envp, int pipe_fd) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &standard, nullptr);

    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0) ReportAndExit(pipe_fd, errno);
    for (int fd = 0; fd <= 2; ++fd) {
        if (::dup2(null_fd, fd) < 0) ReportAndExit(pipe_fd, errno);
    }
    if (null_fd > 2) ::close(null_fd);
    // Everything above 2 closes at exec; the report pipe stays usable until then.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        long max_fd = ::sysconf(_SC_OPEN_MAX);
        if (max_fd < 0 || max_fd > 65536) max_fd = 65536;
        for (int fd = 3; fd < max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::execve(program, argv, envp);
    ReportAndExit(pipe_fd, errno);
}

}  // namespace

bool StartDetached(const std::vector<std::string>& argv, std::string* error) {
    if (argv.empty()) {
        *error = "no program given";
        return false;
    }
    std::string program = ResolveProgram(argv[0]);
    if (program.empty()) {
        *error = argv[0] + " not found in PATH";
        return false;
    }
    // Everything the children need is built before fork.
    std::vector<std::string> args = argv;
    std::vector<char*> arg_pointers;
    for (std::string& arg : args) arg_pointers.push_back(arg.data());
    arg_pointers.push_back(nullptr);
    std::vector<char*> env_pointers;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!IsActivationToken(*entry)) env_pointers.push_back(*entry);
    }
    env_pointers.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    pid_t child = ::fork();
    if (child < 0) {
        int saved = errno;
        ::close(report[0]);
        ::close(report[1]);
        *error = std::string("fork: ") + std::strerror(saved);
        return false;
    }
    if (child == 0) {
        // The intermediate child leads the new session and exits at once, so
        // kavio is not the watcher's child and never becomes a zombie here.
        ::close(report[0]);
        if (::setsid() < 0) ReportAndExit(report[1], errno);
        pid_t grandchild = ::fork();
        if (grandchild < 0) ReportAndExit(report[1], errno);
        if (grandchild == 0) ExecDetached(program.c_str(), arg_pointers.data(), env_pointers.data(), report[1]);
        ::_exit(0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int child_error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &child_error, sizeof child_error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof child_error)) {
        *error = program + ": " + std::strerror(child_error);
        return false;
    }
    return true;
}

}  // namespace kavio::starter
