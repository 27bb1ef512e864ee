/*
 * Runs the quick find over an image list without an index server, and reads and writes the
 * QuickSearchCache file that holds each image's caption. QuickFind splits the text into parts and
 * runs LocalSearch once per part over one shared marks vector. LocalSearch converts the text to
 * the captions' character set and tests each entry's path or caption with a case-insensitive
 * substring match. CachedQuickFind gives LocalSearch its captions through a callback that tries
 * the list entry, then a QuickSearchCache, then the read callback, and builds the cache file again
 * when many captions had to be read. BuildQuickSearchCache writes the layout that
 * QuickSearchCache::Open maps and indexes.
 */
#include "search/local_search.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "metadata/charset_tables.h"
#include "metadata/iptc_record.h"
#include "platform/atomic_file.h"
#include "search/indexed_archive.h"
#include "search/le_bytes.h"
#include "search/stored_searches.h"

namespace kavio::search {

namespace {

// The search text in the stored character set; longer texts are cut to 2000 bytes.
std::string Convert(std::string_view text, const metadata::CharsetTables::Table& table) {
    // The cut to 2000 bytes happens before the byte-by-byte table mapping, and the mapping keeps
    // the length, so the result is never longer than 2000 bytes.
    std::string out(text.substr(0, 2000));
    for (char& ch : out) ch = char(table[std::uint8_t(ch)]);
    return out;
}

// Lower case of Windows-1252 letters (the accented capitals sit 0x20 below theirs).
constexpr std::uint8_t LowerOf(std::uint8_t c) {
    // ASCII capitals move up 0x20, e.g. 'A' (0x41) becomes 'a' (0x61); the range below does the
    // same for 0xC0-0xDE except 0xD7, e.g. 0xC9 becomes 0xE9.
    if (c >= 'A' && c <= 'Z') return std::uint8_t(c + 0x20);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return std::uint8_t(c + 0x20);
    if (c == 0x8A || c == 0x8C || c == 0x8E) return std::uint8_t(c + 0x10);
    if (c == 0x9F) return 0xFF;
    return c;
}

// Built at compile time, so Lower is one table read per byte; ContainsText calls it for every byte
// it compares.
constexpr std::array<std::uint8_t, 256> kLower = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[std::size_t(c)] = LowerOf(std::uint8_t(c));
    return t;
}();

inline std::uint8_t Lower(char c) { return kLower[std::uint8_t(c)]; }

// Whether a stream holds any of the datasets a plain search leaves out.
bool HasHiddenDatasets(std::string_view stream) {
    std::size_t pos = 0;
    while (pos < stream.size()) {
        std::size_t data = 0, length = 0;
        // An unreadable header makes the caller take the SearchableCaption path, which keeps the
        // unreadable rest of the stream as it is.
        if (!metadata::detail::IptcHeaderAt(stream, pos, data, length)) return true;  // let the copy decide
        // The byte two past the header start is read as the dataset number; these ranges must stay
        // the same as the ones SearchableCaption leaves out.
        const int dataset = std::uint8_t(stream[pos + 2]);
        if ((dataset >= 186 && dataset <= 188) || (dataset >= 230 && dataset <= 232)) return true;
        // Jumps to the byte after this dataset's data, as IptcHeaderAt reported it.
        pos = data + length;
    }
    return false;
}

// Stores the double's bit pattern as eight little-endian bytes, low 32 bits first; GetDouble
// reverses it.
void PutDouble(std::string& out, double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    PutU32(out, std::uint32_t(bits));
    PutU32(out, std::uint32_t(bits >> 32));
}

double GetDouble(std::string_view s, std::size_t i) {
    std::uint64_t bits = GetU32(s, i) | (std::uint64_t(GetU32(s, i + 4)) << 32);
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// 140 is a 128-byte key field plus a 4-byte stamp, a 4-byte data offset and a 4-byte data length.
// 48 is width, height, colour and a zero word (4 bytes each), resolution and rotation (8 each),
// and four crop values (4 each).
constexpr std::size_t kCacheEntry = 140;
constexpr std::size_t kAttributes = 48;

}  // namespace

std::string Cp1252ToCp850(std::string_view text) {
    return Convert(text, metadata::CharsetTables::Default().win_to_oem());
}
std::string Cp1252ToMacRoman(std::string_view text) {
    return Convert(text, metadata::CharsetTables::Default().win_to_mac());
}

std::string SearchableCaption(std::string_view stream, bool all_datasets) {
    // With all datasets the stream is copied unchanged.
    if (all_datasets) return std::string(stream);
    std::string out;
    out.reserve(stream.size());
    std::size_t pos = 0;
    while (pos < stream.size()) {
        std::size_t data = 0, length = 0;
        // On an unreadable header the remainder is kept whole, so no caption bytes drop out of the
        // search.
        if (!metadata::detail::IptcHeaderAt(stream, pos, data, length)) {
            out.append(stream.substr(pos));
            break;
        }
        const int dataset = std::uint8_t(stream[pos + 2]);
        const bool hidden = (dataset >= 186 && dataset <= 188) || (dataset >= 230 && dataset <= 232);
        // A kept dataset is copied whole, its header included, from pos up to the end of its data.
        if (!hidden) out.append(stream.substr(pos, data + length - pos));
        pos = data + length;
    }
    return out;
}

bool ContainsText(std::string_view haystack, std::string_view needle) {
    // An empty needle matches any haystack, even an empty one.
    if (needle.empty()) return true;
    if (needle.size() > haystack.size()) return false;
    const std::uint8_t first = Lower(needle[0]);
    // last is the final start position where the needle still fits: a 10-byte haystack and a
    // 3-byte needle give starts 0 to 7.
    const std::size_t last = haystack.size() - needle.size();
    for (std::size_t i = 0; i <= last; ++i) {
        // A cheap first-byte test comes before comparing the rest byte by byte, both sides folded
        // with Lower.
        if (Lower(haystack[i]) != first) continue;
        std::size_t k = 1;
        while (k < needle.size() && Lower(haystack[i + k]) == Lower(needle[k])) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

std::vector<QuickFindPart> SplitQuickFind(std::string_view text) {
    // The same 63-byte limit as the 64-byte text field of a QuickRequest, less its terminating
    // zero.
    text = text.substr(0, 63);
    std::vector<QuickFindPart> parts;
    QuickFindPart::How how = QuickFindPart::kNew;
    while (true) {
        // The earlier separator wins; both are npos only after the last part, which ends the loop
        // once that part is pushed. "cat AND dog OR bird" gives (kNew, cat), (kWithin, dog),
        // (kAdd, bird); a text without a separator gives one kNew part, and an empty text gives
        // one empty part.
        std::size_t a = text.find(" AND ");
        std::size_t o = text.find(" OR ");
        std::size_t at = std::min(a, o);
        parts.push_back({how, std::string(text.substr(0, at))});
        if (at == std::string_view::npos) break;
        how = at == a ? QuickFindPart::kWithin : QuickFindPart::kAdd;
        // Skips the separator itself: 5 bytes for " AND ", 4 for " OR ".
        text = text.substr(at + (at == a ? 5 : 4));
    }
    return parts;
}

std::uint32_t AgeSeconds(int age) {
    switch (age) {
        // 1, 2 and 3 are one, seven and thirty days; any other value turns the age limit off.
        case 1: return 86400;
        case 2: return 604800;
        case 3: return 2592000;
        default: return 0;
    }
}

int LocalSearch(const std::vector<browse::ImageListEntry>& entries, std::string_view text,
                const LocalSearchOptions& options, std::vector<bool>& marks) {
    // resize only adds missing entries as unmarked; existing marks are kept, since within and add
    // searches start from them.
    marks.resize(entries.size(), false);
    std::string needle(text.substr(0, 2000));
    if (!needle.empty() && needle.back() == '*') needle.pop_back();  // a prefix is what a substring finds anyway
    // The text is converted into the character set the captions are stored in, so bytes compare
    // like for like; Lower still folds case by the Windows-1252 rules.
    if (options.charset == CaptionCharset::Mac) needle = Cp1252ToMacRoman(needle);
    if (options.charset == CaptionCharset::Dos) needle = Cp1252ToCp850(needle);
    const std::uint32_t age = AgeSeconds(options.age);
    // With age 0 oldest is not used, because the test below checks age first.
    const FileStamp oldest = options.now - age;
    int hits = 0;
    std::string scratch;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Called before entry i is searched and reports i + 1 as done: at i = 7 it reports 8. A
        // false return stops at once, so entry i and all later entries keep the marks they came in
        // with.
        if (options.progress && i % 8 == 7 && !options.progress(int(i + 1), hits)) break;
        const browse::ImageListEntry& e = entries[i];
        bool hit = false;
        // An entry outside the age limit is never a hit.
        if (age == 0 || e.stamp >= oldest) {
            // An empty text, or a lone "*", marks every entry within the age limit, even in a
            // within search, because this test comes before the marks check.
            if (needle.empty()) {
                hit = true;
            } else if (!options.within || marks[i]) {
                // A path search ignores the dataset choice and the caption callback.
                if (options.field_bits & QuickSearchText::kFieldPath) {
                    hit = ContainsText(e.path, needle);
                } else {
                    // scratch is reused for every entry, so the returned view is used only before
                    // the next call.
                    std::string_view stream = options.caption ? options.caption(int(i), scratch) : e.caption.stream;
                    // Most captions hold none of the left-out datasets: no copy is needed then.
                    if ((options.field_bits & QuickSearchText::kFieldAllDatasets) || !HasHiddenDatasets(stream))
                        hit = ContainsText(stream, needle);
                    else hit = ContainsText(SearchableCaption(stream, false), needle);
                }
            }
        }
        // A hit sets the mark in every mode; a miss clears it unless add is set. In a within
        // search unmarked entries are never tried, so without add they stay unmarked.
        if (hit) {
            marks[i] = true;
            ++hits;
        } else if (!options.add) {
            marks[i] = false;
        }
    }
    // Counts only the hits of this pass, not marks carried over from earlier ones.
    return hits;
}

int QuickFind(const std::vector<browse::ImageListEntry>& entries, std::string_view text,
              const LocalSearchOptions& options, std::vector<bool>& marks) {
    // Each part copies the options and sets within and add from its How, so a kNew part clears
    // marks that miss. kAdd parts add their hits to the total and the others replace it: 4 hits,
    // then an OR part with 3 gives 7, then an AND part with 2 gives 2.
    int total = 0;
    for (const QuickFindPart& part : SplitQuickFind(text)) {
        LocalSearchOptions o = options;
        o.within = part.how == QuickFindPart::kWithin;
        o.add = part.how == QuickFindPart::kAdd;
        int hits = LocalSearch(entries, part.text, o, marks);
        total = part.how == QuickFindPart::kAdd ? total + hits : hits;
    }
    return total;
}

CachedFindResult CachedQuickFind(const std::vector<browse::ImageListEntry>& entries, std::string_view text,
                                 LocalSearchOptions options, std::vector<bool>& marks, const std::string& cache_path,
                                 const std::string& key_prefix,
                                 const std::function<bool(const browse::ImageListEntry&, CachedCaption&)>& read) {
    CachedFindResult result;
    QuickSearchCache cache;
    // A missing or unreadable file is built first; if the second Open fails as well, the index
    // stays empty and every lookup misses, falling back to read.
    if (!cache.Open(cache_path)) {
        result.built = BuildQuickSearchCache(cache_path, entries, key_prefix, read);
        cache.Open(cache_path);
    }
    // Captures cache, result and entries by reference, so it is valid only inside this call while
    // QuickFind runs.
    options.caption = [&](int i, std::string& scratch) -> std::string_view {
        const browse::ImageListEntry& e = entries[std::size_t(i)];
        // Captions come first from the list entry, then from the cache with a matching key and
        // stamp, then from the read callback; only the last counts in read_from_files.
        if (e.caption.read) return e.caption.stream;
        std::string_view cached;
        if (cache.LookupCaption(e.path, e.stamp, key_prefix, cached)) return cached;
        ++result.read_from_files;
        CachedCaption c;
        // A missing read callback or a failed read gives an empty caption, so the entry misses any
        // non-empty text.
        scratch = read && read(e, c) ? std::move(c.caption) : std::string();
        return scratch;
    };
    result.hits = QuickFind(entries, text, options, marks);
    // Many captions missing from the cache: the next search should find them there.
    if (result.read_from_files > 5)
        result.built = BuildQuickSearchCache(cache_path, entries, key_prefix, read) || result.built;
    // built is true when either build succeeded, because the later build is or-ed with the first.
    return result;
}

std::string QuickSearchCachePath(const std::string& search_data, std::string_view name, bool album) {
    std::string folder = SafeFileName(name);
    if (album) folder = "Proj" + folder;
    // An empty name, or one starting with '.', gets a leading "_", so the folder name is never
    // empty and never starts with a dot.
    if (folder.empty() || folder[0] == '.') folder = "_" + folder;
    return JoinPath(JoinPath(JoinPath(search_data, "QS"), folder), "QuickSearchData");
}

std::string CacheKey(const std::string& path, const std::string& key_prefix) {
    std::string_view key = path;
    // The prefix is removed only when the path is longer than it, and a prefix without a trailing
    // '/' also drops the next byte, the separator. Prefix "/vol/a" and path "/vol/a/x.jpg" give
    // "x.jpg", as does prefix "/vol/a/". A path equal to the prefix, or one that does not start
    // with it, is kept whole.
    if (!key_prefix.empty() && key.substr(0, key_prefix.size()) == key_prefix && key.size() > key_prefix.size()) {
        key.remove_prefix(key_prefix.size());
        if (key_prefix.back() != '/') key.remove_prefix(1);
    }
    return std::string(key);
}

bool BuildQuickSearchCache(const std::string& path, const std::vector<browse::ImageListEntry>& entries,
                           const std::string& key_prefix,
                           const std::function<bool(const browse::ImageListEntry&, CachedCaption&)>& read,
                           std::string* error) {
    struct Block {
        std::string key;
        FileStamp stamp = 0;
        CachedCaption c;
    };
    std::vector<Block> blocks;
    for (const browse::ImageListEntry& e : entries) {
        Block b{CacheKey(e.path, key_prefix), e.stamp, {}};
        // Empty or over-long keys are left out of the file; Find refuses over-long keys too, so
        // those images are always read from their files.
        if (b.key.empty() || b.key.size() > kCacheKeyMax) continue;
        // Images whose caption is already in the list take their attributes from the entry;
        // rotation keeps its default of 0 for them.
        if (e.caption.read) {
            b.c.width = e.width;
            b.c.height = e.height;
            b.c.colour = e.colour_mode;
            b.c.resolution = e.resolution;
            for (std::size_t k = 0; k < 4; ++k) b.c.crop[k] = std::int32_t(e.crop[k]);
            b.c.caption = e.caption.stream;
        } else if (read && !read(e, b.c)) {
            continue;
        }
        blocks.push_back(std::move(b));
    }
    std::string out;
    PutU32(out, std::uint32_t(blocks.size()));
    // Data blocks start right after the count and the index: with 2 blocks the first is at 4 + 2 *
    // 140 = 284, and the second at 284 plus the first block's length.
    std::size_t offset = 4 + kCacheEntry * blocks.size();
    for (const Block& b : blocks) {
        std::string entry(kCacheEntry, '\0');
        SetText(entry, 0, 128, b.key);
        SetU32(entry, 128, b.stamp);
        const std::size_t length = kAttributes + b.c.caption.size();
        // Offsets and lengths are 32-bit in the index; when they would not fit, nothing is written
        // and any existing file is left untouched.
        if (offset + length > 0xFFFFFFFFu) {
            if (error) *error = "captions too large for one cache file";
            return false;
        }
        SetU32(entry, 132, std::uint32_t(offset));
        SetU32(entry, 136, std::uint32_t(length));
        out += entry;
        offset += length;
    }
    // Blocks are written in index order so that the running offsets above match; the fourth
    // attribute word is always zero.
    for (const Block& b : blocks) {
        PutI32(out, b.c.width);
        PutI32(out, b.c.height);
        PutI32(out, std::int32_t(b.c.colour));
        PutI32(out, 0);
        PutDouble(out, b.c.resolution);
        PutDouble(out, b.c.rotation);
        for (std::int32_t v : b.c.crop) PutI32(out, v);
        out += b.c.caption;
    }
    platform::ReplaceOptions options;
    options.sync = false;  // the cache can always be built again
    options.create_folders = true;
    return platform::ReplaceFileContents(path, out, options, error);
}

void QuickSearchCache::Reset() {
    path_.clear();
    // Entry keys are views into the mapping, so the index is cleared along with closing it.
    file_.Close();
    index_.clear();
    hint_ = 0;
}

bool QuickSearchCache::Open(const std::string& path) {
    // Only a non-empty index returns early, so a file with no usable entries is opened again on
    // every call.
    if (path == path_ && !index_.empty()) return true;
    Reset();
    if (!file_.Open(path)) return false;
    const std::string_view bytes = file_.bytes();
    // A failure leaves the object reset with path_ empty.
    if (bytes.size() < 4) return false;
    const std::uint32_t count = GetU32(bytes, 0);
    // The count must fit the bytes after it: a 1004-byte file allows at most (1004 - 4) / 140 = 7
    // entries.
    if (count > (bytes.size() - 4) / kCacheEntry) return false;
    index_.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = 4 + std::size_t(i) * kCacheEntry;
        Entry e;
        // The key views the mapped bytes, cut at the first zero or at 127 bytes, whichever comes
        // first.
        e.key = bytes.substr(at, 128);
        e.key = e.key.substr(0, std::min(e.key.find('\0'), std::size_t(127)));
        e.stamp = GetU32(bytes, at + 128);
        e.offset = GetU32(bytes, at + 132);
        e.length = GetU32(bytes, at + 136);
        // A block outside the file or shorter than its attributes is never used.
        if (e.length < kAttributes || e.offset > bytes.size() || e.length > bytes.size() - e.offset) continue;
        index_.push_back(e);
    }
    // path_ is set only after a successful load, so a failed Open never meets the early return.
    path_ = path;
    return true;
}

const QuickSearchCache::Entry* QuickSearchCache::Find(const std::string& path, FileStamp stamp,
                                                      const std::string& key_prefix) {
    if (index_.empty()) return nullptr;
    const std::string key = CacheKey(path, key_prefix);
    if (key.size() > kCacheKeyMax) return nullptr;
    const std::size_t n = index_.size();
    for (std::size_t step = 0; step < n; ++step) {
        // The scan starts at hint_, the slot after the last hit, so images looked up in file order
        // are each found in one step, while a miss costs a full pass. hint_ may equal n, which the
        // modulo wraps to 0.
        const std::size_t i = (hint_ + step) % n;
        const Entry& e = index_[i];
        // Both stamp and key must match; an image whose stamp changed is treated as absent.
        if (e.stamp != stamp || e.key != key) continue;
        hint_ = i + 1;
        return &e;
    }
    return nullptr;
}

bool QuickSearchCache::LookupCaption(const std::string& path, FileStamp stamp, const std::string& key_prefix,
                                     std::string_view& caption) {
    const Entry* e = Find(path, stamp, key_prefix);
    if (!e) return false;
    // Open made sure the block lies inside the file and holds at least 48 bytes, so this view past
    // the attributes stays in range; it points into the mapping.
    caption = file_.bytes().substr(e->offset + kAttributes, e->length - kAttributes);
    return true;
}

bool QuickSearchCache::Lookup(const std::string& path, FileStamp stamp, const std::string& key_prefix,
                              CachedCaption& out) {
    const Entry* e = Find(path, stamp, key_prefix);
    if (!e) return false;
    std::string_view block = file_.bytes().substr(e->offset, e->length);
    out.width = GetI32(block, 0);
    out.height = GetI32(block, 4);
    std::int32_t colour = GetI32(block, 8);
    // Colour values outside 0-3 read as Other; bytes 12-15, written as zero, are skipped.
    out.colour = colour >= 0 && colour <= 3 ? browse::ColourMode(colour) : browse::ColourMode::Other;
    out.resolution = GetDouble(block, 16);
    out.rotation = GetDouble(block, 24);
    for (std::size_t k = 0; k < 4; ++k) out.crop[k] = GetI32(block, 32 + 4 * k);
    // Unlike LookupCaption, this copies the caption into out.
    out.caption.assign(block.substr(kAttributes));
    return true;
}

}  // namespace kavio::search
