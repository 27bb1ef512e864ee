/*
 * Drives the command-line tool's album subcommand through a shell against a fresh work folder, one
 * step per row. Each step checks the exit status and that an expected string appears in standard
 * output, with standard error discarded; an empty expectation always matches. The steps depend on
 * their order, since later adds, removes, shows and scans see the members that earlier steps left.
 */
#include <gtest/gtest.h>

#include "collections_test_util.h"
#include "support/run_command.h"

namespace kavio::collections {
namespace {

using kavio::testing::KavioToolPath;
using kavio::testing::RunCommand;
using kavio::testing::TempFolder;
using kavio::testing::WriteFile;

TEST(AlbumTool, CreateAddShowRemoveAndRefusals) {
    TempFolder dir;
    WriteFile(dir / "pics/a.jpg", "x");
    WriteFile(dir / "pics/b.tif", "x");
    const std::string tool = KavioToolPath() + " album --work " + dir.path() + " ";
    struct Step {
        std::string args;
        int status;
        std::string out;  // expected to appear in standard output
    } steps[] = {
        {"create Trip", 0, ""},
        {"create trip", 1, ""},
        {"create 'a:b'", 1, ""},
        {"add Trip " + dir / "pics/a.jpg" + " " + dir / "pics/b.tif", 0, "added 2"},
        {"add Trip " + dir / "pics/a.jpg", 0, "added 0"},
        {"add Trip " + dir / "pics/none.jpg", 1, ""},
        {"add Nobody " + dir / "pics/a.jpg", 1, ""},
        {"show Trip", 0, "TIFF\t"},
        {"list", 0, "Trip\t2\t"},
        {"remove Trip " + dir / "pics/a.jpg", 0, "removed 1"},
        {"scan Trip " + dir / "pics --types jpeg", 0, "found 1 added 1"},
        {"scan Trip " + dir / "pics --types gif", 2, ""},
    };
    // "create trip" fails as a case-insensitive duplicate; a missing file or an unknown album
    // gives status 1; the jpeg scan finds only a.jpg and adds it again after its removal.
    for (const Step& s : steps) {
        auto r = RunCommand(tool + s.args + " 2>/dev/null");
        EXPECT_EQ(r.status, s.status) << s.args;
        EXPECT_NE(r.out.find(s.out), std::string::npos) << s.args << "\n" << r.out;
    }
    EXPECT_NE(RunCommand(tool + "list").out.find("Default Album\t0\t"), std::string::npos);
}

}  // namespace
}  // namespace kavio::collections
