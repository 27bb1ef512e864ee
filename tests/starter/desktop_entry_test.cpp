/*
 * Tests the desktop-entry helpers. SplitExec turns an Exec value into arguments, and ExecValueOf
 * picks the Exec value out of an entry's text. ApplicationFolders builds the folders to search
 * from its three inputs, and LoadCommand searches those folders in order and splits the command it
 * finds. Table rows run under SCOPED_TRACE, so a failure names its input.
 */
#include "starter/desktop_entry.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fake_instance.h"

namespace kavio::starter {
namespace {

using Args = std::vector<std::string>;

TEST(SplitExecTest, QuotingAndFieldCodes) {
    struct Row {
        const char* exec;
        Args expected;
    };
    // Field codes such as %f, %U, %i, %c and %k are dropped, %% becomes %, and "" gives an empty
    // argument. Inside double quotes a backslash escapes the next character and field codes stay
    // literal. Outside quotes a backslash escapes the next character.
    const Row rows[] = {
        {"kavio %f", {"kavio"}},
        {"  kavio\t%U  ", {"kavio"}},
        {"\"/opt/my apps/kavio\" %F", {"/opt/my apps/kavio"}},
        {"kavio --size=%f 100%%", {"kavio", "--size=", "100%"}},
        {"kavio %i %c %k", {"kavio"}},
        {"kavio \"\"", {"kavio", ""}},
        {"\"/opt/a\\\"b\\\\c\\$d\\`e\" x", {"/opt/a\"b\\c$d`e", "x"}},
        {"/opt/my\\ kavio/kavio", {"/opt/my kavio/kavio"}},
        {"\"in quotes %f stays\"", {"in quotes %f stays"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.exec);
        std::optional<Args> args = SplitExec(row.exec);
        ASSERT_TRUE(args.has_value());
        EXPECT_EQ(*args, row.expected);
    }
}

TEST(SplitExecTest, RejectsBrokenQuotingAndMissingProgram) {
    // Rejected inputs: empty or blank text, only field codes, an unclosed quote, a trailing
    // backslash, a lone %, and an empty program name.
    for (const char* exec : {"", "   ", "%f %U", "\"kavio", "kavio \\", "kavio %", "\"\" %f"}) {
        SCOPED_TRACE(exec);
        EXPECT_FALSE(SplitExec(exec).has_value());
    }
}

TEST(ExecValueOfTest, ReadsOnlyTheMainGroup) {
    struct Row {
        const char* text;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"[Desktop Entry]\nName=Kavio\nExec=kavio %f\n", "kavio %f"},
        {"# c\n[Desktop Entry]\r\nExec = /opt/x\\sy/kavio\\\\ %f\r\n", "/opt/x y/kavio\\ %f"},
        {"[Desktop Entry]\nExec=\"a\\\\\\\\b\"\n", "\"a\\\\b\""},
        {"[Desktop Entry]\nExec=first\nExec=second\n", "first"},
        {"[Desktop Entry]\nName=Kavio\n[Desktop Action New]\nExec=kavio --new\n", std::nullopt},
        {"Exec=kavio\n[Desktop Entry]\nName=Kavio\n", std::nullopt},
        {"[Desktop Entry]\nExec[de]=kavio\nTryExec=kavio\n", std::nullopt},
        {"[Desktop Entry]\nExec=kavio\nHidden=true\n", std::nullopt},
        {"[Desktop Entry]\nExec=kavio\nHidden=false\n", "kavio"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ExecValueOf(row.text), row.expected);
    }
}

TEST(ApplicationFoldersTest, FollowsBaseDirectoryRules) {
    // An absolute first argument replaces the home-based default. The third is a colon list whose
    // trailing slashes are dropped.
    EXPECT_EQ(ApplicationFolders("/data/home/", "/home/u", "/a:/b/"),
              (Args{"/data/home/applications", "/a/applications", "/b/applications"}));
    // Unset or relative values fall back to the defaults.
    EXPECT_EQ(ApplicationFolders(nullptr, "/home/u", nullptr),
              (Args{"/home/u/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}));
    EXPECT_EQ(ApplicationFolders("relative", "/home/u", ""),
              (Args{"/home/u/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}));
    // With no home and a relative first argument there is no user folder, and empty or relative
    // list items are skipped.
    EXPECT_EQ(ApplicationFolders(nullptr, nullptr, "rel::/c"), (Args{"/c/applications"}));
}

TEST(LoadCommandTest, FirstFolderWithTheEntryWins) {
    testing::TempFolder temp;
    auto write = [&](const std::string& folder, const std::string& text) {
        std::filesystem::create_directories(temp.path() / folder);
        std::ofstream(temp.path() / folder / "kavio.desktop") << text;
    };
    std::vector<std::string> folders;
    // The folders are in search order: home, then local, then system.
    for (const char* name : {"home", "local", "system"}) folders.push_back((temp.path() / name).string());

    std::string why;
    EXPECT_FALSE(LoadCommand(folders, "kavio.desktop", &why).has_value());
    EXPECT_NE(why.find("no desktop entry"), std::string::npos);

    write("system", "[Desktop Entry]\nExec=/usr/bin/kavio %f\n");
    write("local", "[Desktop Entry]\nExec=\"/usr/local/bin/kavio\" %U\n");
    // local comes before system, so its quoted program wins and %U is dropped.
    EXPECT_EQ(LoadCommand(folders, "kavio.desktop", &why), (Args{"/usr/local/bin/kavio"}));

    // An entry of the user's that hides the program or lacks Exec wins too:
    // the watcher then has nothing to start.
    write("home", "[Desktop Entry]\nExec=kavio\nHidden=true\n");
    EXPECT_FALSE(LoadCommand(folders, "kavio.desktop", &why).has_value());
    write("home", "[Desktop Entry]\nExec=\"kavio\n");
    EXPECT_FALSE(LoadCommand(folders, "kavio.desktop", &why).has_value());
    // why explains the failure, here naming the broken quotes.
    EXPECT_NE(why.find("quotes"), std::string::npos);
}

}  // namespace
}  // namespace kavio::starter
