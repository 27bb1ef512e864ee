// The helper process that runs the scanner library for a Scanner: started on
// first use, connected by a socket, and ended, or killed when it no longer
// answers, without leaving a zombie.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace kavio::acquire {

// Where kavio-scan-helper is: beside the running program, in the build tree
// when the program runs from there, else where it is installed. Empty with
// error set when none is found.
std::string FindScanHelper(std::string* error);

class HelperProcess {
public:
    HelperProcess() = default;
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    ~HelperProcess() { Finish(std::chrono::seconds(2)); }

    // Starts program with its end of a new socket and soname as arguments.
    bool Start(const std::string& program, const std::string& soname, std::string* error);
    bool running() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Waits until the socket has something to read, at most timeout; false on
    // timeout. A closed socket counts as readable (the read then fails).
    bool WaitReadable(std::chrono::milliseconds timeout) const;

    // Closes the connection, which tells the helper to end, and waits for it
    // at most limit before killing it.
    void Finish(std::chrono::milliseconds limit);
    // Kills the helper at once: it stopped answering.
    void Kill();
    // How the last helper ended ("exit status 1", "signal 11"); empty while running.
    const std::string& ended() const { return ended_; }

private:
    void Reap(bool wait);
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string ended_;
};

}  // namespace kavio::acquire
