// The slide show window drawn offscreen: the picture centred, the pick frame,
// keys, the caption box, and the command that turns picks into marks.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "browse/browser.h"
#include "imaging/jpeg_codec.h"
#include "metadata/caption_file.h"
#include "metadata/iptc_record.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/slide_show_commands.h"
#include "shell/slide_show_dialog.h"
#include "shell/slide_show_window.h"
#include "shell/thumbnail_browsing.h"
#include "shell_test_util.h"

namespace kavio::shell {
namespace {

using kavio::testing::App;
using kavio::testing::ScratchFolder;

// Writes a w x h JPEG of one colour and, when a caption is given, saves it into the file's IPTC
// record. The ASSERT_ macros here return from this helper only, so the calling test keeps running
// after a failed write.
void WriteSolidJpeg(const std::string& path, int w, int h, QColor colour, const std::string& caption = {}) {
    // Rows are addressed by this stride rather than 3 * w, so any padding at a row's end stays
    // zero from the vector's value-initialisation.
    const std::size_t stride = imaging::RowStride(w, 3);
    std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Bytes go in blue, green, red order, so kRed is stored as 20, 20, 220.
            std::uint8_t* px = &rows[stride * std::size_t(y) + 3 * std::size_t(x)];
            px[0] = std::uint8_t(colour.blue()), px[1] = std::uint8_t(colour.green()),
            px[2] = std::uint8_t(colour.red());
        }
    std::string jpeg;
    ASSERT_TRUE(imaging::EncodeJpeg(rows.data(), w, h, 3, 72, 95, {}, &jpeg));
    // The temporary stream is closed at the end of this statement, so the whole JPEG is on disk
    // before TextSave opens the file again.
    std::ofstream(path, std::ios::binary) << jpeg;
    if (!caption.empty()) {
        metadata::IptcRecord record;
        metadata::IptcSetField(record, 120, caption);
        std::string error;
        ASSERT_TRUE(metadata::TextSave(path, record, {}, &error)) << error;
    }
}

// Compares each channel within a tolerance that absorbs JPEG loss and scaling. For example, kRed
// (220, 20, 20) against (210, 28, 25) differs by 10, 8 and 5, so it counts as near.
bool Near(QColor a, QColor b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The first two are the picture colours. kGrey and kYellow are what the tests expect for the
// background and for the pick frame.
const QColor kRed(220, 20, 20);
const QColor kBlue(20, 20, 220);
const QColor kGrey(64, 64, 64);
const QColor kYellow(255, 255, 0);

// Gives each test a red 400 x 300 picture with a caption and a blue 300 x 300 one. An item's third
// field is what PickedListIndices reports, which is why picking b later yields {7}.
struct SlideWindowTest : ::testing::Test {
    ScratchFolder dir;
    core::IniStore ini;
    core::UiTexts texts;
    std::vector<SlideShowItem> items;

    void SetUp() override {
        App();
        texts.LoadUiTexts(ini, dir / "KAVIO.INI");
        WriteSolidJpeg(dir / "a.jpg", 400, 300, kRed, "A harbour at dawn with boats");
        WriteSolidJpeg(dir / "b.jpg", 300, 300, kBlue);
        items = {{dir / "a.jpg", "a.jpg", 3, false}, {dir / "b.jpg", "b.jpg", 7, false}};
    }

    // Switches the timer off so that only keys move the show, then waits for the first picture.
    // current_ready() is checked first because QSignalSpy::wait only sees emissions made during
    // the wait, so a picture already shown would cost the full 10 s.
    std::unique_ptr<SlideShowWindow> Open(output::SlideShowOptions options, bool loop = false) {
        options.timer = false;
        auto w = std::make_unique<SlideShowWindow>(items, output::SlideShowSettings{10, loop}, options, texts, "");
        w->resize(800, 600);
        QSignalSpy shown(w.get(), &SlideShowWindow::shown);
        w->Start(false);
        EXPECT_TRUE(w->current_ready() || shown.wait(10000));
        return w;
    }
};

TEST_F(SlideWindowTest, PictureIsCentredAndSpaceTurnsTheFrameYellow) {
    std::unique_ptr<SlideShowWindow> w = Open({});
    QImage before = w->grab().toImage();
    // 400 x 300 is not enlarged: it sits in the middle of the 790 x 590 area.
    EXPECT_TRUE(Near(before.pixelColor(400, 300), kRed));
    // Centring gives (800 - 400) / 2 = 200 and (600 - 300) / 2 = 150, so the picture spans columns
    // 200..599 and rows 150..449. Columns 201 and 598 are just inside that span, and columns 198
    // and 148 are just outside it.
    EXPECT_TRUE(Near(before.pixelColor(201, 151), kRed));
    EXPECT_TRUE(Near(before.pixelColor(598, 448), kRed));
    EXPECT_TRUE(Near(before.pixelColor(198, 300), kGrey));
    EXPECT_TRUE(Near(before.pixelColor(400, 148), kGrey));
    EXPECT_TRUE(Near(before.pixelColor(2, 2), kGrey));

    QTest::keyClick(w.get(), Qt::Key_Space);
    QImage after = w->grab().toImage();
    after.save(QString::fromStdString(kavio::testing::BinaryDir() + "/slide_show_picked.png"));
    // The yellow pick frame reaches the window edge but stops before pixel 7, and it leaves the
    // picture itself unchanged.
    EXPECT_TRUE(Near(after.pixelColor(2, 2), kYellow));
    EXPECT_TRUE(Near(after.pixelColor(797, 597), kYellow));
    EXPECT_TRUE(Near(after.pixelColor(400, 300), kRed));
    EXPECT_TRUE(Near(after.pixelColor(7, 7), kGrey));
    EXPECT_TRUE(w->state().current_picked());
}

// Right must wait for the next picture to load before its colour is read. P, End and Home are
// checked through state() right after the key, and Space picks b before Escape ends the show.
TEST_F(SlideWindowTest, KeysWalkThePicturesAndEscEnds) {
    std::unique_ptr<SlideShowWindow> w = Open({});
    QSignalSpy shown(w.get(), &SlideShowWindow::shown);
    QSignalSpy ended(w.get(), &SlideShowWindow::ended);
    QTest::keyClick(w.get(), Qt::Key_Right);
    ASSERT_TRUE(w->current_ready() || shown.wait(10000));
    EXPECT_EQ(w->state().current(), 1);
    EXPECT_TRUE(Near(w->grab().toImage().pixelColor(400, 300), kBlue));
    QTest::keyClick(w.get(), Qt::Key_P);
    EXPECT_EQ(w->state().current(), 0);
    QTest::keyClick(w.get(), Qt::Key_End);
    EXPECT_EQ(w->state().current(), 1);
    QTest::keyClick(w.get(), Qt::Key_Space);
    QTest::keyClick(w.get(), Qt::Key_Home);
    EXPECT_EQ(w->state().current(), 0);
    QTest::keyClick(w.get(), Qt::Key_Escape);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(w->PickedListIndices(), std::vector<int>{7});
}

TEST_F(SlideWindowTest, NameAndCaptionFitInTheirBands) {
    // With resize on, the picture is enlarged to fill the band between the name (y 45) and the
    // text box (y 460).
    std::unique_ptr<SlideShowWindow> w = Open({.show_name = true, .show_text = true, .resize = true});
    const QImage shot = w->grab().toImage();
    shot.save(QString::fromStdString(kavio::testing::BinaryDir() + "/slide_show_text.png"));
    // Enlarged into the band between the name (45) and the text box (600 - 140).
    EXPECT_TRUE(Near(shot.pixelColor(400, 47), kRed));
    EXPECT_TRUE(Near(shot.pixelColor(400, 458), kRed));
    EXPECT_TRUE(Near(shot.pixelColor(400, 462), kGrey));
    // The light text box with black words in it.
    const QRect box(100, 465, 600, 130);
    EXPECT_TRUE(Near(shot.pixelColor(box.right() - 3, box.bottom() - 3), QColor(240, 240, 230)));
    int dark = 0;
    for (int y = box.top(); y < box.top() + 30; ++y)
        for (int x = box.left(); x < box.left() + 300; ++x) dark += shot.pixelColor(x, y).lightness() < 80;
    EXPECT_GT(dark, 50) << "no caption text drawn";
}

// With a delay of 1 the interval is 1000 ms, which shows the delay is held in seconds. The
// interval is then cut to 20 ms so that both pictures pass quickly, and since loop is off the show
// ends with no current picture (-1).
TEST_F(SlideWindowTest, TimerAdvancesAndEndsWithoutLoop) {
    auto w = std::make_unique<SlideShowWindow>(items, output::SlideShowSettings{1, false}, output::SlideShowOptions{},
                                               texts, "");
    w->resize(320, 240);
    QSignalSpy ended(w.get(), &SlideShowWindow::ended);
    w->Start(false);
    EXPECT_EQ(w->timer().interval(), 1000);
    w->timer().setInterval(20);
    w->timer().start();
    ASSERT_TRUE(ended.wait(10000));
    EXPECT_EQ(w->state().current(), -1);
}

class SlideCommandTest : public kavio::testing::SessionTest {
protected:
    // The pictures are written before SetUp builds the session, so the session finds them when it
    // reads the folder.
    void PrepareFolder() override {
        std::filesystem::create_directories(dir_ / "pics");
        const QColor colours[3] = {kRed, kBlue, QColor(20, 200, 20)};
        for (int i = 0; i < 3; ++i) WriteSolidJpeg(dir_ / ("pics/P" + std::to_string(i) + ".jpg"), 64, 48, colours[i]);
    }
};

TEST_F(SlideCommandTest, PicksReplaceTheMarksAndDelayIsWrittenBack) {
    MainWindow window(*session_);
    window.resize(640, 480);
    FolderBrowser* folders = AttachFolderBrowser(window, *session_);
    // Returning a default answer keeps the read-only question from opening a dialog while
    // browsing.
    folders->ask_read_only = [] { return ReadOnlyAnswer{}; };
    SlideShowCommands* slides = AttachSlideShow(window, *folders, *session_);
    window.show();
    ASSERT_TRUE(folders->BrowsePath(dir_ / "pics"));
    browse::Browser* b = folders->browser();
    ASSERT_EQ(b->list().count(), 3);
    b->marked().Mark(b->list()[0].path);
    b->marked().Mark(b->list()[2].path);

    slides->full_screen = false;
    // Accepts without touching the delay, so the delay written back is the one the command started
    // with. The stub also turns the timer off so the show waits for keys.
    slides->ask_options = [](output::SlideShowSettings&, output::SlideShowOptions& o, bool&) {
        o.timer = false;
        return int(QDialog::Accepted);
    };
    // A show without picks leaves the marks alone.
    ASSERT_TRUE(window.RunCommand(SlideShowCommands::kSlideShowCommand));
    ASSERT_NE(slides->show_window(), nullptr);
    EXPECT_FALSE(window.isEnabled());
    // Only the two marked pictures, P0 and P2, become slides.
    EXPECT_EQ(slides->show_window()->items().size(), 2u);
    QTest::keyClick(slides->show_window(), Qt::Key_Escape);
    EXPECT_TRUE(window.isEnabled());
    EXPECT_EQ(b->MarkedCount(), 2);

    ASSERT_TRUE(window.RunCommand(SlideShowCommands::kSlideShowCommand));
    // Right moves to the second slide, P2, and Space picks it. When the show ends, the picks
    // replace the marks, leaving P2 as the only marked picture.
    QTest::keyClick(slides->show_window(), Qt::Key_Right);
    QTest::keyClick(slides->show_window(), Qt::Key_Space);
    QTest::keyClick(slides->show_window(), Qt::Key_Right);  // past the last: the show ends
    EXPECT_TRUE(window.isEnabled());
    EXPECT_EQ(b->MarkedCount(), 1);
    EXPECT_TRUE(b->IsMarked(b->list()[2].path));

    std::ifstream in(session_->paths().work_folder + "/LocalSettings/SlideShow.ini");
    const std::string ini((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(ini.find("DELAY=10"), std::string::npos) << ini;
}

TEST(SlideShowDialogTest, DelayIsHeldWithinItsRange) {
    App();
    SlideShowDialog dialog({10, true}, {}, false);
    dialog.grab().save(QString::fromStdString(kavio::testing::BinaryDir() + "/slide_show_dialog.png"));
    // The dialog clamps the delay to the range 1..3600: 0 becomes 1 and 99999 becomes 3600, while
    // the loop flag keeps its value.
    dialog.delay_box()->setValue(0);
    EXPECT_EQ(dialog.settings().delay, 1);
    dialog.delay_box()->setValue(99999);
    EXPECT_EQ(dialog.settings().delay, 3600);
    EXPECT_TRUE(dialog.settings().loop);
}

}  // namespace
}  // namespace kavio::shell
