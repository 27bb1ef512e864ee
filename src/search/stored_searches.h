// Searches kept for reuse: named stored searches (local in SearchData, or
// global in an archive's IM_CLIENT/STORED_SEARCH for every client), the ten
// previous searches of PREVSEARCH.DAT, the automatic search of a folder
// record, and the quick find's word history in LastSearch.ini. All but the
// history hold the search record unchanged.
#pragma once

#include <array>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/folder_record.h"
#include "core/ini_store.h"
#include "search/search_criteria.h"

namespace kavio::search {

// A user's name as a file name: control characters, the double quote, * / < >
// ? | and any colon but the second character become "_".
std::string SafeFileName(std::string_view name);
// The name of a stored search as its file name; empty when the name is
// empty or would make a hidden file.
std::string StoredSearchFileName(std::string_view name);

std::string LocalStoredSearchPath(const std::string& search_data, std::string_view name);
std::string GlobalStoredSearchPath(const std::string& archive_root, std::string_view name);

// Reads one search record; none when the file is missing or shorter than a record.
std::optional<SearchCriteria> LoadSearchFile(const std::string& path);
// Writes the record whole through a temporary file (an existing file is replaced).
bool SaveSearchFile(const std::string& path, const SearchCriteria& criteria, std::string* error = nullptr);

struct StoredSearchNames {
    std::vector<std::string> global;  // sorted, without ".SSS", at most 256
    std::vector<std::string> local;
};
StoredSearchNames ListStoredSearches(const std::string& archive_root, const std::string& search_data);

// PREVSEARCH.DAT: ten slots of a search record and a 64-byte label, slot 0 the latest.
class PreviousSearches {
public:
    static constexpr std::size_t kSlots = 10;
    static constexpr std::size_t kSlotSize = SearchCriteria::kSize + 64;

    explicit PreviousSearches(std::string path) : path_(std::move(path)) {}
    // Missing parts of the file read as unused slots.
    void Load();
    // Puts the search at the top (moving it up when it is there already) and
    // writes the file in both cases.
    bool Remember(const SearchCriteria& criteria, std::string* error = nullptr);
    std::vector<std::string> Labels() const;
    std::optional<SearchCriteria> Get(std::size_t slot) const;

private:
    struct Slot {
        std::string record;  // kSize bytes as stored
        std::string label;   // empty = unused
    };
    std::string path_;
    std::array<Slot, kSlots> slots_;
};

// Writes a new automatic search for the folder record and points the record
// at it ("<display name><n>.SSS" in SearchData/AutoSearch, n 0..999 and not
// yet used). Returns the file name, empty on failure.
std::string CreateAutoSearch(const std::string& search_data, core::FolderRecord& record, const SearchCriteria& criteria,
                             std::minstd_rand& rng, std::string* error = nullptr);
std::string AutoSearchPath(const std::string& search_data, const core::FolderRecord& record);
std::optional<SearchCriteria> LoadAutoSearch(const std::string& search_data, const core::FolderRecord& record);
// Removes the record's automatic search (and its file).
void RemoveAutoSearch(const std::string& search_data, core::FolderRecord& record);
// The automatic search a configured AUTOSEARCH text stands for: the text in all text.
SearchCriteria AutoSearchFromText(std::string_view text);

// What opening an indexed archive with index info does about its automatic
// search: show the whole list (none, or its file is missing), open the search
// dialog first (the record asks for it), or run it (with the automatic-search
// flag and 10,000 hits at most; a failure shows the whole list).
enum class AutoSearchStep { kShowAll, kAsk, kRun };
struct AutoSearchPlan {
    AutoSearchStep step = AutoSearchStep::kShowAll;
    SearchCriteria criteria;
};
AutoSearchPlan PlanAutoSearch(const std::string& search_data, const core::FolderRecord& record);

// Every view record configured with an AUTOSEARCH text gets a new automatic
// search for it (run at each configuration load). Returns how many were made.
int CreateConfiguredAutoSearches(const std::string& search_data, std::span<core::FolderRecord> records,
                                 std::minstd_rand& rng);

// The fixed searches of other commands: urgency (2:10) equal to a digit, or
// images without urgency when digit is not 0..9; a text in 2:22.
SearchCriteria UrgencySearch(int digit);
SearchCriteria FixtureSearch(std::string_view text);

// The quick find's word history.
std::vector<std::string> LoadSearchHistory(core::IniStore& ini, const std::string& file);
bool SaveSearchHistory(core::IniStore& ini, const std::string& file, const std::vector<std::string>& words);

}  // namespace kavio::search
