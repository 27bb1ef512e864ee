// The assembled browser window as a user meets it: every enabled menu entry
// does something visible, keys reach the grid without a click, shared keys
// act by the focused context, and the status line says where the user is.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <map>
#include <set>

#include "browse/browser.h"
#include "imaging/jpeg_codec.h"
#include "shell/album_commands.h"
#include "shell/app_font.h"
#include "shell/caption_editing.h"
#include "shell/dialog_size_sheet.h"
#include "shell/folder_browser.h"
#include "shell/folder_properties.h"
#include "shell/main_window.h"
#include "shell/rotate_commands.h"
#include "shell/shortcut_dialogs.h"
#include "shell/offline_commands.h"
#include "shell/preferences_dialog.h"
#include "shell/splash_window.h"
#include "shell/text_exchange_dialogs.h"
#include "shell/thumbnail_browsing.h"
#include "shell/thumbnail_view.h"
#include "shell/user_dialogs.h"
#include "shell_test_util.h"

namespace kavio::shell {
namespace {

using kavio::testing::WriteFile;

// A small JPEG, its colour set by seed.
void WriteSmallJpeg(const std::string& path, int seed, int w = 160, int h = 120) {
    // Each row holds w pixels of 3 bytes, padded as RowStride decides; the buffer is stride times
    // h.
    const std::size_t stride = imaging::RowStride(w, 3);
    // The byte wraps at 256, so seed 7 gives 259, which is 3.
    std::vector<std::uint8_t> rows(stride * h, std::uint8_t(seed * 37));
    std::string jpeg;
    // A failed encode returns from this helper before the file is written; the test continues.
    ASSERT_TRUE(imaging::EncodeJpeg(rows.data(), w, h, 3, 72, 90, {}, &jpeg));
    WriteFile(path, jpeg);
}

// What a command produced: the modal window it put up (closed again at once), if any.
struct Produced {
    // The meta-object class name of the modal window, such as "QFileDialog" or a namespaced dialog
    // class; empty when none opened.
    QString modal_class;
    QString modal_title;
    // Filled only for message boxes, so it stays empty for other dialogs.
    QString modal_text;
};

class ShellCommandsTest : public kavio::testing::SessionTest {
protected:
    // Thirty pictures are enough that large cells need more than one page, which the PageDown test
    // asserts.
    static constexpr int kPictures = 30;

    void SetUp() override {
        SessionTest::SetUp();
        if (HasFatalFailure()) return;
        pics_ = dir_ / "pics";
        std::filesystem::create_directories(pics_);
        for (int i = 0; i < kPictures; ++i) {
            char name[32];
            // Names run IMG_00.JPG to IMG_29.JPG; the two digits keep name order equal to number
            // order, which the sort test relies on.
            std::snprintf(name, sizeof name, "/IMG_%02d.JPG", i);
            WriteSmallJpeg(pics_ + name, i);
        }
        core::ConfigurationRecord& r = session_->configuration().record();
        r.view[1] = core::FolderRecord{};
        r.view[1].name = "Desk";
        r.view[1].path = pics_;
        // Name ascending puts IMG_00.JPG at entry 0.
        r.sort_order = browse::kSortNameAscending;
        window_ = std::make_unique<MainWindow>(*session_);
        window_->resize(900, 640);
        // Every address the window tries to open is recorded and reported as opened, so help and
        // web entries are checked without starting a browser.
        window_->open_url = [this](const QUrl& url) {
            opened_.push_back(url);
            return true;
        };
        // Every command group is attached, so each menu entry the rows below use has a handler.
        folders_ = AttachFolderBrowser(*window_, *session_);
        folders_->ask_read_only = [] { return ReadOnlyAnswer{}; };
        thumbs_ = AttachThumbnails(*window_, *folders_, *session_);
        thumbs_->loader().is_active = [] { return true; };
        rotation_ = AttachRotation(*window_, *folders_, *thumbs_, *session_);
        shortcuts_ = AttachShortcuts(*window_, *folders_, *thumbs_, *session_);
        AttachAlbums(*window_, *folders_, *session_);
        AttachOffline(*window_, *folders_, *session_);
        AttachCaptionEditing(*window_, *folders_, *session_);
        AttachTextExchange(*window_, *folders_, *session_);
        AttachAppFont(*window_, *session_);
        AttachPreferences(*window_, *thumbs_, *session_);
        AttachUsers(*window_, *session_);
        // Panels and menus are rebuilt after attaching, so the menus contain the attached
        // commands.
        window_->RefreshPanels();
        window_->RebuildMenus();
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        // The window is made active so key presses reach it without a click.
        window_->activateWindow();
    }
    void TearDown() override {
        window_.reset();
        SessionTest::TearDown();
    }

    // Runs a command; a modal window it opens is noted and answered with Escape.
    Produced Run(int command) {
        Produced p;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            // The polling repeats every 20 ms until some modal window appears.
            if (modal == nullptr) return;
            poll.stop();
            p.modal_class = QString::fromLatin1(modal->metaObject()->className());
            p.modal_title = modal->windowTitle();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) p.modal_text = box->text();
            QTest::keyClick(modal, Qt::Key_Escape);
            // A dialog that ignores Escape would hang the test: close it for sure.
            if (QApplication::activeModalWidget() == modal) modal->close();
        });
        poll.start();
        // RunCommand returning false fails the test and names the command.
        EXPECT_TRUE(window_->RunCommand(command)) << command;
        // Events left pending by the command get one more pass before the result is read.
        QCoreApplication::processEvents();
        return p;
    }

    // Converts the named UI text with Latin-1.
    QString Text(const char* name) const { return QString::fromLatin1(session_->texts().UiText(name).c_str()); }

    // Maps each command id held in an action's data to that action, walking every submenu;
    // separators and entries that open submenus are left out. If two entries share an id the one
    // found later wins.
    std::map<int, QAction*> MenuActions() {
        std::map<int, QAction*> found;
        std::function<void(QMenu*)> walk = [&](QMenu* menu) {
            for (QAction* a : menu->actions()) {
                if (a->menu() != nullptr) walk(a->menu());
                else if (!a->isSeparator()) found[a->data().toInt()] = a;
            }
        };
        for (QAction* a : window_->menuBar()->actions()) walk(a->menu());
        return found;
    }

    void OpenDesk() {
        QSignalSpy read(folders_, &FolderBrowser::listRead);
        // Shortcut 1 is the Desk folder.
        window_->RunCommand(core::cmd::kOpenFolder + 1);
        // Checked straight after RunCommand with no wait, so the list must be read before
        // RunCommand returns.
        ASSERT_GE(read.size(), 1);
    }

    std::string pics_;
    std::unique_ptr<MainWindow> window_;
    FolderBrowser* folders_ = nullptr;
    ThumbnailBrowsing* thumbs_ = nullptr;
    RotateCommands* rotation_ = nullptr;
    ShortcutCommands* shortcuts_ = nullptr;
    // Every address passed to open_url, in call order.
    std::vector<QUrl> opened_;
};

TEST_F(ShellCommandsTest, EveryEnabledMenuEntryProducesItsWindowDialogOrState) {
    OpenDesk();
    browse::Browser* b = folders_->browser();
    // All thirty pictures must be listed.
    ASSERT_EQ(b->list().count(), kPictures);
    // An open preview gives the window entries (show, tile, maximize, close all) a window to act
    // on.
    ASSERT_NE(thumbs_->OpenPreview(0), nullptr);
    window_->UpdateMenuStates();

    using Check = std::function<void(const Produced&)>;
    auto dialog = [](const char* cls, QString title) -> Check {
        return [cls, title](const Produced& p) {
            EXPECT_EQ(p.modal_class, QString::fromLatin1(cls));
            EXPECT_EQ(p.modal_title, title);
        };
    };
    // Escape answers the save question with Cancel, so shortcut 1 keeps the pics folder; a new or
    // opened configuration that went ahead would change it.
    auto question = [this](const char* text) -> Check {
        return [this, text](const Produced& p) {
            EXPECT_EQ(p.modal_class, "QMessageBox");
            EXPECT_EQ(p.modal_text, Text(text));
            // Escape answered Cancel: the configuration stays.
            EXPECT_EQ(session_->configuration().record().view[1].path, pics_);
        };
    };
    // Checks only the marked count after the command.
    auto marked = [b](int want) -> Check { return [b, want](const Produced&) { EXPECT_EQ(b->MarkedCount(), want); }; };
    PreviewManager& previews = thumbs_->previews();

    // In menu order; the entries a row runs last (Exit) come at the end.
    const std::vector<std::pair<int, Check>> rows = {
        {core::cmd::kOpenFolder, dialog("QFileDialog", Text("IDS_DIRECTORY"))},
        {core::cmd::kNewConfiguration, question("IDS_WANTTOSAVECONF")},
        {core::cmd::kOpenConfiguration, question("IDS_WANTTOSAVECONF")},
        {core::cmd::kSaveConfigurationAs, dialog("QFileDialog", Text("IDS_SAVECONFIG"))},
        {core::cmd::kNewIptcFile, dialog("kavio::shell::CaptionEditor", QStringLiteral("New IPTC File"))},
        {core::cmd::kNewImageFile, dialog("kavio::shell::CaptionEditor", Text("IDS_NEWIMAGEFILE"))},
        {core::cmd::kTextImport, dialog("kavio::shell::TextFormatDialog", QStringLiteral("Text Import"))},
        {core::cmd::kTextExport, dialog("kavio::shell::TextFormatDialog", QStringLiteral("Text Export"))},
        {core::cmd::kAppFont, dialog("kavio::shell::AppFontDialog", Text("IDS_SELECTAPPFONT"))},
        {core::cmd::kPreferences, dialog("kavio::shell::PreferencesDialog", Text("IDS_PREFERENCES"))},
        {core::cmd::kLogon, dialog("kavio::shell::LogonDialog", Text("IDS_LOGON"))},
        {core::cmd::kUserAdmin, dialog("kavio::shell::UserAdminDialog", Text("IDS_USERDMIN"))},
        {core::cmd::kMarkVisible,
         [this, b](const Produced&) {
             EXPECT_GT(b->MarkedCount(), 0);
             // Marks exactly the visible page: a page from entry 0 to entry 12 marks 12.
             EXPECT_EQ(b->MarkedCount(), folders_->view()->Page().end - folders_->view()->Page().first);
         }},
        {core::cmd::kMarkAllInFolder, marked(kPictures)},
        {core::cmd::kAddToAlbum, dialog("kavio::shell::AddToAlbumDialog", "Add Images to Album")},
        {core::cmd::kUnmarkAll, marked(0)},
        {RotateCommands::kRotateCommand, dialog("kavio::shell::RotateDialog", Text("IDS_MENUROTATEIMAGE"))},
        {CaptionEditing::kEditCaptionCommand,
         dialog("kavio::shell::CaptionEditor",
                Text("IDS_CMDLABEL") + QStringLiteral(" : ") +
                    QString::fromStdString(b->list()[b->list().current].path).section(QLatin1Char('/'), -1))},
        {core::cmd::kOpenFolder + 1, [this](const Produced&) { EXPECT_EQ(window_->current_record(), 1); }},
        {core::cmd::kAutoUpdate,
         [this, b](const Produced&) {
             EXPECT_TRUE(b->auto_refresh());
             EXPECT_TRUE(b->Current().flags & core::FolderRecord::kAutoRefresh);
             // Once auto refresh is on, the entry's label switches to the IDM_AUTOUPDATEOFF text.
             EXPECT_EQ(MenuActions().at(core::cmd::kAutoUpdate)->text(), Text("IDM_AUTOUPDATEOFF"));
         }},
        {core::cmd::kCreateView, dialog("kavio::shell::ShortcutNameDialog", Text("IDS_TITLE"))},
        {core::cmd::kNewShortcut, dialog("QFileDialog", Text("IDS_SELECTAFOLDER"))},
        {core::cmd::kCreateOut, dialog("QFileDialog", Text("IDS_SELECTAFOLDER"))},
        {MainWindow::kReadOnlyBrowsing,
         [this, b](const Produced&) {
             // Read-only browsing sets the record's flag, checks the entry, stops the cache from
             // storing into images and shows "read-only" in the status line.
             EXPECT_TRUE(b->Current().flags & core::FolderRecord::kReadOnly);
             EXPECT_TRUE(MenuActions().at(MainWindow::kReadOnlyBrowsing)->isChecked());
             EXPECT_FALSE(thumbs_->cache().store_in_images);
             EXPECT_TRUE(window_->statusLine()->position()->text().contains("read-only"));
         }},
        {core::cmd::kOffline, dialog("kavio::shell::OfflineListDialog", "All Offline Archives")},
        {core::cmd::kAlbums, dialog("kavio::shell::AlbumsDialog", "Albums")},
        {core::cmd::kMakeThumbnails, dialog("kavio::shell::MakeThumbnailsDialog", Text("IDM_MAKETHUMB").remove('&'))},
        {core::cmd::kShowPreviews,
         [&previews](const Produced&) { EXPECT_TRUE(previews.windows().front()->isVisible()); }},
        {core::cmd::kTile, [&previews](const Produced&) { EXPECT_FALSE(previews.windows().front()->isMaximized()); }},
        {core::cmd::kMaximize,
         [&previews](const Produced&) { EXPECT_TRUE(previews.windows().front()->isMaximized()); }},
        {core::cmd::kAutoTile, [&previews](const Produced&) { EXPECT_TRUE(previews.auto_tile()); }},
        {core::cmd::kCloseAll, [&previews](const Produced&) { EXPECT_TRUE(previews.windows().empty()); }},
        {core::cmd::kShowMain, [this](const Produced&) { EXPECT_TRUE(window_->isVisible()); }},
        {core::cmd::kHelp,
         [this](const Produced& p) {
             // Help must not put up a message; it passes a local file address to open_url, and
             // that file must exist.
             EXPECT_TRUE(p.modal_class.isEmpty()) << p.modal_text.toStdString();
             ASSERT_FALSE(opened_.empty());
             EXPECT_TRUE(QFileInfo::exists(opened_.back().toLocalFile())) << opened_.back().toString().toStdString();
         }},
        {core::cmd::kWebSiteFirst,
         [this](const Produced&) {
             // The first two web site entries open the addresses listed by the texts, in the same
             // order.
             EXPECT_EQ(opened_.back(), QUrl(QString::fromStdString(session_->texts().WebSites()[0].address)));
         }},
        {core::cmd::kWebSiteFirst + 1,
         [this](const Produced&) {
             EXPECT_EQ(opened_.back(), QUrl(QString::fromStdString(session_->texts().WebSites()[1].address)));
         }},
        {core::cmd::kAbout,
         [this](const Produced&) {
             // About shows a splash window, not a modal dialog, so it is checked here and closed
             // with Escape.
             SplashWindow* about = window_->about();
             ASSERT_NE(about, nullptr);
             EXPECT_TRUE(about->isVisible());
             EXPECT_EQ(about->windowTitle(), "About Kavio");
             QTest::keyClick(about, Qt::Key_Escape);
             EXPECT_FALSE(about->isVisible());
         }},
        {core::cmd::kExit, [this](const Produced&) { EXPECT_TRUE(window_->exiting()); }},
    };
    // The actions are collected once, and each row's command must be among them.
    std::map<int, QAction*> actions = MenuActions();
    std::set<int> covered;
    for (const auto& [command, check] : rows) {
        SCOPED_TRACE(command);
        ASSERT_TRUE(actions.count(command)) << "no menu entry";
        // States are recomputed before each row, since earlier rows change what is enabled.
        window_->UpdateMenuStates();
        EXPECT_TRUE(actions.at(command)->isEnabled());
        // Run fails the row if RunCommand returns false.
        check(Run(command));
        covered.insert(command);
    }
    // An entry that is enabled must have a row above; one without a command is greyed.
    window_->UpdateMenuStates();
    for (const auto& [command, action] : MenuActions()) {
        if (covered.count(command)) continue;
        // An entry with a handler but no row must be disabled, except commands from kUndo to
        // kClear; an entry with no handler must be disabled in every case.
        if (window_->commands().Has(command)) {
            EXPECT_FALSE(action->isEnabled() && !(command >= core::cmd::kUndo && command <= core::cmd::kClear))
                << "enabled entry without a row: " << command << " " << action->text().toStdString();
        } else {
            EXPECT_FALSE(action->isEnabled()) << command << " " << action->text().toStdString();
        }
    }
}

TEST_F(ShellCommandsTest, Request1000ThenPageDownAndReturnWorkWithoutAClick) {
    // The folder path is quoted and ends in a slash; HandleRequest returns 1 for this request.
    EXPECT_EQ(window_->HandleRequest({1000, 0, platform::PackStrings({"\"" + pics_ + "/\""}, false)}), 1);
    QSignalSpy read(folders_, &FolderBrowser::listRead);
    // Unlike OpenDesk, the read arrives later here, so the spy waits up to five seconds.
    ASSERT_TRUE(read.wait(5000));
    ThumbnailView* view = folders_->view();
    // Large cells: the 30 pictures take several pages.
    view->SetStep(0);
    // The grid has the keyboard focus without a click.
    ASSERT_EQ(QApplication::focusWidget(), view);
    browse::ImageList& list = folders_->browser()->list();
    ASSERT_EQ(list.count(), kPictures);
    const browse::PageLayout page = view->Page();
    // Fails when the whole folder fits on one page, since PageDown would then have nowhere to go.
    ASSERT_LT(page.end, kPictures) << "one page holds the folder";
    // The title ends in the browsed folder's name, and the status line counts pages from 1.
    EXPECT_TRUE(window_->windowTitle().endsWith(" - pics")) << window_->windowTitle().toStdString();
    EXPECT_TRUE(window_->statusLine()->position()->text().contains("page 1 of"));
    EXPECT_EQ(window_->folderPanel()->currentItem()->data(Qt::UserRole + 1).toInt(), 0);

    // PageDown moves first_visible by one page, page.end - page.first entries: a page from 0 to 12
    // puts it at 12.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
    EXPECT_EQ(list.first_visible, page.end - page.first);
    EXPECT_TRUE(window_->statusLine()->position()->text().contains("page 2 of"))
        << window_->statusLine()->position()->text().toStdString();
    EXPECT_TRUE(view->scrollBar()->isVisible());
    // The scroll bar counts rows, so one page down sets it to page.rows.
    EXPECT_EQ(view->scrollBar()->value(), page.rows);

    // Return opens a preview of the first visible entry.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(thumbs_->previews().windows().size(), 1u);
    EXPECT_EQ(thumbs_->previews().windows().front()->index(), list.first_visible);
}

TEST_F(ShellCommandsTest, AFileNamedByRequest1000ShowsInItsFolderAndGoesToTheEditor) {
    const std::string file = pics_ + "/IMG_17.JPG";
    QSignalSpy requests(window_.get(), &MainWindow::requestReceived);
    window_->HandleRequest({1000, 0, platform::PackStrings({file}, false)});
    // The window answers a file request with a second request of its own; the wait covers both.
    kavio::testing::WaitUntil([&] { return requests.size() == 2; }, 5000);
    ASSERT_EQ(requests.size(), 2);
    // The follow-up is request 1100 carrying the same file as its string list.
    EXPECT_EQ(requests.at(1).at(0).toInt(), 1100);
    EXPECT_EQ(requests.at(1).at(2).toStringList(), QStringList{QString::fromStdString(file)});
    browse::ImageList& list = folders_->browser()->list();
    // The named file becomes the current entry of its folder.
    ASSERT_GE(list.current, 0);
    EXPECT_EQ(list[list.current].path, file);

    // Request 4321 with 314 opens the preview of a file.
    window_->HandleRequest({4321, 314, platform::PackStrings({file}, true)});
    // The wait's result is not used; the ASSERT after it reports the failure.
    kavio::testing::WaitUntil([&] { return thumbs_->previews().windows().size() == std::size_t(1); }, 5000);
    ASSERT_EQ(thumbs_->previews().windows().size(), std::size_t(1));
    EXPECT_EQ(thumbs_->previews().windows().front()->index(), list.current);

    // Request 4321 with 316 shows a file's folder and selects it, without a preview.
    window_->HandleRequest({4321, 316, platform::PackStrings({pics_ + "/IMG_03.JPG"}, true)});
    kavio::testing::WaitUntil([&] { return list[list.current].path == pics_ + "/IMG_03.JPG"; }, 5000);
    ASSERT_EQ(list[list.current].path, pics_ + "/IMG_03.JPG");
    EXPECT_EQ(thumbs_->previews().windows().size(), 1u);
}

TEST_F(ShellCommandsTest, SharedKeysActByTheFocusedContext) {
    OpenDesk();
    // Made a child of the window, so it is destroyed along with the window.
    auto* field = new QLineEdit(window_.get());
    field->move(0, 0);
    field->show();
    // A known clipboard text makes the pasted result checkable.
    QApplication::clipboard()->setText("pasted");

    // In the grid Ctrl+V closes all previews.
    ASSERT_NE(thumbs_->OpenPreview(0), nullptr);
    window_->activateWindow();
    folders_->view()->setFocus();
    QTest::keyClick(folders_->view(), Qt::Key_V, Qt::ControlModifier);
    // In the grid Ctrl+V goes to Close All, so every preview closes.
    ASSERT_TRUE(kavio::testing::WaitUntil([&] { return thumbs_->previews().windows().empty(); }, 2000))
        << "thumbs_->previews().windows().empty()";

    // In a text field it pastes, and the previews stay.
    ASSERT_NE(thumbs_->OpenPreview(0), nullptr);
    window_->activateWindow();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->text(), "pasted");
    // The 50 ms wait gives a delayed close time to happen; one preview still open means none came.
    QTest::qWait(50);
    EXPECT_EQ(thumbs_->previews().windows().size(), 1u);
    // The Edit menu works on that field too.
    window_->UpdateMenuStates();
    // With a text field focused, Paste is enabled in the Edit menu.
    EXPECT_TRUE(MenuActions().at(core::cmd::kPaste)->isEnabled());
    field->selectAll();
    // Clear removes the selected text from the field.
    window_->RunCommand(core::cmd::kClear);
    EXPECT_EQ(field->text(), "");

    // Each menu shows a shared key only where it acts here.
    std::map<int, QAction*> actions = MenuActions();
    // The key shown in a label is written as "Ctrl+ " and a letter; here Ctrl+V is shown on Close
    // All and not on Paste, and Ctrl+C on entry 1022 and not on Copy.
    EXPECT_TRUE(actions.at(core::cmd::kCloseAll)->text().endsWith("Ctrl+ V"));
    EXPECT_FALSE(actions.at(core::cmd::kPaste)->text().contains("Ctrl"));
    EXPECT_FALSE(actions.at(core::cmd::kCopy)->text().contains("Ctrl"));
    EXPECT_TRUE(actions.at(1022)->text().endsWith("Ctrl+ C"));
    EXPECT_TRUE(actions.at(core::cmd::kUndo)->text().endsWith("Ctrl+ Z"));
}

TEST_F(ShellCommandsTest, NoAfterNewConfigurationKeepsTheFolderOnScreen) {
    OpenDesk();
    // After 100 ms the save question gets the N key; the wait lets RunCommand show the box first.
    QTimer::singleShot(100, [] {
        if (QWidget* box = QApplication::activeModalWidget()) QTest::keyClick(box, Qt::Key_N);
    });
    window_->RunCommand(core::cmd::kNewConfiguration);
    // The default configuration has no shortcut 1, but the folder stays browsed.
    EXPECT_TRUE(session_->configuration().record().view[1].path.empty());
    // Going inactive and active again must not re-read or clear the browsed folder.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    QCoreApplication::processEvents();
    EXPECT_EQ(folders_->browser()->list().count(), kPictures);
    EXPECT_EQ(folders_->browser()->Current().path, pics_);
    // Focus comes back to the grid.
    EXPECT_EQ(window_->focusWidget(), folders_->view());
}

TEST_F(ShellCommandsTest, TheDialogSizeSheetIsOfferedOnceAndClosesWithEscape) {
    const std::string work = session_->paths().work_folder;
    // A fresh work folder has no record of the sheet; MarkShown writes one into the ini store.
    EXPECT_FALSE(DialogSizeSheet::WasShown(session_->ini(), work));
    DialogSizeSheet::MarkShown(session_->ini(), work);
    EXPECT_TRUE(DialogSizeSheet::WasShown(session_->ini(), work));

    DialogSizeSheet sheet(session_->ini(), session_->texts(), work, window_.get());
    EXPECT_EQ(sheet.windowTitle(), "Dialog size");
    // open() makes the sheet modal without blocking, so the test goes on and answers it.
    sheet.open();
    ASSERT_TRUE(sheet.isModal());
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
}

TEST_F(ShellCommandsTest, ACaptionSavedWithItsTimeKeptShowsWithinTheCheckInterval) {
    OpenDesk();
    // Auto update on, so changes made on disk are looked for.
    window_->RunCommand(core::cmd::kAutoUpdate);
    ASSERT_TRUE(folders_->browser()->auto_refresh());
    browse::ImageList& list = folders_->browser()->list();
    // Waiting for the first caption read makes the later text a change rather than a first read.
    ASSERT_TRUE(kavio::testing::WaitUntil([&] { return list[0].caption.read; }, 20000)) << "list[0].caption.read";
    const std::string file = list[0].path;
    const auto mtime_before = std::filesystem::last_write_time(file);

    // A short check interval and a short timer make the check run soon.
    window_->SetCheckInterval(100);
    window_->ArmTimer1(100);
    // The command-line tool writes a caption into the file; its output is thrown away.
    const std::string command =
        std::string(KAVIO_TOOL_PATH) + " caption set '" + file + "' '2:120=Fresh words' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The modification time stays the same, so the change must be found from the file's contents
    // and not from a newer time.
    ASSERT_EQ(std::filesystem::last_write_time(file), mtime_before) << "the tool keeps the modification time";
    // Searches by path on each call, since the list may be rebuilt between checks.
    auto shown = [&] {
        for (int i = 0; i < list.count(); ++i)
            if (list[i].path == file) return list[i].caption.stream.find("Fresh words") != std::string::npos;
        return false;
    };
    ASSERT_TRUE(kavio::testing::WaitUntil([&] { return shown(); }, 10000)) << "shown()";
}

TEST_F(ShellCommandsTest, HomePagesAndHelpSaySoWhenNoBrowserCanBeStarted) {
    // Opening any address fails, so both commands must report it.
    window_->open_url = [](const QUrl&) { return false; };
    // A web site that cannot open shows the IDS_NOCONNECT message; a help file shows
    // IDS_FAILEDTOLAUNCHHELP.
    const Produced site = Run(core::cmd::kWebSiteFirst);
    EXPECT_EQ(site.modal_class, "QMessageBox");
    EXPECT_EQ(site.modal_text, Text("IDS_NOCONNECT"));
    const Produced help = Run(core::cmd::kHelp);
    EXPECT_EQ(help.modal_class, "QMessageBox");
    EXPECT_EQ(help.modal_text, Text("IDS_FAILEDTOLAUNCHHELP"));
}

TEST_F(ShellCommandsTest, TheLastBrowsedFolderIsReopenedAtStart) {
    OpenDesk();
    // Stores the browsed folder so the next start can open it.
    window_->SaveLastView();
    // The next start: a fresh window on the same settings, whose timer 1 opens the folder.
    auto restart = [this] {
        // The old window goes first; the new one is built on the same session and with it the same
        // settings.
        window_.reset();
        window_ = std::make_unique<MainWindow>(*session_);
        window_->resize(900, 640);
        folders_ = AttachFolderBrowser(*window_, *session_);
        folders_->ask_read_only = [] { return ReadOnlyAnswer{}; };
        thumbs_ = AttachThumbnails(*window_, *folders_, *session_);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        window_->activateWindow();
        // Timer 1 is armed at 10 and the wait lasts until it has run at least once, which is when
        // the last folder opens.
        window_->ArmTimer1(10);
        ASSERT_TRUE(kavio::testing::WaitUntil([&] { return window_->timer1_runs() > 0; }, 5000));
    };
    restart();
    EXPECT_EQ(window_->current_record(), 1);
    ASSERT_NE(folders_->browser(), nullptr);
    EXPECT_EQ(folders_->browser()->Current().path, pics_);
    EXPECT_EQ(folders_->browser()->list().count(), kPictures);
    // The keyboard goes to the grid without a click.
    EXPECT_EQ(QApplication::focusWidget(), folders_->view()) << "the keyboard goes to the grid";

    // A folder that is gone by the next start leaves the window on its default.
    std::filesystem::rename(pics_, pics_ + "-moved");
    restart();
    // -1 means no shortcut record is current.
    EXPECT_EQ(window_->current_record(), -1);
}

TEST_F(ShellCommandsTest, ThumbnailsStillLoadingAreCountedInTheStatusLine) {
    // Held up as during a long operation, the page's thumbnails wait; the status line says so.
    thumbs_->loader().SetPaused(true);
    OpenDesk();
    QLabel* position = window_->statusLine()->position();
    ASSERT_TRUE(kavio::testing::WaitUntil([&] { return position->text().startsWith("loading "); }, 5000))
        << position->text().toStdString();
    const browse::PageLayout page = folders_->view()->Page();
    // The count is the page's entries, page.end - page.first: a page from 0 to 12 reads "loading
    // 12 ".
    EXPECT_TRUE(position->text().startsWith(QStringLiteral("loading %1 ").arg(page.end - page.first)))
        << position->text().toStdString();
    thumbs_->loader().SetPaused(false);
    // Unpaused, the loader works through the page until the count disappears from the status line.
    ASSERT_TRUE(kavio::testing::WaitUntil([&] { return !position->text().contains("loading"); }, 20000))
        << position->text().toStdString();
    const browse::ImageList& list = folders_->browser()->list();
    // Every entry on the page then has a thumbnail index of at least 0.
    for (int i = page.first; i < page.end; ++i) EXPECT_GE(list[i].thumbnail, 0) << i;
}

TEST_F(ShellCommandsTest, APictureTurnedOnDiskByAnotherProgramShowsTurnedWithinTheCheckInterval) {
    OpenDesk();
    window_->RunCommand(core::cmd::kAutoUpdate);
    ASSERT_TRUE(folders_->browser()->auto_refresh());
    browse::ImageList& list = folders_->browser()->list();
    ASSERT_TRUE(kavio::testing::WaitUntil([&] { return list[0].thumbnail >= 0 && list[0].width > 0; }, 20000));
    const std::string file = list[0].path;
    // The width written by WriteSmallJpeg's default size.
    ASSERT_EQ(list[0].width, 160);

    window_->SetCheckInterval(100);
    window_->ArmTimer1(100);
    // The other program writes the turned picture and puts the old modification time back.
    const auto mtime = std::filesystem::last_write_time(file);
    // Rewritten as a 120 by 160 upright picture.
    WriteSmallJpeg(file, 0, 120, 160);
    // The old time is put back, so the check must notice the change without a newer modification
    // time.
    std::filesystem::last_write_time(file, mtime);
    auto turned = [&] {
        // Found by path, since the list may be rebuilt by the refresh.
        const int i = list.FindEntry(file);
        if (i < 0 || list[i].width != 120 || list[i].height != 160 || list[i].thumbnail < 0) return false;
        int w = 0, h = 0, bits = 0;
        // Each GetImageBits is paired with ReleaseImageBits; the thumbnail must be taller than it
        // is wide.
        thumbs_->engine().table.GetImageBits(list[i].thumbnail, &w, &h, &bits);
        thumbs_->engine().table.ReleaseImageBits(list[i].thumbnail);
        return w < h;
    };
    ASSERT_TRUE(kavio::testing::WaitUntil(turned, 10000)) << "the page still shows the picture unturned";
}

TEST_F(ShellCommandsTest, RotatingTurnsTheThumbnailAndTheOpenPreviewAtOnce) {
    OpenDesk();
    browse::ImageList& list = folders_->browser()->list();
    ASSERT_TRUE(kavio::testing::WaitUntil([&] { return list[0].width > 0; }, 20000)) << "list[0].width > 0";
    PreviewWindow* preview = thumbs_->OpenPreview(0);
    ASSERT_NE(preview, nullptr);
    // The 160 by 120 picture starts wider than tall in the preview.
    ASSERT_GT(preview->image().width(), preview->image().height());
    const auto thumb_size = [&] {
        int w = 0, h = 0, bits = 0;
        thumbs_->engine().table.GetImageBits(list[0].thumbnail, &w, &h, &bits);
        thumbs_->engine().table.ReleaseImageBits(list[0].thumbnail);
        return QSize(w, h);
    };
    ASSERT_GT(thumb_size().width(), thumb_size().height());
    QStringList told;
    // Messages are collected, and none are expected while rotating works.
    rotation_->tell = [&](const QString& text) { told << text; };

    // On screen only: the file's pixels stay, every view shows the turn.
    rotation_->ask = [](const QString&, bool) { return RotateChoice{90, false, false}; };
    // RotateWithDialog returns 1 here and 0 when the file cannot turn, as the next test shows.
    EXPECT_EQ(rotation_->RotateWithDialog(), 1);
    EXPECT_TRUE(told.isEmpty()) << told.join(QLatin1Char('\n')).toStdString();
    EXPECT_LT(preview->image().width(), preview->image().height());
    EXPECT_LT(thumb_size().width(), thumb_size().height());
    // The list keeps the file's own width of 160 because the file itself did not change.
    EXPECT_EQ(list[0].width, 160) << "the picture itself is not turned";

    // Back to no rotation, then a quarter turn on disk: the file itself turns.
    rotation_->ask = [](const QString&, bool) { return RotateChoice{0, false, false}; };
    EXPECT_EQ(rotation_->RotateWithDialog(), 1);
    EXPECT_GT(preview->image().width(), preview->image().height());
    // Angle 270 with on_disk true turns the file itself.
    rotation_->ask = [](const QString&, bool) { return RotateChoice{270, true, false}; };
    EXPECT_EQ(rotation_->RotateWithDialog(), 1);
    EXPECT_TRUE(told.isEmpty()) << told.join(QLatin1Char('\n')).toStdString();
    EXPECT_LT(preview->image().width(), preview->image().height());
    EXPECT_LT(thumb_size().width(), thumb_size().height());
    // 120 rows of 16-pixel blocks end in a partial block, which a lossless turn drops.
    EXPECT_EQ(list[0].width, 112);
    // The old width of 160 is exactly 10 blocks, so it becomes the height whole.
    EXPECT_EQ(list[0].height, 160);
}

TEST_F(ShellCommandsTest, RotatingAFileThatCannotTurnSaysSoAndChangesNothing) {
    OpenDesk();
    browse::ImageList& list = folders_->browser()->list();
    const std::string file = list[0].path;
    ::chmod(file.c_str(), 0444);
    const std::string bytes = kavio::testing::ReadFile(file);
    QStringList told;
    rotation_->tell = [&](const QString& text) { told << text; };
    rotation_->ask = [](const QString&, bool) { return RotateChoice{90, true, false}; };
    EXPECT_EQ(rotation_->RotateWithDialog(), 0);
    ASSERT_EQ(told.size(), 1);
    // A single message, starting with the IDS_ROTATEFAILED text.
    EXPECT_TRUE(told[0].startsWith(Text("IDS_ROTATEFAILED")));
    // The file's bytes are unchanged.
    EXPECT_EQ(kavio::testing::ReadFile(file), bytes);
}

TEST_F(ShellCommandsTest, ShortcutsAreAddedFromTheMenuAndFromAnScRequestAndSavedAtOnce) {
    OpenDesk();
    const std::string other = dir_ / "other";
    std::filesystem::create_directories(other);
    // Pointing the configuration at a new file lets "saved at once" be checked by that file
    // appearing.
    session_->configuration().set_file_path(dir_ / "saved.cfg");
    QString suggested;
    // Records the suggested name and answers with the name "Wire".
    shortcuts_->ask_name = [&](const QString& s) {
        suggested = s;
        return ShortcutName{"Wire", -1};
    };
    // The folder chooser always answers with the other folder.
    shortcuts_->ask_folder = [&](const QString&) { return QString::fromStdString(other); };
    QStringList told;
    shortcuts_->tell = [&](const QString& t) { told << t; };

    // The panel's New: a view shortcut and its Send To twin.
    ASSERT_TRUE(window_->RunCommand(core::cmd::kNewShortcut));
    // The suggestion is the last component of the chosen folder.
    EXPECT_EQ(suggested, "other");
    const core::ConfigurationRecord& r = session_->configuration().record();
    EXPECT_EQ(r.view[2].name, "Wire");
    EXPECT_EQ(r.view[2].path, other);
    // The shortcut lands in view slot 2 with a grey colour of 192 in each channel, and its Send To
    // twin in output slot 1.
    EXPECT_EQ(r.view[2].colour, core::MakeColour(192, 192, 192));
    EXPECT_EQ(r.output[1].path, other);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "saved.cfg")) << "saved at once";
    EXPECT_FALSE(window_->folderPanel()->findItems("Wire", Qt::MatchContains).isEmpty());

    // A "-SC:" request from another process adds a view shortcut only.
    window_->HandleRequest({1000, 0, platform::PackStrings({"-SC:" + pics_}, false)});
    // The wait's result is unused; the ASSERT after it reports a failure.
    kavio::testing::WaitUntil([&] { return r.view[3].path == pics_; });
    ASSERT_EQ(r.view[3].path, pics_);
    // No Send To twin is made for the request.
    EXPECT_TRUE(r.output[2].path.empty());

    // With all 20 in use the user is told and nothing is added.
    core::ConfigurationRecord& full = session_->configuration().record();
    // Every empty slot from 1 to 20 is filled; slot 0 is not among them.
    for (int i = 1; i <= 20; ++i)
        if (full.view[std::size_t(i)].path.empty()) full.view[std::size_t(i)].path = other;
    const core::ConfigurationRecord before = full;
    suggested.clear();
    ASSERT_TRUE(window_->RunCommand(core::cmd::kCreateView));
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0], Text("IDS_MAXVESKSHORTCUTS"));
    // When there is no room the name is never asked, so suggested stays empty.
    EXPECT_TRUE(suggested.isEmpty()) << "the name is not asked when there is no room";
    // The view slots compare equal as a whole to the copy taken before.
    EXPECT_TRUE(session_->configuration().record().view == before.view);
}

TEST_F(ShellCommandsTest, TheSortOrderReordersThePage) {
    OpenDesk();
    browse::ImageList& list = folders_->browser()->list();
    ASSERT_EQ(list[0].display_name, "IMG_00.JPG");
    QSignalSpy read(folders_, &FolderBrowser::listRead);
    // The list is re-read before SetSortOrder returns, since the spy is checked with no wait.
    shortcuts_->SetSortOrder(browse::kSortNameDescending);
    ASSERT_GE(read.size(), 1);
    // Name descending puts IMG_29.JPG first.
    EXPECT_EQ(list[0].display_name, "IMG_29.JPG");
    EXPECT_EQ(session_->configuration().record().sort_order, browse::kSortNameDescending);
    QMenu menu;
    shortcuts_->AddSortOrders(menu);
    // The first action of the menu carries the sort submenu.
    QMenu* sort = menu.actions().front()->menu();
    ASSERT_NE(sort, nullptr);
    ASSERT_EQ(sort->actions().size(), 7);
    EXPECT_EQ(sort->actions()[0]->text(), Text("IDS_SORTORDERLONG1"));
    // The entry at index 3 is checked for the order now in force.
    EXPECT_TRUE(sort->actions()[3]->isChecked());
}

TEST_F(ShellCommandsTest, TheRotateAndShortcutDialogsAreKeyboardFirst) {
    // The last choice, 90 on disk, is handed in as the one to offer.
    RotateDialog rotate(session_->texts(), QStringLiteral("IMG_00.JPG"), true, RotateChoice{90, true, false},
                        window_.get());
    rotate.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rotate));
    // The grab is saved in the build folder whether or not a grab folder is set.
    EXPECT_TRUE(rotate.grab().save(QString::fromStdString(kavio::testing::BinaryDir() + "/rotate_dialog.png")));
    // The last choice is offered again and Return takes it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(rotate.result(), QDialog::Accepted);
    EXPECT_EQ(rotate.choice().angle, 90);
    EXPECT_TRUE(rotate.choice().on_disk);

    // The name dialog gets the suggestion "other" and a list of numbered choices.
    ShortcutNameDialog name(session_->texts(), QStringLiteral("other"), {{0, Text("IDS_BROWSE")}, {1, "Desk"}},
                            window_.get());
    name.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&name));
    EXPECT_TRUE(name.grab().save(QString::fromStdString(kavio::testing::BinaryDir() + "/shortcut_name.png")));
    // Focus starts in the name field.
    EXPECT_EQ(QApplication::focusWidget(), name.name_edit());
    QTest::keyClicks(name.name_edit(), "Wire desk");
    // chosen() reflects the typed text before the dialog is accepted.
    EXPECT_EQ(name.chosen().name, "Wire desk");
    QTest::keyClick(name.name_edit(), Qt::Key_Escape);
    EXPECT_EQ(name.result(), QDialog::Rejected);
}

TEST_F(ShellCommandsTest, ThePropertiesSheetSetsFlagsColourAndHiddenTypesForAnyRecord) {
    OpenDesk();
    // A hidden type and the flag that applies it, set through the sheet of the shortcut being browsed.
    WriteFile(pics_ + "/notes.xyz", "not a picture either");
    folders_->Refresh();
    const int before = folders_->browser()->list().count();
    ASSERT_EQ(before, kPictures + 1);
    // A view-setting bit of the shell has no box; the sheet must keep it.
    session_->configuration().record().view[1].flags |= 0x08;
    // The hook plays the user: it ticks two boxes, sets a colour, adds a hidden type and marks the
    // sheet accepted.
    folders_->on_properties = [&](FolderPropertiesDialog& sheet) {
        EXPECT_EQ(sheet.windowTitle(), Text("IDS_PROPERTIESFOR") + ": Desk");
        sheet.box(core::FolderRecord::kHideExtensions)->setChecked(true);
        sheet.box(core::FolderRecord::kReadOnly)->setChecked(true);
        sheet.SetColour(core::MakeColour(200, 30, 10));
        // The zero-delay timer fires inside the modal loop that EditHiddenExtensions runs, which
        // is how it reaches the editor.
        QTimer::singleShot(0, [] {
            QWidget* editor = QApplication::activeModalWidget();
            ASSERT_NE(editor, nullptr);
            auto* entry = editor->findChild<QLineEdit*>();
            ASSERT_NE(entry, nullptr);
            QTest::keyClicks(entry, "xyz");
            QTest::keyClick(entry, Qt::Key_Return);  // adds, does not close
            // Return added the type and left the editor open.
            ASSERT_EQ(QApplication::activeModalWidget(), editor);
            // The OK button is found by its label.
            for (QPushButton* b : editor->findChildren<QPushButton*>())
                if (b->text() == "OK") b->click();
        });
        // EditHiddenExtensions returns true once OK is pressed.
        EXPECT_TRUE(sheet.EditHiddenExtensions());
        sheet.setResult(QDialog::Accepted);
    };
    folders_->EditProperties(1);
    const core::FolderRecord& desk = session_->configuration().record().view[1];
    EXPECT_TRUE(desk.flags & core::FolderRecord::kHideExtensions);
    EXPECT_TRUE(desk.flags & core::FolderRecord::kReadOnly);
    EXPECT_TRUE(desk.flags & 0x08) << "bits without a box are kept";
    EXPECT_EQ(desk.colour, core::MakeColour(200, 30, 10));
    // The new type is in the hidden list, the page loses that one file, read-only browsing stops
    // the cache from storing into images, and the quick list file holds the type.
    const auto& hidden = session_->quick_lists().hidden_extensions;
    EXPECT_NE(std::find(hidden.begin(), hidden.end(), "xyz"), hidden.end());
    EXPECT_EQ(folders_->browser()->list().count(), before - 1) << "the hidden type left the page";
    EXPECT_FALSE(thumbs_->cache().store_in_images) << "read-only browsing is on";
    EXPECT_NE(kavio::testing::ReadFile(session_->paths().quick_list_file).find("xyz"), std::string::npos);

    // Cancel changes nothing, also for the browsed folder's own record.
    const core::FolderRecord browsed = session_->configuration().record().view[0];
    folders_->on_properties = [](FolderPropertiesDialog& sheet) {
        // The box is toggled, but the rejected result must leave the record untouched.
        sheet.box(core::FolderRecord::kIncludeSubfolders)->toggle();
        sheet.setResult(QDialog::Rejected);
    };
    folders_->EditProperties(0);
    EXPECT_TRUE(session_->configuration().record().view[0] == browsed);
}

}  // namespace
}  // namespace kavio::shell
