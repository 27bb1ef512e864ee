/*
 * Checks the preview window over a session whose folder holds one large striped picture and 17
 * small ones, sorted by name so that A_big.jpg is index 0. Before each test the fixture opens that
 * folder and waits until the thumbnail loader is idle. Previews are opened through
 * ThumbnailBrowsing and managed by PreviewManager. The checks cover fitted versus 100 % display
 * and panning, judged on grabbed pixels; the title and caption line; placement inside the work
 * area; the full-screen thumbnail window driven by instance requests; and whether decoding stores
 * a preview into the picture.
 */
#include "shell/preview_window.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>

#include "browse/browser.h"
#include "core/startup.h"
#include "imaging/jpeg_codec.h"
#include "metadata/caption_file.h"
#include "metadata/iptc_record.h"
#include "picture_fixtures.h"
#include "platform/instance_channel.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/thumbnail_browsing.h"
#include "shell/thumbnail_view.h"
#include "shell_test_util.h"

namespace kavio::shell {
namespace {

using kavio::testing::BinaryDir;

// The big picture is larger than any preview window here, so it is reduced to fit and pans at 100
// %.
constexpr int kBigWidth = 2400, kBigHeight = 1600;
// One-pixel stripes around the picture's centre: any enlarged preview turns them gray.
const QRect kStripes(1000, 600, 400, 400);
// Together with the big picture this makes 18, the total in titles such as "1 of 18".
constexpr int kSmallPictures = 17;

// Writes the big picture with headline and caption set through IPTC datasets 105 and 120.
void WriteStripedJpeg(const std::string& path) {
    const std::size_t stride = imaging::RowStride(kBigWidth, 3);
    std::vector<std::uint8_t> rows(stride * kBigHeight);
    for (int y = 0; y < kBigHeight; ++y)
        for (int x = 0; x < kBigWidth; ++x) {
            // Picture row y goes to buffer row kBigHeight-1-y, so the buffer is filled bottom row
            // first.
            std::uint8_t* px = &rows[stride * std::size_t(kBigHeight - 1 - y) + 3 * std::size_t(x)];
            if (kStripes.contains(x, y)) {
                // Neighbouring columns alternate between 240 and 15, a grey step of 225 that any
                // scaling blurs away.
                px[0] = px[1] = px[2] = (x % 2) ? 240 : 15;
            } else {
                // Outside the stripes a gradient; x*255/kBigWidth stays below 255 because x <
                // 2400.
                px[0] = std::uint8_t(x * 255 / kBigWidth);
                px[1] = std::uint8_t(y * 255 / kBigHeight);
                px[2] = 128;
            }
        }
    std::string jpeg;
    ASSERT_TRUE(imaging::EncodeJpeg(rows.data(), kBigWidth, kBigHeight, 3, 300, 95, {}, &jpeg));
    kavio::testing::WriteFile(path, jpeg);
    metadata::IptcRecord record;
    metadata::IptcSetField(record, 105, "Harbour");
    metadata::IptcSetField(record, 120, "Boats at dawn");
    std::string error;
    ASSERT_TRUE(metadata::TextSave(path, record, {}, &error)) << error;
}

class PreviewWindowTest : public kavio::testing::SessionTest {
protected:
    // Writes the pictures into dir_/pics. "%02d" gives B_00 to B_16, which sort after A_big.jpg.
    void PrepareFolder() override {
        std::filesystem::create_directories(dir_ / "pics");
        WriteStripedJpeg(dir_ / "pics/A_big.jpg");
        // Small pictures with an object name only: their caption line comes from the label template.
        for (int i = 0; i < kSmallPictures; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "pics/B_%02d.jpg", i);
            // Seeds 0 to 3 repeat. Headline and caption are empty, and dataset 5 carries "Small
            // i", so B_02 (index 3) shows "Small 2".
            kavio::testing::WriteCaptionedJpeg(dir_ / name, i % 4, "", "", {{5, "Small " + std::to_string(i)}});
        }
    }
    void SetUp() override {
        SessionTest::SetUp();
        if (HasFatalFailure()) return;
        core::ConfigurationRecord& r = session_->configuration().record();
        // View 1 is reset and pointed at pics, which is the view kOpenFolder + 1 below opens.
        r.view[1] = core::FolderRecord{};
        r.view[1].name = "Pics";
        r.view[1].path = dir_ / "pics";
        // Name order puts A_big.jpg at index 0 and B_00.jpg at index 1, the indexes the tests rely
        // on.
        r.sort_order = browse::kSortNameAscending;
        window_ = std::make_unique<MainWindow>(*session_);
        window_->resize(700, 500);
        folders_ = AttachFolderBrowser(*window_, *session_);
        // The read-only question is answered by default, so no dialog stops the setup.
        folders_->ask_read_only = [] { return ReadOnlyAnswer{}; };
        thumbs_ = AttachThumbnails(*window_, *folders_, *session_);
        // is_active always returns true, so the loader counts as active whatever the window state.
        thumbs_->loader().is_active = [] { return true; };
        window_->show();
        // The spy is made before the command, so an idle signal sent during it is not missed.
        QSignalSpy idle(&thumbs_->loader(), &ThumbnailLoader::idle);
        window_->RunCommand(core::cmd::kOpenFolder + 1);
        ASSERT_TRUE(idle.wait(30000));
    }
    void TearDown() override {
        // window_ is destroyed before SessionTest::TearDown, so its widgets go before the session
        // they use.
        window_.reset();
        SessionTest::TearDown();
    }
    browse::Browser& browser() { return *folders_->browser(); }
    PreviewManager& previews() { return thumbs_->previews(); }

    std::unique_ptr<MainWindow> window_;
    FolderBrowser* folders_ = nullptr;
    ThumbnailBrowsing* thumbs_ = nullptr;
};

// Neighbouring columns of a grabbed row inside the stripes differ strongly only
// when each picture pixel has a screen pixel of its own.
int WeakestStripeStep(const QImage& grab, QPoint from, int count) {
    // Returns the smallest grey difference between neighbours among count+1 consecutive pixels of
    // one row, or 255 when count is 0. At 100 % the stripes step about 225; a reduced view drops
    // below 60.
    int weakest = 255;
    for (int i = 0; i < count; ++i) {
        const int a = qGray(grab.pixel(from.x() + i, from.y())), b = qGray(grab.pixel(from.x() + i + 1, from.y()));
        weakest = std::min(weakest, std::abs(a - b));
    }
    return weakest;
}

TEST_F(PreviewWindowTest, HundredPercentShowsTheSourcePixelsAndPanMovesThem) {
    PreviewWindow* w = thumbs_->OpenPreview(0);
    ASSERT_NE(w, nullptr);
    // With the caption line off, the picture fills the window, which the pixel offsets below
    // assume.
    previews().SetCaptionLine(false);
    w->resize(640, 480);
    // image() is the stored preview, smaller than the picture, while picture_size is the source's
    // size.
    ASSERT_LT(w->image().width(), kBigWidth) << "the stored preview is smaller than the picture";
    EXPECT_EQ(w->picture_size(), QSize(kBigWidth, kBigHeight));
    const QImage fitted = w->grab().toImage();
    EXPECT_LT(WeakestStripeStep(fitted, {300, 240}, 40), 60) << "the fitted view is reduced";
    fitted.save(QString::fromStdString(BinaryDir() + "/preview_fit.png"));

    // The key asks for the full picture; until it arrives the fitted view shows, not an enlarged preview.
    QSignalSpy ready(w, &PreviewWindow::fullImageReady);
    QTest::keyClick(w, Qt::Key_1);
    EXPECT_TRUE(w->actual_size());
    // If the decode is still running, the grab must still show the reduced fitted view; if it has
    // already finished, this check is skipped.
    if (w->decoding()) {
        const QImage waiting = w->grab().toImage();
        EXPECT_LT(WeakestStripeStep(waiting, {300, 240}, 40), 60);
        ASSERT_TRUE(ready.wait(30000));
    }
    ASSERT_EQ(w->full_image().size(), QSize(kBigWidth, kBigHeight));
    EXPECT_DOUBLE_EQ(w->scale(), 1.0);

    // The picture's centre lies at the window's centre, pixel for pixel.
    const QImage& full = w->full_image();
    // Compares five window points with the full image shifted by offset and names the first point
    // that differs.
    const auto shows_at = [&](const QImage& grab, QPoint offset) {
        for (QPoint p : {QPoint(300, 240), QPoint(301, 240), QPoint(10, 10), QPoint(630, 470), QPoint(200, 300)})
            if (grab.pixel(p) != full.pixel(p + offset))
                return ::testing::AssertionFailure() << "at " << p.x() << "," << p.y();
        return ::testing::AssertionSuccess();
    };
    const QImage actual = w->grab().toImage();
    actual.save(QString::fromStdString(BinaryDir() + "/preview_100.png"));
    EXPECT_GT(WeakestStripeStep(actual, {300, 240}, 40), 120) << "real pixels, one per screen pixel";
    // The 640 x 480 window is centred on picture point 1200,800, so window 0,0 shows picture point
    // 880,560.
    EXPECT_TRUE(shows_at(actual, {1200 - 320, 800 - 240}));

    // An arrow key pans an eighth of the window; a drag moves the picture with the hand.
    QTest::keyClick(w, Qt::Key_Right);
    // Right pans by an eighth of 640, which is 80, and Down below by an eighth of 480, which is
    // 60.
    EXPECT_EQ(w->index(), 0) << "a picture larger than the window pans instead of stepping";
    EXPECT_TRUE(shows_at(w->grab().toImage(), {1200 - 320 + 80, 800 - 240}));
    QTest::keyClick(w, Qt::Key_Down);
    EXPECT_TRUE(shows_at(w->grab().toImage(), {1200 - 320 + 80, 800 - 240 + 60}));
    // The event goes straight to the window with the given button state: press, move, then
    // release.
    const auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    mouse(QEvent::MouseButtonPress, {300, 200}, Qt::LeftButton);
    mouse(QEvent::MouseMove, {330, 190}, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {330, 190}, Qt::NoButton);
    // A drag of +30,-10 moves the picture with the hand, so the x offset falls by 30 and the y
    // offset rises by 10.
    EXPECT_TRUE(shows_at(w->grab().toImage(), {1200 - 320 + 80 - 30, 800 - 240 + 60 + 10}));

    // Panning stops at the picture's edge.
    for (int i = 0; i < 40; ++i) QTest::keyClick(w, Qt::Key_Left);
    // 40 steps of 80 add up to 3200, more than the x offset of 930, so x stops at 0 while y is
    // unchanged.
    EXPECT_TRUE(shows_at(w->grab().toImage(), {0, 800 - 240 + 60 + 10}));

    // Double-click goes back to the fitted view, and again to 100 % at once, the pixels being there.
    QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, {320, 240});
    EXPECT_FALSE(w->actual_size());
    EXPECT_LT(w->scale(), 1.0);
    QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, {320, 240});
    EXPECT_DOUBLE_EQ(w->scale(), 1.0);
    // The second double-click returns to scale 1 without decoding, because the full image is kept.
    EXPECT_FALSE(w->decoding());
}

TEST_F(PreviewWindowTest, TitleAndCaptionLineNameThePicture) {
    struct Row {
        int index;
        const char* title;
        const char* caption;
    };
    const int count = 1 + kSmallPictures;
    const Row rows[] = {
        {0, "A_big.jpg  1 of 18", "Harbour \u2014 Boats at dawn"},  // headline and caption
        {3, "B_02.jpg  4 of 18", "Small 2"},                        // the label template's lines
    };
    // The list must hold all 18 pictures, so the titles "n of 18" are right.
    ASSERT_EQ(browser().list().count(), count);
    for (const Row& row : rows) {
        PreviewWindow* w = thumbs_->OpenPreview(row.index);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->windowTitle(), QString::fromUtf8(row.title));
        EXPECT_EQ(w->CaptionText(), QString::fromUtf8(row.caption));
        // While the caption line is on, it takes a band, so the picture area is shorter than the
        // window.
        EXPECT_LT(w->PictureArea().height(), w->height()) << "the caption line takes a band under the picture";
    }
    PreviewWindow* w = previews().windows().front();
    w->grab().save(QString::fromStdString(BinaryDir() + "/preview_caption_line.png"));
    // C switches the caption line off in every preview and stores "0" in the main ini.
    QTest::keyClick(w, Qt::Key_C);
    for (PreviewWindow* p : previews().windows()) EXPECT_EQ(p->PictureArea(), p->rect()) << "switched off for all";
    EXPECT_EQ(session_->ini().IniGetString(ThumbnailBrowsing::kPreviewSection, ThumbnailBrowsing::kCaptionLineKey, "",
                                           session_->paths().main_ini),
              "0")
        << "kept for the next run";
    // PageDown from index 0 steps to index 1, B_00.jpg.
    QTest::keyClick(w, Qt::Key_PageDown);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("B_00.jpg  2 of 18"));
}

TEST_F(PreviewWindowTest, WindowsOpenOverTheThumbnailsWhereLastPutAndInsideTheWorkArea) {
    // A small picture: a comfortable window, the picture not enlarged.
    PreviewWindow* small = thumbs_->OpenPreview(1);
    ASSERT_NE(small, nullptr);
    EXPECT_GE(small->width(), PreviewWindow::kMinimumWidth);
    EXPECT_GE(small->height(), PreviewWindow::kMinimumHeight);
    // The small picture shows at scale 1 and is not enlarged.
    EXPECT_DOUBLE_EQ(small->scale(), 1.0);
    const QRect area = previews().WorkArea();
    const QRect grid(folders_->view()->mapToGlobal(QPoint(0, 0)), folders_->view()->size());
    const QRect frame = small->frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << "inside the work area";
    QRect centred(QPoint(), frame.size());
    centred.moveCenter(grid.center());
    // The frame is expected exactly centred only when a centred frame fits inside the work area;
    // otherwise only containment is checked.
    if (area.contains(centred)) {
        EXPECT_EQ(frame, centred) << "centred over the thumbnails";
    }

    // Where the user puts one, the next one opens; a place off the screen is pulled back.
    small->move(area.topLeft() + QPoint(30, 40));
    // The move is recorded asynchronously, so the next window is opened only once last_placed is
    // set.
    ASSERT_TRUE(kavio::testing::WaitUntil([&] { return previews().last_placed().has_value(); }, 2000))
        << "previews().last_placed().has_value()";
    PreviewWindow* next = thumbs_->OpenPreview(2);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->frameGeometry().topLeft(), area.topLeft() + QPoint(30, 40));
    // A place 300,200 above and left of the work area is pulled back inside for the next window.
    next->move(area.topLeft() - QPoint(300, 200));
    PreviewWindow* third = thumbs_->OpenPreview(3);
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(area.contains(third->frameGeometry())) << "the title bar stays reachable";
    previews().CloseAll();
    ASSERT_TRUE(kavio::testing::WaitUntil([&] { return previews().windows().empty(); }, 5000))
        << "previews().windows().empty()";

    // Return with every picture marked opens the first sixteen, tiled inside the work area.
    for (int i = 0; i < browser().list().count(); ++i) browser().Mark(i);
    // The key press is built by hand with inThumbnailView set, so HandleKey takes Return as
    // pressed in the grid.
    core::KeyPress ret;
    ret.key = core::KeyPress::Return;
    ret.inThumbnailView = true;
    ASSERT_TRUE(window_->HandleKey(ret));
    const std::vector<PreviewWindow*>& open = previews().windows();
    ASSERT_EQ(open.size(), std::size_t(ThumbnailBrowsing::kMaxMarkedPreviews));
    // Windows follow list order and are tiled: each lies inside the work area, and no two frames
    // overlap.
    for (std::size_t i = 0; i < open.size(); ++i) {
        EXPECT_EQ(open[i]->index(), int(i));
        EXPECT_TRUE(area.contains(open[i]->frameGeometry())) << i;
        for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(open[i]->frameGeometry().intersects(open[j]->frameGeometry()));
    }
}

TEST_F(PreviewWindowTest, Request1200OpensAndClosesTheFullScreenThumbnailWindow) {
    const auto request = [this](int sub) {
        platform::InstanceRequest r;
        r.code = platform::request::kBrowse;
        r.data = sub;
        // The request carries one empty string; HandleRequest answers 1 when it handles it.
        r.bytes = platform::PackStrings({""}, false);
        return window_->HandleRequest(r);
    };
    EXPECT_EQ(request(ThumbnailBrowsing::kFullScreenOpen), 1);
    FullScreenThumbnails* full = thumbs_->full_screen();
    ASSERT_NE(full, nullptr);
    EXPECT_TRUE(full->isFullScreen());
    EXPECT_EQ(full->view()->browser(), &browser());
    // Its page is drawn and loaded like the main window's.
    ThumbnailView* grid = full->view();
    // The window covers the whole screen's geometry.
    EXPECT_EQ(full->geometry(), window_->screen()->geometry());
    // Grabbing paints the grid, which starts loading its page; the wait until nothing is pending
    // then lets every thumbnail on the page be checked.
    full->grab();
    ASSERT_TRUE(kavio::testing::WaitUntil([&] { return thumbs_->loader().pending() == 0; }, 30000))
        << "thumbs_->loader().pending() == 0";
    const browse::PageLayout page = grid->Page();
    ASSERT_GT(page.end, page.first);
    for (int i = page.first; i < page.end; ++i) EXPECT_FALSE(ThumbnailLoader::Needs(browser().list()[i])) << i;
    full->grab().save(QString::fromStdString(BinaryDir() + "/full_screen_thumbnails.png"));
    // Right then Return opens a preview of index 1 from the full-screen grid.
    QTest::keyClick(grid, Qt::Key_Right);
    QTest::keyClick(grid, Qt::Key_Return);
    ASSERT_EQ(previews().windows().size(), 1u);
    EXPECT_EQ(previews().windows().front()->index(), 1);
    EXPECT_EQ(request(ThumbnailBrowsing::kFullScreenClose), 1);
    // The window closes asynchronously, and full_screen() turns null once it is gone.
    ASSERT_TRUE(kavio::testing::WaitUntil([&] { return thumbs_->full_screen() == nullptr; }, 5000))
        << "thumbs_->full_screen() == nullptr";
    EXPECT_EQ(browser().list().current, 1) << "the main window goes on where the full screen left";
}

// A second start (request 1000) while the full-screen thumbnails are open acts
// there: the full-screen window stays in front with the keyboard and shows
// the folder asked for, instead of the main window jumping up behind it.
TEST_F(PreviewWindowTest, Request1000WhileFullScreenActsInTheFullScreenWindow) {
    std::filesystem::create_directories(dir_ / "other");
    kavio::testing::WriteCaptionedJpeg(dir_ / "other/only.jpg", 1, "", "");
    platform::InstanceRequest open;
    open.code = platform::request::kBrowse;
    open.data = ThumbnailBrowsing::kFullScreenOpen;
    open.bytes = platform::PackStrings({""}, false);
    ASSERT_EQ(window_->HandleRequest(open), 1);
    FullScreenThumbnails* full = thumbs_->full_screen();
    ASSERT_NE(full, nullptr);
    // The full-screen window must be active before the request, so that the check after it means
    // something.
    ASSERT_TRUE(kavio::testing::WaitUntil([&] { return QApplication::activeWindow() == full; }, 5000))
        << "QApplication::activeWindow() == full";

    // The spy tells when the other folder's list has been read.
    QSignalSpy read(folders_, &FolderBrowser::listRead);
    // A request with code 1000 carrying dir_/other as its one string.
    EXPECT_EQ(window_->HandleRequest({1000, 0, platform::PackStrings({dir_ / "other"}, false)}), 1);
    ASSERT_TRUE(kavio::testing::WaitUntil([&] { return read.size() >= 1; }, 5000)) << "read.size() >= 1";
    // processEvents lets any activation caused by the request take effect before activeWindow is
    // checked.
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), full) << "the main window came up instead";
    EXPECT_EQ(full->focusWidget(), full->view());
    ASSERT_EQ(full->view()->browser()->list().count(), 1);
    EXPECT_EQ(full->view()->browser()->list()[0].path, dir_ / "other/only.jpg");

    // Without the full-screen window, a request brings the main window up as before.
    full->close();
    ASSERT_TRUE(kavio::testing::WaitUntil([&] { return thumbs_->full_screen() == nullptr; }, 5000))
        << "thumbs_->full_screen() == nullptr";
    window_->HandleRequest({1000, 0, platform::PackStrings({dir_ / "pics"}, false)});
    ASSERT_TRUE(kavio::testing::WaitUntil([&] { return QApplication::activeWindow() == window_.get(); }, 5000))
        << "QApplication::activeWindow() == window_.get()";
}

// A look-only instance (kavio --grab) must leave the pictures as they are,
// also when a preview is decoded that the folder would otherwise keep in them.
TEST_F(PreviewWindowTest, APreviewStoresIntoThePictureOnlyWhenStoringIsAllowed) {
    // The big picture's bytes before and after each OpenPreview show whether a preview was written
    // into the file.
    const std::string path = dir_ / "pics/A_big.jpg";
    const std::string before = kavio::testing::ReadFile(path);
    // With storing off, the file stays byte for byte the same; with it on, the same preview
    // changes the file.
    thumbs_->loader().allow_store = false;
    ASSERT_NE(thumbs_->OpenPreview(0), nullptr);
    EXPECT_EQ(kavio::testing::ReadFile(path), before);
    thumbs_->loader().allow_store = true;
    ASSERT_NE(thumbs_->OpenPreview(0), nullptr);
    EXPECT_NE(kavio::testing::ReadFile(path), before) << "the folder keeps previews in its pictures";
}

}  // namespace
}  // namespace kavio::shell
