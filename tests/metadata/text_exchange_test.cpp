// Data-file layouts, lines out and in, and kavio-tool caption export/import/merge
// against exiftool as the reader of record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fixtures.h"
#include "metadata/caption_file.h"
#include "metadata/caption_merge.h"
#include "metadata/charset_tables.h"
#include "metadata/text_exchange.h"
#include "metadata/text_exchange_files.h"
#include "support/run_command.h"

namespace {

using namespace kavio::metadata;
using namespace kavio::testing;

// A layout record is encoded to its fixed size and decoded back. At offset 800 the column count
// sits as four little-endian bytes, and at offset 808 the separator is stored with a NUL
// terminator. Every field set here must survive the trip, including the layout index.
TEST(TextFormat, RecordRoundTripsAndClampsColumns) {
    TextFormat f = BuiltInTextFormat(kLayoutNorvane);
    // The Norvane built-in layout has 22 columns, and its seventh column (index 6) holds the
    // keywords.
    EXPECT_EQ(f.columns.size(), 22u);
    EXPECT_EQ(f.columns[6], kIptcKeywords);
    f.separator = "||";
    f.first_row = 2;
    f.extension = "TIF";
    f.convert = true;
    const std::string bytes = EncodeTextFormat(f);
    ASSERT_EQ(bytes.size(), kFormatRecordSize);
    EXPECT_EQ(bytes.substr(800, 4), Le32(22));
    EXPECT_EQ(bytes.substr(808, 3), std::string("||\0", 3));
    TextFormat back;
    ASSERT_TRUE(DecodeTextFormat(bytes, back, nullptr));
    EXPECT_EQ(back.columns, f.columns);
    EXPECT_EQ(back.separator, "||");
    EXPECT_EQ(back.first_row, 2);
    EXPECT_EQ(back.extension, "TIF");
    EXPECT_TRUE(back.convert);
    EXPECT_EQ(back.format_index, kLayoutNorvane);

    // A count of 100000 written over offset 800 still decodes, but the columns are clamped to
    // kMaxTextColumns. A record cut to 855 bytes is rejected outright.
    std::string huge = bytes;
    huge.replace(800, 4, Le32(100000));
    ASSERT_TRUE(DecodeTextFormat(huge, back, nullptr));
    EXPECT_EQ(back.columns.size(), kMaxTextColumns);
    EXPECT_FALSE(DecodeTextFormat(bytes.substr(0, 855), back, nullptr));

    // Texts that run into their field's last byte (no terminator) read as they
    // would be written back: the separator 23 characters, the extension 8.
    std::string unterminated = bytes;
    // The separator field is 24 bytes from offset 808, and the extension field is 9 bytes from
    // 836. Filling each field completely leaves no terminator, so decoding keeps one byte less.
    // Encoding that result again must give the same texts.
    unterminated.replace(808, 24, std::string(24, ';'));
    unterminated.replace(836, 9, std::string(9, 'X'));
    ASSERT_TRUE(DecodeTextFormat(unterminated, back, nullptr));
    EXPECT_EQ(back.separator, std::string(23, ';'));
    EXPECT_EQ(back.extension, std::string(8, 'X'));
    TextFormat again;
    ASSERT_TRUE(DecodeTextFormat(EncodeTextFormat(back), again, nullptr));
    EXPECT_EQ(again.separator, back.separator);
    EXPECT_EQ(again.extension, back.extension);

    // Trailing 1000 entries are not counted, but a 1000 between real columns is, so these five
    // entries count as 3.
    EXPECT_EQ(LayoutColumnCount({1001, 1000, 25, 1000, 1000}), 3u);
    EXPECT_EQ(BuiltInTextFormat(kLayoutCumulus).columns.size(), 34u);
}

// The folder is dropped from the path. The two keywords are joined with ';'. The ignored column
// stays empty, which gives "||||". The caption's CR LF is written as two backslashes. The "||"
// inside the caption becomes two blanks, and that counts as one replacement. The line ends in CR
// LF.
TEST(TextExport, LineHoldsWholeSeparatorAndNoBreaks) {
    IptcRecord r;
    IptcSetValues(r, kIptcKeywords, {"A", "B"});
    IptcAddValue(r, kIptcCaption, "one\r\ntwo||three");
    TextFormat f;
    f.columns = {kColumnFileName, kIptcKeywords, kColumnIgnore, kIptcCaption};
    f.separator = "||";
    ExportCounts counts;
    EXPECT_EQ(ExportTextLine(f, "/p/x.jpg", r, false, counts), "x.jpg||A;B||||one\\\\two  three\r\n");
    EXPECT_EQ(counts.separators_replaced, 1u);
    EXPECT_EQ(counts.lines, 1u);
}

// What a caption loses on its way out to a data file and back; everything not
// listed here comes back unchanged.
TEST(TextExchange, DocumentedLossesOfARoundTrip) {
    // Each row gives the dataset under test, the values written into it, and the values expected
    // after export and parse. The tab is the default separator.
    struct Row {
        const char* what;
        int dataset;
        std::vector<std::string> values;
        std::vector<std::string> back;
    };
    const Row rows[] = {
        {"keywords stay apart", kIptcKeywords, {"Sport", "Spain"}, {"Sport", "Spain"}},
        {"supplemental categories stay apart", 20, {"Supp1", "Supp2"}, {"Supp1", "Supp2"}},
        {"other repeated values are joined", 80, {"Ann", "Bob"}, {"Ann;Bob"}},
        {"a keyword holding the joiner splits", kIptcKeywords, {"rock;roll"}, {"rock", "roll"}},
        {"CR LF breaks come back", kIptcCaption, {"one\r\ntwo"}, {"one\r\ntwo"}},
        {"a lone LF comes back as CR LF", kIptcCaption, {"one\ntwo"}, {"one\r\ntwo"}},
        {"a backslash reads as a break", 40, {"C:\\dir"}, {"C:\r\ndir"}},
        {"the separator becomes a blank", 5, {"A\tB"}, {"A B"}},
    };
    // There are two columns, the file name and one dataset; the dataset column is swapped for each
    // row.
    TextFormat f;
    f.columns = {kColumnFileName, 0};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        f.columns[1] = row.dataset;
        IptcRecord r;
        IptcSetValues(r, row.dataset, row.values);
        ExportCounts counts;
        std::string line = ExportTextLine(f, "/p/x.jpg", r, false, counts);
        // ExportTextLine ends the line with CR LF. ParseTextLine is fed the line without it, the
        // way SplitDataLines hands lines over.
        ASSERT_TRUE(line.size() >= 2 && line.substr(line.size() - 2) == "\r\n");
        line.resize(line.size() - 2);
        const ImportedLine in = ParseTextLine(f, line, false, CharsetTables::Default());
        EXPECT_EQ(in.file_name, "x.jpg");
        EXPECT_EQ(IptcAllValues(in.caption, row.dataset), row.back);
    }
}

// In the file name, '/' and ':' become '_'. Both keyword columns add values: "Sport;Football"
// splits on ';' and "Extra" is appended. Single and double backslashes both read as a CR LF break.
// In the preview column, the hex run is found among other words and may be lowercase.
TEST(TextImport, FieldsBecomeValues) {
    TextFormat f;
    f.columns = {kColumnFileName, kIptcKeywords, kIptcCaption, kColumnPreview, kIptcKeywords};
    const std::string jpeg = "\xFF\xD8\xFF\xE0\x01\xFF\xD9";
    const std::string line = "a/b:c.jpg\tSport;Football\tone\\\\two\\three\txx ffd8ffe001ffd9 zz\tExtra";
    const ImportedLine in = ParseTextLine(f, line, false, CharsetTables::Default());
    EXPECT_EQ(in.file_name, "a_b_c.jpg");
    EXPECT_EQ(IptcAllValues(in.caption, kIptcKeywords), (std::vector<std::string>{"Sport", "Football", "Extra"}));
    EXPECT_EQ(IptcGetField(in.caption, kIptcCaption), "one\r\ntwo\r\nthree");
    EXPECT_EQ(in.preview, jpeg);
    // A preview whose hex text breaks off is not a JPEG.
    EXPECT_EQ(ParseTextLine(f, "x\t\t\tFFD8FFE001FF!D9", false, CharsetTables::Default()).preview, "");

    // With convert set, the field is read as Mac text and stored in the record's own encoding:
    // 0x8A is stored as 0xE4.
    f.convert = true;  // Mac text
    EXPECT_EQ(IptcGetField(ParseTextLine(f, "x\t\t\x8A", false, CharsetTables::Default()).caption, kIptcCaption),
              "\xE4");
    f.convert = false;
    // The utf8 flag makes the parser read the line as UTF-8 and store the caption as single
    // Windows-1252 bytes.
    const ImportedLine utf8 = ParseTextLine(f, "x\t\t\xE2\x82\xAC 5", true, CharsetTables::Default());
    EXPECT_EQ(IptcGetField(utf8.caption, kIptcCaption), "\x80 5");  // euro sign in Windows-1252
}

// A second line with 21 tabs, which is 22 fields, is detected as the Norvane layout. With two
// commas and one semicolon, the comma is chosen and the layout becomes custom. A line with no
// candidate separator fails detection.
TEST(TextImport, DetectionAndLines) {
    TextFormat f;
    EXPECT_TRUE(DetectTextFormat("head\r\n" + std::string(21, '\t') + "\r\n", f));
    EXPECT_EQ(f.format_index, kLayoutNorvane);
    EXPECT_TRUE(DetectTextFormat("h\na,b;c,d\n", f));
    EXPECT_EQ(f.separator, ",");
    EXPECT_EQ(f.format_index, kLayoutCustom);
    EXPECT_FALSE(DetectTextFormat("h\nplain\n", f));

    // Lines break at CR, LF or CR LF, so "c\r\n\r\n" yields "c" and then an empty line. "longline"
    // has 8 characters, which is over the limit of 5. Its 1-based number 5 is recorded, and it
    // still takes a slot, so "d" stays at index 5.
    const DataLines lines = SplitDataLines("a\rb\nc\r\n\r\nlongline\nd", 5);
    ASSERT_EQ(lines.lines.size(), 6u);
    EXPECT_EQ(lines.lines[2], "c");
    EXPECT_EQ(lines.lines[3], "");
    EXPECT_EQ(lines.too_long_numbers, std::vector<std::size_t>{5});
    EXPECT_EQ(lines.lines[5], "d");

    // The text counts as UTF-8 only if it is valid UTF-8 and has at least one multi-byte sequence.
    // Plain ASCII and a lone lead byte both give false.
    EXPECT_TRUE(IsUtf8Text("caf\xC3\xA9"));
    EXPECT_FALSE(IsUtf8Text("caf\xE9"));
    EXPECT_FALSE(IsUtf8Text("plain"));
    EXPECT_FALSE(IsUtf8Text("\xC3"));
}

// Supplied datasets 5 and 188 take the imported values. Dataset 90 was not supplied, so it is
// removed. Datasets 187 and 231 survive without being supplied. The resource block is kept.
TEST(TextImport, ReplaceKeepsProtectedDatasetsUnlessSupplied) {
    IptcRecord target;
    IptcAddValue(target, 5, "old");
    IptcAddValue(target, 90, "Paris");
    IptcAddValue(target, 187, "ID");
    IptcAddValue(target, 188, "Own");
    IptcAddValue(target, 231, "hist");
    target.resources = "8BIM-kept";
    ImportedLine line;
    IptcAddValue(line.caption, 5, "new");
    IptcAddValue(line.caption, 188, "NewOwner");
    line.supplied = {5, 188};
    ReplaceWithImported(target, line);
    EXPECT_EQ(IptcGetField(target, 5), "new");
    EXPECT_FALSE(IptcGetField(target, 90));
    EXPECT_EQ(IptcGetField(target, 187), "ID");
    EXPECT_EQ(IptcGetField(target, 188), "NewOwner");
    EXPECT_EQ(IptcGetField(target, 231), "hist");
    EXPECT_NE(target.resources.find("8BIM-kept"), std::string::npos);
}

// Each byte becomes two uppercase hex digits, high nibble first; for example, 0xD8 gives "D8".
std::string Hex(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// a.jpg exists, so its caption goes into the original. b.jpg has no file and no preview, so the
// placeholder is copied to b.FDP, which is 160 pixels wide. c.jpg has no file but has a preview,
// so c.FDP is built from that preview, 8 pixels wide. c counts as a preview, not as a dummy.
TEST(TextImportData, CountsOriginalsPreviewsAndPlaceholdersAndStopsOnCancel) {
    TempFolder dir;
    const std::string a = dir.Write("a.jpg", EncodeJpeg());
    // The built-in placeholder is written once; a user's own one stays.
    ASSERT_TRUE(EnsurePlaceholderPicture(dir.Path(""), nullptr));
    const std::string placeholder = PlaceholderPicturePath(dir.Path(""));
    std::filesystem::create_directory(dir.Path("own"));
    const std::string own = dir.Write("own/DummyPic.Dat", "mine");
    // A DummyPic.Dat already in the folder is left as it is, and the call still succeeds.
    ASSERT_TRUE(EnsurePlaceholderPicture(dir.Path("own"), nullptr));
    EXPECT_EQ(RunCommand("cat '" + own + "'").out, "mine");
    const std::string preview = EncodeJpeg(8, 8);
    ASSERT_EQ(preview.substr(0, 4), "\xFF\xD8\xFF\xE0");
    const std::string data =
        "a.jpg\tFirst\t\r\n"
        "b.jpg\tSecond\t\r\n"
        "c.jpg\tThird\tjunk " +
        Hex(preview) + "\r\n";
    TextImportOptions options;
    options.format.columns = {kColumnFileName, 5, kColumnPreview};
    options.image_folder = dir.Path("");
    options.placeholder_path = placeholder;
    const TextImportResult r = ImportTextData(data, options);
    EXPECT_TRUE(r.skipped.empty());
    EXPECT_EQ(r.records, 3u);
    EXPECT_EQ(r.originals, 1u);
    EXPECT_EQ(r.dummies, 1u);
    EXPECT_EQ(r.previews, 1u);
    // The summary aligns its counts with tabs and names the four totals.
    EXPECT_EQ(ImportCountMessage(r),
              "Records Found:\t\t\t3\nOriginal Images Found:\t\t1\nPreview Found:\t\t\t1\nDummy Images "
              "Created:\t\t1\n");
    IptcRecord rec;
    ASSERT_TRUE(ReadCaption(a, rec));
    EXPECT_EQ(IptcGetField(rec, 5), "First");
    ASSERT_TRUE(ReadCaption(dir.Path("b.FDP"), rec));
    EXPECT_EQ(IptcGetField(rec, 5), "Second");
    EXPECT_EQ(RunCommand("exiftool -s3 -ImageWidth '" + dir.Path("b.FDP") + "'").out, "160\n");
    ASSERT_TRUE(ReadCaption(dir.Path("c.FDP"), rec));
    EXPECT_EQ(IptcGetField(rec, 5), "Third");
    EXPECT_EQ(RunCommand("exiftool -s3 -ImageWidth '" + dir.Path("c.FDP") + "'").out, "8\n");

    // Cancelled at the second line: the first stays written, nothing after it is.
    options.progress = [](std::size_t line, std::size_t) { return line < 2; };
    std::filesystem::remove(dir.Path("b.FDP"));
    const TextImportResult cancelled = ImportTextData(data, options);
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(cancelled.records, 1u);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("b.FDP")));
}

// The preview shows the row at first_row, 1-based, with one line per field as "Column n -
// heading". Values come out as UTF-8: without convert, 8A becomes C5 A0. Each value is cut to 100
// characters. A field beyond the layout shows heading 1000. A first_row past the data gives an
// empty text.
TEST(TextImportData, PreviewShowsTheFirstRowPerColumnCutAndConverted) {
    TextFormat f;
    f.columns = {kColumnFileName, 5, 120};
    f.first_row = 2;
    const auto heading = [](int code) {
        return code == kColumnFileName ? std::string("Filename") : std::to_string(code);
    };
    const std::string data = "header\r\nx.jpg\t\x8A\t" + std::string(150, 'w') + "\textra\r\n";
    EXPECT_EQ(DataFilePreview(data, f, CharsetTables::Default(), heading),
              "Column 1 - Filename:\tx.jpg\r\nColumn 2 - 5:\t\xC5\xA0\r\nColumn 3 - 120:\t" + std::string(100, 'w') +
                  "\r\nColumn 4 - 1000:\textra\r\n");
    // Mac text: 8A is an a with diaeresis.
    f.convert = true;
    EXPECT_NE(DataFilePreview(data, f, CharsetTables::Default(), heading).find("Column 2 - 5:\t\xC3\xA4\r\n"),
              std::string::npos);
    f.first_row = 3;
    EXPECT_EQ(DataFilePreview(data, f, CharsetTables::Default(), heading), "");
}

// The fixture skips the test when the tool is missing. Tool runs the tool from inside the temp
// folder and sends its stderr to the file "err", which Err reads back. Exif discards exiftool's
// stderr.
class TextExchangeTool : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(KavioToolPath())) GTEST_SKIP() << "kavio-tool is not built";
    }
    CommandResult Tool(const std::string& args) {
        return RunCommand("cd '" + dir_.Path("") + "' && " + KavioToolPath() + " " + args + " 2>" + dir_.Path("err"));
    }
    std::string Err() { return RunCommand("cat '" + dir_.Path("err") + "'").out; }
    CommandResult Exif(const std::string& args) { return RunCommand("exiftool " + args + " 2>/dev/null"); }
    TempFolder dir_;
};

// Every named dataset is set, and exiftool's dump is kept as the reference. The caption is
// exported through a custom layout, five datasets are deleted, and it is imported again. The dump
// must then match byte for byte.
TEST_F(TextExchangeTool, ExportImportThroughACustomLayoutKeepsEveryDataset) {
    const std::string a = dir_.Write("a.jpg", EncodeJpeg());
    ASSERT_EQ(Tool("caption set a.jpg 2:005=Title 2:007=Edit 2:010=3 2:015=SPO 2:020=Supp1 2:020=Supp2 2:022=FIX1 "
                   "2:025=k1 2:025=k2 2:030=20240103 2:035=101500 2:040=Instr 2:055=20240102 2:060=120000 "
                   "2:065=Prog 2:070=1.0 2:080=Ann 2:085=Chief 2:090=Paris 2:095=IDF 2:100=FRA 2:101=France "
                   "2:103=REF1 2:105=Head 2:110=Credit 2:115=Source 2:116=Copy '2:120=First\\nSecond' "
                   "2:121=Local 2:122=Writer 2:187=UID 2:188=OWN 2:230=Note 2:232=Cam")
                  .status,
              0);
    const std::string before = Exif("-IPTC:all -Photoshop:all -s '" + a + "'").out;
    ASSERT_NE(before.find("Keywords"), std::string::npos);
    TextFormat f;
    f.format_index = kLayoutCustom;
    // Every named dataset but the object cycle, which the column menus leave out.
    f.columns = {kColumnFullPath};
    for (int d : {5,  7,  10,  15,  20,  22,  25,  30,  35,  40,  55,  60,  65,  70,  80,  85,
                  90, 95, 100, 101, 103, 105, 110, 115, 116, 120, 121, 122, 187, 188, 230, 232})
        f.columns.push_back(d);
    // The layout is saved as a .FIM file, which is what the tool's --format option reads.
    ASSERT_TRUE(SaveTextFormatFile(dir_.Path("Mine.FIM"), f, nullptr));
    ASSERT_EQ(Tool("caption export a.jpg --format Mine.FIM --out data.txt").status, 0) << Err();
    // Wipe the caption, then bring it back from the data file.
    ASSERT_EQ(
        Tool("caption set a.jpg --delete 2:005 --delete 2:025 --delete 2:120 --delete 2:187 --delete 2:116").status, 0);
    const CommandResult import = Tool("caption import data.txt --format Mine.FIM");
    EXPECT_EQ(import.status, 0) << Err();
    EXPECT_EQ(import.out, "1 captions written, 0 skipped\n");
    EXPECT_EQ(Exif("-IPTC:all -Photoshop:all -s '" + a + "'").out, before);
}

// The keyword column of a Norvane export must equal exiftool's keywords joined by ';', one row per
// file.
TEST_F(TextExchangeTool, NorvaneKeywordColumnMatchesExiftool) {
    dir_.Write("a.jpg", EncodeJpeg());
    dir_.Write("b.jpg", EncodeJpeg());
    ASSERT_EQ(Tool("caption set a.jpg 2:025=A 2:025=B").status, 0);
    ASSERT_EQ(Tool("caption set b.jpg 2:025=C").status, 0);
    const CommandResult out = Tool("caption export a.jpg b.jpg --layout Norvane");
    ASSERT_EQ(out.status, 0) << Err();
    // With -T, exiftool prints one tab-separated row per file, and -sep ';' joins list values.
    const std::string kw = Exif("-T -sep ';' -Keywords '" + dir_.Path("a.jpg") + "' '" + dir_.Path("b.jpg") + "'").out;
    const DataLines lines = SplitDataLines(out.out, kMaxDataLine);
    ASSERT_EQ(lines.lines.size(), 2u);
    std::string column;
    for (std::string_view l : lines.lines) {
        const std::vector<std::string> fields = SplitTextFields(l, "\t");
        ASSERT_EQ(fields.size(), 22u);
        column += fields[6] + "\n";
    }
    EXPECT_EQ(column, kw);
    // Without a name column nothing is written.
    TextFormat f;
    f.columns = {25};
    ASSERT_TRUE(SaveTextFormatFile(dir_.Path("NoName.FIM"), f, nullptr));
    EXPECT_EQ(Tool("caption export a.jpg --format NoName.FIM --out x.txt").status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir_.Path("x.txt")));
}

TEST_F(TextExchangeTool, ImportResolvesSkipsAndKeepsWriteProtection) {
    const std::string tif = dir_.Write("image1.tif", MakeTiff(false));
    dir_.Write("notes.txt", "plain text");
    const std::string ro = dir_.Write("ro.jpg", EncodeJpeg());
    ::chmod(ro.c_str(), 0444);
    dir_.Write("data.txt",
               "Folder\tName\tTitle\r\n"
               "\timage1\tFound\r\n"
               "\tnotes.txt\tNo\r\n"
               "\tmissing.jpg\tNo\r\n"
               "\tro.jpg\tProtected\r\n");
    TextFormat f;
    f.columns = {kColumnFolder, kColumnFileName, 5};
    f.first_row = 2;
    f.create_dummies = false;
    ASSERT_TRUE(SaveTextFormatFile(dir_.Path("L.FIM"), f, nullptr));
    const CommandResult r = Tool("caption import data.txt --format L.FIM");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "2 captions written, 2 skipped\n");
    EXPECT_NE(Err().find("line 3:"), std::string::npos);
    EXPECT_NE(Err().find("line 4:"), std::string::npos);
    IptcRecord rec;
    ReadCaption(tif, rec);
    EXPECT_EQ(IptcGetField(rec, 5), "Found");
    ReadCaption(ro, rec);
    EXPECT_EQ(IptcGetField(rec, 5), "Protected");
    struct stat st {};
    ::stat(ro.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(RunCommand("cat '" + dir_.Path("notes.txt") + "'").out, "plain text");
}

// The preview is written as uppercase hex. The missing shot.jpg becomes shot.FDP, which carries
// the imported caption.
TEST_F(TextExchangeTool, ImportCreatesPlaceholderFromPreview) {
    const std::string jpeg = EncodeJpeg();
    std::string hex;
    for (unsigned char c : jpeg) {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", c);
        hex += b;
    }
    dir_.Write("data.txt", "h\r\nshot.jpg\tDummy\t" + hex + "\r\n");
    TextFormat f;
    f.columns = {kColumnFileName, 5, kColumnPreview};
    f.first_row = 2;
    ASSERT_TRUE(SaveTextFormatFile(dir_.Path("P.FIM"), f, nullptr));
    EXPECT_EQ(Tool("caption import data.txt --format P.FIM").out, "1 captions written, 0 skipped\n") << Err();
    IptcRecord rec;
    ReadCaption(dir_.Path("shot.FDP"), rec);
    EXPECT_EQ(IptcGetField(rec, 5), "Dummy");
}

// The template from t.jpg is written as a bare IPTC stream. With --add, the template caption
// follows the old one after CR LF, and the keywords are combined. With --keep, each file's own
// dataset 187 stays. Every file gets a "Text Saved" history entry. An unknown option exits with 2.
TEST_F(TextExchangeTool, MergeAddsKeepsProtectedAndWritesHistory) {
    const std::string t = dir_.Write("t.jpg", EncodeJpeg());
    ASSERT_EQ(Tool("caption set t.jpg 2:120=New 2:025=y 2:187=TPL").status, 0);
    IptcRecord tpl;
    ReadCaption(t, tpl);
    dir_.Write("tpl.ipt", IptcFileStream(tpl));
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        dir_.Write(name, EncodeJpeg());
        ASSERT_EQ(Tool(std::string("caption set ") + name + " 2:120=Old 2:025=x 2:187=" + name).status, 0);
    }
    ASSERT_EQ(Tool("caption merge tpl.ipt a.jpg b.jpg c.jpg --add --keep").status, 0) << Err();
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        IptcRecord rec;
        ReadCaption(dir_.Path(name), rec);
        EXPECT_EQ(IptcGetField(rec, kIptcCaption), "Old\r\nNew");
        EXPECT_EQ(IptcAllValues(rec, kIptcKeywords), (std::vector<std::string>{"x", "y"}));
        EXPECT_EQ(IptcGetField(rec, 187), name);  // unique image ID
        const auto history = IptcGetField(rec, kIptcHistory);
        ASSERT_TRUE(history);
        EXPECT_NE(history->find("Text Saved"), std::string::npos);
    }
    EXPECT_EQ(Tool("caption merge tpl.ipt a.jpg --sideways").status, 2);
}

}  // namespace

namespace {

// A PDF document in an indexed archive keeps its bytes; its merged caption goes
// to the index server as a save-text request. One outside an archive is skipped.
TEST_F(TextExchangeTool, MergeImportHandsPdfCaptionsToTheIndexServer) {
    // This builds the folder layout the tool treats as an indexed archive:
    // IM_DATA/IM_LISTS/MACVOLLIST and an IM_SEARCH folder.
    dir_.Write("archive/.keep", "");
    std::filesystem::create_directories(dir_.Path("archive/IM_DATA/IM_LISTS"));
    std::filesystem::create_directories(dir_.Path("archive/IM_SEARCH"));
    std::filesystem::create_directories(dir_.Path("archive/docs"));
    dir_.Write("archive/IM_DATA/IM_LISTS/MACVOLLIST", "");
    const std::string pdf_bytes = "%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";
    const std::string pdf = dir_.Write("archive/docs/report.pdf", pdf_bytes);
    dir_.Write("archive/docs/loose.PDF", pdf_bytes);
    std::filesystem::create_directories(dir_.Path("plain"));
    dir_.Write("plain/other.pdf", pdf_bytes);
    dir_.Write("data.txt", "Name\tTitle\r\nreport.pdf\tQuarterly\r\n");
    dir_.Write("data2.txt", "Name\tTitle\r\nother.pdf\tNo\r\n");
    TextFormat f;
    f.columns = {kColumnFileName, 5};
    f.first_row = 2;
    f.create_dummies = false;
    ASSERT_TRUE(SaveTextFormatFile(dir_.Path("N.FIM"), f, nullptr));

    // Only report.pdf is named in the data file, so loose.PDF is never touched. The PDF bytes stay
    // unchanged, and the caption goes into IM_SEARCH instead.
    const CommandResult r =
        Tool("caption import data.txt --format N.FIM --merge --folder " + dir_.Path("archive/docs"));
    EXPECT_EQ(r.status, 0) << Err();
    EXPECT_EQ(r.out, "1 captions written, 0 skipped\n");
    EXPECT_EQ(TempFolder::Read(pdf), pdf_bytes);
    std::string prf, ipt;
    // IM_SEARCH must hold just a .PRF request and a .ipt caption; any other file fails the test.
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path("archive/IM_SEARCH"))) {
        const std::string name = e.path().filename().string();
        if (name.size() > 4 && name.substr(name.size() - 4) == ".PRF") prf = name;
        else if (name.size() > 4 && name.substr(name.size() - 4) == ".ipt") ipt = name;
        else ADD_FAILURE() << "unexpected " << name;
    }
    ASSERT_FALSE(prf.empty());
    // The caption file shares the request's stem, and the request names it in TEXTFILENAME.
    ASSERT_EQ(ipt, prf.substr(0, prf.size() - 4) + ".ipt");
    const std::string request = TempFolder::Read(dir_.Path("archive/IM_SEARCH/" + prf));
    EXPECT_NE(request.find("PROCESSTYPE=PRF_SAVETEXT\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("TEXTFILENAME=" + ipt + "\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("SAVEFILENAME=" + pdf + "\r\n"), std::string::npos) << request;
    IptcRecord sent;
    ASSERT_TRUE(IptcLoadStream(sent, TempFolder::Read(dir_.Path("archive/IM_SEARCH/" + ipt))));
    EXPECT_EQ(IptcGetField(sent, 5), "Quarterly");

    // The same import into a folder without the archive layout fails with status 1 and leaves the
    // PDF unchanged.
    const CommandResult outside =
        Tool("caption import data2.txt --format N.FIM --merge --folder " + dir_.Path("plain"));
    EXPECT_EQ(outside.status, 1);
    EXPECT_NE(Err().find("outside an indexed archive"), std::string::npos) << Err();
    EXPECT_EQ(TempFolder::Read(dir_.Path("plain/other.pdf")), pdf_bytes);
}

}  // namespace
