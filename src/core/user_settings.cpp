/*
 * Manages the users listed in UserData.ini of a logon folder and copies a logged-in user's
 * settings between the working folder and the user's folder. User entries are parsed from and
 * formatted as "password,f1,f2,f3" values. The edit functions validate the group, name and
 * password, then write through IniStore and flush. UserSession::LogIn has to succeed first: it
 * records the group, the folders and the modification stamp of the user's Lists.INI, which
 * SaveUserSettings and SyncQuickLists later refresh or compare against. Every file copy goes
 * through CopyFileReplacing.
 */
#include "core/user_settings.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/configuration.h"
#include "core/configuration_text.h"
#include "core/ini_store.h"
#include "core/quick_lists.h"
#include "platform/atomic_file.h"

namespace kavio::core {

namespace {

namespace fs = std::filesystem;

// The file whose sections are the groups and whose keys are the users of a logon folder.
std::string UserDataIni(const std::string& logon_folder) { return logon_folder + "/UserData.ini"; }

// Nanosecond stamp: seconds times 1e9 plus nanoseconds, so 12 s and 5 ns give 12000000005. Returns
// -1 when stat fails, which callers take to mean the file does not exist.
std::int64_t ModificationStamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Removes everything inside the folder but keeps the folder itself. A missing folder, or an entry
// that cannot be removed, is skipped without any report.
void EmptyFolder(const std::string& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

// Copies the regular files of a folder tree; missing sources copy nothing.
bool CopyTree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // An absent source counts as success, so it does not lower the caller's combined ok.
    if (!fs::is_directory(from, ec)) return true;
    // A failure to create the target is remembered, but the walk still runs.
    bool ok = platform::MakeFolders(to.string());
    for (auto it = fs::recursive_directory_iterator(from, fs::directory_options::none, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path rel = fs::relative(it->path(), from, ec);
        if (ec) return false;
        std::error_code type_ec;
        // Turning off recursion keeps a linked folder from being walked. The link itself is not
        // copied either.
        if (it->is_symlink(type_ec)) {
            it.disable_recursion_pending();
            continue;  // links could lead outside the working folder
        }
        // The call comes before "&& ok", so every entry is still tried after an earlier failure.
        if (it->is_directory(type_ec)) ok = platform::MakeFolders((to / rel).string()) && ok;
        else if (it->is_regular_file(type_ec)) ok = CopyFileReplacing(it->path().string(), (to / rel).string()) && ok;
    }
    return ok && !ec;
}

}  // namespace

// Tries XDG_CONFIG_HOME only when it is absolute, then HOME when it is absolute, then the passwd
// home, and finally /tmp. For example, with XDG_CONFIG_HOME unset and HOME=/home/a, the result is
// /home/a/.config/kavio.
std::string DefaultUserDataFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/kavio";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* pw = ::getpwuid(::getuid());
        home = pw != nullptr ? pw->pw_dir : "/tmp";
    }
    return std::string(home) + "/.config/kavio";
}

bool CopyFileReplacing(const std::string& from, const std::string& to) {
    // O_NONBLOCK keeps opening a FIFO from blocking before fstat rejects anything that is not a
    // regular file.
    int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // If Open fails, ok is false: the loop is skipped and Commit is never called.
    platform::AtomicFile out;
    bool ok = out.Open(to);
    std::array<char, 65536> buf;
    while (ok) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        // A read interrupted by a signal is retried. A return of 0 (end of file) leaves the loop
        // with ok intact.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = out.Write(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Commit is reached only when every read and write succeeded.
    return ok && out.Commit();
}

std::optional<UserEntry> ParseUserValue(std::string_view name, std::string_view value) {
    // The password runs up to the first comma, so "-1" and any other character are read whole.
    const auto comma = value.find(',');
    // A value without a comma, or an empty name, is no user at all.
    if (comma == std::string_view::npos || name.empty()) return std::nullopt;
    UserEntry u;
    u.name = std::string(name);
    u.password = std::string(value.substr(0, comma));
    u.must_set_password = u.password == "-1";
    std::string_view rest = value.substr(comma + 1);
    // The three numbers map in order to flags 1, 2 and 4. For example, "secret,1,0,1" gives
    // password "secret" and flags 5.
    static constexpr std::uint32_t kBits[3] = {UserEntry::kUploadConfiguration, UserEntry::kUploadLists,
                                               UserEntry::kEmptyFoldersOnLogin};
    for (int i = 0; i < 3; ++i) {
        auto v = config_text::ParseInt(rest);
        if (!v) return std::nullopt;
        if (*v != 0) u.flags |= kBits[i];
        const auto next = rest.find(',');
        // Only the first two numbers need a comma after them.
        if (i < 2) {
            if (next == std::string_view::npos) return std::nullopt;
            rest.remove_prefix(next + 1);
        }
    }
    return u;
}

// Each flag is written as 1 or 0. The password is written as stored, so callers put "-1" there for
// a user who must set one.
std::string FormatUserValue(const UserEntry& u) {
    return u.password + "," + std::to_string((u.flags & UserEntry::kUploadConfiguration) ? 1 : 0) + "," +
           std::to_string((u.flags & UserEntry::kUploadLists) ? 1 : 0) + "," +
           std::to_string((u.flags & UserEntry::kEmptyFoldersOnLogin) ? 1 : 0);
}

std::vector<std::string> ListUserGroups(IniStore& ini, const std::string& logon_folder) {
    return ini.IniListSections(UserDataIni(logon_folder));
}

std::vector<UserEntry> ListUsers(IniStore& ini, const std::string& logon_folder, const std::string& group) {
    const std::string file = UserDataIni(logon_folder);
    const auto keys = ini.IniListKeys(group, file);
    const auto values = ini.IniListValues(group, file);
    std::vector<UserEntry> users;
    // Keys and values are paired by index, and the shorter list bounds the loop. Values that fail
    // to parse are skipped.
    for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i)
        if (auto u = ParseUserValue(keys[i], values[i])) users.push_back(std::move(*u));
    return users;
}

bool ValidUserName(std::string_view name) {
    // A leading ';' is refused because the line would then start with ';', which INI readers take
    // as a comment.
    if (name.empty() || name.size() > 255 || name.front() == ' ' || name.back() == ' ' || name.front() == ';')
        return false;
    return name.find_first_of("=[]\r\n") == std::string_view::npos;
}

bool ValidPassword(std::string_view password) {
    // "-1" is refused because it is the stored marker for "must set password". An empty password
    // is allowed and means no password.
    if (password == "-1" || password.size() > 255) return false;
    if (!password.empty() && (password.front() == ' ' || password.back() == ' ')) return false;
    return password.find_first_of(",\r\n") == std::string_view::npos;
}

// Brackets are stripped before the folder checks, but any ']' in the group still fails the check.
// "Press" and "[Press" pass; "a/b", ".." and "[Press]" fail.
bool ValidUserGroup(std::string_view group) {
    std::string folder;
    for (char c : group)
        if (c != '[' && c != ']') folder += c;
    if (folder.empty() || folder == "." || folder == ".." || folder.size() > 255) return false;
    if (folder.front() == ' ' || folder.back() == ' ') return false;
    return folder.find_first_of("/\r\n") == std::string::npos && group.find(']') == std::string_view::npos;
}

// Does no validation of its own. LogIn checks ValidUserGroup before calling it.
std::string UserGroupFolder(const std::string& logon_folder, std::string_view group) {
    std::string folder;
    for (char c : group)
        if (c != '[' && c != ']') folder += c;
    return logon_folder + "/" + folder;
}

UserEditResult AddUser(IniStore& ini, const std::string& logon_folder, const std::string& group,
                       const UserEntry& user) {
    if (!ValidUserGroup(group)) return UserEditResult::BadGroup;
    if (!ValidUserName(user.name)) return UserEditResult::BadName;
    // A user who must set a password skips the check, because "-1" is stored in place of the
    // password.
    if (!user.must_set_password && !ValidPassword(user.password)) return UserEditResult::BadPassword;
    const std::string file = UserDataIni(logon_folder);
    // Exists is reported before any folder is created.
    if (ini.IniHasKey(group, user.name, file)) return UserEditResult::Exists;
    // The logon folder is created so that UserData.ini can be written into it.
    if (!platform::MakeFolders(logon_folder)) return UserEditResult::WriteFailed;
    UserEntry stored = user;
    if (stored.must_set_password) stored.password = "-1";
    const bool ok = ini.IniSetString(group, user.name, FormatUserValue(stored), file);
    // The flush runs even when setting the value failed. Ok needs both to succeed.
    return ini.FlushIniFile() && ok ? UserEditResult::Ok : UserEditResult::WriteFailed;
}

UserEditResult UpdateUser(IniStore& ini, const std::string& logon_folder, const std::string& group,
                          const UserEntry& user) {
    if (!ValidUserGroup(group)) return UserEditResult::BadGroup;
    if (!user.must_set_password && !ValidPassword(user.password)) return UserEditResult::BadPassword;
    const std::string file = UserDataIni(logon_folder);
    // The name is not validated again. The key must already exist in the group.
    if (!ini.IniHasKey(group, user.name, file)) return UserEditResult::Unknown;
    UserEntry stored = user;
    if (stored.must_set_password) stored.password = "-1";
    const bool ok = ini.IniSetString(group, user.name, FormatUserValue(stored), file);
    return ini.FlushIniFile() && ok ? UserEditResult::Ok : UserEditResult::WriteFailed;
}

UserEditResult RemoveUser(IniStore& ini, const std::string& logon_folder, const std::string& group,
                          const std::string& name) {
    const std::string file = UserDataIni(logon_folder);
    if (!ini.IniHasKey(group, name, file)) return UserEditResult::Unknown;
    const bool ok = ini.IniDeleteKey(group, name, file);
    return ini.FlushIniFile() && ok ? UserEditResult::Ok : UserEditResult::WriteFailed;
}

LoginResult UserSession::LogIn(IniStore& ini, const std::string& logon_folder, const std::string& group,
                               const std::string& user, std::string_view password, const std::string& work_folder) {
    const std::string file = UserDataIni(logon_folder);
    // The user's settings are copied into the group's folder: a group that
    // names another place (a shared file edited by hand) must not send them there.
    if (!ValidUserGroup(group)) return LoginResult::BadGroup;
    if (!ini.IniHasKey(group, user, file)) return LoginResult::UnknownUser;
    // An empty default is read. A value that does not parse counts as an unknown user.
    auto entry = ParseUserValue(user, ini.IniGetString(group, user, "", file));
    if (!entry) return LoginResult::UnknownUser;
    // An empty stored password, or a stored "-1", accepts any typed password.
    if (!entry->password.empty() && !entry->must_set_password && entry->password != password)
        return LoginResult::WrongPassword;

    // Session state changes only after every check has passed, so a failed login leaves the
    // current session as it was.
    logged_in_ = true;
    user_ = std::move(*entry);
    group_ = group;
    logon_folder_ = logon_folder;
    user_folder_ = UserGroupFolder(logon_folder, group);
    // Recorded so that SyncQuickLists can tell whether the server copy changed since login. It is
    // -1 when the file is missing.
    lists_stamp_at_login_ = ModificationStamp(UserListsPath());
    if (user_.flags & UserEntry::kEmptyFoldersOnLogin) {
        EmptyFolder(work_folder + "/Print");
        EmptyFolder(work_folder + "/SearchData");
    }
    return LoginResult::Ok;
}

// Resets to a fresh session: logged out, with the lists stamp at -1.
void UserSession::LogOut() { *this = UserSession(); }

bool UserSession::SetPassword(IniStore& ini, const std::string& new_password) {
    // A comma would end the password when it is read back.
    if (!logged_in_ || !ValidPassword(new_password)) return false;
    // The in-memory entry is updated even when the write below fails.
    user_.password = new_password;
    user_.must_set_password = false;
    const std::string file = UserDataIni(logon_folder_);
    return ini.IniSetString(group_, user_.name, FormatUserValue(user_), file) && ini.FlushIniFile();
}

int UserSession::SaveUserSettings(IniStore& ini, const std::string& work_folder, const std::string& configuration_file,
                                  const QuickLists& lists, const UserSaveCallbacks& callbacks) {
    auto progress = [&](int percent) {
        if (callbacks.progress) callbacks.progress(percent);
    };
    // Returns 0 before any progress report when nobody is logged in.
    if (!logged_in_) return 0;
    const std::string win = UserWinFolder();
    std::error_code ec;
    // Confirmation is asked only when a callback is set and a user configuration already exists. A
    // refusal returns 0 with no progress reported.
    if (callbacks.confirm_replace && fs::exists(win + "/Kavio Data", ec) && !callbacks.confirm_replace()) return 0;
    progress(0);
    if (!platform::MakeFolders(win)) return 0;
    progress(5);
    bool ok = CopyFileReplacing(configuration_file, win + "/Kavio Data");
    progress(15);
    if (fs::exists(work_folder + "/IPTC.INI", ec))
        ok = CopyFileReplacing(work_folder + "/IPTC.INI", win + "/IPTC.INI") && ok;
    progress(35);
    const std::string working_lists = work_folder + "/LISTS.INI";
    // The lists are first written to the working LISTS.INI, then that file is copied to the user's
    // folder.
    ok = SaveQuickLists(ini, working_lists, lists) && ok;
    ok = CopyFileReplacing(working_lists, UserListsPath()) && ok;
    // Refreshed after the copy, so a later SyncQuickLists in the same session sees the server copy
    // as unchanged.
    lists_stamp_at_login_ = ModificationStamp(UserListsPath());
    progress(45);
    struct Step {
        const char* folder;
        int percent_after;  // -1: no report
    };
    // Print reports nothing (-1), so the sequence after 45 runs 65, 75, 85, 100, matching the
    // callback percentages.
    static constexpr Step kFolders[] = {
        {"SearchData/AutoSearch", 65}, {"TextTemplates", 75}, {"Print", -1}, {"Thesaurus", 85}, {"Markers", 100}};
    for (const Step& step : kFolders) {
        ok = CopyTree(fs::path(work_folder) / step.folder, fs::path(win) / step.folder) && ok;
        if (step.percent_after >= 0) progress(step.percent_after);
    }
    return ok ? 1 : 0;
}

bool IsUploadLogonFolder(const std::string& folder) {
    std::string_view f = folder;
    while (f.size() > 1 && f.back() == '/') f.remove_suffix(1);
    const auto slash = f.rfind('/');
    return IniEqual(slash == std::string_view::npos ? f : f.substr(slash + 1), kUploadLogonFolderName);
}

bool UserSession::SyncQuickLists(IniStore& ini, const std::string& work_folder) {
    if (!logged_in_ || !platform::MakeFolders(UserWinFolder())) return false;
    const std::string working = work_folder + "/LISTS.INI";
    const std::string users = UserListsPath();
    const std::int64_t now = ModificationStamp(users);
    bool ok;
    // Merges only when the server copy exists and its stamp changed since login or the last save.
    // A missing copy (-1) is simply overwritten.
    if (now != -1 && now != lists_stamp_at_login_) {
        static const std::array<std::string, 4> kNoSeed{};
        // Empty seed lists are passed, so only the files' own entries are loaded.
        QuickLists merged = LoadQuickLists(ini, working, false, kNoSeed);
        merged.MergeFrom(LoadQuickLists(ini, users, false, kNoSeed));
        const std::string temp = work_folder + "/TLISTS.INI";
        // The user's lists are merged into the working ones, saved as TLISTS.INI, and that file
        // then replaces both copies. The chain stops at the first failure.
        ok = SaveQuickLists(ini, temp, merged) && CopyFileReplacing(temp, users) && CopyFileReplacing(temp, working);
    } else {
        ok = CopyFileReplacing(working, users);
    }
    // The stamp is refreshed whether or not the writes succeeded.
    lists_stamp_at_login_ = ModificationStamp(users);
    return ok;
}

}  // namespace kavio::core
