/*
 * Finds the scanner helper and runs it as a child process over a Unix socket pair. Start spawns it
 * with its socket end at descriptor 3 and the library name as arguments, and keeps the other end
 * in fd_. Finish and Kill close that end and reap the child, and Reap records in ended_ how the
 * child ended. Start calls Finish first, so any previous helper is gone before a new one runs. A
 * value of -1 in fd_ or pid_ means no connection or no child.
 */
#include "acquire/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/program_folder.h"

extern char** environ;

namespace kavio::acquire {

namespace {

constexpr int kHelperFd = 3;  // where the helper finds its end of the socket

// True only for a path strictly inside prefix: "/a/b" is inside "/a", but "/ab" and "/a" itself
// are not.
bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.size() > prefix.size() && s.compare(0, prefix.size(), prefix) == 0 && s[prefix.size()] == '/';
}

}  // namespace

std::string FindScanHelper(std::string* error) {
    const std::string folder = platform::ProgramFolder();
    std::vector<std::string> candidates;
    if (!folder.empty()) candidates.push_back(folder + "/kavio-scan-helper");
    // A program of the build tree takes the helper built with it, never an
    // installed one of another version.
    if (folder == KAVIO_BUILD_DIR || StartsWith(folder, KAVIO_BUILD_DIR))
        candidates.emplace_back(KAVIO_SCAN_HELPER_BUILT);
    else candidates.emplace_back(KAVIO_SCAN_HELPER_INSTALLED);
    // The first executable candidate wins, so a helper beside the program comes before the build
    // or installed path.
    for (const std::string& path : candidates)
        if (::access(path.c_str(), X_OK) == 0) return path;
    std::string tried;
    for (const std::string& path : candidates) tried += (tried.empty() ? "" : ", ") + path;
    if (error) *error = "The scanner helper kavio-scan-helper is missing (looked for " + tried + ")";
    return {};
}

bool HelperProcess::Start(const std::string& program, const std::string& soname, std::string* error) {
    Finish(std::chrono::milliseconds(0));
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        if (error) *error = std::string("Cannot connect to the scanner helper: ") + std::strerror(errno);
        return false;
    }
    // The helper's end moves to descriptor 3; keep it off 3 before the move,
    // so the move clears its close-on-exec flag.
    int theirs = pair[1];
    // dup2 from 3 onto 3 would leave close-on-exec set and the helper would lose its socket;
    // moving it to 4 or above first makes the later dup2 a real copy.
    if (theirs == kHelperFd) {
        theirs = ::fcntl(pair[1], F_DUPFD_CLOEXEC, kHelperFd + 1);
        ::close(pair[1]);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs, kHelperFd);
    // Standard input is /dev/null, so the helper and its backends cannot read the program's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Nothing else the program holds open reaches the backends.
    posix_spawn_file_actions_addclosefrom_np(&actions, kHelperFd + 1);
#endif
    const std::string fd_text = std::to_string(kHelperFd);
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(fd_text.c_str()),
                               const_cast<char*>(soname.c_str()), nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, hence strerror(failed).
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(theirs);
    // On failure both ends are closed and fd_ and pid_ stay at -1, as Finish left them.
    if (failed != 0) {
        ::close(pair[0]);
        if (error) *error = "Cannot start the scanner helper " + program + ": " + std::strerror(failed);
        return false;
    }
    pid_ = pid;
    fd_ = pair[0];
    ended_.clear();
    return true;
}

bool HelperProcess::WaitReadable(std::chrono::milliseconds timeout) const {
    if (fd_ < 0) return true;
    // A poll error also returns true, so the caller goes on to a read that then fails.
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        // A signal restarts the wait with the full timeout, so the total wait can exceed it.
        const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (n < 0 && errno == EINTR) continue;
        return n != 0;
    }
}

void HelperProcess::Reap(bool wait) {
    if (pid_ < 0) return;
    int status = 0;
    pid_t got;
    // WNOHANG makes waitpid return 0 while the child still runs; Kill is the one caller that
    // blocks, after SIGKILL.
    do got = ::waitpid(pid_, &status, wait ? 0 : WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got == 0) return;  // still running
    if (got == pid_) {
        ended_ = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                     : "exit status " + std::to_string(WEXITSTATUS(status));
    }
    // pid_ is also cleared when waitpid fails, for instance on ECHILD, so the loop in Finish
    // always ends.
    pid_ = -1;
}

void HelperProcess::Finish(std::chrono::milliseconds limit) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 5 ms until the child exits or the limit passes. With a limit of 0, as Start
    // passes, a helper still running is killed at once.
    while (pid_ >= 0) {
        Reap(false);
        if (pid_ < 0) return;
        if (std::chrono::steady_clock::now() >= deadline) {
            Kill();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void HelperProcess::Kill() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    Reap(true);
}

}  // namespace kavio::acquire
