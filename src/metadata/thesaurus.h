// The keyword and category thesaurus: a text file of one term per line, the
// number of leading tabs giving its depth, text from a "[" on being the term's
// tag. Terms keep their bytes as stored, so a save writes back what was read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kavio::core {
class IniStore;
}  // namespace kavio::core

namespace kavio::metadata {

struct ThesaurusTerm {
    int depth = 0;
    std::string text;  // the term as stored, up to its tag
    std::string tag;   // from the "[" on, empty when none

    // The term without the blanks between it and its tag.
    std::string Word() const;
};

struct ThesaurusOptions {
    bool use_all = true;         // copy every level from the root down to the picked term
    bool as_one_string = false;  // ... joined by blanks into one value
};

enum class ThesaurusKind { kKeywords, kCategories };

// The file of each kind in the working folder.
std::string ThesaurusPath(const std::string& work_folder, ThesaurusKind kind);
// The options file (LocalSettings/Thesaurus.ini, section OPTIONS).
std::string ThesaurusOptionsPath(const std::string& work_folder);
ThesaurusOptions LoadThesaurusOptions(core::IniStore& ini, const std::string& work_folder);
bool SaveThesaurusOptions(core::IniStore& ini, const std::string& work_folder, const ThesaurusOptions& options);

class Thesaurus {
public:
    // Reads lines ended by CR LF, LF or CR. A line more than one level deeper
    // than the one before is taken one level deeper, so every term has a parent.
    static Thesaurus Parse(std::string_view bytes);
    // One term per line, a tab per level, lines ended by CR LF.
    std::string Serialise() const;

    // Reads the file; an absent file is an empty thesaurus. False when unreadable.
    bool Load(const std::string& path, std::string* error = nullptr);
    // Copies the old file to the same name with the extension "bak", then
    // replaces it; both through a temporary file.
    bool Save(const std::string& path, std::string* error = nullptr) const;

    const std::vector<ThesaurusTerm>& terms() const { return terms_; }
    std::vector<ThesaurusTerm>& terms() { return terms_; }
    // The parent of a term, or -1 at the root.
    int Parent(std::size_t index) const;
    // The index past the last term of a term's subtree.
    std::size_t SubtreeEnd(std::size_t index) const;

    // The values a pick of a term gives to the field.
    std::vector<std::string> Pick(std::size_t index, const ThesaurusOptions& options) const;
    // The terms shown for a category: those whose tag starts with it (after
    // the "["), each with its subtree, in file order. An empty category shows all.
    std::vector<std::size_t> ShownForCategory(std::string_view category) const;
    // The first term whose word equals the text (for selecting the field's value), or -1.
    int Find(std::string_view word) const;

private:
    std::vector<ThesaurusTerm> terms_;
};

// The path with its extension replaced by "bak".
std::string BackupPath(const std::string& path);

}  // namespace kavio::metadata
