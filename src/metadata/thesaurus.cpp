/*
 * Reads, queries and writes the tab-indented thesaurus file and its two options. Parse turns the
 * bytes into a flat list of terms in file order, each with a depth, and the tree exists only
 * through those depths: Parent, SubtreeEnd, Pick and ShownForCategory all derive structure by
 * comparing depths of neighbouring entries. Load and Save use the platform file helpers with a 64
 * MiB read bound, and Save writes the backup before touching the main file. The options are kept
 * in an INI file and flushed on every save.
 */
#include "metadata/thesaurus.h"

#include <algorithm>

#include "core/ini_store.h"
#include "platform/atomic_file.h"

namespace kavio::metadata {

namespace {

constexpr std::string_view kOptionsSection = "OPTIONS";
// 64 << 20 is 67,108,864 bytes, the bound for both loading and the backup copy.
constexpr std::size_t kMaxThesaurusBytes = 64u << 20;

}  // namespace

std::string ThesaurusTerm::Word() const {
    // Only trailing blanks and tabs go; leading tabs were already taken off by Parse as the depth,
    // so "Dogs  " gives "Dogs".
    std::string word = text;
    while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.pop_back();
    return word;
}

std::string ThesaurusPath(const std::string& work_folder, ThesaurusKind kind) {
    return work_folder + "/Thesaurus/" + (kind == ThesaurusKind::kKeywords ? "KeywordList.txt" : "CategoryList.txt");
}

std::string ThesaurusOptionsPath(const std::string& work_folder) {
    return work_folder + "/LocalSettings/Thesaurus.ini";
}

ThesaurusOptions LoadThesaurusOptions(core::IniStore& ini, const std::string& work_folder) {
    const std::string path = ThesaurusOptionsPath(work_folder);
    ThesaurusOptions options;
    // Any stored value other than "0" counts as on, so a missing or odd USEALL keeps use_all on,
    // while ASONESTRING defaults to off.
    options.use_all = ini.IniGetString(kOptionsSection, "USEALL", "1", path) != "0";
    options.as_one_string = ini.IniGetString(kOptionsSection, "ASONESTRING", "0", path) != "0";
    return options;
}

bool SaveThesaurusOptions(core::IniStore& ini, const std::string& work_folder, const ThesaurusOptions& options) {
    const std::string path = ThesaurusOptionsPath(work_folder);
    bool ok = ini.IniSetString(kOptionsSection, "USEALL", options.use_all ? "1" : "0", path);
    // The call comes before "&& ok" so the second write is made even after the first failed, and
    // the flush also runs either way.
    ok = ini.IniSetString(kOptionsSection, "ASONESTRING", options.as_one_string ? "1" : "0", path) && ok;
    return ini.FlushIniFile() && ok;
}

Thesaurus Thesaurus::Parse(std::string_view bytes) {
    Thesaurus t;
    // Starting at -1 clamps the first line to depth min(tabs, 0) = 0.
    int previous = -1;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(pos, end - pos);
        pos = end;
        // CR LF is taken as one break, a lone CR or LF as one; a final break ends the loop without
        // adding an empty term, but an empty line inside the text does become an empty term.
        if (pos < bytes.size() && bytes[pos] == '\r') {
            ++pos;
            if (pos < bytes.size() && bytes[pos] == '\n') ++pos;
        } else if (pos < bytes.size()) {
            ++pos;  // a bare LF
        }

        ThesaurusTerm term;
        std::size_t tabs = 0;
        while (tabs < line.size() && line[tabs] == '\t') ++tabs;
        // Example: after a term of depth 0, a line with three tabs gets min(3, 1) = 1, and that
        // clamped depth, not the tab count, becomes previous.
        term.depth = std::min(static_cast<int>(tabs), previous + 1);
        line.remove_prefix(tabs);
        const std::size_t bracket = line.find('[');
        // Without "[" the substr takes the whole line and the tag stays empty; with one, the tag
        // keeps the "[" itself.
        term.text = std::string(line.substr(0, bracket));
        if (bracket != std::string_view::npos) term.tag = std::string(line.substr(bracket));
        previous = term.depth;
        t.terms_.push_back(std::move(term));
    }
    return t;
}

std::string Thesaurus::Serialise() const {
    std::string out;
    for (const ThesaurusTerm& term : terms_) {
        // The clamped depth is written back, so a line that was over-indented is saved with the
        // corrected number of tabs.
        out.append(static_cast<std::size_t>(term.depth), '\t');
        out += term.text;
        out += term.tag;
        out += "\r\n";
    }
    return out;
}

bool Thesaurus::Load(const std::string& path, std::string* error) {
    Result<std::string> bytes = platform::ReadFile(path, kMaxThesaurusBytes);
    if (!bytes) {
        if (bytes.error().code == ErrorCode::kNotFound) {
            // Only a missing file clears the terms; any other failure leaves the current terms as
            // they were.
            terms_.clear();
            return true;
        }
        if (error) *error = bytes.error().Describe();
        return false;
    }
    *this = Parse(*bytes);
    return true;
}

bool Thesaurus::Save(const std::string& path, std::string* error) const {
    platform::ReplaceOptions options;
    options.create_folders = true;
    Result<std::string> old = platform::ReadFile(path, kMaxThesaurusBytes);
    if (old) {
        // A failed backup stops the save before the main file is replaced.
        if (!platform::ReplaceFileContents(BackupPath(path), *old, options, error)) return false;
    } else if (old.error().code != ErrorCode::kNotFound) {
        // A file we cannot read must not be replaced without its backup.
        if (error) *error = old.error().Describe();
        return false;
    }
    return platform::ReplaceFileContents(path, Serialise(), options, error);
}

int Thesaurus::Parent(std::size_t index) const {
    if (index >= terms_.size()) return -1;
    const int depth = terms_[index].depth;
    // Walks backwards to the nearest earlier term of smaller depth; for depths 0, 1, 2, 1,
    // Parent(3) is 0 and Parent(0) is -1.
    for (std::size_t i = index; i-- > 0;)
        if (terms_[i].depth < depth) return static_cast<int>(i);
    return -1;
}

std::size_t Thesaurus::SubtreeEnd(std::size_t index) const {
    std::size_t end = index + 1;
    while (end < terms_.size() && terms_[end].depth > terms_[index].depth) ++end;
    return end;
}

std::vector<std::string> Thesaurus::Pick(std::size_t index, const ThesaurusOptions& options) const {
    if (index >= terms_.size()) return {};
    if (!options.use_all) return {terms_[index].Word()};
    std::vector<std::string> path;
    // Climbs from the term to the root inserting at the front, so the path is root first: Animals,
    // Dogs, Terrier, or "Animals Dogs Terrier" when joined.
    for (int i = static_cast<int>(index); i >= 0; i = Parent(static_cast<std::size_t>(i)))
        path.insert(path.begin(), terms_[static_cast<std::size_t>(i)].Word());
    if (!options.as_one_string) return path;
    std::string joined;
    for (const std::string& level : path) {
        if (!joined.empty()) joined += ' ';
        joined += level;
    }
    return {joined};
}

std::vector<std::size_t> Thesaurus::ShownForCategory(std::string_view category) const {
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < terms_.size();) {
        const std::string& tag = terms_[i].tag;
        // Position 0 of the tag is skipped as the "[" and the category is compared as a prefix:
        // tag "[Sport]" (7 bytes) matches "Sport" (5) and also "Sp".
        const bool match = category.empty() || (tag.size() > category.size() &&
                                                std::string_view(tag).substr(1, category.size()) == category);
        if (!match) {
            ++i;
            continue;
        }
        const std::size_t end = SubtreeEnd(i);
        // The whole subtree of a match is added and skipped over, so its descendants are not
        // tested again and no index appears twice.
        for (; i < end; ++i) shown.push_back(i);
    }
    return shown;
}

int Thesaurus::Find(std::string_view word) const {
    for (std::size_t i = 0; i < terms_.size(); ++i)
        if (terms_[i].Word() == word) return static_cast<int>(i);
    return -1;
}

std::string BackupPath(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot only counts after the last slash: "a/b.c/list" gives "a/b.c/list.bak",
    // "x/KeywordList.txt" gives "x/KeywordList.bak".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".bak";
    return path.substr(0, dot) + ".bak";
}

}  // namespace kavio::metadata
