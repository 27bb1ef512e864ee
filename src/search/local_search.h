// The quick find without an index server: a text looked for in the captions
// (or paths) of the images of a list, helped by the QuickSearchCache file that
// keeps every caption of a folder record in one place.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "browse/image_list.h"
#include "platform/file_times.h"
#include "search/index_list.h"
#include "search/search_criteria.h"

namespace kavio::search {

// Windows-1252 text in the character sets captions may be stored in.
std::string Cp1252ToCp850(std::string_view text);
std::string Cp1252ToMacRoman(std::string_view text);

// The caption bytes a search looks in: the whole stream, or without the
// datasets a user does not see as text (186-188, 230-232).
std::string SearchableCaption(std::string_view stream, bool all_datasets);
// Case-insensitive substring test over Windows-1252 text.
bool ContainsText(std::string_view haystack, std::string_view needle);

// One part of a quick find text split at " AND " and " OR ".
struct QuickFindPart {
    enum How { kNew, kWithin, kAdd } how = kNew;
    std::string text;
};
// The text (at most 63 bytes) split into its parts, in order.
std::vector<QuickFindPart> SplitQuickFind(std::string_view text);

// The age limits of the quick find, as seconds back from now (0 = any date).
std::uint32_t AgeSeconds(int age);

// Caption storage of the files, for converting the search text.
enum class CaptionCharset { Windows, Mac, Dos };

struct LocalSearchOptions {
    std::uint8_t field_bits = 0;  // QuickSearchText::kFieldPath, kFieldAllDatasets
    int age = 0;                  // 0 any, 1 last day, 2 last 7 days, 3 last 30 days
    FileStamp now = 0;            // for the age limit
    bool add = false;             // a miss keeps its mark
    bool within = false;          // only marked entries are tried
    CaptionCharset charset = CaptionCharset::Windows;
    // The caption stream of entry i (valid until the next call; scratch may
    // hold it); a missing caption reads as empty. Unset: the entry's own caption.
    std::function<std::string_view(int index, std::string& scratch)> caption;
    // Every 8 entries; false cancels (the hits so far stand).
    std::function<bool(int done, int hits)> progress;
};

// Runs one search text over count entries; marks[i] is the entry's mark, in
// and out. Returns the hits.
int LocalSearch(const std::vector<browse::ImageListEntry>& entries, std::string_view text,
                const LocalSearchOptions& options, std::vector<bool>& marks);
// The quick find: the parts of text run in turn (new, within, add); returns
// the hits summed as the dialog counts them.
int QuickFind(const std::vector<browse::ImageListEntry>& entries, std::string_view text,
              const LocalSearchOptions& options, std::vector<bool>& marks);

// The QuickSearchCache file: an index of 140-byte entries (key, stamp, data
// offset and length) and per image a 48-byte attribute block and its caption.
struct CachedCaption {
    int width = 0, height = 0;
    browse::ColourMode colour = browse::ColourMode::Gray;
    double resolution = 0, rotation = 0;
    std::array<std::int32_t, 4> crop{};
    std::string caption;
};

// Writes the cache for entries through a temporary file; key_prefix is
// removed from each path to make its key. read fills what an entry lacks.
bool BuildQuickSearchCache(const std::string& path, const std::vector<browse::ImageListEntry>& entries,
                           const std::string& key_prefix,
                           const std::function<bool(const browse::ImageListEntry&, CachedCaption&)>& read,
                           std::string* error = nullptr);

// Looks entries up in one cache file; sequential look-ups cost one step each.
class QuickSearchCache {
public:
    // Drops the index when the path differs from the loaded one.
    bool Open(const std::string& path);
    void Reset();
    // The cached caption of a path with that stamp; false when absent, stale or unreadable.
    bool Lookup(const std::string& path, FileStamp stamp, const std::string& key_prefix, CachedCaption& out);
    // The cached caption stream alone, without a copy (valid while the cache stays open).
    bool LookupCaption(const std::string& path, FileStamp stamp, const std::string& key_prefix,
                       std::string_view& caption);
    std::size_t size() const { return index_.size(); }

private:
    struct Entry {
        std::string_view key;
        FileStamp stamp = 0;
        std::uint32_t offset = 0, length = 0;
    };
    const Entry* Find(const std::string& path, FileStamp stamp, const std::string& key_prefix);

    std::string path_;
    MappedFile file_;
    std::vector<Entry> index_;
    std::size_t hint_ = 0;
};

// The local quick find of a folder record: captions come from its cache file
// (built first when missing), else from read; when more than 5 had to be read,
// the cache is built again afterwards. rebuilt says whether a build ran.
struct CachedFindResult {
    int hits = 0;
    int read_from_files = 0;
    bool built = false;
};
CachedFindResult CachedQuickFind(const std::vector<browse::ImageListEntry>& entries, std::string_view text,
                                 LocalSearchOptions options, std::vector<bool>& marks, const std::string& cache_path,
                                 const std::string& key_prefix,
                                 const std::function<bool(const browse::ImageListEntry&, CachedCaption&)>& read);

// Where a folder record's cache lives: SearchData/QS/NAME/QuickSearchData,
// the album view's SearchData/QS/ProjNAME/QuickSearchData. The name is made
// safe as a file name, so "A/B" is one folder.
std::string QuickSearchCachePath(const std::string& search_data, std::string_view name, bool album);

// Cache keys are 127 bytes at most; longer keys are not cached, since a cut
// key could name another image's caption.
inline constexpr std::size_t kCacheKeyMax = 127;
std::string CacheKey(const std::string& path, const std::string& key_prefix);

}  // namespace kavio::search
