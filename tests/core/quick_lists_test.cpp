/*
 * Tests the quick lists kept in LISTS.INI: separators, prefix lists, bylines, categories, sizes,
 * numbered caption lists and dependent lists tied to a parent caption list. LoadQuickLists reads
 * them through an IniStore and stops each numbered list at its first gap; SaveQuickLists writes
 * the whole set anew with fresh numbering and no comments. Helpers turn separators and named sizes
 * into their stored text and back, MergeFrom joins two sets, and LoadCropSizes reads a separate
 * size file. In the failing saves tested here the old file is kept.
 */
#include "core/quick_lists.h"

#include <gtest/gtest.h>

#include "config_test_util.h"
#include "core/ini_store.h"

namespace {

using kavio::core::NamedSize;
using kavio::core::QuickLists;

// The first test shows that a start load with no file begins the seeded hidden extensions with
// this list.
const std::array<std::string, 4> kDcs = {".C", ".M", ".Y", ".K"};

class QuickListsTest : public kavio_test::TempFolderTest {
protected:
    // Each test gets its own store, so cached files never carry over between tests.
    kavio::core::IniStore ini_;
};

TEST(QuickListSeparators, StoredFormAndReadBack) {
    struct Row {
        char c;
        const char* stored;
    };
    // Space, tab, control characters and NUL are stored as two decimal digits, space as 32 and tab
    // as 09; other printable characters, digits too, are stored as themselves.
    const Row rows[] = {
        {' ', "32"},    {'-', "-"},   {'_', "_"}, {'!', "!"}, {'\t', "09"},
        {'\x01', "01"}, {'\0', "00"}, {'7', "7"}, {'=', "="},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.c));
        EXPECT_EQ(kavio::core::FormatSeparator(row.c), row.stored);
        EXPECT_EQ(kavio::core::ParseSeparator(row.stored), row.c);
    }
    // Written by hand or by older versions.
    EXPECT_EQ(kavio::core::ParseSeparator("9"), '9');
    EXPECT_EQ(kavio::core::ParseSeparator(""), '\0');
    EXPECT_EQ(kavio::core::ParseSeparator("999"), '\0');
    EXPECT_EQ(kavio::core::ParseSeparator("99999999999999"), '\0');
}

TEST(QuickListSizes, ParseAndFormat) {
    struct Row {
        const char* text;
        NamedSize want;
        const char* written;
    };
    // The name is everything before the last =, and the rest splits at * into width and optional
    // height, so x=y=3 keeps x=y as the name; missing or non-numeric sizes read as 0, and writing
    // uses three decimals joined by " * ".
    const Row rows[] = {
        {"A4=21 * 29.7", {"A4", 21, 29.7}, "A4=21.000 * 29.700"},
        {"Column=5.25", {"Column", 5.25, std::nullopt}, "Column=5.250"},
        {"Half=10*5", {"Half", 10, 5}, "Half=10.000 * 5.000"},
        {"x=y=3", {"x=y", 3, std::nullopt}, "x=y=3.000"},
        {"NoNumber=abc", {"NoNumber", 0, std::nullopt}, "NoNumber=0.000"},
        {"plain", {"plain", 0, std::nullopt}, "plain=0.000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const NamedSize s = kavio::core::ParseNamedSize(row.text);
        EXPECT_EQ(s.name, row.want.name);
        EXPECT_DOUBLE_EQ(s.width, row.want.width);
        EXPECT_EQ(s.height.has_value(), row.want.height.has_value());
        if (s.height && row.want.height) {
            EXPECT_DOUBLE_EQ(*s.height, *row.want.height);
        }
        EXPECT_EQ(kavio::core::FormatNamedSize(s), row.written);
    }
}

TEST_F(QuickListsTest, MissingFileAtStartSeedsHiddenExtensions) {
    const std::string path = Path("LISTS.INI");
    // At start with no file, the given extensions are followed by txt, exe and tmp, seven in all,
    // so the last is written as HIDEEXT_7=tmp.
    QuickLists q = kavio::core::LoadQuickLists(ini_, path, true, {".C", ".M", ".Y", ".BLK"});
    EXPECT_EQ(q.hidden_extensions, (std::vector<std::string>{".C", ".M", ".Y", ".BLK", "txt", "exe", "tmp"}));
    ini_.FlushIniFile();
    EXPECT_NE(Read(path).find("HIDEEXT_7=tmp"), std::string::npos);

    // Not at start, a missing file stays missing.
    kavio::core::IniStore ini2;
    // Not at start, the missing file gives empty lists and the flush creates nothing.
    QuickLists none = kavio::core::LoadQuickLists(ini2, Path("OTHER.INI"), false, kDcs);
    ini2.FlushIniFile();
    EXPECT_TRUE(none.hidden_extensions.empty());
    EXPECT_FALSE(Exists(Path("OTHER.INI")));
}

TEST_F(QuickListsTest, ReadStopsAtFirstGapAndRewriteRenumbers) {
    // The file has a gap in PREFIX1, an empty BYLINE_2, no SEPARATOR3, caption keys with arbitrary
    // names, a dependent list with two codes and one malformed key, and a dependent list for
    // caption 40, which has no list of its own.
    const std::string path = Write("LISTS.INI",
                                   "; my comment\r\n"
                                   "[PREFIXSEPARATION]\r\nSEPARATOR1=32\r\nSEPARATOR2=-\r\n"
                                   "[PREFIX1]\r\nPREFIX1_1=Sport=SP\r\nPREFIX1_3=Lost=LO\r\n"
                                   "[BYLINES]\r\nBYLINE_1=Ann\r\nBYLINE_2=\r\nBYLINE_3=Bob\r\n"
                                   "[SIZE]\r\nSIZE_1=A4=21 * 29.7\r\nSIZE_2=Col=5\r\n"
                                   "[IPTCSTRINGS_15]\r\nfree=SPO=Sport\r\nSTRING_9=POL=Politics\r\nx=SPO=Sport\r\n"
                                   "[IPTCSTRINGS_15_20]\r\nSTRING_SPO_0=Football\r\nSTRING_SPO_1=Tennis\r\n"
                                   "STRING_POL_0=Elections\r\nbad=ignored\r\n"
                                   "[IPTCSTRINGS_40_20]\r\nSTRING_A_0=no parent list\r\n");
    QuickLists q = kavio::core::LoadQuickLists(ini_, path, true, kDcs);
    // A separator missing from the file reads as NUL.
    EXPECT_EQ(q.separators[0], ' ');
    EXPECT_EQ(q.separators[1], '-');
    EXPECT_EQ(q.separators[2], '\0');
    // PREFIX1_3 is never reached because PREFIX1_2 is missing, and the empty BYLINE_2 ends the
    // bylines before Bob.
    EXPECT_EQ(q.prefixes[0], (std::vector<std::string>{"Sport=SP"}));
    EXPECT_EQ(q.bylines, (std::vector<std::string>{"Ann"}));
    ASSERT_EQ(q.sizes.size(), 2u);
    // The values come in file order whatever the key names, and the repeated SPO=Sport under key x
    // is not there twice.
    EXPECT_EQ(q.caption_lists[15], (std::vector<std::string>{"SPO=Sport", "POL=Politics"}));
    // Only caption 15's dependent list is kept; its SPO entry holds Football and Tennis, and the
    // malformed key adds nothing.
    ASSERT_EQ(q.dependent_lists.size(), 1u);
    EXPECT_EQ(q.dependent_lists[0].entries.size(), 2u);
    EXPECT_EQ(q.dependent_lists[0].entries[0].second, (std::vector<std::string>{"Football", "Tennis"}));
    EXPECT_TRUE(q.hidden_extensions.empty());  // the file exists, so nothing is seeded

    q.bylines.push_back("Cy");
    // The save rewrites the whole file: the comment and the entries never read, such as Lost, are
    // gone, and Cy after Ann becomes BYLINE_2.
    ASSERT_TRUE(kavio::core::SaveQuickLists(ini_, path, q));
    const std::string text = Read(path);
    EXPECT_EQ(text.find("my comment"), std::string::npos);
    EXPECT_NE(text.find("SEPARATOR1=32\r\n"), std::string::npos);
    EXPECT_NE(text.find("SEPARATOR2=-\r\n"), std::string::npos);
    EXPECT_NE(text.find("BYLINE_2=Cy\r\n"), std::string::npos);
    EXPECT_EQ(text.find("Lost"), std::string::npos);
    // Sizes are written back in the three-decimal form even though the file held 21 * 29.7 and 5.
    EXPECT_NE(text.find("SIZE_1=A4=21.000 * 29.700\r\n"), std::string::npos);
    EXPECT_NE(text.find("SIZE_2=Col=5.000\r\n"), std::string::npos);
    EXPECT_NE(text.find("STRING_SPO_1=Tennis\r\n"), std::string::npos);

    // The same store reads the new file, not a stale copy, and the lists round-trip.
    kavio::core::IniStore fresh;
    // The store that did the save must read the new file and match what a fresh store reads.
    EXPECT_EQ(kavio::core::LoadQuickLists(ini_, path, false, kDcs), q);
    EXPECT_EQ(kavio::core::LoadQuickLists(fresh, path, false, kDcs), q);
}

TEST_F(QuickListsTest, ListCapsAndUnsafeValuesOnWrite) {
    QuickLists q;
    // 600 prefixes and 200 categories are more than the caps allow, so the reload holds
    // kMaxPrefixItems and kMaxItems entries.
    for (int i = 0; i < 600; ++i) q.prefixes[1].push_back("p" + std::to_string(i));
    for (int i = 0; i < 200; ++i) q.categories.push_back("c" + std::to_string(i));
    // The CR LF comes back as a single backslash, and the empty byline is not written, so it
    // cannot end the list before after empty.
    q.bylines = {"two\r\nlines", "", "after empty"};
    // The entry whose code is A_B does not come back after the save; only OK does.
    q.dependent_lists.push_back({15, 20, {{"A_B", {"lost"}}, {"OK", {"kept"}}}});
    q.caption_lists[15] = {"A_B", "OK"};
    const std::string path = Path("LISTS.INI");
    ASSERT_TRUE(kavio::core::SaveQuickLists(ini_, path, q));
    QuickLists back = kavio::core::LoadQuickLists(ini_, path, false, kDcs);
    EXPECT_EQ(back.prefixes[1].size(), QuickLists::kMaxPrefixItems);
    EXPECT_EQ(back.categories.size(), QuickLists::kMaxItems);
    EXPECT_EQ(back.bylines, (std::vector<std::string>{"two\\lines", "after empty"}));
    ASSERT_EQ(back.dependent_lists.size(), 1u);
    ASSERT_EQ(back.dependent_lists[0].entries.size(), 1u);
    EXPECT_EQ(back.dependent_lists[0].entries[0].first, "OK");
}

TEST_F(QuickListsTest, SaveIntoMissingFolderFailsAndHostileFileLoads) {
    // Unlike a plain IniStore flush, this save does not create the missing folders and fails.
    EXPECT_FALSE(kavio::core::SaveQuickLists(ini_, Path("no/such/LISTS.INI"), QuickLists{}));

    // The file holds a 200000-character value, numbers far too large, 0 and 0xff bytes,
    // out-of-range floats in a size and 2000 repeats of one section name.
    std::string hostile = "[PREFIX1]\r\nPREFIX1_1=";
    hostile += std::string(200000, 'x');
    hostile += "\r\n[IPTCSTRINGS_99999999999_5]\r\nSTRING__1=x\r\n[IPTCSTRINGS_1_2]\r\nSTRING_a_99999999999=y\r\n";
    // The explicit length keeps the leading NUL inside the string.
    hostile += std::string("\0\xff\r[SIZE]\nSIZE_1=\xff=1e308 * -1e999\n", 33);
    for (int i = 0; i < 2000; ++i) hostile += "[IPTCSTRINGS_1]\nSTRING_1=v" + std::to_string(i) + "\n";
    const std::string path = Write("LISTS.INI", hostile);
    // The load must not crash, the long prefix comes back whole, and save then load gives equal
    // lists.
    QuickLists q = kavio::core::LoadQuickLists(ini_, path, true, kDcs);
    EXPECT_EQ(q.prefixes[0].size(), 1u);
    EXPECT_EQ(q.prefixes[0][0].size(), 200000u);  // nothing cut
    ASSERT_TRUE(kavio::core::SaveQuickLists(ini_, path, q));
    EXPECT_EQ(kavio::core::LoadQuickLists(ini_, path, false, kDcs), q);
}

TEST_F(QuickListsTest, FailedRewriteKeepsTheOldFile) {
    // A folder in the way of the file: the rename fails and is reported.
    Write("dir/LISTS.INI/keep", "k");
    // A folder holding a file stands at the target path, so the save fails and leaves that file as
    // it was.
    EXPECT_FALSE(kavio::core::SaveQuickLists(ini_, Path("dir/LISTS.INI"), QuickLists{}));
    EXPECT_EQ(Read(Path("dir/LISTS.INI/keep")), "k");

    if (::geteuid() == 0) GTEST_SKIP() << "root may write into a read-only folder";
    const std::string old_text = "[BYLINES]\r\nBYLINE_1=Ann\r\n";
    const std::string path = Write("ro/LISTS.INI", old_text);
    QuickLists q = kavio::core::LoadQuickLists(ini_, path, false, kDcs);
    q.bylines = {"Changed"};
    // With the folder read-only the save fails, and once permissions are restored the old text is
    // still there.
    std::filesystem::permissions(Path("ro"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_FALSE(kavio::core::SaveQuickLists(ini_, path, q));
    std::filesystem::permissions(Path("ro"), std::filesystem::perms::owner_all);
    EXPECT_EQ(Read(path), old_text);
}

// MergeFrom adds only items this set lacks: Bob is not repeated, k1 stays once in caption 25,
// caption 26 and the size list are taken over, and the unset first separator takes b's '-'.
TEST_F(QuickListsTest, MergeAddsMissingItemsOnly) {
    QuickLists a, b;
    a.bylines = {"Ann", "Bob"};
    b.bylines = {"Bob", "Cy"};
    b.separators = {'-', '\0', '\0'};
    a.caption_lists[25] = {"k1"};
    b.caption_lists[25] = {"k1", "k2"};
    b.caption_lists[26] = {"z"};
    b.sizes = {{"A4", 21, 29.7}};
    a.MergeFrom(b);
    EXPECT_EQ(a.bylines, (std::vector<std::string>{"Ann", "Bob", "Cy"}));
    EXPECT_EQ(a.separators[0], '-');
    EXPECT_EQ(a.caption_lists[25], (std::vector<std::string>{"k1", "k2"}));
    EXPECT_EQ(a.caption_lists[26], (std::vector<std::string>{"z"}));
    EXPECT_EQ(a.sizes.size(), 1u);
    // List points to a string list by index; sizes are not strings, so kSizes gives null, and
    // caption lists sit at kCaptionBase plus their number.
    EXPECT_EQ(*a.List(QuickLists::kBylines), a.bylines);
    EXPECT_EQ(a.List(QuickLists::kSizes), nullptr);
    EXPECT_EQ(a.List(QuickLists::kCaptionBase + 26)->size(), 1u);
}

TEST_F(QuickListsTest, CropSizes) {
    // A missing crop file gives no value at all, not an empty list.
    EXPECT_FALSE(kavio::core::LoadCropSizes(ini_, Path("CROPSIZE.INI")).has_value());
    std::string text = "[SIZE]\r\n";
    for (int i = 1; i <= 130; ++i) text += "SIZE_" + std::to_string(i) + "=s" + std::to_string(i) + "=1 * 2\r\n";
    // 130 entries are capped at kMaxCropSizes, and the first keeps name s1 with width 1 and height
    // 2.
    auto sizes = kavio::core::LoadCropSizes(ini_, Write("CROPSIZE.INI", text));
    ASSERT_TRUE(sizes.has_value());
    EXPECT_EQ(sizes->size(), QuickLists::kMaxCropSizes);
    EXPECT_EQ((*sizes)[0], (NamedSize{"s1", 1, 2}));
}

}  // namespace

namespace {

TEST(QuickListCategories, EntriesShowTheCodeCutToThreeCharacters) {
    struct Row {
        const char* stored;
        const char* shown;
    };
    // The display form splits at the first =, trims blanks and cuts the code to three characters,
    // so a=b=cdef shows code b=c; text without = is shown as it is.
    const Row rows[] = {
        {"Sport=SPO", "Sport = SPO"},  {"Politics=POLITICS", "Politics = POL"},
        {"Arts = ACE ", "Arts = ACE"}, {"Weather=WE", "Weather = WE"},
        {"No code", "No code"},        {"=", " = "},
        {"a=b=cdef", "a = b=c"},
    };
    for (const Row& row : rows) EXPECT_EQ(kavio::core::CategoryListEntry(row.stored), row.shown) << row.stored;
}

TEST_F(QuickListsTest, CategoryValuesSurviveARewriteUncut) {
    const std::string path = Path("LISTS.INI");
    // Writing through the store puts the uncut code in the file before the load.
    ini_.IniSetString("CATEGORIES", "CATEGORY_1", "Politics=POLITICS", path);
    ini_.FlushIniFile();
    QuickLists q = kavio::core::LoadQuickLists(ini_, path, false, kDcs);
    ASSERT_TRUE(kavio::core::SaveQuickLists(ini_, path, q));
    kavio::core::IniStore fresh;
    const QuickLists again = kavio::core::LoadQuickLists(fresh, path, false, kDcs);
    ASSERT_EQ(again.categories.size(), 1u);
    // The three-character cut is only for display; a load and save keep the stored value whole.
    EXPECT_EQ(again.categories[0], "Politics=POLITICS");
}

}  // namespace
