/*
 * Renders a thumbnail page with a marker set attached and counts pixel colours in each cell to
 * find which markers were drawn. Four captioned JPEGs are written before the session starts. The
 * test then builds a main window with folder browsing, thumbnails and the marker painter, and
 * fills three markers of set 2. It checks a frame, a cross and a bitmap with a transparent colour,
 * then the printed and notes signs, and finally detaches the set from the record.
 */
#include "shell/marker_painter.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QSignalSpy>
#include <filesystem>

#include "browse/browser.h"
#include "core/startup.h"
#include "core/ui_texts.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/thumbnail_browsing.h"
#include "shell/thumbnail_view.h"
#include "picture_fixtures.h"
#include "shell_test_util.h"

namespace kavio::shell {
namespace {

namespace fs = std::filesystem;
using kavio::testing::BinaryDir;
using kavio::testing::WriteCaptionedJpeg;

// Counts the pixels in the rectangle that match the colour on red, green and blue, ignoring the
// alpha byte. The area is clipped to the image, and right and bottom are inclusive as QRect
// reports them, so a 10 by 10 rect at the origin covers x and y from 0 to 9.
int CountColour(const QImage& image, const QRect& area, QRgb colour) {
    int n = 0;
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) ++n;
    return n;
}

class MarkerPageTest : public kavio::testing::SessionTest {
protected:
    void PrepareFolder() override {
        fs::create_directories(dir_ / "pics");
        // Seeds from 1 on: no picture holds pure red, blue, yellow or magenta.
        WriteCaptionedJpeg(dir_ / "pics/a_boats.jpg", 1, "Boats", "Fishing boats in the harbour");
        WriteCaptionedJpeg(dir_ / "pics/b_tram.jpg", 2, "Tram", "The old tram");
        WriteCaptionedJpeg(dir_ / "pics/c_market.jpg", 3, "Market", "Market day");
        // Only d_plain carries these two extra fields, and the page must show the printed and
        // notes signs on it but none of the set's red or yellow.
        WriteCaptionedJpeg(dir_ / "pics/d_plain.jpg", 4, "Plain", "Nothing to mark",
                           {{230, "call the desk"}, {231, "Print Done 2024"}});
    }
};

// A page with a frame, a cross and a bitmap marker on the pictures whose
// captions ask for them, and nothing on the others.
TEST_F(MarkerPageTest, FramesCrossesAndBitmapsFollowTheirConditions) {
    const std::string markers = session_->paths().work_folder + "/Markers";
    fs::create_directories(markers);
    // The star is drawn on a magenta ground that the bitmap marker later treats as transparent.
    QImage star(24, 24, QImage::Format_RGB32);
    star.fill(QColor(255, 0, 255));  // the transparent colour
    {
        QPainter p(&star);
        p.setBrush(QColor(255, 255, 0));
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygon({QPoint(12, 0), QPoint(16, 9), QPoint(24, 9), QPoint(17, 15), QPoint(20, 24),
                                QPoint(12, 18), QPoint(4, 24), QPoint(7, 15), QPoint(0, 9), QPoint(8, 9)}));
    }
    ASSERT_TRUE(star.save(QString::fromStdString(markers + "/star.png")));

    core::ConfigurationRecord& r = session_->configuration().record();
    r.view[1] = core::FolderRecord{};
    r.view[1].name = "Pictures";
    r.view[1].path = dir_ / "pics";
    r.view[1].marker_set = 2;
    r.sort_order = browse::kSortNameAscending;
    MainWindow window(*session_);
    window.resize(900, 640);
    FolderBrowser* folders = AttachFolderBrowser(window, *session_);
    folders->ask_read_only = [] { return ReadOnlyAnswer{}; };
    ThumbnailBrowsing* thumbs = AttachThumbnails(window, *folders, *session_);
    thumbs->loader().is_active = [] { return true; };
    // The painter is attached after the thumbnails it draws on.
    MarkerPainter* painter = AttachMarkers(*thumbs, *folders, *session_);
    // The first read seeded every set; set 2 gets three markers.
    ASSERT_TRUE(fs::exists(markers + "/Markers.ini"));
    // Set numbers in a view record start at 1, so marker_set 2 is index 1 here.
    collections::MarkerSet& set = painter->sets().sets()[1];
    set.markers[0].active = true;
    set.markers[0].type = collections::kMarkerFrame;
    set.markers[0].line_width = 4;
    set.markers[0].colour = {255, 0, 0};
    // Only a_boats' caption holds "harbour", so only that cell gets the red frame.
    set.markers[0].conditions[0] = {"harbour", collections::kOpContains, 120};
    set.markers[1].active = true;
    set.markers[1].type = collections::kMarkerCross;
    set.markers[1].line_width = 3;
    set.markers[1].colour = {0, 0, 255};
    set.markers[1].conditions[0] = {"TRAM", collections::kOpContains, 105};  // conditions ignore case
    set.markers[2].active = true;
    set.markers[2].type = collections::kMarkerBitmap;
    set.markers[2].bitmap_name = "star.png";
    set.markers[2].x_offset = 10;
    set.markers[2].use_transparent = true;
    set.markers[2].transparent_colour = {255, 0, 255};
    set.markers[2].conditions[0] = {"market", collections::kOpContains, 1000};  // the file name
    set.markers[3].active = false;                                              // inactive: never drawn
    set.markers[3].type = collections::kMarkerFrame;
    set.markers[3].colour = {255, 0, 0};

    window.show();
    // The spy is connected before the folder opens, so the idle signal after the last thumbnail is
    // not missed; the page is grabbed only after it.
    QSignalSpy idle(&thumbs->loader(), &ThumbnailLoader::idle);
    window.RunCommand(core::cmd::kOpenFolder + 1);
    ASSERT_TRUE(idle.wait(20000));
    ThumbnailView* view = folders->view();
    ASSERT_EQ(folders->browser()->list().count(), 4);
    const QImage page = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_TRUE(page.save(QString::fromStdString(BinaryDir() + "/markers_page.png")));

    const QRgb red = qRgb(255, 0, 0), blue = qRgb(0, 0, 255), yellow = qRgb(255, 255, 0), magenta = qRgb(255, 0, 255);
    const QRect boats = view->CellRect(0), tram = view->CellRect(1), market = view->CellRect(2),
                plain = view->CellRect(3);
    // Four nested rectangles around the picture.
    EXPECT_GT(CountColour(page, boats, red), 4 * 2 * (boats.width() / 2));
    EXPECT_GT(CountColour(page, tram, blue), 2 * boats.height() / 2);
    EXPECT_GT(CountColour(page, market, yellow), 40);
    EXPECT_EQ(CountColour(page, market, magenta), 0);  // the transparent colour stays out
    // Each colour must stay inside the cell whose caption or name matched it.
    for (const QRect& other : {tram, market, plain}) EXPECT_EQ(CountColour(page, other, red), 0);
    EXPECT_EQ(CountColour(page, boats, blue), 0);
    EXPECT_EQ(CountColour(page, plain, yellow), 0);
    // The printed and notes signs of the set show on the picture that has both.
    EXPECT_GT(CountColour(page, plain, QColor(Qt::darkBlue).rgb()), 10);
    EXPECT_GT(CountColour(page, plain, qRgb(0, 120, 0)), 10);

    // A view record without a marker set draws none.
    r.view[1].marker_set = 0;
    // repaint draws immediately, so the grab shows the page with no set; the cell rectangles from
    // the first grab are reused.
    view->repaint();
    const QImage bare = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(CountColour(bare, boats, red), 0);
}

}  // namespace
}  // namespace kavio::shell
