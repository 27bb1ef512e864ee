// The looser ways a query word may match a word of a caption: its phonetic
// key, words within an edit distance, wildcard patterns, and the archive's
// synonym list. Stemming is Xapian's Snowball stemmer and lives with the index.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kavio::indexd {

// The American Soundex key of a lower-case word ("robert" -> "r163"): the
// first letter and three digits. Accented Latin letters count as their base
// letter; a word without a letter a-z has no key ("").
std::string SoundexKey(std::string_view utf8_word);

// The edit distance a word of this many characters may be off by at a
// fuzziness level (0 off, 1 low, 2 medium, 3 high).
int FuzzyDistance(int level, std::size_t characters);

// Levenshtein distance between two UTF-8 words counted in characters, or
// limit + 1 once it is known to exceed limit.
int EditDistance(std::string_view a, std::string_view b, int limit);

// Number of characters of a UTF-8 word.
std::size_t CharacterCount(std::string_view utf8);

// True when the word has a "*" (any run) or "?" (one character) in it.
bool HasWildcard(std::string_view word);
// Matches a UTF-8 word against a pattern of literal characters, "*" and "?".
bool WildcardMatch(std::string_view pattern, std::string_view word);
// The literal characters before the first wildcard: every match starts with them.
std::string_view LiteralHead(std::string_view pattern);

// IM_CLIENT/SYNONYMS.TXT: one group of equivalent words or phrases per line,
// separated by commas; lines starting with "#" or ";" are notes. UTF-8, or
// Windows-1252 when the file is not valid UTF-8.
class SynonymList {
public:
    // Reads the file; a missing file is an empty list. False on a read error.
    bool Load(const std::string& path);
    void Parse(std::string_view text);
    // The other members of every group the phrase (index words joined by one
    // space) belongs to, each as its index words.
    std::vector<std::vector<std::string>> Alternatives(const std::vector<std::string>& words) const;
    bool empty() const { return groups_.empty(); }

private:
    std::vector<std::vector<std::vector<std::string>>> groups_;
    std::unordered_map<std::string, std::vector<std::size_t>> by_phrase_;
};

}  // namespace kavio::indexd
