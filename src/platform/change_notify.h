// Change notifications for a set of folders (inotify): whether anything in them
// changed since the last drain, asked without reading any folder.
#pragma once

#include <string>
#include <vector>

namespace kavio::platform {

class ChangeNotifier {
public:
    ChangeNotifier() = default;
    ChangeNotifier(const ChangeNotifier&) = delete;
    ChangeNotifier& operator=(const ChangeNotifier&) = delete;
    ~ChangeNotifier();

    // Replaces the watched set (names, sizes, write times and attributes of
    // entries). False when any folder could not be watched; the notifier is
    // then inactive and callers must look at the folders themselves.
    bool Watch(const std::vector<std::string>& folders);
    // Stops watching. The kernel instance is kept for the next Watch: tearing
    // one down waits for the kernel for tens of milliseconds.
    void Clear();
    bool active() const { return !watches_.empty(); }
    const std::vector<std::string>& folders() const { return folders_; }

    // True when events are queued (one poll, no read).
    bool Pending() const;
    struct Drained {
        bool changes = false;   // events about the watched folders
        bool overflow = false;  // the kernel dropped events
    };
    // Consumes every queued event.
    Drained Drain();

private:
    int fd_ = -1;
    std::vector<int> watches_;
    std::vector<std::string> folders_;
};

// True when another open of the file for writing is in progress (a program is
// still writing it). Files we cannot take a read lease on count as idle.
bool IsOpenForWriting(const std::string& path);

}  // namespace kavio::platform
