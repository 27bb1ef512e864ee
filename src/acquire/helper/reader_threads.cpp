#include "acquire/helper/reader_threads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

namespace kavio::acquire {

namespace {

// Blocking calls a reader makes with no lock held: the transfer through its
// pipe and the pauses between lines. Memory calls (mmap, brk, futex) are not
// among them, since an allocator makes those holding its own lock.
bool RestingCall(long number) {
    static constexpr long kCalls[] = {
        SYS_read,       SYS_write,    SYS_readv,       SYS_writev, SYS_nanosleep, SYS_clock_nanosleep,
        SYS_ppoll,      SYS_pselect6, SYS_epoll_pwait,
#ifdef SYS_poll
        SYS_poll,
#endif
#ifdef SYS_select
        SYS_select,
#endif
#ifdef SYS_epoll_wait
        SYS_epoll_wait,
#endif
    };
    return std::find(std::begin(kCalls), std::end(kCalls), number) != std::end(kCalls);
}

}  // namespace

std::vector<pid_t> ReaderThreads::Threads() {
    std::vector<pid_t> out;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return out;
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long tid = std::strtol(e->d_name, &end, 10);
        if (end != e->d_name && *end == '\0' && tid > 0) out.push_back(static_cast<pid_t>(tid));
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

void ReaderThreads::Before() { before_ = Threads(); }

void ReaderThreads::After() {
    const std::vector<pid_t> now = Threads();
    readers_.clear();
    std::set_difference(now.begin(), now.end(), before_.begin(), before_.end(), std::back_inserter(readers_));
}

bool ReaderThreads::AtRest(pid_t thread) {
    // The kernel tells the call a thread is blocked in, "running" while it
    // runs, and nothing once it is gone.
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/syscall";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char text[64] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return true;
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    return end != text && RestingCall(number);
}

bool ReaderThreads::Settle(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (std::all_of(readers_.begin(), readers_.end(), AtRest)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace kavio::acquire
