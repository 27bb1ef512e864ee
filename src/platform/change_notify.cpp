#include "platform/change_notify.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace kavio::platform {

ChangeNotifier::~ChangeNotifier() { Close(); }

void ChangeNotifier::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    folders_.clear();
}

bool ChangeNotifier::Watch(const std::vector<std::string>& folders) {
    Close();
    if (folders.empty()) return false;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
    const std::uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                               IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
    for (const auto& f : folders) {
        if (::inotify_add_watch(fd_, f.c_str(), mask | IN_ONLYDIR) < 0) {
            Close();
            return false;
        }
    }
    folders_ = folders;
    return true;
}

bool ChangeNotifier::Pending() const {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

bool ChangeNotifier::Drain() {
    if (fd_ < 0) return false;
    bool overflow = false;
    alignas(inotify_event) char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
            if (ev->mask & IN_Q_OVERFLOW) overflow = true;
            at += ssize_t(sizeof(inotify_event)) + ssize_t(ev->len);
        }
    }
    return overflow;
}

bool IsOpenForWriting(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    bool busy = false;
    // A read lease is refused exactly while some descriptor has the file open for writing.
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    } else {
        busy = errno == EAGAIN;
    }
    ::close(fd);
    return busy;
}

}  // namespace kavio::platform
