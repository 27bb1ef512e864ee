#include "thumbcache/store_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/file_io.h"

namespace kavio::thumbcache {

namespace {

constexpr std::string_view kHeader = "kavio chain store 1\n";
constexpr std::string_view kEnd = "end\n";
// Entries are a few lines; anything larger is not one.
constexpr std::size_t kMaxEntry = 16384;
// An entry whose picture cannot be opened is kept this long (30 days).
constexpr std::time_t kKeepUnreachable = 30 * 24 * 3600;

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

void SyncFolder(const std::string& folder) {
    Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) ::fsync(dir.fd);
}

// The appended part of a picture, [from, to), as a source of its own, so the
// walk checks that it forms a whole chain by itself.
class RangeSource : public metadata::ByteSource {
public:
    RangeSource(const metadata::ByteSource& src, std::uint64_t from, std::uint64_t to)
        : src_(src), from_(from), to_(to) {}
    std::uint64_t Size() const override { return to_ - from_; }
    bool Read(std::uint64_t offset, std::size_t n, std::string& out) const override {
        if (offset > Size() || n > Size() - offset) return false;
        return src_.Read(from_ + offset, n, out);
    }

private:
    const metadata::ByteSource& src_;
    std::uint64_t from_, to_;
};

}  // namespace

std::string EncodeStoreRecord(const ChainStoreRecord& r) {
    char numbers[512];
    std::snprintf(numbers, sizeof numbers,
                  "old %" PRIu64 "\nnew %" PRIu64 "\ndevice %" PRIu64 "\ninode %" PRIu64 "\nmtime %" PRId64 " %" PRId64
                  "\natime %" PRId64 " %" PRId64 "\n",
                  r.old_size, r.new_size, r.device, r.inode, r.mtime_sec, r.mtime_nsec, r.atime_sec, r.atime_nsec);
    std::string out(kHeader);
    out += numbers;
    out += "path " + r.path + "\n";
    out += kEnd;
    return out;
}

std::optional<ChainStoreRecord> DecodeStoreRecord(std::string_view bytes) {
    if (bytes.size() > kMaxEntry || bytes.substr(0, kHeader.size()) != kHeader || bytes.size() < kEnd.size() ||
        bytes.substr(bytes.size() - kEnd.size()) != kEnd)
        return std::nullopt;
    const std::size_t path_at = bytes.find("\npath ");
    if (path_at == std::string_view::npos) return std::nullopt;
    ChainStoreRecord r;
    const std::size_t path_start = path_at + 6;
    const std::size_t path_end = bytes.size() - kEnd.size() - 1;  // before the newline that ends the path
    if (path_end < path_start || bytes[path_end] != '\n') return std::nullopt;
    r.path = std::string(bytes.substr(path_start, path_end - path_start));
    const std::string numbers(bytes.substr(kHeader.size(), path_at + 1 - kHeader.size()));
    int used = 0;
    if (std::sscanf(numbers.c_str(),
                    "old %" SCNu64 "\nnew %" SCNu64 "\ndevice %" SCNu64 "\ninode %" SCNu64 "\nmtime %" SCNd64
                    " %" SCNd64 "\natime %" SCNd64 " %" SCNd64 "\n%n",
                    &r.old_size, &r.new_size, &r.device, &r.inode, &r.mtime_sec, &r.mtime_nsec, &r.atime_sec,
                    &r.atime_nsec, &used) != 8 ||
        std::size_t(used) != numbers.size() || r.new_size <= r.old_size || r.path.empty())
        return std::nullopt;
    return r;
}

StoreState JudgeInterruptedStore(const metadata::ByteSource& picture, const ChainStoreRecord& r) {
    const std::uint64_t size = picture.Size();
    if (size == r.old_size) return StoreState::kUntouched;
    // Shorter, or grown past the store: someone else wrote it since.
    if (size < r.old_size || size > r.new_size) return StoreState::kForeign;
    if (size == r.new_size) {
        // The length alone could be there before all the data is: the new part
        // must walk as one whole chain.
        const metadata::Chain tail = metadata::WalkChain(RangeSource(picture, r.old_size, r.new_size));
        if (!tail.blocks.empty() && !tail.inconsistent && tail.start == 0) return StoreState::kComplete;
    }
    return StoreState::kTorn;
}

std::string StoreJournal::DefaultFolder() {
    std::string base;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') {
        base = cache;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.cache";
    } else {
        base = "/tmp/kavio-" + std::to_string(::getuid());
    }
    return base + "/kavio/store-journal";
}

StoreJournal::StoreJournal(std::string folder) : folder_(std::move(folder)) {}

std::string StoreJournal::EntryPath(std::uint64_t device, std::uint64_t inode) const {
    char name[64];
    std::snprintf(name, sizeof name, "/%" PRIx64 "-%" PRIx64, device, inode);
    return folder_ + name;
}

bool StoreJournal::Begin(const ChainStoreRecord& record) {
    if (!platform::MakeFolders(folder_)) return false;
    const std::string path = EntryPath(record.device, record.inode);
    Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    if (f.fd < 0) return false;
    if (!platform::WriteAll(f.fd, EncodeStoreRecord(record)) || ::fsync(f.fd) != 0) {
        ::unlink(path.c_str());
        return false;
    }
    SyncFolder(folder_);
    return true;
}

void StoreJournal::End(const ChainStoreRecord& record) {
    // Not synced: an entry that outlives a crash finds the chain complete.
    ::unlink(EntryPath(record.device, record.inode).c_str());
}

std::optional<StoreState> StoreJournal::Settle(int fd, const std::string& entry_path, const ChainStoreRecord& r) {
    const metadata::FdSource src(fd);
    const StoreState state = JudgeInterruptedStore(src, r);
    switch (state) {
        case StoreState::kTorn:
            if (::ftruncate(fd, off_t(r.old_size)) != 0 || ::fsync(fd) != 0) return std::nullopt;  // the entry stays
            [[fallthrough]];
        case StoreState::kComplete:
        case StoreState::kUntouched: {
            // The crash came before the store could put the times back.
            struct timespec times[2];
            times[0].tv_sec = r.atime_sec;
            times[0].tv_nsec = r.atime_nsec;
            times[1].tv_sec = r.mtime_sec;
            times[1].tv_nsec = r.mtime_nsec;
            ::futimens(fd, times);
            break;
        }
        case StoreState::kForeign: break;
    }
    ::unlink(entry_path.c_str());
    return state;
}

std::optional<StoreState> StoreJournal::Recover(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    const std::string entry_path = EntryPath(st.st_dev, st.st_ino);
    std::string bytes;
    if (!platform::ReadWholeFile(entry_path, bytes, kMaxEntry)) return std::nullopt;
    const std::optional<ChainStoreRecord> r = DecodeStoreRecord(bytes);
    if (!r || r->device != st.st_dev || r->inode != st.st_ino) {
        ::unlink(entry_path.c_str());
        return std::nullopt;
    }
    return Settle(fd, entry_path, *r);
}

std::optional<StoreState> StoreJournal::RecoverPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    if (::access(EntryPath(st.st_dev, st.st_ino).c_str(), F_OK) != 0) return std::nullopt;
    Fd f{::open(path.c_str(), O_RDWR | O_CLOEXEC)};
    // A store in progress holds the lock; its entry is gone once we have it.
    if (f.fd < 0 || ::flock(f.fd, LOCK_EX) != 0) return std::nullopt;
    return Recover(f.fd);
}

int StoreJournal::RecoverAll() {
    std::vector<std::string> entries;
    if (DIR* dir = ::opendir(folder_.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.') entries.push_back(folder_ + "/" + e->d_name);
        ::closedir(dir);
    }
    int cut = 0;
    for (const std::string& entry_path : entries) {
        std::string bytes;
        if (!platform::ReadWholeFile(entry_path, bytes, kMaxEntry)) continue;
        const std::optional<ChainStoreRecord> r = DecodeStoreRecord(bytes);
        if (!r || entry_path != EntryPath(r->device, r->inode)) {
            ::unlink(entry_path.c_str());
            continue;
        }
        Fd f{::open(r->path.c_str(), O_RDWR | O_CLOEXEC)};
        struct stat st {};
        if (f.fd < 0) {
            // The picture may sit on a medium that is not mounted now: its entry
            // waits for it, but not for ever.
            struct stat entry_st {};
            if (::stat(entry_path.c_str(), &entry_st) == 0 &&
                std::time(nullptr) - entry_st.st_mtim.tv_sec > kKeepUnreachable)
                ::unlink(entry_path.c_str());
            continue;
        }
        if (::fstat(f.fd, &st) != 0 || st.st_dev != r->device || st.st_ino != r->inode) {
            // A new file was put in its place: nothing of ours is left to settle.
            ::unlink(entry_path.c_str());
            continue;
        }
        // A live store holds the lock and removes its entry itself; under the
        // lock the entry is read again, as another store may have settled it.
        if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) continue;
        if (Recover(f.fd) == StoreState::kTorn) ++cut;
    }
    return cut;
}

}  // namespace kavio::thumbcache
