/*
 * File-system helpers for the browser, built on POSIX calls. Most traversals go through
 * WalkFolder, whose Walker lists a folder's regular files into on_file, then visits the collected
 * subfolders depth first, asking on_folder before entering each and calling on_folder_done once a
 * folder's subfolders are finished. Callbacks steer the walk by return value: kWalkStop ends the
 * whole walk, other negative values leave the current folder's files or skip one subfolder.
 * ForEachFile, ForEachFolder, DeleteFiles, CountFiles and CopyTree are option sets over it; the
 * rest are single-file checks and writes, plus drive-type overrides read from an ini file.
 */
#include "browse/file_helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "core/file_names.h"
#include "core/ini_store.h"
#include "platform/atomic_file.h"
#include "platform/file_io.h"

namespace kavio::browse {

namespace {

// stat follows links, so a link reports its target; an empty path is false without a system call.
bool StatOf(const std::string& path, struct stat& st) { return !path.empty() && ::stat(path.c_str(), &st) == 0; }

// "*" and "*.*" match every name, including names without a dot that fnmatch would reject for
// "*.*"; other patterns match case-insensitively.
bool MatchesPattern(const std::string& pattern, std::string_view name) {
    if (pattern.empty() || pattern == "*" || pattern == "*.*") return true;
    return ::fnmatch(pattern.c_str(), std::string(name).c_str(), FNM_CASEFOLD) == 0;
}

// visited holds device and inode of each folder entered, so a folder reached twice through links
// is listed once and link loops end; stopped is shared by every level so a stop deep down unwinds
// the whole walk.
struct Walker {
    const WalkOptions& options;
    std::set<std::pair<dev_t, ino_t>> visited;
    bool stopped = false;

    // Returns false when the walk must end.
    bool Walk(const std::string& folder, const struct stat& folder_st, int depth) {
        // A folder already seen, or one that cannot be opened, is skipped without ending the walk.
        if (!visited.insert({folder_st.st_dev, folder_st.st_ino}).second) return true;
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return true;
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return true;
        }
        std::vector<std::pair<std::string, struct stat>> subfolders;
        std::string path;
        bool leave = false;
        while (!leave && !stopped) {
            errno = 0;
            dirent* de = ::readdir(dir);
            if (!de) break;
            std::string_view name(de->d_name);
            if (name == "." || name == "..") continue;
            struct stat st {};
            // Flags 0 follow links, so linked files and folders are classified by their targets.
            if (::fstatat(fd, de->d_name, &st, 0) != 0) continue;  // dangling link or vanished
            path.assign(folder);
            if (path.back() != '/') path.push_back('/');
            path.append(name);
            if (S_ISDIR(st.st_mode)) {
                // d_type tells links apart cheaply; when the file system gives DT_UNKNOWN, lstat
                // decides.
                bool link = de->d_type == DT_LNK;
                if (de->d_type == DT_UNKNOWN) {
                    struct stat lst {};
                    link = ::fstatat(fd, de->d_name, &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode);
                }
                // Subfolders are only collected here and walked after closedir, so at most one
                // directory stream is open at a time however deep the walk goes.
                if (options.recurse && (options.follow_folder_links || !link)) subfolders.emplace_back(path, st);
                continue;
            }
            // Only regular files reach on_file; devices, pipes and sockets are ignored.
            if (!S_ISREG(st.st_mode) || !options.on_file) continue;
            int r = options.on_file(WalkEntry{path, name, st, depth});
            // Leaving ends the listing of this folder's files, but subfolders collected so far are
            // still walked.
            if (r == kWalkStop) stopped = true;
            else if (r < 0) leave = true;
        }
        ::closedir(dir);
        for (auto& [sub, st] : subfolders) {
            if (stopped) break;
            if (options.on_folder) {
                int r =
                    options.on_folder(WalkEntry{sub, std::string_view(sub).substr(folder.size() + 1), st, depth + 1});
                if (r == kWalkStop) {
                    stopped = true;
                    break;
                }
                // Any other negative result skips this one subfolder only.
                if (r < 0) continue;
            }
            Walk(sub, st, depth + 1);
        }
        // Runs after all subfolders are done, so callers see folders bottom up; a stopped walk
        // skips it.
        if (options.on_folder_done && !stopped) options.on_folder_done(folder, folder_st);
        return !stopped;
    }
};

}  // namespace

bool IsFolder(const std::string& path) {
    struct stat st {};
    return StatOf(path, st) && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return StatOf(path, st) && S_ISREG(st.st_mode);
}

std::uint64_t FileSize(const std::string& path) {
    struct stat st {};
    if (!StatOf(path, st) || !S_ISREG(st.st_mode)) return 0;
    return std::uint64_t(st.st_size);
}

// CD-ROM drives are never reported read-only here, even when write-protected.
bool IsReadOnly(const std::string& path, const platform::DriveTable& drives) {
    return platform::IsWriteProtected(path) && drives.TypeOf(path) != platform::DriveKind::CdRom;
}

// Only an EACCES failure on a write-protected file lifts the protection for one more open;
// protection is set again whether that open succeeded or not, and -1 comes back when it cannot be
// lifted.
int OpenWritable(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES || !platform::IsWriteProtected(path)) return fd;
    if (!platform::RemoveWriteProtection(path)) return -1;
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    platform::SetWriteProtection(path);
    return fd;
}

bool AppendToFile(const std::string& path, std::string_view bytes) {
    int fd = -1;
    // One retry after 100 ms, only when the first try fails with EBUSY, ETXTBSY or EAGAIN; any
    // other error fails at once.
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0 && (errno == EBUSY || errno == ETXTBSY || errno == EAGAIN) && attempt == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        else if (fd < 0) return false;
    }
    if (fd < 0) return false;
    const bool written = platform::WriteAll(fd, bytes);
    // A failed close also counts as failure, since write errors can surface there.
    return ::close(fd) == 0 && written;
}

// Missing parent folders are created before the contents are replaced.
bool WriteWholeFile(const std::string& path, std::string_view bytes) {
    platform::ReplaceOptions options;
    options.create_folders = true;
    return platform::ReplaceFileContents(path, bytes, options);
}

std::string DriveTypesIniPath(const std::string& work_folder) {
    return core::JoinPath(core::JoinPath(work_folder, "LocalSettings"), "DriveTypes.ini");
}

// A missing file gives no overrides; keys that are not absolute paths and unknown kind names are
// skipped, and trailing slashes are stripped so keys compare with normalised folders.
platform::DriveOverrides LoadDriveOverrides(core::IniStore& ini, const std::string& work_folder) {
    platform::DriveOverrides out;
    const std::string file = DriveTypesIniPath(work_folder);
    if (!FileExists(file)) return out;
    for (const std::string& key : ini.IniListKeys("DRIVES", file)) {
        if (key.empty() || key[0] != '/') continue;
        platform::DriveKind kind = platform::DriveKindFromName(ini.IniGetString("DRIVES", key, "", file));
        if (kind == platform::DriveKind::Unknown) continue;
        std::string folder = key;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        out.emplace_back(std::move(folder), kind);
    }
    return out;
}

bool WalkFolder(const std::string& folder, const WalkOptions& options) {
    struct stat st {};
    if (!StatOf(folder, st) || !S_ISDIR(st.st_mode)) return false;
    // The root must be a folder this process can list; otherwise nothing is visited and the result
    // is false.
    if (::access(folder.c_str(), R_OK | X_OK) != 0) return false;
    std::string root = folder;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    Walker walker{options, {}, false};
    return walker.Walk(root, st, 0);
}

bool ForEachFile(const std::string& folder, bool recurse, const WalkCallback& callback) {
    WalkOptions o;
    o.recurse = recurse;
    o.on_file = callback;
    return WalkFolder(folder, o);
}

bool ForEachFolder(const std::string& folder, bool recurse, const WalkCallback& callback) {
    WalkOptions o;
    // Recursion is forced on so subfolders are collected for on_folder; without recursion the
    // wrapper answers kWalkLeaveFolder, so direct subfolders are reported but never entered.
    o.recurse = true;
    o.on_folder = [&](const WalkEntry& e) {
        int r = callback(e);
        if (r == kWalkStop) return r;
        // Without recursion only the direct sub-folders are reported.
        if (!recurse) return kWalkLeaveFolder;
        return r;
    };
    return WalkFolder(folder, o);
}

int DeleteFiles(const std::string& folder, const std::string& pattern, bool recurse) {
    int deleted = 0;
    std::string root = folder;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    WalkOptions o;
    o.recurse = recurse;
    o.on_file = [&](const WalkEntry& e) {
        // Only successful unlinks are counted; files not matching the pattern stay.
        if (MatchesPattern(pattern, e.name) && ::unlink(e.path.c_str()) == 0) ++deleted;
        return kWalkContinue;
    };
    // Never delete through a link into another part of the disk.
    o.follow_folder_links = false;
    // Bottom-up order lets emptied subfolders be removed before their parents; the root itself is
    // kept.
    o.on_folder_done = [&](const std::string& f, const struct stat&) {
        if (f != root) ::rmdir(f.c_str());  // fails harmlessly while not empty
    };
    WalkFolder(root, o);
    return deleted;
}

int CountFiles(const std::string& folder, bool recurse) {
    int count = 0;
    ForEachFile(folder, recurse, [&](const WalkEntry&) {
        ++count;
        return kWalkContinue;
    });
    return count;
}

bool CopyTree(const std::string& source, const std::string& target, const std::string& pattern) {
    std::string root = source;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (!IsFolder(root) || !platform::MakeFolders(target)) return false;
    bool ok = true;
    WalkOptions o;
    o.recurse = true;
    // Links could lead back into the source, or into the copy as it grows.
    o.follow_folder_links = false;
    std::string target_root = target;
    while (target_root.size() > 1 && target_root.back() == '/') target_root.pop_back();
    o.on_folder = [&](const WalkEntry& e) {
        // A target inside the source is skipped so the copy never copies itself; the match is on
        // the slash-stripped path built from the source.
        if (e.path == target_root) return kWalkLeaveFolder;
        // The relative path after root and its "/" is recreated under target.
        if (!platform::MakeFolders(core::JoinPath(target, std::string_view(e.path).substr(root.size() + 1))))
            ok = false;
        return kWalkContinue;
    };
    o.on_file = [&](const WalkEntry& e) {
        if (!MatchesPattern(pattern, e.name)) return kWalkContinue;
        std::string bytes;
        std::string to = core::JoinPath(target, std::string_view(e.path).substr(root.size() + 1));
        // Each file is read whole into memory; a failure clears ok but the walk goes on.
        if (!platform::ReadWholeFile(e.path, bytes) || !platform::ReplaceFileContents(to, bytes)) {
            ok = false;
            return kWalkContinue;
        }
        // Access and modification times are copied; the result of SetFileTimes is ignored.
        platform::FileTimes times{e.st.st_atim, e.st.st_mtim};
        platform::SetFileTimes(to, times);
        return kWalkContinue;
    };
    // False when the root cannot be walked or the walk was stopped; otherwise whether every folder
    // and file succeeded.
    if (!WalkFolder(root, o)) return false;
    return ok;
}

bool CheckNewFileName(const std::string& name, const std::string& folder) {
    // Names are limited to 255 bytes and may not contain "*", "/", ":", "?" or "\".
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    if (name.find_first_of("*/:?\\") != std::string::npos) return false;
    std::string path = core::JoinPath(folder, name);
    struct stat st {};
    // lstat makes a dangling link count as an existing name too.
    if (::lstat(path.c_str(), &st) == 0) return false;
    // Creating the file exclusively and removing it shows the name can be created in this folder.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(path.c_str());
    return true;
}

}  // namespace kavio::browse
