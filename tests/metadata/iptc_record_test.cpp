/*
 * Exercises the IptcRecord functions on raw IIM bytes built with Ds. A record keeps its record-2
 * datasets in stream, record-1 datasets before them in envelope and what follows in trailer;
 * IptcLoadStream splits and normalises input into these, the get, add, set and delete functions
 * work on stream, and IptcFileStream joins the three again. Additions land at a canonical place
 * and bring in the version dataset, and only a 1:90 in the envelope makes the text UTF-8.
 * Photoshop resource helpers keep the caption resource in step with the stream.
 */
#include "metadata/iptc_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metadata/photoshop_resources.h"

namespace {

using namespace kavio::metadata;

// Marker 0x1C, record, dataset number, length high and low byte, value; values of 32768 bytes or
// more would set the length's top bit, which IIM reads as an extended length.
std::string Ds(int record, int dataset, std::string_view value) {
    std::string s = {char(0x1C), char(record), char(dataset), char(value.size() >> 8), char(value.size() & 0xFF)};
    return s + std::string(value);
}
// The record-2 version dataset, which Order reports as number 0.
std::string V() { return std::string(kIptcVersionDataset); }

// The dataset numbers of a stream in order.
std::vector<int> Order(const IptcRecord& r) {
    std::vector<int> out;
    // Only dataset numbers are kept, not records; returning true keeps the walk going.
    IptcForEach(r.stream, [&](int, int n, std::string_view) {
        out.push_back(n);
        return true;
    });
    return out;
}

TEST(IptcRecord, EmptyRecordReadsNothingAndFirstAddCreatesVersion) {
    IptcRecord r;
    EXPECT_FALSE(IptcGetField(r, 120));
    EXPECT_EQ(IptcCountValues(r, 120), 0);
    EXPECT_FALSE(IptcGetValue(r, 120, 0));
    EXPECT_EQ(IptcGetJoined(r, 25, 100), "");
    EXPECT_FALSE(IptcDeleteField(r, 120));
    // An empty value adds nothing, not even the version dataset.
    IptcAddValue(r, 120, "");
    EXPECT_TRUE(r.stream.empty());
    IptcAddValue(r, 120, "Storm");
    EXPECT_EQ(r.stream, V() + Ds(2, 120, "Storm"));
}

struct OrderCase {
    const char* name;
    std::vector<int> present;
    int added;
    std::vector<int> expected;
};

class InsertionOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(InsertionOrder, LandsAtCanonicalPlace) {
    const OrderCase& c = GetParam();
    IptcRecord r;
    r.stream = V();
    // Every case starts from the version dataset, so 0 leads each expected order.
    for (int d : c.present) r.stream += Ds(2, d, "x");
    IptcAddValue(r, c.added, "new");
    EXPECT_EQ(Order(r), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, InsertionOrder,
                         ::testing::Values(
                             // 25 precedes 116 in the canonical list.
                             OrderCase{"CopyrightAfterKeywords", {25}, 116, {0, 25, 116}},
                             // Not in the list: before the first higher number.
                             OrderCase{"UnlistedBeforeHigher", {5, 200}, 150, {0, 5, 150, 200}},
                             OrderCase{"UnlistedAppendedWhenNoneHigher", {5}, 230, {0, 5, 230}},
                             OrderCase{"Dataset255Appended", {5, 254}, 255, {0, 5, 254, 255}},
                             // Nothing earlier in the list present: before the first later one in
                             // list order (5 comes before 25 there), wherever the stream has it.
                             OrderCase{"ForwardsBeforeLater", {25, 5}, 120, {0, 25, 120, 5}},
                             OrderCase{"BackwardsAfterEarlier", {120, 25}, 80, {0, 120, 80, 25}},
                             OrderCase{"NothingListedAfterVersion", {200}, 105, {0, 105, 200}},
                             OrderCase{"SecondValueAfterFirst", {25, 116}, 25, {0, 25, 25, 116}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IptcRecord, ValuesAddedOneAfterAnotherLandAfterTheFirst) {
    IptcRecord r;
    // Each new value goes right after the first value of its field, so C lands before B.
    for (const char* v : {"A", "B", "C"}) IptcAddValue(r, 25, v);
    EXPECT_EQ(IptcGetJoined(r, 25, 100), "A  C  B");
    EXPECT_EQ(*IptcGetValue(r, 25, 1), "C");
    // With capacity 5, "A  C" is 4 bytes, and adding "  B" would make 7.
    EXPECT_EQ(IptcCountValues(r, 25), 3);
    // The joined text only takes values while it stays below the capacity.
    EXPECT_EQ(IptcGetJoined(r, 25, 5), "A  C");
}

TEST(IptcRecord, VersionIsAddedInFrontWhenMissing) {
    IptcRecord r;
    r.stream = Ds(2, 25, "k");
    IptcAddValue(r, 120, "c");
    EXPECT_EQ(Order(r), (std::vector<int>{0, 120, 25}));
}

TEST(IptcRecord, LongValuesAreCutByGetFieldAndRefusedByGetValue) {
    IptcRecord r;
    IptcAddValue(r, 120, std::string(5000, 'x'));
    // GetField cuts the value to 4000 bytes, while GetValue gives nothing for one that long.
    EXPECT_EQ(IptcGetField(r, 120)->size(), 4000u);
    EXPECT_FALSE(IptcGetValue(r, 120, 0));
}

TEST(IptcRecord, DeleteRemovesEveryValueAndKeepsVersion) {
    IptcRecord r;
    IptcAddValue(r, 25, "a");
    IptcAddValue(r, 25, "b");
    EXPECT_TRUE(IptcDeleteField(r, 25));
    // Only the version dataset is left.
    EXPECT_EQ(r.stream, V());
}

TEST(IptcRecord, DeleteKeepsCaptionResourceInStep) {
    IptcRecord r;
    IptcAddValue(r, 120, "old");
    IptcAddValue(r, 25, "kw");
    // The caption resource, built from the stream, goes in front of the default resources.
    r.resources = CaptionResourceBlock(r.stream, true) + std::string(DefaultResources());
    IptcDeleteField(r, 25);
    IptcRecord back;
    back.resources = r.resources;
    // Reading the caption back from the resources gives the stream after the delete, and the
    // resource keeps its named flag.
    ASSERT_TRUE(CaptionFromResources(back));
    EXPECT_EQ(back.stream, r.stream);
    EXPECT_TRUE(FindResource(r.resources, kResCaption)->named);
}

struct LoadCase {
    const char* name;
    std::string bytes;
    std::string stream;  // expected after loading
};

class Loading : public ::testing::TestWithParam<LoadCase> {};

TEST_P(Loading, NormalisesAsStored) {
    IptcRecord r;
    // Loading also keeps only the first 2:205 and drops the zero-filled 2:240 and every empty
    // dataset.
    IptcLoadStream(r, GetParam().bytes);
    EXPECT_EQ(r.stream, GetParam().stream);
}

// In ExtendedLengthInside, 0x80 0x02 says two length bytes follow, 00 03 gives 3, "abc" is stored
// with a standard length, and "junk", not starting with 0x1C, ends the walk. SwappedLengthBytes
// reads 03 00 as 3, not 768. In LengthPastEndStops, 0x50 claims 80 bytes where 5 remain, so only
// the earlier datasets are kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, Loading,
    ::testing::Values(
        LoadCase{"BlankCaption", std::string(kIptcBlankCaption), ""}, LoadCase{"NotAMarker", "x" + V(), ""},
        LoadCase{"ExtendedFirstLength", std::string("\x1C\x02\x00\x80\x02\x00\x02", 7) + Ds(2, 120, "c"), ""},
        LoadCase{"FillerAndRepeatedCustomField",
                 V() + Ds(2, 205, "first") + Ds(2, 120, "c") + Ds(2, 205, "second") + Ds(2, 240, std::string(20, '\0')),
                 V() + Ds(2, 205, "first") + Ds(2, 120, "c")},
        LoadCase{"EmptyDatasetsDropped", V() + Ds(2, 25, "") + Ds(2, 120, "c"), V() + Ds(2, 120, "c")},
        // Extended length with 2 length bytes is read; what follows the walk's end is dropped.
        LoadCase{"ExtendedLengthInside",
                 V() +
                     std::string("\x1C\x02\x78\x80\x02\x00\x03"
                                 "abc",
                                 10) +
                     "junk",
                 V() + Ds(2, 120, "abc")},
        LoadCase{"SwappedMarkerRepaired",
                 V() + std::string("\x02\x1C\x78\x00\x01"
                                   "c",
                                   6),
                 V() + Ds(2, 120, "c")},
        LoadCase{"SwappedLengthBytesRepaired",
                 V() + std::string("\x02\x1C\x78\x03\x00"
                                   "abc",
                                   8),
                 V() + Ds(2, 120, "abc")},
        LoadCase{"StrayHeader116Dropped", V() + std::string("\x1C\x02\x74", 3) + Ds(2, 120, "c"),
                 V() + Ds(2, 120, "c")},
        LoadCase{"LengthPastEndStops",
                 V() + Ds(2, 5, "t") +
                     std::string("\x1C\x02\x78\x00\x50"
                                 "short",
                                 10),
                 V() + Ds(2, 5, "t")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IptcRecord, ContainsTextIgnoresCaseInScope) {
    IptcRecord r;
    // Replaced below by Windows-1252 bytes, the encoding the search works in.
    IptcAddValue(r, 120, "Stürme über Köln");
    IptcAddValue(r, 25, "Harbour");
    // Stored text is Windows-1252 here; the pattern is too.
    std::string pattern =
        "\xDC"
        "BER";  // ÜBER
    IptcSetField(r, 120,
                 "St\xFCrme \xFC"
                 "ber K\xF6ln");
    // The pattern's Ü matches the stored ü, so case folding covers accented letters; scope 25
    // leaves the caption out.
    EXPECT_TRUE(IptcContainsText(r, pattern, 120));
    EXPECT_FALSE(IptcContainsText(r, pattern, 25));
    // Scope 0 searches every field.
    EXPECT_TRUE(IptcContainsText(r, "harb", 0));
    EXPECT_TRUE(IptcContainsText("Plain Text", "TEXT"));
    // A pattern longer than the text never matches.
    EXPECT_FALSE(IptcContainsText("Plain", "Plainer"));
}

TEST(IptcRecord, LocalCaptionFoldsIntoCaptionAndBack) {
    IptcRecord r;
    IptcAddValue(r, 120, "Storm");
    IptcAddValue(r, 121, "Calm");
    IptcFoldLocalCaption(r);
    // The 23-byte separator " *** Local Caption *** " joins both, and 121 is removed.
    EXPECT_EQ(*IptcGetField(r, 120), "Storm *** Local Caption *** Calm");
    EXPECT_FALSE(IptcGetField(r, 121));
    IptcUnfoldLocalCaption(r);
    EXPECT_EQ(*IptcGetField(r, 120), "Storm");
    EXPECT_EQ(*IptcGetField(r, 121), "Calm");

    // Folding keeps long texts whole, so unfolding gives them back unchanged.
    IptcRecord big;
    IptcAddValue(big, 120, std::string(3000, 'a'));
    IptcAddValue(big, 121, std::string(1990, 'b'));
    // Folded, the caption is 3000 + 23 + 1990 = 5013 bytes, more than GetField's 4000-byte cut.
    IptcFoldLocalCaption(big);
    IptcUnfoldLocalCaption(big);
    EXPECT_EQ(IptcGetField(big, 120)->size(), 3000u);
    EXPECT_EQ(IptcGetField(big, 121)->size(), 1990u);
}

TEST(IptcCharacterSet, Utf8DeclarationIsKeptAndHonoured) {
    std::string envelope = Ds(1, 0, std::string("\x00\x04", 2)) + Ds(1, 90, "\x1B%G");
    std::string stream = V() + Ds(2, 120, "K\xC3\xB6ln");  // "Köln" in UTF-8
    IptcRecord r;
    ASSERT_TRUE(IptcLoadStream(r, envelope + stream));
    // The envelope datasets are kept apart; stream holds only record 2.
    EXPECT_EQ(r.envelope, envelope);
    EXPECT_EQ(r.stream, stream);
    EXPECT_TRUE(IptcIsUtf8(r));
    EXPECT_EQ(IptcValueToUtf8(r, *IptcGetField(r, 120)), "K\xC3\xB6ln");
    // The length counts characters: "Köln" is 5 bytes of UTF-8 but 4 long.
    EXPECT_EQ(IptcTextLength(r, *IptcGetField(r, 120)), 4u);
    EXPECT_EQ(IptcFileStream(r), envelope + stream);
    // A UTF-8 record takes UTF-8 text as it is, so the euro sign stays three bytes.
    EXPECT_EQ(IptcValueFromUtf8(r, "\xE2\x82\xAC"), "\xE2\x82\xAC");
    // The search pattern is Windows text and still finds the UTF-8 value.
    EXPECT_TRUE(IptcContainsText(r, "K\xF6LN", 120));
}

TEST(IptcCharacterSet, WindowsTextSwitchesToUtf8OnlyWhenItMust) {
    IptcRecord r;
    IptcAddValue(r, 120, "K\xF6ln \x80");  // Windows-1252 "Köln €"
    EXPECT_EQ(IptcValueToUtf8(r, *IptcGetField(r, 120)), "K\xC3\xB6ln \xE2\x82\xAC");
    // In a Windows record the euro sign maps to 0x80, and the record stays non-UTF-8.
    EXPECT_EQ(IptcValueFromUtf8(r, "\xE2\x82\xAC"), "\x80");
    EXPECT_FALSE(IptcIsUtf8(r));
    // Greek has no Windows-1252 form: the record turns into UTF-8, old values re-encoded.
    EXPECT_EQ(IptcValueFromUtf8(r, "\xCE\xB1"), "\xCE\xB1");
    EXPECT_TRUE(IptcIsUtf8(r));
    // The earlier Windows value is now stored as UTF-8 bytes.
    EXPECT_EQ(*IptcGetField(r, 120), "K\xC3\xB6ln \xE2\x82\xAC");
}

TEST(IptcRecord, FillerBringsFileStreamToExactSize) {
    IptcRecord r;
    IptcAddValue(r, 120, std::string(300, 'c'));
    std::string s = IptcFileStreamWithFiller(r, 4000);
    EXPECT_EQ(s.size(), 4000u);
    IptcRecord back;
    IptcLoadStream(back, s);
    // Loading drops the filler and gives back the same stream.
    EXPECT_EQ(back.stream, r.stream);
    // A stream already as large as the room gets no filler.
    IptcAddValue(r, 25, std::string(3800, 'k'));
    // The stream is 305 + 3805 bytes plus the version dataset, over 4000, and it comes back whole,
    // neither padded nor cut.
    EXPECT_EQ(IptcFileStreamWithFiller(r, 4000), r.stream);
}

TEST(IptcRecord, DatasetsOfOtherRecordsAreKeptInTheirOrder) {
    std::string envelope = Ds(1, 0, std::string("\x00\x04", 2)) + Ds(1, 90, "\x1B%G");
    // A late record-1 dataset between record-2 ones, then record 3 and 7 data.
    std::string bytes =
        envelope + V() + Ds(2, 120, "c") + Ds(1, 100, "late") + Ds(2, 25, "k") + Ds(3, 10, "obj") + Ds(7, 90, "x");
    IptcRecord r;
    ASSERT_TRUE(IptcLoadStream(r, bytes));
    EXPECT_EQ(r.envelope, envelope);
    // The late 1:100 joins the record-3 and record-7 data in trailer, in the order it appeared.
    EXPECT_EQ(r.stream, V() + Ds(2, 120, "c") + Ds(2, 25, "k"));
    EXPECT_EQ(r.trailer, Ds(1, 100, "late") + Ds(3, 10, "obj") + Ds(7, 90, "x"));
    // The envelope's 1:90 makes the record UTF-8.
    EXPECT_TRUE(IptcIsUtf8(r));

    // Editing record 2 leaves them alone; the filler stays inside record 2.
    IptcSetField(r, 120, "new");
    EXPECT_EQ(IptcFileStream(r), envelope + r.stream + r.trailer);
    std::string padded = IptcFileStreamWithFiller(r, 4000);
    ASSERT_EQ(padded.size(), 4000u);
    // The filler goes between stream and trailer, so the padded bytes still end with the trailer.
    EXPECT_EQ(padded.substr(padded.size() - r.trailer.size()), r.trailer);
    IptcRecord back;
    ASSERT_TRUE(IptcLoadStream(back, padded));
    EXPECT_EQ(back.stream, r.stream);
    EXPECT_EQ(back.trailer, r.trailer);
    EXPECT_EQ(back.envelope, envelope);

    // A 1:90 placed after record 2 does not make its text UTF-8.
    IptcRecord late;
    ASSERT_TRUE(IptcLoadStream(late, V() + Ds(2, 120, "c") + Ds(1, 90, "\x1B%G")));
    // This 1:90 lands in trailer, and only the envelope's declaration counts.
    EXPECT_FALSE(IptcIsUtf8(late));

    // Loading again over a used record forgets the old envelope and trailer.
    ASSERT_TRUE(IptcLoadStream(r, V() + Ds(2, 5, "t")));
    // A new load replaces envelope and trailer as well as stream.
    EXPECT_EQ(r.envelope, "");
    EXPECT_EQ(r.trailer, "");
}

TEST(IptcRecord, BuiltResourceBlockClaimsVersion2) {
    IptcRecord r;
    // The stream's own 2:0 claims version 4.
    ASSERT_TRUE(IptcLoadStream(r, Ds(2, 0, std::string("\x00\x04", 2)) + Ds(2, 120, "c")));
    IptcRecord built;
    built.resources = ResourcesForWriting(r);
    ASSERT_TRUE(CaptionFromResources(built));
    // With no resources of its own, ResourcesForWriting builds a caption resource whose stream
    // starts with V() in place of the version-4 dataset.
    EXPECT_EQ(built.stream, V() + Ds(2, 120, "c"));
    // Kept resources are the file's own: their record is written as it is.
    IptcRecord kept = r;
    // Resources set here count as the file's own.
    kept.resources = CaptionResourceBlock(r.stream, false);
    IptcRecord again;
    again.resources = ResourcesForWriting(kept);
    ASSERT_TRUE(CaptionFromResources(again));
    // Those are written as they are, so the version-4 dataset stays.
    EXPECT_EQ(again.stream, r.stream);

    std::string none = Ds(2, 120, "c");
    // IptcSetVersion2 puts V() in front of a stream that has no version dataset.
    IptcSetVersion2(none);
    EXPECT_EQ(none, V() + Ds(2, 120, "c"));
}

}  // namespace
