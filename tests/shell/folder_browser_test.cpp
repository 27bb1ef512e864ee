/*
 * Drives the folder browser end to end through a shown main window. Each test opens a configured
 * folder record, or a raw path, and then checks the browse list, marks, paging, zoom and status
 * text through the thumbnail view's key, mouse and action entry points. The fixture writes six
 * one-byte pictures into a pics folder before the session starts. It then points view record 1 at
 * that folder with name-ascending sort and attaches the browser before showing the window, so the
 * view exists when each test begins. Commands are numbered from kOpenFolder, so kOpenFolder + 1
 * opens record 1.
 */
#include "shell/folder_browser.h"

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>

#include "core/file_names.h"
#include "core/startup.h"
#include "core/ui_texts.h"
#include "shell/main_window.h"
#include "shell/thumbnail_view.h"
#include "shell_test_util.h"

namespace kavio::shell {
namespace {

using kavio::testing::App;
using kavio::testing::ScratchFolder;
using kavio::testing::WriteFile;

class FolderBrowserTest : public kavio::testing::SessionTest {
protected:
    // Runs before the session reads anything, so the files are on disk for the first listing. The
    // mixed-case Bravo.tif tests case-insensitive sorting, and the .tif and .psd names are still
    // listed, as the count of six shows.
    void PrepareFolder() override {
        std::filesystem::create_directories(dir_ / "pics");
        for (const char* name : {"alpha.jpg", "beta.jpg", "Bravo.tif", "charlie.jpg", "delta.psd", "echo.jpg"})
            WriteFile(dir_ / ("pics/" + std::string(name)), "x");
    }
    void SetUp() override {
        SessionTest::SetUp();
        // A fatal failure in the base setup leaves session_ unusable, so nothing below may run.
        if (HasFatalFailure()) return;
        core::ConfigurationRecord& r = session_->configuration().record();
        // Record 1 is reset to defaults first so no field from the loaded configuration carries
        // into these tests.
        r.view[1] = core::FolderRecord{};
        r.view[1].name = "Pictures";
        r.view[1].path = dir_ / "pics";
        r.sort_order = browse::kSortNameAscending;
        window_ = std::make_unique<MainWindow>(*session_);
        window_->resize(900, 600);
        // The browser is attached before show(), and view_ is taken from it afterwards.
        browser_ = AttachFolderBrowser(*window_, *session_);
        browser_->ask_read_only = [] { return ReadOnlyAnswer{}; };  // a test must never wait on a dialog
        window_->show();
        view_ = browser_->view();
        view_->resize(420, 300);  // room for a few cells per page
    }
    void TearDown() override {
        // The window is released before the session it was built on.
        window_.reset();
        SessionTest::TearDown();
    }

    std::unique_ptr<MainWindow> window_;
    FolderBrowser* browser_ = nullptr;
    ThumbnailView* view_ = nullptr;
};

TEST_F(FolderBrowserTest, MarkAndUnmarkKeysComeFromTheShortcutTable) {
    window_->RunCommand(core::cmd::kOpenFolder + 1);
    browse::Browser* b = browser_->browser();
    ASSERT_NE(b, nullptr);
    const browse::PageLayout page = view_->Page();
    // At least two cells must be visible, or marking the page could not be told apart from marking
    // one picture.
    ASSERT_GT(page.end - page.first, 1);
    view_->setFocus();
    QTest::keyClick(view_, Qt::Key_A, Qt::ControlModifier);
    // Ctrl+A marks the visible cells from page.first up to but not including page.end; with first
    // 0 and end 4 that is four marks.
    EXPECT_EQ(b->MarkedCount(), page.end - page.first) << "Ctrl+A marks the page";
    QTest::keyClick(view_, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(b->MarkedCount(), 0) << "Ctrl+D unmarks";
    // A letter moved in the table moves the key with it.
    session_->ini().IniSetString("SHORTCUTS", "SC_MARK", "J", session_->paths().main_ini);
    // Reloading the UI texts re-reads the SHORTCUTS section, and the view looks the letter up on
    // each key press, so the new letter works without rebuilding the view.
    ASSERT_TRUE(session_->texts().LoadUiTexts(session_->ini(), session_->paths().main_ini));
    QTest::keyClick(view_, Qt::Key_A, Qt::ControlModifier);
    // The old letter no longer marks anything.
    EXPECT_EQ(b->MarkedCount(), 0);
    QTest::keyClick(view_, Qt::Key_J, Qt::ControlModifier);
    EXPECT_EQ(b->MarkedCount(), page.end - page.first);
}

TEST_F(FolderBrowserTest, SelectingAShortcutShowsItsFilesAndClicksMark) {
    window_->RunCommand(core::cmd::kOpenFolder + 1);
    browse::Browser* b = browser_->browser();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->list().count(), 6);
    // Case-insensitive order gives alpha, beta, Bravo, charlie, delta, echo; a case-sensitive
    // order would put Bravo first.
    EXPECT_EQ(b->list()[1].display_name, "beta.jpg");  // names sort without regard to case
    EXPECT_EQ(b->list()[2].display_name, "Bravo.tif");

    QTest::mouseClick(view_, Qt::LeftButton, Qt::NoModifier, view_->CellRect(0).center());
    EXPECT_EQ(b->MarkedCount(), 1);
    QTest::mouseClick(view_, Qt::LeftButton, Qt::ControlModifier, view_->CellRect(2).center());
    EXPECT_EQ(b->MarkedCount(), 2);
    // Shift-click marks a range, so the count reaches at least three; the target is cell 4 only
    // when it is on the page, otherwise cell 3.
    QTest::mouseClick(view_, Qt::LeftButton, Qt::ShiftModifier,
                      view_->CellRect(4 < view_->Page().end ? 4 : 3).center());
    EXPECT_GE(b->MarkedCount(), 3);
    // A plain click drops the earlier marks and also makes the clicked entry current.
    QTest::mouseClick(view_, Qt::LeftButton, Qt::NoModifier, view_->CellRect(1).center());
    EXPECT_EQ(b->MarkedCount(), 1);
    EXPECT_TRUE(b->IsMarked(b->list()[1].path));
    EXPECT_EQ(b->list().current, 1);

    view_->RunViewAction(25, QChar());  // mark all
    EXPECT_EQ(b->MarkedCount(), 6);
    view_->RunViewAction(2, QChar());  // unmark all
    EXPECT_EQ(b->MarkedCount(), 0);

    // Typing a letter goes to the next name with it.
    view_->setFocus();
    // The upper-case 'D' finds the lower-case delta.psd, the next name after the current beta.jpg
    // that starts with that letter.
    view_->JumpToInitial('D');
    EXPECT_EQ(b->list()[b->list().current].display_name, "delta.psd");
    // The page is grabbed into the build directory for inspection; only the success of the save is
    // checked.
    const QString shot = QString::fromStdString(kavio::testing::BinaryDir() + "/folder_browser_test.png");
    EXPECT_TRUE(view_->grab().save(shot));
}

TEST_F(FolderBrowserTest, AnArchiveShortcutListsItsTimeList) {
    // An indexed archive: the server's lists name two of the six pictures, on volume 0.
    const std::string root = dir_ / "archive";
    std::filesystem::create_directories(root + "/IM_DATA/IM_LISTS");
    // MACVOLLIST exists but is empty; WINVOLLIST holds the one folder entry.
    WriteFile(dir_ / "archive/IM_DATA/IM_LISTS/MACVOLLIST", "");
    // Builds a list file. It starts with a 408-byte zero header holding the record count in byte 0
    // and the value 408 little-endian in bytes 8 and 9. Each record then has a 16-byte head with
    // the path length plus one in byte 0 and the stamp little-endian in bytes 4 to 7, followed by
    // the path and a zero byte. Single-byte fields cap this at 255 records.
    auto list = [](std::vector<std::pair<std::uint32_t, std::string>> records) {
        std::string out(408, '\0');
        out[0] = char(records.size());
        out[8] = char(408 & 0xFF), out[9] = char(408 >> 8);
        for (const auto& [stamp, path] : records) {
            std::string head(16, '\0');
            head[0] = char(path.size() + 1);
            for (int k = 0; k < 4; ++k) head[4 + k] = char(stamp >> (8 * k));
            out += head + path + std::string(1, '\0');
        }
        return out;
    };
    WriteFile(dir_ / "archive/IM_DATA/IM_LISTS/WINVOLLIST", list({{0, dir_ / "pics"}}));
    // TIMELIST and CHARLIST hold the same two names in opposite orders, so the order of the result
    // shows which list was read for name sorting.
    WriteFile(dir_ / "archive/IM_DATA/IM_LISTS/TIMELIST", list({{20, "00echo.jpg"}, {10, "00alpha.jpg"}}));
    WriteFile(dir_ / "archive/IM_DATA/IM_LISTS/CHARLIST", list({{10, "00alpha.jpg"}, {20, "00echo.jpg"}}));
    core::ConfigurationRecord& r = session_->configuration().record();
    r.view[2] = core::FolderRecord{};
    r.view[2].name = "Archive";
    r.view[2].path = root;
    window_->RunCommand(core::cmd::kOpenFolder + 2);
    browse::Browser* b = browser_->browser();
    ASSERT_NE(b, nullptr);
    // Only the two listed pictures appear, not all six in the folder.
    ASSERT_EQ(b->list().count(), 2);
    EXPECT_EQ(b->list()[0].display_name, "alpha.jpg");  // sorted by name: from CHARLIST
    // The stored name resolves to a full path under the folder named in the WINVOLLIST record.
    EXPECT_EQ(b->list()[1].path, dir_ / "pics/echo.jpg");
}

TEST_F(FolderBrowserTest, PagesAndZoomFollowTheGrid) {
    window_->RunCommand(core::cmd::kOpenFolder + 1);
    browse::Browser* b = browser_->browser();
    // The test starts from step 0 so ZoomIn has a known next step; fewer than six cells per page
    // guarantees a second page for PageDown.
    view_->SetStep(0);
    browse::PageLayout page = view_->Page();
    ASSERT_GT(page.columns, 0);
    const int per_page = page.rows * page.columns;
    ASSERT_LT(per_page, 6);
    // PageDown moves first_visible by one whole page: with 2 rows of 2 columns it goes from 0 to
    // 4, and PageUp returns it to 0.
    view_->PageDown();
    EXPECT_EQ(b->list().first_visible, per_page);
    view_->PageUp();
    EXPECT_EQ(b->list().first_visible, 0);
    // Zooming in raises the step and shows more columns, and the new step is written into the
    // configuration record at once.
    view_->ZoomIn();
    EXPECT_EQ(view_->step(), 1);
    EXPECT_EQ(session_->configuration().record().grid_step, 1);
    EXPECT_GT(view_->Page().columns, page.columns);
}

TEST_F(FolderBrowserTest, RemovableFoldersAskAboutReadOnlyBrowsing) {
    const std::string settings = session_->paths().work_folder + "/LocalSettings";
    std::filesystem::create_directories(settings);
    // The drive-type file under the work folder's LocalSettings marks the pics folder removable,
    // which is what brings up the question.
    WriteFile(settings + "/DriveTypes.ini", "[DRIVES]\r\n" + (dir_ / "pics") + " = removable\r\n");
    int asked = 0;
    // The stub counts its calls; the outcome is read only from the record's kReadOnly flag.
    browser_->ask_read_only = [&] {
        ++asked;
        return ReadOnlyAnswer{true, true, false};
    };
    window_->RunCommand(core::cmd::kOpenFolder + 1);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(session_->configuration().record().view[1].flags & core::FolderRecord::kReadOnly);
    window_->RunCommand(core::cmd::kOpenFolder + 1);
    EXPECT_EQ(asked, 1);  // answered for the session
}

TEST_F(FolderBrowserTest, TimerCheckRereadsAnAutomaticallyRefreshedFolder) {
    // The flag is set before opening so the opened record carries it.
    session_->configuration().record().view[1].flags = core::FolderRecord::kAutoRefresh;
    window_->RunCommand(core::cmd::kOpenFolder + 1);
    browse::Browser* b = browser_->browser();
    ASSERT_EQ(b->list().count(), 6);
    // Nothing changed on disk since the read, so the check reports false.
    EXPECT_FALSE(browser_->CheckForChange());
    WriteFile(dir_ / "pics/foxtrot.jpg", "x");
    // The new file makes the check re-read the folder in place, so the same Browser pointer now
    // lists seven entries.
    browser_->CheckForChange();
    EXPECT_EQ(b->list().count(), 7);
}

TEST_F(FolderBrowserTest, BrowsingAPathUsesRecordZeroAndRefusesOverlongPaths) {
    // BrowsePath fills record 0 rather than a numbered view record and names it with the
    // IDS_VIEWALIAS UI text.
    ASSERT_TRUE(browser_->BrowsePath(dir_ / "pics"));
    browse::Browser* b = browser_->browser();
    EXPECT_EQ(b->current_record(), 0);
    EXPECT_EQ(b->Record(0).path, dir_ / "pics");
    EXPECT_EQ(b->Record(0).name, session_->texts().UiText("IDS_VIEWALIAS"));
    EXPECT_EQ(b->list().count(), 6);
    // A 301-byte path is refused before record 0 is touched, so the earlier path stays.
    EXPECT_FALSE(browser_->BrowsePath("/" + std::string(300, 'x')));
    EXPECT_EQ(b->Record(0).path, dir_ / "pics");  // unchanged
}

TEST_F(FolderBrowserTest, TheMessageAfterReadingTellsOnlyWhatWasLeftOut) {
    window_->RunCommand(core::cmd::kOpenFolder + 1);
    EXPECT_EQ(window_->statusLine()->message()->text(), QString());  // the count is on the position line
    // 240 letters plus .jpg under the scratch folder push the full path past kMaxPathBytes; the
    // assert confirms this rather than assuming it.
    const std::string long_name = std::string(240, 'n') + ".jpg";
    const std::string path = dir_ / ("pics/" + long_name);
    ASSERT_GT(path.size(), core::kMaxPathBytes);
    WriteFile(path, "x");
    // Re-reading lists the six shorter names and reports only the skipped file in the message
    // line.
    ASSERT_TRUE(browser_->BrowsePath(dir_ / "pics"));
    EXPECT_EQ(browser_->browser()->list().count(), 6);
    EXPECT_EQ(window_->statusLine()->message()->text(), QStringLiteral("1 left out: path longer than 255 bytes"));
}

}  // namespace
}  // namespace kavio::shell
