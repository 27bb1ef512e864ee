// Users of a logon folder (UserData.ini): the log-in with its first-logon
// password, and the user administration that adds, changes and removes users
// per configuration group. The logged-in user is named in the window title
// and has the settings saved into the group's folder at exit.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QObject>
#include <functional>
#include <optional>
#include <string>

#include "core/user_settings.h"

namespace kavio::core {
class IniStore;
class Session;
class UiTexts;
}  // namespace kavio::core

namespace kavio::shell {

class MainWindow;

struct LogonChoice {
    std::string folder;  // the logon folder holding UserData.ini
    std::string group;   // the configuration (a section of UserData.ini)
    std::string user;
    std::string password;
};

class LogonDialog : public QDialog {
    Q_OBJECT
public:
    LogonDialog(core::IniStore& ini, const core::UiTexts& texts, const LogonChoice& start, QWidget* parent = nullptr);
    LogonChoice choice() const;
    // Tries the choice on OK: an empty answer closes the dialog, a text is
    // shown and the dialog stays for another try.
    std::function<QString(const LogonChoice&)> attempt;
    // Asks for a folder (title, start); empty when cancelled. Tests replace it.
    std::function<QString(const QString& title, const QString& start)> choose_folder;

    void done(int result) override;

private:
    void FillGroups();
    void FillUsers();

    core::IniStore& ini_;
    const core::UiTexts& texts_;
    QLineEdit* folder_;
    QComboBox* group_;
    QComboBox* user_;
    QLineEdit* password_;
};

// Asks for a new password twice (first logon, or the user's own change).
class PasswordDialog : public QDialog {
    Q_OBJECT
public:
    PasswordDialog(const core::UiTexts& texts, const QString& info, QWidget* parent = nullptr);
    std::string password() const;
    void done(int result) override;

private:
    const core::UiTexts& texts_;
    QLineEdit* first_;
    QLineEdit* second_;
};

// One user's name, password and switches.
class UserPropertiesDialog : public QDialog {
    Q_OBJECT
public:
    // adding: the name can be typed; otherwise it is shown only.
    UserPropertiesDialog(const core::UiTexts& texts, const core::UserEntry& user, bool adding,
                         QWidget* parent = nullptr);
    core::UserEntry user() const;

private:
    core::UserEntry start_;
    QLineEdit* name_;
    QLineEdit* password_;
    QCheckBox* must_set_;
    QCheckBox* upload_configuration_;
    QCheckBox* upload_lists_;
    QCheckBox* empty_folders_;
};

class UserAdminDialog : public QDialog {
    Q_OBJECT
public:
    UserAdminDialog(core::IniStore& ini, const core::UiTexts& texts, const std::string& folder,
                    const std::string& group, QWidget* parent = nullptr);

    std::string folder() const;
    std::string group() const;
    QListWidget* users() const { return users_; }
    void AddUser();
    void EditUser();
    void RemoveUser();

    // Replaceable for tests: edit a user (nullopt = cancelled), confirm a removal, pick a folder.
    std::function<std::optional<core::UserEntry>(const core::UserEntry& start, bool adding)> edit_user;
    std::function<bool(const QString& name)> confirm_remove;
    std::function<QString(const QString& title, const QString& start)> choose_folder;

private:
    void FillGroups();
    void FillUsers();
    // Shows the problem of a failed change; true when it succeeded.
    bool Report(core::UserEditResult result);

    core::IniStore& ini_;
    const core::UiTexts& texts_;
    QLineEdit* folder_;
    QComboBox* group_;
    QListWidget* users_;
};

// The File menu's log-in and user administration.
class UserCommands : public QObject {
    Q_OBJECT
public:
    // KAVIO.INI section remembering the last logon folder, configuration and user.
    static constexpr const char* kLogonSection = "LOGON";

    UserCommands(MainWindow& window, core::Session& session);

    void Logon();
    void Administer();
    // Logs in with a choice; returns the UI text name of the problem, or an empty string.
    std::string LogonWith(const LogonChoice& choice);
    LogonChoice LastChoice();

    // Asks for the password a user must set at the first logon (nullopt: cancelled). Tests replace it.
    std::function<std::optional<std::string>()> ask_new_password;

private:
    MainWindow& window_;
    core::Session& session_;
};

UserCommands* AttachUsers(MainWindow& window, core::Session& session);

}  // namespace kavio::shell
