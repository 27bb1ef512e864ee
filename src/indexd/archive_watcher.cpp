/*
 * Keeps one inotify descriptor, opened non-blocking in the constructor, and a map from each watch
 * descriptor to the folder it watches. AddTree fills that map with a folder tree. Poll drains
 * events into a set of changed folders and adds watches for folders created or moved in.
 * TakeSettled hands that set over once events have stopped for a while. Without a descriptor,
 * AddTree and WatchRequests do nothing and Poll only sleeps; a dropped event queue or an exhausted
 * watch limit is kept as a flag until TakeOverflow reads it.
 */
#include "indexd/archive_watcher.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace kavio::indexd {
namespace fs = std::filesystem;
namespace {

// Close-write and moves cover saves through a temporary file; attribute
// changes cover forks kept in extended attributes.
constexpr std::uint32_t kMask =
    IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_CREATE | IN_ATTRIB | IN_DELETE_SELF | IN_ONLYDIR;

}  // namespace

ArchiveWatcher::ArchiveWatcher() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

ArchiveWatcher::~ArchiveWatcher() {
    if (fd_ >= 0) ::close(fd_);
}

// Depth-first with an explicit stack; dot-named folders and symlinks are never pushed, so a link
// loop cannot make the walk endless.
void ArchiveWatcher::AddTree(const std::string& folder) {
    if (fd_ < 0) return;
    std::vector<std::string> pending{folder};
    while (!pending.empty()) {
        std::string dir = std::move(pending.back());
        pending.pop_back();
        int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask);
        if (wd < 0) {
            // Out of watches: the periodic walks still find the changes.
            if (errno == ENOSPC) overflow_ = true;
            continue;
        }
        paths_[wd] = dir;
        std::error_code ec;
        // Listing errors land in ec and end only this folder's loop; its watch, if added, stays
        // and the walk goes on with the pending folders.
        for (const auto& e : fs::directory_iterator(dir, fs::directory_options::skip_permission_denied, ec)) {
            const std::string name = e.path().filename().string();
            if (!name.empty() && name[0] != '.' && e.is_directory(ec) && !e.is_symlink(ec))
                pending.push_back(e.path().string());
        }
    }
}

void ArchiveWatcher::WatchRequests(const std::string& folder) {
    if (fd_ >= 0 && requests_wd_ < 0)
        requests_wd_ = ::inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
}

// Returns after one wake-up: poll waits for the first readable event, then the loop reads until
// the non-blocking read returns nothing or fails with EAGAIN.
void ArchiveWatcher::Poll(std::chrono::milliseconds timeout) {
    if (fd_ < 0) {
        ::usleep(unsigned(timeout.count()) * 1000);
        return;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(timeout.count())) <= 0) return;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            // Each record is the fixed header followed by len bytes of padded name, so the next
            // record starts len bytes past this header.
            at += ssize_t(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                overflow_ = true;
                continue;
            }
            // Request-folder events only end the wait; when the kernel drops that watch
            // (IN_IGNORED), the id is reset so WatchRequests can add it again.
            if (e->wd == requests_wd_) {
                if (e->mask & IN_IGNORED) requests_wd_ = -1;
                continue;
            }
            auto it = paths_.find(e->wd);
            if (it == paths_.end()) continue;
            // IN_IGNORED follows the end of a watch, for example when its folder is deleted; the
            // kernel may hand that id out again, so the entry goes.
            if (e->mask & IN_IGNORED) {
                paths_.erase(it);
                continue;
            }
            // Copied because AddTree below inserts into paths_ and may rehash it, which would
            // invalidate it.
            const std::string dir = it->second;
            std::string name = e->len ? std::string(e->name) : std::string();
            // Dot names are skipped except AppleDouble "._" sidecars, whose changes change the
            // picture's caption.
            if (!name.empty() && name[0] == '.' && name.rfind("._", 0) != 0) continue;  // our temporary files
            last_event_ = std::chrono::steady_clock::now();
            // A folder created or moved in gets its watches at once, and its parent is marked
            // dirty below so the walk finds files already inside it.
            if ((e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO))) AddTree(dir + "/" + name);
            // A deleted watched folder marks its parent, so the walk there notices the folder is
            // gone.
            if (e->mask & IN_DELETE_SELF) {
                auto parent = fs::path(dir).parent_path().string();
                dirty_.insert(parent);
            } else {
                dirty_.insert(dir);
            }
        }
    }
}

// dirty_ is a sorted set, so a folder comes before its subfolders: for "/a" and "/a/b", "/a" goes
// into out first and "/a/b" starts with "/a/" and is dropped. "/ab" is kept, as the test includes
// the slash.
std::set<std::string> ArchiveWatcher::TakeSettled(std::chrono::milliseconds quiet) {
    if (dirty_.empty() || std::chrono::steady_clock::now() - last_event_ < quiet) return {};
    // A folder whose parent is also dirty is walked with it.
    std::set<std::string> out;
    for (const std::string& d : dirty_) {
        bool covered = false;
        for (const std::string& o : out) covered = covered || d.rfind(o + "/", 0) == 0;
        if (!covered) out.insert(d);
    }
    dirty_.clear();
    return out;
}

bool ArchiveWatcher::TakeOverflow() {
    bool was = overflow_;
    overflow_ = false;
    return was;
}

}  // namespace kavio::indexd
