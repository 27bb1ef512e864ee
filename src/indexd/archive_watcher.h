// Watches the archive's folders with inotify and reports which folders
// changed, so the server walks only those again. A lost event queue
// (overflow) asks for a whole walk.
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace kavio::indexd {

class ArchiveWatcher {
public:
    ArchiveWatcher();
    ~ArchiveWatcher();
    ArchiveWatcher(const ArchiveWatcher&) = delete;
    ArchiveWatcher& operator=(const ArchiveWatcher&) = delete;

    bool ok() const { return fd_ >= 0; }
    // Watches a folder and every folder below it (hidden ones left out).
    void AddTree(const std::string& folder);
    // Watches the request folder too: a request written there ends the
    // current Poll at once, so it is answered without waiting for the timeout.
    // Its events never mark folders changed.
    void WatchRequests(const std::string& folder);
    // Waits up to timeout for events and records the folders they touch.
    void Poll(std::chrono::milliseconds timeout);
    // The changed folders once no event came for `quiet` (a copy in progress
    // raises many events; the folder is walked once when it settles).
    std::set<std::string> TakeSettled(std::chrono::milliseconds quiet);
    // True once after the kernel dropped events.
    bool TakeOverflow();
    std::size_t watches() const { return paths_.size(); }

private:
    int fd_ = -1;
    int requests_wd_ = -1;
    std::unordered_map<int, std::string> paths_;
    std::set<std::string> dirty_;
    std::chrono::steady_clock::time_point last_event_{};
    bool overflow_ = false;
};

}  // namespace kavio::indexd
