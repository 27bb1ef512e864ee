#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "imaging/jpeg_codec.h"
#include "sane_test_env.h"
#include "support/run_command.h"

namespace kavio::acquire {
namespace {

using kavio::testing::KavioToolPath;
using kavio::testing::RunCommand;

class ToolScanTest : public ::testing::Test {
protected:
    void SetUp() override { out_ = env_.dir() + "/out"; }
    // Leak checking is off for the tool alone: the test backend leaks its
    // device list and is unloaded before the check can name it. Device faults
    // run here, out of process and under a time limit, because the backend
    // cancels its reader thread asynchronously, which can leave the sanitizer's
    // allocator locked.
    kavio::testing::CommandResult Tool(const std::string& args) {
        return RunCommand("ASAN_OPTIONS=detect_leaks=0 timeout 60 " + KavioToolPath() + " scan " + args + " --action " +
                          env_.dir() + "/none/ScanAction 2>&1");
    }
    testing::SaneTestEnvironment env_;
    std::string out_;
};

TEST_F(ToolScanTest, ListPrintsWhatScanimagePrints) {
    const auto ours = RunCommand("ASAN_OPTIONS=detect_leaks=0 " + KavioToolPath() + " scan --list");
    const auto peer = RunCommand("scanimage -L 2>/dev/null");
    ASSERT_EQ(ours.status, 0);
    EXPECT_EQ(ours.out, peer.out);
}

TEST_F(ToolScanTest, FeederPagesAreSavedAsJpegWithoutReplacingEarlierScans) {
    const std::string args =
        "--device test:1 --mode Lineart --resolution 50 --source 'Automatic Document Feeder' --out " + out_;
    auto r = Tool(args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 10) << r.out;
    EXPECT_NE(r.out.find(out_ + "/Scan0010.jpg 157x196 gray 50 dpi\n"), std::string::npos) << r.out;

    std::ifstream in(out_ + "/Scan0001.jpg", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    imaging::JpegHeader header;
    ASSERT_TRUE(imaging::ReadJpegHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &header));
    EXPECT_EQ(header.width, 157);
    EXPECT_EQ(header.height, 196);

    r = Tool("--resolution 50 --out " + out_);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Scan0011.jpg"), std::string::npos) << r.out;
}

// The scan action's file format decides what each page is saved as.
TEST_F(ToolScanTest, PagesAreSavedInTheActionsFormat) {
    const std::string action = env_.dir() + "/ScanAction";
    std::ofstream(action) << "[SAVEPREF]\nFILEFORMAT=2\nFILENAME=Page\n";
    const auto r = RunCommand("ASAN_OPTIONS=detect_leaks=0 timeout 60 " + KavioToolPath() +
                              " scan --mode Gray --resolution 50 --out " + out_ + " --action " + action + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, out_ + "/Page0001.tif 157x196 gray 50 dpi\n");
    std::ifstream in(out_ + "/Page0001.tif", std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    EXPECT_EQ(std::string(magic, 4), std::string("MM\0*", 4));
}

// Device faults carry the library's own text; cancel and an empty feeder are
// normal ends without a message.
TEST_F(ToolScanTest, DeviceFaultsAreReportedAndCancelIsQuiet) {
    const struct {
        const char* status;
        int exit;
        const char* text;
    } cases[] = {
        {"SANE_STATUS_JAMMED", 1, "jammed"}, {"SANE_STATUS_COVER_OPEN", 1, "cover"}, {"SANE_STATUS_IO_ERROR", 1, "I/O"},
        {"SANE_STATUS_CANCELLED", 0, ""},    {"SANE_STATUS_NO_DOCS", 0, ""},
    };
    for (const auto& c : cases) {
        const auto r = Tool(std::string("--resolution 20 --set br-x=10 --set br-y=10 --set read-return-value=") +
                            c.status + " --out " + out_);
        EXPECT_EQ(r.status, c.exit) << c.status;
        if (*c.text) EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
        else EXPECT_EQ(r.out, "") << c.status;
    }
    const auto r = Tool("--resolution 50 --mode Sepia --out " + out_);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Sepia"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(out_ + "/Scan0001.jpg"));
}

}  // namespace
}  // namespace kavio::acquire
