// "Acquire Image..." against SANE's test backend: nothing of SANE loads before
// the first scan, the dialog lists the devices and their options, and a page
// is saved as the scan actions (edited in their own dialog) say.
#include "shell/scan_commands.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <filesystem>

#include "acquire/sane_test_env.h"
#include "core/ini_store.h"
#include "imaging/open_image.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/scan_dialog.h"
#include "shell_test_util.h"

namespace kavio::shell {
namespace {

class ScanCommandsTest : public kavio::testing::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        if (HasFatalFailure()) return;
        window = std::make_unique<MainWindow>(*session_);
        folders = AttachFolderBrowser(*window, *session_);
        commands = AttachScanning(*window, *folders, nullptr, *session_);
        commands->tell = [this](const QString& m) { said.push_back(m.toStdString()); };
        commands->open_in_editor = [this](const std::string& path) { edited.push_back(path); };
    }
    void TearDown() override {
        window.reset();
        SessionTest::TearDown();
    }

    std::unique_ptr<MainWindow> window;
    FolderBrowser* folders = nullptr;
    ScanCommands* commands = nullptr;
    std::vector<std::string> said, edited;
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

TEST_F(ScanCommandsTest, APageIsScannedWithTheChosenOptionsSavedAndHandedToTheEditor) {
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
    commands->run_dialog = [&](ScanDialog& d) {
        QSignalSpy devices(commands, &ScanCommands::devicesListed);
        QSignalSpy options(commands, &ScanCommands::optionsShown);
        EXPECT_TRUE(devices.wait(30000));
        if (options.isEmpty()) {
            EXPECT_TRUE(options.wait(30000));
        }
        listed = devices.isEmpty() ? -1 : devices.first().first().toInt();
        EXPECT_EQ(d.device(), QStringLiteral("test:0"));
        const int gray = d.modes_box()->findText(QStringLiteral("Gray"));
        EXPECT_GE(gray, 0);
        d.modes_box()->setCurrentIndex(gray);
        d.resolution_box()->setValue(50);
        return true;
    };
    ASSERT_TRUE(commands->Acquire()) << (said.empty() ? std::string("nothing said") : said.front());
    EXPECT_TRUE(commands->sane_loaded());
    EXPECT_EQ(listed, 2);  // the test backend offers test:0 and test:1
    ASSERT_EQ(commands->saved().size(), 1u);
    EXPECT_EQ(commands->saved()[0], (scans / "Page0001.jpg").string());
    EXPECT_TRUE(std::filesystem::exists(commands->saved()[0]));
    EXPECT_EQ(edited, commands->saved());
    // Gray at the chosen 50 dpi: the test device's 80 x 100 mm page.
    imaging::ImagingEngine engine;
    const imaging::OpenResult page = imaging::OpenImage(engine, commands->saved()[0], imaging::SizeRequest::Full());
    EXPECT_EQ(page.info.width, 157);
    EXPECT_EQ(page.info.height, 196);
    EXPECT_EQ(page.info.channels, 1);
    EXPECT_TRUE(said.empty()) << said.front();
    // The choice of device is remembered for the next time.
    core::IniStore fresh;
    EXPECT_EQ(fresh.IniGetString("SCANNER", "DEVICE", "", session_->paths().work_folder + "/LocalSettings/Scanner.ini"),
              "test:0");
}

}  // namespace
}  // namespace kavio::shell
