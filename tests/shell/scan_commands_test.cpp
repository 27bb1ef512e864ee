// "Acquire Image..." against SANE's test backend: nothing of SANE loads before
// the first scan, the dialog lists the devices and their options, a page goes
// to the editor unsaved under the name the scan actions (edited in their own
// dialog) offer, and pages arriving while the editor is busy wait in spool
// files.
#include "shell/scan_commands.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QPushButton>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <set>
#include <utility>
#include <vector>

#include "acquire/sane_test_env.h"
#include "acquire/scan_actions.h"
#include "colour/icc_monitor.h"
#include "colour/monitor.h"
#include "core/ini_store.h"
#include "imaging/open_image.h"
#include "platform/atomic_file.h"
#include "shell/editor_launcher.h"
#include "shell/editor_window.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/scan_dialog.h"
#include "shell_test_util.h"

namespace kavio::shell {
namespace {

// Ends the test program when a scan has not ended in time: a stuck scan must
// fail the run, not hold it until the runner's own limit.
class Watchdog {
public:
    explicit Watchdog(int seconds)
        : thread_([this, seconds] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
                  std::fprintf(stderr, "scan test did not end within %d seconds\n", seconds);
                  std::_Exit(1);
              }
          }) {}
    ~Watchdog() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

class ScanCommandsTest : public kavio::testing::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        if (HasFatalFailure()) return;
        window = std::make_unique<MainWindow>(*session_);
        folders = AttachFolderBrowser(*window, *session_);
        commands = AttachScanning(*window, *folders, nullptr, *session_);
        commands->tell = [this](const QString& m) { said.push_back(m.toStdString()); };
        commands->editor_busy = [this] { return busy; };
        commands->open_in_editor = [this](const acquire::ScannedPage& page, const std::string& suggested) {
            edited.push_back(suggested);
            pages.push_back(page);
            busy = true;
            return true;
        };
    }
    void TearDown() override {
        window.reset();
        SessionTest::TearDown();
    }

    std::unique_ptr<MainWindow> window;
    FolderBrowser* folders = nullptr;
    ScanCommands* commands = nullptr;
    std::vector<std::string> said, edited;
    std::vector<acquire::ScannedPage> pages;
    bool busy = false;

    // Scans from the test device with the dialog answered: mode and source by
    // name (empty keeps the device's), at the given resolution.
    bool ScanWith(const QString& mode, const QString& source, int dpi, int* listed = nullptr) {
        commands->run_dialog = [&](ScanDialog& d) {
            QSignalSpy devices(commands, &ScanCommands::devicesListed);
            QSignalSpy options(commands, &ScanCommands::optionsShown);
            EXPECT_TRUE(devices.wait(30000));
            if (options.isEmpty()) {
                EXPECT_TRUE(options.wait(30000));
            }
            if (listed) *listed = devices.isEmpty() ? -1 : devices.first().first().toInt();
            EXPECT_EQ(d.device(), QStringLiteral("test:0"));
            for (auto [box, text] : {std::pair{d.modes_box(), mode}, std::pair{d.sources_box(), source}}) {
                if (text.isEmpty()) continue;
                const int index = box->findText(text);
                EXPECT_GE(index, 0) << text.toStdString();
                box->setCurrentIndex(index);
            }
            d.resolution_box()->setValue(dpi);
            return true;
        };
        return commands->Acquire();
    }
    // Waits until the device has answered every change made in the dialog
    // (and the device choice that filled it first).
    static bool Settled(QSignalSpy& edits, QSignalSpy& shown) {
        while (shown.count() < edits.count() + 1)
            if (!shown.wait(30000)) return false;
        return true;
    }
    // Chooses a list entry with the arrow keys, as a user would.
    static bool Pick(QComboBox* box, const QString& text) {
        const int target = box->findText(text);
        if (target < 0) return false;
        const Qt::Key key = target < box->currentIndex() ? Qt::Key_Up : Qt::Key_Down;
        while (box->currentIndex() != target) {
            const int before = box->currentIndex();
            QTest::keyClick(box, key);
            if (box->currentIndex() == before) return false;
        }
        return true;
    }
    int SpoolFiles() const {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(session_->paths().work_folder)) {
            const std::string name = e.path().filename().string();
            n += name.size() > 2 && name.rfind("SC", 0) == 0 &&
                 name.find_first_not_of("0123456789", 2) == std::string::npos;
        }
        return n;
    }
};

TEST_F(ScanCommandsTest, TheCommandIsThereButSaneWaitsForTheFirstScan) {
    EXPECT_TRUE(window->commands().Enabled(1018));
    EXPECT_FALSE(commands->sane_loaded());
}

TEST_F(ScanCommandsTest, ScanActionsAreEditedWithTheKeyboardAndWrittenBack) {
    const std::string scans = dir_ / "scans";
    commands->run_actions_dialog = [&](ScanActionDialog& d) {
        d.dest_folder_edit()->selectAll();
        QTest::keyClicks(d.dest_folder_edit(), QString::fromStdString(scans));
        d.file_name_edit()->selectAll();
        QTest::keyClicks(d.file_name_edit(), QStringLiteral("Harbour"));
        d.custom_size_box()->setValue(250.0);  // held to its range
        return true;
    };
    ASSERT_TRUE(commands->EditScanActions(nullptr));
    core::IniStore fresh;
    const acquire::ScanActions a = acquire::ReadScanActions(fresh, commands->scan_actions_path());
    EXPECT_EQ(a.dest_folder, scans);
    EXPECT_EQ(a.file_name, "Harbour");
    EXPECT_DOUBLE_EQ(a.custom_size, 100.0);
}

TEST_F(ScanCommandsTest, APageIsScannedWithTheChosenOptionsAndHandedToTheEditorUnsaved) {
    acquire::testing::SaneTestEnvironment sane;
    const std::filesystem::path scans = dir_ / "scans";
    std::filesystem::create_directories(scans);
    commands->run_actions_dialog = [&](ScanActionDialog& d) {
        d.dest_folder_edit()->setText(QString::fromStdString(scans.string()));
        d.file_name_edit()->setText(QStringLiteral("Page"));
        return true;
    };
    ASSERT_TRUE(commands->EditScanActions(nullptr));

    int listed = -1;
    ASSERT_TRUE(ScanWith(QStringLiteral("Gray"), {}, 50, &listed))
        << (said.empty() ? std::string("nothing said") : said.front());
    EXPECT_TRUE(commands->sane_loaded());
    EXPECT_EQ(listed, 2);  // the test backend offers test:0 and test:1
    // The editor has the page; the name is only offered, nothing is written.
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(edited, std::vector<std::string>{(scans / "Page0001.jpg").string()});
    EXPECT_TRUE(commands->saved().empty());
    EXPECT_FALSE(std::filesystem::exists(scans / "Page0001.jpg"));
    // Gray at the chosen 50 dpi: the test device's 80 x 100 mm page.
    EXPECT_EQ(pages[0].width, 157);
    EXPECT_EQ(pages[0].height, 196);
    EXPECT_EQ(pages[0].channels, 1);
    EXPECT_DOUBLE_EQ(pages[0].resolution, 50.0);
    EXPECT_TRUE(said.empty()) << said.front();
    // The choice of device is remembered for the next time.
    core::IniStore fresh;
    EXPECT_EQ(fresh.IniGetString("SCANNER", "DEVICE", "", session_->paths().work_folder + "/LocalSettings/Scanner.ini"),
              "test:0");
}

TEST_F(ScanCommandsTest, PagesWaitForABusyEditorAndFollowNewestFirst) {
    acquire::testing::SaneTestEnvironment sane;
    busy = true;  // the editor holds a picture already
    ASSERT_TRUE(ScanWith({}, QStringLiteral("Automatic Document Feeder"), 20));
    EXPECT_TRUE(said.empty()) << said.front();
    EXPECT_TRUE(pages.empty());
    ASSERT_EQ(commands->queued(), 10);
    ASSERT_EQ(SpoolFiles(), 10);
    // A spool file cut short (a full disk, a crash) is dropped, not shown.
    const std::string work = session_->paths().work_folder;
    std::filesystem::resize_file(work + "/SC7", 100);

    // Each time the editor frees, the newest waiting page follows.
    commands->TakeQueued();
    EXPECT_TRUE(pages.empty()) << "taken while the editor was busy";
    std::vector<int> left_after_each;
    for (int i = 0; i < 12; ++i) {
        busy = false;
        commands->TakeQueued();
        left_after_each.push_back(commands->queued());
        if (i == 0) {
            EXPECT_FALSE(std::filesystem::exists(work + "/SC9"));
            EXPECT_TRUE(std::filesystem::exists(work + "/SC8"));
        }
    }
    EXPECT_EQ(pages.size(), 9u);
    EXPECT_EQ(left_after_each, (std::vector<int>{9, 8, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0}));
    EXPECT_EQ(SpoolFiles(), 0);
    // Every handed page is offered a name of its own.
    EXPECT_EQ(std::set<std::string>(edited.begin(), edited.end()).size(), edited.size());
}

TEST_F(ScanCommandsTest, PagesStillWaitingAtTheEndAreKeptAsFiles) {
    acquire::testing::SaneTestEnvironment sane;
    const std::filesystem::path scans = dir_ / "scans";
    std::filesystem::create_directories(scans);
    commands->run_actions_dialog = [&](ScanActionDialog& d) {
        d.dest_folder_edit()->setText(QString::fromStdString(scans.string()));
        return true;
    };
    ASSERT_TRUE(commands->EditScanActions(nullptr));
    busy = true;
    ASSERT_TRUE(ScanWith({}, QStringLiteral("Automatic Document Feeder"), 20));
    ASSERT_EQ(commands->queued(), 10);
    window.reset();  // kavio closes with the editor still busy
    EXPECT_EQ(SpoolFiles(), 0);
    int jpegs = 0;
    for (const auto& e : std::filesystem::directory_iterator(scans)) jpegs += e.path().extension() == ".jpg";
    EXPECT_EQ(jpegs, 10);
}

// The scan actions' file format gives the name offered in the editor its
// extension, and a page kept as a file at the end is written in that format.
TEST_F(ScanCommandsTest, TheActionsFormatNamesAndSavesThePages) {
    acquire::testing::SaneTestEnvironment sane;
    const std::filesystem::path scans = dir_ / "scans";
    std::filesystem::create_directories(scans);
    acquire::ScanActions actions;
    actions.dest_folder = scans.string();
    actions.file_name = "Page";
    actions.file_format = 2;
    ASSERT_TRUE(acquire::WriteScanActions(session_->ini(), commands->scan_actions_path(), actions));
    ASSERT_TRUE(ScanWith(QStringLiteral("Gray"), {}, 50));
    EXPECT_EQ(edited, std::vector<std::string>{(scans / "Page0001.tif").string()});
    ASSERT_TRUE(busy);
    ASSERT_TRUE(ScanWith(QStringLiteral("Color"), {}, 50));
    ASSERT_EQ(commands->queued(), 1);
    window.reset();  // kavio closes with the page still waiting
    imaging::ImagingEngine engine;
    const imaging::DecodedImage kept =
        imaging::DecodeFile(engine, (scans / "Page0002.tif").string(), 0, nullptr, nullptr);
    ASSERT_TRUE(kept.block);
    EXPECT_EQ(kept.channels, 3);
    EXPECT_EQ(kept.width, 157);
}

// The device's other options: depth and area beside the mode, the rest under
// "Advanced", each set with the keyboard; switches ask the device again, so
// a colour-only option becomes usable once colour is chosen.
TEST_F(ScanCommandsTest, AdvancedOptionsAreShownSetWithTheKeyboardAndUsed) {
    acquire::testing::SaneTestEnvironment sane;
    commands->run_dialog = [&](ScanDialog& d) {
        QSignalSpy devices(commands, &ScanCommands::devicesListed);
        QSignalSpy options(commands, &ScanCommands::optionsShown);
        QSignalSpy edits(&d, &ScanDialog::optionEdited);
        EXPECT_TRUE(devices.wait(30000));
        if (options.isEmpty()) {
            EXPECT_TRUE(options.wait(30000));
        }
        d.show();
        QWidget* depth = d.option_field("depth");
        EXPECT_TRUE(depth && !d.advanced_box()->isAncestorOf(depth));
        EXPECT_TRUE(d.option_field("tl-x") && d.option_field("br-y"));
        EXPECT_TRUE(d.advanced_box()->isHidden());
        d.advanced_button()->setFocus();
        QTest::keyClick(d.advanced_button(), Qt::Key_Space);
        EXPECT_TRUE(d.advanced_box()->isVisible());
        auto* three = qobject_cast<QCheckBox*>(d.option_field("three-pass"));
        EXPECT_TRUE(three && d.advanced_box()->isAncestorOf(three) && !three->isEnabled());

        EXPECT_TRUE(Pick(d.modes_box(), QStringLiteral("Color")));
        EXPECT_TRUE(Settled(edits, options));
        three = qobject_cast<QCheckBox*>(d.option_field("three-pass"));
        if (!three || !three->isEnabled()) {
            ADD_FAILURE() << "three-pass is not offered in colour";
            return false;
        }
        three->setFocus();
        QTest::keyClick(three, Qt::Key_Space);
        EXPECT_TRUE(Settled(edits, options));
        auto* picture = qobject_cast<QComboBox*>(d.option_field("test-picture"));
        EXPECT_TRUE(picture && Pick(picture, QStringLiteral("Color pattern")));
        EXPECT_TRUE(Settled(edits, options));
        d.resolution_box()->setValue(37);
        return true;
    };
    ASSERT_TRUE(commands->Acquire()) << (said.empty() ? std::string("nothing said") : said.front());
    EXPECT_TRUE(said.empty()) << said.front();
    ASSERT_EQ(pages.size(), 1u);
    const auto r = kavio::testing::RunCommand(
        "scanimage -d test:0 --format=pnm --mode=Color --three-pass=yes --test-picture='Color pattern' "
        "--resolution=37 2>/dev/null");
    ASSERT_EQ(r.status, 0);
    acquire::ScannedPage expected;
    ASSERT_TRUE(acquire::testing::ReadPnm(r.out, &expected));
    EXPECT_EQ(pages[0].width, expected.width);
    EXPECT_EQ(pages[0].height, expected.height);
    EXPECT_EQ(pages[0].channels, 3);
    EXPECT_TRUE(pages[0].rows == expected.rows);
}

// With the real editor: the first page of a batch opens in an editor window
// as an unsaved picture; the others wait and follow, newest first, as each
// window closes.
TEST_F(ScanCommandsTest, TheEditorTakesTheWaitingPagesOneWindowAfterAnother) {
    acquire::testing::SaneTestEnvironment sane;
    Watchdog watchdog(120);
    // A window of its own, whose scanning has no stand-ins for the editor.
    window = std::make_unique<MainWindow>(*session_);
    folders = AttachFolderBrowser(*window, *session_);
    EditorLauncher* editors = AttachEditor(*window, *folders, *session_);
    commands = AttachScanning(*window, *folders, editors, *session_);
    commands->tell = [this](const QString& m) { said.push_back(m.toStdString()); };
    ASSERT_TRUE(ScanWith(QStringLiteral("Gray"), QStringLiteral("Automatic Document Feeder"), 50));
    EXPECT_TRUE(said.empty()) << said.front();
    EditorWindow* first = editors->current();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->loaded());
    EXPECT_TRUE(first->modified());  // nothing of it is on disk yet
    EXPECT_TRUE(first->path().empty());
    EXPECT_TRUE(first->windowTitle().endsWith(QStringLiteral("Scan0001.jpg (not saved)")))
        << first->windowTitle().toStdString();
    EXPECT_DOUBLE_EQ(first->picture().info.resolution, 50.0);
    EXPECT_EQ(commands->queued(), 9);

    QSignalSpy freed(editors, &EditorLauncher::editorFreed);
    first->ask = [](const QString&, QMessageBox::StandardButtons) { return QMessageBox::No; };
    QPointer<EditorWindow> closing(first);
    EXPECT_TRUE(first->close());
    // The window goes at the next turn of the event loop; the next page comes after it.
    QElapsedTimer waited;
    waited.start();
    while ((closing || freed.isEmpty()) && waited.elapsed() < 30000) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    ASSERT_FALSE(closing);
    ASSERT_EQ(freed.size(), 1);
    EditorWindow* second = editors->current();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_TRUE(second->loaded());
    EXPECT_EQ(commands->queued(), 8);
    EXPECT_FALSE(std::filesystem::exists(session_->paths().work_folder + "/SC8"));
    EXPECT_TRUE(std::filesystem::exists(session_->paths().work_folder + "/SC7"));
    second->ask = [](const QString&, QMessageBox::StandardButtons) { return QMessageBox::No; };
}

// The editor's first save of a scanned page offers the whole of the scan
// action (its quality, colour format and preview besides the format); a
// later save starts from the editor's own defaults, as for any picture.
TEST_F(ScanCommandsTest, TheFirstSaveOfAPageOffersTheActionsSettings) {
    const char* icc_path = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";
    if (!std::filesystem::exists(icc_path)) GTEST_SKIP() << "needs libgs-common (scripts/setup-deps)";
    acquire::testing::SaneTestEnvironment sane;
    Watchdog watchdog(120);
    const std::string work = session_->paths().work_folder;
    std::string icc;
    ASSERT_TRUE(platform::ReadWholeFile(icc_path, icc));
    std::filesystem::create_directories(colour::SeparationTablesFolder(work));
    ASSERT_TRUE(platform::ReplaceFileContents(colour::SeparationTablesFolder(work) + "/Press",
                                              colour::SeparationTableFromIcc(icc)));
    const std::filesystem::path scans = dir_ / "scans";
    std::filesystem::create_directories(scans);
    acquire::ScanActions actions;
    actions.dest_folder = scans.string();
    actions.file_name = "Page";
    actions.file_format = 3;  // EPS
    actions.jpeg_quality = 3;
    actions.colour_space = writers::kColourCmykFirst;
    actions.preview = false;
    ASSERT_TRUE(acquire::WriteScanActions(session_->ini(), commands->scan_actions_path(), actions));

    window = std::make_unique<MainWindow>(*session_);
    folders = AttachFolderBrowser(*window, *session_);
    EditorLauncher* editors = AttachEditor(*window, *folders, *session_);
    commands = AttachScanning(*window, *folders, editors, *session_);
    commands->tell = [this](const QString& m) { said.push_back(m.toStdString()); };
    ASSERT_TRUE(ScanWith(QStringLiteral("Color"), {}, 50));
    EditorWindow* editor = editors->current();
    ASSERT_NE(editor, nullptr);

    struct Offered {
        int format, quality, colour;
        bool preview;
    };
    std::vector<Offered> offered;
    bool accept = true;
    editor->run_save_dialog = [&](SaveFileDialog& d) {
        offered.push_back({d.format()->currentIndex(), d.quality()->currentIndex(), d.colour()->currentIndex(),
                           d.preview()->isChecked()});
        if (!accept) return false;
        d.accept();
        return true;
    };
    ASSERT_TRUE(editor->SaveAsWithDialog());
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].format, static_cast<int>(writers::SaveFormat::Eps));
    EXPECT_EQ(offered[0].quality, 3);
    EXPECT_EQ(offered[0].colour, writers::kColourCmykFirst);
    EXPECT_FALSE(offered[0].preview);
    const std::string saved = (scans / "Page0001.eps").string();
    EXPECT_EQ(editor->path(), saved);
    imaging::ImagingEngine engine;
    EXPECT_EQ(imaging::DecodeFile(engine, saved, 0, nullptr, nullptr).channels, 4);
    // The binary header's preview length (bytes 24..27) says no preview went in.
    std::string head;
    ASSERT_TRUE(platform::ReadWholeFile(saved, head));
    head.resize(std::min<std::size_t>(head.size(), 28));
    ASSERT_EQ(head.size(), 28u);
    EXPECT_EQ(head.substr(0, 4), "\xC5\xD0\xD3\xC6");
    EXPECT_EQ(head.substr(24, 4), std::string(4, '\0'));

    accept = false;
    EXPECT_FALSE(editor->SaveAsWithDialog());
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[1].format, static_cast<int>(writers::SaveFormat::Eps));
    EXPECT_EQ(offered[1].quality, writers::SaveSettings{}.quality_index);
    EXPECT_EQ(offered[1].colour, writers::kColourRgb);
    EXPECT_TRUE(offered[1].preview);
}

// A jam is told in the device's words; a cancel from the progress dialog's
// keyboard ends the scan without a word. Both stop a transfer early, which is
// where a reader thread of the backend is cancelled under way.
TEST_F(ScanCommandsTest, AJamIsToldAndACancelIsQuiet) {
    acquire::testing::SaneTestEnvironment sane;
    Watchdog watchdog(120);
    // Jammed at the first read.
    commands->run_dialog = [&](ScanDialog& d) {
        QSignalSpy devices(commands, &ScanCommands::devicesListed);
        QSignalSpy options(commands, &ScanCommands::optionsShown);
        QSignalSpy edits(&d, &ScanDialog::optionEdited);
        EXPECT_TRUE(devices.wait(30000));
        if (options.isEmpty()) {
            EXPECT_TRUE(options.wait(30000));
        }
        auto* status = qobject_cast<QComboBox*>(d.option_field("read-return-value"));
        EXPECT_TRUE(status && Pick(status, QStringLiteral("SANE_STATUS_JAMMED")));
        EXPECT_TRUE(Settled(edits, options));
        EXPECT_TRUE(Pick(d.modes_box(), QStringLiteral("Color")));
        EXPECT_TRUE(Settled(edits, options));
        d.resolution_box()->setValue(300);
        return true;
    };
    EXPECT_FALSE(commands->Acquire());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("jammed"), std::string::npos) << said[0];
    EXPECT_TRUE(pages.empty());

    // A slow colour page, cancelled with Escape in the progress dialog.
    said.clear();
    commands->run_dialog = [&](ScanDialog& d) {
        QSignalSpy options(commands, &ScanCommands::optionsShown);
        QSignalSpy edits(&d, &ScanDialog::optionEdited);
        if (options.isEmpty()) {
            EXPECT_TRUE(options.wait(30000));
        }
        auto* status = qobject_cast<QComboBox*>(d.option_field("read-return-value"));
        EXPECT_TRUE(status && Pick(status, QStringLiteral("Default")));
        EXPECT_TRUE(Settled(edits, options));
        auto* delay = qobject_cast<QCheckBox*>(d.option_field("read-delay"));
        if (delay && !delay->isChecked()) {
            QTest::keyClick(delay, Qt::Key_Space);
            EXPECT_TRUE(Settled(edits, options));
        }
        // The plain test page comes a line at a time: 50 ms per line is about a minute per page.
        auto* duration = qobject_cast<QSpinBox*>(d.option_field("read-delay-duration"));
        EXPECT_TRUE(duration && duration->isEnabled());
        if (duration) duration->setValue(50000);
        EXPECT_TRUE(Pick(d.modes_box(), QStringLiteral("Color")));
        d.resolution_box()->setValue(300);
        QTimer::singleShot(500, window.get(), [this] {
            const auto dialogs = window->findChildren<QProgressDialog*>();
            ASSERT_FALSE(dialogs.isEmpty());
            QTest::keyClick(dialogs.front(), Qt::Key_Escape);
        });
        return true;
    };
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(commands->Acquire());
    EXPECT_TRUE(said.empty()) << said.front();
    EXPECT_TRUE(pages.empty());
    // The page alone would take many seconds at this delay.
    EXPECT_LT(timer.elapsed(), 20000);
}

}  // namespace
}  // namespace kavio::shell
