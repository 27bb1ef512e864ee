/*
 * Exercises the word-matching helpers: Soundex keys, fuzzy edit limits and edit distance, wildcard
 * matching with its literal head, synonym groups parsed from text, and relative insert-date codes.
 * Each test is table-driven and compares a function's output on fixed input with the expected
 * value.
 */
#include "indexd/word_forms.h"

#include <gtest/gtest.h>

#include "indexd/archive_index.h"

namespace kavio::indexd {
namespace {

TEST(WordForms, SoundexKeysFollowTheAmericanRules) {
    // Keys are lowercase. ç is keyed as c, so ça gives c000, and a word of digits only gives an
    // empty key.
    const std::pair<const char*, const char*> kCases[] = {
        {"robert", "r163"},  {"rupert", "r163"},  {"rubin", "r150"},    {"ashcraft", "a261"},  // h does not separate
        {"tymczak", "t522"}, {"pfister", "p236"}, {"honeyman", "h555"}, {"lee", "l000"},
        {"müller", "m460"},  {"mueller", "m460"}, {"2024", ""},         {"ça", "c000"},
    };
    for (const auto& [word, key] : kCases) EXPECT_EQ(SoundexKey(word), key) << word;
}

TEST(WordForms, FuzzyDistancesGrowWithLevelAndLength) {
    struct Case {
        int level;
        std::size_t length;
        int distance;
    };
    // The allowed distance is 0 on level 0 and for short words, and rises with length up to the
    // level: on level 3, lengths 3, 6 and 10 allow 1, 2 and 3 edits.
    const Case kCases[] = {{0, 12, 0}, {1, 4, 0}, {1, 5, 1}, {1, 20, 1}, {2, 3, 0}, {2, 4, 1},
                           {2, 8, 2},  {3, 2, 0}, {3, 3, 1}, {3, 6, 2},  {3, 10, 3}};
    for (const Case& c : kCases) EXPECT_EQ(FuzzyDistance(c.level, c.length), c.distance) << c.level << "/" << c.length;
    EXPECT_EQ(EditDistance("harbour", "harbor", 2), 1);
    EXPECT_EQ(EditDistance("harbour", "habrour", 2), 2);  // a swap is two edits
    EXPECT_EQ(EditDistance("kiel", "kiel", 0), 0);
    EXPECT_EQ(EditDistance("straße", "strasse", 3), 2);  // counted in characters, not bytes
    // The third argument is a limit; a true distance beyond it comes back as the limit plus one,
    // here 3.
    EXPECT_EQ(EditDistance("boat", "harbour", 2), 3);    // stops past the limit
}

TEST(WordForms, WildcardsMatchCharactersAndRuns) {
    // ? stands for exactly one character, multi-byte ö included, and * stands for any run,
    // possibly empty.
    const std::tuple<const char*, const char*, bool> kCases[] = {
        {"h?rbour", "harbour", true}, {"h?rbour", "hrbour", false}, {"ha*ur", "harbour", true},
        {"ha*ur", "hour", false},     {"*boat", "boat", true},      {"s*l*", "sailing", true},
        {"s?l", "söl", true},         {"a*b*c", "aXbYbZc", true},   {"a*b*c", "aXbYbZ", false},
    };
    for (const auto& [pattern, word, match] : kCases)
        EXPECT_EQ(WildcardMatch(pattern, word), match) << pattern << " " << word;
    // LiteralHead returns the text before the first wildcard, which is empty when the pattern
    // starts with one.
    EXPECT_EQ(LiteralHead("ha*ur"), "ha");
    EXPECT_EQ(LiteralHead("?x"), "");
}

TEST(WordForms, SynonymGroupsLinkWordsAndPhrases) {
    SynonymList list;
    // Lines starting with # or ; are skipped and entries are split at commas and trimmed. CRLF
    // endings are accepted, a one-word line forms no group, and the last line is Windows-1252
    // bytes.
    list.Parse("# cars\ncar, Automobile,motor car\n; note\nboat,ship\r\nship , vessel\nlonely\n\xE9t\xE9, summer\n");
    using Alts = std::vector<std::vector<std::string>>;
    // Results are lowercased, leave out the queried form itself, and give multi-word entries back
    // split into words.
    EXPECT_EQ(list.Alternatives({"car"}), (Alts{{"automobile"}, {"motor", "car"}}));
    EXPECT_EQ(list.Alternatives({"motor", "car"}), (Alts{{"car"}, {"automobile"}}));
    EXPECT_EQ(list.Alternatives({"ship"}), (Alts{{"boat"}, {"vessel"}}));  // a word in two groups
    EXPECT_EQ(list.Alternatives({"lonely"}), Alts{});
    EXPECT_EQ(list.Alternatives({"summer"}), (Alts{{"été"}}));  // Windows-1252 file
}

TEST(WordForms, InsertDateCodesCountDaysFromToday) {
    EXPECT_EQ(InsertDate("%%INSDATE", 20240301), 20240301);
    // Offsets count calendar days across month ends, year ends and leap days: 20240301 minus one
    // is 20240229.
    EXPECT_EQ(InsertDate("%%INSDATE-1", 20240301), 20240229);
    EXPECT_EQ(InsertDate("%%INSDATE-365", 20240301), 20230302);
    EXPECT_EQ(InsertDate("%%INSDATE+31", 20241215), 20250115);
    // Refused: a sign with no digits, digits with no sign, letters, an offset too large, a plain
    // date, and another code.
    for (const char* bad : {"%%INSDATE-", "%%INSDATE7", "%%INSDATE-x", "%%INSDATE-999999", "20240101", "%%DATE"})
        EXPECT_FALSE(InsertDate(bad, 20240301)) << bad;
}

}  // namespace
}  // namespace kavio::indexd
