// The threads a scanner backend starts to read from its device. SANE's own
// thread helper stops them with an asynchronous cancel when the device is
// told to cancel; a reader stopped that way inside the memory allocator keeps
// its lock, and every later allocation in the process waits forever. Before
// such a cancel, the scan waits until each reader is gone or asleep in a call
// that holds no lock of ours (a write into its full pipe, a sleep).
#pragma once

#include <chrono>
#include <sys/types.h>
#include <vector>

namespace kavio::acquire {

class ReaderThreads {
public:
    // Brackets the call that may start readers (sane_start): the threads that
    // appear in between are taken as its readers.
    void Before();
    void After();
    void Clear() { readers_.clear(); }
    const std::vector<pid_t>& readers() const { return readers_; }

    // Waits until every reader is gone or at rest, at most limit; false when
    // one still was not at the end.
    bool Settle(std::chrono::milliseconds limit) const;

    // Whether the thread is gone, or blocked in a system call that a thread
    // makes outside the allocator (reading or writing a pipe, sleeping, polling).
    static bool AtRest(pid_t thread);

private:
    static std::vector<pid_t> Threads();
    std::vector<pid_t> before_;
    std::vector<pid_t> readers_;
};

}  // namespace kavio::acquire
