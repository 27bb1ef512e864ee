/*
 * Tests the search query layer. BuildQueryString turns SearchCriteria terms, operators and
 * attributes into query text plus order and option numbers. SearchCriteria has a fixed-size byte
 * form, and Parse bounds records written elsewhere. Stored searches and server requests must match
 * a Python oracle byte for byte, and the dialog helpers normalise dates, sizes and request names.
 * Most cases are tables of input and expected text checked in a loop, with the row's label
 * streamed into each failure message.
 */
#include <gtest/gtest.h>

#include "search/exchange.h"
#include "search/search_criteria.h"
#include "search/stored_searches.h"
#include "search_test_util.h"

namespace kavio::search {
namespace {

// Copies terms into c.terms in order, leaving later slots default; the list must not be longer
// than the terms array. Operators default to all zero, and the first table shows that a zero
// operator ends the chain after term 1.
SearchCriteria Terms(std::initializer_list<SearchTerm> terms, std::array<std::int32_t, 3> ops = {}) {
    SearchCriteria c;
    std::size_t i = 0;
    for (const SearchTerm& t : terms) c.terms[i++] = t;
    c.operators = ops;
    return c;
}

// Field 0 gives a bare parenthesised word, a number picks a three-digit zero-padded dataset (25
// gives IPTC025), and the kField constants pick named fields; operators between terms carry two
// spaces on each side.
TEST(QueryString, TermsOperatorsAndFields) {
    struct Row {
        const char* what;
        SearchCriteria c;
        const char* query;
    } rows[] = {
        {"one dataset term", Terms({{"sunset", 25}}), " (IPTC025 contains (sunset)) "},
        {"AND with a file name", Terms({{"red", 0}, {"car", kFieldFileName}}, {kOpAnd}),
         " (red)  AND  (FQYFN contains (car)) "},
        {"NEAR",
         [] {
             // NEAR folds both words into one group with a distance, written W/5 for criteria left
             // at their defaults.
             SearchCriteria c = Terms({{"boat", 0}, {"harbour", 0}}, {kOpNear});
             return c;
         }(),
         " (boat W/5 harbour) "},
        {"OR and AND NOT over folders",
         Terms({{"a", kFieldFolderName}, {"b", kFieldAnyFolder}, {"c", 120}}, {kOpOr, kOpAndNot}),
         " (FQYFLN contains (a))  OR  (FQYFP contains (b))  AND NOT  (IPTC120 contains (c)) "},
        {"chain stops at an empty term 3", Terms({{"a", 0}, {"b", 0}, {"", 0}, {"d", 0}}, {kOpAnd, kOpOr, kOpAnd}),
         " (a)  AND  (b) "},
        {"no operator 1", Terms({{"a", 0}, {"b", 0}}), " (a) "},
        {"NEAR without its second word", Terms({{"boat", 0}, {"", 0}}, {kOpNear}), " (boat) "},
        {"empty term 1 is no term", Terms({{"", 0}, {"b", 0}}, {kOpAnd}), ""},
        {"natural language as it stands", Terms({{"dogs on a beach", 0}}, {kOpNatural}), "dogs on a beach"},
    };
    // ASSERT stops the loop on a missing result before the next line dereferences it.
    for (const Row& row : rows) {
        auto q = BuildQueryString(row.c);
        ASSERT_TRUE(q) << row.what;
        EXPECT_EQ(q->text, row.query) << row.what;
    }
    // A natural-language query reports order 3 and no option bits.
    auto natural = BuildQueryString(Terms({{"x", 0}}, {kOpNatural}));
    EXPECT_EQ(natural->order, 3);
    EXPECT_EQ(natural->options, 0);
    SearchCriteria opts = Terms({{"x", 0}});
    opts.options_present = 1;
    opts.option_bits = kOptionStemming | kOptionSynonyms;
    // With options_present set, the two option bits add 2 and 8 to the 16 this term query carries
    // anyway, 2 + 8 + 16 = 26; clearing options_present leaves only the 16.
    EXPECT_EQ(BuildQueryString(opts)->options, 2 + 8 + 16);
    opts.options_present = 0;
    EXPECT_EQ(BuildQueryString(opts)->options, 16);
}

TEST(QueryString, EveryAttribute) {
    using Set = void (*)(SearchCriteria&);
    // Each row sets one attribute code through a function pointer and gives the text that code
    // yields alone. Date codes 1, 2, 3 and 4 mean from date1, up to date1, on date1 and between
    // the two dates. Codes 8 and 10 use a second date field, and 10 is negated.
    struct Row {
        Set set;
        const char* alone;
    } rows[] = {
        {[](SearchCriteria& c) { c.date = 1, c.date1 = "20240101"; }, " (FQYFD contains (20240101~~99999999))"},
        {[](SearchCriteria& c) { c.date = 2, c.date1 = "20240101"; }, " (FQYFD contains (0~~20240101))"},
        {[](SearchCriteria& c) { c.date = 3, c.date1 = "20240101"; }, " (FQYFD contains (20240101))"},
        {[](SearchCriteria& c) { c.date = 4, c.date1 = "20240101", c.date2 = "20240201"; },
         " (FQYFD contains (20240101~~20240201))"},
        {[](SearchCriteria& c) { c.date = 10, c.date1 = "20240101", c.date2 = "20240201"; },
         " NOT (FQYID contains (20240101~~20240201))"},
        {[](SearchCriteria& c) { c.date = 8, c.date1 = "19991231"; }, " (FQYID contains (19991231))"},
        {[](SearchCriteria& c) { c.size = 1, c.size_text1 = "500"; }, " (FQYFS contains (500~~9999999999))"},
        {[](SearchCriteria& c) { c.size = 5, c.size_text1 = "2000"; }, " (FQYIS contains (0~~2000))"},
        {[](SearchCriteria& c) { c.size = 9, c.size1 = 10, c.size2 = 20; }, " (FQYIW contains (10~~20))"},
        {[](SearchCriteria& c) { c.size = 10, c.size1 = 7; }, " (FQYIH contains (7~~9999999999))"},
        {[](SearchCriteria& c) { c.size = 14, c.size1 = 300; }, " (FQYIR contains (0~~300))"},
        {[](SearchCriteria& c) { c.size = 18, c.size_text1 = "1", c.size_text2 = "2"; }, " (FQYPW contains (1~~2))"},
        {[](SearchCriteria& c) { c.size = 19, c.size_text1 = "640"; }, " (FQYPH contains (640~~9999999999))"},
        {[](SearchCriteria& c) { c.colour = 1; }, " (FQYIC contains (BW))"},
        {[](SearchCriteria& c) { c.colour = 2; }, " (FQYIC contains (RGB))"},
        {[](SearchCriteria& c) { c.colour = 3; }, " (FQYIC contains (CMYK))"},
        {[](SearchCriteria& c) { c.colour = 4; }, " NOT (FQYIC contains (BW))"},
        {[](SearchCriteria& c) { c.type = "PDF"; }, " (FQYFT contains (PDF))"},
        {[](SearchCriteria& c) { c.orientation = 1; }, " (FQYFT contains (PORTRAIT))"},
        {[](SearchCriteria& c) { c.orientation = 2; }, " (FQYFT contains (LANDSCAPE))"},
        {[](SearchCriteria& c) { c.storage = 1; }, " (FQYOL contains (ONLINE))"},
        {[](SearchCriteria& c) { c.storage = 2; }, " (FQYOL contains (OFFLINE))"},
        {[](SearchCriteria& c) { c.history = 1; }, " (IPTC231 contains (Print AND Done))"},
        {[](SearchCriteria& c) { c.history = 5; }, " (IPTC231 contains (Quark* AND Drop))"},
        {[](SearchCriteria& c) { c.history = 8; }, " NOT (IPTC231 contains (Edit AND Saved))"},
        {[](SearchCriteria& c) { c.history = 12; }, " NOT (IPTC231 contains (Copy))"},
        {[](SearchCriteria& c) { c.text_status = 1; }, " (xnocap) "},
        {[](SearchCriteria& c) { c.text_status = 2; }, " (xnocap OR xsmallcap) "},
        {[](SearchCriteria& c) { c.text_status = 3; }, " NOT (xnocap OR xsmallcap) "},
    };
    // Each attribute is checked twice: alone, and after one term, where it follows " AND" with a
    // single space, unlike the two-space joins between terms.
    for (const Row& row : rows) {
        SearchCriteria alone;
        row.set(alone);
        EXPECT_EQ(BuildQueryString(alone)->text, row.alone);
        SearchCriteria after = Terms({{"x", 0}});
        row.set(after);
        EXPECT_EQ(BuildQueryString(after)->text, std::string(" (x)  AND") + row.alone);
    }
    // Two attributes join with " AND"; dates missing their text add nothing.
    SearchCriteria two;
    // Only colour and storage show, colour's clause first; date code 4 also needs date2.
    two.colour = 3;
    two.storage = 2;
    two.date = 4;
    two.date1 = "20240101";
    EXPECT_EQ(BuildQueryString(two)->text, " (FQYIC contains (CMYK)) AND (FQYOL contains (OFFLINE))");
}

TEST(QueryString, UnitsDatesFilterAndLength) {
    SearchCriteria c;
    c.size = 7;
    c.size1 = 10;
    // With length_in_inches, size code 7 turns 10 into 25 (10 × 2.54 = 25.4, fraction dropped) as
    // a lower bound on FQYIW.
    QueryContext inches;
    inches.length_in_inches = true;
    EXPECT_EQ(BuildQueryString(c, inches)->text, " (FQYIW contains (25~~9999999999))");
    c.size = 13;
    c.size1 = 300;
    // With resolution_per_inch, 300 per inch becomes 118 (300 / 2.54 ≈ 118.1).
    inches.resolution_per_inch = true;
    EXPECT_EQ(BuildQueryString(c, inches)->text, " (FQYIR contains (118~~9999999999))");

    SearchCriteria d;
    d.date = 1;
    d.date1 = "%%INSDATE-7";
    QueryContext at;
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0; %%INSDATE-7 resolves to the day seven days
    // before now, written as yyyymmdd and used as the lower bound. Noon keeps an hour's shift from
    // changing the day.
    tm.tm_year = 124, tm.tm_mon = 2, tm.tm_mday = 10, tm.tm_hour = 12;
    at.now = std::mktime(&tm);
    EXPECT_EQ(BuildQueryString(d, at)->text, " (FQYFD contains (20240303~~99999999))");

    SearchCriteria f = Terms({{"a", 0}, {"b", 0}}, {kOpOr});
    QueryContext filter;
    // The filter gets one more pair of parentheses and is appended after "  AND", following the
    // joined terms.
    filter.append_filter = "(harbour)";
    EXPECT_EQ(BuildQueryString(f, filter)->text, " (a)  OR  (b)  AND ((harbour))");

    // Four long terms, an attribute and the filter would overflow the query field.
    SearchCriteria big = Terms({{std::string(255, 'a'), 0},
                                {std::string(255, 'b'), 0},
                                {std::string(255, 'c'), 0},
                                {std::string(255, 'd'), 0}},
                               {kOpAnd, kOpAnd, kOpAndNot});
    // Four 255-character terms plus a 1000-character filter push the text over the limit, so
    // BuildQueryString returns no value rather than shortened text.
    filter.append_filter = std::string(1000, 'f');
    EXPECT_FALSE(BuildQueryString(big, filter));
    filter.append_filter.clear();
    EXPECT_TRUE(BuildQueryString(big, filter));
}

TEST(SearchRecord, BytesRoundTripAndUntrustedRecords) {
    SearchCriteria c = Terms({{"sunset", 25}, {"beach", kFieldFileName}}, {kOpAnd});
    c.date = 4, c.date1 = "20240101", c.date2 = "20240202";
    c.size = 3, c.size_text1 = "500", c.size_text2 = "1000", c.size1 = 500, c.size2 = 1000;
    c.colour = 2, c.type = "TIFF", c.orientation = 1, c.storage = 2, c.history = 9, c.text_status = 3;
    c.options_present = 1, c.option_bits = 6, c.fuzziness = 2, c.near_distance = 8, c.attributes_present = 1;
    // The serialised record is 2308 bytes here, and it stays 2308 after parsing filler below.
    const std::string bytes = c.Serialise();
    ASSERT_EQ(bytes.size(), 2308u);
    EXPECT_EQ(SearchCriteria::Parse(bytes), c);

    // A record from another client: bad codes cleared, texts bounded.
    std::string bad(2308, 'A');
    // With every byte 'A', each text comes back cut to its field width (255 for a term, 31 for
    // date1). Invalid field, operator and date codes become 0, type is emptied, and the near
    // distance is set to 5.
    SearchCriteria p = SearchCriteria::Parse(bad);
    EXPECT_EQ(p.terms[0].text, std::string(255, 'A'));
    EXPECT_EQ(p.terms[0].field, 0);
    EXPECT_EQ(p.operators[0], 0);
    EXPECT_EQ(p.date, 0);
    EXPECT_EQ(p.date1.size(), 31u);
    EXPECT_EQ(p.type, "");
    EXPECT_EQ(p.near_distance, 5);
    EXPECT_EQ(p.Serialise().size(), 2308u);
    EXPECT_EQ(SearchCriteria::Parse("").near_distance, 0);  // a zero record has no distance
}

class OracleTest : public test::SearchTest {};

TEST_F(OracleTest, StoredSearchFieldsQueryAndRequestsMatchPythonStruct) {
    // The oracle writes o.SSS from these key=value pairs; loading and re-serialising must
    // reproduce its bytes exactly.
    Oracle("sss " + dir_ + "/o.SSS text1=red field1=0 op1=1 text2=car field2=1000 size=1 sizetext1=500 near=5");
    auto loaded = LoadSearchFile(dir_ + "/o.SSS");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Serialise(), Read(dir_ + "/o.SSS"));
    // The command-line tool builds the same query text from the stored file and prints it followed
    // by a newline.
    auto tool = testing::RunCommand(testing::KavioToolPath() + " query build " + dir_ + "/o.SSS");
    ASSERT_EQ(tool.status, 0);
    EXPECT_EQ(tool.out, " (red)  AND  (FQYFN contains (car))  AND (FQYFS contains (500~~9999999999))\n");

    QueryRequest q;
    q.options = 2 + 16;
    q.mode = QueryRequest::kModeWithin;
    q.fuzziness = 1;
    q.order = 2;
    q.within_list = "KVuser  12345   3.HIT";
    q.client = "alice";
    q.computer = "desk-7";
    q.query = " (red)  AND  (FQYFN contains (car)) ";
    // The oracle gets only the output path here, so every field set above must equal what the
    // script writes for qry.
    Oracle("qry " + dir_ + "/o.QRY");
    EXPECT_EQ(q.Serialise(), Read(dir_ + "/o.QRY"));
    EXPECT_EQ(QueryRequest::Parse(q.Serialise()).query, q.query);

    QuickRequest r;
    r.text = "harbour";
    r.client = "alice";
    r.computer = "desk-7";
    r.within_list = "AUTO5.HIT";
    r.field_bits = 1;
    r.age = 2;
    r.within = 1;
    r.sort_order = 3;
    r.max_hits_k = 2;
    // As with qry, these QuickRequest fields must produce the script's req bytes exactly.
    Oracle("req " + dir_ + "/o.REQ");
    EXPECT_EQ(r.Serialise(), Read(dir_ + "/o.REQ"));
}

TEST(DialogRules, DatesSizesAndNames) {
    // Two-digit years split between centuries: 99 gives 1999 and 49 gives 2049. %%INSDATE codes
    // and eight-digit dates pass through whatever the pattern, while month 13 and texts with too
    // few or too many parts are refused.
    struct Row {
        const char* text;
        const char* pattern;
        const char* want;  // nullptr: refused
    } dates[] = {
        {"24.12.2023", "dd.MM.yyyy", "20231224"},
        {"3/7/99", "M/d/yy", "19990307"},
        {"3/7/49", "M/d/yy", "20490307"},
        {"2024-02-29", "yyyy-MM-dd", "20240229"},
        {"%%INSDATE-7", "dd.MM.yyyy", "%%INSDATE-7"},
        {"20240101", "dd.MM.yyyy", "20240101"},
        {"13.13.2020", "dd.MM.yyyy", nullptr},
        {"1.2", "dd.MM.yyyy", nullptr},
        {"1.2.3.4", "dd.MM.yyyy", nullptr},
    };
    for (const Row& row : dates) {
        auto got = DateFromShortPattern(row.text, row.pattern);
        // value_or keeps a wrongly refused date from throwing while still failing the comparison.
        if (!row.want) EXPECT_FALSE(got) << row.text;
        else EXPECT_EQ(got.value_or("-"), row.want) << row.text;
    }

    SearchCriteria c;
    c.date1 = "20240301", c.date2 = "20240101";
    c.size_text1 = "900", c.size_text2 = "1000";  // sorts after but is shorter: kept
    c.type = "Don't Care";
    // The later date moves to date2, both size texts are parsed into size1 and size2, and the type
    // Don't Care is treated as no type.
    ApplyDialogRules(c);
    EXPECT_EQ(c.date1, "20240101");
    EXPECT_EQ(c.size_text1, "900");
    EXPECT_EQ(c.size1, 900);
    EXPECT_EQ(c.size2, 1000);
    EXPECT_EQ(c.type, "");
    // Only literal dates swap: a code has no order against a date.
    c.date1 = "20240101", c.date2 = "%%INSDATE";
    c.size_text1 = "700", c.size_text2 = "500";
    ApplyDialogRules(c);
    EXPECT_EQ(c.date1, "20240101");
    EXPECT_EQ(c.size_text1, "500");

    EXPECT_EQ(RelativeDate(3, true, 0), "%%INSDATE-7");
    EXPECT_EQ(RelativeDate(0, true, 0), "%%INSDATE");

    // The name is KV, the client text right-aligned in four characters, the number in six and the
    // counter in four. Forbidden characters become '-', and a text longer than its width is not
    // cut, as a-b-c-d-e- shows.
    EXPECT_EQ(RequestBaseName("ab", 42, 3), "KV  ab    42   3");
    EXPECT_EQ(RequestBaseName("a/b:c*d?e\\", 123456, 1), "KVa-b-c-d-e-123456   1");
}

}  // namespace
}  // namespace kavio::search
