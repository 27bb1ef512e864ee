// kavio-tool caption show/set and blocks, run as scripts run them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "fixtures.h"
#include "metadata/appended_blocks.h"
#include "support/run_command.h"

namespace {

using namespace kavio::testing;

using Result = CommandResult;

// Runs the tool through the shell with stderr thrown away, so `out` holds only what it prints to
// stdout; callers wrap each path in single quotes because the whole string is parsed by the shell.
CommandResult Tool(const std::string& args) { return RunCommand(KavioToolPath() + " " + args + " 2>/dev/null"); }

// Each test gets a fresh TempFolder, and every test is skipped, not failed, when the kavio-tool
// binary is absent from the build folder.
class ToolCaption : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(std::string(KAVIO_BINARY_DIR) + "/src/tool/kavio-tool"))
            GTEST_SKIP() << "kavio-tool is not built";
    }
    // Folder that each test writes its sample files into.
    TempFolder dir_;
};

TEST_F(ToolCaption, SetThenShowPrintsDatasetsInStreamOrder) {
    std::string path = dir_.Write("a.jpg", EncodeJpeg());
    // A freshly encoded JPEG carries no caption, so show prints nothing at all.
    EXPECT_EQ(Tool("caption show '" + path + "'").out, "");
    // The C++ "\\n" reaches the tool as a backslash and an n, and the non-ASCII UTF-8 bytes pass
    // through the single quotes unchanged; 2:80 is given with two digits.
    Result set = Tool("caption set '" + path +
                      "' '2:120=Sturm \xC3\xBC"
                      "ber\\nZeile 2' 2:025=a 2:025=b 2:025=c 2:80=Ann");
    ASSERT_EQ(set.status, 0);
    Result show = Tool("caption show '" + path + "'");
    EXPECT_EQ(show.status, 0);
    // Show pads numbers to three digits and prints bytes that are not printable as \xNN. The set
    // added a 2:000 dataset with bytes 00 02. The order is the tool's, not the argument order:
    // 2:080 comes before the repeated 2:025 values, which keep their own a, b, c order.
    EXPECT_EQ(show.out,
              "2:000\t\\x00\\x02\n2:120\tSturm \xC3\xBC"
              "ber\\nZeile 2\n2:080\tAnn\n2:025\ta\n2:025\tb\n2:025\tc\n");
    // One --delete removes all three 2:025 repeats; 2:120 takes the new value and 2:080 is left as
    // it was.
    ASSERT_EQ(Tool("caption set '" + path + "' --delete 2:025 --mark-changed 2:120=Calm").status, 0);
    EXPECT_EQ(Tool("caption show '" + path + "'").out, "2:000\t\\x00\\x02\n2:120\tCalm\n2:080\tAnn\n");
}

// Datasets of other records read after record 2 are shown too, behind it.
TEST_F(ToolCaption, ShowPrintsLateDatasetsOfOtherRecordsAfterTheStream) {
    using namespace kavio::metadata;
    // Builds one raw dataset: the tag byte 0x1C, then the record and dataset numbers, then a
    // big-endian 16-bit length and the value.
    const auto ds = [](int record, int number, const std::string& value) {
        return std::string{'\x1C', char(record), char(number)} + Be16(unsigned(value.size())) + value;
    };
    // Record 1:100 sits between two record-2 datasets. The expected output moves 2:025 up beside
    // the other record-2 datasets and shows 1:100 and 3:010 after them.
    const std::string stream = ds(1, 90, "\x1B%G") + ds(2, 0, std::string("\x00\x02", 2)) + ds(2, 120, "c") +
                               ds(1, 100, "late") + ds(2, 25, "k") + ds(3, 10, "obj");
    // The caption block is appended after 64 filler bytes, so the tool has to find it without
    // parsing the file as a PNG.
    std::string path = dir_.Write("t.png", std::string(64, 'i') + EncodeBlock(kBlockCaption, stream));
    Result show = Tool("caption show '" + path + "'");
    EXPECT_EQ(show.status, 0);
    EXPECT_EQ(show.out, "1:090\t\\x1B%G\n2:000\t\\x00\\x02\n2:120\tc\n2:025\tk\n1:100\tlate\n3:010\tobj\n");
}

TEST_F(ToolCaption, ErrorsExitNonZeroAndChangeNothing) {
    std::string path = dir_.Write("b.jpg", EncodeJpeg());
    std::string before = TempFolder::Read(path);
    // A file that cannot be read gives status 1; bad arguments below give status 2.
    EXPECT_EQ(Tool("caption show '" + dir_.Path("missing.jpg") + "'").status, 1);
    EXPECT_EQ(Tool("caption set '" + dir_.Path("missing.jpg") + "' 2:120=x").status, 1);
    // A bad dataset anywhere in the arguments (record 3 here) rejects the whole command, even
    // after the valid 2:120=ok.
    EXPECT_EQ(Tool("caption set '" + path + "' 2:120=ok 3:5=bad").status, 2);
    // A dataset number of 256 does not fit the one byte that holds it.
    EXPECT_EQ(Tool("caption set '" + path + "' 2:256=bad").status, 2);
    EXPECT_EQ(Tool("caption set '" + path + "' --delete").status, 2);
    // None of the rejected commands touched the file, byte for byte.
    EXPECT_EQ(TempFolder::Read(path), before);
}

// One process sets the same datasets in every file; a file that fails is
// named, gives exit status 1, and the files after it are still written.
TEST_F(ToolCaption, SetTakesSeveralFilesAndNamesTheOnesThatFail) {
    std::string first = dir_.Write("one.jpg", EncodeJpeg());
    std::string missing = dir_.Path("missing.jpg");
    // The first 20 bytes of a TIFF, so the file exists but cannot be parsed.
    std::string damaged = dir_.Write("bad.tif", MakeTiff(false).substr(0, 20));
    std::string last = dir_.Write("two.jpg", EncodeJpeg());
    std::string damaged_before = TempFolder::Read(damaged);
    // Here stderr is merged into stdout so the failure messages can be searched for file names.
    Result set = RunCommand(KavioToolPath() + " caption set '" + first + "' '" + missing + "' '" + damaged + "' '" +
                            last + "' 2:120=Batch 2:025=a 2:025=b 2>&1");
    EXPECT_EQ(set.status, 1);
    EXPECT_NE(set.out.find(missing), std::string::npos) << set.out;
    EXPECT_NE(set.out.find(damaged), std::string::npos) << set.out;
    // A file that was written is not named in the messages.
    EXPECT_EQ(set.out.find(first), std::string::npos) << set.out;
    EXPECT_EQ(TempFolder::Read(damaged), damaged_before);
    for (const std::string& path : {first, last}) {
        SCOPED_TRACE(path);
        // Both good files got the datasets, and the 2:000 dataset was added in each.
        EXPECT_EQ(Tool("caption show '" + path + "'").out, "2:000\t\\x00\\x02\n2:120\tBatch\n2:025\ta\n2:025\tb\n");
    }
    // Files may follow the datasets, and "--" ends the options.
    ASSERT_EQ(Tool("caption set 2:120=After '" + first + "' -- '" + last + "'").status, 0);
    // The 2:025 values set earlier survive; only 2:120 was named, so only it changed.
    EXPECT_EQ(Tool("caption show '" + last + "'").out, "2:000\t\\x00\\x02\n2:120\tAfter\n2:025\ta\n2:025\tb\n");
    // A dataset with no "=value" is a usage error unless it follows --delete.
    EXPECT_EQ(Tool("caption set '" + first + "' 2:120").status, 2);
}

TEST_F(ToolCaption, BlocksListsTheChainFromTheEnd) {
    using namespace kavio::metadata;
    // The thumbnail block is appended first and the settings block last.
    std::string path = dir_.Write("c.png", std::string(64, 'i') + EncodeBlock(kBlockThumbnail, std::string(100, 't')) +
                                               EncodeBlock(kBlockSettings, std::string(40, '\0')));
    Result r = Tool("blocks '" + path + "'");
    EXPECT_EQ(r.status, 0);
    // Each line gives a number for the block kind and its payload length: the last-appended
    // 40-byte block comes first, then the 100-byte one.
    EXPECT_EQ(r.out, "2\t40\n3\t100\n");
}

}  // namespace
