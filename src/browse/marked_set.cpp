/*
 * Keeps a capped set of marked paths in one vector held either in hash-then-path order for binary
 * searches or in marking order, with by_sequence_ telling which. Mark, MarkMany, Unmark and
 * IsMarked sort back to hash order first, and InMarkingOrder sorts by sequence, so alternating the
 * two kinds of call costs a sort each time. Each item gets the next sequence number, which is
 * never handed out again.
 */
#include "browse/marked_set.h"

#include <algorithm>

#include "core/file_names.h"

namespace kavio::browse {

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Hash first, then the path without regard to case, then exactly: paths that
// differ only in case are different files here and both stay marked.
int ComparePaths(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = std::uint8_t(LowerAscii(a[i])), y = std::uint8_t(LowerAscii(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // Example: "A.jpg" and "a.jpg" fold equal and have the same length, so the exact comparison
    // puts "A.jpg" first ('A' is 65, 'a' is 97).
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

bool Less(const MarkedItem& item, std::uint32_t hash, std::string_view path) {
    if (item.hash != hash) return item.hash < hash;
    return ComparePaths(item.path, path) < 0;
}

}  // namespace

// An unstable sort is enough: Mark refuses duplicates and MarkMany removes them, so no two items
// share hash and path.
void MarkedSet::SortByHash() {
    if (!by_sequence_) return;
    std::sort(items_.begin(), items_.end(), [](const MarkedItem& a, const MarkedItem& b) {
        if (a.hash != b.hash) return a.hash < b.hash;
        return ComparePaths(a.path, b.path) < 0;
    });
    by_sequence_ = false;
}

std::size_t MarkedSet::LowerBound(std::uint32_t hash, std::string_view path) const {
    // The value 0 is only a placeholder: the comparator ignores it and uses the captured hash and
    // path, which needs items in hash order.
    auto it = std::lower_bound(items_.begin(), items_.end(), 0,
                               [&](const MarkedItem& item, int) { return Less(item, hash, path); });
    return std::size_t(it - items_.begin());
}

bool MarkedSet::Mark(std::string_view path) {
    SortByHash();
    std::uint32_t hash = core::PathHash(path);
    std::size_t at = LowerBound(hash, path);
    if (at < items_.size() && items_[at].hash == hash && items_[at].path == path) return false;
    // A full set refuses new paths with false, the same result as for a path already marked.
    if (items_.size() >= kMaxItems) return false;
    // A plain count of held items would repeat after an unmark and blur the order.
    items_.insert(items_.begin() + std::ptrdiff_t(at), MarkedItem{std::string(path), hash, next_sequence_++});
    return true;
}

std::size_t MarkedSet::MarkMany(const std::vector<std::string_view>& paths) {
    SortByHash();
    std::size_t added = 0;
    const std::size_t old_size = items_.size();
    for (std::string_view path : paths) {
        // The cap counts new items appended so far, duplicates among them included.
        if (items_.size() >= kMaxItems) break;
        std::uint32_t hash = core::PathHash(path);
        // Only the old part is sorted; duplicates among the new ones are removed below.
        auto end = items_.begin() + std::ptrdiff_t(old_size);
        auto it = std::lower_bound(items_.begin(), end, 0,
                                   [&](const MarkedItem& item, int) { return Less(item, hash, path); });
        if (it != end && it->hash == hash && it->path == path) continue;
        items_.push_back(MarkedItem{std::string(path), hash, next_sequence_++});
        ++added;
    }
    // Ties on path fall to sequence, so the earliest copy comes first and unique keeps it.
    // Example: marking {"x","x"} on an empty set appends both, drops the later one and returns 2 -
    // 1 = 1.
    auto key_less = [](const MarkedItem& a, const MarkedItem& b) {
        if (a.hash != b.hash) return a.hash < b.hash;
        int c = ComparePaths(a.path, b.path);
        if (c != 0) return c < 0;
        return a.sequence < b.sequence;
    };
    std::sort(items_.begin(), items_.end(), key_less);
    auto last = std::unique(items_.begin(), items_.end(), [](const MarkedItem& a, const MarkedItem& b) {
        return a.hash == b.hash && a.path == b.path;
    });
    added -= std::size_t(items_.end() - last);
    items_.erase(last, items_.end());
    return added;
}

bool MarkedSet::Unmark(std::string_view path) {
    SortByHash();
    std::uint32_t hash = core::PathHash(path);
    std::size_t at = LowerBound(hash, path);
    if (at >= items_.size() || items_[at].hash != hash || items_[at].path != path) return false;
    items_.erase(items_.begin() + std::ptrdiff_t(at));
    return true;
}

// Not const, since the lookup may reorder the items.
bool MarkedSet::IsMarked(std::string_view path) {
    SortByHash();
    std::uint32_t hash = core::PathHash(path);
    std::size_t at = LowerBound(hash, path);
    return at < items_.size() && items_[at].hash == hash && items_[at].path == path;
}

// The order holds until the next Mark, MarkMany, Unmark or IsMarked sorts the same vector back to
// hash order; the returned reference and pointers from ItemInMarkingOrder then see other items.
const std::vector<MarkedItem>& MarkedSet::InMarkingOrder() {
    if (!by_sequence_) {
        std::stable_sort(items_.begin(), items_.end(),
                         [](const MarkedItem& a, const MarkedItem& b) { return a.sequence < b.sequence; });
        by_sequence_ = true;
    }
    return items_;
}

const MarkedItem* MarkedSet::ItemInMarkingOrder(std::size_t i) {
    const auto& items = InMarkingOrder();
    return i < items.size() ? &items[i] : nullptr;
}

}  // namespace kavio::browse
