// kavio-tool print as a black box, with poppler's pdfinfo, pdftoppm,
// pdftotext and pdfimages (and exiftool for history lines) as oracles.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "core/ini_store.h"
#include "output/print_layout.h"
#include "output/print_template.h"
#include "output/print_test_util.h"
#include "support/run_command.h"

namespace kavio::output {
namespace {

using testing::Colour;
using testing::KavioToolPath;
using testing::MakePicture;
using testing::NineColours;
using testing::ReadFile;
using testing::RunCommand;
using testing::TempTree;
using testing::WriteTemplate;

// Passed to the tool as --dpi and also used as the device in ExpectedCentres, so expected centres
// are in the same pixel units the tool lays out in.
constexpr int kDpi = 100;     // the PDF device
// Centres are scaled by kRaster / kDpi before sampling; for example x 413 at 100 dpi becomes pixel
// 82 at 20 dpi.
constexpr int kRaster = 20;   // pdftoppm's resolution for the colour checks
// 210 x 297 mm at 100 dpi is about 826.8 x 1169.3 pixels, rounded here to whole pixels.
constexpr double kA4W = 827;  // A4 at 100 dpi
constexpr double kA4H = 1169;

// Wraps the argument in single quotes for the shell, so paths with spaces or a newline stay one
// argument.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// A decoded page: width x height pixels stored row by row, three bytes (r, g, b) each.
struct Raster {
    int width = 0, height = 0;
    std::string rgb;
    Colour At(int x, int y) const {
        // Byte offset of pixel (x, y); for example width 10 and (2, 1) gives (10 + 2) * 3 = 36.
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
        return {static_cast<unsigned char>(rgb[at]), static_cast<unsigned char>(rgb[at + 1]),
                static_cast<unsigned char>(rgb[at + 2])};
    }
};

// Reads a binary PPM as written by pdftoppm. Any failure returns a Raster with width 0, which
// callers check before sampling.
Raster ReadPpm(const std::string& path) {
    Raster r;
    const std::string bytes = ReadFile(path);
    std::istringstream in(bytes);
    std::string magic;
    int max = 0;
    in >> magic >> r.width >> r.height >> max;
    // Skips the single whitespace byte after the maximum value, so tellg then points at the first
    // pixel byte.
    in.get();
    if (magic != "P6" || max != 255) return {};
    r.rgb = bytes.substr(static_cast<std::size_t>(in.tellg()));
    // Data shorter than width * height * 3 is rejected, which keeps At within the string for
    // in-range coordinates.
    if (r.rgb.size() < static_cast<std::size_t>(r.width) * r.height * 3) return {};
    return r;
}

// Each channel may differ by up to 40, which allows for JPEG, PDF and rasterising losses.
bool Near(const Colour& a, const Colour& b) {
    return std::abs(a.r - b.r) <= 40 && std::abs(a.g - b.g) <= 40 && std::abs(a.b - b.b) <= 40;
}

// Weighted sum with the 299/587/114 weights, rounded to nearest by adding 500 before the division.
// Pure red 255 gives (76245 + 500) / 1000 = 76.
int Luma(const Colour& c) { return (c.r * 299 + c.g * 587 + c.b * 114 + 500) / 1000; }

struct PrintDesk {
    TempTree t;
    std::string work = t.Folder("work");
    std::string pictures_folder = t.Folder("desk");
    std::vector<std::string> pictures;
    // Nine 400x300 pictures, each in its own colour at 50 dpi (8 x 6 inches), with a caption that
    // the Sample test reads back from the PDF.
    PrintDesk() {
        for (int i = 0; i < 9; ++i)
            pictures.push_back(MakePicture(pictures_folder + "/p" + std::to_string(i + 1) + ".jpg", 400, 300,
                                           NineColours()[static_cast<std::size_t>(i)], 50,
                                           "Caption for picture " + std::to_string(i + 1)));
    }
    // Runs the tool with the desk's pictures unless files is given, at kDpi with the desk's work
    // folder, and with stderr merged into the output.
    testing::CommandResult Print(const std::string& tpl, const std::string& pdf, const std::string& extra = {},
                                 const std::vector<std::string>& files = {}) const {
        std::string cmd = KavioToolPath() + " print " + Quote(tpl);
        for (const std::string& p : files.empty() ? pictures : files) cmd += " " + Quote(p);
        return RunCommand(cmd + " --pdf " + Quote(pdf) + " --dpi " + std::to_string(kDpi) + " --work " + Quote(work) +
                          " " + extra + " 2>&1");
    }
};

int PdfPages(const std::string& pdf) {
    // The page count is cut from pdfinfo's "Pages:" line. The result is -1 when pdfinfo fails or
    // prints no such line.
    const auto r = RunCommand("pdfinfo " + Quote(pdf) + " 2>/dev/null | sed -n 's/^Pages: *//p'");
    return r.status == 0 && !r.out.empty() ? std::atoi(r.out.c_str()) : -1;
}

// The centre of every picture field of every cell, in the order pictures are
// placed (row by row), for the same device the tool prints on.
struct Centre {
    int picture;
    int page;
    double x, y;
};
// Loads the template through the same code the tool uses, on an A4 device at kDpi with zero
// offsets. The expected centres therefore follow the tool's own layout.
std::vector<Centre> ExpectedCentres(const std::string& template_path, int pictures) {
    core::IniStore store;
    Result<PrintTemplate> tpl = ReadPrintTemplate(store, template_path);
    EXPECT_TRUE(tpl.ok());
    const PrintDevice device{kDpi, kDpi, static_cast<int>(kA4W), static_cast<int>(kA4H), 0, 0};
    Result<LoadedTemplate> loaded = LoadPrintTemplate(*tpl, &device);
    EXPECT_TRUE(loaded.ok());
    std::vector<Centre> out;
    for (int i = 0; i < pictures; ++i) {
        double x = 0, y = 0;
        // Picture i goes into cell i % cells_per_page of page i / cells_per_page + 1. With four
        // cells per page, picture 5 lands in cell 1 of page 2.
        loaded->CellOrigin(i % loaded->cells_per_page, &x, &y);
        // Each image field of the cell gives one centre: the midpoint of its rectangle, shifted by
        // the cell origin.
        for (const LoadedImageField& f : loaded->label_images)
            out.push_back({i, static_cast<int>(i / loaded->cells_per_page) + 1, x + (f.rect.left + f.rect.right) / 2.0,
                           y + (f.rect.top + f.rect.bottom) / 2.0});
    }
    return out;
}

// Renders every page at kRaster dpi and checks that each expected centre shows its picture's
// colour. In gray mode the pixel must instead be neutral and close to the colour's luma.
void CheckCellColours(const PrintDesk& d, const std::string& pdf, const std::string& template_path, bool gray) {
    const std::string prefix = d.t.Path("page");
    ASSERT_EQ(RunCommand("pdftoppm -r " + std::to_string(kRaster) + " " + Quote(pdf) + " " + Quote(prefix)).status, 0);
    const int pages = PdfPages(pdf);
    std::vector<Raster> rasters;
    for (int p = 1; p <= pages; ++p) {
        std::string name = prefix + "-" + std::to_string(p) + ".ppm";
        // pdftoppm pads page numbers to the width of the page count, so pages of a document of ten
        // or more pages are named with a leading zero.
        if (!std::filesystem::exists(name)) name = prefix + "-0" + std::to_string(p) + ".ppm";
        rasters.push_back(ReadPpm(name));
        ASSERT_GT(rasters.back().width, 0) << name;
    }
    for (const Centre& c : ExpectedCentres(template_path, static_cast<int>(d.pictures.size()))) {
        ASSERT_LE(c.page, pages);
        const Raster& r = rasters[static_cast<std::size_t>(c.page - 1)];
        // Converts the device-pixel centre to raster pixels, truncating toward zero.
        const int x = static_cast<int>(c.x * kRaster / kDpi), y = static_cast<int>(c.y * kRaster / kDpi);
        ASSERT_TRUE(x >= 0 && y >= 0 && x < r.width && y < r.height) << template_path;
        const Colour want = NineColours()[static_cast<std::size_t>(c.picture)];
        const Colour got = r.At(x, y);
        if (gray) {
            EXPECT_TRUE(got.r == got.g && got.g == got.b) << template_path << " picture " << c.picture;
            // The tolerance is tighter than in Near because only one channel is compared.
            EXPECT_NEAR(got.r, Luma(want), 12) << template_path << " picture " << c.picture;
        } else {
            EXPECT_TRUE(Near(got, want)) << template_path << " picture " << c.picture << " page " << c.page << " got "
                                         << got.r << "," << got.g << "," << got.b;
        }
    }
}

// The x and y resolution and colour of every image pdfimages lists.
struct ListedImage {
    int x_ppi = 0, y_ppi = 0;
    std::string colour;
};
// pdfimages -list prints two heading lines, a title row and a dashed row, which are skipped. Each
// following row holds page, num, type, width, height, color, comp, bpc, enc, interp, object, ID,
// x-ppi and y-ppi, read here by position.
std::vector<ListedImage> PdfImages(const std::string& pdf) {
    const auto r = RunCommand("pdfimages -list " + Quote(pdf));
    std::vector<ListedImage> out;
    std::istringstream in(r.out);
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string page, num, type, w, h, colour, comp, bpc, enc, interp, object, id, x, y;
        f >> page >> num >> type >> w >> h >> colour >> comp >> bpc >> enc >> interp >> object >> id >> x >> y;
        out.push_back({std::atoi(x.c_str()), std::atoi(y.c_str()), colour});
    }
    return out;
}

TEST(ToolPrint, NinePicturesThroughEveryBuiltInTemplate) {
    PrintDesk d;
    struct Row {
        int n;
        int pages;
    };
    // Template number and the page count expected for nine pictures. The message check also covers
    // the singular "1 page".
    for (const Row& row : {Row{1, 9}, Row{2, 9}, Row{3, 9}, Row{4, 5}, Row{5, 3}, Row{6, 1}}) {
        const std::string name = "OndoLayout" + std::to_string(row.n);
        const std::string pdf = d.t.Path(name + ".pdf");
        const auto r = d.Print(name, pdf);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(std::to_string(row.pages) + (row.pages == 1 ? " page" : " pages")), std::string::npos);
        EXPECT_EQ(PdfPages(pdf), row.pages) << name;
        CheckCellColours(d, pdf, TemplatePath(d.work, name), false);
    }
    // Independently of the layout code: four to a page fill the quarters of A4 row by row.
    const std::string quarters = d.t.Path("quarters");
    // Page 1 of OndoLayout5 only, rendered at 10 dpi. -singlefile writes the raster without a page
    // suffix.
    ASSERT_EQ(
        RunCommand("pdftoppm -r 10 -f 1 -l 1 -singlefile " + Quote(d.t.Path("OndoLayout5.pdf")) + " " + Quote(quarters))
            .status,
        0);
    const Raster page = ReadPpm(quarters + ".ppm");
    ASSERT_GT(page.width, 0);
    for (int i = 0; i < 4; ++i) {
        // Samples the centre of each quarter: i % 2 picks the column and i / 2 the row, so i = 3
        // reads (3w/4, 3h/4).
        const Colour got = page.At(page.width * (1 + 2 * (i % 2)) / 4, page.height * (1 + 2 * (i / 2)) / 4);
        EXPECT_TRUE(Near(got, NineColours()[static_cast<std::size_t>(i)])) << "quarter " << i;
    }
    // The fixed-size CD cover prints each field at the device's resolution.
    const std::vector<ListedImage> images = PdfImages(d.t.Path("OndoLayout6.pdf"));
    ASSERT_EQ(images.size(), 9u);
    // Fields of 79 pixels: a pixel rounded away is a step of more than one dpi.
    for (const ListedImage& i : images) {
        // An image field printed at the device resolution lists about 100 ppi on both axes.
        EXPECT_NEAR(i.x_ppi, kDpi, 3);
        EXPECT_NEAR(i.y_ppi, kDpi, 3);
        EXPECT_EQ(i.colour, "rgb");
    }
    // Nothing but the PDFs and the rasters is left beside them.
    for (const auto& entry : std::filesystem::directory_iterator(d.t.root))
        EXPECT_NE(entry.path().filename().string().rfind(".", 0), 0u) << entry.path();
}

TEST(ToolPrint, SampleTemplatePrintsPageTextsCaptionsAndHistory) {
    PrintDesk d;
    // --new Sample writes the sample template into the work folder, where the Print call below
    // finds it by name.
    const auto made = RunCommand(KavioToolPath() + " print --new Sample --work " + Quote(d.work));
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string pdf = d.t.Path("sample.pdf");
    const auto r = d.Print("Sample", pdf, "--history --quality '300 dpi'");
    ASSERT_EQ(r.status, 0) << r.out;  // its logo LOGO.TIF is missing: that field stays empty
    EXPECT_EQ(PdfPages(pdf), 9);
    CheckCellColours(d, pdf, TemplatePath(d.work, "Sample"), false);

    // Page texts and caption fields are read back from page 2 only.
    const auto page2 = RunCommand("pdftotext -f 2 -l 2 " + Quote(pdf) + " -");
    EXPECT_NE(page2.out.find("Page 2 of 9"), std::string::npos) << page2.out;
    EXPECT_NE(page2.out.find("Caption: Caption for picture 2"), std::string::npos) << page2.out;

    // Real size (8 x 6 inches) fitted into the 18 x 20 cm field, at the device's 100 dpi.
    const std::vector<ListedImage> images = PdfImages(pdf);
    ASSERT_EQ(images.size(), 9u);
    // 400 pixels over 8 inches is 50 ppi at real size. After fitting into the field at the device
    // resolution, the listed value must be within 2 of 100.
    for (const ListedImage& i : images) EXPECT_NEAR(i.x_ppi, kDpi, 2);

    // With --history the tool adds a line to each printed picture's IPTC DocumentHistory; picture
    // 5 is checked.
    const auto history = RunCommand("exiftool -b -IPTC:DocumentHistory " + Quote(d.pictures[4]));
    EXPECT_NE(history.out.find("Print Done"), std::string::npos) << history.out;
}

TEST(ToolPrint, GrayPrintsGrayPictures) {
    PrintDesk d;
    const std::string pdf = d.t.Path("gray.pdf");
    const auto r = d.Print("OndoLayout5", pdf, "--gray");
    ASSERT_EQ(r.status, 0) << r.out;
    // Gray mode changes the sampled colours and also how the images are stored in the PDF.
    CheckCellColours(d, pdf, TemplatePath(d.work, "OndoLayout5"), true);
    const std::vector<ListedImage> images = PdfImages(pdf);
    ASSERT_EQ(images.size(), 9u);
    for (const ListedImage& i : images) EXPECT_EQ(i.colour, "gray");
}

TEST(ToolPrint, HostileTemplatesGiveAClearErrorOrAnEmptyField) {
    PrintDesk d;
    const std::string zero_dpi = MakePicture(d.t.Path("zero.jpg"), 300, 200, {255, 0, 0}, 0, "no resolution");
    struct Row {
        const char* name;
        std::vector<std::string> lines;
        int status;
        const char* message;
    };
    // Each row is a template written from the given lines, with the exit status expected and text
    // the output must contain. With ten pictures, 2x2 cells give 3 pages, 1x1 gives 10 and 3x3
    // gives 2.
    const std::vector<Row> rows = {
        {"no-columns", {"[PAGE_LAYOUT]", "COLUMNS=0", "ROWS=2"}, 1, "Bad Template (Rows or Columns)"},
        {"negative", {"[PAGE_LAYOUT]", "COLUMNS=-5", "ROWS=-5"}, 1, "Bad Template (Rows or Columns)"},
        {"huge-counts",
         {"[PAGE_LAYOUT]", "COLUMNS=1000000", "ROWS=1000000", "AUTOSCALE=1", "IMAGE_FIELDS=1000000",
          "TEXT_FIELDS=1000000", "[LABEL_LAYOUT]", "WIDTH=2", "HEIGHT=2", "SHOW_IMAGE=1", "IMAGE_FIELDS=1000000",
          "TEXT_FIELDS=1000000", "DRAW_RECTS=1000000"},
         0,
         "1 page"},
        {"zero-width",
         {"[PAGE_LAYOUT]", "COLUMNS=2", "ROWS=2", "AUTOSCALE=2", "[LABEL_LAYOUT]", "WIDTH=0", "HEIGHT=0",
          "SHOW_IMAGE=1", "IMAGE_RIGHT=0", "IMAGE_BOTTOM=0"},
         0,
         "3 pages"},
        {"huge-resolution",
         {"[PAGE_LAYOUT]", "COLUMNS=1", "ROWS=1", "[LABEL_LAYOUT]", "WIDTH=20", "HEIGHT=20", "SHOW_IMAGE=1",
          "IMAGE_USE_REAL_SIZE=0", "IMAGE_RIGHT=20", "IMAGE_BOTTOM=20", "IMAGE_RESOLUTION=1e9"},
         0,
         "10 pages"},
        {"missing-logo",
         {"[PAGE_LAYOUT]", "COLUMNS=3", "ROWS=3", "IMAGE_FIELDS=1", "IMAGE_FIELD1_NAME=..\\nowhere\\LOGO.TIF",
          "IMAGE_FIELD1_RIGHT=3", "IMAGE_FIELD1_BOTTOM=3", "[LABEL_LAYOUT]", "WIDTH=5", "HEIGHT=5", "SHOW_IMAGE=1",
          "IMAGE_RIGHT=5", "IMAGE_BOTTOM=5"},
         0,
         "2 pages"},
    };
    std::vector<std::string> files = d.pictures;
    // A tenth picture written with a resolution of 0 is included in every row.
    files.push_back(zero_dpi);
    for (const Row& row : rows) {
        const std::string tpl = WriteTemplate(d.t.Path(std::string(row.name) + ".plt"), row.lines);
        const std::string pdf = d.t.Path(std::string(row.name) + ".pdf");
        const auto r = d.Print(tpl, pdf, {}, files);
        EXPECT_EQ(r.status, row.status) << row.name << ": " << r.out;
        EXPECT_NE(r.out.find(row.message), std::string::npos) << row.name << ": " << r.out;
        // A PDF must exist exactly when the run succeeded, so a failed run leaves no partial file.
        EXPECT_EQ(std::filesystem::exists(pdf), row.status == 0) << row.name;
    }

    // A template name that matches nothing must stop the run with status 1.
    const auto missing = d.Print("NoSuchTemplate", d.t.Path("none.pdf"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("No Template found!"), std::string::npos) << missing.out;
    // A PDF path in a folder that does not exist must give status 1 and a "cannot write" message.
    const auto unwritable = d.Print("OndoLayout5", d.t.Path("no/such/folder/out.pdf"));
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.out.find("cannot write"), std::string::npos) << unwritable.out;
}

}  // namespace
}  // namespace kavio::output
