// kavio-tool type and list, run as a user would run them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "browse/file_helpers.h"
#include "browse_test_util.h"
#include "support/run_command.h"

namespace {

std::string Tool() { return std::string(KAVIO_BINARY_DIR) + "/src/tool/kavio-tool"; }

// Runs a shell command; returns its standard output and sets the exit code.
std::string RunShell(const std::string& command, int& code) {
    kavio::testing::CommandResult r = kavio::testing::RunCommand(command);
    code = r.status;
    return r.out;
}

using ToolBrowse = kavio::test::TempFolder;

TEST_F(ToolBrowse, ListShowsEveryNameEscapedAndCountsLeftOutFiles) {
    if (!kavio::browse::FileExists(Tool())) GTEST_SKIP() << "kavio-tool not built";
    Make("b.jpg", "x", 2000);
    Make("a.tif", "x", 1000);
    Make(std::string("raw\xFF.nef"), "x", 3000);
    Make("notes.txt", "x", 500);
    Make(".b.jpg.kavio-Xy12Zw", "half a picture");  // a replacement still being written
    Make(std::string(150, 'd') + "/" + std::string(120, 'f') + ".jpg");
    int code = 0;
    std::string out = RunShell(Tool() + " list '" + dir_ + "' --sub --sort 2 --hide-ext", code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out,
              "a.tif\t1000\t\"TIFF\"\n"
              "b.jpg\t2000\t\"JPEG\"\n"
              "raw\\xFF.nef\t3000\t\"NEF \"\n"
              "3 entries, 1 left out\n");

    out = RunShell(Tool() + " list '" + dir_ + "/missing' 2>/dev/null", code);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out, "0 entries, 0 left out\n");
    RunShell(Tool() + " list '" + dir_ + "' --sort 9 2>/dev/null", code);
    EXPECT_EQ(code, 2);
}

TEST_F(ToolBrowse, TypeShowsCodeNameAndFlags) {
    if (!kavio::browse::FileExists(Tool())) GTEST_SKIP() << "kavio-tool not built";
    int code = 0;
    std::string out = RunShell(Tool() + " type /x/a.jpeg /x/b.psd /x/c.mp3", code);
    EXPECT_EQ(code, 0);
    // The sound's name comes from the system's type descriptions, so only its code and flags are fixed.
    EXPECT_EQ(out.substr(0, out.rfind("\"MP3 \"")), "\"JPEG\"\tJPEG\t0x0E4\n\"8BIM\"\tPhotoshop\t0x0E4\n");
    EXPECT_TRUE(out.ends_with("\t0x312\n"));
}

}  // namespace
