// Users and their settings: UserData.ini in the logon folder names, per
// configuration group (section), the users (keys) with a password and three
// switches; a logged-in user's configuration, caption fields, quick lists and
// template folders are copied to the user's own folder on the server.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavio::core {

class IniStore;
struct QuickLists;

// The default logon folder, holding UserData.ini: $XDG_CONFIG_HOME/kavio, else
// ~/.config/kavio.
std::string DefaultUserDataFolder();

struct UserEntry {
    static constexpr std::uint32_t kUploadConfiguration = 1;  // save the configuration to the server at exit
    static constexpr std::uint32_t kUploadLists = 2;          // merge the quick lists with the server copy at exit
    static constexpr std::uint32_t kEmptyFoldersOnLogin = 4;  // empty Print and SearchData at login

    std::string name;
    std::string password;            // empty = no password
    bool must_set_password = false;  // stored password "-1"
    std::uint32_t flags = 0;
};

// Parses a UserData.ini value "password,f1,f2,f3" (",f1,f2,f3" without a
// password). Each non-zero number switches on flag 1, 2 and 4 in turn.
std::optional<UserEntry> ParseUserValue(std::string_view name, std::string_view value);
std::string FormatUserValue(const UserEntry& user);

// Configuration groups (the sections) and the users of one group.
std::vector<std::string> ListUserGroups(IniStore& ini, const std::string& logon_folder);
std::vector<UserEntry> ListUsers(IniStore& ini, const std::string& logon_folder, const std::string& group);

// Names and passwords that read back as they were written: no comma in a
// password (it ends the password), no line break, no "=" or brackets in a
// name, no spaces around either (the INI file trims them).
bool ValidUserName(std::string_view name);
bool ValidPassword(std::string_view password);
// A group names the user's folder under the logon folder, so it must stay one
// folder name: no "/", not "." or "..", no line break.
bool ValidUserGroup(std::string_view group);
// The folder of a group: the logon folder + "/" + the group without "[" and "]".
std::string UserGroupFolder(const std::string& logon_folder, std::string_view group);

enum class UserEditResult { Ok, BadName, BadPassword, BadGroup, Exists, Unknown, WriteFailed };
// Adds a user to a group (a new group is created with its first user).
UserEditResult AddUser(IniStore& ini, const std::string& logon_folder, const std::string& group, const UserEntry& user);
// Replaces the password and switches of an existing user.
UserEditResult UpdateUser(IniStore& ini, const std::string& logon_folder, const std::string& group,
                          const UserEntry& user);
UserEditResult RemoveUser(IniStore& ini, const std::string& logon_folder, const std::string& group,
                          const std::string& name);

// BadGroup: the group would name a folder outside the logon folder.
enum class LoginResult { Ok, UnknownUser, WrongPassword, BadGroup };

// The interactive save: asked before an existing user configuration is
// replaced, and told the progress in percent (0, 5, 15, 35, 45, 65, 75, 85, 100).
struct UserSaveCallbacks {
    std::function<bool()> confirm_replace;
    std::function<void(int)> progress;
};

// User configurations are uploaded only into a logon folder of this name.
constexpr const char* kUploadLogonFolderName = "Norvane Login";
bool IsUploadLogonFolder(const std::string& folder);

// The login state of the process; nobody is logged in until LogIn succeeds.
class UserSession {
public:
    // Checks the password and makes the user current. With flag 4 the Print and
    // SearchData folders of work_folder are emptied.
    LoginResult LogIn(IniStore& ini, const std::string& logon_folder, const std::string& group, const std::string& user,
                      std::string_view password, const std::string& work_folder);
    void LogOut();

    // Writes a new password for the current user (after "must set password").
    bool SetPassword(IniStore& ini, const std::string& new_password);

    bool logged_in() const { return logged_in_; }
    const UserEntry& user() const { return user_; }
    const std::string& user_folder() const { return user_folder_; }  // logon folder + "/" + group without [ ]
    const std::string& group() const { return group_; }
    const std::string& logon_folder() const { return logon_folder_; }
    std::string UserWinFolder() const { return user_folder_ + "/Win"; }
    std::string UserListsPath() const { return UserWinFolder() + "/Lists.INI"; }

    // Shutdown, flag 1: copies the configuration file, IPTC.INI, LISTS.INI
    // (written from lists first) and the template folders into the user's Win
    // folder. Returns 1, or 0 when the folder cannot be created, a copy fails or
    // the replacement of an existing user configuration was declined.
    int SaveUserSettings(IniStore& ini, const std::string& work_folder, const std::string& configuration_file,
                         const QuickLists& lists, const UserSaveCallbacks& callbacks = {});

    // Shutdown, flag 2: when the user's lists changed since login, both files
    // are merged into TLISTS.INI, which replaces both; otherwise the working
    // file is copied to the user's. Returns false when a file could not be written.
    bool SyncQuickLists(IniStore& ini, const std::string& work_folder);

private:
    bool logged_in_ = false;
    UserEntry user_;
    std::string group_;
    std::string logon_folder_;
    std::string user_folder_;
    std::int64_t lists_stamp_at_login_ = -1;  // -1: the user's lists did not exist
};

// Copies a file through a temporary file and a rename; false on any failure.
bool CopyFileReplacing(const std::string& from, const std::string& to);

}  // namespace kavio::core
