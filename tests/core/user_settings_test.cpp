/*
 * Tests user accounts kept in a shared UserData.ini under a logon folder, the per-user session
 * built on them, and the application font file. ParseUserValue and FormatUserValue turn one user's
 * comma-separated value into a UserEntry and back. ListUserGroups, ListUsers, AddUser, UpdateUser
 * and RemoveUser read and edit the shared file through an IniStore. A UserSession is set up by
 * LogIn, after which SetPassword, SaveUserSettings and SyncQuickLists act on that user's folder
 * below the logon folder and on the working folder. LoadAppFont and SaveAppFont read and write the
 * font settings, writing the file from a given system font when it is missing.
 */
#include "core/user_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "config_test_util.h"
#include "core/configuration_font.h"
#include "core/ini_store.h"
#include "core/quick_lists.h"

namespace fs = std::filesystem;
using kavio::core::LoginResult;
using kavio::core::UserEntry;
using kavio::core::UserSession;

namespace {

// A value is a password followed by three flag digits. Going by the rows, the first digit sets
// kUploadConfiguration, the second kUploadLists and the third kEmptyFoldersOnLogin, so 1,1,1 gives
// 7. A password of -1 marks a user who must set one.
TEST(UserValue, ParseTable) {
    struct Row {
        const char* value;
        bool ok;
        const char* password;
        bool must_set;
        std::uint32_t flags;
    };
    // A value with fewer than four fields, a non-digit flag or no text at all does not parse. A
    // password may contain '-' and '.'.
    const Row rows[] = {
        {"secret,1,0,1", true, "secret", false, UserEntry::kUploadConfiguration | UserEntry::kEmptyFoldersOnLogin},
        {",0,1,0", true, "", false, UserEntry::kUploadLists},
        {"-1,0,0,0", true, "-1", true, 0},
        {"p-w.x,1,1,1", true, "p-w.x", false, 7},
        {"secret", false, "", false, 0},
        {"secret,1,x,0", false, "", false, 0},
        {"secret,1,0", false, "", false, 0},
        {"", false, "", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        auto u = kavio::core::ParseUserValue("ann", row.value);
        ASSERT_EQ(u.has_value(), row.ok);
        if (!u) continue;
        EXPECT_EQ(u->password, row.password);
        EXPECT_EQ(u->must_set_password, row.must_set);
        EXPECT_EQ(u->flags, row.flags);
        // Formatting and then reparsing must give the same flags, so the two functions agree on
        // the flag order.
        EXPECT_EQ(kavio::core::ParseUserValue("ann", kavio::core::FormatUserValue(*u))->flags, u->flags);
    }
}

TEST(UserDataFolder, FollowsXdgConfigHome) {
    // XDG_CONFIG_HOME is saved here and restored at the end, so later tests see the environment
    // unchanged.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(kavio::core::DefaultUserDataFolder(), "/cfg/kavio");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
    EXPECT_NE(kavio::core::DefaultUserDataFolder(), "relative/kavio");
    // With a relative value the folder falls back to a path ending in /.config/kavio.
    EXPECT_TRUE(kavio::core::DefaultUserDataFolder().ends_with("/.config/kavio"));
    if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
}

class UserSessionTest : public kavio_test::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        logon_ = Path("logon");
        work_ = Path("work");
        // The header [[Desk] yields a group named [Desk, as the list check expects. It holds four
        // users, one of them, broken, with a value that does not parse; group Web holds only cy.
        Write("logon/UserData.ini",
              "[[Desk]\r\nann=secret,1,1,1\r\nbob=,0,0,0\r\nnew=-1,0,0,0\r\nbroken=nothing\r\n[Web]\r\ncy=x,0,1,0\r\n");
    }
    kavio::core::IniStore ini_;
    std::string logon_, work_;
};

TEST_F(UserSessionTest, LoginChecksUserAndPassword) {
    EXPECT_EQ(kavio::core::ListUserGroups(ini_, logon_), (std::vector<std::string>{"[Desk", "Web"}));
    // Only 3 of the 4 keys are listed, because broken's value does not parse.
    EXPECT_EQ(kavio::core::ListUsers(ini_, logon_, "[Desk").size(), 3u);

    UserSession s;
    EXPECT_EQ(s.LogIn(ini_, logon_, "[Desk", "zed", "", work_), LoginResult::UnknownUser);
    // An entry that does not parse counts as an unknown user.
    EXPECT_EQ(s.LogIn(ini_, logon_, "[Desk", "broken", "", work_), LoginResult::UnknownUser);
    EXPECT_EQ(s.LogIn(ini_, logon_, "[Desk", "ann", "wrong", work_), LoginResult::WrongPassword);
    EXPECT_FALSE(s.logged_in());
    // bob's password is empty, and any password is then accepted.
    EXPECT_EQ(s.LogIn(ini_, logon_, "[Desk", "bob", "anything", work_), LoginResult::Ok);
    // For group [Desk the user folder is logon/Desk, without the bracket.
    EXPECT_EQ(s.user_folder(), logon_ + "/Desk");

    UserSession n;
    ASSERT_EQ(n.LogIn(ini_, logon_, "[Desk", "new", "", work_), LoginResult::Ok);
    EXPECT_TRUE(n.user().must_set_password);
    // A comma would split the stored value, so the password is refused.
    EXPECT_FALSE(n.SetPassword(ini_, "a,b"));
    ASSERT_TRUE(n.SetPassword(ini_, "fresh"));
    // A fresh store reads the file again, which shows the new password was written.
    kavio::core::IniStore ini2;
    UserSession again;
    EXPECT_EQ(again.LogIn(ini2, logon_, "[Desk", "new", "nope", work_), LoginResult::WrongPassword);
    EXPECT_EQ(again.LogIn(ini2, logon_, "[Desk", "new", "fresh", work_), LoginResult::Ok);
}

// ann's value 1,1,1 includes kEmptyFoldersOnLogin. Logging in empties Print and SearchData in the
// working folder, keeping the folders themselves, but leaves Markers untouched.
TEST_F(UserSessionTest, LoginEmptiesPrintAndSearchDataWithFlag4) {
    Write("work/Print/job.plt", "x");
    Write("work/SearchData/AutoSearch/a.SSS", "x");
    Write("work/Markers/Markers.ini", "x");
    UserSession s;
    ASSERT_EQ(s.LogIn(ini_, logon_, "[Desk", "ann", "secret", work_), LoginResult::Ok);
    EXPECT_TRUE(fs::is_directory(Path("work/Print")));
    EXPECT_TRUE(fs::is_empty(Path("work/Print")));
    EXPECT_TRUE(fs::is_empty(Path("work/SearchData")));
    EXPECT_TRUE(Exists(Path("work/Markers/Markers.ini")));
}

TEST_F(UserSessionTest, SaveUserSettingsCopiesFilesAndFolders) {
    Write("work/Kavio Data", std::string(100, 'c'));
    Write("work/IPTC.INI", "[X]\r\n");
    Write("work/TextTemplates/a.ipt", "tpl");
    Write("work/SearchData/AutoSearch/s.SSS", "s");
    Write("work/SearchData/Other/not.copied", "n");
    UserSession s;
    // cy's value x,0,1,0 sets only kUploadLists.
    ASSERT_EQ(s.LogIn(ini_, logon_, "Web", "cy", "x", work_), LoginResult::Ok);
    kavio::core::QuickLists lists;
    lists.bylines = {"Ann"};
    // The save returns 1 when it went through; copies go to the Win subfolder of the group's
    // folder.
    EXPECT_EQ(s.SaveUserSettings(ini_, work_, Path("work/Kavio Data"), lists), 1);
    const std::string win = logon_ + "/Web/Win";
    EXPECT_EQ(Read(win + "/Kavio Data"), std::string(100, 'c'));
    EXPECT_EQ(Read(win + "/IPTC.INI"), "[X]\r\n");
    EXPECT_EQ(Read(win + "/TextTemplates/a.ipt"), "tpl");
    EXPECT_EQ(Read(win + "/SearchData/AutoSearch/s.SSS"), "s");
    // Only SearchData/AutoSearch is copied, not the other SearchData subfolders.
    EXPECT_FALSE(Exists(win + "/SearchData/Other"));
    EXPECT_NE(Read(win + "/Lists.INI").find("BYLINE_1=Ann"), std::string::npos);
    // The quick lists are written to both the user's Lists.INI and the working LISTS.INI, and the
    // two match.
    EXPECT_EQ(Read(win + "/Lists.INI"), Read(work_ + "/LISTS.INI"));

    // The interactive save asks before replacing and reports its progress.
    std::vector<int> steps;
    // The first callback answers whether to replace the existing copy; the second receives
    // progress percentages.
    kavio::core::UserSaveCallbacks no{[] { return false; }, [&](int p) { steps.push_back(p); }};
    Write("work/Kavio Data", "changed");
    // Declining saves nothing, returns 0 and reports no progress.
    EXPECT_EQ(s.SaveUserSettings(ini_, work_, Path("work/Kavio Data"), lists, no), 0);
    EXPECT_EQ(Read(win + "/Kavio Data"), std::string(100, 'c'));
    EXPECT_TRUE(steps.empty());
    kavio::core::UserSaveCallbacks yes{[] { return true; }, [&](int p) { steps.push_back(p); }};
    EXPECT_EQ(s.SaveUserSettings(ini_, work_, Path("work/Kavio Data"), lists, yes), 1);
    EXPECT_EQ(Read(win + "/Kavio Data"), "changed");
    // Accepting reports nine steps, from 0 to 100.
    EXPECT_EQ(steps, (std::vector<int>{0, 5, 15, 35, 45, 65, 75, 85, 100}));

    EXPECT_TRUE(kavio::core::IsUploadLogonFolder("/srv/norvane login/"));
    // This path differs from the one above both in letter case and by a trailing part, and it is
    // not accepted.
    EXPECT_FALSE(kavio::core::IsUploadLogonFolder("/srv/Norvane Login/x"));

    // A logon folder that cannot hold the user's folder: nothing saved.
    UserSession t;
    Write("blocked2/UserData.ini", "[g]\r\nu=,1,0,0\r\n");
    ASSERT_EQ(t.LogIn(ini_, Path("blocked2"), "g", "u", "", work_), LoginResult::Ok);
    // Taking away write permission on the logon folder keeps the user's folder from being created
    // there.
    fs::permissions(Path("blocked2"), fs::perms::owner_read | fs::perms::owner_exec);
    // The superuser bypasses file permissions, so the check runs only for other users.
    if (::geteuid() != 0) {
        EXPECT_EQ(t.SaveUserSettings(ini_, work_, Path("work/Kavio Data"), lists), 0);
    }
    // Permission is restored so the temporary folder can be removed.
    fs::permissions(Path("blocked2"), fs::perms::owner_all);
}

TEST_F(UserSessionTest, QuickListsMergeWhenTheUsersCopyChanged) {
    Write("work/LISTS.INI", "[BYLINES]\r\nBYLINE_1=Ann\r\n");
    UserSession s;
    ASSERT_EQ(s.LogIn(ini_, logon_, "Web", "cy", "x", work_), LoginResult::Ok);
    // Unchanged (here: missing) at login → the working file is copied over.
    ASSERT_TRUE(s.SyncQuickLists(ini_, work_));
    EXPECT_EQ(Read(s.UserListsPath()), Read(work_ + "/LISTS.INI"));

    // Someone else changes the user's copy meanwhile → both are merged.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Write("logon/Web/Win/Lists.INI", "[BYLINES]\r\nBYLINE_1=Bob\r\n");
    Write("work/LISTS.INI", "[BYLINES]\r\nBYLINE_1=Ann\r\nBYLINE_2=Cy\r\n");
    ASSERT_TRUE(s.SyncQuickLists(ini_, work_));
    const std::string merged = Read(work_ + "/LISTS.INI");
    // The merge keeps Ann and Cy from the working file and appends Bob as BYLINE_3.
    EXPECT_NE(merged.find("BYLINE_3=Bob"), std::string::npos);
    EXPECT_EQ(Read(s.UserListsPath()), merged);
    // TLISTS.INI in the working folder also receives the merged lists.
    EXPECT_EQ(Read(work_ + "/TLISTS.INI"), merged);
}

TEST_F(UserSessionTest, UsersAreAddedChangedAndRemovedSoTheyReadBack) {
    using kavio::core::UserEditResult;
    UserEntry dee;
    dee.name = "dee";
    dee.password = "pw";
    dee.flags = UserEntry::kUploadLists;
    EXPECT_EQ(kavio::core::AddUser(ini_, logon_, "Web", dee), UserEditResult::Ok);
    EXPECT_EQ(kavio::core::AddUser(ini_, logon_, "Web", dee), UserEditResult::Exists);
    UserEntry fresh;
    fresh.name = "eve";
    fresh.must_set_password = true;
    // A group that does not exist yet can be added, and a space is allowed in its name.
    EXPECT_EQ(kavio::core::AddUser(ini_, logon_, "Night desk", fresh), UserEditResult::Ok);

    // What cannot be read back as written is refused and nothing is stored.
    struct Bad {
        const char* group;
        const char* name;
        const char* password;
        UserEditResult result;
    };
    // Refused: a name that is empty, holds '=' or starts with a space; a password with a comma, or
    // equal to -1, which marks must-set; and a group that is .., holds a slash, or is [].
    const Bad bad[] = {
        {"Web", "", "p", UserEditResult::BadName},       {"Web", "a=b", "p", UserEditResult::BadName},
        {"Web", " pad", "p", UserEditResult::BadName},   {"Web", "x", "a,b", UserEditResult::BadPassword},
        {"Web", "x", "-1", UserEditResult::BadPassword}, {"..", "x", "p", UserEditResult::BadGroup},
        {"a/b", "x", "p", UserEditResult::BadGroup},     {"[]", "x", "p", UserEditResult::BadGroup},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(std::string(b.group) + "/" + b.name + "/" + b.password);
        UserEntry u;
        u.name = b.name;
        u.password = b.password;
        EXPECT_EQ(kavio::core::AddUser(ini_, logon_, b.group, u), b.result);
    }

    kavio::core::IniStore reread;
    auto users = kavio::core::ListUsers(reread, logon_, "Web");
    // Web now holds exactly cy and dee, so none of the refused adds stored anything.
    ASSERT_EQ(users.size(), 2u);
    const auto added = std::find_if(users.begin(), users.end(), [](const UserEntry& u) { return u.name == "dee"; });
    ASSERT_NE(added, users.end());
    EXPECT_EQ(added->password, "pw");
    EXPECT_EQ(added->flags, UserEntry::kUploadLists);
    EXPECT_TRUE(kavio::core::ListUsers(reread, logon_, "Night desk").front().must_set_password);

    dee.password = "";
    dee.flags = UserEntry::kUploadConfiguration;
    // The update clears the password and switches the flags, and login with an empty password then
    // succeeds with the new flags.
    EXPECT_EQ(kavio::core::UpdateUser(ini_, logon_, "Web", dee), UserEditResult::Ok);
    UserSession s;
    EXPECT_EQ(s.LogIn(ini_, logon_, "Web", "dee", "", work_), LoginResult::Ok);
    EXPECT_EQ(s.user().flags, UserEntry::kUploadConfiguration);
    EXPECT_EQ(kavio::core::RemoveUser(ini_, logon_, "Web", "dee"), UserEditResult::Ok);
    // Removing a user a second time reports Unknown.
    EXPECT_EQ(kavio::core::RemoveUser(ini_, logon_, "Web", "dee"), UserEditResult::Unknown);
    EXPECT_EQ(kavio::core::ListUsers(ini_, logon_, "Web").size(), 1u);
}

TEST_F(UserSessionTest, AGroupNamingAnotherFolderLogsNobodyIn) {
    // A hand-edited shared file must not send the user's settings out of the logon folder.
    Write("logon/UserData.ini", "[..]\r\nann=,1,0,0\r\n[a/../../x]\r\nbob=,1,0,0\r\n");
    UserSession s;
    // Such groups give BadGroup, and the session stays logged out.
    EXPECT_EQ(s.LogIn(ini_, logon_, "..", "ann", "", work_), LoginResult::BadGroup);
    EXPECT_EQ(s.LogIn(ini_, logon_, "a/../../x", "bob", "", work_), LoginResult::BadGroup);
    EXPECT_FALSE(s.logged_in());
}

class AppFontTest : public kavio_test::TempFolderTest {
protected:
    kavio::core::IniStore ini_;
};

// With no file present, LoadAppFont writes one from the given system font and sets created.
TEST_F(AppFontTest, MissingFileIsWrittenFromTheSystemFont) {
    struct Row {
        const char* system_face;
        const char* face;
        int small, normal, large;
    };
    // The first system face is replaced by another face with sizes 14/14/18; the second keeps its
    // own name with 12/12/16.
    const Row rows[] = {{"MS Shell Dlg", "Comic Sans MS", 14, 14, 18}, {"DejaVu Sans", "DejaVu Sans", 12, 12, 16}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.system_face);
        const std::string path = Path(std::string("LocalSettings/") + row.system_face + ".ini");
        kavio::core::LogicalFont sys;
        sys.face = row.system_face;
        sys.charset = 1;
        auto s = kavio::core::LoadAppFont(ini_, path, sys);
        EXPECT_TRUE(s.created);
        EXPECT_EQ(s.font.face, row.face);
        EXPECT_EQ(s.font.charset, 1);
        EXPECT_EQ(s.small_points, row.small);
        EXPECT_EQ(s.large_points, row.large);
        // A dialog scale of 0.0 in both directions counts as not set.
        EXPECT_FALSE(s.DialogScaleSet());
        ini_.FlushIniFile();
        const std::string text = Read(path);
        EXPECT_NE(text.find(std::string("FACENAME=") + row.face), std::string::npos);
        EXPECT_NE(text.find("HORIZONTAL=0.0"), std::string::npos);
        // WindowFonts derives per-window fonts: index 5 takes the large size at weight 600, and
        // index 2 the small size.
        const auto fonts = kavio::core::WindowFonts(s);
        EXPECT_EQ(fonts[5].points, row.large);
        EXPECT_EQ(fonts[5].weight, 600);
        EXPECT_EQ(fonts[2].points, row.small);
    }
}

TEST_F(AppFontTest, ExistingFileWinsAndBadValuesFallBack) {
    // NORMAL=99999 falls back to 12 and VERTICAL=nan to 0.0, while one set direction,
    // HORIZONTAL=1.5, is enough for DialogScaleSet.
    const std::string path = Write("AppFontData.ini",
                                   "[APPFONT]\r\nFACENAME=Mine\r\n[FONTSIZE]\r\nSMALL=9\r\nNORMAL=99999\r\n"
                                   "[DIALOGSIZE]\r\nHORIZONTAL=1.5\r\nVERTICAL=nan\r\n");
    kavio::core::LogicalFont sys;
    sys.face = "Sys";
    auto s = kavio::core::LoadAppFont(ini_, path, sys);
    EXPECT_FALSE(s.created);
    EXPECT_EQ(s.font.face, "Mine");
    EXPECT_EQ(s.small_points, 9);
    EXPECT_EQ(s.normal_points, 12);
    EXPECT_DOUBLE_EQ(s.dialog_horizontal, 1.5);
    EXPECT_DOUBLE_EQ(s.dialog_vertical, 0.0);
    EXPECT_TRUE(s.DialogScaleSet());
}

TEST_F(AppFontTest, ADesktopSizeIsKeptAndASavedFontReadsBack) {
    const std::string path = Path("LocalSettings/AppFontData.ini");
    kavio::core::LogicalFont sys;
    sys.face = "Noto Sans";
    // The desktop size 10 replaces both small and normal, and large comes out at 14, four above,
    // as in the rows of the first font test.
    auto s = kavio::core::LoadAppFont(ini_, path, sys, 10);
    EXPECT_EQ(s.small_points, 10);
    EXPECT_EQ(s.normal_points, 10);
    EXPECT_EQ(s.large_points, 14);
    ini_.FlushIniFile();

    s.font.face = "DejaVu Serif";
    s.normal_points = 13;
    ASSERT_TRUE(kavio::core::SaveAppFont(ini_, path, s));
    kavio::core::IniStore reread;
    auto back = kavio::core::LoadAppFont(reread, path, sys, 10);
    EXPECT_FALSE(back.created);
    EXPECT_EQ(back.font.face, "DejaVu Serif");
    EXPECT_EQ(back.normal_points, 13);
    // large stays 14 because it was saved with the rest.
    EXPECT_EQ(back.large_points, 14);

    // Values that would not read back are refused, and the file stays.
    const std::string before = Read(path);
    // A size of 500 or a face holding a line break would not read back, so SaveAppFont returns
    // false and the file bytes stay the same.
    auto bad = back;
    bad.large_points = 500;
    EXPECT_FALSE(kavio::core::SaveAppFont(ini_, path, bad));
    bad = back;
    bad.font.face = "Two\nLines";
    EXPECT_FALSE(kavio::core::SaveAppFont(ini_, path, bad));
    EXPECT_EQ(Read(path), before);
}

}  // namespace
