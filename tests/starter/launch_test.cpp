/*
 * Checks that StartDetached refuses each argv it cannot run and leaves an error text that names
 * the reason, then that it starts a program found through PATH. Each row runs under its own trace,
 * so a failing row shows its reason.
 */
#include "starter/launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "fake_instance.h"

namespace kavio::starter {
namespace {

TEST(StartDetachedTest, ReportsWhatCannotBeStarted) {
    testing::TempFolder temp;
    const std::string not_executable = (temp.path() / "kavio").string();
    // The file has a shebang but mode 0644 gives no execute bit. Starting it must fail with
    // Permission denied, not with No such file.
    std::ofstream(not_executable) << "#!/bin/sh\n";
    ::chmod(not_executable.c_str(), 0644);
    const std::string folder = temp.path().string();

    struct Row {
        std::vector<std::string> argv;
        const char* reason;
    };
    const Row rows[] = {
        {{}, "no program"},
        {{"kavio-no-such-program"}, "not found in PATH"},
        {{folder + "/missing"}, "No such file"},
        {{not_executable}, "Permission denied"},
        {{folder}, "Permission denied"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        std::string error;
        EXPECT_FALSE(StartDetached(row.argv, &error));
        EXPECT_NE(error.find(row.reason), std::string::npos) << error;
    }
    std::string error;
    EXPECT_TRUE(StartDetached({"true"}, &error)) << error;
}

}  // namespace
}  // namespace kavio::starter
