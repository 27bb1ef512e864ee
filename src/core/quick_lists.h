// The quick lists of LISTS.INI: rename prefixes and their separators, by-lines,
// categories, hidden extensions, named sizes and the caption quick lists. The
// file is read into memory at start and on a configuration switch and
// rewritten whole from memory at shutdown and on Save As.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavio::core {

class IniStore;

// A named size: "name=width" or "name=width * height".
struct NamedSize {
    std::string name;
    double width = 0;
    std::optional<double> height;
    bool operator==(const NamedSize&) const = default;
};

NamedSize ParseNamedSize(std::string_view text);
std::string FormatNamedSize(const NamedSize& size);  // three decimals, no height part when none

// The child values of a caption field per value of its parent field.
struct DependentQuickList {
    int parent_dataset = 0;
    int child_dataset = 0;
    std::vector<std::pair<std::string, std::vector<std::string>>> entries;  // parent value -> children
    bool operator==(const DependentQuickList&) const = default;
};

struct QuickLists {
    static constexpr std::size_t kMaxPrefixItems = 511;
    static constexpr std::size_t kMaxItems = 127;
    static constexpr std::size_t kMaxCropSizes = 128;
    static constexpr std::size_t kMaxParentValues = 512;
    static constexpr std::size_t kMaxChildValues = 128;

    // List numbers of the list store.
    static constexpr int kPrefix1 = 0, kPrefix2 = 1, kPrefix3 = 2, kBylines = 3, kCategories = 4, kSizes = 5,
                         kSuppCategories = 6, kHiddenExtensions = 8, kCaptionBase = 100;

    std::array<char, 3> separators{};                  // '\0' = no separator
    std::array<std::vector<std::string>, 3> prefixes;  // items "label=prefix"
    std::vector<std::string> bylines;
    std::vector<std::string> categories;
    std::vector<std::string> supp_categories;
    std::vector<std::string> hidden_extensions;
    std::vector<NamedSize> sizes;
    std::map<int, std::vector<std::string>> caption_lists;  // caption dataset -> values
    std::vector<DependentQuickList> dependent_lists;

    // The text list with the given list number (0-4, 6, 8, 100 + dataset), or
    // nullptr (5 holds sizes, not text).
    std::vector<std::string>* List(int number);

    // Adds the items of other that this one lacks, within the size limits
    // (merging a user's copy of the lists with the working one).
    void MergeFrom(const QuickLists& other);

    bool operator==(const QuickLists&) const = default;
};

// Reads LISTS.INI. When the file does not exist and first is set, the hidden
// extensions are seeded first: the four DCS plate extensions, then txt, exe, tmp.
QuickLists LoadQuickLists(IniStore& ini, const std::string& path, bool first,
                          const std::array<std::string, 4>& dcs_extensions);

// Rewrites the whole file from memory, renumbered from 1, through a temporary
// file and a rename. False when it could not be written (the old file stays).
bool SaveQuickLists(IniStore& ini, const std::string& path, const QuickLists& lists);

// How an entry of the category list (list 4, "code description" pairs kept as
// "left=right") is shown: "left = right" with the right part, the code, cut to
// three characters. A value without an equals sign shows as it is. Only the
// display is cut: the list keeps the stored value, so a save writes it back unchanged.
std::string CategoryListEntry(std::string_view value);

// A separator as stored: characters below '!' as their decimal code.
std::string FormatSeparator(char c);
char ParseSeparator(std::string_view text);

// CROPSIZE.INI: the named crop sizes, or nullopt when the file does not exist.
std::optional<std::vector<NamedSize>> LoadCropSizes(IniStore& ini, const std::string& path);

}  // namespace kavio::core
