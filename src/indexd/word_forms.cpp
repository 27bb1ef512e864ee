/*
 * Provides loose matching helpers for query words: a Soundex key for phonetic matching, a bounded
 * Levenshtein distance with per-level limits for fuzzy matching, glob-style wildcard matching, and
 * a synonym list read from a text file. Text is handled as Unicode code points decoded by Xapian's
 * UTF-8 iterator, so a multi-byte character counts as one. SynonymList keeps each line's members
 * as a group, plus an index from each member phrase to the groups that hold it. Parse or Load
 * fills both, and Alternatives reads them.
 */
#include "indexd/word_forms.h"

#include <xapian.h>

#include <algorithm>

#include "indexd/archive_index.h"
#include "metadata/iptc_record.h"
#include "platform/atomic_file.h"

namespace kavio::indexd {
namespace {

std::vector<unsigned> CodePoints(std::string_view utf8) {
    std::vector<unsigned> out;
    for (Xapian::Utf8Iterator it(utf8.data(), utf8.size()); it != Xapian::Utf8Iterator(); ++it) out.push_back(*it);
    return out;
}

// The base letter of a lower-case Latin-1 letter, 0 for anything else.
char BaseLetter(unsigned ch) {
    if (ch >= 'a' && ch <= 'z') return char(ch);
    // Code points below U+00DF other than a-z, upper-case letters included, have no base letter,
    // nor does anything above U+00FF; the table covers the range between.
    if (ch < 0xDF || ch > 0xFF) return 0;
    static const char kLatin1[] =
        "saaaaaaaceeeeiiii"
        "dnooooo"
        "\0"
        "ouuuuyty";  // U+00DF..U+00FF
    return kLatin1[ch - 0xDF];
}

char SoundexDigit(char letter) {
    switch (letter) {
        case 'b':
        case 'f':
        case 'p':
        case 'v': return '1';
        case 'c':
        case 'g':
        case 'j':
        case 'k':
        case 'q':
        case 's':
        case 'x':
        case 'z': return '2';
        case 'd':
        case 't': return '3';
        case 'l': return '4';
        case 'm':
        case 'n': return '5';
        case 'r': return '6';
        case 'h':
        case 'w': return 'h';  // neither a sound nor a separator
        default: return '0';   // vowels and y separate equal sounds
    }
}

// A structural check only: each lead byte's length class, and that the right number of
// continuation bytes follow it. Parse treats a file that fails as Windows-1252.
bool ValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

}  // namespace

// The first letter is kept as a letter and its digit seeds previous, so an equal sound right after
// it is dropped. Traced for "ashcraft": "a"; s gives "a2"; h is skipped without resetting
// previous; c repeats 2 and is dropped; r gives "a26"; a resets previous; f gives "a261".
// Characters without a base letter are skipped entirely.
std::string SoundexKey(std::string_view utf8_word) {
    std::string key;
    char previous = 0;
    for (unsigned ch : CodePoints(utf8_word)) {
        const char letter = BaseLetter(ch);
        if (!letter) continue;
        const char digit = SoundexDigit(letter);
        if (key.empty()) {
            key.push_back(letter);
            previous = digit;
            continue;
        }
        if (digit == 'h') continue;
        if (digit != '0' && digit != previous) key.push_back(digit);
        previous = digit;
        if (key.size() == 4) break;
    }
    if (key.empty()) return key;
    // Short keys are padded with zeros, so "lee" ends as "l000".
    key.resize(4, '0');
    return key;
}

// Longer words tolerate more edits: at level 2, a word of 6 characters may be off by 1, one of 9
// by 2, and one of 3 by none.
int FuzzyDistance(int level, std::size_t n) {
    switch (level) {
        case 1: return n >= 5 ? 1 : 0;
        case 2: return n >= 8 ? 2 : n >= 4 ? 1 : 0;
        case 3: return n >= 10 ? 3 : n >= 6 ? 2 : n >= 3 ? 1 : 0;
        default: return 0;
    }
}

// Counts every byte that is not a UTF-8 continuation byte, so "café" counts 4.
std::size_t CharacterCount(std::string_view utf8) {
    std::size_t n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

int EditDistance(std::string_view a_text, std::string_view b_text, int limit) {
    const std::vector<unsigned> a = CodePoints(a_text), b = CodePoints(b_text);
    const int diff = int(a.size()) - int(b.size());
    // Lengths further apart than the limit need more inserts than allowed, so no table is built.
    if (diff > limit || -diff > limit) return limit + 1;
    // Only one row of the Levenshtein table is kept; diagonal carries the previous row's value at
    // j - 1.
    std::vector<int> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = int(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        int best = row[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
            best = std::min(best, row[j]);
        }
        // A row's minimum never decreases in later rows, so once it exceeds the limit the result
        // can only be larger. For example, "kitten" and "sitting" at limit 2 return 3.
        if (best > limit) return limit + 1;
    }
    return std::min(row[b.size()], limit + 1);
}

bool HasWildcard(std::string_view word) { return word.find_first_of("*?") != std::string_view::npos; }

std::string_view LiteralHead(std::string_view pattern) { return pattern.substr(0, pattern.find_first_of("*?")); }

bool WildcardMatch(std::string_view pattern_text, std::string_view word_text) {
    const std::vector<unsigned> p = CodePoints(pattern_text), w = CodePoints(word_text);
    // Greedy matching with one backtrack point per "*": linear for the short words of a vocabulary.
    std::size_t pi = 0, wi = 0, star = std::string::npos, resume = 0;
    while (wi < w.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == w[wi])) {
            ++pi;
            ++wi;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            resume = wi;
        } else if (star != std::string::npos) {
            pi = star + 1;
            wi = ++resume;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

bool SynonymList::Load(const std::string& path) {
    groups_.clear();
    by_phrase_.clear();
    // The list is edited by hand; a megabyte is far beyond any real one.
    auto bytes = platform::ReadFile(path, 1 << 20);
    // A missing file leaves the cleared, empty list and counts as success; any other read error
    // returns false, with the list also empty.
    if (!bytes) return bytes.error().code == ErrorCode::kNotFound;
    Parse(*bytes);
    return true;
}

void SynonymList::Parse(std::string_view text) {
    std::string converted;
    // converted owns the re-encoded text, so the view stays valid through the loop.
    if (!ValidUtf8(text)) {
        converted = metadata::Cp1252ToUtf8(text);
        text = converted;
    }
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t first = line.find_first_not_of(" \t\r");
        // Leading spaces, tabs and carriage returns are skipped before looking for a note marker,
        // so an indented "#" line is also a note.
        if (first == std::string_view::npos || line[first] == '#' || line[first] == ';') continue;
        std::vector<std::vector<std::string>> group;
        while (!line.empty()) {
            const std::size_t comma = line.find(',');
            // Each comma-separated part becomes its index words. Parts with no words, and repeats
            // of an earlier part, are dropped, so a line "car, car" leaves one member and is then
            // skipped.
            std::vector<std::string> words = IndexWords(line.substr(0, comma));
            if (!words.empty() && std::find(group.begin(), group.end(), words) == group.end())
                group.push_back(std::move(words));
            line = comma == std::string_view::npos ? std::string_view() : line.substr(comma + 1);
        }
        if (group.size() < 2) continue;
        // A group's id is its position in groups_, and each member is keyed by its words joined
        // with single spaces. A phrase that appears on several lines maps to several ids.
        const std::size_t id = groups_.size();
        for (const auto& member : group) {
            std::string phrase;
            for (const std::string& w : member) phrase += (phrase.empty() ? "" : " ") + w;
            by_phrase_[phrase].push_back(id);
        }
        groups_.push_back(std::move(group));
    }
}

// The phrase key is built exactly as in Parse, so lookups match. The members of every group
// holding the phrase are gathered once each, leaving out the query phrase itself.
std::vector<std::vector<std::string>> SynonymList::Alternatives(const std::vector<std::string>& words) const {
    std::string phrase;
    for (const std::string& w : words) phrase += (phrase.empty() ? "" : " ") + w;
    std::vector<std::vector<std::string>> out;
    auto it = by_phrase_.find(phrase);
    if (it == by_phrase_.end()) return out;
    for (std::size_t id : it->second)
        for (const auto& member : groups_[id])
            if (member != words && std::find(out.begin(), out.end(), member) == out.end()) out.push_back(member);
    return out;
}

}  // namespace kavio::indexd
