/*
 * Opens a plain text file through ImagingEngine with the Qt text-page drawer attached, then checks
 * that the result is a 600 × 800 page. Ink must lie inside 20-pixel side margins and the bottom
 * must stay blank. The page is also saved as a PNG in the build folder so it can be looked at.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include "imaging/open_image.h"
#include "platform/text/text_page.h"
#include "test_util.h"

namespace kavio::imaging {
namespace {

TEST(TextPage, DrawnOnWhitePageInsideMargins) {
    // The offscreen platform lets QGuiApplication start without a display. It has to be set before
    // the application object is built.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "test_imaging";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    testing::TempDir dir("text");
    ImagingEngine engine;
    engine.text_page = MakeTextPageRenderer(&platform::DrawTextPage);
    const std::string path = dir.File("note.txt");
    testing::WriteFile(
        path, "Title\tcaf\xE9 " + [] {  // Windows text, then many words
            std::string words;
            for (int i = 0; i < 300; ++i) words += "word ";
            return words;
        }());
    OpenResult r = OpenImage(engine, path, 0);
    ASSERT_GE(r.handle, 0);
    int32_t w, h;
    int bits;
    // The rows come back bottom-up and padded to RowStride, which is why dark_in reads row h - 1 -
    // y for page line y.
    uint8_t* rows = engine.table.GetImageBits(r.handle, &w, &h, &bits);
    ASSERT_EQ(w, 600);
    ASSERT_EQ(h, 800);
    auto dark_in = [&](int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
        int n = 0;
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x) n += rows[RowStride(w, 3) * (h - 1 - y) + 3 * x] < 128;
        return n;
    };
    EXPECT_GT(dark_in(20, 580, 20, 60), 100) << "first lines drawn at the top";
    EXPECT_GT(dark_in(20, 580, 60, 200), 100) << "long text wraps onto further lines";
    EXPECT_EQ(dark_in(0, 20, 0, 800), 0) << "left margin stays white";
    EXPECT_EQ(dark_in(580, 600, 0, 800), 0) << "right margin stays white";
    // Three hundred short words wrap within the upper part, so the last 100 rows stay white.
    EXPECT_EQ(dark_in(20, 580, 700, 800), 0);
    engine.table.ReleaseImageBits(r.handle);
    // The rows are bottom-up, so mirrored() turns them right way up before the PNG is written.
    QImage shot(rows, w, h, static_cast<qsizetype>(RowStride(w, 3)), QImage::Format_BGR888);
    shot.mirrored().save(QString::fromUtf8(KAVIO_BINARY_DIR) + "/text_page.png");
}

}  // namespace
}  // namespace kavio::imaging
