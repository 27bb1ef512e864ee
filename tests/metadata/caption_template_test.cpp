// Caption templates: the TextTemplates folder, and applying a template to the
// caption of an image.
#include "metadata/caption_template.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "metadata/iptc_record.h"

namespace {

using namespace kavio::metadata;
using kavio::testing::Dataset;
using kavio::testing::TempFolder;

// Writes the stream directly: the version dataset first, then each record-2 dataset in the given
// order, so a template can hold datasets in any order and repeat them. With utf8 set, the envelope
// gets dataset 1:90 holding ESC % G, the ISO 2022 sequence that designates UTF-8.
IptcRecord Record(const std::vector<std::pair<int, std::string>>& values, bool utf8 = false) {
    IptcRecord r;
    r.stream = std::string(kIptcVersionDataset);
    for (const auto& [d, v] : values) r.stream += Dataset(2, d, v);
    if (utf8) r.envelope = Dataset(1, 90, "\x1B%G");
    return r;
}

// Every record-2 dataset as "nnn=value", in stream order (version left out).
std::vector<std::string> Datasets(const IptcRecord& r) {
    std::vector<std::string> out;
    IptcForEach(r.stream, [&](int rec, int n, std::string_view v) {
        // Dataset 0 is the version dataset that every Record starts with. Leaving it out keeps the
        // expected lists to the caption content.
        if (rec == 2 && n != 0) out.push_back(std::to_string(n) + "=" + std::string(v));
        return true;
    });
    return out;
}

using Lines = std::vector<std::string>;

TEST(CaptionTemplate, FolderListSaveRemove) {
    TempFolder dir;
    // CaptionTemplateFolder gives the TextTemplates folder under the path, which the dir.Write
    // calls below rely on. SaveCaptionTemplate creates that folder on first use.
    std::string folder = CaptionTemplateFolder(dir.Path("work"));
    EXPECT_TRUE(ListCaptionTemplates(folder).empty());  // the folder does not exist yet

    IptcRecord r = Record({{120, "x"}});
    std::string error;
    ASSERT_TRUE(SaveCaptionTemplate(folder, "Sport b", r, &error)) << error;
    ASSERT_TRUE(SaveCaptionTemplate(folder, "news", r, &error)) << error;
    ASSERT_TRUE(SaveCaptionTemplate(folder, "Archive", r, &error)) << error;
    std::filesystem::create_directories(folder + "/folder.ipt");
    dir.Write("work/TextTemplates/notes.txt", "");
    dir.Write("work/TextTemplates/UPPER.IPT", "");
    // Listing keeps only files, not folders, whose extension is .ipt in any case. It drops the
    // extension and sorts without regard to case; a case-sensitive order would put "news" last. A
    // saved template file holds exactly IptcFileStream of the record.
    EXPECT_EQ(ListCaptionTemplates(folder), (Lines{"Archive", "news", "Sport b", "UPPER"}));
    EXPECT_EQ(kavio::testing::TempFolder::Read(folder + "/news.ipt"), IptcFileStream(r));

    // Each name is refused by both save and remove. "../escape" in particular must not produce a
    // file one folder up, which the exists check confirms.
    for (const char* bad : {"", ".", "..", "../escape", "a/b", "a\\b", "tab\there"}) {
        EXPECT_FALSE(SaveCaptionTemplate(folder, bad, r, &error)) << bad;
        EXPECT_FALSE(RemoveCaptionTemplate(folder, bad, &error)) << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.Path("work/escape.ipt")));

    ASSERT_TRUE(RemoveCaptionTemplate(folder, "news", &error)) << error;
    // Removing the same name twice fails the second time, so a missing template counts as an
    // error.
    EXPECT_FALSE(RemoveCaptionTemplate(folder, "news", &error));
    EXPECT_EQ(ListCaptionTemplates(folder), (Lines{"Archive", "Sport b", "UPPER"}));

    // These 110 files bring the folder to 113 templates, and the listing is held to
    // kMaxCaptionTemplates of them.
    for (int i = 0; i < 110; ++i) dir.Write("work/TextTemplates/t" + std::to_string(1000 + i) + ".ipt", "");
    EXPECT_EQ(ListCaptionTemplates(folder).size(), kMaxCaptionTemplates);
}

// Expansion replaces "#nnn" with the image's value of dataset nnn and %%INSFILE with
// context.file_name. Dataset 5 of the image is dropped because the template lacks it. 110 stays
// out because dataset 101 is empty in the image. Datasets 231 and 232 come from the image, not the
// template. The expected order is 120, 80, 15, the three keywords, then 231 and 232, which is not
// the template's order.
TEST(CaptionTemplate, ValuesAreExpandedForTheImage) {
    IptcRecord current = Record({
        {5, "Old title"},
        {80, "Ann"},
        {120, "Goal in the 90th minute"},
        {231, "history line"},
        {232, "camera"},
    });
    current.source_path = "/pictures/a.jpg";
    IptcRecord tmpl = Record({
        {120, "#120 (%%INSFILE)"},
        {25, "A"},
        {25, "B"},
        {25, "C"},
        {80, "#080"},
        {15, "SPO"},
        {110, "#101"},  // empty in the image: the field stays empty
        {231, "history of the template's own picture"},
        {232, "template camera"},
    });
    TemplateContext context;
    context.file_name = "a.jpg";
    IptcRecord out = ExpandCaptionTemplate(current, tmpl, context);
    EXPECT_EQ(Datasets(out), (Lines{"120=Goal in the 90th minute (a.jpg)", "80=Ann", "15=SPO", "25=A", "25=B", "25=C",
                                    "231=history line", "232=camera"}));
    // The output starts with the 7-byte version dataset and carries the image's source_path.
    EXPECT_EQ(out.stream.substr(0, 7), kIptcVersionDataset);
    EXPECT_EQ(out.source_path, "/pictures/a.jpg");

    // An empty template clears the caption text but not what belongs to the picture.
    EXPECT_EQ(Datasets(ExpandCaptionTemplate(current, IptcRecord{})), (Lines{"231=history line", "232=camera"}));
}

TEST(CaptionTemplate, LineBreaksForOpenText) {
    // Each of CR, LF, CR LF and LF CR counts as one break and becomes CR LF. So "d\n\re" gives one
    // break, while the final "\r\r" gives two.
    EXPECT_EQ(NormaliseLineBreaks("a\rb\nc\r\nd\n\re\r\r"), "a\r\nb\r\nc\r\nd\r\ne\r\n\r\n");
    // With normalise_line_breaks, datasets 120 and 40 are normalised but 105 keeps its LF. Without
    // the option every value passes through as written.
    IptcRecord tmpl = Record({{120, "one\ntwo"}, {40, "x\ry"}, {105, "h\nh"}});
    CaptionTemplateOptions open_text;
    open_text.normalise_line_breaks = true;
    EXPECT_EQ(Datasets(ExpandCaptionTemplate(IptcRecord{}, tmpl, {}, open_text)),
              (Lines{"120=one\r\ntwo", "105=h\nh", "40=x\r\ny"}));
    EXPECT_EQ(Datasets(ExpandCaptionTemplate(IptcRecord{}, tmpl)), (Lines{"120=one\ntwo", "105=h\nh", "40=x\ry"}));
}

TEST(CaptionTemplate, CharacterSets) {
    // A Windows-1252 template on a UTF-8 caption: its text arrives as UTF-8.
    IptcRecord utf8 = Record({{90, "K\xC3\xB6ln"}}, true);
    IptcRecord latin_template = Record({{105,
                                         "\xDC"
                                         "ber #090"}});
    // The caption is UTF-8, so the template's single Windows-1252 byte arrives as two UTF-8 bytes,
    // and "#090" brings in the city unchanged.
    IptcRecord out = ExpandCaptionTemplate(utf8, latin_template);
    EXPECT_TRUE(IptcIsUtf8(out));
    EXPECT_EQ(Datasets(out), (Lines{"105=\xC3\x9C"
                                    "ber K\xC3\xB6ln"}));

    // A UTF-8 template on a Windows-1252 caption stays Windows-1252 when it can...
    IptcRecord latin = Record({{90, "K\xF6ln"}, {231, "\xE9t\xE9"}});
    // Every character here has a Windows-1252 form, so the result stays Windows-1252. The
    // template's UTF-8 text is turned back into single bytes, and the image's 231 value is kept
    // byte for byte.
    IptcRecord fits = ExpandCaptionTemplate(latin, Record({{105,
                                                            "\xC3\x9C"
                                                            "ber #090"}},
                                                          true));
    EXPECT_FALSE(IptcIsUtf8(fits));
    EXPECT_EQ(Datasets(fits), (Lines{"105=\xDC"
                                     "ber K\xF6ln",
                                     "231=\xE9t\xE9"}));

    // ...and switches to UTF-8 as a whole when a character has no Windows-1252 form.
    IptcRecord greek = ExpandCaptionTemplate(latin, Record({{105, "\xCE\xB1 #090"}}, true));
    EXPECT_TRUE(IptcIsUtf8(greek));
    EXPECT_EQ(Datasets(greek), (Lines{"105=\xCE\xB1 K\xC3\xB6ln", "231=\xC3\xA9t\xC3\xA9"}));
}

// ApplyCaptionTemplate reads the file at CaptionTemplatePath and expands it into record in place,
// replacing the old caption with the expanded one.
TEST(CaptionTemplate, ApplyFromFileAndBadFiles) {
    TempFolder dir;
    std::string folder = dir.Path("TextTemplates");
    IptcRecord tmpl = Record({{120, "New: #120"}, {55, "%%INSDATE"}});
    std::string error;
    ASSERT_TRUE(SaveCaptionTemplate(folder, "t", tmpl, &error)) << error;

    IptcRecord record = Record({{120, "Old"}});
    TemplateContext context;
    // The fixed now makes %%INSDATE independent of the clock. Its result is eight characters,
    // hence the 11-character "55=" entry; the date itself is not checked.
    context.now = 1700000000;
    ASSERT_TRUE(ApplyCaptionTemplate(record, CaptionTemplatePath(folder, "t"), context, {}, &error)) << error;
    ASSERT_EQ(Datasets(record).size(), 2u);
    EXPECT_EQ(Datasets(record)[0], "120=New: Old");
    EXPECT_EQ(Datasets(record)[1].substr(0, 3), "55=");
    EXPECT_EQ(Datasets(record)[1].size(), 11u);

    // Unreadable, foreign and oversized files leave the record as it was.
    IptcRecord before = record;
    std::string foreign = dir.Write("foreign.ipt", "Just some text\n");
    std::string huge = dir.Write("huge.ipt", std::string(kMaxCaptionTemplateBytes + 1, '\x1C'));
    // Four failing paths: no file, a plain text file, a file one byte over
    // kMaxCaptionTemplateBytes, and the folder itself. Each must set error and leave record.stream
    // unchanged.
    for (const std::string& path : {dir.Path("missing.ipt"), foreign, huge, folder}) {
        error.clear();
        EXPECT_FALSE(ApplyCaptionTemplate(record, path, context, {}, &error)) << path;
        EXPECT_FALSE(error.empty()) << path;
        EXPECT_EQ(record.stream, before.stream) << path;
    }
    // An empty file is an empty template.
    ASSERT_TRUE(ApplyCaptionTemplate(record, dir.Write("empty.ipt", ""), context, {}, &error));
    EXPECT_TRUE(Datasets(record).empty());
}

}  // namespace
