/*
 * Covers the startup steps: picking the work folder, turning a command-line argument into a path,
 * placing the main window, writing a job file from a fixed-size request block and classifying
 * paths sent to a running program. Session joins them into a run; a full run calls Prepare,
 * LoadSettings, Placement, FinishStartup and Shutdown in that order. A first start creates the
 * subfolders, the data file and the KAVIO.INI defaults, and a second start leaves both files byte
 * for byte the same.
 */
#include "core/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "app_test_util.h"

namespace kavio {
namespace {

using testing::ReadFile;
using testing::ScratchFolder;
using testing::WriteFile;

// Reads the first four bytes as a little-endian word, the order WriteConfiguration writes.
std::uint32_t VersionWord(const std::string& bytes) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return v;
}

void WriteConfiguration(const std::string& path, std::uint32_t version) {
    // Starting from the default record means files differ only in their leading version word.
    std::vector<std::uint8_t> bytes = core::EncodeConfigurationRecord(*core::DefaultConfigurationRecord());
    for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(version >> (8 * i));
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

TEST(StartupTest, WorkFolderNeedsARegularKavioIni) {
    ScratchFolder with, folder_named, without;
    WriteFile(with / "KAVIO.INI", "");
    std::filesystem::create_directory(folder_named / "KAVIO.INI");
    // Only a folder holding a regular file named KAVIO.INI is chosen; a folder of that name, or
    // none at all, falls back to the second argument.
    EXPECT_EQ(core::ChooseWorkFolder(with.str(), "/data/kavio"), with.str());
    EXPECT_EQ(core::ChooseWorkFolder(folder_named.str(), "/data/kavio"), "/data/kavio");
    EXPECT_EQ(core::ChooseWorkFolder(without.str(), "/data/kavio"), "/data/kavio");
}

TEST(StartupTest, ArgumentsWithoutSlashLiveInTheWorkFolder) {
    struct Row {
        const char* arg;
        const char* want;
    };
    // A bare name goes to the work folder, a relative path with a slash is resolved against the
    // start folder and normalised, and absolute paths and -SC: requests stay as they are.
    const Row rows[] = {
        {"", ""},
        {"Other Data", "/work/Other Data"},
        {"sub/file.jpg", "/home/u/sub/file.jpg"},
        {"sub/../file.jpg", "/home/u/file.jpg"},
        {"/abs/file.jpg", "/abs/file.jpg"},
        {"-SC:/pictures/new", "-SC:/pictures/new"},
    };
    for (const Row& r : rows) EXPECT_EQ(core::QualifyArgument(r.arg, "/work", "/home/u"), r.want) << r.arg;

    ScratchFolder dir;
    WriteFile(dir / "photo.jpg", "x");
    // A bare name is resolved against the folder only when the file exists there; otherwise it
    // passes unchanged.
    EXPECT_EQ(core::ForwardedArgument("photo.jpg", dir.str()), dir / "photo.jpg");
    EXPECT_EQ(core::ForwardedArgument("missing.jpg", dir.str()), "missing.jpg");
    EXPECT_EQ(core::ForwardedArgument("/abs", dir.str()), "/abs");

    // A first start resolves a bare name the same way when it exists where kavio was started;
    // a bare name that exists nowhere there is still a configuration in the working folder.
    EXPECT_EQ(core::QualifyArgument("photo.jpg", "/work", dir.str()), dir / "photo.jpg");
    // photo.jpg exists in the start folder, so it resolves there rather than in /work, and . names
    // that folder itself.
    EXPECT_EQ(core::QualifyArgument(".", "/work", dir.str()), dir.str());
    EXPECT_EQ(core::QualifyArgument("Other Data", "/work", dir.str()), "/work/Other Data");
}

TEST(StartupTest, WindowPlacementRejectsRectanglesOffTheScreen) {
    struct Row {
        const char* what;
        core::WindowRect saved;
        core::WindowPlacement want;
    };
    // The fallback leaves 100 pixels on each side, 1920 - 200 by 1080 - 200, and asks for a
    // maximised window.
    const core::WindowPlacement fallback{{100, 100, 1720, 880}, true};  // on a 1920 x 1080 screen
    // Height 1200 is clamped to 1050, 30 less than the screen; a right edge of 1120 + 800 reaches
    // exactly 1920 and is rejected.
    const Row rows[] = {
        {"inside", {10, 20, 800, 600}, {{10, 20, 800, 600}, false}},
        {"height clamped to screen - 30", {0, 0, 1000, 1200}, {{0, 0, 1000, 1050}, false}},
        {"y + height - 20 one above the bottom", {0, 30, 800, 1049}, {{0, 30, 800, 1049}, false}},
        {"y + height - 20 exactly at the bottom", {0, 50, 800, 1050}, fallback},
        {"right edge at the screen width", {1120, 0, 800, 600}, fallback},
        {"negative x", {-1, 0, 800, 600}, fallback},
        {"whole screen of a first start", {0, 0, 1920, 1080}, fallback},
    };
    for (const Row& r : rows) {
        core::WindowPlacement got = core::PlaceMainWindow(r.saved, 1920, 1080);
        EXPECT_EQ(got.rect, r.want.rect) << r.what;
        EXPECT_EQ(got.maximise, r.want.maximise) << r.what;
    }
}

// Input path at offset 0, output path at 256, then 32-bit little-endian numbers from 512; all
// other bytes stay NUL.
std::vector<char> JobBlock(const std::string& in, const std::string& out, std::vector<std::int32_t> numbers) {
    std::vector<char> b(core::kJobBlockSize, '\0');
    std::memcpy(b.data(), in.data(), in.size());
    std::memcpy(b.data() + 256, out.data(), out.size());
    for (std::size_t i = 0; i < numbers.size(); ++i)
        for (int k = 0; k < 4; ++k)
            b[512 + 4 * i + static_cast<std::size_t>(k)] =
                static_cast<char>(static_cast<std::uint32_t>(numbers[i]) >> (8 * k));
    return b;
}

TEST(StartupTest, JobRequestWritesItsFileAndRejectsBadBlocks) {
    ScratchFolder dir;
    core::IniStore ini;
    const std::string path = core::JobFilePath(dir.str());
    // The job file sits directly in the given folder under a fixed name.
    EXPECT_EQ(path, dir / "TidemarkEvent");
    auto job = core::ParseJobBlock(JobBlock("/in/a.jpg", "/out/a.tif", {1, 2, 3, 4, 15, 99, 300}));
    ASSERT_TRUE(job);
    ASSERT_TRUE(core::WriteJobFile(ini, path, *job));
    struct Row {
        const char* key;
        const char* value;
    };
    const Row rows[] = {{"M_VERSION", "1"},           {"M_INPUT_FILE", "/in/a.jpg"}, {"M_OUTPUT_FILE", "/out/a.tif"},
                        {"M_REMOVE_INPUT_FILE", "0"}, {"M_SET_EXTENSION", "0"},      {"M_RETURN_PRF", "0"},
                        {"O_OUTPUT_RES_DPI", "300"},  {"O_CROP_LEFT", "1"},          {"O_CROP_TOP", "2"},
                        {"O_CROP_RIGHT", "3"},        {"O_CROP_BOTTOM", "4"},        {"O_WIDTH_CM", "150"}};
    core::IniStore reader;
    for (const Row& r : rows) EXPECT_EQ(reader.IniGetString("JRF", r.key, "?", path), r.value) << r.key;
    // The key count matches the rows, so the job file holds nothing beyond these keys.
    EXPECT_EQ(reader.IniListKeys("JRF", path).size(), std::size(rows));

    // A short block or a path with a line end would write a broken job.
    EXPECT_FALSE(core::ParseJobBlock(std::vector<char>(core::kJobBlockSize - 1, '\0')));
    // Besides a block one byte short, a path with a line end is refused, since it could begin a
    // new section in the job file.
    EXPECT_FALSE(core::ParseJobBlock(JobBlock("/in/a.jpg\n[JRF]", "/o", {})));
    // A path filling its whole field without a NUL ends at the field.
    auto full = core::ParseJobBlock(JobBlock(std::string(256, 'a'), "/o", {}));
    // A path filling all 256 bytes has no NUL, yet it stops at its field rather than running into
    // the output path.
    ASSERT_TRUE(full);
    EXPECT_EQ(full->input.size(), 256u);
}

TEST(StartupTest, RequestPathsAreStrippedAndClassified) {
    // Surrounding quotes go and one trailing slash is cut, but a lone root slash stays.
    EXPECT_EQ(core::StripRequestPath("\"/a/b/\""), "/a/b");
    EXPECT_EQ(core::StripRequestPath("/a/b//"), "/a/b/");  // one trailing separator only
    EXPECT_EQ(core::StripRequestPath("/"), "/");
    ScratchFolder dir;
    // The files differ only in their version word: 74595 is taken as a configuration, 12345 is not
    // and counts as a plain file.
    WriteConfiguration(dir / "old.cfg", 74595);
    WriteConfiguration(dir / "foreign.cfg", 12345);
    WriteFile(dir / "a.jpg", "x");
    // The -SC: prefix marks a shortcut request; the other kinds are told apart by what exists on
    // disk.
    EXPECT_EQ(core::ClassifyOpenPath("-SC:" + dir.str()), core::OpenTarget::AddShortcut);
    EXPECT_EQ(core::ClassifyOpenPath(dir / "old.cfg"), core::OpenTarget::Configuration);
    EXPECT_EQ(core::ClassifyOpenPath(dir / "foreign.cfg"), core::OpenTarget::File);
    EXPECT_EQ(core::ClassifyOpenPath(dir.str()), core::OpenTarget::Folder);
    EXPECT_EQ(core::ClassifyOpenPath(dir / "a.jpg"), core::OpenTarget::File);
    EXPECT_EQ(core::ClassifyOpenPath(dir / "missing"), core::OpenTarget::Nothing);
}

// Session::Prepare changes the current directory; put it back for other tests.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = std::filesystem::current_path(); }
    void TearDown() override { std::filesystem::current_path(saved_); }

    // One whole run without windows.
    void Run(const std::string& dir, const std::string& argument = {}) {
        core::Session s("/usr/bin/kavio", dir, argument, dir + "/unused-data");
        ASSERT_TRUE(s.Prepare());
        s.LoadSettings();
        core::WindowPlacement p = s.Placement(1920, 1080);
        s.FinishStartup();
        // Shutdown is given the rect Placement chose, so that rect is what a first start saves.
        ASSERT_TRUE(s.Shutdown(p.rect));
    }

    std::filesystem::path saved_;
};

TEST_F(SessionTest, FirstStartFillsTheFolderAndASecondStartChangesNothing) {
    ScratchFolder dir;
    WriteFile(dir / "KAVIO.INI", "");
    Run(dir.str());
    // A first start creates each of these subfolders.
    for (const char* f : {"Extensions", "Print", "Edit", "Edit/SeparationTables", "Thumbnails", "Previews"})
        EXPECT_TRUE(std::filesystem::is_directory(dir / f)) << f;
    const std::string data = ReadFile(dir / "Kavio Data");
    // The data file must have this exact size and carry version word 74597.
    ASSERT_EQ(data.size(), 244576u);
    EXPECT_EQ(VersionWord(data), 74597u);
    const std::string ini = ReadFile(dir / "KAVIO.INI");
    EXPECT_NE(ini.find("IDS_TEXTTITLE=Image Title"), std::string::npos);
    // A first start rejects the whole-screen rectangle and saves the fallback.
    EXPECT_NE(ini.find("XSTART=100"), std::string::npos);
    EXPECT_NE(ini.find("WIDTH=1720"), std::string::npos);

    // A second run with nothing changed must leave both files byte for byte the same.
    Run(dir.str());
    EXPECT_EQ(ReadFile(dir / "KAVIO.INI"), ini);
    EXPECT_EQ(ReadFile(dir / "Kavio Data"), data);
}

TEST_F(SessionTest, ConfigurationArgumentIsUsedAndUpgraded) {
    ScratchFolder dir;
    WriteFile(dir / "KAVIO.INI", "");
    // A bare name that exists in the folder with an accepted version word is used as the
    // configuration and not forwarded.
    WriteConfiguration(dir / "Studio", 74595);
    {
        core::Session s("/usr/bin/kavio", dir.str(), "Studio", dir / "unused-data");
        ASSERT_TRUE(s.Prepare());
        EXPECT_EQ(s.paths().configuration_file, dir / "Studio");
        EXPECT_TRUE(s.forward_argument().empty());
        EXPECT_TRUE(s.existing_installation());
        s.LoadSettings();
        ASSERT_TRUE(s.Shutdown(std::nullopt));
    }
    // Shutdown rewrote the file with version word 74597, and no default data file was made.
    EXPECT_EQ(VersionWord(ReadFile(dir / "Studio")), 74597u);
    EXPECT_FALSE(std::filesystem::exists(dir / "Kavio Data"));

    // Anything else is forwarded to the running program as a request.
    core::Session other("/usr/bin/kavio", dir.str(), "holiday.jpg", dir / "unused-data");
    ASSERT_TRUE(other.Prepare());
    EXPECT_EQ(other.forward_argument(), dir / "holiday.jpg");
}

TEST_F(SessionTest, MediaLayerFailureStopsBeforeAnyConfigurationWork) {
    ScratchFolder dir;
    WriteFile(dir / "KAVIO.INI", "");
    core::Session s("/usr/bin/kavio", dir.str(), "", dir / "unused-data");
    // With the media check failing, Prepare returns false before any configuration file is
    // written, yet the UI texts with the message are already loaded.
    s.hooks.media_layer_ok = [] { return false; };
    EXPECT_FALSE(s.Prepare());
    EXPECT_EQ(s.texts().UiText("IDS_QUICKTIMEMESSAGE").rfind("The FFmpeg libraries are required!", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir / "Kavio Data"));
}

TEST_F(SessionTest, SwitchingAndSaveAsKeepBothFilesWhole) {
    ScratchFolder dir;
    WriteFile(dir / "KAVIO.INI", "");
    core::Session s("/usr/bin/kavio", dir.str(), "", dir / "unused-data");
    ASSERT_TRUE(s.Prepare());
    s.LoadSettings();
    // Changing view 3 makes the copy differ from the defaults, so the later switch can be checked.
    s.configuration().record().view[3].name = "Press";
    s.configuration().record().view[3].path = "/press";
    ASSERT_TRUE(s.SaveConfigurationAs(dir / "Copy"));
    EXPECT_EQ(ReadFile(dir / "Copy").size(), 244576u);

    // KAVIO.INI is not a configuration, so the switch fails and Kavio Data stays the current file.
    EXPECT_FALSE(s.SwitchConfiguration(dir / "KAVIO.INI"));  // no configuration: nothing changes
    EXPECT_EQ(s.configuration().file_path(), dir / "Kavio Data");

    ASSERT_TRUE(s.NewConfiguration());  // saves the old one first, then writes the defaults
    EXPECT_TRUE(s.configuration().record().view[3].path.empty());
    // Switching to the copy brings view 3 back and makes Copy the session's configuration file.
    ASSERT_TRUE(s.SwitchConfiguration(dir / "Copy"));
    EXPECT_EQ(s.configuration().record().view[3].path, "/press");
    EXPECT_EQ(s.paths().configuration_file, dir / "Copy");
    ASSERT_TRUE(s.Shutdown(std::nullopt));
}

}  // namespace
}  // namespace kavio
