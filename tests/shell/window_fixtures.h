// What the dialog tests over a real main window share: the window with its
// folder browser over a prepared session, the "Desk" view on a folder of
// captioned pictures, and a script that answers the modal windows as they
// come up.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "browse/browser.h"
#include "core/ui_texts.h"
#include "metadata/caption_file.h"
#include "metadata/iptc_record.h"
#include "picture_fixtures.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/thumbnail_browsing.h"
#include "shell_test_util.h"

namespace kavio::testing {

// Answers the modal windows that come up, one step per window, in order. A
// step waits for a window of its class, so a parent that shows for a moment
// between two of its child windows takes no step.
class ModalScript {
public:
    struct Step {
        QString window_class;
        std::function<void(QWidget*)> act;
    };
    explicit ModalScript(std::deque<Step> steps) : steps_(std::move(steps)) {
        timer_.setInterval(15);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || modal == last_ || steps_.empty()) return;
            if (steps_.front().window_class != QLatin1String(modal->metaObject()->className())) return;
            last_ = modal;
            Step step = std::move(steps_.front());
            steps_.pop_front();
            titles_.push_back(modal->windowTitle());
            if (auto* box = qobject_cast<QMessageBox*>(modal)) texts_.push_back(box->text());
            // A step may open the next window and wait in it; the poll must go on meanwhile.
            QPointer<QWidget> target(modal);
            QTimer::singleShot(0, [act = step.act, target] {
                if (target) act(target);
            });
        });
        timer_.start();
    }
    bool done() const { return steps_.empty(); }
    const QStringList& titles() const { return titles_; }
    const QStringList& texts() const { return texts_; }

private:
    QTimer timer_;
    std::deque<Step> steps_;
    QPointer<QWidget> last_;
    QStringList titles_, texts_;
};

// Acts on the next modal window of the given class, once.
class OnModal : public ModalScript {
public:
    OnModal(QString window_class, std::function<void(QWidget*)> act)
        : ModalScript({{std::move(window_class), std::move(act)}}) {}
};

// A main window over the session with its folder browser, and thumbnails
// where the test needs them; the commands under test are attached by the test.
class BrowserWindowTest : public SessionTest {
protected:
    // View 1 ("Desk") shows folder, sorted by name; kOpenFolder + 1 opens it.
    void SetDesk(const std::string& folder) {
        core::ConfigurationRecord& r = session_->configuration().record();
        r.view[1] = core::FolderRecord{};
        r.view[1].name = "Desk";
        r.view[1].path = folder;
        r.sort_order = browse::kSortNameAscending;
    }
    // Builds and shows the window; attach adds the commands under test before
    // the menus are built.
    void OpenWindow(bool thumbnails, const std::function<void()>& attach) {
        window_ = std::make_unique<shell::MainWindow>(*session_);
        window_->resize(900, 600);
        folders_ = shell::AttachFolderBrowser(*window_, *session_);
        folders_->ask_read_only = [] { return shell::ReadOnlyAnswer{}; };
        if (thumbnails) {
            thumbs_ = shell::AttachThumbnails(*window_, *folders_, *session_);
            thumbs_->loader().is_active = [] { return true; };
        }
        attach();
        window_->RefreshPanels();
        window_->RebuildMenus();
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    // Opens the Desk, which must list count pictures.
    void OpenDesk(int count) {
        ASSERT_TRUE(window_->RunCommand(core::cmd::kOpenFolder + 1));
        ASSERT_EQ(folders_->browser()->list().count(), count);
    }
    void TearDown() override {
        window_.reset();
        SessionTest::TearDown();
    }

    std::unique_ptr<shell::MainWindow> window_;
    shell::FolderBrowser* folders_ = nullptr;
    shell::ThumbnailBrowsing* thumbs_ = nullptr;
};

// The Desk on kPictures small JPEGs "P1.JPG" ... whose captions the test
// gives, for the caption editor and the text exchange.
class CaptionedDeskTest : public BrowserWindowTest {
protected:
    static constexpr int kPictures = 3;

    virtual metadata::IptcRecord CaptionOf(int n) const = 0;
    // Attaches the commands under test to window_.
    virtual void Attach() = 0;

    void SetUp() override {
        BrowserWindowTest::SetUp();
        if (HasFatalFailure()) return;
        SetDesk(dir_ / "pics");
        OpenWindow(false, [this] { Attach(); });
        if (HasFatalFailure()) return;
        OpenDesk(kPictures);
    }
    void PrepareFolder() override {
        std::filesystem::create_directories(dir_ / "pics");
        for (int n = 1; n <= kPictures; ++n) WriteJpegWithCaption(Pic(n), std::uint8_t(40 * n), CaptionOf(n));
    }
    std::string Pic(int n) const { return dir_ / ("pics/P" + std::to_string(n) + ".JPG"); }
    metadata::IptcRecord Read(int n) const {
        metadata::IptcRecord r;
        EXPECT_TRUE(metadata::ReadCaption(Pic(n), r));
        return r;
    }
    void Grab(QWidget& w, const char* name) {
        EXPECT_TRUE(w.grab().save(QString::fromStdString(BinaryDir() + "/" + name)));
    }
};

}  // namespace kavio::testing
