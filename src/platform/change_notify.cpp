/*
 * Watches a set of folders through one inotify descriptor and reports, without blocking, whether
 * anything in them changed. Watch replaces the whole watched set, Pending polls for queued events,
 * and Drain reads everything queued into a changes flag and an overflow flag. Clear removes the
 * watches and drains their removal notices, so the next set starts empty. IsOpenForWriting uses a
 * read lease to ask whether a file is still open for writing.
 */
#include "platform/change_notify.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavio::platform {

ChangeNotifier::~ChangeNotifier() {
    // The descriptor is kept across Watch calls and closed only here.
    if (fd_ >= 0) ::close(fd_);
}

void ChangeNotifier::Clear() {
    if (fd_ >= 0) {
        for (int wd : watches_) ::inotify_rm_watch(fd_, wd);
        Drain();  // the removal notices and anything left from the old set
    }
    watches_.clear();
    folders_.clear();
}

bool ChangeNotifier::Watch(const std::vector<std::string>& folders) {
    Clear();
    // An empty list leaves nothing watched and returns false.
    if (folders.empty()) return false;
    // Created once and nonblocking, so Drain's reads end with EAGAIN instead of waiting.
    if (fd_ < 0) fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
    // IN_ONLYDIR makes adding a path that is not a folder fail.
    const std::uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                               IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    for (const auto& f : folders) {
        int wd = ::inotify_add_watch(fd_, f.c_str(), mask);
        if (wd < 0) {
            // One failed add drops the watches already added, so the set is all or nothing.
            Clear();
            return false;
        }
        watches_.push_back(wd);
    }
    folders_ = folders;
    return true;
}

bool ChangeNotifier::Pending() const {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

ChangeNotifier::Drained ChangeNotifier::Drain() {
    Drained d;
    if (fd_ < 0) return d;
    alignas(inotify_event) char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Each record is the fixed header followed by len bytes of name, so the next record starts
        // sizeof + len bytes on; memcpy reads the header without relying on its alignment in the
        // buffer.
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            inotify_event ev;
            std::memcpy(&ev, buf + at, sizeof ev);
            // IN_IGNORED notices follow a watch's removal, so they are not counted as changes.
            if (ev.mask & IN_Q_OVERFLOW) d.overflow = true;
            else if (!(ev.mask & IN_IGNORED)) d.changes = true;
            at += ssize_t(sizeof(inotify_event)) + ssize_t(ev.len);
        }
    }
    return d;
}

bool IsOpenForWriting(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    bool busy = false;
    // A read lease is refused exactly while some descriptor has the file open for writing.
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    } else {
        // Only EAGAIN means a writer holds the file; any other lease error reports it as not busy.
        busy = errno == EAGAIN;
    }
    ::close(fd);
    return busy;
}

}  // namespace kavio::platform
