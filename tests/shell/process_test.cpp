// Runs the real kavio: a first start fills an empty folder, a second start
// hands its argument over and leaves, SIGTERM saves everything like Exit.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <QImage>

#include "core/configuration.h"
#include "core/ini_store.h"
#include "core/ui_texts.h"
#include "imaging/jpeg_codec.h"
#include "platform/instance_channel.h"
#include "shell_test_util.h"

extern char** environ;

namespace kavio {
namespace {

using testing::ReadFile;
using testing::ScratchFolder;
using testing::WriteFile;

pid_t Spawn(const std::string& cwd, std::vector<std::string> args) {
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(cwd);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
    std::filesystem::current_path(saved);
    return pid;
}

// The exit code, or -1 when the process did not end in time (it is killed then).
int WaitExit(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* sub : {"work", "run", "data", "home", "Pictures"})
            std::filesystem::create_directories(dir_ / sub);
        std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "home").c_str(), 1);
        ::setenv("HOME", (dir_ / "home").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("KAVIO_SPLASH_MS", "100", 1);
        ::unsetenv("KAVIO_EXIT_WHEN_SHOWN");
    }
    void TearDown() override { ::unsetenv("KAVIO_EXIT_WHEN_SHOWN"); }

    bool WaitForInstance(int seconds) {
        for (int i = 0; i < seconds * 10; ++i) {
            if (platform::InstanceClient({}, 500).Probe()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    ScratchFolder dir_;
};

TEST_F(ProcessTest, FirstStartSecondStartAndTermination) {
    const std::string work = dir_ / "work";
    WriteFile(work + "/KAVIO.INI", "");
    pid_t first = Spawn(work, {KAVIO_PROGRAM_PATH});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitForInstance(60)) << "the first kavio never answered the probe";

    // The second start hands its path over and leaves with 0, without a window.
    const std::string pictures = dir_ / "Pictures";
    pid_t second = Spawn(dir_.str(), {KAVIO_PROGRAM_PATH, pictures});
    EXPECT_EQ(WaitExit(second, 30), 0);
    // kavio-tool reaches the same instance.
    pid_t tool = Spawn(dir_.str(), {KAVIO_TOOL_PATH, "send", "probe"});
    EXPECT_EQ(WaitExit(tool, 30), 0);
    tool = Spawn(dir_.str(), {KAVIO_TOOL_PATH, "send", "2000", "/in.jpg", "/out.tif", "1", "2", "3", "4", "15", "300"});
    EXPECT_EQ(WaitExit(tool, 30), 0);
    EXPECT_NE(ReadFile(work + "/TidemarkEvent").find("O_WIDTH_CM=150"), std::string::npos);
    tool = Spawn(dir_.str(), {KAVIO_TOOL_PATH, "send", "2000", "/in.jpg"});  // bad arguments send nothing
    EXPECT_EQ(WaitExit(tool, 30), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    ASSERT_EQ(::kill(first, SIGTERM), 0);
    EXPECT_EQ(WaitExit(first, 60), 0);
    EXPECT_FALSE(platform::InstanceClient({}, 500).Probe());

    // Every UI text was written, and the configuration was saved at exit.
    core::IniStore ini;
    EXPECT_EQ(ini.IniListKeys("WINDOWSTRINGS", work + "/KAVIO.INI").size(), 1394u);
    EXPECT_EQ(ini.IniListKeys("SHORTCUTS", work + "/KAVIO.INI").size(), 33u);
    const std::string data = ReadFile(work + "/Kavio Data");
    ASSERT_EQ(data.size(), 244576u);
    auto record =
        core::DecodeConfigurationRecord(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->version, 74597u);
    // Request 1000 with a folder browses it as record 0, which the save kept.
    EXPECT_EQ(record->view[0].path, pictures);
    for (const char* f : {"Extensions", "Print", "Edit", "Edit/SeparationTables", "Thumbnails", "Previews"})
        EXPECT_TRUE(std::filesystem::is_directory(work + "/" + f)) << f;

    // A second start changes nothing in KAVIO.INI.
    const std::string ini_bytes = ReadFile(work + "/KAVIO.INI");
    ::setenv("KAVIO_EXIT_WHEN_SHOWN", "1", 1);
    pid_t again = Spawn(work, {KAVIO_PROGRAM_PATH});
    EXPECT_EQ(WaitExit(again, 60), 0);
    EXPECT_EQ(ReadFile(work + "/KAVIO.INI"), ini_bytes);
}

TEST_F(ProcessTest, WithoutKavioIniTheDataFolderIsTheWorkFolder) {
    ::setenv("KAVIO_EXIT_WHEN_SHOWN", "1", 1);
    pid_t pid = Spawn(dir_ / "home", {KAVIO_PROGRAM_PATH});
    EXPECT_EQ(WaitExit(pid, 60), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "data/kavio/KAVIO.INI"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "data/kavio/Kavio Data"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "home/KAVIO.INI"));
}

TEST_F(ProcessTest, ARelativeFolderOrFileOnAFirstStartIsFoundFromTheCurrentFolder) {
    ::setenv("KAVIO_EXIT_WHEN_SHOWN", "1", 1);
    const std::string pics = dir_ / "pics";
    std::filesystem::create_directories(pics + "/sub");
    std::vector<std::uint8_t> rows(imaging::RowStride(64, 3) * 48, 128);
    std::string jpeg;
    ASSERT_TRUE(imaging::EncodeJpeg(rows.data(), 64, 48, 3, 72, 90, {}, &jpeg));
    WriteFile(pics + "/sub/b.jpg", jpeg);
    // No KAVIO.INI where kavio starts: the settings live in the data folder, not beside the pictures.
    const std::string data = dir_ / "data/kavio/Kavio Data";
    const struct {
        std::string cwd, argument, browsed;
    } starts[] = {
        {dir_.str(), "pics", pics},           // a bare folder name
        {pics, "sub/b.jpg", pics + "/sub"},   // a file below the current folder
        {pics + "/sub", "../../pics", pics},  // a folder above it
    };
    for (const auto& r : starts) {
        SCOPED_TRACE(r.argument);
        EXPECT_EQ(WaitExit(Spawn(r.cwd, {KAVIO_PROGRAM_PATH, r.argument}), 60), 0);
        const std::string bytes = ReadFile(data);
        auto record = core::DecodeConfigurationRecord(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->view[0].path, r.browsed);
        // The folder is remembered for the next start without an argument.
        core::IniStore ini;
        EXPECT_EQ(ini.IniGetString("LASTVIEW", "RECORD", "", dir_ / "data/kavio/KAVIO.INI"), "0");
    }
}

// Pixels of the strong red the test pictures are made of (the window itself is grey and white).
int RedPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            n += qRed(p) > 180 && qGreen(p) < 90 && qBlue(p) < 90;
        }
    return n;
}

TEST_F(ProcessTest, GrabPicturesTheBrowserOnceItsThumbnailsAreLoaded) {
    const std::string work = dir_ / "work";
    WriteFile(work + "/KAVIO.INI", "");
    const std::string pics = dir_ / "pics";
    std::filesystem::create_directories(pics);
    constexpr int kPictures = 4;
    const int w = 800, h = 600;
    std::vector<std::uint8_t> rows(imaging::RowStride(w, 3) * h);
    for (std::size_t i = 0; i < rows.size(); i += 3) {  // B, G, R
        rows[i] = 30;
        rows[i + 1] = 30;
        rows[i + 2] = 220;
    }
    std::string jpeg;
    ASSERT_TRUE(imaging::EncodeJpeg(rows.data(), w, h, 3, 72, 90, {}, &jpeg));
    for (int i = 0; i < kPictures; ++i) WriteFile(pics + "/red" + std::to_string(i) + ".jpg", jpeg);

    const std::string shot = dir_ / "browser.png";
    pid_t grab = Spawn(work, {KAVIO_PROGRAM_PATH, "--grab", shot, pics});
    ASSERT_EQ(WaitExit(grab, 120), 0);
    QImage image(QString::fromStdString(shot));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(1024, 768));
    // Every thumbnail cell shows its picture, not the empty cell.
    EXPECT_GT(RedPixels(image), kPictures * 120 * 90) << "see " << shot;
    // A private instance changes nothing: the pictures keep their bytes and no
    // configuration is saved over the running instance's.
    for (int i = 0; i < kPictures; ++i) EXPECT_EQ(ReadFile(pics + "/red" + std::to_string(i) + ".jpg"), jpeg);
    EXPECT_FALSE(std::filesystem::exists(work + "/Kavio Data"));

    // --edit opens the picture in the editor.
    const std::string edit = dir_ / "edit.png";
    grab = Spawn(work, {KAVIO_PROGRAM_PATH, "--grab", edit, "--edit", pics + "/red1.jpg"});
    ASSERT_EQ(WaitExit(grab, 120), 0);
    QImage preview(QString::fromStdString(edit));
    ASSERT_FALSE(preview.isNull());
    EXPECT_GT(RedPixels(preview), preview.width() * preview.height() / 2);

    // Failures say so in the exit code.
    const struct {
        std::vector<std::string> args;
        int code;
    } failures[] = {
        {{"--grab"}, 2},
        {{"--grab", edit, "--edit", pics}, 2},
        {{"--grab", edit, pics + "/missing.jpg"}, 2},
        {{"--grab", dir_ / "no/such/folder.png", pics}, 1},
    };
    for (const auto& f : failures) {
        std::vector<std::string> args{KAVIO_PROGRAM_PATH};
        args.insert(args.end(), f.args.begin(), f.args.end());
        EXPECT_EQ(WaitExit(Spawn(work, args), 120), f.code) << f.args.back();
    }
}

}  // namespace
}  // namespace kavio
