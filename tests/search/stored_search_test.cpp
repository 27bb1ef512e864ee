/*
 * Tests stored searches and local quick find. It covers the previous-search file across restarts,
 * safe names for stored and automatic search files, configured automatic searches with the step
 * planned per record, and the fixed urgency and fixture queries. It also covers listing and
 * loading search files, the search history file, QuickFind over in-memory captions, the on-disk
 * caption cache, and the command-line tool searching a folder. Caption builds the caption bytes
 * and CaptionedJpeg wraps them into small JPEG files, so the same bytes feed the in-memory and
 * tool checks.
 */
#include <gtest/gtest.h>

#include "search/local_search.h"
#include "search/stored_searches.h"
#include "search_test_util.h"

namespace kavio::search {
namespace {

class StoredSearchTest : public test::SearchTest {};

// Criteria holding only a first-term text, which is what previous searches show as the label.
SearchCriteria Named(const std::string& text) {
    SearchCriteria c;
    c.terms[0].text = text;
    return c;
}

TEST_F(StoredSearchTest, PreviousSearchesKeepOneSlotPerSearchAcrossRestarts) {
    const std::string file = dir_ + "/SearchData/PREVSEARCH.DAT";
    {
        PreviousSearches prev(file);
        prev.Load();
        ASSERT_TRUE(prev.Remember(Named("harbour")));
        ASSERT_TRUE(prev.Remember(Named("boats")));
        SearchCriteria attr;
        attr.date = 1;
        attr.date1 = "20240101";
        ASSERT_TRUE(prev.Remember(attr));
        // The same search again moves to the top, and the file says so.
        ASSERT_TRUE(prev.Remember(Named("harbour")));
    }
    // The file size after three distinct searches, one of them remembered twice.
    EXPECT_EQ(Read(file).size(), 23720u);
    PreviousSearches again(file);
    again.Load();
    // Newest first: the repeated harbour moved up without adding a fourth entry, and the search
    // with no term text is labelled Attribute Search.
    EXPECT_EQ(again.Labels(), (std::vector<std::string>{"harbour", "Attribute Search", "boats"}));
    EXPECT_EQ(again.Get(0)->terms[0].text, "harbour");
    // Index 3 is past the three entries, so Get returns nothing.
    EXPECT_FALSE(again.Get(3));

    // Ten more distinct searches push out all three earlier ones and leave ten.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(again.Remember(Named("s" + std::to_string(i))));
    PreviousSearches third(file);
    third.Load();
    auto labels = third.Labels();
    ASSERT_EQ(labels.size(), 10u);
    EXPECT_EQ(labels.front(), "s9");
    EXPECT_EQ(labels.back(), "s0");  // the eleventh distinct search dropped the oldest
}

TEST_F(StoredSearchTest, NamesAreSafeAndAutomaticSearchesNeverCollide) {
    EXPECT_EQ(SafeFileName("A/B"), "A_B");
    // Quote, star, question mark, angle brackets, bar and the control byte each become '_'; the
    // colon survives as the second character while the last one becomes '_', so 11 characters go
    // in and 11 come out.
    EXPECT_EQ(SafeFileName("C:\"x*?<>|\x01:"), "C:_x_______");
    EXPECT_EQ(StoredSearchFileName(""), "");
    // An empty name and one starting with two dots give no file name, and a name that climbs gives
    // no path. Slashes inside a name become '_', so a/../b stays one file inside dir_.
    EXPECT_EQ(StoredSearchFileName("..hidden"), "");
    EXPECT_EQ(LocalStoredSearchPath(dir_, "../up"), "");
    EXPECT_EQ(LocalStoredSearchPath(dir_, "a/../b"), dir_ + "/a_.._b.SSS");

    core::FolderRecord rec;
    rec.name = "A/B";
    std::minstd_rand rng(1);
    // Each name is the record's safe name, a number from 0 to 999 drawn from rng, and .SSS; rng
    // advances between calls, so the two names differ.
    const std::string first = CreateAutoSearch(dir_, rec, Named("boats"), rng);
    const std::string second = CreateAutoSearch(dir_, rec, Named("ships"), rng);
    for (const std::string& name : {first, second}) {
        ASSERT_TRUE(name.starts_with("A_B") && name.ends_with(".SSS")) << name;
        int n = std::atoi(name.c_str() + 3);
        EXPECT_TRUE(n >= 0 && n <= 999);
    }
    EXPECT_NE(first, second);
    // The record keeps only the latest name, marked valid, while the first file stays on disk.
    EXPECT_EQ(rec.auto_search_name, second);
    EXPECT_EQ(rec.auto_search_marker, core::FolderRecord::kAutoSearchValid);
    EXPECT_EQ(LoadAutoSearch(dir_, rec)->terms[0].text, "ships");
    EXPECT_TRUE(Exists(dir_ + "/AutoSearch/" + first));
    RemoveAutoSearch(dir_, rec);
    EXPECT_FALSE(LoadAutoSearch(dir_, rec));
    EXPECT_FALSE(Exists(dir_ + "/AutoSearch/" + second));
    // A stored name that climbs out of the folder gives no path even with a valid marker.
    rec.auto_search_name = "../../etc";
    rec.auto_search_marker = core::FolderRecord::kAutoSearchValid;
    EXPECT_EQ(AutoSearchPath(dir_, rec), "");
}

TEST_F(StoredSearchTest, ConfiguredAutomaticSearchesAndFixedSearches) {
    std::array<core::FolderRecord, 3> records;
    records[1].path = "/pics";
    records[1].name = "Desk";
    records[1].auto_search_text = "harbour";
    records[2].path = "/other";
    std::minstd_rand rng(3);
    // Only record 1 has auto_search_text, so exactly one search is created.
    EXPECT_EQ(CreateConfiguredAutoSearches(dir_, records, rng), 1);
    EXPECT_EQ(LoadAutoSearch(dir_, records[1])->terms[0].text, "harbour");
    EXPECT_FALSE(records[2].HasAutoSearch());
    // A record with an automatic search plans to run it, one without shows everything, and a saved
    // search carrying kOptionAskAutoSearch asks first.
    EXPECT_EQ(PlanAutoSearch(dir_, records[1]).step, AutoSearchStep::kRun);
    EXPECT_EQ(PlanAutoSearch(dir_, records[2]).step, AutoSearchStep::kShowAll);
    SearchCriteria ask = AutoSearchFromText("boats");
    ask.option_bits = kOptionAskAutoSearch;
    ASSERT_TRUE(SaveSearchFile(AutoSearchPath(dir_, records[1]), ask));
    EXPECT_EQ(PlanAutoSearch(dir_, records[1]).step, AutoSearchStep::kAsk);
    // The next load replaces the file instead of adding one.
    EXPECT_EQ(CreateConfiguredAutoSearches(dir_, records, rng), 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ + "/AutoSearch"), {}), 1);

    // Urgency -1 asks for 0 or a missing word instead of a number.
    EXPECT_EQ(BuildQueryString(UrgencySearch(3))->text, " (IPTC010 contains (3)) ");
    EXPECT_EQ(BuildQueryString(UrgencySearch(-1))->text, " (IPTC010 contains (0 OR xnoword)) ");
    EXPECT_EQ(BuildQueryString(FixtureSearch("Election"))->text, " (IPTC022 contains (Election)) ");
}

TEST_F(StoredSearchTest, ListsGlobalAndLocalNamesSorted) {
    const std::string root = dir_ + "/archive";
    const std::string data = dir_ + "/SearchData";
    for (const char* n : {"zoo", "Alpha", "beta"})
        ASSERT_TRUE(SaveSearchFile(GlobalStoredSearchPath(root, n), Named(n)));
    ASSERT_TRUE(SaveSearchFile(LocalStoredSearchPath(data, "mine"), Named("x")));
    Write("SearchData/PREVSEARCH.DAT", "");
    Write("SearchData/short.SSS", "too short");
    // Local names come only from .SSS files: PREVSEARCH.DAT is skipped, but short.SSS is listed
    // although it fails to load, since listing goes by file name.
    auto names = ListStoredSearches(root, data);
    EXPECT_EQ(names.global, (std::vector<std::string>{"Alpha", "beta", "zoo"}));
    EXPECT_EQ(names.local, (std::vector<std::string>{"mine", "short"}));
    EXPECT_FALSE(LoadSearchFile(data + "/short.SSS"));
    EXPECT_EQ(LoadSearchFile(GlobalStoredSearchPath(root, "beta"))->terms[0].text, "beta");
    // A missing root gives empty lists rather than an error.
    EXPECT_TRUE(ListStoredSearches(dir_ + "/none", "").global.empty());
}

TEST_F(StoredSearchTest, SearchHistoryRoundTrip) {
    const std::string file = dir_ + "/LastSearch.ini";
    core::IniStore ini;
    ASSERT_TRUE(SaveSearchHistory(ini, file, {"harbour", "boats", "a\nb"}));
    // A newline inside an entry reads back as a space.
    EXPECT_EQ(LoadSearchHistory(ini, file), (std::vector<std::string>{"harbour", "boats", "a b"}));
}

// Local quick find over captions held in memory.
std::string Caption(std::initializer_list<std::pair<int, std::string>> sets) {
    // Each set is two marker bytes, the dataset number as one byte, the text length as two bytes
    // high first, then the text; lengths must fit in 16 bits.
    std::string s;
    for (const auto& [ds, text] : sets) {
        s += "\x1C\x02";
        s.push_back(char(ds));
        s.push_back(char(text.size() >> 8));
        s.push_back(char(text.size()));
        s += text;
    }
    return s;
}

TEST(LocalSearch, QuickFindPartsFieldsAndAge) {
    // Three entries have stamp 1000 and both.jpg has stamp 10, which the age check at the end
    // relies on.
    std::vector<browse::ImageListEntry> entries(4);
    entries[0] = browse::MakeEntry("/p/cat.jpg", 1000);
    entries[0].caption.stream = Caption({{120, "A black Cat"}});
    entries[1] = browse::MakeEntry("/p/dog.jpg", 1000);
    entries[1].caption.stream = Caption({{25, "dog"}});
    entries[2] = browse::MakeEntry("/p/both.jpg", 10);
    entries[2].caption.stream = Caption({{120, "cat and DOG"}});
    entries[3] = browse::MakeEntry("/p/notes.jpg", 1000);
    entries[3].caption.stream = Caption({{230, "cat in the notes"}});
    LocalSearchOptions o;
    o.now = 2000;
    std::vector<bool> marks;
    // OR counts the hits of each part and sums them, so both.jpg counts twice but is marked once.
    // notes.jpg is not found with the default fields, matching ignores case, and an empty text
    // marks every entry.
    struct Row {
        const char* text;
        int hits;
        std::vector<bool> marks;
    } rows[] = {
        {"cat OR dog", 4, {true, true, true, false}},  // hits of both parts summed
        {"cat AND dog", 1, {false, false, true, false}},
        {"c", 2, {true, false, true, false}},  // one character still checks the whole text
        {"ca*", 2, {true, false, true, false}},
        {"", 4, {true, true, true, true}},
    };
    for (const Row& row : rows) {
        // marks is reset before each row so every row's marks stand alone.
        marks.assign(entries.size(), false);
        EXPECT_EQ(QuickFind(entries, row.text, o, marks), row.hits) << row.text;
        EXPECT_EQ(marks, row.marks) << row.text;
    }
    o.field_bits = QuickSearchText::kFieldAllDatasets;
    // kFieldAllDatasets widens the search to dataset 230, where only notes.jpg has the word.
    EXPECT_EQ(QuickFind(entries, "notes", o, marks), 1);
    o.field_bits = QuickSearchText::kFieldPath;
    // kFieldPath searches the file path, so BOTH matches both.jpg regardless of case.
    EXPECT_EQ(QuickFind(entries, "BOTH", o, marks), 1);
    o.field_bits = 0;
    o.age = 1;
    // With age 1 and now exactly one day after stamp 1000, cat.jpg is still inside the window.
    o.now = 1000 + 86400;
    EXPECT_EQ(QuickFind(entries, "cat", o, marks), 1);  // the old "both" is past the last day

    // A high byte maps to a different single byte in each target code page, while ASCII bytes pass
    // through unchanged.
    EXPECT_EQ(Cp1252ToCp850("\xE9t\xE9"), "\x82t\x82");
    EXPECT_EQ(Cp1252ToMacRoman("\xE9"), "\x8E");
    EXPECT_TRUE(ContainsText("\xC9T\xC9", "\xE9t"));
}

TEST_F(StoredSearchTest, CaptionCacheBuildsAndLooksUp) {
    std::vector<browse::ImageListEntry> entries;
    entries.push_back(browse::MakeEntry("/arch/a/one.jpg", 5));
    entries.push_back(browse::MakeEntry("/arch/b/two.jpg", 6));
    // This key is 130 letters plus .jpg under /arch, too long to be cached.
    entries.push_back(browse::MakeEntry("/arch/" + std::string(130, 'l') + ".jpg", 7));
    entries[0].caption.stream = Caption({{120, "one"}});
    entries[0].caption.read = true;
    entries[0].width = 640;
    const std::string file = dir_ + "/QS/Arch/QuickSearchData";
    int reads = 0;
    // The reader runs only for entries whose caption is not yet read and whose key can be cached;
    // one.jpg already carries its caption and width.
    ASSERT_TRUE(BuildQuickSearchCache(file, entries, "/arch", [&](const browse::ImageListEntry&, CachedCaption& c) {
        ++reads;
        c.caption = Caption({{120, "read"}});
        c.resolution = 300;
        return true;
    }));
    EXPECT_EQ(reads, 1);  // the long key is not cached, so it is not read either
    QuickSearchCache cache;
    ASSERT_TRUE(cache.Open(file));
    EXPECT_EQ(cache.size(), 2u);
    CachedCaption got;
    // A lookup needs the same path, stamp and root, and returns the cached resolution from the
    // reader and the width of an already-read entry.
    ASSERT_TRUE(cache.Lookup("/arch/b/two.jpg", 6, "/arch", got));
    EXPECT_EQ(got.caption, Caption({{120, "read"}}));
    EXPECT_EQ(got.resolution, 300);
    ASSERT_TRUE(cache.Lookup("/arch/a/one.jpg", 5, "/arch", got));
    EXPECT_EQ(got.width, 640);
    EXPECT_FALSE(cache.Lookup("/arch/a/one.jpg", 9, "/arch", got));  // changed since
    EXPECT_FALSE(cache.Lookup(entries[2].path, 7, "/arch", got));
    // CacheKey is the path with the root and its following slash removed.
    EXPECT_EQ(CacheKey("/arch/a/one.jpg", "/arch"), "a/one.jpg");
    // The name is made safe, and a project adds Proj in front of the folder name.
    EXPECT_EQ(QuickSearchCachePath("/sd", "A/B", false), "/sd/QS/A_B/QuickSearchData");
    EXPECT_EQ(QuickSearchCachePath("/sd", "Trip", true), "/sd/QS/ProjTrip/QuickSearchData");

    // A damaged cache file never reads outside itself.
    std::string bytes = Read(file);
    // Overwriting the byte at offset 136 leaves a file that still opens but yields only one
    // record.
    bytes[4 + 132] = '\x7F';
    Write("bad", bytes);
    QuickSearchCache bad;
    ASSERT_TRUE(bad.Open(dir_ + "/bad"));
    EXPECT_EQ(bad.size(), 1u);
}

// A JPEG holding only a caption in its Photoshop resource block.
std::string CaptionedJpeg(const std::string& stream) {
    // An eight-byte header of signature, two fixed bytes and an empty padded name, followed by
    // four placeholder bytes that the loop overwrites with the stream length, most significant
    // byte first.
    std::string res = "8BIM\x04\x04" + std::string(2, '\0');
    PutU32(res, 0);
    for (int k = 0; k < 4; ++k) res[8 + std::size_t(k)] = char(stream.size() >> (24 - 8 * k));
    res += stream;
    // Odd-length data gets one pad byte so the resource ends on an even length.
    if (stream.size() % 2) res.push_back('\0');
    std::string app = std::string("Photoshop 3.0", 13) + std::string(1, '\0') + res;
    std::string out = "\xFF\xD8\xFF\xED";
    // The segment length counts its own two bytes, so it is app.size() + 2, written high byte
    // first.
    out.push_back(char((app.size() + 2) >> 8));
    out.push_back(char(app.size() + 2));
    return out + app + "\xFF\xD9";
}

TEST_F(StoredSearchTest, ToolFindsLocallyWithAndWithoutTheCache) {
    Write("pics/cat.jpg", CaptionedJpeg(Caption({{120, "A black cat"}})));
    Write("pics/dog.jpg", CaptionedJpeg(Caption({{120, "Two dogs"}, {25, "harbour"}})));
    Write("pics/none.jpg", "\xFF\xD8\xFF\xD9");
    const std::string tool = testing::KavioToolPath() + " search ";
    const std::string folder = " --local " + dir_ + "/pics";
    // Every query runs without and with a cache file, twice for each, so the second round with a
    // cache reads the file the first round wrote.
    for (const std::string& cache : {std::string(), " --cache " + dir_ + "/QuickSearchData"}) {
        for (int round = 0; round < 2; ++round) {
            auto both = testing::RunCommand(tool + "'cat OR harbour'" + folder + cache + " 2>/dev/null");
            ASSERT_EQ(both.status, 0);
            // cat.jpg matches on its caption and dog.jpg on its harbour dataset; none.jpg has no
            // caption and never appears.
            EXPECT_EQ(both.out, dir_ + "/pics/cat.jpg\n" + dir_ + "/pics/dog.jpg\n");
            auto none = testing::RunCommand(tool + "'cat AND harbour'" + folder + cache + " 2>/dev/null");
            EXPECT_EQ(none.out, "");
        }
    }
    EXPECT_TRUE(Exists(dir_ + "/QuickSearchData"));
}

}  // namespace
}  // namespace kavio::search
