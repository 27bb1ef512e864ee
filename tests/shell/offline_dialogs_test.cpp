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
#include "shell/thumbnail_browsing.h"
#include "shell_test_util.h"

namespace kavio::shell {
namespace {

namespace fs = std::filesystem;
namespace col = kavio::collections;

// Acts on the next modal window of the given class, once, from the event loop.
class OnModal {
public:
    OnModal(QString window_class, std::function<void(QWidget*)> act)
        : class_(std::move(window_class)), act_(std::move(act)) {
        timer_.setInterval(15);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || class_ != QLatin1String(modal->metaObject()->className())) return;
            timer_.stop();
            QPointer<QWidget> target(modal);
            QTimer::singleShot(0, [this, target] {
                if (target) act_(target);
                done_ = true;
            });
        });
        timer_.start();
    }
    bool done() const { return done_; }

private:
    QString class_;
    std::function<void(QWidget*)> act_;
    QTimer timer_;
    bool done_ = false;
};

// The folder below a resource that holds the copy of a source file's name.
std::string CopyFolder(const std::string& resource, const std::string& leaf) {
    for (const auto& e : fs::recursive_directory_iterator(resource))
        if (e.path().filename() == leaf) return e.path().parent_path().string();
    return {};
}

class OfflineDialogsTest : public kavio::testing::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        if (HasFatalFailure()) return;
        source_ = dir_ / "cd/Photos/2003";
        fs::create_directories(source_ + "/summer");
        for (const char* name : {"a.jpg", "b.jpg", "summer/c.jpg"}) {
            kavio::testing::WriteCaptionedJpeg(source_ + "/" + name, int(name[0]), "Head", std::string("Cap ") + name);
            if (HasFatalFailure()) return;
        }
        window_ = std::make_unique<MainWindow>(*session_);
        window_->resize(900, 600);
        folders_ = AttachFolderBrowser(*window_, *session_);
        folders_->ask_read_only = [] { return ReadOnlyAnswer{}; };
        AttachThumbnails(*window_, *folders_, *session_)->loader().is_active = [] { return true; };
        offline_ = AttachOffline(*window_, *folders_, *session_);
        window_->RefreshPanels();
        window_->RebuildMenus();
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    void TearDown() override {
        window_.reset();
        SessionTest::TearDown();
    }

    // Creates a resource through the dialog with the given title.
    bool CreateThroughDialog(const QString& title, bool* refused = nullptr) {
        OnModal fill(QStringLiteral("kavio::shell::OfflineResourceDialog"), [&](QWidget* w) {
            auto* d = qobject_cast<OfflineResourceDialog*>(w);
            d->path()->setText(QString::fromStdString(source_));
            d->title()->setText(title);
            d->location()->setText(QStringLiteral("Shelf 4, box 2"));
            d->added_by()->setText(QStringLiteral("Desk"));
            QTest::keyClick(d->title(), Qt::Key_Return);
        });
        std::unique_ptr<OnModal> refuse;
        if (refused) {
            // A refusal shows a message over the dialog; the dialog is then cancelled.
            refuse = std::make_unique<OnModal>(QStringLiteral("QMessageBox"), [&](QWidget* w) {
                *refused = true;
                QTest::keyClick(w, Qt::Key_Return);
                QTimer::singleShot(50, [] {
                    if (QWidget* d = QApplication::activeModalWidget()) QTest::keyClick(d, Qt::Key_Escape);
                });
            });
        }
        const bool ok = offline_->Create(window_.get(), {});
        EXPECT_TRUE(fill.done());
        return ok;
    }

    std::string source_;
    std::unique_ptr<MainWindow> window_;
    FolderBrowser* folders_ = nullptr;
    OfflineCommands* offline_ = nullptr;
};

TEST_F(OfflineDialogsTest, CreateListUpdateShowAndRemoveAResource) {
    ASSERT_TRUE(CreateThroughDialog(QStringLiteral("CD 1/2: Summer")));
    const std::string folder = offline_->Storage() + "/OffLine/CD 1_2_ Summer";
    // The copies keep the source's path below its disk's root.
    const std::string copies = CopyFolder(folder, "a.jpg");
    ASSERT_FALSE(copies.empty());
    EXPECT_TRUE(copies.ends_with("/cd/Photos/2003")) << copies;
    EXPECT_TRUE(fs::exists(copies + "/summer/c.jpg"));
    EXPECT_EQ(offline_->last_report().left(22), QStringLiteral("3 offline images made,"));

    // An update writes only the copy that is missing.
    fs::remove(copies + "/a.jpg");
    std::vector<col::OfflineRecord> all = offline_->Resources();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].location, "Shelf 4, box 2");
    ASSERT_TRUE(offline_->Update(window_.get(), all[0]));
    EXPECT_EQ(offline_->last_report().left(30), QStringLiteral("1 offline images made, 2 kept,"));

    // The list, its properties and Show, driven from the keyboard where it can be.
    OnModal list(QStringLiteral("kavio::shell::OfflineListDialog"), [&](QWidget* w) {
        auto* d = qobject_cast<OfflineListDialog*>(w);
        ASSERT_EQ(d->list()->topLevelItemCount(), 1);
        EXPECT_EQ(d->list()->topLevelItem(0)->text(2), QStringLiteral("3"));
        EXPECT_TRUE(d->grab().save(QString::fromStdString(kavio::testing::BinaryDir() + "/offline_list.png")));
        OnModal props(QStringLiteral("kavio::shell::OfflineResourceDialog"), [](QWidget* p) {
            auto* r = qobject_cast<OfflineResourceDialog*>(p);
            EXPECT_FALSE(r->path()->isEnabled());
            r->location()->setText(QStringLiteral("Archive room"));
            r->ok()->click();
        });
        d->title_button()->click();
        EXPECT_EQ(d->list()->topLevelItem(0)->text(1), QStringLiteral("Archive room"));
        QTest::keyClick(d->list(), Qt::Key_Return);  // Show
    });
    window_->RunCommand(core::cmd::kOffline);
    ASSERT_TRUE(list.done());
    browse::Browser* b = folders_->browser();
    EXPECT_EQ(b->current_record(), int(core::ConfigurationRecord::kOfflineRecord));
    EXPECT_EQ(b->list().count(), 3);
    EXPECT_EQ(window_->statusLine()->message()->text(), QStringLiteral("OFFLINE image on: Archive room"));

    // Remove asks first; No keeps the resource, Yes deletes it.
    all = offline_->Resources();
    ASSERT_EQ(all.size(), 1u);
    {
        OnModal no(QStringLiteral("QMessageBox"),
                   [](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::No)->click(); });
        EXPECT_FALSE(offline_->Remove(window_.get(), all[0]));
    }
    EXPECT_TRUE(fs::exists(folder));
    OnModal yes(QStringLiteral("QMessageBox"),
                [](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::Yes)->click(); });
    EXPECT_TRUE(offline_->Remove(window_.get(), all[0]));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(source_ + "/a.jpg"));
}

TEST_F(OfflineDialogsTest, TitlesThatNameNoFolderOfTheirOwnAreRefused) {
    for (const char* title : {"..", "."}) {
        SCOPED_TRACE(title);
        bool refused = false;
        EXPECT_FALSE(CreateThroughDialog(QString::fromLatin1(title), &refused));
        EXPECT_TRUE(refused);
    }
    EXPECT_TRUE(offline_->Resources().empty());
    EXPECT_TRUE(fs::exists(source_ + "/a.jpg"));
}

TEST_F(OfflineDialogsTest, AMovedMediumIsAskedForOnceAndCancelAllStopsAsking) {
    ASSERT_TRUE(CreateThroughDialog(QStringLiteral("Disk A")));
    const std::string copies = CopyFolder(offline_->Storage() + "/OffLine/Disk A", "a.jpg");
    ASSERT_FALSE(copies.empty());
    EXPECT_EQ(offline_->FindSourceImage(copies + "/a.jpg", false), source_ + "/a.jpg");

    // The medium moves: the dialog takes the new place.
    const std::string moved = dir_ / "mnt/usb";
    fs::create_directories(moved);
    fs::rename(dir_ / "cd/Photos", moved + "/Photos");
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
    offline_->BeginOperation();
    OnModal cancel_all(QStringLiteral("kavio::shell::SourceImageDialog"),
                       [](QWidget* w) { qobject_cast<SourceImageDialog*>(w)->cancel_all()->click(); });
    EXPECT_EQ(offline_->FindSourceImage(copies + "/a.jpg", true), std::nullopt);
    ASSERT_TRUE(cancel_all.done());
    OnModal not_again(QStringLiteral("kavio::shell::SourceImageDialog"),
                      [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    EXPECT_EQ(offline_->FindSourceImage(copies + "/b.jpg", true), std::nullopt);
    QTest::qWait(50);
    EXPECT_FALSE(not_again.done());
}

}  // namespace
}  // namespace kavio::shell
