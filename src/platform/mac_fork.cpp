#include "platform/mac_fork.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/byte_reader.h"
#include "platform/file_io.h"

namespace kavio::platform {

namespace {

constexpr std::uint32_t kAppleDoubleMagic = 0x00051607;
constexpr std::uint32_t kAppleSingleMagic = 0x00051600;
constexpr std::uint32_t kEntryResourceFork = 2;
constexpr std::uint32_t kEntryFinderInfo = 9;
constexpr std::size_t kHeaderSize = 26;
constexpr std::size_t kEntrySize = 12;
// Forks hold thumbnails and captions; anything larger than this is not a fork we wrote or can use.
constexpr std::size_t kMaxForkBytes = 256u << 20;

// Reads an extended attribute whole; false when missing or unreadable.
bool ReadAttr(const std::string& path, const char* name, std::string& out) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        ssize_t size = ::getxattr(path.c_str(), name, nullptr, 0);
        if (size < 0) return false;
        if (std::size_t(size) > kMaxForkBytes) return false;
        out.resize(std::size_t(size));
        ssize_t got = ::getxattr(path.c_str(), name, out.data(), out.size());
        if (got >= 0) {
            out.resize(std::size_t(got));
            return true;
        }
        if (errno != ERANGE) return false;  // grew in between: ask again
    }
    return false;
}

struct Place {
    std::uint32_t id, offset, length;
};

// The entry table of an AppleDouble file of `size` bytes whose header and table
// are `head`. False when it is none, an entry reaches past the file, or two
// entries share bytes: each entry is copied out, so shared ranges would let a
// small sidecar cost memory many times its size. Real sidecars never share.
bool EntryTable(std::string_view head, std::uint64_t size, std::vector<Place>& places) {
    places.clear();
    ByteReader r(head);
    const std::uint32_t magic = r.U32BE();
    r.Skip(20);  // version and filler
    const std::size_t count = r.U16BE();
    if (!r || (magic != kAppleDoubleMagic && magic != kAppleSingleMagic) || !r.Has(count * kEntrySize)) return false;
    places.resize(count);
    for (Place& p : places) {
        p.id = r.U32BE();
        p.offset = r.U32BE();
        p.length = r.U32BE();
        if (p.offset > size || p.length > size - p.offset) return false;
    }
    std::vector<Place> sorted = places;
    std::sort(sorted.begin(), sorted.end(), [](const Place& a, const Place& b) { return a.offset < b.offset; });
    std::uint64_t end = 0;
    for (const Place& p : sorted) {
        if (p.length == 0) continue;
        if (p.offset < end) return false;
        end = std::uint64_t(p.offset) + p.length;
    }
    return true;
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// One entry of the file's sidecar, reading only the header, the entry table
// and that entry (a folder listing asks every file for its Finder info, and a
// sidecar may hold megabytes of fork). With `data` null only the length is
// given. False when there is no such sidecar or entry, or it is damaged.
bool SidecarEntry(const std::string& path, std::uint32_t id, std::string* data, std::uint64_t* length = nullptr) {
    Fd f{::open(AppleDoubleSidecarOf(path).c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > kMaxForkBytes)
        return false;
    const std::uint64_t size = std::uint64_t(st.st_size);
    std::string head;
    if (!ReadAt(f.fd, 0, kHeaderSize, head) || head.size() < kHeaderSize) return false;
    const std::size_t count = ByteReader(head).From(24).U16BE();
    std::string table;
    if (!ReadAt(f.fd, kHeaderSize, count * kEntrySize, table)) return false;
    std::vector<Place> places;
    if (!EntryTable(head + table, size, places)) return false;
    for (const Place& p : places) {
        if (p.id != id) continue;
        if (length) *length = p.length;
        return !data || (ReadAt(f.fd, p.offset, p.length, *data) && data->size() == p.length);
    }
    return false;
}

bool SidecarEntries(const std::string& path, std::vector<AppleDoubleEntry>& entries) {
    std::string bytes;
    if (!ReadWholeFile(AppleDoubleSidecarOf(path), bytes, kMaxForkBytes)) return false;
    return ParseAppleDouble(bytes, entries);
}

const AppleDoubleEntry* FindEntry(const std::vector<AppleDoubleEntry>& entries, std::uint32_t id) {
    for (const auto& e : entries)
        if (e.id == id) return &e;
    return nullptr;
}

std::uint32_t FinderWord(const std::string& path, std::size_t offset_in_finder_info) {
    std::string meta;
    // The AfpInfo record: magic, version, file id, backup date, then the 32-byte Finder info.
    if (ReadAttr(path, kMetadataAttr, meta) && meta.size() >= 16 + offset_in_finder_info + 4)
        return ByteReader(meta).From(16 + offset_in_finder_info).U32BE();
    std::string info;
    if (SidecarEntry(path, kEntryFinderInfo, &info)) return ByteReader(info).From(offset_in_finder_info).U32BE();
    return 0;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool WriteSidecarFork(const std::string& path, std::string_view bytes) {
    std::vector<AppleDoubleEntry> entries;
    const std::string sidecar = AppleDoubleSidecarOf(path);
    struct stat st {};
    if (::stat(sidecar.c_str(), &st) == 0) {
        // A sidecar we cannot parse may belong to another program; never overwrite it blindly.
        if (!SidecarEntries(path, entries)) return false;
    } else {
        entries.push_back({kEntryFinderInfo, std::string(32, '\0')});
    }
    bool replaced = false;
    for (auto& e : entries) {
        if (e.id == kEntryResourceFork) {
            e.data.assign(bytes);
            replaced = true;
        }
    }
    if (!replaced) entries.push_back({kEntryResourceFork, std::string(bytes)});
    return ReplaceFileContents(sidecar, SerialiseAppleDouble(entries));
}

}  // namespace

std::string AppleDoubleSidecarOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "._" + path;
    return path.substr(0, slash + 1) + "._" + path.substr(slash + 1);
}

bool ParseAppleDouble(std::string_view bytes, std::vector<AppleDoubleEntry>& entries) {
    entries.clear();
    std::vector<Place> places;
    if (!EntryTable(bytes, bytes.size(), places)) return false;
    const ByteReader r(bytes);
    entries.reserve(places.size());
    for (const Place& p : places) entries.push_back({p.id, std::string(AsText(r.At(p.offset, p.length).bytes()))});
    return true;
}

std::string SerialiseAppleDouble(const std::vector<AppleDoubleEntry>& entries) {
    // The resource fork goes last so that tools which grow it in place keep working.
    std::vector<const AppleDoubleEntry*> order;
    for (const auto& e : entries)
        if (e.id != kEntryResourceFork) order.push_back(&e);
    for (const auto& e : entries)
        if (e.id == kEntryResourceFork) order.push_back(&e);

    std::string out;
    PutU32BE(out, kAppleDoubleMagic);
    PutU32BE(out, 0x00020000);
    out.append(16, '\0');
    PutU16BE(out, std::uint16_t(order.size()));
    std::uint32_t offset = std::uint32_t(kHeaderSize + order.size() * kEntrySize);
    for (const auto* e : order) {
        PutU32BE(out, e->id);
        PutU32BE(out, offset);
        PutU32BE(out, std::uint32_t(e->data.size()));
        offset += std::uint32_t(e->data.size());
    }
    for (const auto* e : order) out += e->data;
    return out;
}

bool IsAppleDoubleSidecar(std::string_view name, const std::string& path) {
    if (name.size() < 3 || name[0] != '.' || name[1] != '_') return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    char magic[4];
    bool is = ::read(fd, magic, 4) == 4 && ByteReader(std::string_view(magic, 4)).U32BE() == kAppleDoubleMagic;
    ::close(fd);
    return is;
}

std::uint32_t MacTypeOf(const std::string& path) { return path.empty() ? 0 : FinderWord(path, 0); }

std::uint32_t MacCreatorOf(const std::string& path) { return path.empty() ? 0 : FinderWord(path, 4); }

bool HasResourceFork(const std::string& path) {
    if (path.empty()) return false;
    ssize_t size = ::getxattr(path.c_str(), kResourceForkAttr, nullptr, 0);
    if (size > 0) return true;
    std::uint64_t length = 0;
    return SidecarEntry(path, kEntryResourceFork, nullptr, &length) && length > 0;
}

bool ReadResourceFork(const std::string& path, std::string& out) {
    out.clear();
    if (path.empty()) return false;
    if (ReadAttr(path, kResourceForkAttr, out) && !out.empty()) return true;
    if (SidecarEntry(path, kEntryResourceFork, &out) && !out.empty()) return true;
    out.clear();
    return false;
}

bool WriteResourceFork(const std::string& path, std::string_view bytes) {
    if (!IsRegularFile(path) || bytes.size() > kMaxForkBytes) return false;
    struct stat st {};
    if (::stat(AppleDoubleSidecarOf(path).c_str(), &st) == 0) {
        if (!WriteSidecarFork(path, bytes)) return false;
        ::removexattr(path.c_str(), kResourceForkAttr);  // one fork only, or readers would disagree
        return true;
    }
    if (::setxattr(path.c_str(), kResourceForkAttr, bytes.data(), bytes.size(), 0) == 0) return true;
    if (errno != E2BIG && errno != ENOSPC && errno != ERANGE && errno != ENOTSUP) return false;
    // ext4 and friends cap an attribute at one block; a larger fork goes to a sidecar.
    if (!WriteSidecarFork(path, bytes)) return false;
    ::removexattr(path.c_str(), kResourceForkAttr);
    return true;
}

bool RemoveResourceFork(const std::string& path) {
    if (path.empty()) return false;
    if (::removexattr(path.c_str(), kResourceForkAttr) != 0 && errno != ENODATA && errno != ENOTSUP) return false;
    std::vector<AppleDoubleEntry> entries;
    if (SidecarEntries(path, entries) && FindEntry(entries, kEntryResourceFork)) {
        std::vector<AppleDoubleEntry> kept;
        for (auto& e : entries)
            if (e.id != kEntryResourceFork) kept.push_back(std::move(e));
        return ReplaceFileContents(AppleDoubleSidecarOf(path), SerialiseAppleDouble(kept));
    }
    return true;
}

bool CopyResourceForkIn(const std::string& source, const std::string& target) {
    std::string bytes;
    if (!ReadWholeFile(source, bytes, kMaxForkBytes)) return false;
    return WriteResourceFork(target, bytes);
}

bool CopyResourceForkOut(const std::string& target, const std::string& file) {
    std::string bytes;
    if (!ReadResourceFork(target, bytes)) return false;
    return ReplaceFileContents(file, bytes);
}

}  // namespace kavio::platform
