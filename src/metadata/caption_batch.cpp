#include "metadata/caption_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "platform/file_io.h"

namespace kavio::metadata {

namespace {

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes one file's dirty pages back and waits for them; 0 or an errno value.
// The wait reports write-back errors of this file alone.
int WriteBackFile(int fd) {
    constexpr unsigned kWriteAndWait = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    if (::sync_file_range(fd, 0, 0, kWriteAndWait) == 0) return 0;
    const int err = errno;
    // A file system without it still takes a full data sync.
    if (err == ENOSYS || err == EINVAL || err == ESPIPE) return ::fdatasync(fd) == 0 ? 0 : errno;
    return err;
}

}  // namespace

CaptionSaveBatch::~CaptionSaveBatch() { Flush(); }

bool CaptionSaveBatch::Pending(const std::string& path) const {
    return std::any_of(pending_.begin(), pending_.end(), [&](const Item& i) { return i.path == path; });
}

void CaptionSaveBatch::Queue(const std::string& path, int fd, std::vector<FileWrite> writes,
                             const platform::FileTimes& file_times, bool have_folder_times,
                             const platform::FileTimes& folder_times) {
    if (pending_.size() >= kMaxPending) Flush();
    Item item;
    item.path = path;
    item.fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) == 0) item.device = st.st_dev;
    item.writes = std::move(writes);
    item.file_times = file_times;
    item.have_folder_times = have_folder_times;
    item.folder_times = folder_times;
    pending_.push_back(std::move(item));
}

void CaptionSaveBatch::Fail(Item& item, Error error) {
    if (item.failed) return;
    item.failed = true;
    if (error.path.empty()) error.path = item.path;
    failures_.push_back({item.path, std::move(error)});
}

// One sync pass over every file still going. Each file's data is written
// back and waited for on its own, so a failed write-back fails that file and
// no other: the file system's shared error state cannot tell which file it
// was. Then one syncfs per file system makes it all durable (the disk's cache
// and any new blocks' metadata); a file system that refuses it gets an
// fdatasync per file. A file whose sync fails goes no further.
void CaptionSaveBatch::SyncAll(std::vector<Item>& items) {
    if (trace) trace("sync", {}, 0);
    // Every write-back is started before the first wait, so the disk sees them together.
    if (!sync_file)
        for (Item& item : items)
            if (!item.failed) ::sync_file_range(item.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    for (Item& item : items) {
        if (item.failed) continue;
        if (const int err = sync_file ? sync_file(item.path, item.fd) : WriteBackFile(item.fd))
            Fail(item, Error::FromErrno(ErrorCode::kWrite, item.path, err));
    }
    std::map<dev_t, int> by_device;  // device -> an open file on it
    for (Item& item : items)
        if (!item.failed) by_device.emplace(item.device, item.fd);
    for (const auto& [device, fd] : by_device) {
        if (::syncfs(fd) == 0) continue;
        for (Item& item : items) {
            if (item.failed || item.device != device) continue;
            if (::fdatasync(item.fd) != 0) Fail(item, Error::FromErrno(ErrorCode::kWrite, item.path));
        }
    }
}

std::size_t CaptionSaveBatch::Flush() {
    std::vector<Item> items = std::move(pending_);
    pending_.clear();
    const std::size_t failed_before = failures_.size();
    // Each round makes every file's writes up to its next synced one, then one
    // sync pass; staged bytes are therefore on disk before any commit is written.
    bool more = true;
    while (more) {
        more = false;
        bool needs_sync = false;
        for (Item& item : items) {
            while (!item.failed && item.next < item.writes.size()) {
                const FileWrite& w = item.writes[item.next++];
                if (trace) trace("write", item.path, w.at);
                if (!platform::WriteAllAt(item.fd, w.bytes, w.at)) {
                    Fail(item, Error::FromErrno(ErrorCode::kWrite, item.path));
                    break;
                }
                if (w.sync) {
                    needs_sync = true;
                    break;
                }
            }
            if (!item.failed && item.next < item.writes.size()) more = true;
        }
        if (needs_sync) SyncAll(items);
    }
    for (Item& item : items) {
        ::close(item.fd);
        // A caption save is not a change of the picture: its times go back.
        platform::SetFileTimes(item.path, item.file_times);
        if (item.have_folder_times) platform::SetFileTimes(FolderOf(item.path), item.folder_times);
        if (!item.failed) ++saved_;
    }
    return failures_.size() - failed_before;
}

}  // namespace kavio::metadata
