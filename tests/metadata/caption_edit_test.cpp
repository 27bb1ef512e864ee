// The caption editor's rules: protected datasets, building the result from
// the controls, required fields, tagging, completion, date shortcuts, the
// priority swatch and the thesaurus file.
#include "metadata/caption_edit.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/ini_store.h"
#include "core/quick_lists.h"
#include "fixtures.h"
#include "metadata/caption_merge.h"
#include "metadata/caption_quick_lists.h"
#include "metadata/thesaurus.h"

namespace {

using namespace kavio::metadata;
using kavio::testing::TempFolder;

// Builds a record with a title plus datasets 187, 188, 230, 231 and 232, with 231 holding 256
// bytes.
IptcRecord WithProtected() {
    IptcRecord r;
    IptcSetField(r, 5, "Title");
    IptcSetField(r, 187, "ID-1");
    IptcSetField(r, 188, "Owner");
    IptcSetField(r, 230, "a note");
    IptcSetField(r, 231, std::string(256, 'h'));
    IptcSetField(r, 232, "camera");
    return r;
}

TEST(CaptionEdit, ProtectedDatasetsSurviveAClearAndTransferTextDropsIdentity) {
    IptcRecord r = WithProtected();
    // Of copies those values before the clear; RestoreInto then replaces the forged 187 with ID-1,
    // while the title stays gone.
    const ProtectedValues saved = ProtectedValues::Of(r);
    IptcClear(r);
    IptcSetField(r, 187, "forged");
    saved.RestoreInto(r);
    for (int d : {187, 188, 230, 231, 232}) EXPECT_TRUE(IptcGetField(r, d)) << d;
    EXPECT_EQ(*IptcGetField(r, 187), "ID-1");
    EXPECT_FALSE(IptcGetField(r, 5));

    // With false, StartingTransferText yields no caption. With true, it keeps the title and 230
    // but drops 187, 188, 231 and 232.
    EXPECT_FALSE(StartingTransferText(WithProtected(), false).HasCaption());
    const IptcRecord start = StartingTransferText(WithProtected(), true);
    EXPECT_EQ(*IptcGetField(start, 5), "Title");
    EXPECT_EQ(*IptcGetField(start, 230), "a note");
    for (int d : {187, 188, 231, 232}) EXPECT_FALSE(IptcGetField(start, d)) << d;
}

TEST(CaptionEdit, ResultFromControls) {
    IptcFieldTable table;
    // The title is limited to 4 characters; category, caption and keywords are flagged Auto Add,
    // so the quick lists learn from them.
    table.Row(5).max_length = 4;
    table.Row(15).flags |= kFieldAutoAdd;
    table.Row(120).flags |= kFieldAutoAdd;
    table.Row(25).flags |= kFieldAutoAdd;
    kavio::core::QuickLists lists;
    CaptionQuickLists quick(lists);

    IptcRecord r;
    IptcSetField(r, 90, "old city");
    const std::string long_caption(100, 'c');
    // Each control gives a dataset, its values and a flag; only the keyword row sets the flag and
    // carries several values.
    BuildRecordFromControls(r,
                            {{10, {"High"}, false},
                             {75, {"Evening"}, false},
                             {5, {"Abcdefg"}, false},
                             {90, {""}, false},
                             {15, {"SPO"}, false},
                             {120, {long_caption}, false},
                             {25, {"x", "", "y"}, true}},
                            table, &quick);
    struct Row {
        int dataset;
        std::vector<std::string> values;
    } expected[] = {
        {10, {"1"}},            // label typed, code stored
        {75, {"e"}},            // object cycle likewise
        {5, {"Abcd"}},          // cut to the field's length
        {90, {}},               // an emptied field is removed
        {15, {"SPO"}},          // category
        {120, {long_caption}},  // the whole caption is stored
        {25, {"x", "y"}},       // list entries in order, empty ones left out
    };
    for (const Row& row : expected) EXPECT_EQ(IptcAllValues(r, row.dataset), row.values) << row.dataset;
    // The category is learned as SPO=SPO.
    EXPECT_EQ(quick.Values(15), std::vector<std::string>{"SPO=SPO"});
    // The quick list learns only the caption's first 64 characters, though the record keeps all
    // 100.
    EXPECT_EQ(quick.Values(120), std::vector<std::string>{std::string(64, 'c')});
    EXPECT_EQ(quick.Values(25), (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(quick.Values(5).empty()) << "fields without Auto Add learn nothing";

    // Text outside Windows-1252 switches the record to UTF-8 and shows back unchanged.
    BuildRecordFromControls(r, {{5, {"Łódź"}, false}}, table, nullptr);
    EXPECT_TRUE(IptcIsUtf8(r));
    EXPECT_EQ(DisplayValue(r, 5, table), "Łódź");
    // Dataset 10 stores the code 1 but displays as the label High through the table.
    EXPECT_EQ(DisplayValue(r, 10, table), "High");
}

TEST(CaptionEdit, RequiredFieldsAndTheFolderSet) {
    IptcFieldTable table;
    table.Row(80).flags |= kFieldRequired;
    table.Row(120).flags |= kFieldRequired;
    // RequiredFromTable collects the datasets flagged kFieldRequired, and MissingRequired lists
    // those absent from the record.
    const RequiredSet required = RequiredFromTable(table);
    IptcRecord r;
    IptcSetField(r, 120, "caption");
    const std::vector<int> missing = MissingRequired(r, required);
    ASSERT_EQ(missing, std::vector<int>{80});
    // The message is the heading, then each missing field's label, each of them followed by a
    // blank line.
    EXPECT_EQ(RequiredFieldsMessage(kRequiredTextMissing, missing, table),
              std::string(kRequiredTextMissing) + "\n\n" + table.Row(80).label + "\n\n");
    IptcSetField(r, 80, "Jane");
    EXPECT_TRUE(MissingRequired(r, required).empty());

    // The folder's own set, kept in the working folder's LocalSettings.
    TempFolder dir;
    kavio::core::IniStore ini;
    RequiredSet folder_set;
    // Bits 0, 25 and 255 cover both ends of the 256-bit set.
    folder_set.set(0).set(25).set(255);
    // Nothing is saved yet for this folder, so the load gives no value.
    EXPECT_FALSE(LoadFolderRequired(ini, dir.Path("work"), "/pics/a"));
    ASSERT_TRUE(SaveFolderRequired(ini, dir.Path("work"), "/pics/a", folder_set));
    kavio::core::IniStore fresh;
    // A fresh IniStore shows the set was written under the work folder, keyed by the picture
    // folder path, since /pics/b finds nothing.
    EXPECT_EQ(LoadFolderRequired(fresh, dir.Path("work"), "/pics/a"), folder_set);
    EXPECT_FALSE(LoadFolderRequired(fresh, dir.Path("work"), "/pics/b"));
    // The set is written as 64 hex digits, most significant first: bit 0 is a final 1, and bit 255
    // is a leading 8.
    EXPECT_EQ(FormatRequiredSet(RequiredSet().set(0)), std::string(63, '0') + "1");
    EXPECT_EQ(FormatRequiredSet(RequiredSet().set(255)), "8" + std::string(63, '0'));
    // Parsing refuses empty text, the wrong length and a non-hex digit.
    for (const char* bad : {"", "12", "G000000000000000000000000000000000000000000000000000000000000000"})
        EXPECT_FALSE(ParseRequiredSet(bad)) << bad;
    // Saving an empty set leaves the folder with no stored set, so a later load reports none.
    ASSERT_TRUE(SaveFolderRequired(fresh, dir.Path("work"), "/pics/a", RequiredSet()));
    kavio::core::IniStore third;
    EXPECT_FALSE(LoadFolderRequired(third, dir.Path("work"), "/pics/a"));
}

TEST(CaptionEdit, TaggingCompletionSwatch) {
    const struct {
        const char *current, *chosen, *expected;
    } tags[] = {{"7", "7", "0"}, {"", "7", "7"}, {"1", "7", "7"}, {"7", "0", "0"}, {"5", "0", "0"}};
    for (const auto& t : tags) EXPECT_EQ(TaggedPriority(t.current, t.chosen), t.expected) << t.current;

    const std::vector<std::string> list = {"Football", "Sport", "Spain", "Köln"};
    const struct {
        const char* typed;
        std::optional<std::string> expected;
    } completions[] = {{"sp", "Sport"}, {"SPA", "Spain"},    {"f", "Football"},  {"kö", "Köln"},
                       {"KÖ", "Köln"},  {"x", std::nullopt}, {"", std::nullopt}, {"Sportsman", std::nullopt}};
    // Completion matches a case-insensitive prefix, non-ASCII letters included, and returns the
    // earliest matching list entry. It gives nothing for empty text or text that no entry starts
    // with.
    for (const auto& c : completions) EXPECT_EQ(CompleteText(list, c.typed), c.expected) << c.typed;

    IptcFieldTable table;
    const struct {
        const char* text;
        int index;
    } swatches[] = {{"High", 1}, {"1", 1}, {"Low", 8}, {"0", 0}, {"9", -1}, {"", -1}, {"x7", -1}, {"Normal", 5}};
    // A label and its digit code map to the same swatch. 0 gives index 0, while 9, empty text or
    // mixed text give -1.
    for (const auto& s : swatches) EXPECT_EQ(PrioritySwatchIndex(table, s.text), s.index) << s.text;
}

TEST(CaptionEdit, DateShortcuts) {
    std::tm day{};
    day.tm_year = 2026 - 1900;
    day.tm_mon = 11;  // December
    day.tm_mday = 30;
    day.tm_hour = 10;
    // tm_isdst -1 lets mktime decide daylight saving, so 10:00 local stays on the intended day.
    day.tm_isdst = -1;
    const std::time_t now = std::mktime(&day);
    std::tm file_day = day;
    file_day.tm_mon = 5;
    file_day.tm_mday = 1;
    const std::time_t file_time = std::mktime(&file_day);

    // From 30 December the shortcuts are today, +1, +2, +3, +7 and +14 days, crossing into 2027,
    // and then %%INSDATE labelled with the given alias.
    const std::vector<DateShortcut> release = ReleaseDateShortcuts(now, "Today Alias");
    std::vector<std::string> values;
    for (const DateShortcut& s : release) values.push_back(s.value);
    EXPECT_EQ(values, (std::vector<std::string>{"20261230", "20261231", "20270101", "20270102", "20270106", "20270113",
                                                "%%INSDATE"}));
    EXPECT_EQ(release.back().label, "Today Alias");

    values.clear();
    for (const DateShortcut& s : CreatedDateShortcuts(now, file_time, "Today Alias")) values.push_back(s.value);
    // Created shortcuts count back through today, yesterday and two days ago, then give the file's
    // own date of 1 June, then the code.
    EXPECT_EQ(values, (std::vector<std::string>{"20261230", "20261229", "20261228", "20260601", "%%INSDATE"}));
}

TEST(Thesaurus, RoundTripPickAndCategories) {
    const std::string bytes =
        "Sport [SPO]\r\n"
        "\tFootball\r\n"
        "\t\tWorld Cup\r\n"
        "\tTennis\r\n"
        "Politics [POL]\r\n"
        "\tElections\r\n"
        "Nature\r\n";
    TempFolder dir;
    const std::string path = dir.Write("KeywordList.txt", bytes);
    Thesaurus t;
    ASSERT_TRUE(t.Load(path));
    // Each line is one term, seven in all, and leading tabs give its depth.
    ASSERT_EQ(t.terms().size(), 7u);
    EXPECT_EQ(t.terms()[0].Word(), "Sport");
    EXPECT_EQ(t.terms()[0].tag, "[SPO]");
    // World Cup at index 2 has Football as its parent. SubtreeEnd(0) is 4, one past Tennis, the
    // last term under Sport.
    EXPECT_EQ(t.Parent(2), 1);
    EXPECT_EQ(t.SubtreeEnd(0), 4u);

    ASSERT_TRUE(t.Save(path));
    EXPECT_EQ(TempFolder::Read(path), bytes);
    // Saving writes the file back byte for byte and keeps the previous content in a .bak file
    // beside it.
    EXPECT_EQ(TempFolder::Read(dir.Path("KeywordList.bak")), bytes);

    const struct {
        bool use_all, one_string;
        std::vector<std::string> expected;
    } picks[] = {{false, false, {"World Cup"}},
                 {true, false, {"Sport", "Football", "World Cup"}},
                 {true, true, {"Sport Football World Cup"}}};
    // Picking World Cup returns the term alone, with its ancestors as separate words, or with the
    // ancestors joined by spaces into one string.
    for (const auto& p : picks) EXPECT_EQ(t.Pick(2, {p.use_all, p.one_string}), p.expected);

    // A category filter shows the tagged top term and its subtree, and an empty category shows
    // every term.
    EXPECT_EQ(t.ShownForCategory("POL"), (std::vector<std::size_t>{4, 5}));
    EXPECT_EQ(t.ShownForCategory("SPO"), (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(t.ShownForCategory("").size(), 7u);
    EXPECT_EQ(t.Find("Tennis"), 3);

    // LF-only files read the same; a jump of two levels is taken as one.
    const Thesaurus loose = Thesaurus::Parse("A\n\t\tB\nC");
    ASSERT_EQ(loose.terms().size(), 3u);
    // B is written two tabs deep but stored at depth 1 under A, and Serialise writes CRLF endings
    // with one tab.
    EXPECT_EQ(loose.terms()[1].depth, 1);
    EXPECT_EQ(loose.Serialise(), "A\r\n\tB\r\nC\r\n");
}

TEST(Thesaurus, OptionsAndAbsentFile) {
    TempFolder dir;
    kavio::core::IniStore ini;
    // With no saved options, use_all defaults to true and as_one_string to false.
    const ThesaurusOptions defaults = LoadThesaurusOptions(ini, dir.Path("w"));
    EXPECT_TRUE(defaults.use_all);
    EXPECT_FALSE(defaults.as_one_string);
    ASSERT_TRUE(SaveThesaurusOptions(ini, dir.Path("w"), {false, true}));
    kavio::core::IniStore fresh;
    const ThesaurusOptions read = LoadThesaurusOptions(fresh, dir.Path("w"));
    EXPECT_FALSE(read.use_all);
    EXPECT_TRUE(read.as_one_string);

    Thesaurus t;
    // A thesaurus file that does not exist loads as success with no terms.
    EXPECT_TRUE(t.Load(ThesaurusPath(dir.Path("w"), ThesaurusKind::kKeywords)));
    EXPECT_TRUE(t.terms().empty());
    // A dot in a folder name is not taken as the file's extension, so .bak is appended to the
    // whole name.
    EXPECT_EQ(BackupPath("/a.b/c"), "/a.b/c.bak");
}

}  // namespace
