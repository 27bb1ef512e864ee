/*
 * Drives thumbnail browsing end to end over a real folder of six captioned 1600x1200 JPEGs. The
 * fixture writes the pictures and points view shortcut 1 at them, sorted by name. Each test builds
 * a Browsing (main window with folder browser, thumbnails and scanning attached), opens the folder
 * and waits for the loader's idle signal. The tests then check thumbnail sizes, labels, cache
 * counters, loader scheduling, rotation and crop stored in the picture, previews, menus and
 * thumbnail creation. The last test paints single cells straight into an image.
 */
#include "shell/thumbnail_browsing.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "core/startup.h"
#include "browse/file_helpers.h"
#include "core/ui_texts.h"
#include "imaging/jpeg_codec.h"
#include "metadata/appended_blocks.h"
#include "metadata/caption_file.h"
#include "metadata/iptc_record.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/make_thumbnails_dialog.h"
#include "shell/scan_commands.h"
#include "shell/thumbnail_view.h"
#include "shell_test_util.h"

namespace kavio::shell {
namespace {

using kavio::testing::App;
using kavio::testing::BinaryDir;
using kavio::testing::ScratchFolder;

// Names are built as "DSC_000" plus n, which only holds for n up to 9. With the default step, the
// first tests expect all six pictures to fit on one page.
constexpr int kPictures = 6;

// A camera-sized JPEG (large enough to carry stored thumbnails) with a
// caption: title, description and priority.
void WriteCameraJpeg(const std::string& path, int seed, const std::string& title, const std::string& caption,
                     const std::string& priority) {
    // The test checks this width again as the width each list entry reports.
    const int w = 1600, h = 1200;
    // Rows are padded to RowStride, so pixel (x, y) starts at stride*y + 3*x, not at 3*(w*y + x).
    const std::size_t stride = imaging::RowStride(w, 3);
    std::vector<std::uint8_t> rows(stride * h);
    // A 32-bit linear congruential sequence seeded by the picture number. Its top bits, masked to
    // 0..31, are XORed into red so each picture has grain and no two are alike.
    std::uint32_t noise = 12345u + std::uint32_t(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            noise = noise * 1103515245u + 12345u;
            std::uint8_t* px = &rows[stride * std::size_t(y) + 3 * std::size_t(x)];
            // For seed 1 at x = 800: 800*255/1600 = 127, plus 40 gives 167.
            px[0] = std::uint8_t((x * 255 / w + seed * 40) & 0xFF);               // blue across
            px[1] = std::uint8_t(y * 255 / h);                                    // green up
            px[2] = std::uint8_t(((seed * 70) & 0xFF) ^ ((noise >> 24) & 0x1F));  // red per picture, grainy
        }
    std::string jpeg;
    // An ASSERT in a void helper only returns from the helper, so a failure here skips writing the
    // file and caption while the caller carries on.
    ASSERT_TRUE(imaging::EncodeJpeg(rows.data(), w, h, 3, 300, 90, {}, &jpeg));
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(jpeg.data(), 1, jpeg.size(), f);
        std::fclose(f);
    }
    // The caption is written with TextSave after the JPEG exists. Field 10 gets "1" for picture 1,
    // "5" for picture 2 and "" for the rest.
    metadata::IptcRecord record;
    metadata::IptcSetField(record, 5, title);
    metadata::IptcSetField(record, 120, caption);
    metadata::IptcSetField(record, 10, priority);
    std::string error;
    ASSERT_TRUE(metadata::TextSave(path, record, {}, &error)) << error;
}

// One main window with its folder browser and thumbnails over a session.
struct Browsing {
    std::unique_ptr<MainWindow> window;
    FolderBrowser* folders = nullptr;
    ThumbnailBrowsing* thumbs = nullptr;
    ThumbnailView* view = nullptr;

    // Order matters: thumbnails and scanning attach to the already attached folder browser.
    // ask_read_only answers with a default ReadOnlyAnswer, so no question blocks the test. The
    // view is taken from the folder browser after the window is shown.
    explicit Browsing(core::Session& session) {
        window = std::make_unique<MainWindow>(session);
        window->resize(900, 640);
        folders = AttachFolderBrowser(*window, session);
        folders->ask_read_only = [] { return ReadOnlyAnswer{}; };
        thumbs = AttachThumbnails(*window, *folders, session);
        AttachScanning(*window, *folders, nullptr, session);
        // Offscreen windows are not reliably the active application.
        thumbs->loader().is_active = [] { return true; };
        window->show();
        view = folders->view();
    }
    // Opens view shortcut 1 and waits until its page has every thumbnail.
    void OpenAndWait() {
        // The spy is created before the command, so an idle signal sent while the folder opens is
        // not missed. The wait allows 30 seconds.
        QSignalSpy idle(&thumbs->loader(), &ThumbnailLoader::idle);
        window->RunCommand(core::cmd::kOpenFolder + 1);
        ASSERT_TRUE(idle.wait(30000));
    }
};

class ThumbnailBrowsingTest : public kavio::testing::SessionTest {
protected:
    void PrepareFolder() override {
        std::filesystem::create_directories(dir_ / "pics");
        const char* titles[kPictures] = {"Harbour at dawn", "Market day",   "Old bridge",
                                         "Station clock",   "Rainy street", "Lighthouse"};
        for (int i = 0; i < kPictures; ++i)
            WriteCameraJpeg(dir_ / ("pics/DSC_000" + std::to_string(i + 1) + ".JPG"), i, titles[i],
                            "Caption of picture " + std::to_string(i + 1),
                            i == 0   ? "1"
                            : i == 1 ? "5"
                                     : "");
    }
    // Shortcut 1 ("Camera") points at pics, so kOpenFolder + 1 opens it. Ascending name order
    // makes list index i the picture DSC_000(i+1). The early return skips this setup when the base
    // SetUp already failed fatally.
    void SetUp() override {
        SessionTest::SetUp();
        if (HasFatalFailure()) return;
        core::ConfigurationRecord& r = session_->configuration().record();
        r.view[1] = core::FolderRecord{};
        r.view[1].name = "Camera";
        r.view[1].path = dir_ / "pics";
        r.sort_order = browse::kSortNameAscending;
    }
};

TEST_F(ThumbnailBrowsingTest, FolderOpensAsPageOfThumbnailsWithLabelsAndSecondOpeningDecodesNothing) {
    {
        Browsing b(*session_);
        b.OpenAndWait();
        browse::ImageList& list = b.folders->browser()->list();
        ASSERT_EQ(list.count(), kPictures);
        ASSERT_GE(b.view->Page().end, kPictures) << "the page must show every picture";
        EXPECT_GE(b.thumbs->loader().threads(), 1);
        for (int i = 0; i < kPictures; ++i) {
            SCOPED_TRACE(list[i].display_name);
            ASSERT_GE(list[i].thumbnail, 0);
            // thumbnail is a handle into the engine's image table, while width is the full
            // picture's width. The longest side of every thumbnail is 200.
            const QImage image = ImageFromTable(b.thumbs->engine().table, list[i].thumbnail);
            EXPECT_EQ(std::max(image.width(), image.height()), 200);
            EXPECT_EQ(list[i].width, 1600);
            const QString label = b.thumbs->painter().Label(list[i]);
            EXPECT_TRUE(label.startsWith(QStringLiteral("DSC_000")));
            EXPECT_TRUE(label.contains(QStringLiteral("Caption of picture %1").arg(i + 1))) << label.toStdString();
        }
        EXPECT_TRUE(b.thumbs->painter().Label(list[2]).contains(QStringLiteral("Old bridge")));
        // Picture 1 has priority "1" and gives 1. Picture 3 has an empty field 10 and gives -1.
        EXPECT_EQ(PriorityOf(list[0].caption), 1);
        EXPECT_EQ(PriorityOf(list[2].caption), -1);
        // One decode per picture on a first opening.
        EXPECT_EQ(b.thumbs->cache().decodes(), kPictures);

        // The thumbnails are drawn: the cell's centre shows the picture, not the background.
        const QImage shot = b.view->grab().toImage();
        ASSERT_TRUE(shot.save(QString::fromStdString(BinaryDir() + "/thumbnail_page.png")));
        const QRect cell = b.view->CellRect(3);
        // Cell 3 is sampled a third of the way down and must differ from the AlternateBase
        // background colour.
        const QColor centre = shot.pixelColor(cell.center().x(), cell.top() + cell.height() / 3);
        EXPECT_NE(centre, b.view->palette().color(QPalette::AlternateBase));
    }
    // A fresh window over the same folder takes every thumbnail from what the first stored.
    Browsing again(*session_);
    again.OpenAndWait();
    EXPECT_EQ(again.thumbs->cache().decodes(), 0);
    // Every one of the six thumbnails came from either the stored blocks or the cache entries.
    EXPECT_EQ(again.thumbs->cache().stored_hits() + again.thumbs->cache().entry_hits(), kPictures);
}

// Every menu entry that can be chosen has a command behind it, and the
// entries of subsystems still to come are greyed out, not silently inert.
TEST_F(ThumbnailBrowsingTest, EnabledMenuEntriesAreExactlyTheRegisteredCommands) {
    Browsing b(*session_);
    b.window->RebuildMenus();
    std::map<int, bool> entries;  // command -> enabled
    // Recurses into submenus and records each non-separator action under the int in its data().
    // Actions sharing a command collapse into one key, and the last one walked wins.
    std::function<void(QMenu*)> walk = [&](QMenu* menu) {
        for (QAction* a : menu->actions()) {
            if (a->menu() != nullptr) walk(a->menu());
            else if (!a->isSeparator()) entries[a->data().toInt()] = a->isEnabled();
        }
    };
    for (QAction* a : b.window->menuBar()->actions()) walk(a->menu());
    // Every entry's enabled state must match the command registry.
    for (const auto& [command, enabled] : entries) EXPECT_EQ(enabled, b.window->commands().Enabled(command)) << command;

    // A row with command 0 is an action with no command of its own.
    const struct {
        int command;
        bool enabled;
    } table[] = {
        {core::cmd::kOpenFolder, true},     {core::cmd::kOpenFolder + 1, true}, {core::cmd::kNewConfiguration, true},
        {core::cmd::kMakeThumbnails, true}, {core::cmd::kTile, true},           {core::cmd::kMarkVisible, true},
        {core::cmd::kAbout, true},          {core::cmd::kExit, true},           {core::cmd::kPrint, false},
        {core::cmd::kSendMail, false},      {core::cmd::kUndo, false},          {1019, false},  // edit image
        {core::cmd::kOffline, false},       {core::cmd::kSendToFirst, false},   {0, false},     // a plain entry
    };
    for (const auto& row : table) {
        // Presence is asserted first because operator[] would insert a missing command as false.
        ASSERT_TRUE(entries.count(row.command)) << row.command;
        EXPECT_EQ(entries[row.command], row.enabled) << row.command;
    }
    EXPECT_TRUE(entries[1018]) << "Acquire Image...";
}

TEST_F(ThumbnailBrowsingTest, TextFilesShowAsPagesOfTheirText) {
    // A text file in the picture folder is listed and thumbnailed like a picture.
    kavio::testing::WriteFile(dir_ / "pics/notes.txt", "Harbour at dawn, three frames.\nKeep the second one.\n");
    Browsing b(*session_);
    b.OpenAndWait();
    browse::ImageList& list = b.folders->browser()->list();
    const int index = list.FindEntry(dir_ / "pics/notes.txt");
    ASSERT_GE(index, 0);
    EXPECT_GE(list[index].thumbnail, 0) << "the text file got a page as its thumbnail";
    // The text page reports 600 by 800.
    EXPECT_EQ(list[index].width, 600);
    EXPECT_EQ(list[index].height, 800);
    // Its preview opens too.
    EXPECT_NE(b.thumbs->OpenPreview(index), nullptr);
}

TEST_F(ThumbnailBrowsingTest, ACutOffPictureOpensAndTheStatusLineSaysDamaged) {
    // The first half of a real picture: its data stops in the middle of the scan.
    std::ifstream in(dir_ / "pics/DSC_0001.JPG", std::ios::binary);
    // DSC_0001 comes from PrepareFolder. Keeping its first half gives a file whose data stops
    // mid-scan.
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(whole.size(), 10000u);
    kavio::testing::WriteFile(dir_ / "pics/cut.jpg", whole.substr(0, whole.size() / 2));
    Browsing b(*session_);
    b.OpenAndWait();
    const int index = b.folders->browser()->list().FindEntry(dir_ / "pics/cut.jpg");
    ASSERT_GE(index, 0);
    ASSERT_NE(b.thumbs->OpenPreview(index), nullptr) << "the part that arrived is shown";
    EXPECT_TRUE(b.window->statusLine()->message()->text().contains(QStringLiteral("cut.jpg: damaged")))
        << b.window->statusLine()->message()->text().toStdString();
}

TEST_F(ThumbnailBrowsingTest, NothingLoadsWhileTheApplicationIsInactive) {
    Browsing b(*session_);
    bool active = false;
    // While is_active returns false, LoadPage queues nothing and the first entry keeps thumbnail
    // -1.
    b.thumbs->loader().is_active = [&] { return active; };
    b.window->RunCommand(core::cmd::kOpenFolder + 1);
    // Lets the folder opening finish before LoadPage is called directly.
    QCoreApplication::processEvents();
    b.thumbs->loader().LoadPage(0, kPictures);
    EXPECT_EQ(b.thumbs->loader().pending(), 0);
    EXPECT_EQ(b.folders->browser()->list()[0].thumbnail, -1);

    active = true;
    QSignalSpy idle(&b.thumbs->loader(), &ThumbnailLoader::idle);
    b.thumbs->loader().LoadPage(0, kPictures);
    EXPECT_EQ(b.thumbs->loader().pending(), kPictures);
    // Scrolling to a page without these pictures drops their decodes that have not started.
    b.thumbs->loader().LoadPage(kPictures, kPictures);
    EXPECT_EQ(b.thumbs->loader().pending(), 0);

    // A long operation writing into the pictures pauses the loader.
    b.thumbs->loader().SetPaused(true);
    b.thumbs->loader().LoadPage(0, kPictures);
    EXPECT_EQ(b.thumbs->loader().pending(), 0);
    b.thumbs->loader().SetPaused(false);
    EXPECT_EQ(b.thumbs->loader().pending(), kPictures);
    b.thumbs->loader().SettleAll();
    EXPECT_EQ(b.thumbs->loader().pending(), 0);
}

TEST_F(ThumbnailBrowsingTest, PicturesOnACdromStayUntouchedAndOffPageEntriesArePreloaded) {
    const std::string pics = dir_ / "pics";
    const std::string drive_types = browse::DriveTypesIniPath(session_->paths().work_folder);
    std::filesystem::create_directories(std::filesystem::path(drive_types).parent_path());
    // The spaces around '=' must still mark pics as cdrom.
    kavio::testing::WriteFile(drive_types, "[DRIVES]\r\n" + pics + " = cdrom\r\n");
    // Turns on background preloading, so entries off the page get their description and cache
    // entry as well.
    session_->configuration().record().options |= thumbcache::kBackgroundPreloadOption;
    // Size and modification time of each picture, compared after browsing to show the cdrom files
    // were not written.
    std::vector<std::pair<std::uintmax_t, std::filesystem::file_time_type>> before;
    for (int i = 1; i <= kPictures; ++i) {
        const std::string p = pics + "/DSC_000" + std::to_string(i) + ".JPG";
        before.emplace_back(std::filesystem::file_size(p), std::filesystem::last_write_time(p));
    }
    Browsing b(*session_);
    // At step 0 the page must hold fewer than six pictures, which the assert below checks.
    b.view->SetStep(0);  // the largest cells: a page smaller than the folder
    b.OpenAndWait();
    browse::ImageList& list = b.folders->browser()->list();
    ASSERT_EQ(list.count(), kPictures);
    ASSERT_LT(b.view->Page().end, kPictures);
    // The entries off the page get their description and cache entry in the background.
    EXPECT_TRUE(QTest::qWaitFor([&] { return list[kPictures - 1].width == 1600; }, 20000));
    EXPECT_EQ(list[kPictures - 1].thumbnail, -1) << "preloading keeps no image";
    // Each picture is decoded once, whether it was on the page or preloaded.
    EXPECT_EQ(b.thumbs->cache().decodes(), kPictures);

    // Pictures on a cdrom get their entries in the thumbnail folder instead of inside the files.
    const std::string mapped =
        thumbcache::MapToCacheFolder(session_->configuration().record().thumbnail_folder, pics, false);
    for (int i = 1; i <= kPictures; ++i) {
        const std::string name = "DSC_000" + std::to_string(i) + ".JPG";
        SCOPED_TRACE(name);
        EXPECT_TRUE(std::filesystem::exists(mapped + "/" + name));
        EXPECT_EQ(std::filesystem::file_size(pics + "/" + name), before[std::size_t(i - 1)].first);
        EXPECT_EQ(std::filesystem::last_write_time(pics + "/" + name), before[std::size_t(i - 1)].second);
    }
}

// Picture 1 turned a quarter counter-clockwise with its right half cropped away
// (or not cropped), as a caption save with edit settings stores it.
void SaveTurned(const std::string& path, bool cropped) {
    // The settings describe a 1600x1200, 3-channel picture. options.settings points at this local,
    // which is only used during the TextSave call.
    metadata::IptcRecord record;
    metadata::IptcSetField(record, 5, "Harbour at dawn");
    metadata::EditSettings settings;
    settings.width = 1600;
    settings.height = 1200;
    settings.channels = 3;
    settings.resolution_milli = 300000;
    settings.rotation_centi = 9000;
    settings.crop_right = cropped ? 50000 : 100000;
    metadata::TextSaveOptions options;
    options.settings = &settings;
    std::string error;
    ASSERT_TRUE(metadata::TextSave(path, record, options, &error)) << error;
}

TEST_F(ThumbnailBrowsingTest, StoredRotationAndCropApplyToThumbnailAndPreview) {
    const std::string path = dir_ / "pics/DSC_0001.JPG";
    {
        // A first look stores the thumbnail and preview blocks into the picture.
        Browsing first(*session_);
        first.OpenAndWait();
        // Opening a preview as well makes the first look store the preview block too.
        ASSERT_NE(first.thumbs->OpenPreview(0), nullptr);
    }
    SaveTurned(path, true);

    Browsing b(*session_);
    b.OpenAndWait();
    browse::ImageList& list = b.folders->browser()->list();
    // 1600x1200 turned a quarter gives a 150x200 thumbnail and an 800x600 preview turned to
    // 600x800. The crop shades the picture but does not change these sizes.
    EXPECT_EQ(ImageFromTable(b.thumbs->engine().table, list[0].thumbnail).size(), QSize(150, 200));
    PreviewWindow* w = b.thumbs->OpenPreview(0);
    ASSERT_NE(w, nullptr);
    const QImage shaded = w->image();
    ASSERT_EQ(shaded.size(), QSize(600, 800));

    // The same picture without the crop: turned alike, nothing shaded.
    SaveTurned(path, false);
    // LoadImage reloads picture 0 after the uncropped save without opening a window, giving the
    // unshaded reference at the same size.
    const QImage plain = b.thumbs->previews().LoadImage(0);
    ASSERT_EQ(plain.size(), QSize(600, 800));
    // Adds up the lightness of every eighth pixel in both directions inside r.
    const auto sum = [](const QImage& image, QRect r) {
        long long total = 0;
        for (int y = r.top(); y <= r.bottom(); y += 8)
            for (int x = r.left(); x <= r.right(); x += 8) total += image.pixelColor(x, y).lightness();
        return total;
    };
    // The crop is kept in the picture as shown (turned): its right half is veiled, the left half untouched.
    const QRect kept(0, 0, 280, 800), cropped(320, 0, 280, 800);
    // The left half may differ by at most 5 percent, while the right half must differ by more than
    // 30 percent.
    EXPECT_NEAR(double(sum(shaded, kept)), double(sum(plain, kept)), double(sum(plain, kept)) * 0.05);
    EXPECT_GT(std::llabs(sum(shaded, cropped) - sum(plain, cropped)), sum(plain, cropped) * 3 / 10);
    shaded.save(QString::fromStdString(BinaryDir() + "/preview_turned_cropped.png"));
}

// Rotation and crop saved before the picture had stored blocks turn its first
// thumbnail, and storing that thumbnail keeps them.
TEST_F(ThumbnailBrowsingTest, FirstOpeningKeepsSavedRotationAndCrop) {
    const std::string path = dir_ / "pics/DSC_0001.JPG";
    SaveTurned(path, true);
    Browsing b(*session_);
    b.OpenAndWait();
    metadata::EditSettings kept;
    // After the first opening stores its blocks, the settings block must still decode with the
    // saved rotation and crop.
    const auto block = metadata::ReadAppendedBlockFile(path, metadata::kBlockSettings);
    ASSERT_TRUE(block && metadata::DecodeEditSettings(*block, kept));
    EXPECT_EQ(kept.rotation_centi, 9000);
    EXPECT_EQ(kept.crop_right, 50000);
    browse::ImageList& list = b.folders->browser()->list();
    EXPECT_EQ(ImageFromTable(b.thumbs->engine().table, list[0].thumbnail).size(), QSize(150, 200));
}

TEST_F(ThumbnailBrowsingTest, AFillingImageTableGivesUpThumbnailsOffThePage) {
    Browsing b(*session_);
    b.OpenAndWait();
    browse::ImageList& list = b.folders->browser()->list();
    imaging::ImageTable& table = b.thumbs->engine().table;
    // Other images fill the table past its high-water mark.
    std::vector<imaging::ImageHandle> others;
    // 1x1 gray images are stored until more slots are in use than kTableHighWater, to fill the
    // table past its mark.
    while (table.slots_in_use() <= ThumbnailLoader::kTableHighWater) {
        imaging::DecodedImage tiny;
        tiny.block = imaging::AllocPixelBlock(table.memory(), 1, 1, 1);
        tiny.width = tiny.height = tiny.channels = 1;
        const imaging::ImageHandle h = table.StoreImage(std::move(tiny), imaging::PixelMode::Gray);
        ASSERT_NE(h, imaging::kNoImage);
        others.push_back(h);
    }
    // With the table over its mark, only the two entries of the requested page get thumbnails. The
    // off-page entries give theirs up (-1), and nothing stays queued.
    b.thumbs->loader().LoadPage(0, 2);
    EXPECT_GE(list[0].thumbnail, 0);
    EXPECT_GE(list[1].thumbnail, 0);
    for (int i = 2; i < kPictures; ++i) EXPECT_EQ(list[i].thumbnail, -1) << i;
    EXPECT_EQ(b.thumbs->loader().pending(), 0) << "the page itself is complete";
    // The filler images are freed so the table is back to its earlier use.
    for (imaging::ImageHandle h : others) table.FreeImage(h);
}

TEST_F(ThumbnailBrowsingTest, RegenerateDecodesTheImageAgain) {
    Browsing b(*session_);
    b.OpenAndWait();
    thumbcache::ThumbnailCache& cache = b.thumbs->cache();
    const int decodes = cache.decodes();
    browse::ImageList& list = b.folders->browser()->list();
    // Regenerate returns the number of images redone. Here that is entry 2 alone, with one more
    // decode.
    EXPECT_EQ(b.thumbs->Regenerate(2), 1);
    EXPECT_EQ(cache.decodes(), decodes + 1);
    EXPECT_GE(list[2].thumbnail, 0);
    EXPECT_TRUE(b.thumbs->painter().Label(list[2]).contains(QStringLiteral("Old bridge"))) << "the caption survives";

    // With marks, the marked images are regenerated, not the one under the pointer.
    b.folders->browser()->Mark(0);
    b.folders->browser()->Mark(5);
    // With marks on entries 0 and 5, those two are redone instead of entry 2, giving decodes + 3
    // in all.
    EXPECT_EQ(b.thumbs->Regenerate(2), 2);
    EXPECT_EQ(cache.decodes(), decodes + 3);
}

TEST_F(ThumbnailBrowsingTest, PreviewOpensZoomsAndSteps) {
    Browsing b(*session_);
    b.OpenAndWait();
    core::KeyPress ret;
    ret.key = core::KeyPress::Return;
    ret.inThumbnailView = true;
    // Return in the thumbnail view opens a preview of the current entry, index 0, whose longest
    // side is 800.
    ASSERT_TRUE(b.window->HandleKey(ret));
    PreviewManager& previews = b.thumbs->previews();
    ASSERT_EQ(previews.windows().size(), 1u);
    PreviewWindow* w = previews.windows().front();
    EXPECT_EQ(w->index(), 0);
    EXPECT_EQ(std::max(w->image().width(), w->image().height()), 800);
    EXPECT_TRUE(w->windowTitle().startsWith(QStringLiteral("DSC_0001")));

    b.window->RunCommand(core::cmd::kZoomIn);
    // The first zoom-in sets the zoom to kZoomStep, and Ctrl with keypad minus returns it to 1.0.
    EXPECT_DOUBLE_EQ(w->zoom(), PreviewWindow::kZoomStep);
    QTest::keyClick(w, Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_DOUBLE_EQ(w->zoom(), 1.0);

    QTest::keyClick(w, Qt::Key_Right);
    EXPECT_EQ(w->index(), 1);
    EXPECT_TRUE(w->windowTitle().startsWith(QStringLiteral("DSC_0002")));
    QTest::keyClick(w, Qt::Key_Left);
    EXPECT_EQ(w->index(), 0);
    EXPECT_FALSE(w->Previous()) << "no entry before the first";

    w->ToggleActualSize();
    // Actual size loads the full 1600-pixel picture in the background, hence the wait.
    kavio::testing::WaitUntil([&] { return w->full_image().width() == 1600; }, 30000);
    ASSERT_EQ(w->full_image().width(), 1600);

    // A second window, tiled beside the first; then all close.
    ASSERT_NE(b.thumbs->OpenPreview(4), nullptr);
    b.window->RunCommand(core::cmd::kTile);
    const QRect a = previews.windows()[0]->geometry(), c = previews.windows()[1]->geometry();
    EXPECT_FALSE(a.intersects(c));
    w->grab().save(QString::fromStdString(BinaryDir() + "/preview_window.png"));
    b.window->RunCommand(core::cmd::kCloseAll);
    // Closing can finish after the command returns, so the test waits up to 5 seconds for the list
    // to empty.
    EXPECT_TRUE(QTest::qWaitFor([&] { return previews.windows().empty(); }, 5000));

    // With no preview open, the zoom commands change the thumbnail grid instead.
    const int step = b.folders->view()->step();
    b.window->RunCommand(core::cmd::kZoomIn);
    EXPECT_EQ(b.folders->view()->step(), step + 1);
    b.window->RunCommand(core::cmd::kZoomOut);
    EXPECT_EQ(b.folders->view()->step(), step);

    // Tiling automatically: each new window takes its tile at once.
    b.window->RunCommand(core::cmd::kAutoTile);
    ASSERT_NE(b.thumbs->OpenPreview(1), nullptr);
    ASSERT_NE(b.thumbs->OpenPreview(2), nullptr);
    EXPECT_FALSE(previews.windows()[0]->geometry().intersects(previews.windows()[1]->geometry()));
}

TEST_F(ThumbnailBrowsingTest, CreateThumbnailsWritesEntriesWithProgressAndCancels) {
    Browsing b(*session_);
    const std::string chosen = dir_ / "chosen";
    std::filesystem::create_directories(chosen);
    // Replaces the dialog: an empty folder means pics, entries go to the chosen folder, and
    // nothing is stored in the pictures.
    b.thumbs->ask_make_thumbnails = [&](const std::string& folder) {
        thumbcache::MakeThumbnailsOptions o;
        o.folder = folder.empty() ? dir_ / "pics" : folder;
        o.entries = thumbcache::MakeThumbnailsOptions::Entries::Chosen;
        o.chosen_folder = chosen;
        o.store_in_images = false;
        return std::optional(o);
    };
    const auto before = std::filesystem::last_write_time(dir_ / "pics/DSC_0001.JPG");
    b.window->RunCommand(core::cmd::kMakeThumbnails);
    int entries = 0;
    // Counts the regular files under the chosen folder at any depth: one per picture.
    for (const auto& e : std::filesystem::recursive_directory_iterator(chosen)) entries += e.is_regular_file();
    EXPECT_EQ(entries, kPictures);
    EXPECT_EQ(std::filesystem::last_write_time(dir_ / "pics/DSC_0001.JPG"), before) << "pictures stay untouched";
    EXPECT_TRUE(b.window->statusLine()->message()->text().startsWith(QStringLiteral("Creating thumbnails....")));

    // Cancel pressed while the run goes: it stops early and says so.
    thumbcache::MakeThumbnailsOptions o;
    o.folder = dir_ / "pics";
    o.entries = thumbcache::MakeThumbnailsOptions::Entries::None;
    o.store_in_images = false;
    // The zero-delay timer fires only once the run processes events, so cancel is pressed while
    // the run is going.
    QTimer::singleShot(0, b.window->statusLine()->cancel(), &QPushButton::click);
    const thumbcache::MakeThumbnailsReport r =
        RunMakeThumbnails(b.thumbs->cache(), o, *b.window->statusLine(), session_->texts());
    EXPECT_TRUE(r.cancelled);
    EXPECT_LT(r.done, kPictures);
}

}  // namespace
}  // namespace kavio::shell

namespace kavio::shell {
namespace {

// The priority mark in its colour, hidden in the dark phase of the flashing
// top priority and when the folder hides marks; the generic icon for a file
// that could not be shown.
TEST(ThumbnailPainterTest, PriorityMarksAndGenericIcon) {
    // Each case lists field 10, the flash phase, whether marks show, and the colour expected at
    // (9, 9). "5" keeps its green even in the dark phase. "1" in the dark phase, "0", and hidden
    // marks all leave the AlternateBase background there.
    kavio::testing::App();
    imaging::MemoryAccount memory;
    imaging::ImageTable table(memory);
    ThumbnailPainter painter(table);
    struct Case {
        const char* priority;
        bool flash_off;
        bool show;
        QColor mark;  // invalid: no mark
    };
    const Case cases[] = {
        {"1", false, true, QColor(255, 0, 255)}, {"1", true, true, QColor()},   {"5", true, true, QColor(0, 255, 0)},
        {"8", false, true, QColor(0, 0, 100)},   {"5", false, false, QColor()}, {"0", false, true, QColor()},
    };
    const QRect cell(0, 0, 160, 160);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.priority) + (c.flash_off ? " flash off" : "") + (c.show ? "" : " hidden"));
        browse::ImageListEntry entry = browse::MakeEntry("/x/picture.jpg", 1);
        metadata::IptcRecord record;
        metadata::IptcSetField(record, 10, c.priority);
        // The entry takes the record's stream as its caption and is flagged read, so painting uses
        // this caption.
        entry.caption.stream = record.stream;
        entry.caption.read = true;
        QImage canvas(cell.size(), QImage::Format_RGB32);
        canvas.fill(Qt::white);
        QPainter p(&canvas);
        CellLook look;
        look.flash_off = c.flash_off;
        look.show_priority = c.show;
        painter.Paint(p, cell, entry, look, QApplication::palette());
        p.end();
        const QColor at = canvas.pixelColor(9, 9);
        if (c.mark.isValid()) EXPECT_EQ(at, c.mark);
        else EXPECT_EQ(at, QApplication::palette().color(QPalette::AlternateBase));
    }

    browse::ImageListEntry failed = browse::MakeEntry("/x/broken.jpg", 1);
    failed.colour_mode = browse::ColourMode::Other;
    QImage canvas(cell.size(), QImage::Format_RGB32);
    QPainter p(&canvas);
    painter.Paint(p, cell, failed, CellLook{}, QApplication::palette());
    p.end();
    // Scans 17 pixels across the centre of the picture area. Any pixel that is not background
    // counts as the generic icon.
    const QRect area = ThumbnailPainter::PictureArea(cell, 20);
    bool icon = false;
    for (int dx = -8; dx <= 8 && !icon; ++dx)
        icon =
            canvas.pixelColor(area.center() + QPoint(dx, 0)) != QApplication::palette().color(QPalette::AlternateBase);
    EXPECT_TRUE(icon) << "a file that cannot be shown gets the generic icon";
}

}  // namespace
}  // namespace kavio::shell
