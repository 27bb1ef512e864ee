/*
 * Reads and sets file times through stat, statx and utimensat, converting whole seconds to and
 * from FileStamp, and sets or clears the owner's write bit for write protection. Each function
 * treats an empty path or a failed stat as failure and returns 0 or false.
 */
#include "platform/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace kavio::platform {

namespace {

// An empty path fails without a system call; stat follows symlinks, so stamps describe the target.
bool StatPath(const std::string& path, struct stat& st) { return !path.empty() && ::stat(path.c_str(), &st) == 0; }

}  // namespace

FileStamp FileStampOf(const std::string& path) {
    struct stat st {};
    if (!StatPath(path, st) || S_ISDIR(st.st_mode)) return 0;
    // Only whole seconds are kept, so a stamp written by SetFileStamp, whose nanoseconds are 0,
    // reads back equal.
    return StampFromUnix(st.st_mtim.tv_sec);
}

FileStamp FolderStampOf(const std::string& path) {
    struct stat st {};
    if (!StatPath(path, st) || !S_ISDIR(st.st_mode)) return 0;
    return StampFromUnix(st.st_mtim.tv_sec);
}

FileStamp EntryStampOf(const std::string& path) {
    struct stat st {};
    if (!StatPath(path, st)) return 0;
    return StampFromUnix(st.st_mtim.tv_sec);
}

FileStamp CreationStampOf(const std::string& path) {
    if (path.empty()) return 0;
    struct statx stx {};
    // STATX_BTIME is only a request; stx_mask says what the file system filled in, so the birth
    // time is used only when it is present.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &stx) != 0) return 0;
    if (stx.stx_mask & STATX_BTIME) return StampFromUnix(stx.stx_btime.tv_sec);
    return StampFromUnix(stx.stx_mtime.tv_sec);
}

bool SetFileStamp(const std::string& path, FileStamp stamp) {
    if (path.empty()) return false;
    timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time untouched, and tv_sec is ignored for it.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(UnixFromStamp(stamp));
    times[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool GetFileTimes(const std::string& path, FileTimes& out) {
    struct stat st {};
    if (!StatPath(path, st)) return false;
    out.access = st.st_atim;
    out.modify = st.st_mtim;
    return true;
}

bool SetFileTimes(const std::string& path, const FileTimes& times) {
    if (path.empty()) return false;
    timespec t[2] = {times.access, times.modify};
    return ::utimensat(AT_FDCWD, path.c_str(), t, 0) == 0;
}

bool IsWriteProtected(const std::string& path) {
    struct stat st {};
    return StatPath(path, st) && (st.st_mode & S_IWUSR) == 0;
}

bool RemoveWriteProtection(const std::string& path) {
    struct stat st {};
    if (!StatPath(path, st)) return false;
    // A file that is already writable returns true without calling chmod.
    if (st.st_mode & S_IWUSR) return true;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
    return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool SetWriteProtection(const std::string& path) {
    struct stat st {};
    if (!StatPath(path, st)) return false;
    if ((st.st_mode & S_IWUSR) == 0) return true;
    return ::chmod(path.c_str(), (st.st_mode & 07777) & ~mode_t(S_IWUSR)) == 0;
}

}  // namespace kavio::platform
