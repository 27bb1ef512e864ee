// The image list: the entries of the folder, album, archive or search result
// being browsed (at most 10000), ten scratch entries for single files handled
// outside the list, the view counters, and the seven sort orders.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_types.h"
#include "platform/file_times.h"

namespace kavio::browse {

// The caption of an entry as the caption layer keeps it (the IPTC dataset
// stream, the other Photoshop resources, the record-1 envelope and the
// datasets of other records read after record 2), empty until read.
struct EntryCaption {
    std::string stream;
    std::string resources;
    std::string envelope;
    std::string trailer;
    bool read = false;

    bool operator==(const EntryCaption&) const = default;
};

enum class ColourMode : std::uint8_t { Gray = 0, Rgb = 1, Cmyk = 2, Other = 3 };

struct ImageListEntry {
    static constexpr std::uint8_t kThumbnailLoaded = 0x04;  // state_flags
    static constexpr std::uint8_t kChangedMark = 0x01;      // view_state during a refresh

    std::string display_name;  // the file name cut to 31 bytes (scratch entries drop the extension)
    std::uint8_t view_state = 0;
    std::string path;
    std::string thumb_cache_path;  // empty when thumbnails live in the image files
    std::uint8_t state_flags = 0;
    FileStamp stamp = 0;
    // Inode change time in nanoseconds: a caption written with the modification
    // time kept (as caption saves do) still counts as a change at a refresh.
    std::int64_t change_time = 0;
    int thumbnail = -1;  // image handle, -1 = none
    std::uint32_t view_word = 0;
    EntryCaption caption;
    int width = 0;
    int height = 0;
    ColourMode colour_mode = ColourMode::Gray;
    double resolution = 0;
    std::array<double, 4> crop{};
    bool offline = false;
    std::uint32_t hash = 0;
    core::FileType type = 0;  // 0 = not yet known
    int list_index = -1;      // scratch entries: the file's place in the list, or -1

    // The type, classified on first use.
    core::FileType Type() {
        if (type == 0) type = core::TypeFromPath(path);
        return type;
    }
};

// Fills a new entry for path (display name, hash; everything else cleared).
ImageListEntry MakeEntry(const std::string& path, FileStamp stamp);
// The same when the caller already has the file name.
ImageListEntry MakeEntry(const std::string& path, std::string_view file_name, FileStamp stamp);

enum SortOrder : int {
    kSortNewestFirst = 0,
    kSortOldestFirst = 1,
    kSortNameAscending = 2,
    kSortNameDescending = 3,
    kSortTypeAscending = 4,
    kSortTypeDescending = 5,
    kSortUserOrder = 6,
};

class ImageList {
public:
    static constexpr int kMaxEntries = 10000;
    static constexpr int kScratchEntries = 10;
    static constexpr int kFirstScratch = kMaxEntries;  // slot number of the first scratch entry

    ImageList() { entries_.reserve(kMaxEntries); }

    int count() const { return int(entries_.size()); }
    bool full() const { return count() >= kMaxEntries; }
    ImageListEntry& operator[](int i) { return entries_[std::size_t(i)]; }
    const ImageListEntry& operator[](int i) const { return entries_[std::size_t(i)]; }
    std::vector<ImageListEntry>& entries() { return entries_; }
    const std::vector<ImageListEntry>& entries() const { return entries_; }
    // False when the list is full.
    bool Add(ImageListEntry entry);
    // Removes the entries (view counters stay; ClampView fits them afterwards).
    void Clear();
    void ResetView();
    // Keeps the counters inside the list; a first visible entry past the end
    // becomes count - 10 (at least 0).
    void ClampView();

    // Slot 10000 + k for k in 0..9.
    ImageListEntry& Scratch(int k) { return scratch_[std::size_t(k)]; }
    // Loads path into a scratch entry (display name without a short extension).
    ImageListEntry& LoadScratch(int k, const std::string& path, int list_index);

    // Index of the entry with exactly this path, or -1.
    int FindEntry(std::string_view path) const;

    // View counters; the first visible entry and the current entry are the
    // engine's, the rest belong to the shell.
    int first_visible = 0;
    int last_visible = 0;  // exclusive
    int current = 0;
    std::array<std::int32_t, 4> view_counters{};

    // Files left out of the last read because their path was too long.
    int left_out = 0;

private:
    std::vector<ImageListEntry> entries_;
    std::array<ImageListEntry, kScratchEntries> scratch_;
};

// Sorts entries by one of the orders 0..5 (6 needs user positions; see
// SortByUserOrder). Names compare without regard to case in the collation of
// the process's locale.
void SortEntries(std::vector<ImageListEntry>& entries, int order);

// True when the locale collates bytewise ("C" or "POSIX"), so keys need no strxfrm.
bool CollationIsBytewise();
// A collation key of the name folded to lower case: comparing keys bytewise
// orders names as the locale does, without regard to case. Bytes that are not
// valid in the locale's encoding are kept as they are.
std::string NameKey(std::string_view name, bool bytewise);

// The user order file of a list shown in the list view.
std::string UserOrderPath(const std::string& list_folder, const std::string& display_name);
// Positions of entries in the user order file: a scan that starts after the
// previous match (the list is usually in file order) and wraps once.
class UserOrder {
public:
    // False when the file is missing or unreadable.
    bool Load(const std::string& path);
    // Reads records from the file's bytes; a cut or zero record ends them.
    void Parse(std::string_view bytes);
    // The record's ordinal, or -1.
    int PositionOf(const ImageListEntry& entry);
    std::size_t size() const { return records_.size(); }

private:
    struct Record {
        char first = 0;
        std::string path;
    };
    std::vector<Record> records_;
    std::size_t next_ = 0;
};
// Order 6: entries absent from the file first (in their current order), then by position.
void SortByUserOrder(std::vector<ImageListEntry>& entries, UserOrder& order);
// Writes the file from the entries in their order (through a temporary file).
// Entries whose path does not fit the record's one-byte length are left out.
bool WriteUserOrder(const std::string& path, const std::vector<ImageListEntry>& entries);

}  // namespace kavio::browse
