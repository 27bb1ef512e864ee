// Print templates: reading through the INI store, the layout in device
// pixels, and the page runs against a recording sink.
#include <gtest/gtest.h>

#include <cmath>

#include "core/file_names.h"
#include "output/print_layout.h"
#include "output/print_pages.h"
#include "output/print_template.h"
#include "output/print_test_util.h"

namespace kavio::output {
namespace {

using testing::MakePicture;
using testing::ReadFile;
using testing::TempTree;
using testing::WriteTemplate;

// Reads through a fresh IniStore; on failure it records the error and returns an empty template so
// the test can go on.
PrintTemplate Read(const std::string& path) {
    core::IniStore store;
    Result<PrintTemplate> t = ReadPrintTemplate(store, path);
    EXPECT_TRUE(t.ok()) << t.error();
    return t.ok() ? *t : PrintTemplate{};
}

// One image field fills the whole label; the three flags are off and the last value, the field's
// resolution, is 0.
PrintTemplate Grid(long long columns, long long rows, double w, double h) {
    PrintTemplate t;
    t.columns = columns;
    t.rows = rows;
    t.label_width = w;
    t.label_height = h;
    t.label_images.push_back({{0, 0, w, h}, false, false, false, 0});
    return t;
}

TEST(PrintTemplate, ReadingSeedsMissingKeysAndTheFirstOccurrenceWins) {
    TempTree t;
    // COLUMNS appears twice and the label section has no IMAGE_FIELDS key.
    const std::string path = WriteTemplate(
        t.Path("a.plt"),
        {"[PAGE_LAYOUT]", "COLUMNS=2", "ROWS=3", "COLUMNS=9", "TEXT_FIELDS=1", "TEXT_FIELD1_CONTENT=Page\\#PCU",
         "IMAGE_FIELDS=1", "IMAGE_FIELD1_NAME=Logos\\LOGO.TIF", "[LABEL_LAYOUT]", "WIDTH=4.5", "HEIGHT=6"});
    const PrintTemplate tpl = Read(path);
    EXPECT_EQ(tpl.columns, 2);
    EXPECT_EQ(tpl.rows, 3);
    EXPECT_DOUBLE_EQ(tpl.label_width, 4.5);
    ASSERT_EQ(tpl.page_texts.size(), 1u);
    // The file holds "Page\#PCU"; the backslash becomes a newline.
    EXPECT_EQ(tpl.page_texts[0].content, "Page\n#PCU");  // a backslash is a line break in texts...
    ASSERT_EQ(tpl.page_images.size(), 1u);
    EXPECT_EQ(tpl.page_images[0].name, "Logos\\LOGO.TIF");  // ...but a folder separator in names
    // With no IMAGE_FIELDS count, the single unnumbered field is read, and it comes back with
    // real_size set.
    ASSERT_EQ(tpl.label_images.size(), 1u);                 // no IMAGE_FIELDS: the unnumbered field
    EXPECT_TRUE(tpl.label_images[0].real_size);

    // Reading wrote the keys it seeded back into the file, so AUTOSCALE and the text field's
    // background colour are now present.
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("AUTOSCALE=0"), std::string::npos);
    EXPECT_NE(text.find("TEXT_FIELD1_BKGCOLOR=-1,-1,-1"), std::string::npos);
    EXPECT_NE(text.find("COLUMNS=9"), std::string::npos);  // later repeats stay in the file

    // No device is given; the page image name is resolved against the template's own folder, with
    // the backslash turned into '/'.
    Result<LoadedTemplate> loaded = LoadPrintTemplate(tpl, nullptr);
    ASSERT_TRUE(loaded.ok());
    ASSERT_EQ(loaded->page_images.size(), 1u);
    EXPECT_EQ(loaded->page_images[0].path, t.Path("Logos/LOGO.TIF"));
}

TEST(PrintTemplate, BuiltInsAreWrittenOnceAndKeepTheirFirstKeys) {
    TempTree t;
    ASSERT_TRUE(WriteBuiltInTemplates(t.root).ok());
    EXPECT_EQ(ListTemplates(t.root).size(), 6u);
    const std::string second = TemplatePath(t.root, "OndoLayout2");
    // The built-in name is given the extension ".Plt", with that capitalisation.
    EXPECT_EQ(core::FileNameOf(second), "OndoLayout2.Plt");
    WriteTemplate(second, {"[PAGE_LAYOUT]", "COLUMNS=3"});  // the user's own version is never replaced
    ASSERT_TRUE(WriteBuiltInTemplates(t.root).ok());
    // WriteTemplate wrote these CR LF lines, and the second WriteBuiltInTemplates left them alone.
    EXPECT_EQ(ReadFile(second), "[PAGE_LAYOUT]\r\nCOLUMNS=3\r\n");

    struct Row {
        int n;
        long long columns, rows;
        std::size_t fields;
        int autoscale;
    };
    // Each row is a built-in number, its columns, rows, label image fields and autoscale mode;
    // only built-in 6, a 6 x 6 grid, keeps a fixed size.
    for (const Row& row : {Row{1, 1, 1, 1, kAutoscale}, Row{2, 1, 1, 2, kAutoscale}, Row{3, 1, 1, 4, kAutoscale},
                           Row{4, 1, 2, 1, kAutoscale}, Row{5, 2, 2, 1, kAutoscale}, Row{6, 6, 6, 1, kFixedSize}}) {
        const std::string path = t.Path("b" + std::to_string(row.n) + ".plt");
        testing::WriteFile(path, std::string(BuiltInTemplateText(row.n)));
        const PrintTemplate tpl = Read(path);
        EXPECT_EQ(tpl.columns, row.columns) << row.n;
        EXPECT_EQ(tpl.rows, row.rows) << row.n;
        EXPECT_EQ(tpl.label_images.size(), row.fields) << row.n;
        EXPECT_EQ(tpl.autoscale, row.autoscale) << row.n;
        EXPECT_TRUE(tpl.use_print_area_margin) << row.n;
        EXPECT_FALSE(tpl.label_images[0].real_size) << row.n;
        EXPECT_EQ(tpl.description, BuiltInTemplateCaption(row.n)) << row.n;
    }

    // The sample is written once under the given name; a second write with the same name, or a
    // name that climbs out with "..", fails.
    Result<std::string> sample = WriteSampleTemplate(t.root, "Mine");
    ASSERT_TRUE(sample.ok()) << sample.error();
    EXPECT_EQ(ReadFile(*sample).rfind("** This is a sample layout template", 0), 0u);
    EXPECT_FALSE(WriteSampleTemplate(t.root, "Mine").ok());
    EXPECT_FALSE(WriteSampleTemplate(t.root, "../x").ok());
}

// Hostile counts and lengths are cut or zeroed while reading, never trusted.
TEST(PrintTemplate, HostileNumbersAreHeldToTheirLimits) {
    TempTree t;
    const std::string path = WriteTemplate(
        t.Path("h.plt"),
        {"[PAGE_LAYOUT]", "COLUMNS=1000000", "ROWS=1000000", "DRAW_RECTS=-5", "TEXT_FIELDS=99999999999999999999",
         "IMAGE_FIELDS=17", "LEFT_MARGIN=nan", "TOP_MARGIN=1e300", "[LABEL_LAYOUT]", "WIDTH=0", "HEIGHT=inf",
         "IMAGE_FIELDS=1000000", "IMAGE_FIELD1_RESOLUTION=50000", "TEXT_FIELDS=-5", "DRAW_RECTS=junk"});
    const PrintTemplate tpl = Read(path);
    // DRAW_RECTS=-5 gives no rectangles, and the label's TEXT_FIELDS=-5 gives no label texts.
    EXPECT_EQ(tpl.page_rects.size(), 0u);
    // The overflowing and oversized counts are cut to the kMax limits, not rejected;
    // IMAGE_FIELDS=17 is cut too, so that limit is below 17.
    EXPECT_EQ(tpl.page_texts.size(), std::size_t(kMaxPageTextFields));
    EXPECT_EQ(tpl.page_images.size(), std::size_t(kMaxPageImageFields));
    EXPECT_EQ(tpl.label_images.size(), std::size_t(kMaxLabelImageFields));
    EXPECT_EQ(tpl.label_texts.size(), 0u);
    // A nan margin, a 1e300 margin and an infinite height all come back as 0.
    EXPECT_DOUBLE_EQ(tpl.left_margin, 0);
    EXPECT_DOUBLE_EQ(tpl.top_margin, 0);
    EXPECT_DOUBLE_EQ(tpl.label_height, 0);
    // A million columns and rows are kept; their product, 10^12, needs the long long result.
    EXPECT_EQ(tpl.CellsPerPage(), 1000000LL * 1000000LL);

    const PrintDevice device{600, 600, 4800, 6600, 0, 0};
    Result<LoadedTemplate> loaded = LoadPrintTemplate(tpl, &device);
    ASSERT_TRUE(loaded.ok());
    EXPECT_DOUBLE_EQ(loaded->label_images[0].resolution, 600);  // 50000 dots per cm: held to the device
    double x = 0, y = 0;
    // Even the origin of the last of 10^12 cells must stay finite.
    loaded->CellOrigin(loaded->cells_per_page - 1, &x, &y);
    EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));
}

TEST(PrintTemplate, RowsOrColumnsNotPositiveIsABadTemplate) {
    // The pair type is taken from the first element, so the later int pairs convert to long long.
    for (auto [columns, rows] : {std::pair{0LL, 1LL}, {1, 0}, {-5, 3}, {3, -5}}) {
        Result<LoadedTemplate> loaded = LoadPrintTemplate(Grid(columns, rows, 2, 2), nullptr);
        ASSERT_FALSE(loaded.ok());
        // Non-positive rows or columns fail at loading, not at reading.
        EXPECT_EQ(loaded.error().detail, kBadTemplateText);
    }
    core::IniStore store;
    Result<PrintTemplate> missing = ReadPrintTemplate(store, "/nonexistent/x.plt");
    ASSERT_FALSE(missing.ok());
    // A template file that does not exist fails at reading with its own text.
    EXPECT_EQ(missing.error().detail, kNoTemplateText);
}

TEST(PrintLayout, LengthsBecomeTruncatedDevicePixels) {
    // The length is divided by the third value to give inches, then multiplied by the ppi and
    // truncated: 1.5 / 2.54 x 600 = 354.3, giving 354. With 1 the length is already in inches:
    // 900.
    EXPECT_EQ(LengthToPixels(1.5, 600, 2.54), 354);
    EXPECT_EQ(LengthToPixels(1.5, 600, 1), 900);
    // Truncation goes toward zero: -1 / 2.54 x 300 = -118.1 gives -118, not -119.
    EXPECT_EQ(LengthToPixels(-1, 300, 2.54), -118);
    // Huge lengths are held to 1 << 26 pixels.
    EXPECT_EQ(LengthToPixels(1e300, 600, 2.54), 1 << 26);
}

TEST(PrintLayout, FieldResolutionFollowsTemplateQualityAndDevice) {
    struct Row {
        double template_value;
        bool inch;
        double device_ppi;
        int quality;
        bool preview;
        double expected;
    };
    // With no template value, devices of 1200, 600 and 300 ppi all give 300, and 851 ppi gives
    // 212. A value of 60 per cm is 60 x 2.54 = 152.4 ppi. Values above the device's ppi, from the
    // template or from a quality of 1000, are held to it. A quality of 200 overrides the default,
    // and a preview at 72 ppi gives 72.
    const Row rows[] = {{0, false, 1200, 0, false, 300},   {0, false, 600, 0, false, 300},
                        {0, false, 300, 0, false, 300},    {0, false, 851, 0, false, 212},
                        {60, false, 300, 0, false, 152.4}, {200, true, 300, 0, false, 200},
                        {1e5, true, 600, 0, false, 600},   {0, false, 600, 200, false, 200},
                        {60, false, 72, 0, true, 72},      {0, false, 600, 1000, false, 600}};
    for (const Row& r : rows) {
        PrintTemplate t = Grid(1, 1, 10, 10);
        t.unit_is_inch = r.inch;
        t.label_images[0].resolution = r.template_value;
        const PrintDevice device{r.device_ppi, r.device_ppi, 2000, 3000, 0, 0};
        LoadOptions options;
        options.quality_dpi = r.quality;
        options.preview = r.preview;
        Result<LoadedTemplate> loaded = LoadPrintTemplate(t, &device, options);
        ASSERT_TRUE(loaded.ok());
        EXPECT_DOUBLE_EQ(loaded->label_images[0].resolution, r.expected)
            << r.template_value << " at " << r.device_ppi << " quality " << r.quality;
    }
}

TEST(PrintLayout, AutoscaleFillsThePageAndNeedsRoomAndExtent) {
    const PrintDevice device{100, 100, 1000, 2000, 0, 0};
    // Each cell is 1 inch, so the grid spans 2 x 2 inches, or 200 x 200 pixels at 100 ppi.
    PrintTemplate t = Grid(2, 2, 2.54, 2.54);  // two inches each way
    t.left_margin = 2.54 / 2;                  // 50 pixels each side
    t.top_margin = 0;
    t.autoscale = kAutoscale;
    Result<LoadedTemplate> scaled = LoadPrintTemplate(t, &device);
    ASSERT_TRUE(scaled.ok());
    // Across: 1000 - 2 x 50 = 900 pixels over 2 inches gives 450. Down, with no top margin: 2000 /
    // 2 = 1000.
    EXPECT_DOUBLE_EQ(scaled->ppi_x, 450);  // 900 pixels over 2 inches
    EXPECT_DOUBLE_EQ(scaled->ppi_y, 1000);
    EXPECT_EQ(scaled->cell_width, 450);

    t.autoscale = kAutoscaleKeepAspect;
    // Keeping the aspect takes the smaller 450 both ways, so the grid is 900 pixels tall and (2000
    // - 900) / 2 = 550 goes above it.
    Result<LoadedTemplate> keep = LoadPrintTemplate(t, &device);
    ASSERT_TRUE(keep.ok());
    EXPECT_DOUBLE_EQ(keep->ppi_x, 450);
    EXPECT_DOUBLE_EQ(keep->ppi_y, 450);
    EXPECT_DOUBLE_EQ(keep->top, (2000 - 900) / 2.0);  // the spare height split evenly
    EXPECT_DOUBLE_EQ(keep->left, 50);

    // No extent (WIDTH=0) or no room left by the margins: the template keeps its size.
    PrintTemplate flat = Grid(3, 3, 0, 0);
    flat.autoscale = kAutoscale;
    PrintTemplate crowded = t;
    crowded.left_margin = 100;
    for (const PrintTemplate& tpl : {flat, crowded}) {
        Result<LoadedTemplate> loaded = LoadPrintTemplate(tpl, &device);
        ASSERT_TRUE(loaded.ok());
        EXPECT_DOUBLE_EQ(loaded->ppi_x, 100);
        EXPECT_DOUBLE_EQ(loaded->ppi_y, 100);
    }
}

TEST(PrintLayout, MarginsCountFromThePaperEdgeUnlessThePrintableArea) {
    // The last two device values, 20 and 30, are the offsets taken off the x and y margins when
    // these count from the paper edge.
    const PrintDevice device{100, 100, 1000, 1000, 20, 30};
    PrintTemplate t = Grid(1, 1, 2.54, 2.54);
    t.left_margin = t.top_margin = 2.54;
    t.use_print_area_margin = true;
    // A 1-inch margin at 100 ppi is 100 pixels; counted inside the printable area it is used as it
    // is.
    EXPECT_DOUBLE_EQ(LoadPrintTemplate(t, &device)->left, 100);
    t.use_print_area_margin = false;
    Result<LoadedTemplate> from_edge = LoadPrintTemplate(t, &device);
    // From the paper edge the same margin becomes 100 - 20 = 80 across and 100 - 30 = 70 down.
    EXPECT_DOUBLE_EQ(from_edge->left, 80);
    EXPECT_DOUBLE_EQ(from_edge->top, 70);
}

TEST(PrintLayout, LabelFieldsDrawWidestFirstInStableOrder) {
    PrintTemplate t = Grid(1, 1, 10, 10);
    // The resolutions 1 to 4 only tag the fields; the widths are 2, 5, 2, 5.
    t.label_images = {{{0, 0, 2, 1}, false, false, false, 1},
                      {{0, 0, 5, 1}, false, false, false, 2},
                      {{0, 0, 2, 1}, false, false, false, 3},
                      {{0, 0, 5, 1}, false, false, false, 4}};
    t.unit_is_inch = true;
    Result<LoadedTemplate> loaded = LoadPrintTemplate(t, nullptr);
    ASSERT_TRUE(loaded.ok());
    std::vector<double> order;
    for (const auto& f : loaded->label_images) order.push_back(f.resolution);
    // The 5-wide fields come first, and fields of equal width keep their template order: 2 before
    // 4, then 1 before 3.
    EXPECT_EQ(order, (std::vector<double>{2, 4, 1, 3}));
}

TEST(PrintLayout, OrientationFollowsTheExtent) {
    struct Row {
        long long columns, rows;
        double w, h;
        int expected;
    };
    // Each row is columns, rows, cell width, cell height and the expected value: 2 where the whole
    // extent is wider than tall, 1 otherwise, including the square 6 x 6 grid.
    for (const Row& r : {Row{1, 1, 20, 27, 1}, Row{2, 1, 13, 10, 2}, Row{6, 6, 2, 2, 1}, Row{1, 1, 27, 20, 2}}) {
        PrintTemplate t = Grid(r.columns, r.rows, r.w, r.h);
        t.left_margin = t.top_margin = 0.5;
        EXPECT_EQ(TemplateOrientation(t), r.expected) << r.columns << "x" << r.rows;
    }
}

TEST(PrintQuality, TextsGiveResolutions) {
    struct Row {
        const char* text;
        int dpi;
        const char* kept;
    };
    // A number followed by "dpi", in either case, is taken as it stands; the quality words map to
    // 300, 200 and 100 after the spaces round them are trimmed. Unknown or empty text gives 0 and
    // is replaced by the automatic wording.
    for (const Row& r :
         {Row{"300 dpi", 300, "300 dpi"}, Row{" High Quality ", 300, "High Quality"},
          Row{"Normal print quality", 200, "Normal print quality"}, Row{"Draftprintquality", 100, "Draftprintquality"},
          Row{"600 DPI", 600, "600 DPI"}, Row{"whatever", 0, "Automatic - Same as printer"},
          Row{"", 0, "Automatic - Same as printer"}}) {
        std::string kept;
        EXPECT_EQ(QualityResolution(r.text, &kept), r.dpi) << r.text;
        EXPECT_EQ(kept, r.kept);
    }
    TempTree t;
    core::IniStore store;
    // With no quality stored, draft quality (100) is used and written into the print-extra file.
    EXPECT_EQ(ReadQualityResolution(store, t.root), 100);
    EXPECT_NE(ReadFile(PrintExtraPath(t.root)).find("QUALITY=Draftprintquality"), std::string::npos);
}

// Records what a printer would be told.
class RecordingSink : public PageSink {
public:
    // 100 ppi, 800 x 1100 pixels, with no printable-area offsets.
    PrintDevice device{100, 100, 800, 1100, 0, 0};
    int refuse_start = 0;   // the job of this page (1-based) does not start
    int refuse_finish = 0;  // this page cannot be ended
    std::vector<std::string> jobs;
    std::vector<PagePlan> pages;
    int aborted = 0;
    // Counts every StartJob call, refused ones too, so refuse_start picks a page by its 1-based
    // number; 0 never matches.
    int started = 0;

    PrintDevice Device() const override { return device; }
    bool StartJob(const std::string& name) override {
        ++started;
        // Jobs start once per page here, so a refused start loses just that page.
        if (started == refuse_start) return false;
        jobs.push_back(name);
        return true;
    }
    bool FinishPage(const PagePlan& page) override {
        // The page is compared by its own number; a refused page is not recorded.
        if (page.number == refuse_finish) return false;
        pages.push_back(page);
        return true;
    }
    void AbortJob() override { ++aborted; }
    bool Close() override { return true; }
};

struct PrintFixture {
    TempTree t;
    std::vector<std::string> pictures;
    PrintTemplate tpl;
    // Nine 60 x 40 pictures at 72 dpi, each a different colour, with the caption "Caption i".
    PrintFixture() {
        for (int i = 0; i < 9; ++i)
            pictures.push_back(MakePicture(t.Path("p" + std::to_string(i) + ".jpg"), 60, 40,
                                           testing::NineColours()[static_cast<std::size_t>(i)], 72,
                                           "Caption " + std::to_string(i)));
        // Four 1-inch cells per page, a label text that shows each picture's 2:120 caption, and a
        // page text built from the title, the page number and the page count.
        tpl = Grid(2, 2, 2.54, 2.54);
        tpl.show_image = true;
        tpl.label_texts.push_back({});
        tpl.label_texts[0].content = "#120";
        tpl.label_texts[0].rect = {0, 2, 2.54, 2.54};
        tpl.page_texts.push_back({});
        tpl.page_texts[0].content = "#TIT page #PCU of #PTO";
        tpl.page_texts[0].rect = {0, 0, 5, 1};
    }
};

// Collects a page's text items in drawing order.
std::vector<std::string> Texts(const PagePlan& page) {
    std::vector<std::string> out;
    for (const PageItem& item : page.items)
        if (item.kind == PageItem::Kind::kText) out.push_back(item.text);
    return out;
}

// Counts picture items; the bool comparison adds 1 for each match.
int Pictures(const PagePlan& page) {
    int n = 0;
    for (const PageItem& item : page.items) n += item.kind == PageItem::Kind::kPicture;
    return n;
}

TEST(PrintPages, NinePicturesOnFourCellsMakeThreePagesWithTextsAndNames) {
    PrintFixture f;
    RecordingSink sink;
    const PrintDevice device = sink.Device();
    Result<LoadedTemplate> loaded = LoadPrintTemplate(f.tpl, &device);
    ASSERT_TRUE(loaded.ok());
    PrintRun run;
    run.user_name = "ana";
    run.folder_name = "Desk";
    int asked = 0;
    // The title is asked for once per run, not once per page, as `asked` shows.
    run.ask_title = [&]() -> std::optional<std::string> {
        ++asked;
        return std::string("Match");
    };
    imaging::ImagingEngine engine;
    const PrintReport report = PrintTemplatePages(engine, *loaded, f.pictures, run, sink);
    ASSERT_TRUE(report.ok) << report.message;
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(report.pages, 3);
    ASSERT_EQ(sink.pages.size(), 3u);
    // The job name is the user, " - ", the folder, two spaces and "(Multi Image)".
    EXPECT_EQ(sink.jobs[0], "ana - Desk  (Multi Image)");
    // Page 2 carries pictures 4 to 7: first the page text, with #TIT, #PCU and #PTO filled as
    // "Match", 2 and 3, then one caption per cell.
    EXPECT_EQ(Texts(sink.pages[1]),
              (std::vector<std::string>{"Match page 2 of 3", "Caption 4", "Caption 5", "Caption 6", "Caption 7"}));
    // 9 pictures in 4 cells per page: 4 + 4 + 1.
    EXPECT_EQ(Pictures(sink.pages[2]), 1);  // the last page has one cell filled
    EXPECT_EQ(report.printed, f.pictures);
    // Cells run row by row: the second cell's picture lies right of the first.
    std::vector<DeviceRect> rects;
    for (const PageItem& item : sink.pages[0].items)
        if (item.kind == PageItem::Kind::kPicture) rects.push_back(item.rect);
    ASSERT_EQ(rects.size(), 4u);
    EXPECT_GT(rects[1].left, rects[0].left);
    EXPECT_EQ(rects[1].top, rects[0].top);
    EXPECT_GT(rects[2].top, rects[0].top);
    EXPECT_EQ(rects[2].left, rects[0].left);
}

TEST(PrintPages, AJobThatDoesNotStartIsReportedAndTheRestStillPrints) {
    PrintFixture f;
    RecordingSink sink;
    // The second page's job is refused.
    sink.refuse_start = 2;
    Result<LoadedTemplate> loaded = LoadPrintTemplate(f.tpl, nullptr);
    PrintRun run;
    imaging::ImagingEngine engine;
    const PrintReport report = PrintTemplatePages(engine, *loaded, f.pictures, run, sink);
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.pages_lost, 1);
    EXPECT_EQ(report.pages_printed, 2);
    EXPECT_EQ(report.message, "1 of 3 pages were not printed");
    // 4 pictures from page 1 and 1 from page 3.
    EXPECT_EQ(report.printed.size(), 5u);  // pages 1 and 3
}

TEST(PrintPages, AFailedPageEndStopsAndCancelAbortsTheJob) {
    PrintFixture f;
    Result<LoadedTemplate> loaded = LoadPrintTemplate(f.tpl, nullptr);
    imaging::ImagingEngine engine;
    {
        RecordingSink sink;
        sink.refuse_finish = 2;
        PrintRun run;
        const PrintReport report = PrintTemplatePages(engine, *loaded, f.pictures, run, sink);
        EXPECT_FALSE(report.ok);
        // Ending page 2 fails and the run stops there, so pages 2 and 3 are lost and no third job
        // starts.
        EXPECT_EQ(report.pages_lost, 2);
        EXPECT_EQ(sink.started, 2);
    }
    {
        RecordingSink sink;
        PrintRun run;
        // Progress returning false cancels the run, and the open job is aborted once.
        run.progress = [](int done, int) { return done < 6; };
        const PrintReport report = PrintTemplatePages(engine, *loaded, f.pictures, run, sink);
        EXPECT_FALSE(report.ok);
        EXPECT_TRUE(report.cancelled);
        EXPECT_EQ(sink.aborted, 1);
        EXPECT_EQ(sink.pages.size(), 1u);
        EXPECT_EQ(report.printed.size(), 4u);
    }
}

TEST(PrintPages, UnloadablePicturesAndLogosLeaveTheirFieldsEmpty) {
    PrintFixture f;
    f.tpl.path = f.t.Path("x.plt");
    // The page logo names a file that does not exist beside the template path set above.
    f.tpl.page_images.push_back({"Logos\\MISSING.TIF", {0, 0, 1, 1}, true});
    testing::WriteFile(f.t.Path("broken.jpg"), "\xFF\xD8\xFF\xE0 not a picture");
    // A fake JPEG and a missing file sit between two good pictures; together they fill the four
    // cells of one page.
    const std::vector<std::string> pictures = {f.pictures[0], f.t.Path("broken.jpg"), f.t.Path("gone.jpg"),
                                               f.pictures[1]};
    RecordingSink sink;
    Result<LoadedTemplate> loaded = LoadPrintTemplate(f.tpl, nullptr);
    PrintRun run;
    imaging::ImagingEngine engine;
    const PrintReport report = PrintTemplatePages(engine, *loaded, pictures, run, sink);
    ASSERT_TRUE(report.ok) << report.message;
    ASSERT_EQ(sink.pages.size(), 1u);
    EXPECT_EQ(Pictures(sink.pages[0]), 2);
    // 1 page text plus 4 label texts.
    EXPECT_EQ(Texts(sink.pages[0]).size(), 5u);  // the page text and a (maybe empty) label text per cell
}

// A picture that claims no resolution is taken at 72 dpi for its real size.
TEST(PrintPages, RealSizeOfAPictureWithoutResolution) {
    TempTree t;
    // 144 x 72 pixels with no resolution, taken at 72 dpi, is 2 x 1 in; 600 x 300 at 300 dpi is
    // also 2 x 1 in.
    const std::string pic = MakePicture(t.Path("zero.jpg"), 144, 72, {10, 20, 30}, 0, "");
    const std::string pic300 = MakePicture(t.Path("fine.jpg"), 600, 300, {10, 20, 30}, 300, "");
    PrintTemplate tpl = Grid(1, 1, 5, 5);
    tpl.unit_is_inch = true;
    tpl.show_image = true;
    tpl.label_images[0].real_size = true;
    RecordingSink sink;
    const PrintDevice device = sink.Device();
    Result<LoadedTemplate> loaded = LoadPrintTemplate(tpl, &device);
    PrintRun run;
    imaging::ImagingEngine engine;
    const PrintReport report = PrintTemplatePages(engine, *loaded, {pic, pic300}, run, sink);
    ASSERT_TRUE(report.ok);
    ASSERT_EQ(sink.pages.size(), 2u);
    for (const PagePlan& page : sink.pages) {
        ASSERT_EQ(Pictures(page), 1);
        const PageItem& item = page.items.front();
        // 2 x 1 in at the sink's 100 ppi is 200 x 100 pixels, one picture per page on a 1 x 1
        // grid.
        EXPECT_EQ(item.rect.width(), 200);  // two inches at 100 pixels per inch
        EXPECT_EQ(item.rect.height(), 100);
        // The field is 500 pixels wide: (500 - 200) / 2 = 150.
        EXPECT_EQ(item.rect.left, 150);  // centred in the 5-inch field
    }
}

// A picture claiming 1 dpi in a huge field is drawn 40 inches wide, but from
// no more than twice its own pixels.
TEST(PrintPages, HugeRealSizeIsDrawnFromAtMostTwiceThePicturesPixels) {
    TempTree t;
    // At 1 dpi, 40 x 30 pixels claim 40 x 30 inches.
    const std::string pic = MakePicture(t.Path("tiny.jpg"), 40, 30, {200, 10, 10}, 1, "");
    PrintTemplate tpl = Grid(1, 1, 100, 100);
    tpl.unit_is_inch = true;
    tpl.show_image = true;
    tpl.label_images[0].real_size = true;
    RecordingSink sink;
    const PrintDevice device = sink.Device();
    Result<LoadedTemplate> loaded = LoadPrintTemplate(tpl, &device);
    PrintRun run;
    imaging::ImagingEngine engine;
    ASSERT_TRUE(PrintTemplatePages(engine, *loaded, {pic}, run, sink).ok);
    ASSERT_EQ(sink.pages.size(), 1u);
    const PageItem& item = sink.pages[0].items.front();
    ASSERT_EQ(item.kind, PageItem::Kind::kPicture);
    // 40 in at 100 ppi is 4000 pixels on the page.
    EXPECT_EQ(item.rect.width(), 4000);
    // The picture handed to the sink is scaled to no more than twice its own pixels: 80 x 60.
    EXPECT_EQ(item.picture->width, 80);
    EXPECT_EQ(item.picture->height, 60);
}

}  // namespace
}  // namespace kavio::output
