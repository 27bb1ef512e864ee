/*
 * Recognises indexed archives by their lists folder and loads a window of one list file into a
 * browse::ImageList. ReadVolumes turns WINVOLLIST into a table of volume roots, and RecordPath
 * uses it to build each record's full path. LoadListWindow clamps the window, jumps ahead through
 * the header's block table and skips to the first wanted record. It then builds entries until the
 * window is full, dropping records with no path or ones the hidden hook rejects. The result
 * carries the adjusted totals and the file's stamp, which ListFileChanged later compares.
 */
#include "search/indexed_archive.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <strings.h>

#include "core/file_names.h"

namespace kavio::search {

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// ASCII case-insensitive search; what must be non-empty.
bool ContainsNoCase(std::string_view text, std::string_view what) {
    const char lo = char(std::tolower(std::uint8_t(what[0])));
    const char up = char(std::toupper(std::uint8_t(what[0])));
    for (std::size_t i = 0; i + what.size() <= text.size(); ++i) {
        if (text[i] != lo && text[i] != up) continue;
        if (::strncasecmp(text.data() + i, what.data(), what.size()) == 0) return true;
    }
    return false;
}

std::string LastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Room for count entries, with its memory mapped in one call: entries are large,
// growing the vector step by step would move them all several times, and a
// fresh list would otherwise take a page fault for every 4 KiB it fills.
void PrepareEntries(std::vector<browse::ImageListEntry>& entries, std::size_t count) {
    entries.reserve(count);
    if (count == 0) return;
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    // madvise needs a page-aligned start, so the address is rounded down to its page.
    const auto from = reinterpret_cast<std::uintptr_t>(entries.data()) / page * page;
    const auto to = reinterpret_cast<std::uintptr_t>(entries.data() + count);
    // Only a hint: a kernel without MADV_POPULATE_WRITE faults the pages in as before.
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

}  // namespace

std::string JoinPath(const std::string& root, std::string_view rest) {
    std::string out = root;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (out.empty()) return std::string(rest);
    if (out.back() != '/') out.push_back('/');
    out.append(rest);
    return out;
}

bool IsIndexedArchive(const std::string& root) {
    return !root.empty() && Exists(JoinPath(JoinPath(root, kListsFolder), "MACVOLLIST"));
}

std::string IndexInfoPath(const std::string& root) { return JoinPath(JoinPath(root, kClientFolder), "INDEXINFO.INI"); }

bool HasIndexInfo(const std::string& root) { return IsIndexedArchive(root) && Exists(IndexInfoPath(root)); }

std::string ListFileFor(const std::string& root, int sort_order) {
    bool by_name = sort_order == browse::kSortNameAscending || sort_order == browse::kSortNameDescending;
    return JoinPath(JoinPath(root, kListsFolder), by_name ? "CHARLIST" : "TIMELIST");
}

int ArchiveTotal(core::IniStore& ini, const std::string& root, int fallback) {
    std::string v = ini.IniGetString("INDEXINFO", "TOTALFILES", std::to_string(fallback), IndexInfoPath(root));
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    // Text that is not a number, a negative value or one above INT_MAX gives the fallback. Digits
    // followed by other text keep the digits.
    if (end == v.c_str() || n < 0 || n > 0x7fffffffL) return fallback;
    return int(n);
}

VolumeTable ReadVolumes(const std::string& archive_root) {
    VolumeTable table;
    MappedFile file;
    if (!file.Open(JoinPath(JoinPath(archive_root, kListsFolder), "WINVOLLIST"))) return table;
    // No volume split here: these records carry the volume number in word4 and the root as data.
    ListReader reader(file.bytes(), kListHeaderSize, false);
    ListRecord r;
    while (reader.Next(r)) {
        if (r.word4 >= std::uint32_t(kMaxVolumes) || r.path.empty()) continue;
        const std::string& root = r.path;
        Volume& v = table[r.word4];
        // An absolute root is used as stored, and a relative one is placed below the archive root.
        // A later record with the same number replaces an earlier one.
        v.root = root.front() == '/' ? root : JoinPath(archive_root, root);
        v.offline = ::strcasecmp(LastComponent(root).c_str(), "OffLine") == 0;
    }
    return table;
}

std::string RecordPath(const VolumeTable& volumes, const ListRecord& record) {
    if (record.volume < 0) return record.path;
    const Volume& v = volumes[std::size_t(record.volume)];
    // A volume missing from WINVOLLIST has no place: the record is left out
    // rather than taken relative to wherever the program runs.
    if (v.root.empty()) return {};
    return JoinPath(v.root, record.path);
}

bool LoadListWindow(const std::string& list_path, const ListWindowOptions& options, browse::ImageList& list,
                    ListWindowResult& result, std::string* error) {
    // List and result are reset before anything can fail, so a false return leaves both empty.
    list.Clear();
    result = ListWindowResult{};
    MappedFile file;
    if (!file.Open(list_path)) {
        if (error) *error = file.error();
        return false;
    }
    std::string_view bytes = file.bytes();
    ListHeader header;
    if (!ParseListHeader(bytes, header) || bytes.size() < kListHeaderSize) {
        if (error) *error = "no list header";
        return false;
    }
    result.count_word = header.count;
    result.kind_word = header.kind;
    // IndexView stores this stamp, and IndexChanged compares it later.
    result.list_stamp = platform::FileStampOf(list_path);

    VolumeTable volumes;
    if (!options.archive_root.empty()) {
        volumes = ReadVolumes(options.archive_root);
        if (options.mirror_folder) {
            MappedFile dirs;
            if (dirs.Open(JoinPath(JoinPath(options.archive_root, kListsFolder), "DIRLIST"))) {
                ListReader reader(dirs.bytes());
                ListRecord r;
                while (reader.Next(r)) {
                    if (r.volume >= 0 && volumes[std::size_t(r.volume)].offline) continue;
                    if (std::string folder = RecordPath(volumes, r); !folder.empty()) options.mirror_folder(folder);
                }
            }
        }
    }

    // Example: header count 3,000 and window_start 1,000 give total 3,000, start 1,000 and window
    // 2,000. Ascending reads records 1,000 to 2,999; descending reads 0 to 1,999 and reverses
    // them. A negative count gives an empty window.
    int total = std::clamp(header.count, 0, kMaxWindow);
    int start = std::clamp(options.window_start, 0, total);
    int window = std::min(total - start, kMaxWindow);
    int first = options.descending ? std::max(0, total - start - window) : start;

    // The block table lets us start near the first wanted record; an entry
    // that points outside the records is ignored and the walk starts earlier.
    std::size_t offset = kListHeaderSize;
    int index = 0;
    // Counting down from the block that holds first, the first usable table entry sets both the
    // offset to read from and its record index. Block 0 is never looked up, since the header's end
    // already is that offset.
    for (int block = first / int(kListRecordsPerBlock); block > 0; --block) {
        std::uint32_t at = header.blocks[std::size_t(block)];
        if (block < int(kListBlockEntries) && at >= kListHeaderSize && at < bytes.size()) {
            offset = at;
            index = block * int(kListRecordsPerBlock);
            break;
        }
    }
    ListReader reader(bytes, offset);
    ListRecord r;
    for (; index < first && reader.Next(r); ++index) {
    }

    std::vector<browse::ImageListEntry>& entries = list.entries();
    PrepareEntries(entries, std::size_t(std::max(window, 0)));
    while (int(entries.size()) < window && reader.Next(r)) {
        std::string path = RecordPath(volumes, r);
        if (options.map_path && !path.empty()) path = options.map_path(path);
        // A record with no path, from an unknown volume or an empty map_path result, shrinks both
        // window and total.
        if (path.empty()) {
            --window;
            --total;
            continue;
        }
        browse::ImageListEntry e = browse::MakeEntry(path, r.word4);
        // The type is otherwise classified on first use (ImageListEntry::Type).
        if (options.hidden && options.hidden(path, e.Type())) {
            --window;
            --total;
            continue;
        }
        // The offline flag is tested on the stored path, before any volume root or alias is
        // applied.
        e.offline = ContainsNoCase(r.path, "Local OL Storage");
        bool offline_volume = r.volume >= 0 && volumes[std::size_t(r.volume)].offline;
        if (options.thumb_cache_path && !offline_volume) e.thumb_cache_path = options.thumb_cache_path(path);
        entries.push_back(std::move(e));
    }
    result.malformed = reader.malformed();
    // A list shorter than its header says shows what is there.
    if (int(entries.size()) < window) {
        // Example: a window of 2,000 that fills only 1,500 entries becomes 1,500, and total drops
        // by 500.
        total -= window - int(entries.size());
        window = int(entries.size());
    }
    if (options.descending) std::reverse(entries.begin(), entries.end());
    result.total = total;
    result.window_start = start;
    result.window_size = window;
    return true;
}

bool OutsideWindow(int first_visible, int last_visible, int window_start, int window_size) {
    // end is one past the last loaded position.
    const int end = window_start + window_size;
    return first_visible < window_start || first_visible >= end || last_visible < window_start || last_visible > end;
}

bool ListFileChanged(const std::string& list_path, FileStamp remembered) {
    return platform::FileStampOf(list_path) != remembered;
}

}  // namespace kavio::search
