// Replacing a file safely: the new content goes to a temporary file in the same
// folder, is synced, and is renamed over the target, so a crash leaves either
// the old or the new file and never a truncated one.
#pragma once

#include <ctime>
#include <string>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace kavio::platform {

struct ReplaceOptions {
    bool keep_xattrs = true;      // copy the target's extended attributes (resource forks live there)
    bool keep_times = false;      // give the new file the target's access and modification times
    bool create_folders = false;  // create missing parent folders first
    // fsync the file and its folder before and after the rename. Files that can
    // always be made again (cache entries) skip it: the rename alone still keeps
    // readers from seeing half a file.
    bool sync = true;
};

// A temporary file beside target; Commit() renames it over target, the
// destructor removes it when Commit() was not reached.
class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    // Creates the temporary file; false with error() set on failure.
    bool Open(const std::string& target, const ReplaceOptions& options = {});
    bool Write(const void* data, std::size_t size);
    bool Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
    int fd() const { return fd_; }
    // Syncs, applies the target's mode (and xattrs, times), renames over the target.
    bool Commit();
    void Abort();
    // The last failure as one line ("cannot write PATH: reason").
    const std::string& error() const { return message_; }
    // The last failure as a value: kWrite, kNotFound, kAccessDenied... with errno.
    const Error& failure() const { return error_; }
    const std::string& temp_path() const { return temp_; }

private:
    bool Fail(const char* what);

    std::string target_;
    std::string temp_;
    ReplaceOptions options_;
    int fd_ = -1;
    std::string message_;
    Error error_;
};

// A batch of replacements settled together. While a Scope of the batch is
// active on a thread, AtomicFile commits with sync made there leave their
// temporary file in place, unsynced, and join the batch; Finish() then syncs
// each temporary file and renames it over its target, from several threads,
// and syncs the folders. A file that cannot be synced replaces nothing. A
// crash before Finish() leaves every target as it was.
// At the rename the new file takes the target's current times and user
// attributes, so a caller that restores them after its commit (a caption
// save) gets the same result as without the batch; folder times are kept.
// Readers of a target see the old file until Finish(), so a batch must not
// replace one target twice.
class DeferredCommits {
public:
    DeferredCommits() = default;
    DeferredCommits(const DeferredCommits&) = delete;
    DeferredCommits& operator=(const DeferredCommits&) = delete;
    ~DeferredCommits();

    class Scope {
    public:
        explicit Scope(DeferredCommits& batch);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        DeferredCommits* previous_;
    };

    // Syncs, renames and syncs the folders; returns the targets that could not
    // be replaced (their temporary files are removed, the targets unchanged).
    std::vector<std::string> Finish();

private:
    friend class AtomicFile;
    void Add(std::string temp, std::string target);
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> pending_;  // temporary file, target
};

// Our temporary files are named ".NAME.kavio-XXXXXX"; they are never pictures
// and never listed.
bool IsTemporaryName(std::string_view name);

// A temporary file untouched this long belongs to a write that was killed.
inline constexpr std::time_t kStaleTemporaryAge = 600;

// Deletes the temporary files in folder that killed writes left behind: ours by
// name, owned by this user and older than kStaleTemporaryAge. AtomicFile::Open
// calls it for its folder (at most once per folder every kStaleTemporaryAge,
// so writing a folder of cache entries does not read the folder each time).
// Returns how many were deleted.
int RemoveStaleTemporaries(const std::string& folder);

// Whole-buffer convenience over AtomicFile.
bool ReplaceFileContents(const std::string& target, std::string_view bytes, const ReplaceOptions& options = {},
                         std::string* error = nullptr);

// As ReplaceFileContents, with the reason kept as a value.
Status ReplaceFile(const std::string& target, std::string_view bytes, const ReplaceOptions& options = {});

// Reads a whole file. Fails with kNotFound for a missing file, kAccessDenied,
// kTooLarge above max_bytes, kNotSupported for a folder or device, kRead for
// an I/O error, so callers can tell "absent" from "present but unreadable".
Result<std::string> ReadFile(const std::string& path, std::size_t max_bytes = std::size_t(-1));
// Reads a whole file; false when it cannot be opened or read, or exceeds max_bytes.
bool ReadWholeFile(const std::string& path, std::string& out, std::size_t max_bytes = std::size_t(-1));

// mkdir -p; true when the folder exists afterwards.
bool MakeFolders(const std::string& path);

}  // namespace kavio::platform
