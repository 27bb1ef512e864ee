/*
 * Tests the scan action settings as they are read from and written to the ScanAction file through
 * an IniStore. Each test gets its own temporary folder with an Edit subfolder, which
 * ScanActionsPath points into. Write puts raw text there, and TearDown removes the folder. The
 * cases cover the defaults for a missing file, the clamping of bad values, blank folders, and a
 * write followed by a read back.
 */
#include "acquire/scan_actions.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/ini_store.h"

namespace kavio::acquire {
namespace {

class ScanActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kavio_scanaction_XXXXXX";
        dir_ = ::mkdtemp(pattern);
        path_ = ScanActionsPath(dir_);
        // Without the Edit folder, neither Write nor WriteScanActions would have a folder to
        // create the file in.
        std::filesystem::create_directories(dir_ + "/Edit");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void Write(const std::string& text) { std::ofstream(path_) << text; }
    std::string dir_, path_;
    core::IniStore store_;
};

TEST_F(ScanActionsTest, MissingFileGivesDefaults) {
    const ScanActions a = ReadScanActions(store_, path_);
    // The path that ScanActionsPath builds is checked here, under Edit in the given folder.
    EXPECT_EQ(path_, dir_ + "/Edit/ScanAction");
    EXPECT_TRUE(a.use_project_text && a.auto_project && a.preview);
    EXPECT_FALSE(a.use_custom_size || a.print_sheet);
    EXPECT_EQ(a.action_type, 1);
    EXPECT_DOUBLE_EQ(a.custom_size, 10.0);
    EXPECT_EQ(a.dest_folder, "");
    EXPECT_EQ(a.file_format, 1);
    EXPECT_EQ(a.jpeg_quality, 2);
    EXPECT_EQ(a.flatness, 2);
    EXPECT_EQ(a.colour_space, 0);
    EXPECT_EQ(a.file_name, kDefaultScanName);
}

// Traced from the cases: a custom size of 150 reads as 100, -3.5 as 0, and junk as the default 10.
// Formats 0, -2 and junk all read as 1, while 3 is kept. A folder of only blanks reads as unset.
TEST_F(ScanActionsTest, ValuesAreClampedAndBlankFolderMeansUnset) {
    const struct {
        const char* custom;
        double want_custom;
        const char* format;
        int want_format;
        const char* dest;
        const char* want_dest;
    } cases[] = {
        {"150", 100.0, "0", 1, " ", ""},
        {"-3.5", 0.0, "-2", 1, "   ", ""},
        {"42.25", 42.25, "3", 3, "/srv/scans", "/srv/scans"},
        {"junk", 10.0, "junk", 1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.custom);
        // The file uses CRLF line ends, with the custom size under AUTOPROC and the format and
        // folder under SAVEPREF.
        Write(std::string("[AUTOPROC]\r\nCUSTOMSIZE=") + c.custom + "\r\n[SAVEPREF]\r\nFILEFORMAT=" + c.format +
              "\r\nDESTFOLDER=" + c.dest + "\r\n");
        core::IniStore fresh;
        const ScanActions a = ReadScanActions(fresh, path_);
        EXPECT_DOUBLE_EQ(a.custom_size, c.want_custom);
        EXPECT_EQ(a.file_format, c.want_format);
        EXPECT_EQ(a.dest_folder, c.want_dest);
    }
}

TEST_F(ScanActionsTest, WriteKeepsThreeDecimalsAndReadsBack) {
    ScanActions a;
    a.custom_size = 12.5;
    a.text_template = "Agency";
    a.jpeg_quality = 4;
    ASSERT_TRUE(WriteScanActions(store_, path_, a));
    std::stringstream text;
    text << std::ifstream(path_).rdbuf();
    // A size of 12.5 is written with exactly three decimals, as 12.500.
    EXPECT_NE(text.str().find("CUSTOMSIZE=12.500"), std::string::npos) << text.str();
    core::IniStore fresh;
    const ScanActions b = ReadScanActions(fresh, path_);
    EXPECT_EQ(b.text_template, "Agency");
    EXPECT_EQ(b.jpeg_quality, 4);
    EXPECT_DOUBLE_EQ(b.custom_size, 12.5);
    // A folder that was never set writes and reads back as empty.
    EXPECT_EQ(b.dest_folder, "");
}

}  // namespace
}  // namespace kavio::acquire
