// "Upload to server" and "Send mail" from the main window: the dialog's
// settings reach the stand-in server and Upload.ini, never the password; mail
// hands the marked files to xdg-email.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLineEdit>
#include <QUrl>
#include <QRadioButton>
#include <QSignalSpy>
#include <filesystem>
#include <fstream>

#include "browse/browser.h"
#include "output/upload_receiver.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/upload_commands.h"
#include "shell/upload_dialog.h"
#include "shell_test_util.h"

namespace kavio::shell {
namespace {

// No keyring in tests: the password is typed each time.
class NoKeyring final : public output::PasswordKeeper {
public:
    // With no keyring, every lookup comes back empty and every store fails, so the password can
    // only come from the dialog.
    bool Available() override { return false; }
    std::optional<std::string> Lookup(const std::string&, const std::string&) override { return std::nullopt; }
    bool Store(const std::string&, const std::string&, const std::string&) override { return false; }
    bool Forget(const std::string&, const std::string&) override { return false; }
};

class UploadCommandTest : public kavio::testing::SessionTest {
protected:
    // A is 1000x500, large enough to be reduced by the size choice made below, while B and C are
    // smaller.
    void PrepareFolder() override {
        std::filesystem::create_directories(dir_ / "pics");
        kavio::testing::WriteFile(dir_ / "pics/A.jpg", kavio::testing::SolidJpeg(1000, 500, 200, 0, 0));
        kavio::testing::WriteFile(dir_ / "pics/B.jpg", kavio::testing::SolidJpeg(200, 100, 0, 0, 200));
        kavio::testing::WriteFile(dir_ / "pics/C.jpg", kavio::testing::SolidJpeg(20, 10, 0, 200, 0));
    }
    void SetUp() override {
        SessionTest::SetUp();
        // If the base setup failed fatally, session_ cannot be relied on, so the window is not
        // built.
        if (HasFatalFailure()) return;
        window = std::make_unique<MainWindow>(*session_);
        folders = AttachFolderBrowser(*window, *session_);
        folders->ask_read_only = [] { return ReadOnlyAnswer{}; };
        commands = AttachUpload(*window, *folders, *session_);
        commands->keeper = std::make_unique<NoKeyring>();
        // The question hook records the text and answers no, and the message and link hooks only
        // record. No modal box or browser opens during a test.
        commands->ask = [this](const QString& q) {
            said.push_back(q);
            return false;
        };
        commands->tell = [this](const QString& m) { said.push_back(m); };
        commands->open_url = [this](const QString& u) { opened.push_back(u); };
        ASSERT_TRUE(folders->BrowsePath(dir_ / "pics"));
        browse::Browser* b = folders->browser();
        // The second listed picture is marked before the first. The tests below expect uploads and
        // attachments in this marking order.
        b->marked().Mark(b->list()[1].path);
        b->marked().Mark(b->list()[0].path);
    }
    void TearDown() override {
        // The window was built over *session_, so it is destroyed before the session is torn down.
        window.reset();
        SessionTest::TearDown();
    }

    std::unique_ptr<MainWindow> window;
    FolderBrowser* folders = nullptr;
    UploadCommands* commands = nullptr;
    std::vector<QString> said;
    std::vector<QString> opened;
};

TEST_F(UploadCommandTest, DialogSettingsReachTheServerAndTheIniButNotThePassword) {
    kavio::testing::Receiver receiver(dir_ / "received");
    ASSERT_GT(receiver.port(), 0);
    // The hook fills the dialog as a user would and returns true to go ahead. It also saves a
    // picture of the dialog next to the test binary.
    commands->ask_settings = [&](UploadDialog& d) {
        d.address_edit()->setText(QString::fromStdString(receiver.Address("up")));
        d.user_edit()->setText(QStringLiteral("ann"));
        d.password_edit()->setText(QStringLiteral("typed-pw-9"));
        // Size choice 3 must show up as SIZE=3 in Upload.ini and must fit A into a width of 640.
        d.size_button(3)->setChecked(true);
        d.grab().save(QString::fromStdString(kavio::testing::BinaryDir() + "/upload_dialog.png"));
        return true;
    };
    ASSERT_TRUE(window->RunCommand(core::cmd::kGallerionUpload));
    const std::vector<kavio::testing::StoredRequest> got = receiver.Requests();
    // One request is expected for each of the two marked files.
    ASSERT_EQ(got.size(), 2u);
    // Marking order: B first, then A fitted into 640.
    const std::string a = kavio::testing::SplitForm(got[1].body, "AbCdEfXX1000KKKK").at(2).data;
    imaging::JpegHeader h;
    ASSERT_TRUE(imaging::ReadJpegHeader(reinterpret_cast<const std::uint8_t*>(a.data()), a.size(), &h));
    // 1000x500 fitted into 640 gives 640x320.
    EXPECT_EQ(h.width, 640);
    EXPECT_NE(got[0].body.find("filename=\"B.jpg\""), std::string::npos);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), QString::fromLatin1(output::kUploadDone));

    const std::string ini = kavio::testing::ReadFile(session_->paths().work_folder + "/LocalSettings/Upload.ini");
    EXPECT_NE(ini.find("USER=ann"), std::string::npos) << ini;
    EXPECT_NE(ini.find("SIZE=3"), std::string::npos) << ini;
    EXPECT_NE(ini.find(receiver.Address("up")), std::string::npos) << ini;
    // Every file under the work folder is searched, so the typed password must not have been
    // written anywhere.
    for (const auto& e : std::filesystem::recursive_directory_iterator(session_->paths().work_folder))
        if (e.is_regular_file()) {
            EXPECT_EQ(kavio::testing::ReadFile(e.path()).find("typed-pw-9"), std::string::npos) << e.path();
        }
}

// Here the question hook answers yes, so the offered error page is handed to open_url.
TEST_F(UploadCommandTest, ServerErrorOffersThePageFromAPrivateFile) {
    kavio::testing::Receiver receiver(dir_ / "received");
    commands->ask_settings = [&](UploadDialog& d) {
        d.address_edit()->setText(QString::fromStdString(receiver.Address("status/500")));
        return true;
    };
    commands->ask = [this](const QString& q) {
        said.push_back(q);
        return true;
    };
    const output::UploadResult r = commands->Upload();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, 500);
    ASSERT_EQ(opened.size(), 1u);
    const std::string page = QUrl(opened[0]).toLocalFile().toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(page.c_str(), &st), 0) << page;
    // The page may be read only by its owner (0600), and its folder may be entered only by its
    // owner (0700).
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    struct stat folder {};
    ASSERT_EQ(::stat(std::filesystem::path(page).parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_NE(kavio::testing::ReadFile(page).find("answer 500"), std::string::npos);
}

TEST_F(UploadCommandTest, MailAttachesTheMarkedFilesOrSaysItCannot) {
    const std::string bin = dir_ / "bin";
    std::filesystem::create_directories(bin);
    const std::string args = dir_ / "args";
    kavio::testing::WriteFile(bin + "/xdg-email",
                              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + args + "\n");
    ::chmod((bin + "/xdg-email").c_str(), 0755);
    const std::string old_path = std::getenv("PATH");
    setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    QSignalSpy done(commands, &UploadCommands::mailDone);
    ASSERT_TRUE(window->RunCommand(core::cmd::kSendMail));
    // mailDone arrives asynchronously with a success flag as its first argument, so the test waits
    // up to 10 seconds for it.
    ASSERT_TRUE(done.wait(10000));
    EXPECT_TRUE(done.at(0).at(0).toBool());
    browse::Browser* b = folders->browser();
    EXPECT_EQ(kavio::testing::ReadFile(args),
              "--attach\n" + b->list()[1].path + "\n--attach\n" + b->list()[0].path + "\n");

    // With PATH reduced to bin and the script deleted, the launch must fail, emitting
    // mailDone(false) and telling the user.
    setenv("PATH", bin.c_str(), 1);
    std::filesystem::remove(bin + "/xdg-email");
    commands->Mail();
    ASSERT_TRUE(done.wait(10000));
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_FALSE(done.at(1).at(0).toBool());
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), QStringLiteral("Mail program could not be launched"));
}

}  // namespace
}  // namespace kavio::shell
