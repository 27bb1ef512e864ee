/*
 * Replaces files by writing new content to a hidden temporary sibling made by mkostemp, then
 * renaming it over the target with the target's mode, and optionally its extended attributes and
 * times. AtomicFile is driven as Open, then Write, then Commit. Any failure goes through Fail,
 * which records the message and error and removes the temporary through Abort. While a
 * DeferredCommits Scope is active on the thread, a syncing Commit hands its closed, unsynced
 * temporary to that batch through a thread-local pointer, and Finish later syncs and renames every
 * pending file from a small thread pool. Open also sweeps leftovers of killed writes, at most once
 * per folder per interval.
 */
#include "platform/atomic_file.h"
#include "platform/file_io.h"
#include "platform/file_times.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kavio::platform {

namespace {

// Folder part of a path: "a/b/c" gives "a/b", "/c" gives "/", and a bare "c" gives "." so patterns
// and folder syncs stay relative to the working directory.
std::string ParentOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Last component after the final slash; "a/b/c" gives "c", and a path with no slash is returned
// whole.
std::string BaseOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// listxattr is first called with a null buffer to learn the size of the name list. An attribute
// whose value cannot be read is skipped, and setting results are ignored, so attributes never fail
// a commit.
void CopyXattrs(const std::string& from, int to_fd) {
    ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<std::size_t>(size));
    size = ::listxattr(from.c_str(), names.data(), names.size());
    if (size <= 0) return;
    // Names are packed as NUL-terminated strings back to back, so stepping by strlen + 1 walks
    // them: "user.a\0user.b\0" yields two names.
    for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
        ssize_t vsize = ::getxattr(from.c_str(), name, nullptr, 0);
        if (vsize < 0) continue;
        std::vector<char> value(static_cast<std::size_t>(vsize));
        vsize = ::getxattr(from.c_str(), name, value.data(), value.size());
        if (vsize < 0) continue;
        ::fsetxattr(to_fd, name, value.data(), static_cast<std::size_t>(vsize), 0);
    }
}

// The batch whose Scope is active on this thread.
DeferredCommits*& DeferredBatch() {
    // thread_local, so a Scope on one thread never diverts the commits of another thread.
    thread_local DeferredCommits* batch = nullptr;
    return batch;
}

// Works like CopyXattrs but goes by path and copies only the "user." namespace; Finish uses it
// when a deferred temporary takes its target's name.
void CopyUserXattrsByPath(const std::string& from, const std::string& to) {
    ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<std::size_t>(size));
    size = ::listxattr(from.c_str(), names.data(), names.size());
    if (size <= 0) return;
    for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
        if (std::strncmp(name, "user.", 5) != 0) continue;
        ssize_t vsize = ::getxattr(from.c_str(), name, nullptr, 0);
        if (vsize < 0) continue;
        std::vector<char> value(static_cast<std::size_t>(vsize));
        vsize = ::getxattr(from.c_str(), name, value.data(), value.size());
        if (vsize < 0) continue;
        ::setxattr(to.c_str(), name, value.data(), static_cast<std::size_t>(vsize), 0);
    }
}

constexpr std::string_view kTemporaryMark = ".kavio-";
constexpr std::size_t kTemporarySuffix = 6;  // the XXXXXX of mkostemp

// Sweeps a folder at most once per kStaleTemporaryAge in this process.
void SweepFolderNowAndThen(const std::string& folder) {
    // Shared by every AtomicFile in the process; the map records when each folder was last swept.
    static std::mutex mutex;
    static std::unordered_map<std::string, std::time_t> swept;
    const std::time_t now = std::time(nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = swept.find(folder);
        // The time is recorded under the lock before sweeping, so concurrent Opens in one folder
        // sweep it only once.
        if (it != swept.end() && now - it->second < kStaleTemporaryAge) return;
        // Long batch runs touch many folders; forgetting them all only costs a sweep each.
        if (swept.size() >= 4096) swept.clear();
        swept[folder] = now;
    }
    // The sweep runs outside the lock, so a slow folder read does not hold up Opens in other
    // folders.
    RemoveStaleTemporaries(folder);
}

}  // namespace

bool IsTemporaryName(std::string_view name) {
    // The shortest possible name is the dot, one character of base name, the 7-character mark and
    // the 6-character suffix, 15 in all, as ".a.kavio-Xy12zQ".
    if (name.size() < 1 + 1 + kTemporaryMark.size() + kTemporarySuffix || name[0] != '.') return false;
    // The mark must sit directly before the suffix, so ".a.kavio-x.jpgAB" is rejected here.
    const std::size_t mark = name.size() - kTemporarySuffix - kTemporaryMark.size();
    if (name.substr(mark, kTemporaryMark.size()) != kTemporaryMark) return false;
    // mkostemp fills the suffix with letters and digits, so any other character, as in "12345~",
    // rejects the name.
    for (char c : name.substr(name.size() - kTemporarySuffix))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

int RemoveStaleTemporaries(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened counts as nothing removed.
    if (!dir) return 0;
    const std::time_t now = std::time(nullptr);
    const uid_t me = ::geteuid();
    int removed = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (!IsTemporaryName(e->d_name)) continue;
        struct stat st {};
        // Never follow a link: only our own regular files are removed.
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // A second name of a file is a copy being made as a hard link, with its
        // source's times: its age counts from the link.
        const std::time_t touched =
            st.st_nlink > 1 ? std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec) : st.st_mtim.tv_sec;
        // With the 600-second age, a file last touched 599 seconds ago survives, and one touched
        // 600 seconds ago is removed.
        if (st.st_uid != me || now - touched < kStaleTemporaryAge) continue;
        // Unlink failures are silent; only successful removals are counted.
        if (::unlinkat(::dirfd(dir), e->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

AtomicFile::~AtomicFile() { Abort(); }

bool AtomicFile::Fail(const char* what) {
    // errno is saved first because building the message, and Abort's close and unlink, may change
    // it.
    const int err = errno;
    message_ = std::string(what) + " " + (temp_.empty() ? target_ : temp_) + ": " + std::strerror(err);
    // The user's file is the subject even when its temporary sibling failed.
    error_ = Error::FromErrno(ErrorCode::kWrite, target_, err);
    // Every failure discards the temporary, so after a false return the object holds no file and
    // Open must be called again.
    Abort();
    return false;
}

bool AtomicFile::Open(const std::string& target, const ReplaceOptions& options) {
    // Reopening first releases any temporary from an earlier Open.
    Abort();
    target_ = target;
    options_ = options;
    message_.clear();
    error_ = {};
    std::string folder = ParentOf(target);
    // If the folder cannot be made, the error is kCreateFolder on the folder, and no temporary is
    // created.
    if (options.create_folders && !MakeFolders(folder)) {
        const int err = errno;
        message_ = "cannot create the folder " + folder + ": " + std::strerror(err);
        error_ = Error::FromErrno(ErrorCode::kCreateFolder, folder, err);
        return false;
    }
    SweepFolderNowAndThen(folder);
    // For target "/pics/a.jpg" the pattern is "/pics/.a.jpg.kavio-XXXXXX"; keeping the temporary
    // in the target's folder keeps the final rename within one file system.
    std::string pattern = folder + "/." + BaseOf(target) + std::string(kTemporaryMark) + "XXXXXX";
    // mkostemp rewrites the template in place, so it needs a writable NUL-terminated buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    fd_ = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd_ < 0) return Fail("cannot create a temporary file for");
    // temp_ is set only after success, so a failed mkostemp reports the target and leaves Abort
    // nothing to unlink.
    temp_ = buf.data();
    return true;
}

bool AtomicFile::Write(const void* data, std::size_t size) {
    // Writing before Open, or after a failure, returns false and leaves error() as it was.
    if (fd_ < 0) return false;
    if (!WriteAll(fd_, std::string_view(static_cast<const char*>(data), size))) return Fail("cannot write");
    return true;
}

bool AtomicFile::Commit() {
    if (fd_ < 0) return false;
    struct stat st {};
    bool had_target = ::stat(target_.c_str(), &st) == 0;
    mode_t mode;
    if (had_target) {
        // Keeps the target's permission, setuid, setgid and sticky bits. A new file gets 0666
        // minus the umask: umask 022 gives 0644.
        mode = st.st_mode & 07777;
    } else {
        // The umask can only be read by setting it, so it is set to 0 and put straight back.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // mkostemp creates the file with mode 0600, so without this the replacement would lose the
    // target's permissions.
    if (::fchmod(fd_, mode) != 0) return Fail("cannot set the mode of");
    if (had_target && options_.keep_xattrs) CopyXattrs(target_, fd_);
    if (had_target && options_.keep_times) {
        // Access time first, then modification time, the order futimens expects.
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(fd_, times);
    }
    // Only syncing commits are deferred; a commit without sync renames at once, even inside a
    // Scope.
    if (options_.sync && DeferredBatch() != nullptr) {
        // The batch syncs and renames at its end.
        if (::close(fd_) != 0) {
            // fd_ is cleared before Fail so Abort does not close the descriptor twice. temp_ is
            // still set, so Fail removes the file.
            fd_ = -1;
            return Fail("cannot close");
        }
        fd_ = -1;
        DeferredBatch()->Add(temp_, target_);
        // Cleared so the destructor's Abort leaves the file for the batch to settle.
        temp_.clear();
        return true;
    }
    // Syncing before the rename keeps the target's name from ever pointing at data not yet on
    // disk.
    if (options_.sync && ::fsync(fd_) != 0) return Fail("cannot sync");
    if (::close(fd_) != 0) {
        fd_ = -1;
        return Fail("cannot close");
    }
    fd_ = -1;
    // If the rename fails, Fail removes the temporary and the target keeps its old content.
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return Fail("cannot rename over the target");
    temp_.clear();
    if (!options_.sync) return true;
    // Syncing the folder makes the rename itself durable. If the folder cannot be opened or
    // synced, Commit still reports success.
    int dir = ::open(ParentOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void AtomicFile::Abort() {
    // With no descriptor and no temporary it does nothing, so the destructor can call it after a
    // successful Commit.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

// The outer batch is saved and restored on exit, so nested Scopes unwind correctly.
DeferredCommits::Scope::Scope(DeferredCommits& batch) : previous_(DeferredBatch()) { DeferredBatch() = &batch; }

DeferredCommits::Scope::~Scope() { DeferredBatch() = previous_; }

// Settles anything still pending; the list of failed targets is dropped here.
DeferredCommits::~DeferredCommits() { Finish(); }

void DeferredCommits::Add(std::string temp, std::string target) {
    // Locked because threads committing under their own Scopes of one batch may Add at the same
    // time.
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.emplace_back(std::move(temp), std::move(target));
}

std::vector<std::string> DeferredCommits::Finish() {
    std::vector<std::pair<std::string, std::string>> pending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapping under the lock means Adds made during settling go to a fresh list for a later
        // Finish.
        pending.swap(pending_);
    }
    std::vector<std::string> failed;
    if (pending.empty()) return failed;
    std::vector<std::string> folders;
    for (const auto& [temp, target] : pending) {
        std::string folder = ParentOf(target);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
    }
    // Folder times are read before any rename, because each rename changes its folder's
    // modification time; they are written back once all renames are done.
    std::vector<FileTimes> folder_times(folders.size());
    std::vector<bool> have_times(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) have_times[i] = GetFileTimes(folders[i], folder_times[i]);
    // Each file is synced before it takes its target's name, and a file that
    // cannot be synced never does. Syncing the files themselves, rather than
    // their whole file system, writes only what is ours and hears of each
    // file's failure; the syncs of several threads overlap, as do the renames,
    // which on a volume mounted with online discard wait milliseconds per file
    // while the old file's blocks are freed.
    std::atomic<std::size_t> next{0};
    std::mutex failed_mutex;
    auto settle_some = [&] {
        // Each thread claims the next index from the shared atomic counter, so each entry is
        // settled by exactly one thread; a thread stops once a claimed index is past the end.
        for (std::size_t i = next++; i < pending.size(); i = next++) {
            const auto& [temp, target] = pending[i];
            struct stat st {};
            // Done just before the rename rather than at Commit, so the temporary takes the
            // attributes and times the target has at this moment.
            if (::stat(target.c_str(), &st) == 0) {
                CopyUserXattrsByPath(target, temp);
                const struct timespec times[2] = {st.st_atim, st.st_mtim};
                ::utimensat(AT_FDCWD, temp.c_str(), times, 0);
            }
            const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
            // The temporary is reopened read-only because Commit already closed it; the rename is
            // tried only after a successful sync.
            bool ok = fd >= 0 && ::fsync(fd) == 0;
            if (fd >= 0) ::close(fd);
            ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
            if (!ok) {
                ::unlink(temp.c_str());
                std::lock_guard<std::mutex> lock(failed_mutex);
                failed.push_back(target);
            }
        }
    };
    constexpr std::size_t kSettleThreads = 16;
    std::vector<std::thread> pool;
    // The thread count is min(16, entries), including the caller: one entry starts no extra
    // thread, and 40 entries start 15 plus the caller.
    for (std::size_t i = 1; i < std::min(kSettleThreads, pending.size()); ++i) pool.emplace_back(settle_some);
    settle_some();
    for (std::thread& t : pool) t.join();
    for (std::size_t i = 0; i < folders.size(); ++i) {
        // Folder times go back first, then each folder is synced so its renames are durable.
        if (have_times[i]) SetFileTimes(folders[i], folder_times[i]);
        const int dir = ::open(folders[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return failed;
}

bool ReplaceFileContents(const std::string& target, std::string_view bytes, const ReplaceOptions& options,
                         std::string* error) {
    AtomicFile file;
    // The chain stops at the first false; the destructor removes the temporary on any failure.
    bool ok = file.Open(target, options) && file.Write(bytes) && file.Commit();
    if (!ok && error) *error = file.error();
    return ok;
}

Status ReplaceFile(const std::string& target, std::string_view bytes, const ReplaceOptions& options) {
    AtomicFile file;
    if (file.Open(target, options) && file.Write(bytes) && file.Commit()) return {};
    return file.failure();
}

Result<std::string> ReadFile(const std::string& path, std::size_t max_bytes) {
    // O_NONBLOCK so a FIFO in a file's place is refused below instead of hanging the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Error::FromErrno(ErrorCode::kRead, path);
    // Closes the descriptor on every return path below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error::FromErrno(ErrorCode::kRead, path);
    // Folders, devices and FIFOs are refused here, before any read.
    if (!S_ISREG(st.st_mode)) return Error(ErrorCode::kNotSupported, path, "not a regular file");
    const auto too_large = [&] {
        return Error(ErrorCode::kTooLarge, path, "larger than " + std::to_string(max_bytes) + " bytes");
    };
    // An oversized file is refused before reading: with max_bytes 1000, a 1001-byte file fails
    // here.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::FromErrno(ErrorCode::kRead, path);
        }
        if (n == 0) break;
        // The file may have grown since the size was taken.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) return too_large();
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

bool ReadWholeFile(const std::string& path, std::string& out, std::size_t max_bytes) {
    Result<std::string> r = ReadFile(path, max_bytes);
    if (!r) {
        // On failure the error kind is dropped and out is emptied, so a caller never sees stale
        // content.
        out.clear();
        return false;
    }
    out = std::move(r).value();
    return true;
}

bool MakeFolders(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    // An existing path counts only when it is a folder; a regular file of that name gives false.
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::string parent = ParentOf(path);
    // Parents are made first, recursively; whether they worked shows in the final mkdir.
    if (parent != path && parent != "." && parent != "/") MakeFolders(parent);
    // EEXIST counts as success, for instance when another writer made the folder in the meantime.
    return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

}  // namespace kavio::platform
