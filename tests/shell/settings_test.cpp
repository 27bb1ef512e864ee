// The settings a user keeps: preferences saved into the configuration and
// applied to the open page, the application font, and users who log in and
// are administered in their logon folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <span>

#include "browse/browser.h"
#include "core/ini_store.h"
#include "imaging/jpeg_codec.h"
#include "shell/app_font.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/preferences_dialog.h"
#include "shell/thumbnail_browsing.h"
#include "shell/user_dialogs.h"
#include "shell_test_util.h"

namespace kavio::shell {
namespace {

using kavio::testing::ReadFile;
using kavio::testing::WriteFile;

// Saves a grab when KAVIO_TEST_GRABS names a folder (for looking at the windows).
void GrabFor(QWidget& w, const char* name) {
    // Grabs are only for looking at the windows by eye; when the variable is unset or empty the
    // function returns at once and writes nothing.
    const QByteArray folder = qgetenv("KAVIO_TEST_GRABS");
    if (folder.isEmpty()) return;
    // The file path is the folder, a slash, then the name: a folder of "/tmp/g" and the name
    // "logon_dialog.png" give "/tmp/g/logon_dialog.png". The result of save is not checked, so a
    // bad folder does not fail a test.
    w.grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + QLatin1String(name));
}

// Runs work; the first modal window it opens is noted and closed with Escape.
QString AnswerModal(const std::function<void()>& work) {
    // Stays empty when work opens no modal window, so a caller comparing it with an expected
    // message sees an empty string instead.
    QString seen;
    // A modal window opened by work keeps events flowing while work is blocked, so this 20 ms
    // timer still fires and the lambda can find and close that window.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) return;
        // Stopping first means only the first modal window is recorded; a window that opens after
        // this one closes cannot overwrite seen.
        poll.stop();
        auto* box = qobject_cast<QMessageBox*>(modal);
        // A message box is identified by its text and any other modal window by its title, so
        // callers compare against whichever of the two applies.
        seen = box ? box->text() : modal->windowTitle();
        QTest::keyClick(modal, Qt::Key_Escape);
        // Escape can be ignored by a dialog; closing it directly keeps work from waiting forever.
        if (QApplication::activeModalWidget() == modal) modal->close();
    });
    poll.start();
    work();
    // Gives events left pending by work one more pass before the noted text is returned.
    QCoreApplication::processEvents();
    return seen;
}

// The fixture gives each test a folder of small pictures registered as shortcut 1 under the name
// Desk, plus a shown main window with the folder browser, thumbnails, preferences, application
// font and user commands attached. The attached objects are held as raw pointers and are not
// deleted here.
class SettingsTest : public kavio::testing::SessionTest {
protected:
    // The number of pictures written; the preferences test waits on entry 0 and entry kPictures -
    // 1 to see the whole page reload.
    static constexpr int kPictures = 6;

    void SetUp() override {
        SessionTest::SetUp();
        // A fatal failure in the base SetUp ends this one too, so nothing below runs without a
        // session.
        if (HasFatalFailure()) return;
        // Kept so TearDown can put back the font that the font test changes application-wide.
        saved_font_ = QApplication::font();
        pics_ = dir_ / "pics";
        std::filesystem::create_directories(pics_);
        for (int i = 0; i < kPictures; ++i) {
            const int w = 400, h = 300;
            // Every byte of picture i is i * 40, so the six files hold 0, 40 and so on up to 200
            // and differ from each other; 5 * 40 = 200 still fits a byte.
            std::vector<std::uint8_t> rows(imaging::RowStride(w, 3) * h, std::uint8_t(i * 40));
            std::string jpeg;
            // A failed encode returns from SetUp at this point, before the window is built.
            ASSERT_TRUE(imaging::EncodeJpeg(rows.data(), w, h, 3, 72, 90, {}, &jpeg));
            // The files are P0.jpg to P5.jpg in the pics folder.
            WriteFile(pics_ + "/P" + std::to_string(i) + ".jpg", jpeg);
        }
        core::ConfigurationRecord& r = session_->configuration().record();
        // Resetting the slot first clears whatever the starting configuration held there before
        // the name and path are set.
        r.view[1] = core::FolderRecord{};
        r.view[1].name = "Desk";
        r.view[1].path = pics_;
        window_ = std::make_unique<MainWindow>(*session_);
        window_->resize(900, 640);
        folders_ = AttachFolderBrowser(*window_, *session_);
        // Every read-only question is answered with a default ReadOnlyAnswer, so opening the
        // folder shows no question.
        folders_->ask_read_only = [] { return ReadOnlyAnswer{}; };
        thumbs_ = AttachThumbnails(*window_, *folders_, *session_);
        thumbs_->loader().is_active = [] { return true; };
        // Preferences receive the thumbnail browsing so an applied size can reach the open page,
        // which the first test checks.
        prefs_ = AttachPreferences(*window_, *thumbs_, *session_);
        font_ = AttachAppFont(*window_, *session_);
        users_ = AttachUsers(*window_, *session_);
        window_->show();
        // Focus checks and grabs need the window on screen, so the tests start only once it is
        // exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    void TearDown() override {
        // The window is built on the session by reference, so it is destroyed before the base
        // TearDown runs; the application font is put back in between.
        window_.reset();
        QApplication::setFont(saved_font_);
        SessionTest::TearDown();
    }

    // Longest side of the loaded thumbnail of entry i (0 while none).
    int ThumbnailSide(int i) {
        // The list is indexed without a range check, so i must be below the list's count.
        const browse::ImageListEntry& e = folders_->browser()->list()[i];
        std::int32_t w = 0, h = 0;
        int bits = 0;
        // A negative thumbnail index means none is loaded yet, and a failed size lookup counts the
        // same way; both give 0, which the waits treat as not reloaded.
        if (e.thumbnail < 0 || !thumbs_->engine().table.GetImageSize(e.thumbnail, &w, &h, &bits)) return 0;
        // Comparing the longer side makes the check independent of whether the thumbnail is wide
        // or tall.
        return std::max(w, h);
    }

    // Reads the raw bytes of whatever file the configuration currently names, so changing the file
    // path changes what is read.
    std::string StoredConfiguration() { return ReadFile(session_->configuration().file_path()); }

    std::string pics_;
    QFont saved_font_;
    std::unique_ptr<MainWindow> window_;
    FolderBrowser* folders_ = nullptr;
    ThumbnailBrowsing* thumbs_ = nullptr;
    PreferencesCommand* prefs_ = nullptr;
    AppFontCommand* font_ = nullptr;
    UserCommands* users_ = nullptr;
};

TEST_F(SettingsTest, NewPreferencesAreSavedAndTheOpenPageReloadsAtTheNewSize) {
    // The spy exists before the folder opens, so the loader's first idle signal cannot be missed.
    QSignalSpy idle(&thumbs_->loader(), &ThumbnailLoader::idle);
    // Shortcut 1 is the Desk folder set up in SetUp.
    window_->RunCommand(core::cmd::kOpenFolder + 1);
    ASSERT_TRUE(idle.wait(30000));
    // 200 is the thumbnail size in force before the change; the refusal test below expects the
    // same size in the cache settings.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ThumbnailSide(0) == 200; }, 20000));

    // Starting from the current record means only the fields set below differ from what is stored.
    PreferenceValues v = PreferenceValues::From(session_->configuration().record());
    v.thumbnail_size = 120;
    v.preview_size = 500;
    // The folder name contains a space and the folder does not exist yet; the is_directory check
    // below shows that Apply creates it.
    v.preview_folder = dir_ / "previews here";
    v.previews_in_cache_folder = true;
    v.options2 |= core::ConfigurationRecord::kFlashStatus;
    QSignalSpy applied(prefs_, &PreferencesCommand::applied);
    // An empty string means accepted; a refusal returns the name of an error text, as the next
    // test shows.
    ASSERT_EQ(prefs_->Apply(v), "");
    EXPECT_EQ(applied.size(), 1);

    // The page shows the new size without a re-read by the user.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ThumbnailSide(0) == 120 && ThumbnailSide(kPictures - 1) == 120; }, 20000));
    EXPECT_EQ(thumbs_->cache().settings.preview_size, 500);
    EXPECT_EQ(thumbs_->engine().preview_size, 500);
    EXPECT_TRUE(thumbs_->cache().settings.previews_in_cache_folder);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "previews here"));

    // The configuration file holds them at once, not only at exit.
    const std::string bytes = StoredConfiguration();
    // Decoding the file right after Apply shows the values were written during Apply and not at
    // shutdown.
    auto stored =
        core::DecodeConfigurationRecord(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->thumbnail_size, 120);
    EXPECT_EQ(stored->preview_size, 500);
    EXPECT_EQ(stored->preview_folder, dir_ / "previews here");
    // The boolean in the values is stored as the kPreviewsInCacheFolder bit of options.
    EXPECT_TRUE(stored->options & core::ConfigurationRecord::kPreviewsInCacheFolder);
    EXPECT_TRUE(stored->options2 & core::ConfigurationRecord::kFlashStatus);
    // Only the options2 bits in kShownOptions2 come back through PreferenceValues::From, so the
    // expected value is masked the same way.
    EXPECT_EQ(PreferenceValues::From(*stored).options2, v.options2 & PreferenceValues::kShownOptions2);
}

TEST_F(SettingsTest, RefusedPreferencesChangeNeitherTheRecordNorTheFile) {
    // Saving first puts a file on disk that each row can compare against; 0 is the success result
    // here.
    ASSERT_EQ(session_->configuration().Save(session_->configuration().file_path()), 0);
    // A plain file, so no folder can be created beneath its path.
    WriteFile(dir_ / "a file", "x");
    struct Row {
        std::string thumbnail_folder;
        std::string configuration_file;  // empty: the usual one
        const char* error;
    };
    // In order: a relative path and a path whose component is 300 characters long are refused as
    // paths, a folder below a plain file cannot be created, and a good folder with a configuration
    // file in a missing folder fails at the write.
    const Row rows[] = {
        {"relative/thumbs", "", "IDS_NOPATH"},
        {"/" + std::string(300, 'x'), "", "IDS_NOPATH"},
        {dir_ / "a file/thumbs", "", "IDS_FAILEDCREATEFOLDER"},
        {dir_ / "thumbs", dir_ / "no such folder/Kavio Data", "IDS_ERRORWRITINGFILE"},
    };
    core::Configuration& config = session_->configuration();
    const std::string file = config.file_path();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.thumbnail_folder);
        // The record and file are captured anew for each row, so each row is judged against its
        // own starting state and any trace left by an earlier row would also show.
        const core::ConfigurationRecord before = config.record();
        const std::string stored = StoredConfiguration();
        // Only the last row moves the configuration file, into a folder that does not exist.
        if (!row.configuration_file.empty()) config.set_file_path(row.configuration_file);
        PreferenceValues v = PreferenceValues::From(before);
        v.thumbnail_size = 150;
        v.thumbnail_folder = row.thumbnail_folder;
        EXPECT_EQ(prefs_->Apply(v), row.error);
        // The path is put back before the checks, so a failed expectation cannot leave later rows
        // writing to the missing folder.
        config.set_file_path(file);
        // The whole record is compared with ==, so a refusal that changed any single field fails
        // here.
        EXPECT_TRUE(config.record() == before);
        EXPECT_EQ(StoredConfiguration(), stored);
        // The open page keeps the size 200 it had; a refused Apply must not reach the cache
        // either.
        EXPECT_EQ(thumbs_->cache().settings.thumbnail_size, 200);
    }
}

TEST_F(SettingsTest, ThePreferencesDialogIsKeyboardFirst) {
    const PreferenceValues start = PreferenceValues::From(session_->configuration().record());
    {
        // The first dialog lives in its own scope, so it is gone before the second one is built.
        PreferencesDialog dialog(session_->texts(), start, window_.get());
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        GrabFor(dialog, "preferences_dialog.png");
        auto* size = dialog.findChild<QSpinBox*>("thumbnailSize");
        // Focus starts on the thumbnail size field, so typing works without a click.
        ASSERT_EQ(QApplication::focusWidget(), size);
        // Selecting the current value first makes the typed digits replace it rather than join it.
        size->selectAll();
        QTest::keyClicks(size, "150");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), dialog.findChild<QSpinBox*>("previewSize"));
        // Return in the preview size field accepts the whole dialog.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.values().thumbnail_size, 150);
        // A field that was not touched keeps its starting value.
        EXPECT_EQ(dialog.values().preview_size, start.preview_size);
    }
    PreferencesDialog dialog(session_->texts(), start, window_.get());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // After a rejection values() still equals the starting values, whatever the dialog showed.
    EXPECT_TRUE(dialog.values() == start);
}

TEST_F(SettingsTest, TheCaptionEditorOptionsAreShownSavedToKavioIniAndTakenBackWithARefusal) {
    const std::string main_ini = session_->paths().main_ini;
    PreferenceValues start = PreferenceValues::From(session_->configuration().record());
    // The editor options are loaded from the main ini file, not from the configuration record;
    // has_value is asserted on them further down.
    start.editor = metadata::LoadEditorOptions(session_->ini(), main_ini);
    PreferencesDialog dialog(session_->texts(), start, window_.get());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    GrabFor(dialog, "preferences_editor.png");
    auto* storage = dialog.findChild<QComboBox*>("captionStorage");
    ASSERT_NE(storage, nullptr);
    // With the options as loaded the storage combo shows kStorageNone.
    EXPECT_EQ(storage->currentData().toInt(), int(metadata::kStorageNone));
    storage->setFocus();
    // One step down moves from kStorageNone to kStorageMac, the next item in the combo.
    QTest::keyClick(storage, Qt::Key_Down);
    // The check box is found by its visible label.
    for (QCheckBox* box : dialog.findChildren<QCheckBox*>())
        if (box->text() == QStringLiteral("Always use the small text editor")) box->setChecked(true);
    PreferenceValues wanted = dialog.values();
    ASSERT_TRUE(wanted.editor.has_value());
    EXPECT_EQ(wanted.editor->storage, int(metadata::kStorageMac));
    EXPECT_TRUE(wanted.editor->small_editor);
    // Options the test did not touch pass through unchanged.
    EXPECT_EQ(wanted.editor->colour_required, start.editor->colour_required);

    // A refused save keeps the editor's options as they were, on disk too.
    core::Configuration& config = session_->configuration();
    const std::string file = config.file_path();
    // A configuration file in a missing folder makes the save fail, which must also keep the
    // editor options from reaching the ini file.
    config.set_file_path(dir_ / "no such folder/Kavio Data");
    EXPECT_EQ(prefs_->Apply(wanted), "IDS_ERRORWRITINGFILE");
    config.set_file_path(file);
    {
        // A fresh IniStore reads from disk, so a value held in the session's store cannot hide
        // what the file really contains.
        core::IniStore fresh;
        EXPECT_EQ(metadata::LoadEditorOptions(fresh, main_ini), *start.editor);
    }
    // With the path restored the same values are accepted and this time reach the ini file.
    ASSERT_EQ(prefs_->Apply(wanted), "");
    core::IniStore fresh;
    EXPECT_EQ(metadata::LoadEditorOptions(fresh, main_ini), *wanted.editor);
}

TEST_F(SettingsTest, TheApplicationFontIsSavedAndAppliedToTheOpenWindows) {
    core::AppFontSettings s = session_->app_font();
    s.font.face = "DejaVu Serif";
    s.small_points = 9;
    s.normal_points = 15;
    s.large_points = 19;
    // Apply returns true when the settings were taken.
    ASSERT_TRUE(font_->Apply(s));
    EXPECT_EQ(QApplication::font().family(), "DejaVu Serif");
    // The window and its status line use normal_points; the small and large sizes do not show on
    // these widgets.
    EXPECT_EQ(window_->font().pointSize(), 15);
    EXPECT_EQ(window_->statusLine()->font().pointSize(), 15);
    EXPECT_EQ(session_->app_font().normal_points, 15);

    // The next start reads what was chosen.
    core::IniStore fresh;
    core::LogicalFont system;
    system.face = "Other";
    // The system font named "Other" and the size 10 are only fallbacks; the saved face and sizes
    // coming back show the fallbacks were not used.
    const core::AppFontSettings back = core::LoadAppFont(fresh, session_->AppFontPath(), system, 10);
    EXPECT_EQ(back.font.face, "DejaVu Serif");
    EXPECT_EQ(back.small_points, 9);
    EXPECT_EQ(back.normal_points, 15);
    EXPECT_EQ(back.large_points, 19);

    // The dialog takes the face from the font chooser and the sizes from its fields.
    AppFontDialog dialog(session_->texts(), back, window_.get());
    // Replaces the font chooser so no system dialog opens; it always answers with a monospace face
    // at 17 points.
    dialog.choose_font = [](const QFont&) { return std::optional<QFont>(QFont("DejaVu Sans Mono", 17)); };
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(dialog.findChild<QPushButton*>("chooseFont"), Qt::LeftButton);
    GrabFor(dialog, "app_font_dialog.png");
    // Return accepts the dialog from whatever widget holds focus after the chooser button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.settings().font.face, "DejaVu Sans Mono");
    // The chosen font's 17 points become normal_points, while large_points keeps the 19 it was
    // loaded with.
    EXPECT_EQ(dialog.settings().normal_points, 17);
    EXPECT_EQ(dialog.settings().large_points, 19);
}

class UsersTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        if (HasFatalFailure()) return;
        logon_ = dir_ / "Norvane Login";
        std::filesystem::create_directories(logon_);
        // The group Desk holds three users with CRLF line ends: ann with a password, new with -1
        // in the password field, whom the later test shows must set one, and local with that field
        // empty.
        WriteFile(logon_ + "/UserData.ini", "[Desk]\r\nann=secret,1,0,0\r\nnew=-1,0,0,0\r\nlocal=,0,0,0\r\n");
    }
    // Builds a choice in the logon folder and the Desk group for the given user and password.
    LogonChoice Choice(const char* user, const char* password) { return {logon_, "Desk", user, password}; }
    std::string logon_;
};

TEST_F(UsersTest, ALogonNamesTheUserInTheTitleAndTheirSettingsAreSavedAtExit) {
    struct Bad {
        LogonChoice choice;
        const char* error;
    };
    // A missing logon folder, an unknown user and a wrong password each map to their own error
    // name.
    const Bad bad[] = {
        {{dir_ / "nowhere", "Desk", "ann", "secret"}, "IDS_LOGONDATANOTFOUND"},
        {Choice("zed", ""), "IDS_UNKNOWNUSER"},
        {Choice("ann", "wrong"), "IDS_BADPASSWORD"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.error);
        EXPECT_EQ(users_->LogonWith(b.choice), b.error);
        // Each refusal leaves the user logged out and the window title bare.
        EXPECT_FALSE(session_->user().logged_in());
        EXPECT_EQ(window_->windowTitle(), "Kavio ");
    }
    ASSERT_EQ(users_->LogonWith(Choice("ann", "secret")), "");
    // A logon appends " User: " and the user's name to the title.
    EXPECT_EQ(window_->windowTitle(), "Kavio  User: ann");
    // The next log-in starts where this one was made.
    const LogonChoice last = users_->LastChoice();
    EXPECT_EQ(last.folder, logon_);
    EXPECT_EQ(last.group, "Desk");
    EXPECT_EQ(last.user, "ann");

    ASSERT_TRUE(session_->Shutdown(std::nullopt));
    // At exit the configuration is written again to the user's copy under the group's Win folder,
    // which must equal the main file byte for byte.
    EXPECT_EQ(ReadFile(logon_ + "/Desk/Win/Kavio Data"), StoredConfiguration());
}

TEST_F(UsersTest, AUserWhoMustSetAPasswordSetsItOrStaysLoggedOut) {
    // Answering with no value acts as a cancelled password prompt.
    users_->ask_new_password = [] { return std::optional<std::string>(); };
    EXPECT_EQ(users_->LogonWith(Choice("new", "")), "IDS_NEEDPASSWORD");
    EXPECT_FALSE(session_->user().logged_in());
    EXPECT_EQ(window_->windowTitle(), "Kavio ");

    users_->ask_new_password = [] { return std::optional<std::string>("fresh"); };
    ASSERT_EQ(users_->LogonWith(Choice("new", "")), "");
    // The chosen password is written into the first field of the user's line, where -1 was.
    EXPECT_NE(ReadFile(logon_ + "/UserData.ini").find("new=fresh,0,0,0"), std::string::npos);

    // Without the upload switch the preferences stay on this machine only, and the user is told.
    const QString told =
        AnswerModal([&] { EXPECT_EQ(prefs_->Apply(PreferenceValues::From(session_->configuration().record())), ""); });
    EXPECT_EQ(told, QString::fromStdString(session_->texts().UiText("IDS_CONFIGNOTVALID")));
}

TEST_F(UsersTest, TheLogonDialogTriesOnReturnAndStaysForAnotherTry) {
    LogonDialog dialog(session_->ini(), session_->texts(), Choice("ann", ""), window_.get());
    int tries = 0;
    // Each try is counted, and any logon error becomes the text "wrong", which the dialog shows in
    // a modal window.
    dialog.attempt = [&](const LogonChoice& c) {
        ++tries;
        return QString::fromStdString(users_->LogonWith(c).empty() ? "" : "wrong");
    };
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* password = dialog.findChild<QLineEdit*>("password");
    // Focus starts on the password field, so the user can type at once.
    ASSERT_EQ(QApplication::focusWidget(), password);
    GrabFor(dialog, "logon_dialog.png");
    QTest::keyClicks(password, "nope");
    EXPECT_EQ(AnswerModal([&] { QTest::keyClick(password, Qt::Key_Return); }), "wrong");
    // A failed try keeps the dialog open for another.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(password->selectedText(), "nope");  // selected, so the next try replaces it
    // The typed text replaces the selected "nope", so the field holds only the right password.
    QTest::keyClicks(password, "secret");
    QTest::keyClick(password, Qt::Key_Return);
    // Two tries means the dialog called attempt once per Return and no more.
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(session_->user().logged_in());
}

TEST_F(UsersTest, TheAdministrationAddsChangesAndRemovesUsers) {
    UserAdminDialog dialog(session_->ini(), session_->texts(), logon_, "Desk", window_.get());
    core::UserEntry next;
    next.name = "cy";
    next.password = "pw";
    next.flags = core::UserEntry::kUploadLists;
    // The hook ignores its arguments and returns next by reference capture, so whatever next holds
    // at call time is what gets added or saved.
    dialog.edit_user = [&](const core::UserEntry&, bool) { return std::optional<core::UserEntry>(next); };
    dialog.confirm_remove = [](const QString&) { return true; };
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The three users written in SetUp.
    ASSERT_EQ(dialog.users()->count(), 3);
    dialog.AddUser();
    ASSERT_EQ(dialog.users()->count(), 4);
    // A new user becomes the current item.
    EXPECT_EQ(dialog.users()->currentItem()->text(), "cy");
    GrabFor(dialog, "user_admin_dialog.png");
    // Adding the same name again is refused with the IDS_USEREXISTS message.
    EXPECT_EQ(AnswerModal([&] { dialog.AddUser(); }),
              QString::fromStdString(session_->texts().UiText("IDS_USEREXISTS")));

    // Changed after the hook was made; the reference capture makes the next edit save "changed".
    next.password = "changed";
    dialog.EditUser();
    // A fresh store reads the users back from the file, not from the dialog.
    core::IniStore reread;
    auto users = core::ListUsers(reread, logon_, "Desk");
    ASSERT_EQ(users.size(), 4u);
    const auto cy = std::find_if(users.begin(), users.end(), [](const core::UserEntry& u) { return u.name == "cy"; });
    ASSERT_NE(cy, users.end());
    EXPECT_EQ(cy->password, "changed");
    // RemoveUser takes away one user, leaving three in the list and three on disk.
    dialog.RemoveUser();
    EXPECT_EQ(dialog.users()->count(), 3);
    core::IniStore after_removal;
    EXPECT_EQ(core::ListUsers(after_removal, logon_, "Desk").size(), 3u);

    // Uploading settings needs the agreed folder name; elsewhere the switch is refused.
    std::filesystem::create_directories(dir_ / "plain");
    // A logon file with an empty Desk group in an ordinary folder.
    WriteFile(dir_ / "plain/UserData.ini", "[Desk]\r\n");
    UserAdminDialog other(session_->ini(), session_->texts(), dir_ / "plain", "Desk", window_.get());
    // The same hook returns a user with kUploadLists set, which this folder refuses with the
    // IDS_MUSTBELOGONFOLDER message.
    other.edit_user = dialog.edit_user;
    EXPECT_EQ(AnswerModal([&] { other.AddUser(); }),
              QString::fromStdString(session_->texts().UiText("IDS_MUSTBELOGONFOLDER")));
    // The refusal leaves the file with no users.
    EXPECT_TRUE(core::ListUsers(reread, dir_ / "plain", "Desk").empty());

    // users holds the four users read before the removal.
    UserPropertiesDialog properties(session_->texts(), users[0], false, window_.get());
    properties.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&properties));
    GrabFor(properties, "user_properties_dialog.png");
    QTest::keyClick(&properties, Qt::Key_Escape);
    EXPECT_EQ(properties.result(), QDialog::Rejected);
}

}  // namespace
}  // namespace kavio::shell
