/*
 * Starts xdg-email with each file as an attachment and waits for it to exit. Each path is made
 * absolute first, and a path that cannot be resolved fails before anything is launched.
 * posix_spawnp searches PATH for the program, and the exit status is turned into an error code.
 */
#include "output/mail_files.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

extern char** environ;

namespace kavio::output {

Status SendMailWithFiles(const std::vector<std::string>& paths) {
    if (paths.empty()) return Error(ErrorCode::kInvalid, {}, "no files to attach");
    std::vector<std::string> args = {"xdg-email"};
    for (const std::string& p : paths) {
        // The mail program may run in another folder; it gets whole paths.
        char full[PATH_MAX];
        if (!::realpath(p.c_str(), full)) return Error::FromErrno(ErrorCode::kNotFound, p);
        args.emplace_back("--attach");
        args.emplace_back(full);
    }
    std::vector<char*> argv;
    // argv points into the strings of args, which stay unchanged and alive until the spawn has
    // copied them.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (const int err = ::posix_spawnp(&pid, "xdg-email", nullptr, nullptr, argv.data(), environ); err != 0)
        return Error::FromErrno(ErrorCode::kNotFound, "xdg-email", err);
    int status = 0;
    // A wait interrupted by a signal is retried; any other failure ends the call.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return Error::FromErrno(ErrorCode::kInvalid, "xdg-email");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    // Exit status 2 is reported as a missing attachment; any other non-zero exit, or death by a
    // signal, as not supported.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
        return Error(ErrorCode::kNotFound, "xdg-email", "a file to attach does not exist");
    return Error(ErrorCode::kNotSupported, "xdg-email",
                 WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status)) : "killed by a signal");
}

}  // namespace kavio::output
