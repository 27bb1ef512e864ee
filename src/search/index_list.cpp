/*
 * Reads and writes the binary list files and keeps their in-memory form. MappedFile supplies the
 * bytes, ParseListHeader and ListReader turn them into a header and ListRecords, and
 * PathList::LoadBytes feeds each record through Add into a vector of PathItem. Each item stores
 * its path rotated, name before folder, with a collation key. Add, Find and Sort all order items
 * with the same Less, so the vector stays ordered in both sorted modes. Serialise rebuilds the
 * file image, block table included, and Save refuses a list that loading marked partial.
 */
#include "search/index_list.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "browse/image_list.h"
#include "platform/atomic_file.h"
#include "search/le_bytes.h"

namespace kavio::search {

bool ParseListHeader(std::string_view bytes, ListHeader& header) {
    // The header is reset first, so a false return, or a table cut short, leaves zeros behind.
    header = ListHeader{};
    if (bytes.size() < 8) return false;
    header.count = GetI32(bytes, 0);
    header.kind = GetI32(bytes, 4);
    for (std::size_t k = 0; k < kListBlockEntries; ++k) {
        std::size_t at = 8 + 4 * k;
        if (at + 4 > bytes.size()) break;
        header.blocks[k] = GetU32(bytes, at);
    }
    return true;
}

bool SplitVolume(std::string_view data, int& volume, std::string_view& rest) {
    volume = -1;
    rest = data;
    if (data.empty() || data[0] < '0' || data[0] > '9') return true;
    if (data.size() < 2 || data[1] < '0' || data[1] > '9') return false;
    // Example: "07/a/b.jpg" gives volume 7 and rest "/a/b.jpg". "7/a.jpg" fails because the prefix
    // has only one digit, and "45/a.jpg" fails because 45 is not below kMaxVolumes.
    int v = (data[0] - '0') * 10 + (data[1] - '0');
    if (v >= kMaxVolumes) return false;
    volume = v;
    rest = data.substr(2);
    return true;
}

bool ListReader::Next(ListRecord& record) {
    // Once malformed_ is set, every later call returns false at once. A skipped record only loops
    // on to the next one.
    while (!malformed_) {
        if (pos_ >= bytes_.size()) return false;
        if (bytes_.size() - pos_ < kListRecordHead) {
            malformed_ = true;  // a record cut inside its head
            return false;
        }
        const std::uint32_t length = GetU32(bytes_, pos_);
        const std::size_t data_at = pos_ + kListRecordHead;
        // The length word counts the data's terminating zero. Comparing it with bytes_.size() -
        // data_at, rather than adding it to data_at, keeps a huge length from wrapping around.
        if (length == 0 || length > kMaxRecordData || length > bytes_.size() - data_at ||
            bytes_[data_at + length - 1] != '\0') {
            malformed_ = true;
            return false;
        }
        std::string_view data = bytes_.substr(data_at, length - 1);
        // A zero inside the data ends the path as it would for any C reader.
        if (auto nul = data.find('\0'); nul != std::string_view::npos) data = data.substr(0, nul);
        record.offset = pos_;
        record.word4 = GetU32(bytes_, pos_ + 4);
        record.type = GetU32(bytes_, pos_ + 8);
        record.sequence = GetI32(bytes_, pos_ + 12);
        // pos_ moves past the record before the volume split, so a skipped record is not read
        // again.
        pos_ = data_at + length;
        std::string_view rest = data;
        record.volume = -1;
        if (split_volumes_ && !SplitVolume(data, record.volume, rest)) {
            ++skipped_;
            continue;
        }
        record.path.assign(rest);
        return true;
    }
    return false;
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(data_, size_);
}

void MappedFile::Close() {
    if (data_) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

bool MappedFile::Open(const std::string& path, std::size_t max_bytes) {
    // Closing first unmaps any earlier file, so one object can be opened again.
    Close();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) {
        error_ = "not a regular file";
    } else if (st.st_size == 0) {
        error_ = "empty file";
        ok = false;
    } else if (std::uint64_t(st.st_size) > max_bytes) {
        error_ = "file larger than " + std::to_string(max_bytes >> 20) + " MiB";
        ok = false;
    } else {
        // Lists are read front to back at once: fault the pages in one go.
        void* p = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (p == MAP_FAILED) {
            error_ = std::strerror(errno);
            ok = false;
        } else {
            data_ = p;
            size_ = std::size_t(st.st_size);
        }
    }
    ::close(fd);
    return ok;
}

std::string CollationKey(std::string_view text) { return browse::NameKey(text, browse::CollationIsBytewise()); }

// Undoes MakeItem's rotation by putting the folder part after split first, then the name. Example:
// key "c.jpga/b/" with split 5 gives "a/b/c.jpg".
std::string PathItem::Path() const {
    std::string out;
    out.reserve(key.size());
    out.append(key, split, std::string::npos);
    out.append(key, 0, split);
    return out;
}

namespace {

PathItem MakeItem(std::string_view path, FileStamp stamp, core::FileType type, std::int32_t sequence) {
    PathItem item;
    // Everything up to and including the last '/' is the folder. A path without one is all name
    // and gets an empty folder.
    std::size_t slash = path.rfind('/');
    std::string_view folder = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
    std::string_view name = path.substr(folder.size());
    item.key.reserve(path.size());
    item.key.append(name);
    item.key.append(folder);
    // Add caps paths at kMaxPath (255), so the name length fits in 16 bits.
    item.split = std::uint16_t(name.size());
    item.stamp = stamp;
    item.type = type;
    item.sequence = sequence;
    item.collation = CollationKey(item.key);
    return item;
}

}  // namespace

bool PathList::Less(const PathItem& a, const PathItem& b) const {
    // By time, the larger stamp sorts first. Equal stamps, and name mode, fall through to the
    // collation key, and equal collation keys fall through to the raw rotated key.
    if (mode_ == kPathListByTime && a.stamp != b.stamp) return a.stamp > b.stamp;
    if (int c = a.collation.compare(b.collation); c != 0) return c < 0;
    return a.key < b.key;
}

bool PathList::Add(std::string_view path, FileStamp stamp, core::FileType type, std::int32_t sequence) {
    if (items_.size() >= kCapacity || path.empty() || path.size() > kMaxPath) return false;
    PathItem item = MakeItem(path, stamp, type, sequence);
    if (mode_ == kPathListByTime || mode_ == kPathListByName) {
        // upper_bound puts a new item after any items equal to it, so equal items keep the order
        // they were added in, as stable_sort does in Sort.
        auto at = std::upper_bound(items_.begin(), items_.end(), item,
                                   [this](const PathItem& a, const PathItem& b) { return Less(a, b); });
        items_.insert(at, std::move(item));
    } else {
        items_.push_back(std::move(item));
    }
    return true;
}

void PathList::Clear() {
    items_.clear();
    mode_ = kPathListInsertion;
    partial_ = false;
}

void PathList::LoadBytes(std::string_view bytes) {
    ListHeader header;
    if (!ParseListHeader(bytes, header) || bytes.size() < kListHeaderSize) {
        // Empty input loses nothing. Any other unreadable header marks the list partial, and
        // partial_ is never lowered here.
        partial_ = partial_ || !bytes.empty();
        return;
    }
    ListReader reader(bytes);
    ListRecord r;
    std::size_t read = 0;
    while (reader.Next(r)) {
        ++read;
        // The reader split the volume off, and it is put back zero-padded because items keep the
        // path as stored. Example: volume 3 and "/a.jpg" give "03/a.jpg".
        std::string path = r.volume >= 0 ? (r.volume < 10 ? "0" : "") + std::to_string(r.volume) + r.path : r.path;
        if (!Add(path, r.word4, r.type, r.sequence)) {
            partial_ = true;
            // A full list stops the walk. A path that is only empty or too long is dropped, and
            // the walk goes on.
            if (items_.size() >= kCapacity) break;
        }
    }
    // A cut tail, a skipped record or fewer records than the header counts:
    // what we hold is not the whole file.
    if (reader.malformed() || reader.skipped() > 0 || (header.count >= 0 && read < std::size_t(header.count)))
        partial_ = true;
}

bool PathList::Load(const std::string& path, std::string* error) {
    Clear();
    MappedFile file;
    if (!file.Open(path)) {
        if (error) *error = file.error();
        return false;
    }
    LoadBytes(file.bytes());
    // Returns true once the file is mapped, even if its bytes load only in part; partial() says
    // which.
    return true;
}

std::string PathList::Serialise(std::int32_t kind) const {
    std::string out;
    std::size_t total = kListHeaderSize;
    // The exact size: the header, plus for each item the 16-byte head, the path and its zero. The
    // rotated key has the path's length.
    for (const auto& item : items_) total += kListRecordHead + item.key.size() + 1;
    out.reserve(total);
    PutI32(out, std::int32_t(items_.size()));
    PutI32(out, kind);
    out.append(kListBlockEntries * 4, '\0');
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const PathItem& item = items_[i];
        // Block entry k holds the file offset of record k * 1024, for the first 100 blocks only.
        // Example: record 2048 writes its offset into the entry at header byte 16.
        if (i % kListRecordsPerBlock == 0 && i / kListRecordsPerBlock < kListBlockEntries)
            SetU32(out, 8 + 4 * (i / kListRecordsPerBlock), std::uint32_t(out.size()));
        std::string path = item.Path();
        PutU32(out, std::uint32_t(path.size() + 1));
        PutU32(out, item.stamp);
        PutU32(out, item.type);
        // An item without a sequence is written with its position; Find reports the same value.
        PutI32(out, item.sequence == -1 ? std::int32_t(i) : item.sequence);
        out.append(path);
        out.push_back('\0');
    }
    return out;
}

bool PathList::Save(const std::string& path, std::int32_t kind, std::string* error) const {
    if (partial_) {
        if (error) *error = "the list was read only in part; saving it would lose the rest";
        return false;
    }
    return platform::ReplaceFileContents(path, Serialise(kind), {}, error);
}

void PathList::Sort(int mode) {
    mode_ = mode;
    // The mode is stored even when it does not sort, so later Adds append.
    if (mode != kPathListByTime && mode != kPathListByName) return;
    std::stable_sort(items_.begin(), items_.end(), [this](const PathItem& a, const PathItem& b) { return Less(a, b); });
}

std::optional<PathListFound> PathList::Find(std::string_view path, FileStamp stamp) const {
    PathItem probe = MakeItem(path, stamp, 0, -1);
    std::size_t at = items_.size();
    if (mode_ == kPathListByTime || mode_ == kPathListByName) {
        auto it = std::lower_bound(items_.begin(), items_.end(), probe,
                                   [this](const PathItem& a, const PathItem& b) { return Less(a, b); });
        // Only an exact key match at the first item not ordered before the probe counts. In time
        // order, the stamp must equal the stored one for the search to land there.
        if (it != items_.end() && it->key == probe.key) at = std::size_t(it - items_.begin());
    } else {
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (items_[i].key == probe.key) {
                at = i;
                break;
            }
    }
    if (at == items_.size()) return std::nullopt;
    const PathItem& item = items_[at];
    return PathListFound{item.type, item.sequence == -1 ? std::int32_t(at) : item.sequence};
}

std::string PathList::Get(std::size_t i, FileStamp* stamp) const {
    if (i >= items_.size()) return {};
    if (stamp) *stamp = items_[i].stamp;
    return items_[i].Path();
}

std::optional<PathItem> PathList::Pop() {
    if (items_.empty()) return std::nullopt;
    PathItem item = std::move(items_.back());
    items_.pop_back();
    return item;
}

}  // namespace kavio::search
