/*
 * Keeps 2308-byte search records on disk in several forms: named stored searches as .SSS files in
 * a global folder under the archive root and in the local search-data folder, a fixed-slot file of
 * previous searches, per-folder automatic searches whose file name is kept in the folder record,
 * and a word history in an ini section. Names become file names through SafeFileName and
 * StoredSearchFileName, which return empty for unusable names; the path builders then return
 * empty, and LoadSearchFile and SaveSearchFile reject an empty path. Records read back pass
 * through SearchCriteria::Parse, and record files are written through ReplaceFileContents with
 * missing folders created.
 */
#include "search/stored_searches.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <strings.h>

#include "platform/atomic_file.h"
#include "search/index_list.h"
#include "search/indexed_archive.h"
#include "search/le_bytes.h"

namespace kavio::search {

namespace {

// Limit per folder, applied after sorting, so the names kept are the first 256 in collation order.
constexpr std::size_t kMaxStoredNames = 256;
constexpr const char* kSectionHistory = "SEARCHSTRINGS";

// lstat does not follow symbolic links, so a link whose target is missing still counts as a taken
// name.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> SearchNamesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* d = ::readdir(dir)) {
        std::string name = d->d_name;
        // Skips names of four bytes or fewer (a bare ".SSS" would give an empty name), hidden
        // names, and names not ending in .SSS in any case; "Logos.sss" lists as "Logos".
        if (name.size() <= 4 || name[0] == '.' || ::strcasecmp(name.c_str() + name.size() - 4, ".SSS") != 0) continue;
        names.push_back(name.substr(0, name.size() - 4));
    }
    ::closedir(dir);
    // Ties on the collation key fall back to byte order, so names with equal keys still sort the
    // same way every time.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        std::string ka = CollationKey(a), kb = CollationKey(b);
        return ka != kb ? ka < kb : a < b;
    });
    if (names.size() > kMaxStoredNames) names.resize(kMaxStoredNames);
    return names;
}

}  // namespace

// Keeps the length and replaces control bytes, DEL and the listed characters with '_'; a colon
// survives only at index 1, as in a drive letter like "C:", so "ab:c" becomes "ab_c".
std::string SafeFileName(std::string_view name) {
    std::string out(name);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const unsigned char c = std::uint8_t(out[i]);
        if (c < 0x20 || c == 0x7F || c == '"' || c == '*' || c == '/' || c == '<' || c == '>' || c == '?' || c == '|' ||
            (c == ':' && i != 1))
            out[i] = '_';
    }
    return out;
}

std::string StoredSearchFileName(std::string_view name) {
    // Cut to 200 bytes before cleaning; an empty name or one starting with '.' gives empty, so no
    // hidden .SSS file, which the listing would skip, can be made.
    std::string safe = SafeFileName(name.substr(0, 200));
    if (safe.empty() || safe[0] == '.') return {};
    return safe;
}

std::string LocalStoredSearchPath(const std::string& search_data, std::string_view name) {
    std::string file = StoredSearchFileName(name);
    return file.empty() ? std::string() : JoinPath(search_data, file + ".SSS");
}

std::string GlobalStoredSearchPath(const std::string& archive_root, std::string_view name) {
    std::string file = StoredSearchFileName(name);
    return file.empty() ? std::string() : JoinPath(JoinPath(archive_root, kStoredSearchFolder), file + ".SSS");
}

std::optional<SearchCriteria> LoadSearchFile(const std::string& path) {
    std::string bytes;
    // A file shorter than one whole record is treated as unreadable rather than parsed with zero
    // padding.
    if (path.empty() || !platform::ReadWholeFile(path, bytes, 1 << 20) || bytes.size() < SearchCriteria::kSize)
        return std::nullopt;
    return SearchCriteria::Parse(bytes);
}

bool SaveSearchFile(const std::string& path, const SearchCriteria& criteria, std::string* error) {
    if (path.empty()) {
        if (error) *error = "no file name";
        return false;
    }
    platform::ReplaceOptions options;
    options.create_folders = true;
    return platform::ReplaceFileContents(path, criteria.Serialise(), options, error);
}

StoredSearchNames ListStoredSearches(const std::string& archive_root, const std::string& search_data) {
    StoredSearchNames names;
    if (!archive_root.empty()) names.global = SearchNamesIn(JoinPath(archive_root, kStoredSearchFolder));
    if (!search_data.empty()) names.local = SearchNamesIn(search_data);
    return names;
}

void PreviousSearches::Load() {
    // Clearing first means a missing or short file leaves unused slots, and the zero padding below
    // makes their labels empty, which marks a slot as unused.
    slots_ = {};
    std::string bytes;
    platform::ReadWholeFile(path_, bytes, kSlots * kSlotSize + 1);
    bytes.resize(kSlots * kSlotSize, '\0');
    for (std::size_t i = 0; i < kSlots; ++i) {
        const std::size_t at = i * kSlotSize;
        slots_[i].label = GetText(bytes, at + SearchCriteria::kSize, 64);
        if (slots_[i].label.empty()) continue;
        // Kept as parsed, so a damaged slot cannot carry bad codes onwards.
        slots_[i].record = SearchCriteria::Parse(std::string_view(bytes).substr(at, SearchCriteria::kSize)).Serialise();
    }
}

bool PreviousSearches::Remember(const SearchCriteria& criteria, std::string* error) {
    const std::string record = criteria.Serialise();
    // Defaults to the last slot so a new record pushes out the oldest; an equal record already
    // stored is moved to the front instead, so no record is held twice.
    std::size_t found = kSlots - 1;
    for (std::size_t i = 0; i < kSlots; ++i)
        if (!slots_[i].label.empty() && slots_[i].record == record) {
            found = i;
            break;
        }
    // Shifts the slots above the found one down by one; with found = 2, slot 1 moves to 2 and slot
    // 0 to 1, then slot 0 takes the new record.
    for (std::size_t i = found; i > 0; --i) slots_[i] = std::move(slots_[i - 1]);
    slots_[0] = Slot{record, criteria.Label()};
    // The whole file is rebuilt from the slots; unused slots stay all zero so Load reads them as
    // empty.
    std::string out(kSlots * kSlotSize, '\0');
    for (std::size_t i = 0; i < kSlots; ++i) {
        if (slots_[i].label.empty()) continue;
        out.replace(i * kSlotSize, SearchCriteria::kSize, slots_[i].record);
        SetText(out, i * kSlotSize + SearchCriteria::kSize, 64, slots_[i].label);
    }
    platform::ReplaceOptions options;
    options.create_folders = true;
    return platform::ReplaceFileContents(path_, out, options, error);
}

std::vector<std::string> PreviousSearches::Labels() const {
    std::vector<std::string> labels;
    for (const Slot& s : slots_)
        if (!s.label.empty()) labels.push_back(s.label);
    return labels;
}

std::optional<SearchCriteria> PreviousSearches::Get(std::size_t slot) const {
    // Returns a parsed copy; a slot past the end or without a label gives none.
    if (slot >= kSlots || slots_[slot].label.empty()) return std::nullopt;
    return SearchCriteria::Parse(slots_[slot].record);
}

std::string AutoSearchPath(const std::string& search_data, const core::FolderRecord& record) {
    if (!record.HasAutoSearch()) return {};
    // The name is stored in the shared configuration: only a plain file name is taken.
    if (record.auto_search_name.find('/') != std::string::npos || record.auto_search_name[0] == '.') return {};
    return JoinPath(JoinPath(search_data, "AutoSearch"), record.auto_search_name);
}

std::string CreateAutoSearch(const std::string& search_data, core::FolderRecord& record, const SearchCriteria& criteria,
                             std::minstd_rand& rng, std::string* error) {
    // The base comes from the folder's name; an empty or dot-leading result gets a '_' prefix so
    // the file is neither nameless nor hidden.
    std::string base = SafeFileName(record.name);
    if (base.empty() || base[0] == '.') base = "_" + base;
    const std::string folder = JoinPath(search_data, "AutoSearch");
    std::uniform_int_distribution<int> pick(0, 999);
    std::string name;
    // Another record's file of the same number would be overwritten: take a free one.
    for (int tries = 0; tries < 2000 && name.empty(); ++tries) {
        // The first 1000 tries pick numbers at random; the next 1000 walk 0..999 in order, so any
        // free number whose name fits the record's field is found.
        int n = tries < 1000 ? pick(rng) : tries - 1000;
        std::string candidate = base + std::to_string(n) + ".SSS";
        if (candidate.size() < core::FolderRecord::kAutoSearchNameSize && !Exists(JoinPath(folder, candidate)))
            name = candidate;
    }
    if (name.empty()) {
        if (error) *error = "no free automatic-search file name";
        return {};
    }
    if (!SaveSearchFile(JoinPath(folder, name), criteria, error)) return {};
    // The record is changed only after the file was saved, so a failed save leaves its old name
    // and marker.
    record.auto_search_name = name;
    record.auto_search_marker = core::FolderRecord::kAutoSearchValid;
    return name;
}

std::optional<SearchCriteria> LoadAutoSearch(const std::string& search_data, const core::FolderRecord& record) {
    return LoadSearchFile(AutoSearchPath(search_data, record));
}

void RemoveAutoSearch(const std::string& search_data, core::FolderRecord& record) {
    std::string path = AutoSearchPath(search_data, record);
    // A failed unlink is ignored; the record is cleared either way.
    if (!path.empty()) ::unlink(path.c_str());
    record.auto_search_name.clear();
    record.auto_search_marker = 0;
}

SearchCriteria AutoSearchFromText(std::string_view text) {
    SearchCriteria c;
    // Cut to 255 bytes so the term fits its 256-byte field with a terminating zero.
    c.terms[0].text = std::string(text.substr(0, SearchCriteria::kTermText - 1));
    c.terms[0].field = kFieldAllText;
    return c;
}

AutoSearchPlan PlanAutoSearch(const std::string& search_data, const core::FolderRecord& record) {
    AutoSearchPlan plan;
    auto criteria = LoadAutoSearch(search_data, record);
    if (!criteria || criteria->Empty()) return plan;
    plan.criteria = *criteria;
    plan.step = (criteria->option_bits & kOptionAskAutoSearch) ? AutoSearchStep::kAsk : AutoSearchStep::kRun;
    return plan;
}

int CreateConfiguredAutoSearches(const std::string& search_data, std::span<core::FolderRecord> records,
                                 std::minstd_rand& rng) {
    int made = 0;
    for (core::FolderRecord& r : records) {
        if (r.IsFree() || r.auto_search_text.empty()) continue;
        // The previous file of this record would otherwise pile up at every start.
        if (r.HasAutoSearch()) RemoveAutoSearch(search_data, r);
        // The text becomes a single all-text term; only records whose file was written are
        // counted.
        if (!CreateAutoSearch(search_data, r, AutoSearchFromText(r.auto_search_text), rng).empty()) ++made;
    }
    return made;
}

SearchCriteria UrgencySearch(int digit) {
    SearchCriteria c;
    c.terms[0].field = 10;
    // A digit 0..9 searches that value in field 10; any other value gives the fixed text shown.
    c.terms[0].text = digit >= 0 && digit <= 9 ? std::to_string(digit) : "0 OR xnoword";
    return c;
}

SearchCriteria FixtureSearch(std::string_view text) {
    SearchCriteria c;
    c.terms[0].field = 22;
    c.terms[0].text = std::string(text.substr(0, SearchCriteria::kTermText - 1));
    return c;
}

std::vector<std::string> LoadSearchHistory(core::IniStore& ini, const std::string& file) {
    std::vector<std::string> words;
    // Reads keys 128 down to 1 and skips missing ones, so gaps in the numbering close up; each
    // word is cut to 99 bytes.
    for (int i = 128; i >= 1; --i) {
        std::string w = ini.IniGetString(kSectionHistory, "SEARCHSTRING_" + std::to_string(i), "", file);
        if (w.empty()) continue;
        w.resize(std::min<std::size_t>(w.size(), 99));
        // Each word goes to the top of the list, so SEARCHSTRING_1 ends up first.
        words.insert(words.begin(), std::move(w));
    }
    return words;
}

bool SaveSearchHistory(core::IniStore& ini, const std::string& file, const std::vector<std::string>& words) {
    // The file is written anew, so words removed from the history leave no trace.
    std::string out = "[SEARCHSTRINGS]\r\n";
    // At most ten words are written, numbered from 1, and line breaks become spaces so a word
    // cannot start a new ini line.
    for (std::size_t i = 0; i < words.size() && i < 10; ++i) {
        std::string w = words[i].substr(0, 99);
        std::replace_if(
            w.begin(), w.end(), [](char ch) { return ch == '\r' || ch == '\n'; }, ' ');
        out += "SEARCHSTRING_" + std::to_string(i + 1) + "=" + w + "\r\n";
    }
    // The store must not answer later reads from the file it read before, nor
    // write that one back over this one: it lets go of every document first.
    ini.FlushIniFile();
    ini.IniCacheClear();
    return platform::ReplaceFileContents(file, out);
}

}  // namespace kavio::search
