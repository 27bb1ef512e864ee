// The binary list file shared by archive index lists, album member lists and
// search hit files, and PathList, its in-memory form. A list file is a 408-byte
// header (count, kind, a table of the file offsets of every 1024th record)
// followed by packed records: a 16-byte head and a zero-terminated path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_types.h"
#include "platform/file_times.h"

namespace kavio::search {

inline constexpr std::size_t kListHeaderSize = 408;
inline constexpr std::size_t kListBlockEntries = 100;
inline constexpr std::size_t kListRecordsPerBlock = 1024;
inline constexpr std::size_t kListRecordHead = 16;
// Lists are read whole; this only stops a corrupt or hostile file from
// taking all memory.
inline constexpr std::size_t kMaxListFileBytes = std::size_t(64) << 20;
// A record's data longer than this cannot be a path: the reader stops there.
inline constexpr std::size_t kMaxRecordData = 4096;
inline constexpr int kMaxVolumes = 32;

struct ListHeader {
    std::int32_t count = 0;  // a negative count in a hit file is the server's error code
    std::int32_t kind = 0;   // 0 in lists we write; hits of this search in a hit file
    std::array<std::uint32_t, kListBlockEntries> blocks{};
};

// False when fewer than 8 bytes are there; a header cut inside the block
// table leaves the missing entries 0.
bool ParseListHeader(std::string_view bytes, ListHeader& header);

struct ListRecord {
    std::uint32_t word4 = 0;  // FileStamp, or the volume number in WINVOLLIST
    core::FileType type = 0;
    std::int32_t sequence = -1;
    int volume = -1;         // the two-digit prefix, -1 when the path has none
    std::string path;        // the data after any volume prefix
    std::size_t offset = 0;  // where the record starts in the file
};

// Walks the records of a list held in memory. Every length is checked against
// the bytes there: a record that runs past the end, has no terminating zero or
// an impossible length ends the walk (malformed() then says so); a record
// with a bad volume prefix is skipped.
class ListReader {
public:
    // split_volumes false keeps the data whole (the roots of WINVOLLIST).
    explicit ListReader(std::string_view bytes, std::size_t offset = kListHeaderSize, bool split_volumes = true)
        : bytes_(bytes), pos_(offset), split_volumes_(split_volumes) {}
    // The next record; false at the end of the bytes or at a malformed record.
    bool Next(ListRecord& record);
    std::size_t offset() const { return pos_; }
    bool malformed() const { return malformed_; }
    int skipped() const { return skipped_; }

private:
    std::string_view bytes_;
    std::size_t pos_;
    bool split_volumes_;
    bool malformed_ = false;
    int skipped_ = 0;
};

// Splits an optional two-digit volume prefix off a record's data: volume -1
// when the data does not start with a digit, false when the prefix is not two
// digits naming a volume 0..31.
bool SplitVolume(std::string_view data, int& volume, std::string_view& rest);

// Maps a whole file read-only (empty files and files above the cap fail).
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();
    bool Open(const std::string& path, std::size_t max_bytes = kMaxListFileBytes);
    void Close();
    std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }
    const std::string& error() const { return error_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
    std::string error_;
};

// Sort modes of a PathList.
enum PathListMode : int { kPathListInsertion = 0, kPathListByTime = 1, kPathListByName = 2 };

struct PathItem {
    // The path rotated: file name first, then the folder with its trailing
    // separator, so that sorting by key sorts by name and then by folder.
    std::string key;
    std::uint16_t split = 0;  // length of the file-name part of key
    FileStamp stamp = 0;
    core::FileType type = 0;
    std::int32_t sequence = -1;
    std::string collation;  // CollationKey(key), made once when the item is added

    std::string Path() const;
};

struct PathListFound {
    core::FileType type = 0;
    std::int32_t sequence = 0;  // the item's own position when it had none
};

class PathList {
public:
    static constexpr std::size_t kCapacity = 100000;
    static constexpr std::size_t kMaxPath = 255;

    // Inserts at the sorted place in a sorted list, else appends. False (the
    // list unchanged) when the list is full or the path is empty or too long.
    bool Add(std::string_view path, FileStamp stamp, core::FileType type, std::int32_t sequence = -1);
    // Reads every record of a list file in file order. A file that cannot be
    // read at all fails; a malformed tail keeps the records before it and marks
    // the list partial, so that it is never saved over the whole file.
    bool Load(const std::string& path, std::string* error = nullptr);
    // Parses list bytes already in memory (the same rules as Load).
    void LoadBytes(std::string_view bytes);
    // Writes the list file through a temporary file; refuses a partial list.
    bool Save(const std::string& path, std::int32_t kind = 0, std::string* error = nullptr) const;
    // The whole file image Save writes.
    std::string Serialise(std::int32_t kind = 0) const;
    // Modes 1 and 2 sort and are kept; 0 does nothing; other values are only kept.
    void Sort(int mode);
    // Binary search in the list's order (the stamp is needed by time); a
    // linear search in an unsorted list.
    std::optional<PathListFound> Find(std::string_view path, FileStamp stamp) const;
    // The natural path and stamp of item i.
    std::string Get(std::size_t i, FileStamp* stamp = nullptr) const;
    std::optional<PathItem> Pop();

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    int mode() const { return mode_; }
    bool partial() const { return partial_; }
    const std::vector<PathItem>& items() const { return items_; }
    void Clear();

private:
    bool Less(const PathItem& a, const PathItem& b) const;

    std::vector<PathItem> items_;
    int mode_ = kPathListInsertion;
    bool partial_ = false;
};

// A key whose bytewise order is the image list's order of names:
// case-insensitive in the collation of the process's locale.
std::string CollationKey(std::string_view text);

}  // namespace kavio::search
