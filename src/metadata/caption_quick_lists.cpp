/*
 * Wraps the shared quick lists with the editor's rules. Each dataset's capacity is worked out
 * once, from the sizes loaded. Plain lists refuse empty values, exact duplicates and full lists.
 * Dependent lists map a parent dataset's value to its own child values. Every successful add or
 * remove raises the flag the owner reads to save the lists.
 */
#include "metadata/caption_quick_lists.h"

#include <algorithm>

namespace kavio::metadata {

namespace {

// Room for new values above the loaded count, with kMinSlots as the floor: a list loaded with 500
// values gets max(628, 512) = 628 slots, and one loaded with 10 gets 512.
constexpr std::size_t kExtraSlots = 128;
constexpr std::size_t kMinSlots = 512;

// Windows-1252 case folding, so "köln" matches "KÖLN".
unsigned char Fold(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    // The range 0xC0-0xDE, except 0xD7, moves up by 32 like ASCII, so 0xC4 becomes 0xE4; every
    // other byte comes back unchanged.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
    return c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return Fold(static_cast<unsigned char>(x)) == Fold(static_cast<unsigned char>(y));
           });
}

// An empty list returned by reference for absent datasets, so Values never inserts into the shared
// map.
const std::vector<std::string>& Empty() {
    static const std::vector<std::string> empty;
    return empty;
}

}  // namespace

// Only datasets present now get a capacity, and it never grows later. A dataset first added
// afterwards falls back to kMinSlots in Capacity.
CaptionQuickLists::CaptionQuickLists(core::QuickLists& lists) : lists_(lists) {
    for (const auto& [dataset, values] : lists_.caption_lists)
        capacity_[dataset] = std::max(values.size() + kExtraSlots, kMinSlots);
}

const std::vector<std::string>& CaptionQuickLists::Values(int dataset) const {
    auto it = lists_.caption_lists.find(dataset);
    return it == lists_.caption_lists.end() ? Empty() : it->second;
}

std::size_t CaptionQuickLists::Capacity(int dataset) const {
    auto it = capacity_.find(dataset);
    return it == capacity_.end() ? kMinSlots : it->second;
}

bool CaptionQuickLists::Add(int dataset, std::string_view value) {
    if (value.empty()) return false;
    // operator[] creates the list for a dataset not seen yet, and the list stays even when the add
    // is refused. The duplicate test compares whole strings and is case-sensitive.
    std::vector<std::string>& list = lists_.caption_lists[dataset];
    if (std::find(list.begin(), list.end(), value) != list.end() || list.size() >= Capacity(dataset)) return false;
    list.emplace_back(value);
    changed_ = true;
    return true;
}

bool CaptionQuickLists::Remove(int dataset, std::string_view value) {
    auto it = lists_.caption_lists.find(dataset);
    if (it == lists_.caption_lists.end()) return false;
    auto pos = std::find(it->second.begin(), it->second.end(), value);
    if (pos == it->second.end()) return false;
    it->second.erase(pos);
    changed_ = true;
    return true;
}

// Takes the first dependent list for the pair with an entry that equals parent_text under Fold,
// and returns a copy of its children. If no pair or entry matches, the result is the child's full
// list.
std::vector<std::string> CaptionQuickLists::ChildValues(int parent, std::string_view parent_text, int child) const {
    for (const core::DependentQuickList& d : lists_.dependent_lists) {
        if (d.parent_dataset != parent || d.child_dataset != child) continue;
        for (const auto& [value, children] : d.entries)
            if (EqualNoCase(value, parent_text)) return children;
    }
    return Values(child);
}

bool CaptionQuickLists::AddChild(int parent, std::string_view parent_value, int child, std::string_view value) {
    // Unlike ChildValues, the entry lookup below compares exactly, so "Paris" and "PARIS" become
    // two parent entries.
    if (parent_value.empty() || value.empty() || parent_value.find('_') != std::string_view::npos) return false;
    auto d = std::find_if(
        lists_.dependent_lists.begin(), lists_.dependent_lists.end(),
        [&](const core::DependentQuickList& x) { return x.parent_dataset == parent && x.child_dataset == child; });
    // A new pair's list is created on its first child. push_back can move the vector, so d is
    // pointed again at the new last element.
    if (d == lists_.dependent_lists.end()) {
        lists_.dependent_lists.push_back({parent, child, {}});
        d = lists_.dependent_lists.end() - 1;
    }
    auto entry =
        std::find_if(d->entries.begin(), d->entries.end(), [&](const auto& e) { return e.first == parent_value; });
    if (entry == d->entries.end()) {
        // This limit applies only to new parent values; an existing parent keeps taking children
        // up to kMaxChildValues.
        if (d->entries.size() >= core::QuickLists::kMaxParentValues) return false;
        d->entries.emplace_back(std::string(parent_value), std::vector<std::string>{});
        entry = d->entries.end() - 1;
    }
    std::vector<std::string>& children = entry->second;
    if (std::find(children.begin(), children.end(), value) != children.end() ||
        children.size() >= core::QuickLists::kMaxChildValues)
        return false;
    children.emplace_back(value);
    changed_ = true;
    return true;
}

std::string CategoryCode(std::string_view entry) { return std::string(entry.substr(0, entry.find('='))); }

// Splits at the first '=', so "A=Arts=x" gives code "A" and description "Arts=x". Without '=', the
// whole entry serves as both code and description.
std::string CategoryDescription(std::string_view entry) {
    std::size_t eq = entry.find('=');
    return std::string(eq == std::string_view::npos ? entry : entry.substr(eq + 1));
}

std::string MakeCategoryEntry(std::string_view code, std::string_view description) {
    return std::string(code) + "=" + std::string(description);
}

}  // namespace kavio::metadata
