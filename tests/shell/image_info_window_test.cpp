#include "shell/image_info_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTabWidget>
#include <filesystem>

#include "browse/browser.h"
#include "core/startup.h"
#include "fileops/history.h"
#include "metadata/caption_file.h"
#include "metadata/iptc_record.h"
#include "picture_fixtures.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/thumbnail_browsing.h"
#include "shell_test_util.h"

namespace kavio::shell {
namespace {

class ImageInfoWindowTest : public kavio::testing::SessionTest {
protected:
    void PrepareFolder() override {
        std::filesystem::create_directories(dir_ / "pics");
        // Camera information stored in the caption, and a history line in Mac text ("é" is 0x8E there).
        const std::string stored = dir_ / "pics/A_stored.jpg";
        kavio::testing::WriteCaptionedJpeg(stored, 1, "Headline", "Caption", {{232, "Model :   \tTestCam 1\r\n"}});
        metadata::IptcRecord record;
        ASSERT_TRUE(metadata::ReadCaption(stored, record));
        fileops::AddHistoryLine(record, fileops::EncodeHistoryLine(record, "Desk 1.1.26 10:00  Copy To : caf\u00e9"));
        std::string error;
        ASSERT_TRUE(metadata::TextSave(stored, record, {}, &error)) << error;
        // Exif data only: the summary is computed for the display and not stored.
        std::filesystem::copy_file(
            std::filesystem::path(KAVIO_SOURCE_DIR) / "tests/fuzz/corpus/fuzz_exif/exiftool_ii.jpg",
            dir_ / "pics/B_exif.jpg");
    }
};

TEST_F(ImageInfoWindowTest, ShowsTheHistoryAndTheCameraInformationPage) {
    struct Row {
        const char* file;
        const char* camera;   // the start of the camera page
        const char* history;  // the one history line, "" for none
    };
    const Row rows[] = {
        {"A_stored.jpg", "Model :   \tTestCam 1\n", "Desk 1.1.26 10:00  Copy To : caf\u00e9"},
        {"B_exif.jpg", "", ""},
    };
    // Each row takes a snapshot of the file's bytes before the window is built and compares them
    // afterwards.
    for (const Row& row : rows) {
        const std::string path = dir_ / (std::string("pics/") + row.file);
        const std::string before = kavio::testing::ReadFile(path);
        ImageInfoWindow info(session_->texts(), browse::MakeEntry(path, 0));
        EXPECT_EQ(info.pages()->count(), 2);
        EXPECT_EQ(info.pages()->tabText(ImageInfoWindow::kCameraPage), QStringLiteral("Camera Info"));
        // The stored field ends in \r\n but the expected text has \n, so line ends are converted
        // for display.
        if (*row.camera) EXPECT_TRUE(info.camera_text().startsWith(QString::fromUtf8(row.camera))) << row.file;
        else EXPECT_FALSE(info.camera_text().trimmed().isEmpty()) << "computed from the Exif data";
        EXPECT_EQ(info.history(), *row.history ? QStringList{QString::fromUtf8(row.history)} : QStringList{});
        EXPECT_EQ(kavio::testing::ReadFile(path), before) << "showing writes nothing";
    }
}

TEST_F(ImageInfoWindowTest, CtrlIOpensItAndShiftOpensTheCameraPage) {
    core::ConfigurationRecord& r = session_->configuration().record();
    r.view[1] = core::FolderRecord{};
    r.view[1].path = dir_ / "pics";
    r.sort_order = browse::kSortNameAscending;
    MainWindow window(*session_);
    FolderBrowser* folders = AttachFolderBrowser(window, *session_);
    folders->ask_read_only = [] { return ReadOnlyAnswer{}; };
    ThumbnailBrowsing* thumbs = AttachThumbnails(window, *folders, *session_);
    // The loader's activity check is forced true so thumbnails load even while the test window is
    // not the active one.
    thumbs->loader().is_active = [] { return true; };
    window.show();
    window.RunCommand(core::cmd::kOpenFolder + 1);
    // Waits up to 10000 ms for the listing to hold both pictures before sending keys.
    kavio::testing::WaitUntil([&] { return folders->browser()->list().count() == 2; }, 10000);
    ASSERT_EQ(folders->browser()->list().count(), 2);
    for (bool shift : {false, true}) {
        core::KeyPress key;
        key.key = core::KeyPress::Character;
        key.ch = 'I';
        key.ctrl = true;
        key.shift = shift;
        key.inThumbnailView = true;
        ASSERT_TRUE(window.HandleKey(key));
        ImageInfoWindow* info = window.findChild<ImageInfoWindow*>();
        ASSERT_NE(info, nullptr);
        EXPECT_TRUE(info->isVisible());
        EXPECT_EQ(info->pages()->currentIndex(), shift ? ImageInfoWindow::kCameraPage : ImageInfoWindow::kFilePage);
        info->grab().save(QString::fromStdString(kavio::testing::BinaryDir() +
                                                 (shift ? "/image_info_camera.png" : "/image_info_file.png")));
        // Deleting the window means findChild in the next round finds the new window and not this
        // one.
        delete info;
    }
}

}  // namespace
}  // namespace kavio::shell
