// The caption editor's operations on the quick lists that LISTS.INI holds:
// unique values within a capacity fixed at load, dependent child lists chosen
// by the parent field's text, and the "code=description" category entries.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/quick_lists.h"

namespace kavio::metadata {

class CaptionQuickLists {
public:
    // Capacities are fixed now: the values loaded plus 128, at least 512.
    explicit CaptionQuickLists(core::QuickLists& lists);

    const std::vector<std::string>& Values(int dataset) const;
    std::size_t Capacity(int dataset) const;
    // Adds a value unless it is empty, already there (exact comparison) or the list is full.
    bool Add(int dataset, std::string_view value);
    bool Remove(int dataset, std::string_view value);

    // The child list shown for a parent field's text: that parent value's
    // children (case-insensitive match), else the child's own full list.
    std::vector<std::string> ChildValues(int parent, std::string_view parent_text, int child) const;
    // Adds a child value under a parent value; parent values must not contain "_".
    bool AddChild(int parent, std::string_view parent_value, int child, std::string_view value);

    // Raised by every successful change, so the lists get saved.
    bool Changed() const { return changed_; }
    void ClearChanged() { changed_ = false; }

private:
    core::QuickLists& lists_;
    std::map<int, std::size_t> capacity_;
    bool changed_ = false;
};

// Category entries "code=description": menus show the description, the field gets the code.
std::string CategoryCode(std::string_view entry);
std::string CategoryDescription(std::string_view entry);
std::string MakeCategoryEntry(std::string_view code, std::string_view description);

}  // namespace kavio::metadata
