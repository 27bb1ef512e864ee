// Text templates: field codes with their modifiers, macros, the print-layout
// codes, template files, character sets, and malformed or oversized input.
#include "metadata/text_template.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/configuration.h"
#include "fixtures.h"
#include "metadata/caption_file.h"
#include "metadata/iptc_fields.h"
#include "metadata/iptc_record.h"
#include "support/run_command.h"

namespace {

using namespace kavio::metadata;
using kavio::testing::Dataset;
using kavio::testing::TempFolder;

// A record whose stream holds the datasets in exactly the given order.
IptcRecord Record(const std::vector<std::pair<int, std::string>>& values, bool utf8 = false) {
    IptcRecord r;
    r.stream = std::string(kIptcVersionDataset);
    for (const auto& [d, v] : values) r.stream += Dataset(2, d, v);
    if (utf8) r.envelope = Dataset(1, 90, "\x1B%G");
    return r;
}

std::string Expand(const IptcRecord& r, std::string_view t, const TemplateContext& c = {}) {
    return ExpandTextTemplate(r, t, c);
}

const IptcRecord& Sample() {
    static const IptcRecord r = Record({
        {5, "Goal"},
        {15, "SPO"},
        {25, "A"},
        {25, "B"},
        {25, "C"},
        {90, "Malm\xF6"},
        {120, "The quick brown fox\r\n"},
        {205, "first"},
        {205, "second"},  // a raw second value of a single-valued dataset
    });
    return r;
}

TEST(TextTemplate, FieldCodesAndModifiers) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"OBJECT NAME:/t#005", "OBJECT NAME:\tGoal"},
        {"a/Tb", "a\tb"},
        {"#025", "A B C"},
        {"#key|#Key", "A B C|A B C"},
        {"#CAP!10|", "The quick|"},  // cut first, then trailing blanks go
        {"#CAP!99999", "The quick brown fox"},
        {"#CAP!000004", "4"},  // five digits at most; the sixth is text
        {"#CAT?\"SPO\"", "1"},
        {"#CAT?\"po\"", "1"},
        {"#CAT?\"S\"", "0"},
        {"#CAT?\"\"", "1"},
        {"#CIT?\"M\xD6\"", "1"},     // accented letters ignore case too
        {"#005?\"Go", "Goal?\"Go"},  // unterminated: no modifier
        {"#005!x", "Goal!x"},
        {"#0051", "Goal1"},
        {"#5 #12 #256 #", "#5 #12 #256 #"},
        {"[#090]", "[Malm\xF6]"},
        {"[#101]", "[]"},
        {"#101?\"x\"!5", "?\"x\"!5"},  // an empty field vanishes, its modifier stays
        {"#205", "first"},
        {"#CAPTION", "The quick brown foxTION"},
        {"  \r\n\t#101 x", "x"},  // leading blanks of the whole result go
    };
    for (const Case& c : cases) EXPECT_EQ(Expand(Sample(), c.text), c.expected) << c.text;
}

TEST(TextTemplate, NamedCodesMapToTheirDatasets) {
    std::pair<const char*, int> codes[] = {
        {"#CAP", 120}, {"#BYL", 80}, {"#SPE", 40},  {"#CRE", 110}, {"#CAT", 15},  {"#DAT", 55},
        {"#SOU", 115}, {"#CIT", 90}, {"#HED", 105}, {"#OBJ", 5},   {"#TRA", 103}, {"#CON", 101},
        {"#SCA", 20},  {"#KEY", 25}, {"#STA", 95},  {"#CWR", 122}, {"#000", 0},   {"#255", 255},
    };
    for (auto [code, dataset] : codes) {
        auto m = MatchFieldCode(code);
        ASSERT_TRUE(m) << code;
        EXPECT_EQ(m->dataset, dataset) << code;
        EXPECT_EQ(m->length, 4u);
    }
    EXPECT_FALSE(MatchFieldCode("#XYZ"));
    EXPECT_FALSE(MatchFieldCode("#99"));
}

TEST(TextTemplate, DefaultThumbnailTemplateDropsLeadingBreaks) {
    const char* thumb = kavio::core::kThumbViewTemplateDefault;
    EXPECT_EQ(Expand(Record({{5, "Goal"}, {120, "Caption"}}), thumb), "Goal\r\nCaption\r\n");
    EXPECT_EQ(Expand(Record({{120, "Caption"}}), thumb), "Caption\r\n");
    EXPECT_EQ(Expand(Record({{232, "Model :\tX\r\n"}, {120, "C"}}), thumb), "Model :\tX\r\n\r\nC\r\n");
    // Bytes above 127 are not blanks, wherever they stand.
    EXPECT_EQ(Expand(Record({{120, "\xE9t\xE9"}}), thumb), "\xE9t\xE9\r\n");
}

TEST(TextTemplate, NoTemplateGivesTheCaptionCut) {
    EXPECT_EQ(ExpandTextTemplate(Sample(), std::nullopt), "The quick brown fox\r\n");
    EXPECT_EQ(ExpandTextTemplate(IptcRecord{}, std::nullopt), "");
    EXPECT_EQ(ExpandTextTemplate(Record({{120, std::string(2500, 'x')}}), std::nullopt).size(), 2000u);
    // A UTF-8 caption is cut between characters.
    std::string utf8 = std::string(1999, 'x') + "\xC3\xA9";
    EXPECT_EQ(ExpandTextTemplate(Record({{120, utf8}}, true), std::nullopt), std::string(1999, 'x'));
}

TEST(TextTemplate, ValuesAreInsertedNotExpandedAgain) {
    IptcRecord r = Record({{120, "#005 %%INSFILE /t #120"}, {5, "Goal"}});
    TemplateContext c;
    c.file_name = "a.jpg";
    EXPECT_EQ(Expand(r, "#120", c), "#005 %%INSFILE /t #120");
}

TEST(TextTemplate, DateAndTimeMacros) {
    TemplateContext c;
    c.now = 1700000000;  // a fixed moment; the expected texts come from the same local time
    auto date = [&](long days) {
        std::time_t t = *c.now + days * 86400;
        std::tm tm{};
        localtime_r(&t, &tm);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        return std::string(buf);
    };
    std::tm now{};
    std::time_t t = *c.now;
    localtime_r(&t, &now);
    char time[96];
    long zone = now.tm_gmtoff / 3600;
    std::snprintf(time, sizeof time, "%02d%02d%02d%c%02ld00", now.tm_hour, now.tm_min, now.tm_sec, zone < 0 ? '-' : '+',
                  zone < 0 ? -zone : zone);
    c.long_date = [](const std::tm& tm) { return "long " + std::to_string(tm.tm_mday); };
    c.time_text = [](const std::tm& tm) { return "at " + std::to_string(tm.tm_min); };
    c.file_name = "IMG_1.jpg";

    struct Case {
        std::string text, expected;
    } cases[] = {
        {"%%INSDATE", date(0)},
        {"%%insdate+7", date(7)},
        {"%%INSDATE-1.", date(-1) + "."},
        {"%%INSDATE+x", date(0) + "+x"},
        {"%%INSTIME", time},
        {"%%INSLDATE-1", "long " + std::to_string([&] {
                             std::time_t y = t - 86400;
                             std::tm tm{};
                             localtime_r(&y, &tm);
                             return tm.tm_mday;
                         }())},
        {"%%INSLTIME", "at " + std::to_string(now.tm_min)},
        {"<%%INSFILE>", "<IMG_1.jpg>"},
        {"%%INSNOTHING %", "%%INSNOTHING %"},
    };
    for (const Case& k : cases) EXPECT_EQ(Expand(IptcRecord{}, k.text, c), k.expected) << k.text;

    c.file_name.clear();
    EXPECT_EQ(Expand(IptcRecord{}, "[%%INSFILE]", c), "[]");
}

TEST(TextTemplate, MalformedAndOversizedTemplatesStayBounded) {
    TemplateContext c;
    c.now = 1700000000;
    // Day offsets far beyond any calendar are held, not overflowed.
    std::string far = Expand(IptcRecord{}, "%%INSDATE+99999999999999999999999999|", c);
    EXPECT_EQ(far.back(), '|');
    EXPECT_GE(far.size(), 9u);
    EXPECT_FALSE(Expand(IptcRecord{}, "%%INSLDATE-99999999999999999999", c).empty());

    // Thousands of codes each inserting 4000 bytes: the output stops at the bound.
    IptcRecord big = Record({{120, std::string(5000, 'x')}});
    std::string many;
    for (int i = 0; i < 750; ++i) many += "#120";
    EXPECT_EQ(Expand(big, "#120").size(), kTemplateValueLimit);
    c.max_output = 100000;
    EXPECT_EQ(Expand(big, many, c).size(), 100000u);

    // The bound never splits a UTF-8 character.
    IptcRecord greek = Record({{120, "\xCE\xB1\xCE\xB2\xCE\xB3"}}, true);
    c.max_output = 5;
    EXPECT_EQ(Expand(greek, "#120", c), "\xCE\xB1\xCE\xB2");
    EXPECT_EQ(ExpandTextTemplateUtf8(greek, "#120!2", {}), "\xCE\xB1\xCE\xB2");  // "!" counts characters

    // Truncated codes and lone markers at the very end are plain text.
    for (const char* t : {"#", "#1", "#12", "#CA", "/", "%", "%%INS", "#005?", "#005?\"", "#005!"})
        EXPECT_NO_THROW(Expand(Sample(), t)) << t;
    EXPECT_EQ(Expand(Sample(), "#005!"), "Goal!");
    EXPECT_EQ(Expand(Sample(), "#005?\""), "Goal?\"");
}

TEST(TextTemplate, CharacterSetsAreNotMixed) {
    IptcRecord cp1252 = Record({{90, "K\xF6ln"}});
    IptcRecord utf8 = Record({{90, "K\xC3\xB6ln"}}, true);
    TemplateContext c;
    c.file_name =
        "Stra\xC3\x9F"
        "e.jpg";
    // Storage form: the file name follows the record's character set.
    EXPECT_EQ(Expand(cp1252, "#090 %%INSFILE", c),
              "K\xF6ln Stra\xDF"
              "e.jpg");
    EXPECT_EQ(Expand(utf8, "#090 %%INSFILE", c),
              "K\xC3\xB6ln Stra\xC3\x9F"
              "e.jpg");
    // Display form: UTF-8 whatever the record stores, template included.
    EXPECT_EQ(ExpandTextTemplateUtf8(cp1252, "\xC3\x9C: #090 %%INSFILE", c),
              "\xC3\x9C: K\xC3\xB6ln Stra\xC3\x9F"
              "e.jpg");
    EXPECT_EQ(ExpandTextTemplateUtf8(utf8, "#090", c), "K\xC3\xB6ln");
    EXPECT_EQ(ExpandTextTemplateUtf8(cp1252, std::nullopt), "");
    // A name with no Windows-1252 form still shows exactly in the display form.
    c.file_name = "\xCE\xB1.jpg";
    EXPECT_EQ(ExpandTextTemplateUtf8(cp1252, "%%INSFILE", c), "\xCE\xB1.jpg");
    // A record that declares UTF-8 but holds Windows-1252 bytes still gives valid UTF-8.
    IptcRecord mislabelled = Record({{90, "K\xF6ln"}}, true);
    EXPECT_EQ(ExpandTextTemplateUtf8(mislabelled, "#090"), "K\xC3\xB6ln");
    // Case folding of the "?" modifier works on characters in UTF-8 records.
    EXPECT_EQ(Expand(utf8, "#090?\"\xC3\x96LN\""), "1");
}

TEST(TextTemplate, TemplateFiles) {
    TempFolder dir;
    IptcRecord r = Record({{5, "Goal"}, {120, "K\xF6ln"}});
    // Missing file: the caption.
    EXPECT_EQ(ExpandTemplateFileUtf8(r, dir.Path("missing.txt")), "K\xC3\xB6ln");
    EXPECT_EQ(ExpandTemplateFile(r, dir.Path("missing.txt")), "K\xF6ln");

    std::string cp = dir.Write("cp.txt", "\xDC: #005\r\n#120");
    EXPECT_EQ(ExpandTemplateFileUtf8(r, cp), "\xC3\x9C: Goal\r\nK\xC3\xB6ln");
    EXPECT_EQ(ExpandTemplateFile(r, cp), "\xDC: Goal\r\nK\xF6ln");

    // Only the first 3000 bytes count; a UTF-8 character cut there is dropped
    // rather than turning the whole file into Windows-1252.
    std::string utf8 = std::string(2999, ' ') + "\xC3\xB6" + "#005";
    std::string path = dir.Write("long.txt", utf8);
    auto text = ReadTemplateFile(path);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, std::string(2999, ' '));
    EXPECT_EQ(ExpandTemplateFileUtf8(r, path), "");
    std::string latin = std::string(2999, ' ') + "\xF6#005";
    text = ReadTemplateFile(dir.Write("latin.txt", latin));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, std::string(2999, ' ') + "\xC3\xB6");
}

TEST(TextTemplate, TemplateFileFollowsEdits) {
    TempFolder dir;
    IptcRecord r = Record({{5, "Goal"}, {120, "Caption"}});
    TemplateFile file(dir.Path("ThumbViewTemplate.txt"));
    EXPECT_EQ(file.Expand(r), "Caption");  // missing: no template
    dir.Write("ThumbViewTemplate.txt", "#005");
    EXPECT_EQ(file.Expand(r), "Goal");
    dir.Write("ThumbViewTemplate.txt", "[#005]");  // a new size is seen at once
    EXPECT_EQ(file.Expand(r), "[Goal]");
    std::filesystem::remove(dir.Path("ThumbViewTemplate.txt"));
    EXPECT_EQ(file.Expand(r), "Caption");
}

TEST(TextTemplate, InsertableCodes) {
    IptcFieldTable table;
    std::vector<std::string> codes = InsertableFieldCodes(table);
    ASSERT_EQ(codes.size(), 52u);  // 50 named fields (not Object Cycle), notes, camera info
    EXPECT_EQ(codes.front(), "#005 = Image Title");
    EXPECT_EQ(codes[codes.size() - 2], "#230 = Image Notes");
    EXPECT_EQ(codes.back(), "#232 = Camera Info");
    for (const std::string& c : codes) EXPECT_NE(c.substr(0, 4), "#075");
}

TEST(TextTemplate, ImageAttributeCodes) {
    ImageAttributes a;
    a.width = 6000;
    a.height = 4000;
    a.cropped_width = 3000;
    a.cropped_height = 1500;
    a.resolution = 300;
    a.colour_name = "RGB  ";
    a.channels = 3;
    a.file_size = 1048576;
    a.file_date = "2026-12-12\t";
    a.image_number = 7;
    a.quality = 1.26;
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"#PPL x #NOL", "6000 x 4000"},          {"#NUM|#COL|#FID|", "7|RGB|2026-12-12|"},
        {"#IMQ #RIC #RCM", "1.3 300.00 118.11"}, {"#SIC\\n#SCM", "10.00 * 5.00\n25.40 * 12.70"},
        {"#ISC #IMS", "1 68.66 MByte"},          {"#FIS", "1024.0 KByte"},
        {"#ppl #XYZ #PP", "6000 #XYZ #PP"},
    };
    for (const Case& c : cases) EXPECT_EQ(ExpandImageCodes(c.text, a), c.expected) << c.text;

    // No resolution: sizes in inches read 0 instead of dividing by zero.
    ImageAttributes none;
    none.channels = 1;
    none.file_size = 1048577;
    EXPECT_EQ(ExpandImageCodes("#SIC #ISC #FIS", none), "0.00 * 0.00 0 1.00 MByte");
    // A picture of ten gigabytes does not overflow the size.
    none.width = none.height = 50000;
    none.channels = 4;
    EXPECT_EQ(ExpandImageCodes("#IMS", none), "9536.74 MByte");
}

TEST(TextTemplate, PageCodesKeepTheFirstPagesDate) {
    int calls = 0;
    TemplateContext c;
    c.now = 1700000000;
    c.long_date = [&](const std::tm&) { return "date" + std::to_string(++calls); };
    c.time_text = [](const std::tm&) { return std::string("noon "); };
    PageJob job;
    PageValues v{3, 1, "a.jpg", "ann", "Title"};
    EXPECT_EQ(ExpandPageCodes("#PCU/#PTO #DAT #TIM|#FNA #TIT #UNA", v, job, c), "1/3 date1 noon|a.jpg Title ann");
    v.current_page = 2;
    EXPECT_EQ(ExpandPageCodes("#PCU #DAT", v, job, c), "2 date1");
    v.current_page = 1;  // a new job
    EXPECT_EQ(ExpandPageCodes("#DAT", v, job, c), "date2");
    PageJob later;  // a job printed from its third page on still has a date
    v.current_page = 3;
    EXPECT_EQ(ExpandPageCodes("#DAT", v, later, c), "date3");
}

// kavio-tool template as scripts run it.
kavio::testing::CommandResult Tool(const std::string& args) {
    return kavio::testing::RunCommand(kavio::testing::KavioToolPath() + " " + args + " 2>/dev/null");
}

TEST(TextTemplateTool, ExpandsPerFile) {
    if (!std::filesystem::exists(std::string(KAVIO_BINARY_DIR) + "/src/tool/kavio-tool"))
        GTEST_SKIP() << "kavio-tool is not built";
    TempFolder dir;
    std::string a = dir.Write("a.jpg", kavio::testing::EncodeJpeg());
    std::string b = dir.Write("b.jpg", kavio::testing::EncodeJpeg());
    IptcRecord r = Record({{5, "Goal"}, {25, "A"}, {25, "B"}, {120, "K\xF6ln\r\nline 2"}});
    std::string error;
    ASSERT_TRUE(TextSave(a, r, {}, &error)) << error;

    kavio::testing::CommandResult one =
        Tool("template '" + a + "' --now 1700000000 --text 'OBJ:/t#OBJ #025 %%INSFILE\\n#120'");
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, "OBJ:\tGoal A B a.jpg\nK\xC3\xB6ln\nline 2\n");

    std::string t = dir.Write("t.txt", "#005|#120!4");
    kavio::testing::CommandResult two = Tool("template '" + a + "' '" + b + "' --template '" + t + "'");
    EXPECT_EQ(two.status, 0);
    EXPECT_EQ(two.out, "# " + a + "\nGoal|K\xC3\xB6ln\n# " + b + "\n|!4\n");  // an empty field keeps its modifier

    EXPECT_EQ(Tool("template '" + a + "'").out, "K\xC3\xB6ln\nline 2\n");  // no template: the caption
    EXPECT_EQ(Tool("template '" + dir.Path("missing.jpg") + "' --text x").status, 1);
    EXPECT_EQ(Tool("template '" + a + "' --template '" + dir.Path("missing.txt") + "'").status, 1);
    EXPECT_EQ(Tool("template '" + a + "' --bogus").status, 2);
    EXPECT_EQ(Tool("template '" + a + "' --text a --text b").status, 2);
    EXPECT_EQ(Tool("template").status, 2);
}

}  // namespace
