#include "fileops/file_operations.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/file_names.h"
#include "metadata/jpeg_caption.h"
#include "metadata/photoshop_file.h"
#include "metadata/tiff_caption.h"
#include "platform/mac_fork.h"
#include "thumbcache/cache_entry.h"

namespace kavio::fileops {

namespace {

bool ValidName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// A picture or companion and where it goes.
struct Pair {
    std::string from;
    std::string to;
    bool exists = false;  // the target was there when checked
};

bool AnyExists(const std::vector<Pair>& pairs) {
    return std::any_of(pairs.begin(), pairs.end(), [](const Pair& p) { return p.exists; });
}

std::vector<Pair> PairsFor(const std::string& source, const std::string& target, const CompanionRule& rule,
                           FolderNames* names = nullptr) {
    std::vector<Pair> pairs{{source, target}};
    for (const Companion& c : CompanionsOf(source, rule, names)) pairs.push_back({c.path, CompanionTarget(c, target)});
    return pairs;
}

// Refuses before anything is touched: a target that is its own source, or one
// that exists when replacing was not asked for. Sets `exists` for the targets
// that are there.
OpResult CheckTargets(std::vector<Pair>& pairs, bool replace) {
    for (Pair& p : pairs) {
        struct stat st {};
        if (::lstat(p.to.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;
            return MakeResult(Outcome::kFailed, p.to, errno);
        }
        p.exists = true;
        if (SameFile(p.from, p.to)) return MakeResult(Outcome::kSameFile, p.to);
        if (!replace || S_ISDIR(st.st_mode)) return MakeResult(Outcome::kExists, p.to);
    }
    return {};
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Copies every pair through temporary files and renames them into place only
// when all copies are whole; on failure nothing new is left behind.
OpResult CopyPairs(const std::vector<Pair>& pairs, bool replace, bool sync) {
    std::vector<std::string> temps;
    auto drop_temps = [&](std::size_t from) {
        for (std::size_t i = from; i < temps.size(); ++i)
            if (!temps[i].empty()) ::unlink(temps[i].c_str());
    };
    for (const Pair& p : pairs) {
        std::string temp;
        OpResult r = CopyToTemporary(p.from, p.to, sync, &temp);
        if (!r.ok()) {
            drop_temps(0);
            return r;
        }
        temps.push_back(temp);
    }
    // Companions first, the picture last: a picture in place means its
    // companions are there too.
    std::vector<std::size_t> order;
    for (std::size_t i = 1; i < pairs.size(); ++i) order.push_back(i);
    order.push_back(0);
    std::vector<std::string> placed;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        const bool ok =
            replace ? ::rename(temps[i].c_str(), pairs[i].to.c_str()) == 0 : RenameNoReplace(temps[i], pairs[i].to);
        if (!ok) {
            const int err = errno;
            for (std::size_t j = k; j < order.size(); ++j) ::unlink(temps[order[j]].c_str());
            // New files we placed go again; a replaced target is already gone,
            // and the whole copy that replaced it is better than nothing.
            if (!replace)
                for (const std::string& t : placed) ::unlink(t.c_str());
            return MakeResult(err == EEXIST ? Outcome::kExists : Outcome::kFailed, pairs[i].to, err);
        }
        temps[i].clear();
        placed.push_back(pairs[i].to);
    }
    if (sync) SyncFolder(core::ParentOf(pairs[0].to));
    return {};
}

// Whether a history line will reach source in a new file that replaces it, so
// a hard link keeps its old bytes as a copy: on the folder's file system, with
// no other name, owned and writable by us (a copy is ours and writable), and a
// JPEG (without resource fork), TIFF or Photoshop file, whose line is written
// through a new file or, in place, only after the copy is made (see
// AppendHistoryAll).
bool LinkableForHistory(const std::string& source, const struct stat& st, const struct stat& fs) {
    if (!S_ISREG(st.st_mode) || st.st_dev != fs.st_dev || st.st_nlink != 1 || st.st_uid != ::geteuid() ||
        !(st.st_mode & S_IWUSR))
        return false;
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string head(4096, '\0');
    const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    ::close(fd);
    if (n <= 0) return false;
    head.resize(static_cast<std::size_t>(n));
    if (metadata::IsJpeg(head)) return !platform::HasResourceFork(source);
    return metadata::IsTiff(head) || metadata::IsPhotoshopFile(head);
}

std::string RandomSuffix() {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Seeded once per thread: opening the system's random source for every
    // name cost a tenth of a copy run.
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string out(6, 'X');
    for (char& c : out) c = kChars[pick(generator)];
    return out;
}

// What Prepare found out about the source and the folder.
struct Prepared {
    std::string target;
    std::vector<Pair> pairs;
    struct stat source {};
    struct stat folder {};
};

// The checks shared by copy and move.
OpResult Prepare(const std::string& source, const std::string& folder, std::string_view new_name,
                 const TransferOptions& options, Prepared& out) {
    if (::stat(source.c_str(), &out.source) != 0) return MakeResult(Outcome::kSourceMissing, source, errno);
    if (!S_ISREG(out.source.st_mode)) return MakeResult(Outcome::kFailed, source, "not a regular file");
    if (::stat(folder.c_str(), &out.folder) != 0 || !S_ISDIR(out.folder.st_mode))
        return MakeResult(Outcome::kFailed, folder, "not an existing folder");
    const std::string name = TargetNameFor(source, new_name);
    if (!ValidName(name)) return MakeResult(Outcome::kBadName, std::string(new_name));
    out.target = core::JoinPath(folder, name);
    out.pairs = PairsFor(source, out.target, options.companions, options.source_names);
    return CheckTargets(out.pairs, options.replace);
}

}  // namespace

std::string DescribeResult(const OpResult& r) {
    const std::string why = r.reason.empty() ? "" : " (" + r.reason + ")";
    switch (r.outcome) {
        case Outcome::kOk: return "";
        case Outcome::kSourceMissing: return r.subject + ": the file is not available" + why;
        case Outcome::kFailed: return r.subject + ": the operation failed" + why;
        case Outcome::kSameFile: return "Cannot copy to the original location with same file name. (" + r.subject + ")";
        case Outcome::kExists: return r.subject + " already exists!";
        case Outcome::kBadName: return "'" + r.subject + "' is not a valid file name";
        case Outcome::kTrashNotSupported: return r.subject + ": this volume has no Trash; the file was not deleted";
    }
    return r.subject;
}

bool SameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // The file system cannot promise "no replace" in one call: a hard link can.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOTSUP) return false;
    // No hard links either (FAT, some shares): the best left is a test first.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

std::string TargetNameFor(const std::string& source, std::string_view new_name) {
    if (new_name.empty()) return core::FileNameOf(source);
    std::string name(new_name);
    const std::string source_name = core::FileNameOf(source);
    const std::size_t dot = source_name.rfind('.');
    if (name.find('.') == std::string::npos && dot != std::string::npos && dot > 0) name += source_name.substr(dot);
    return name;
}

OpResult CheckTransfer(const std::string& source, const std::string& folder, std::string_view new_name,
                       const TransferOptions& options, std::string* target) {
    Prepared p;
    OpResult r = Prepare(source, folder, new_name, options, p);
    if (r.ok() && target) *target = p.target;
    return r;
}

OpResult CopyFileTo(const std::string& source, const std::string& folder, std::string_view new_name,
                    const TransferOptions& options, std::string* target) {
    Prepared p;
    OpResult r = Prepare(source, folder, new_name, options, p);
    if (r.ok()) r = CopyPairs(p.pairs, options.replace, options.sync && AnyExists(p.pairs));
    if (r.ok() && target) *target = p.target;
    return r;
}

OpResult CopyBeforeHistory(const std::string& source, const std::string& folder, std::string_view new_name,
                           const TransferOptions& options, std::string* target, std::string* copy) {
    if (copy) copy->clear();
    Prepared p;
    OpResult r = Prepare(source, folder, new_name, options, p);
    if (!r.ok()) return r;
    const std::string& to = p.target;
    const std::vector<Pair>& pairs = p.pairs;
    if (!copy || !LinkableForHistory(source, p.source, p.folder)) {
        r = CopyPairs(pairs, options.replace, options.sync && AnyExists(pairs));
        if (r.ok() && target) *target = to;
        return r;
    }
    // Companions first, as CopyFileTo places them before the picture.
    const std::vector<Pair> companions(pairs.begin() + 1, pairs.end());
    if (!companions.empty()) {
        r = CopyPairs(companions, options.replace, options.sync && AnyExists(companions));
        if (!r.ok()) return r;
    }
    const std::string name = core::FileNameOf(to).substr(0, 200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = core::ParentOf(to) + "/." + name + ".kavio-" + RandomSuffix();
        if (::link(source.c_str(), temp.c_str()) == 0) {
            *copy = temp;
            if (target) *target = to;
            return {};
        }
        if (errno != EEXIST) break;
    }
    // No link after all (a share without hard links): an ordinary copy.
    std::vector<Pair> picture{pairs.front()};
    r = CopyPairs(picture, options.replace, options.sync && picture.front().exists);
    if (r.ok() && target) *target = to;
    return r;
}

OpResult PlaceCopy(const std::string& copy, const std::string& target, const TransferOptions& options) {
    struct stat st {};
    const bool replacing = ::lstat(target.c_str(), &st) == 0;
    if (replacing && options.sync) {
        // What replaces a file the user had must be on disk first.
        const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    const bool ok = options.replace ? ::rename(copy.c_str(), target.c_str()) == 0 : RenameNoReplace(copy, target);
    if (!ok) {
        const int err = errno;
        ::unlink(copy.c_str());
        return MakeResult(err == EEXIST ? Outcome::kExists : Outcome::kFailed, target, err);
    }
    if (replacing && options.sync) SyncFolder(core::ParentOf(target));
    return {};
}

OpResult MoveFileTo(const std::string& source, const std::string& folder, std::string_view new_name,
                    const TransferOptions& given, std::string* target) {
    TransferOptions options = given;
    options.source_names = nullptr;
    Prepared prepared;
    OpResult r = Prepare(source, folder, new_name, options, prepared);
    if (!r.ok()) return r;
    const std::string& to = prepared.target;
    const std::vector<Pair>& pairs = prepared.pairs;
    if (::access(core::ParentOf(source).c_str(), W_OK) != 0)
        return MakeResult(Outcome::kFailed, core::ParentOf(source), errno);

    if (prepared.source.st_dev == prepared.folder.st_dev) {
        std::vector<const Pair*> done;
        int err = 0;
        for (const Pair& p : pairs) {
            const bool ok =
                options.replace ? ::rename(p.from.c_str(), p.to.c_str()) == 0 : RenameNoReplace(p.from, p.to);
            if (!ok) {
                err = errno;
                break;
            }
            done.push_back(&p);
        }
        // A rename is atomic by itself; there is no data to lose by not syncing.
        if (done.size() == pairs.size()) {
            if (target) *target = to;
            return {};
        }
        for (auto it = done.rbegin(); it != done.rend(); ++it) RenameNoReplace((*it)->to, (*it)->from);
        // Bind mounts share a device number yet refuse renames between them.
        if (err != EXDEV)
            return MakeResult(err == EEXIST ? Outcome::kExists : Outcome::kFailed, pairs[done.size()].to, err);
    }

    // Across file systems: the sources go only once every copy is whole and synced.
    r = CopyPairs(pairs, options.replace, options.sync);
    if (!r.ok()) return r;
    if (::unlink(source.c_str()) != 0) {
        const int err = errno;
        if (!options.replace)
            for (const Pair& p : pairs) ::unlink(p.to.c_str());
        return MakeResult(Outcome::kFailed, source, err);
    }
    for (std::size_t i = 1; i < pairs.size(); ++i) ::unlink(pairs[i].from.c_str());
    if (target) *target = to;
    return {};
}

OpResult RenameFile(const std::string& path, std::string_view new_name, const RenameOptions& options,
                    std::string* new_path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return MakeResult(Outcome::kSourceMissing, path, errno);
    const std::string name = TargetNameFor(path, new_name);
    if (!ValidName(name)) return MakeResult(Outcome::kBadName, std::string(new_name));
    const std::string to = core::JoinPath(core::ParentOf(path), name);
    if (new_path) *new_path = to;
    if (to == path) return {};

    const std::vector<Pair> pairs = PairsFor(path, to, options.companions);
    for (const Pair& p : pairs) {
        struct stat t {};
        // The same file under another spelling is a change of case on a file
        // system that ignores case; anything else there is another file.
        if (::lstat(p.to.c_str(), &t) == 0 && !SameFile(p.from, p.to)) return MakeResult(Outcome::kExists, p.to);
    }
    std::size_t done = 0;
    int err = 0;
    for (; done < pairs.size(); ++done) {
        const Pair& p = pairs[done];
        const bool ok =
            SameFile(p.from, p.to) ? ::rename(p.from.c_str(), p.to.c_str()) == 0 : RenameNoReplace(p.from, p.to);
        if (!ok) {
            err = errno;
            break;
        }
    }
    if (done < pairs.size()) {
        const std::string failed = pairs[done].to;
        while (done-- > 0) RenameNoReplace(pairs[done].to, pairs[done].from);
        return MakeResult(err == EEXIST ? Outcome::kExists : Outcome::kFailed, failed, err);
    }
    // Cache entries can always be made again: one that cannot follow is dropped.
    for (const std::string& root : {options.thumbnail_root, options.preview_root}) {
        if (root.empty()) continue;
        const std::string old_entry = thumbcache::CacheEntryPath(root, path);
        const std::string new_entry = thumbcache::CacheEntryPath(root, to);
        if (::access(old_entry.c_str(), F_OK) != 0) continue;
        if (::rename(old_entry.c_str(), new_entry.c_str()) != 0) ::unlink(old_entry.c_str());
    }
    return {};
}

OpResult RenameEntry(browse::ImageListEntry& entry, std::string_view new_name, const RenameOptions& options) {
    std::string to;
    OpResult r = RenameFile(entry.path, new_name, options, &to);
    if (!r.ok() || to == entry.path) return r;
    const browse::ImageListEntry fresh = browse::MakeEntry(to, entry.stamp);
    entry.path = to;
    entry.display_name = fresh.display_name;
    entry.hash = fresh.hash;
    entry.type = 0;  // the extension may have changed
    if (!entry.thumb_cache_path.empty() && !options.thumbnail_root.empty())
        entry.thumb_cache_path = thumbcache::CacheEntryPath(options.thumbnail_root, to);
    return r;
}

OpResult DeleteFilePermanently(const std::string& path, const CompanionRule& companions) {
    const std::vector<Companion> list = CompanionsOf(path, companions);
    if (::unlink(path.c_str()) != 0)
        return MakeResult(errno == ENOENT ? Outcome::kSourceMissing : Outcome::kFailed, path, errno);
    for (const Companion& c : list) ::unlink(c.path.c_str());
    return {};
}

}  // namespace kavio::fileops
