// The offline-archive windows driven against real pictures: a resource made
// from the dialog, listed, filled up by an update, browsed as the offline
// view and removed; the medium asked for with Cancel and Cancel All.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <deque>
#include <filesystem>

#include "browse/browser.h"
#include "core/ui_texts.h"
#include "picture_fixtures.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/offline_commands.h"
#include "shell/offline_dialogs.h"
#include "shell/offline_wizard.h"
#include "shell/preview_window.h"
#include "shell/thumbnail_browsing.h"
#include "shell_test_util.h"
#include "window_fixtures.h"

namespace kavio::shell {
namespace {

namespace fs = std::filesystem;
namespace col = kavio::collections;

using kavio::testing::OnModal;

// The folder below a resource that holds the copy of a source file's name.
std::string CopyFolder(const std::string& resource, const std::string& leaf) {
    // Walks the whole tree below resource and returns the parent folder of the first entry named
    // leaf, or an empty string when there is none. The iterator's order is unspecified, so if
    // several entries match, any one of them may be the one returned.
    for (const auto& e : fs::recursive_directory_iterator(resource))
        if (e.path().filename() == leaf) return e.path().parent_path().string();
    return {};
}

// Builds a source tree of three captioned JPEGs under dir_/cd/Photos/2003, one of them in a summer
// sub-folder. It then opens the browser window with the offline commands attached; offline_ is set
// in OpenWindow's callback.
class OfflineDialogsTest : public kavio::testing::BrowserWindowTest {
protected:
    void SetUp() override {
        BrowserWindowTest::SetUp();
        // SetUp stops here if the base fixture failed fatally, because nothing below could work
        // without it.
        if (HasFatalFailure()) return;
        source_ = dir_ / "cd/Photos/2003";
        fs::create_directories(source_ + "/summer");
        for (const char* name : {"a.jpg", "b.jpg", "summer/c.jpg"}) {
            // The seed is the code of the name's first character, so a, b and s (for summer/c)
            // give three different colours, and each caption names its file.
            kavio::testing::WriteCaptionedJpeg(source_ + "/" + name, int(name[0]), "Head", std::string("Cap ") + name);
            // A failed ASSERT inside WriteCaptionedJpeg only returns from that helper, so the loop
            // has to check for a fatal failure itself.
            if (HasFatalFailure()) return;
        }
        OpenWindow(true, [this] { offline_ = AttachOffline(*window_, *folders_, *session_); });
    }

    // Walks the creation wizard from the keyboard: the typed source, the
    // title and texts, then Start. refused is set when the title page says no
    // (the wizard is then left with Escape).
    bool CreateThroughWizard(const QString& title, bool* refused = nullptr, bool update = false) {
        // The handler drives the wizard once Create below shows it modally, so it runs while
        // Create is still waiting.
        OnModal fill(QStringLiteral("kavio::shell::OfflineWizard"), [&](QWidget* w) {
            auto* wz = qobject_cast<OfflineWizard*>(w);
            EXPECT_EQ(wz->currentId(), OfflineWizard::kSourcePage);
            // Space switches the source to the typed path, so the folder on screen is not used.
            QTest::keyClick(wz->use_typed(), Qt::Key_Space);
            wz->path()->clear();
            QTest::keyClicks(wz->path(), QString::fromStdString(source_));
            // Return on the path moves on to the title page, which the next EXPECT confirms.
            QTest::keyClick(wz->path(), Qt::Key_Return);
            EXPECT_EQ(wz->currentId(), OfflineWizard::kTitlePage);
            QTest::keyClicks(wz->form()->title(), title);
            QTest::keyClicks(wz->form()->location(), QStringLiteral("Shelf 4, box 2"));
            QTest::keyClicks(wz->form()->added_by(), QStringLiteral("Desk"));
            // The update box is set directly rather than by a key. With it on, a title that
            // already exists is filled up instead of refused.
            wz->form()->update()->setChecked(update);
            QTest::keyClick(wz->form()->title(), Qt::Key_Return);
            // A refused title leaves the wizard on the title page with last_refusal set. Escape
            // then cancels it, so Create returns false.
            if (wz->currentId() != OfflineWizard::kConfirmPage) {
                if (refused) *refused = !wz->last_refusal().isEmpty();
                QTest::keyClick(wz, Qt::Key_Escape);
                return;
            }
            // The summary is copied now because the wizard is gone once Create returns.
            wizard_summary_ = wz->summary()->text();
            QTest::keyClick(wz->currentPage(), Qt::Key_Return);  // Start
        });
        // A refusal shows a message over the wizard.
        OnModal refuse(QStringLiteral("QMessageBox"), [](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); });
        const bool ok = offline_->Create(window_.get(), {});
        // done() confirms that the wizard handler actually ran.
        EXPECT_TRUE(fill.done());
        return ok;
    }

    // Holds the confirm page's text from the last wizard run that reached Start; runs that ended
    // otherwise leave it unchanged.
    QString wizard_summary_;
    std::string source_;
    OfflineCommands* offline_ = nullptr;
};

TEST_F(OfflineDialogsTest, CreateListUpdateShowAndRemoveAResource) {
    ASSERT_TRUE(CreateThroughWizard(QStringLiteral("CD 1/2: Summer")));
    // The folder name is the title with '/' and ':' changed to '_', so "CD 1/2: Summer" becomes
    // "CD 1_2_ Summer".
    const std::string folder = offline_->Storage() + "/OffLine/CD 1_2_ Summer";
    // The copies keep the source's path below its disk's root.
    const std::string copies = CopyFolder(folder, "a.jpg");
    ASSERT_FALSE(copies.empty());
    EXPECT_TRUE(copies.ends_with("/cd/Photos/2003")) << copies;
    EXPECT_TRUE(fs::exists(copies + "/summer/c.jpg"));
    // Only the report's first 22 characters are compared: the count of 3 images and the comma
    // after it.
    EXPECT_EQ(offline_->last_report().left(22), QStringLiteral("3 offline images made,"));

    // An update writes only the copy that is missing.
    fs::remove(copies + "/a.jpg");
    // The one record carries the location typed into the wizard.
    std::vector<col::OfflineRecord> all = offline_->Resources();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].location, "Shelf 4, box 2");
    // With a.jpg deleted, Update makes one copy and keeps two, as the first 30 characters of the
    // report show.
    ASSERT_TRUE(offline_->Update(window_.get(), all[0]));
    EXPECT_EQ(offline_->last_report().left(30), QStringLiteral("1 offline images made, 2 kept,"));

    // The list, its properties and Show, driven from the keyboard where it can be.
    OnModal list(QStringLiteral("kavio::shell::OfflineListDialog"), [&](QWidget* w) {
        auto* d = qobject_cast<OfflineListDialog*>(w);
        // A failed ASSERT here leaves only the handler; the list dialog stays open.
        ASSERT_EQ(d->list()->topLevelItemCount(), 1);
        // Column 2 holds the image count, 3 here.
        EXPECT_EQ(d->list()->topLevelItem(0)->text(2), QStringLiteral("3"));
        EXPECT_TRUE(d->grab().save(QString::fromStdString(kavio::testing::BinaryDir() + "/offline_list.png")));
        OnModal props(QStringLiteral("kavio::shell::OfflineResourceDialog"), [](QWidget* p) {
            auto* r = qobject_cast<OfflineResourceDialog*>(p);
            // The properties dialog shows the path and the update box disabled; only fields such
            // as the location are edited.
            EXPECT_FALSE(r->path()->isEnabled());
            EXPECT_FALSE(r->form()->update()->isEnabled());
            EXPECT_TRUE(
                r->grab().save(QString::fromStdString(kavio::testing::BinaryDir() + "/offline_properties.png")));
            r->form()->location()->setText(QStringLiteral("Archive room"));
            r->ok()->click();
        });
        // The click returns once the properties dialog, answered by props, has closed, and column
        // 1 then shows the new location.
        d->title_button()->click();
        EXPECT_EQ(d->list()->topLevelItem(0)->text(1), QStringLiteral("Archive room"));
        // Show also closes the list, which lets RunCommand below return.
        QTest::keyClick(d->list(), Qt::Key_Return);  // Show
    });
    window_->RunCommand(core::cmd::kOffline);
    ASSERT_TRUE(list.done());
    browse::Browser* b = folders_->browser();
    // Show switches the browser to the offline configuration record with the 3 copies, and the
    // status line names the medium by its new location.
    EXPECT_EQ(b->current_record(), int(core::ConfigurationRecord::kOfflineRecord));
    EXPECT_EQ(b->list().count(), 3);
    EXPECT_EQ(window_->statusLine()->message()->text(), QStringLiteral("OFFLINE image on: Archive room"));

    // Remove asks first; No keeps the resource, Yes deletes it.
    all = offline_->Resources();
    ASSERT_EQ(all.size(), 1u);
    {
        // The braces end the No handler before the Yes handler is made, so each Remove meets only
        // its own answer.
        OnModal no(QStringLiteral("QMessageBox"),
                   [](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::No)->click(); });
        EXPECT_FALSE(offline_->Remove(window_.get(), all[0]));
    }
    EXPECT_TRUE(fs::exists(folder));
    OnModal yes(QStringLiteral("QMessageBox"),
                [](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::Yes)->click(); });
    EXPECT_TRUE(offline_->Remove(window_.get(), all[0]));
    // Remove deletes the resource folder and leaves the source pictures in place.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(source_ + "/a.jpg"));
}

TEST_F(OfflineDialogsTest, TitlesThatNameNoFolderOfTheirOwnAreRefused) {
    // Both titles would name the storage folder itself or its parent, so each is refused and no
    // resource is made.
    for (const char* title : {"..", "."}) {
        SCOPED_TRACE(title);
        bool refused = false;
        EXPECT_FALSE(CreateThroughWizard(QString::fromLatin1(title), &refused));
        EXPECT_TRUE(refused);
    }
    EXPECT_TRUE(offline_->Resources().empty());
    EXPECT_TRUE(fs::exists(source_ + "/a.jpg"));
}

TEST_F(OfflineDialogsTest, TheWizardTakesTheFolderOnScreenCountsAndFillsUpOnlyWithUpdate) {
    // With the source on screen, the wizard offers it first and keeps the typed path disabled.
    ASSERT_TRUE(folders_->BrowsePath(source_));
    // The folder on screen is offered first; Return walks the pages.
    OnModal first(QStringLiteral("kavio::shell::OfflineWizard"), [&](QWidget* w) {
        auto* wz = qobject_cast<OfflineWizard*>(w);
        EXPECT_TRUE(wz->use_current()->isChecked());
        EXPECT_FALSE(wz->path()->isEnabled());
        QTest::keyClick(wz->currentPage(), Qt::Key_Return);
        ASSERT_EQ(wz->currentId(), OfflineWizard::kTitlePage);
        // Next waits for a title.
        EXPECT_FALSE(wz->button(QWizard::NextButton)->isEnabled());
        QTest::keyClicks(wz->form()->title(), QStringLiteral("Disk B"));
        // The destination label follows the typing: the storage folder's OffLine folder plus the
        // title.
        EXPECT_TRUE(wz->destination()->text().endsWith(QStringLiteral("/OffLine/Disk B")));
        EXPECT_TRUE(wz->grab().save(QString::fromStdString(kavio::testing::BinaryDir() + "/offline_wizard_title.png")));
        QTest::keyClick(wz->form()->title(), Qt::Key_Return);
        ASSERT_EQ(wz->currentId(), OfflineWizard::kConfirmPage);
        // The count includes the sub-folder: a, b and summer/c make 3.
        EXPECT_TRUE(wz->summary()->text().contains(QStringLiteral("Images found: 3 (with sub-folders)")));
        EXPECT_TRUE(wz->grab().save(QString::fromStdString(kavio::testing::BinaryDir() + "/offline_wizard.png")));
        // Back keeps what was typed.
        wz->back();
        EXPECT_EQ(wz->form()->title()->text(), QStringLiteral("Disk B"));
        wz->next();
        QTest::keyClick(wz->currentPage(), Qt::Key_Return);
    });
    ASSERT_TRUE(offline_->Create(window_.get(), {}));
    ASSERT_TRUE(first.done());
    const std::string copies = CopyFolder(offline_->Storage() + "/OffLine/Disk B", "a.jpg");
    ASSERT_FALSE(copies.empty());
    std::vector<col::OfflineRecord> all = offline_->Resources();
    ASSERT_EQ(all.size(), 1u);
    // The record keeps the browsed source path and the number of images found.
    EXPECT_EQ(all[0].source_path, source_);
    EXPECT_EQ(all[0].images_found, 3);

    // The same title again is refused unless it updates; the update makes only what is missing.
    fs::remove(copies + "/summer/c.jpg");
    // Noting a.jpg's write time lets the check below prove that the update did not rewrite it,
    // while the deleted c.jpg is made again.
    const auto kept = fs::last_write_time(copies + "/a.jpg");
    bool refused = false;
    // The same title without update is refused; with update it is accepted, and the summary counts
    // 2 copies already there and 1 to make.
    EXPECT_FALSE(CreateThroughWizard(QStringLiteral("Disk B"), &refused));
    EXPECT_TRUE(refused);
    ASSERT_TRUE(CreateThroughWizard(QStringLiteral("Disk B"), nullptr, true));
    EXPECT_TRUE(wizard_summary_.contains(QStringLiteral("Offline images there already: 2, to make: 1")))
        << wizard_summary_.toStdString();
    EXPECT_EQ(offline_->last_report().left(30), QStringLiteral("1 offline images made, 2 kept,"));
    EXPECT_TRUE(fs::exists(copies + "/summer/c.jpg"));
    EXPECT_EQ(fs::last_write_time(copies + "/a.jpg"), kept);
    // Still one resource, since the update fills up the existing one.
    EXPECT_EQ(offline_->Resources().size(), 1u);
}

TEST_F(OfflineDialogsTest, APreviewOfAnOfflineCopyNamesItsMediumAndTakesTheOriginalsPixels) {
    ASSERT_TRUE(CreateThroughWizard(QStringLiteral("Disk C")));
    // ServePreviews links the offline commands to the preview manager, so a preview of a copy can
    // be read from the original.
    offline_->ServePreviews(thumbs_->previews());
    std::vector<col::OfflineRecord> all = offline_->Resources();
    ASSERT_EQ(all.size(), 1u);
    // Show lists the copies as offline entries. a.jpg is found by its path because the list order
    // is not assumed.
    ASSERT_TRUE(offline_->Show(all[0]));
    browse::Browser* b = folders_->browser();
    ASSERT_EQ(b->list().count(), 3);
    int a = -1;
    for (int i = 0; i < b->list().count(); ++i) {
        EXPECT_TRUE(b->list()[i].offline) << b->list()[i].path;
        if (b->list()[i].path.ends_with("/a.jpg")) a = i;
    }
    ASSERT_GE(a, 0);

    // The copy holds only a thumbnail: the preview is the original's, found without asking.
    PreviewWindow* w = thumbs_->previews().Open(a);
    ASSERT_NE(w, nullptr);
    // 320 x 240 is the size of the original picture, so the preview came from the source and not
    // from the copy.
    EXPECT_EQ(w->image().size(), QSize(320, 240));
    EXPECT_TRUE(w->CaptionText().startsWith(QStringLiteral("OFFLINE image on: Shelf 4, box 2")))
        << w->CaptionText().toStdString();
    EXPECT_TRUE(w->grab().save(QString::fromStdString(kavio::testing::BinaryDir() + "/offline_preview.png")));

    // Switched off, the copy's own thumbnail is shown; its 100 % view needs the
    // original, and a medium that moved is asked for.
    offline_->SetFindOriginal(false);
    ASSERT_TRUE(w->ShowEntry(a));
    // 200 is the width of the copy's stored thumbnail, while picture_size still reports the
    // original's 320 x 240.
    EXPECT_EQ(w->image().width(), 200);
    EXPECT_EQ(w->picture_size(), QSize(320, 240));
    // Renaming cd to cd2 moves the medium away. The 100 % view then asks through
    // SourceImageDialog, which is answered with the moved path.
    fs::rename(dir_ / "cd", dir_ / "cd2");
    const std::string moved = dir_ / "cd2/Photos/2003/a.jpg";
    OnModal where(QStringLiteral("kavio::shell::SourceImageDialog"), [&](QWidget* d) {
        auto* ask = qobject_cast<SourceImageDialog*>(d);
        ask->path()->setText(QString::fromStdString(moved));
        QTest::keyClick(ask->path(), Qt::Key_Return);
    });
    w->ShowActualSize(true);
    ASSERT_TRUE(where.done());
    // The full image decodes asynchronously, so the check polls for up to 10 seconds.
    EXPECT_TRUE(kavio::testing::WaitUntil([&] { return w->full_image().size() == QSize(320, 240); }, 10000));
    // The next picture is looked for where the medium was found: no question.
    const int next = (a + 1) % b->list().count();
    // If the dialog did appear, Escape closes it and done() becomes true, which the check below
    // catches.
    OnModal not_asked(QStringLiteral("kavio::shell::SourceImageDialog"),
                      [](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); });
    ASSERT_TRUE(w->ShowEntry(next));
    EXPECT_TRUE(kavio::testing::WaitUntil([&] { return !w->full_image().isNull(); }, 10000));
    EXPECT_FALSE(not_asked.done());
    thumbs_->previews().CloseAll();
}

TEST_F(OfflineDialogsTest, AMovedMediumIsAskedForOnceAndCancelAllStopsAsking) {
    ASSERT_TRUE(CreateThroughWizard(QStringLiteral("Disk A")));
    const std::string copies = CopyFolder(offline_->Storage() + "/OffLine/Disk A", "a.jpg");
    ASSERT_FALSE(copies.empty());
    // The first lookup, with asking off (false), finds the source from the copy's path while the
    // medium is still in place.
    EXPECT_EQ(offline_->FindSourceImage(copies + "/a.jpg", false), source_ + "/a.jpg");

    // The medium moves: the dialog takes the new place.
    const std::string moved = dir_ / "mnt/usb";
    fs::create_directories(moved);
    fs::rename(dir_ / "cd/Photos", moved + "/Photos");
    // After the move, the lookup without asking finds nothing. With asking allowed (true), the
    // path typed into the dialog is returned.
    EXPECT_EQ(offline_->FindSourceImage(copies + "/b.jpg", false), std::nullopt);
    OnModal where(QStringLiteral("kavio::shell::SourceImageDialog"), [&](QWidget* w) {
        auto* d = qobject_cast<SourceImageDialog*>(w);
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Offline Image is not available"));
        d->path()->setText(QString::fromStdString(moved + "/Photos/2003/b.jpg"));
        QTest::keyClick(d->path(), Qt::Key_Return);
    });
    EXPECT_EQ(offline_->FindSourceImage(copies + "/b.jpg", true), moved + "/Photos/2003/b.jpg");

    // Gone altogether: Cancel All answers for the rest of the operation.
    fs::remove_all(moved);
    // BeginOperation starts the span for which a Cancel All answer holds.
    offline_->BeginOperation();
    OnModal cancel_all(QStringLiteral("kavio::shell::SourceImageDialog"),
                       [](QWidget* w) { qobject_cast<SourceImageDialog*>(w)->cancel_all()->click(); });
    EXPECT_EQ(offline_->FindSourceImage(copies + "/a.jpg", true), std::nullopt);
    ASSERT_TRUE(cancel_all.done());
    OnModal not_again(QStringLiteral("kavio::shell::SourceImageDialog"),
                      [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    // In the same operation, b gets no dialog. Escape is only there so that a dialog, if it did
    // appear, would not block.
    EXPECT_EQ(offline_->FindSourceImage(copies + "/b.jpg", true), std::nullopt);
    // qWait(50) gives a late dialog time to show before done() is checked.
    QTest::qWait(50);
    EXPECT_FALSE(not_again.done());
}

}  // namespace
}  // namespace kavio::shell
