// Mail hands every path to xdg-email; a stand-in first in PATH records them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "output/mail_files.h"
#include "output_test_util.h"

namespace kavio::output {
namespace {

// StandIn puts a shell script named xdg-email first in PATH; it writes each argument it gets on
// its own line into `args` and exits with the given code. TearDown restores PATH.
struct MailFixture : ::testing::Test {
    testing::TempTree tree;
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";

    void StandIn(int exit_code) {
        const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + tree.Path("args") +
                                   "\nexit " + std::to_string(exit_code) + "\n";
        testing::WriteFile(tree.Folder("bin") + "/xdg-email", script);
        ::chmod(tree.Path("bin/xdg-email").c_str(), 0755);
        setenv("PATH", (tree.Path("bin") + ":" + old_path).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", old_path.c_str(), 1); }
};

TEST_F(MailFixture, EveryPathIsAttached) {
    StandIn(0);
    testing::WriteFile(tree.Path("a b.jpg"), "a");
    testing::WriteFile(tree.Path("c.tif"), "c");
    // Each file is preceded by its own --attach, and a path with a space stays one argument.
    ASSERT_TRUE(SendMailWithFiles({tree.Path("a b.jpg"), tree.Path("c.tif")}).ok());
    EXPECT_EQ(testing::ReadFile(tree.Path("args")),
              "--attach\n" + tree.Path("a b.jpg") + "\n--attach\n" + tree.Path("c.tif") + "\n");
}

TEST_F(MailFixture, FailuresOfTheMailProgramAreReported) {
    testing::WriteFile(tree.Path("a.jpg"), "a");
    // Any non-zero exit of the mail program, 3 or 4 here, counts as a failure.
    for (int code : {3, 4}) {
        StandIn(code);
        EXPECT_FALSE(SendMailWithFiles({tree.Path("a.jpg")}).ok()) << code;
    }
    // PATH now holds only an empty folder, so no xdg-email can be found.
    setenv("PATH", tree.Folder("empty").c_str(), 1);
    EXPECT_FALSE(SendMailWithFiles({tree.Path("a.jpg")}).ok());
    // A missing attachment also fails.
    EXPECT_FALSE(SendMailWithFiles({tree.Path("missing.jpg")}).ok());
}

}  // namespace
}  // namespace kavio::output
