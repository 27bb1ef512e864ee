/*
 * Holds the browsed entries and puts them in order. SortEntries stable-sorts a vector of indices,
 * comparing names by case-folded locale collation keys from NameKey, and ApplyOrder then moves
 * each entry once. The user order file is a chain of records that WriteUserOrder writes, UserOrder
 * parses and looks up, and SortByUserOrder uses. ImageList appends only up to its cap and keeps
 * its view counters inside the list.
 */
#include "browse/image_list.h"

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "core/file_names.h"
#include "platform/atomic_file.h"

namespace kavio::browse {

bool CollationIsBytewise() {
    const char* name = std::setlocale(LC_COLLATE, nullptr);
    return !name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
}

// Lower-cases each character, then, unless bytewise, turns the result into a strxfrm key, so
// comparing two keys with operator< follows the locale's collation and ignores case.
std::string NameKey(std::string_view name, bool bytewise) {
    std::string folded;
    folded.reserve(name.size());
    std::mbstate_t state{};
    const char* p = name.data();
    std::size_t left = name.size();
    while (left > 0) {
        unsigned char c = std::uint8_t(*p);
        if (c < 0x80) {  // ASCII needs no conversion
            folded.push_back((c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : char(c));
            ++p;
            --left;
            continue;
        }
        wchar_t wc = 0;
        std::size_t n = std::mbrtowc(&wc, p, left, &state);
        if (n == 0) n = 1;
        // An invalid or cut sequence keeps its byte unchanged and resets the decoder state, so the
        // bytes after it are decoded afresh.
        if (n == std::size_t(-1) || n == std::size_t(-2)) {
            folded.push_back(*p);
            state = std::mbstate_t{};
            ++p;
            --left;
            continue;
        }
        char buf[MB_LEN_MAX];
        std::mbstate_t out_state{};
        std::size_t m = std::wcrtomb(buf, wchar_t(std::towlower(wint_t(wc))), &out_state);
        if (m == std::size_t(-1)) folded.append(p, n);
        else folded.append(buf, m);
        p += n;
        left -= n;
    }
    if (bytewise) return folded;
    // The first strxfrm call only measures. The buffer gets one extra byte for the terminator
    // strxfrm writes, and resize drops it: a need of 12 allocates 13 bytes and leaves a 12-byte
    // key.
    std::size_t need = std::strxfrm(nullptr, folded.c_str(), 0);
    std::string key(need + 1, '\0');
    std::strxfrm(key.data(), folded.c_str(), key.size());
    key.resize(need);
    return key;
}

namespace {

// Puts entries into the order idx names (idx[k] = old position of the k-th
// entry) by following cycles, so no second list of entries is built.
void ApplyOrder(std::vector<ImageListEntry>& entries, std::vector<std::size_t>& idx) {
    // Each cycle is walked once and its slots are reset to identity, so later starts skip them and
    // idx ends as 0,1,2,... Example: idx {2,0,1} moves e2 to slot 0, e1 to slot 2 and the held e0
    // to slot 1, giving {e2,e0,e1}.
    for (std::size_t start = 0; start < idx.size(); ++start) {
        if (idx[start] == start) continue;
        ImageListEntry held = std::move(entries[start]);
        std::size_t k = start;
        while (idx[k] != start) {
            std::size_t from = idx[k];
            entries[k] = std::move(entries[from]);
            idx[k] = k;
            k = from;
        }
        entries[k] = std::move(held);
        idx[k] = k;
    }
}

}  // namespace

ImageListEntry MakeEntry(const std::string& path, FileStamp stamp) {
    return MakeEntry(path, core::FileNameOf(path), stamp);
}

ImageListEntry MakeEntry(const std::string& path, std::string_view file_name, FileStamp stamp) {
    ImageListEntry e;
    e.path = path;
    e.display_name = core::CutName(file_name, core::kMaxDisplayNameBytes);
    e.stamp = stamp;
    e.hash = core::PathHash(path);
    return e;
}

bool ImageList::Add(ImageListEntry entry) {
    if (full()) return false;
    entries_.push_back(std::move(entry));
    return true;
}

// Only the entries and left_out are reset; the view counters keep their values for ClampView to
// fit.
void ImageList::Clear() {
    entries_.clear();
    left_out = 0;
}

void ImageList::ResetView() {
    first_visible = last_visible = current = 0;
    view_counters = {};
}

void ImageList::ClampView() {
    int n = count();
    // Example: with 25 entries, a first visible of 30 becomes 15; with no entries, every counter
    // ends at 0.
    if (first_visible >= n || first_visible < 0) first_visible = std::max(0, n - 10);
    if (last_visible > n) last_visible = n;
    if (last_visible < first_visible) last_visible = first_visible;
    if (current >= n) current = std::max(0, n - 1);
    if (current < 0) current = 0;
}

// k must lie in 0..9; it is not checked. The stamp is read from the file now, and the display name
// that MakeEntry set is replaced with one made from BaseNameOf.
ImageListEntry& ImageList::LoadScratch(int k, const std::string& path, int list_index) {
    ImageListEntry& e = scratch_[std::size_t(k)];
    e = MakeEntry(path, platform::FileStampOf(path));
    e.display_name = core::CutName(core::BaseNameOf(path), core::kMaxDisplayNameBytes);
    e.list_index = list_index;
    return e;
}

int ImageList::FindEntry(std::string_view path) const {
    std::uint32_t hash = core::PathHash(path);
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].hash == hash && entries_[i].path == path) return int(i);
    return -1;
}

void SortEntries(std::vector<ImageListEntry>& entries, int order) {
    if (entries.size() < 2) return;
    const bool bytewise = CollationIsBytewise();
    // Name keys are made on first use: date orders need them only for ties.
    std::vector<std::string> keys(entries.size());
    std::vector<char> have_key(entries.size(), 0);
    auto key = [&](std::size_t i) -> const std::string& {
        if (!have_key[i]) {
            keys[i] = NameKey(entries[i].display_name, bytewise);
            have_key[i] = 1;
        }
        return keys[i];
    };
    std::vector<std::size_t> idx(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        idx[i] = i;
        // Type() fills the type field before sorting because the type comparators read the field
        // directly, where unclassified entries would all compare as 0.
        if (order == kSortTypeAscending || order == kSortTypeDescending) entries[i].Type();
    }
    auto by_name = [&](std::size_t a, std::size_t b) { return key(a) < key(b); };
    // Newest stamp first, equal stamps by name ascending; both type orders reuse it within one
    // type.
    auto newest = [&](std::size_t a, std::size_t b) {
        if (entries[a].stamp != entries[b].stamp) return entries[a].stamp > entries[b].stamp;
        return by_name(a, b);
    };
    switch (order) {
        case kSortNewestFirst: std::stable_sort(idx.begin(), idx.end(), newest); break;
        case kSortOldestFirst:
            std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
                if (entries[a].stamp != entries[b].stamp) return entries[a].stamp < entries[b].stamp;
                return by_name(a, b);
            });
            break;
        case kSortNameDescending:
            std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return by_name(b, a); });
            break;
        case kSortTypeAscending:
            std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
                if (entries[a].type != entries[b].type) return entries[a].type < entries[b].type;
                return newest(a, b);
            });
            break;
        case kSortTypeDescending:
            std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
                if (entries[a].type != entries[b].type) return entries[a].type > entries[b].type;
                return newest(a, b);
            });
            break;
        // kSortNameAscending, kSortUserOrder and any unknown value sort by name here; equal keys
        // keep their current order.
        default: std::stable_sort(idx.begin(), idx.end(), by_name); break;
    }
    ApplyOrder(entries, idx);
}

// No separator comes before the suffix: "/lists" with "Trip" gives "/lists/TripUSERSORT".
std::string UserOrderPath(const std::string& list_folder, const std::string& display_name) {
    return list_folder + "/" + display_name + "USERSORT";
}

// The records are cleared before reading, so after a failed load every PositionOf returns -1.
bool UserOrder::Load(const std::string& path) {
    records_.clear();
    next_ = 0;
    std::string bytes;
    if (!platform::ReadWholeFile(path, bytes, 16u << 20)) return false;
    Parse(bytes);
    return true;
}

// A record is the display name's first byte, a length byte equal to path length + 2, the path and
// a NUL, 1 + length bytes in all. Example: 'b', 10, "/a/b.jpg", NUL takes 11 bytes, so at advances
// by 11.
void UserOrder::Parse(std::string_view bytes) {
    records_.clear();
    next_ = 0;
    std::size_t at = 0;
    while (at + 2 <= bytes.size()) {
        char first = bytes[at];
        if (first == 0) break;
        std::size_t len = std::uint8_t(bytes[at + 1]);
        if (len < 2 || at + 1 + len > bytes.size()) break;  // a cut record ends the data
        // The body is the path plus its NUL; cutting at the first NUL drops it, and a body without
        // one is kept whole.
        std::string_view body = bytes.substr(at + 2, len - 1);
        std::size_t nul = body.find('\0');
        records_.push_back({first, std::string(body.substr(0, nul))});
        at += 1 + len;
    }
}

int UserOrder::PositionOf(const ImageListEntry& entry) {
    if (records_.empty()) return -1;
    // An empty display name matches the space WriteUserOrder writes for it.
    char first = entry.display_name.empty() ? ' ' : entry.display_name[0];
    std::size_t n = records_.size();
    // Starting after the last match makes entries already in file order cost one step each; a miss
    // costs a full circle.
    std::size_t start = next_ % n;
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t i = (start + k) % n;
        if (records_[i].first == first && records_[i].path == entry.path) {
            next_ = i + 1;
            return int(i);
        }
    }
    return -1;
}

// Entries missing from the file get -1 and sort first; stable sorting keeps them, and any other
// ties, in current order.
void SortByUserOrder(std::vector<ImageListEntry>& entries, UserOrder& order) {
    std::vector<std::pair<int, std::size_t>> pos(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) pos[i] = {order.PositionOf(entries[i]), i};
    std::stable_sort(pos.begin(), pos.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::size_t> idx(pos.size());
    for (std::size_t k = 0; k < pos.size(); ++k) idx[k] = pos[k].second;
    ApplyOrder(entries, idx);
}

bool WriteUserOrder(const std::string& path, const std::vector<ImageListEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        // The length byte holds path length + 2; longer paths cannot be recorded.
        if (e.path.size() + 2 > 255 || e.path.empty()) continue;
        out.push_back(e.display_name.empty() ? ' ' : e.display_name[0]);
        out.push_back(char(e.path.size() + 2));
        out += e.path;
        out.push_back('\0');
    }
    platform::ReplaceOptions options;
    options.create_folders = true;
    return platform::ReplaceFileContents(path, out, options);
}

}  // namespace kavio::browse
