// Caption saves made together: a run of in-place JPEG saves stages every
// file's new caption, makes the staged bytes durable in one sync pass, commits
// every file, and syncs once more, instead of waiting for two syncs per file in
// turn. Each file still reads as its old or its new caption after a crash at
// any moment: no commit is written before the sync pass that covers its staged
// bytes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "metadata/jpeg_caption.h"
#include "platform/error.h"
#include "platform/file_times.h"

namespace kavio::metadata {

class CaptionSaveBatch {
public:
    // Files held open at most; one more queued runs the batch first.
    static constexpr std::size_t kMaxPending = 512;

    struct Failure {
        std::string path;
        Error error;
    };

    CaptionSaveBatch() = default;
    CaptionSaveBatch(const CaptionSaveBatch&) = delete;
    CaptionSaveBatch& operator=(const CaptionSaveBatch&) = delete;
    // Runs what is still queued.
    ~CaptionSaveBatch();

    // True when a save of path waits in the batch: its file does not yet hold
    // the new caption, so a reader must Flush first.
    bool Pending(const std::string& path) const;
    // Takes over an open file (fd is closed by the batch) and the writes of its
    // save, with the times to put back afterwards.
    void Queue(const std::string& path, int fd, std::vector<FileWrite> writes, const platform::FileTimes& file_times,
               bool have_folder_times, const platform::FileTimes& folder_times);
    // Whether the last TextSave of path was queued here rather than written.
    bool WasQueued(const std::string& path) const { return !pending_.empty() && pending_.back().path == path; }

    // Writes everything queued. Returns the number of files that failed; their
    // failures are added to failures(). A file that fails keeps its old caption.
    std::size_t Flush();
    const std::vector<Failure>& failures() const { return failures_; }
    // Sees every write ("write", its file and offset) and sync pass ("sync") in
    // the order they are made; tests check the crash ordering with it.
    std::function<void(const char* event, const std::string& path, std::uint64_t at)> trace;
    // Writes one file's data back and reports that file's own failure, as 0 or
    // an errno value; sync_file_range when unset. Tests stand in a disk whose
    // write-back fails.
    std::function<int(const std::string& path, int fd)> sync_file;
    std::size_t saved() const { return saved_; }

private:
    struct Item {
        std::string path;
        int fd = -1;
        dev_t device = 0;
        std::vector<FileWrite> writes;
        std::size_t next = 0;  // the first write not yet made
        platform::FileTimes file_times;
        bool have_folder_times = false;
        platform::FileTimes folder_times;
        bool failed = false;
    };
    void Fail(Item& item, Error error);
    void SyncAll(std::vector<Item>& items);

    std::vector<Item> pending_;
    std::vector<Failure> failures_;
    std::size_t saved_ = 0;
};

}  // namespace kavio::metadata
