// The file-operation commands in the browser window: their dialogs grabbed
// offscreen, and Delete, Copy/Move, Rename and Send run through the
// registered commands with the dialogs and questions answered by the test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QDir>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "browse/browser.h"
#include "core/ui_texts.h"
#include "fileops/history.h"
#include "imaging/jpeg_codec.h"
#include "metadata/caption_file.h"
#include "output/drop_record.h"
#include "shell/drop_view.h"
#include "shell/file_ops_commands.h"
#include "shell/file_ops_dialogs.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/thumbnail_browsing.h"
#include "shell/thumbnail_loader.h"
#include "shell/thumbnail_view.h"
#include "shell_test_util.h"

namespace kavio::shell {
namespace {

using kavio::testing::App;
using kavio::testing::BinaryDir;

// Writes a flat grey 64 by 48 JPEG, then saves an IPTC record for it with field 105 set to the
// given text.
void WriteJpeg(const std::string& path, const std::string& headline) {
    const int w = 64, h = 48;
    std::vector<std::uint8_t> rows(imaging::RowStride(w, 3) * h, 120);
    std::string jpeg;
    ASSERT_TRUE(imaging::EncodeJpeg(rows.data(), w, h, 3, 300, 90, {}, &jpeg));
    std::ofstream(path, std::ios::binary) << jpeg;
    metadata::IptcRecord record;
    metadata::IptcSetField(record, 105, headline);
    std::string error;
    ASSERT_TRUE(metadata::TextSave(path, record, {}, &error)) << error;
}

// lstat does not follow symbolic links, so a link counts as existing even when its target is gone.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Number of history lines in the caption read back from the file on disk.
std::size_t HistoryCount(const std::string& path) {
    metadata::IptcRecord r;
    metadata::ReadCaption(path, r);
    return fileops::HistoryLines(r).size();
}

// Saves a grab of the widget under the build folder, for a look by eye.
void Grab(QWidget& w, const char* name) {
    // adjustSize before show gives the grab the widget's preferred size; processEvents lets layout
    // and painting finish first.
    w.adjustSize();
    w.show();
    QApplication::processEvents();
    const QString dir = QString::fromStdString(BinaryDir() + "/grabs");
    QDir().mkpath(dir);
    const QString file = dir + "/" + name + ".png";
    ASSERT_TRUE(w.grab().save(file)) << file.toStdString();
    w.hide();
}

// Session fixture with a Pics view folder holding three pictures plus a.txt, and a Desk output
// folder. The browser window, folder browser, thumbnails and file operations are attached afresh
// on each SetUp, and every question is recorded and answered with answer.
class FileOpsTest : public kavio::testing::SessionTest {
protected:
    void PrepareFolder() override {
        std::filesystem::create_directories(dir_ / "pics");
        std::filesystem::create_directories(dir_ / "out");
        WriteJpeg(dir_ / "pics/a.jpg", "First");
        WriteJpeg(dir_ / "pics/b.jpg", "Second");
        WriteJpeg(dir_ / "pics/c.jpg", "Third");
        // a.txt is the companion of a.jpg and is expected to follow it through delete, rename and
        // send.
        std::ofstream(dir_ / "pics/a.txt") << "notes";
    }
    void SetUp() override {
        SessionTest::SetUp();
        // A failure in the base set-up leaves no session to configure.
        if (HasFatalFailure()) return;
        core::ConfigurationRecord& r = session_->configuration().record();
        r.view[1] = core::FolderRecord{};
        r.view[1].name = "Pics";
        r.view[1].path = dir_ / "pics";
        // View slot 1 includes companions and allows deletion.
        r.view[1].flags = core::FolderRecord::kNewViewFlags | core::FolderRecord::kHideExtensions |
                          core::FolderRecord::kIncludeCompanions | core::FolderRecord::kAllowDelete;
        r.output[1] = core::FolderRecord{};
        r.output[1].name = "Desk";
        r.output[1].path = dir_ / "out";
        // Output slot 1, the one the send tests use, asks for a name.
        r.output[1].flags = core::FolderRecord::kOutAskName;
        r.sort_order = browse::kSortNameAscending;
        window = std::make_unique<MainWindow>(*session_);
        folders = AttachFolderBrowser(*window, *session_);
        // The read-only question gets a default ReadOnlyAnswer, so no dialog opens.
        folders->ask_read_only = [] { return ReadOnlyAnswer{}; };
        thumbs = AttachThumbnails(*window, *folders, *session_);
        ops = AttachFileOperations(*window, *folders, *thumbs, *session_);
        ops->ask = [this](const QString&, const QString& text, QMessageBox::StandardButtons) {
            questions << text;
            return answer;
        };
        // Opens view slot 1; the short wait lets the browser list the folder before the checks.
        window->RunCommand(core::cmd::kOpenFolder + 1);
        QTest::qWait(50);
        ASSERT_NE(folders->browser(), nullptr);
        folders->browser()->hidden_extensions = {".txt"};
        // With .txt hidden, only the three pictures are entries.
        ASSERT_EQ(folders->browser()->list().count(), 3);
    }
    void TearDown() override {
        // The window was built on the session, so it is destroyed before the session is torn down.
        window.reset();
        SessionTest::TearDown();
    }
    // Unmarks everything first, so the marked set is exactly the names given, marked in the order
    // listed; the thumbnail drag test relies on that order.
    void Mark(std::initializer_list<const char*> names) {
        browse::Browser& b = *folders->browser();
        b.UnmarkAll();
        for (const char* n : names) b.Mark(b.FindEntry(dir_ / ("pics/" + std::string(n))));
    }
    std::string Pic(const char* name) { return dir_ / ("pics/" + std::string(name)); }
    std::string Out(const char* name) { return dir_ / ("out/" + std::string(name)); }

    std::unique_ptr<MainWindow> window;
    FolderBrowser* folders = nullptr;
    ThumbnailBrowsing* thumbs = nullptr;
    FileOperations* ops = nullptr;
    QStringList questions;
    // Yes unless a test sets another answer before the call that asks.
    QMessageBox::StandardButton answer = QMessageBox::Yes;
};

// Builds the copy, rename and send dialogs without running them and grabs each, then opens the
// drop view on two marked pictures.
TEST_F(FileOpsTest, DialogsGrabbedOffscreen) {
    const core::UiTexts& texts = session_->texts();
    CopyDialog copy(texts, {"/photos/incoming", "[ Pics ]   /photos/pics"}, "/photos/incoming", "a.jpg", true, true);
    Grab(copy, "copy_dialog");
    RenameDialog rename(texts, "a.jpg", true);
    Grab(rename, "rename_dialog");
    SendDialogSetup setup;
    setup.output_name = "Desk";
    setup.output_flags = core::FolderRecord::kOutAskNamePrefix | core::FolderRecord::kOutSubfolderChoice |
                         core::FolderRecord::kOutUserTemplate | core::FolderRecord::kOutNotesAndPriority |
                         core::FolderRecord::kOutCheckFields;
    setup.name = "a";
    setup.prefixes = {"SPO", "", ""};
    setup.prefix_items = {QStringList{"Sport=SPO", "News=NEW"}, QStringList{}, QStringList{}};
    setup.separators = {'_', '-', '\0'};
    setup.subfolders = {"Monday", "Tuesday"};
    setup.templates = {"Agency"};
    setup.priorities = {"1 - Urgent", "5 - Normal"};
    setup.caption = "Harbour at dawn";
    setup.required_filled = false;
    setup.several = true;
    SendDialog send(texts, setup);
    // The prefix SPO, the first separator '_' and the name a make the proposed name.
    EXPECT_EQ(send.new_name(), "SPO_a");
    EXPECT_EQ(send.windowTitle(), "Copy file > Desk");
    Grab(send, "send_dialog");
    Mark({"a.jpg", "b.jpg"});
    window->RunCommand(core::cmd::kDropView);
    ASSERT_NE(ops->drop_view(), nullptr);
    EXPECT_EQ(ops->drop_view()->count(), 2);
    Grab(*ops->drop_view(), "drop_view");
}

// A must-have prefix makes OK refuse with a message, keeping the dialog open until a prefix is
// set.
TEST_F(FileOpsTest, SendDialogRefusesWithoutPrefixOrRequiredFields) {
    SendDialogSetup setup;
    setup.output_name = "Desk";
    setup.output_flags = core::FolderRecord::kOutAskPrefix | core::FolderRecord::kOutMustHavePrefix;
    setup.name = "a";
    SendDialog send(session_->texts(), setup);
    QStringList told;
    send.tell = [&](const QString& t) { told << t; };
    send.ok_button()->click();
    EXPECT_EQ(send.result(), QDialog::Rejected);
    EXPECT_EQ(told, QStringList{"A Prefix must be set!"});
    send.prefix_box(1)->setEditText("X");
    send.ok_button()->click();
    EXPECT_EQ(send.result(), QDialog::Accepted);
    EXPECT_EQ(send.new_name(), "Xa");  // no separator is set
}

TEST_F(FileOpsTest, DeleteSendsPicturesAndCompanionsToTheTrashAfterAsking) {
    const std::string data = dir_ / "xdg";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    Mark({"a.jpg", "b.jpg"});
    EXPECT_TRUE(window->commands().Enabled(1024));
    answer = QMessageBox::No;
    // Answered No, the command deletes nothing; its one question counts only the two pictures.
    window->RunCommand(1024);
    EXPECT_TRUE(Exists(Pic("a.jpg")));
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], "Move the 2 marked images to the Trash?");
    answer = QMessageBox::Yes;
    // Three files go, the two pictures and a.txt along with a.jpg; the trash keeps files and their
    // .trashinfo records in separate folders.
    EXPECT_EQ(ops->DeleteMarked(), 3);
    EXPECT_FALSE(Exists(Pic("a.jpg")));
    EXPECT_FALSE(Exists(Pic("a.txt")));
    EXPECT_FALSE(Exists(Pic("b.jpg")));
    EXPECT_TRUE(Exists(data + "/Trash/files/a.txt"));
    EXPECT_TRUE(Exists(data + "/Trash/info/a.jpg.trashinfo"));
    ::unsetenv("XDG_DATA_HOME");
}

TEST_F(FileOpsTest, CopyWithOkAllNumbersTheCopiesAndAddsHistoryLines) {
    Mark({"b.jpg", "c.jpg"});
    int dialogs = 0;
    // OK All applies the first dialog's answers to every marked picture, so the dialog runs once
    // and the numbered names count up from 001.
    ops->run_copy_dialog = [&](CopyDialog& d) {
        ++dialogs;
        d.folder_box()->setEditText(QString::fromStdString(dir_ / "new/folder"));
        d.name_edit()->setText("day");
        d.numbered_box()->setChecked(true);
        d.move_box()->setChecked(false);
        return LoopAnswer::kOkAll;
    };
    answer = QMessageBox::Ok;  // create the folder
    EXPECT_EQ(ops->CopyMarked(), 2);
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(Exists(dir_ / "new/folder/day001.jpg"));
    EXPECT_TRUE(Exists(dir_ / "new/folder/day002.jpg"));
    // The source gains one history line; the copy gets none.
    EXPECT_EQ(HistoryCount(Pic("b.jpg")), 1u);
    EXPECT_EQ(HistoryCount(dir_ / "new/folder/day001.jpg"), 0u);
    // The target folder is remembered as entry 1 of the last folders.
    EXPECT_EQ(session_->configuration().ReadLastFolders()[1], dir_ / "new/folder");

    // Into the picture's own folder under its own name: refused, and the dialog comes back.
    Mark({"c.jpg"});
    int rounds = 0;
    // The first round aims at the picture's own folder and is refused. The second round cancels,
    // so the dialog runs twice and nothing is copied.
    ops->run_copy_dialog = [&](CopyDialog& d) {
        if (++rounds > 1) return LoopAnswer::kCancel;
        d.folder_box()->setEditText(QString::fromStdString(dir_ / "pics"));
        return LoopAnswer::kOk;
    };
    questions.clear();
    EXPECT_EQ(ops->CopyMarked(), 0);
    EXPECT_EQ(questions, QStringList{"Cannot copy to the original location with same file name."});
    EXPECT_EQ(rounds, 2);
}

// Renaming takes the companion along; renaming onto a name already taken is refused with a message
// and leaves the file where it was.
TEST_F(FileOpsTest, RenameTakesTheCompanionAndRefusesATakenName) {
    Mark({"a.jpg"});
    ops->run_rename_dialog = [](RenameDialog& d) {
        d.name_edit()->setText("harbour");
        return LoopAnswer::kOk;
    };
    EXPECT_EQ(ops->RenameMarked(), 1);
    EXPECT_TRUE(Exists(Pic("harbour.jpg")));
    EXPECT_TRUE(Exists(Pic("harbour.txt")));
    Mark({"b.jpg"});
    ops->run_rename_dialog = [](RenameDialog& d) {
        d.name_edit()->setText("c");
        return LoopAnswer::kOk;
    };
    EXPECT_EQ(ops->RenameMarked(), 0);
    EXPECT_EQ(questions.back(), "c.jpg already exists!");
    EXPECT_TRUE(Exists(Pic("b.jpg")));
}

TEST_F(FileOpsTest, SendThroughTheDialogCopiesUnderTheNewNameAndAsksBeforeReplacing) {
    Mark({"a.jpg"});
    ops->run_send_dialog = [](SendDialog& d) {
        d.name_edit()->setText("front page");
        return LoopAnswer::kOk;
    };
    // kSendToFirst + 1 sends to output slot 1, Desk. The copy carries the companion under the new
    // name and adds one history line to the source.
    EXPECT_EQ(window->commands().Run(core::cmd::kSendToFirst + 1), true);
    EXPECT_TRUE(Exists(Out("front page.jpg")));
    EXPECT_TRUE(Exists(Out("front page.txt")));
    EXPECT_EQ(HistoryCount(Pic("a.jpg")), 1u);
    answer = QMessageBox::No;
    // Sending again under the same name asks to replace; answered No, nothing is sent.
    EXPECT_EQ(ops->SendMarked(1), 0);
    EXPECT_TRUE(questions.back().endsWith("already exists!\nDo you want to replace it?"))
        << questions.back().toStdString();
}

// Drag data for two files holds their URLs and a fixed-size drop record, and the same record is
// written to KVDROP.DAT in a kavio folder under the runtime folder.
TEST_F(FileOpsTest, ADragCarriesTheFilesAndTheRecordAndLeavesTheDropFile) {
    const std::string runtime = dir_ / "run";
    std::filesystem::create_directories(runtime);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    Mark({"a.jpg", "b.jpg"});
    window->RunCommand(core::cmd::kDropView);
    std::string record;
    std::unique_ptr<QMimeData> data(ops->drop_view()->MakeDragData({Pic("a.jpg"), Pic("b.jpg")}, &record));
    ASSERT_EQ(data->urls().size(), 2);
    EXPECT_EQ(data->urls()[0].toLocalFile().toStdString(), Pic("a.jpg"));
    const QByteArray bytes = data->data(QString::fromLatin1(output::kDropRecordMimeType.data()));
    ASSERT_EQ(bytes.size(), static_cast<int>(output::kDropRecordSize));
    // The test expects the first path to start at byte 40 of the record.
    EXPECT_EQ(bytes.mid(40, static_cast<int>(Pic("a.jpg").size())).toStdString(), Pic("a.jpg"));
    std::ifstream in(runtime + "/kavio/KVDROP.DAT", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file, record);
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(FileOpsTest, ADragFromTheThumbnailsCarriesTheMarkedSetInMarkingOrder) {
    const std::string runtime = dir_ / "run";
    std::filesystem::create_directories(runtime);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    window->resize(900, 700);
    window->show();
    QApplication::processEvents();
    Mark({"c.jpg", "a.jpg"});
    std::vector<std::string> files;
    QByteArray record;
    int drags = 0;
    // Stands in for the real drag. It takes the data, records its files and drop record, deletes
    // it and reports no action.
    ops->run_drag = [&](QMimeData* data) {
        ++drags;
        for (const QUrl& url : data->urls()) files.push_back(url.toLocalFile().toStdString());
        record = data->data(QString::fromLatin1(output::kDropRecordMimeType.data()));
        delete data;
        return Qt::IgnoreAction;
    };
    ThumbnailView* view = folders->view();
    const QPoint at = view->CellRect(folders->browser()->FindEntry(Pic("a.jpg"))).center();
    ASSERT_FALSE(at.isNull());
    // Press on a.jpg's cell, one move with the left button held, then release at the target.
    auto drag_to = [&](QPoint to) {
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, at);
        QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(view->mapToGlobal(to)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, to);
    };
    // A twitch of the hand is a click, not a drag; a real move drags the whole marked set.
    drag_to(at + QPoint(1, 0));
    EXPECT_EQ(drags, 0);
    // The short move counts as a click on a.jpg, which leaves one picture marked.
    EXPECT_EQ(folders->browser()->MarkedCount(), 1);
    Mark({"c.jpg", "a.jpg"});
    drag_to(at + QPoint(40, 0));
    ASSERT_EQ(drags, 1);
    // Files come in marking order, c before a, even though the drag began on a.
    EXPECT_EQ(files, (std::vector<std::string>{Pic("c.jpg"), Pic("a.jpg")}));
    ASSERT_EQ(record.size(), static_cast<int>(output::kDropRecordSize));
    EXPECT_EQ(record.mid(40, static_cast<int>(Pic("c.jpg").size())).toStdString(), Pic("c.jpg"));
    // A drag leaves the marks as they were.
    EXPECT_EQ(folders->browser()->MarkedCount(), 2);
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace kavio::shell
