// The marked images: kept apart from the image list so that marks survive
// re-reading a folder and changing folders. Items are held sorted by path hash
// (then path) for binary-search lookups; processing in marking order re-sorts
// them by sequence number, and the next lookup sorts them back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavio::browse {

struct MarkedItem {
    std::string path;
    std::uint32_t hash = 0;
    std::uint32_t sequence = 0;  // marking order: grows with every mark until the set is cleared
};

class MarkedSet {
public:
    static constexpr std::size_t kMaxItems = 10000;

    // False when already marked or the set is full.
    bool Mark(std::string_view path);
    // Marks many paths at once (one sort instead of an insertion each); stops
    // when the set is full. Returns how many were added.
    std::size_t MarkMany(const std::vector<std::string_view>& paths);
    // False when it was not marked.
    bool Unmark(std::string_view path);
    bool IsMarked(std::string_view path);
    void Clear() {
        items_.clear();
        next_sequence_ = 0;
        by_sequence_ = false;
    }
    std::size_t Count() const { return items_.size(); }

    // Puts the items in marking order (for processing) and returns them; the
    // next lookup or change sorts them back by hash.
    const std::vector<MarkedItem>& InMarkingOrder();
    // The items in the current order (hash order unless InMarkingOrder was the last call).
    const std::vector<MarkedItem>& Items() const { return items_; }
    // The i-th item in marking order, or nullptr.
    const MarkedItem* ItemInMarkingOrder(std::size_t i);

private:
    void SortByHash();
    // Position of the first item not less than (hash, path).
    std::size_t LowerBound(std::uint32_t hash, std::string_view path) const;

    std::vector<MarkedItem> items_;
    bool by_sequence_ = false;
    std::uint32_t next_sequence_ = 0;
};

}  // namespace kavio::browse
