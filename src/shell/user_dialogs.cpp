/*
 * Holds the log-on, new-password, user-properties and user-administration dialogs, plus
 * UserCommands, which registers the log-on and user-administration commands. The log-on and
 * administration dialogs share a folder row and a configuration list filled from the folder's
 * UserData.ini; choosing a configuration refills the user list. Checks run in the done()
 * overrides, which keep a dialog open and refocus the field when a check fails. LogonWith logs in,
 * asks for a new password when the entry requires one, and records folder, configuration and user
 * in the main ini only on success. The choose_folder, edit_user, confirm_remove, ask_new_password
 * and attempt members stand in for interactive steps.
 */
#include "shell/user_dialogs.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/ini_store.h"
#include "core/startup.h"
#include "core/ui_texts.h"
#include "shell/dialog_parts.h"
#include "shell/main_window.h"
#include "shell/question_box.h"
#include "shell/text_convert.h"

namespace kavio::shell {

namespace {

QString Ui(const core::UiTexts& texts, const char* name) { return TextToQt(texts.UiText(name)); }

// An empty folder never counts. Otherwise the folder must hold UserData.ini as a regular file.
bool HasUserData(const std::string& folder) {
    return !folder.empty() && QFileInfo(PathToQt(folder + "/UserData.ini")).isFile();
}

const char* EditErrorText(core::UserEditResult result) {
    switch (result) {
        case core::UserEditResult::Ok: return "";
        case core::UserEditResult::BadName: return "IDS_BADNAME";
        case core::UserEditResult::BadPassword: return "IDS_BADPASSWORD";
        case core::UserEditResult::BadGroup: return "IDS_INVALID";
        case core::UserEditResult::Exists: return "IDS_USEREXISTS";
        case core::UserEditResult::Unknown: return "IDS_UNKNOWNUSER";
        case core::UserEditResult::WriteFailed: return "IDS_ERRORWRITINGFILE";
    }
    // Reached only for a value outside the listed enumerators; it falls back to the write-error
    // text.
    return "IDS_ERRORWRITINGFILE";
}

// The log-on folder with its "..." button and the configuration list of
// that folder under it: another folder, chosen or typed, refills the list.
QComboBox* AddFolderAndConfiguration(QDialog* dialog, QFormLayout* form, const core::UiTexts& texts, QLineEdit* folder,
                                     const char* group_label,
                                     const std::function<QString(const QString&, const QString&)>& choose_folder,
                                     std::function<void()> refill) {
    folder->setObjectName(QStringLiteral("logonFolder"));
    // choose_folder is captured by reference, so a replacement assigned to the dialog's member
    // after construction is the one called. A cancelled folder dialog returns an empty string and
    // leaves the folder as it was.
    form->addRow(Ui(texts, "IDS_BROWSELOGONFOLDER"), FolderRow(folder, [&texts, &choose_folder, folder, refill] {
                     const QString chosen = choose_folder(Ui(texts, "IDS_SELLOGINFOLDER"), folder->text());
                     if (chosen.isEmpty()) return;
                     folder->setText(chosen);
                     refill();
                 }));
    // A typed folder refills the list when editing finishes, on Enter or when focus leaves the
    // field.
    QObject::connect(folder, &QLineEdit::editingFinished, dialog, refill);
    auto* group = new QComboBox(dialog);
    group->setObjectName(QStringLiteral("configuration"));
    form->addRow(Ui(texts, group_label), group);
    return group;
}

std::function<QString(const QString&, const QString&)> FolderChooser(QWidget* parent) {
    return [parent](const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(parent, title, start);
    };
}

}  // namespace

// ---------------------------------------------------------------- log-in

LogonDialog::LogonDialog(core::IniStore& ini, const core::UiTexts& texts, const LogonChoice& start, QWidget* parent)
    : QDialog(parent), ini_(ini), texts_(texts) {
    setWindowTitle(Ui(texts, "IDS_LOGON"));
    setModal(true);
    choose_folder = FolderChooser(this);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    folder_ = new QLineEdit(PathToQt(start.folder), this);
    group_ = AddFolderAndConfiguration(this, form, texts_, folder_, "IDS_SELECTCONFIG", choose_folder,
                                       [this] { FillGroups(); });
    user_ = new QComboBox(this);
    user_->setObjectName(QStringLiteral("userName"));
    user_->setEditable(true);
    form->addRow(Ui(texts, "IDS_USERNAME"), user_);
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("password"));
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(Ui(texts, "IDS_PASSWORD"), password_);
    layout->addLayout(form);
    layout->addWidget(OkCancelButtons(this, texts));
    // The configuration list is not editable here, so a start group that is not listed leaves the
    // filled selection unchanged.
    connect(group_, &QComboBox::currentTextChanged, this, &LogonDialog::FillUsers);
    FillGroups();
    if (!start.group.empty()) group_->setCurrentText(TextToQt(start.group));
    // The user box is editable, so the last user name appears even when it is not in the list.
    user_->setCurrentText(TextToQt(start.user));
    // The name is usually the one of last time: the password is what is typed.
    if (user_->currentText().isEmpty()) user_->setFocus();
    else password_->setFocus();
}

void LogonDialog::FillGroups() {
    // The chosen configuration survives the refill when the new folder still lists it. Clearing
    // the box fires currentTextChanged, and FillUsers runs again at the end so the users match the
    // final choice.
    const QString keep = group_->currentText();
    group_->clear();
    const std::string folder = PathFromQt(folder_->text().trimmed());
    if (HasUserData(folder))
        for (const std::string& g : core::ListUserGroups(ini_, folder)) group_->addItem(TextToQt(g));
    if (!keep.isEmpty()) group_->setCurrentText(keep);
    FillUsers();
}

void LogonDialog::FillUsers() {
    const QString keep = user_->currentText();
    user_->clear();
    const std::string folder = PathFromQt(folder_->text().trimmed());
    // Without a configuration there are no users to list, but a typed name is kept.
    if (HasUserData(folder) && group_->count() > 0)
        for (const core::UserEntry& u : core::ListUsers(ini_, folder, TextFromQt(group_->currentText())))
            user_->addItem(TextToQt(u.name));
    user_->setCurrentText(keep);
}

LogonChoice LogonDialog::choice() const {
    LogonChoice c;
    // Folder and user are trimmed; the password is passed exactly as typed.
    c.folder = PathFromQt(folder_->text().trimmed());
    c.group = TextFromQt(group_->currentText());
    c.user = TextFromQt(user_->currentText().trimmed());
    c.password = TextFromQt(password_->text());
    return c;
}

void LogonDialog::done(int result) {
    // On OK, attempt performs the log-on. A non-empty problem is shown and the dialog stays open
    // with the password selected for retyping. Without attempt, OK closes the dialog directly.
    if (result == QDialog::Accepted && attempt) {
        const QString problem = attempt(choice());
        if (!problem.isEmpty()) {
            QMessageBox::warning(this, windowTitle(), problem);
            password_->selectAll();
            password_->setFocus();
            return;
        }
    }
    QDialog::done(result);
}

// ---------------------------------------------------------------- password

PasswordDialog::PasswordDialog(const core::UiTexts& texts, const QString& info, QWidget* parent)
    : QDialog(parent), texts_(texts) {
    setWindowTitle(Ui(texts, "IDS_CHANGEPASSWORD"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(info, this);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* form = new QFormLayout;
    first_ = new QLineEdit(this);
    first_->setObjectName(QStringLiteral("newPassword"));
    second_ = new QLineEdit(this);
    second_->setObjectName(QStringLiteral("confirmPassword"));
    for (QLineEdit* e : {first_, second_}) e->setEchoMode(QLineEdit::Password);
    form->addRow(Ui(texts, "IDS_NEWPASSWORD"), first_);
    form->addRow(Ui(texts, "IDS_CONFIRMPASSWORD"), second_);
    layout->addLayout(form);
    layout->addWidget(OkCancelButtons(this, texts));
    first_->setFocus();
}

std::string PasswordDialog::password() const { return TextFromQt(first_->text()); }

void PasswordDialog::done(int result) {
    if (result == QDialog::Accepted) {
        const char* problem = nullptr;
        // The checks run in order. Two empty fields pass the match test and fail as empty; two
        // matching non-empty fields are then checked by ValidPassword.
        if (first_->text() != second_->text()) problem = "IDS_NEWPWDNOMATCH";
        else if (first_->text().isEmpty()) problem = "IDS_ENTERPASSWORD";
        else if (!core::ValidPassword(password())) problem = "IDS_BADPASSWORD";
        if (problem != nullptr) {
            QMessageBox::warning(this, windowTitle(), Ui(texts_, problem));
            first_->selectAll();
            first_->setFocus();
            return;
        }
    }
    QDialog::done(result);
}

// ---------------------------------------------------------------- one user

UserPropertiesDialog::UserPropertiesDialog(const core::UiTexts& texts, const core::UserEntry& user, bool adding,
                                           QWidget* parent)
    : QDialog(parent), start_(user) {
    setWindowTitle(Ui(texts, adding ? "IDS_ADDUSER" : "IDS_USERPROPERTIES"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = new QLineEdit(TextToQt(user.name), this);
    name_->setObjectName(QStringLiteral("userName"));
    // An existing user is identified by name, so the name can be changed only while adding.
    name_->setReadOnly(!adding);
    // A user who must set a password gets an empty field instead of the stored value.
    password_ = new QLineEdit(user.must_set_password ? QString() : TextToQt(user.password), this);
    password_->setObjectName(QStringLiteral("password"));
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(Ui(texts, "IDS_USERNAME"), name_);
    form->addRow(Ui(texts, "IDS_PASSWORD"), password_);
    layout->addLayout(form);
    must_set_ = new QCheckBox(Ui(texts, "IDS_MUSTSETPWD"), this);
    must_set_->setObjectName(QStringLiteral("mustSetPassword"));
    must_set_->setChecked(user.must_set_password);
    upload_configuration_ = new QCheckBox(Ui(texts, "IDS_AUTOUPLOADUSERCONFIG"), this);
    upload_configuration_->setChecked(user.flags & core::UserEntry::kUploadConfiguration);
    upload_lists_ = new QCheckBox(Ui(texts, "IDS_AUTOUPLOADUSERLISTS"), this);
    upload_lists_->setChecked(user.flags & core::UserEntry::kUploadLists);
    empty_folders_ = new QCheckBox(QStringLiteral("Empty 'Print' and 'SearchData' folder on login."), this);
    empty_folders_->setChecked(user.flags & core::UserEntry::kEmptyFoldersOnLogin);
    for (QCheckBox* box : {must_set_, upload_configuration_, upload_lists_, empty_folders_}) layout->addWidget(box);
    layout->addWidget(OkCancelButtons(this, texts));
    // A password the user sets at the first logon replaces whatever is typed here.
    password_->setEnabled(!user.must_set_password);
    connect(must_set_, &QCheckBox::toggled, password_, [this](bool on) { password_->setEnabled(!on); });
    if (adding) name_->setFocus();
    else password_->setFocus();
}

core::UserEntry UserPropertiesDialog::user() const {
    // Starting from the original entry carries over any field the dialog does not show. The flags
    // are rebuilt from the three boxes alone, so every other bit is cleared.
    core::UserEntry u = start_;
    u.name = TextFromQt(name_->text().trimmed());
    u.must_set_password = must_set_->isChecked();
    // When the user must set a password, "-1" is stored and the typed text is ignored.
    u.password = u.must_set_password ? std::string("-1") : TextFromQt(password_->text());
    u.flags = 0;
    if (upload_configuration_->isChecked()) u.flags |= core::UserEntry::kUploadConfiguration;
    if (upload_lists_->isChecked()) u.flags |= core::UserEntry::kUploadLists;
    if (empty_folders_->isChecked()) u.flags |= core::UserEntry::kEmptyFoldersOnLogin;
    return u;
}

// ---------------------------------------------------------------- administration

UserAdminDialog::UserAdminDialog(core::IniStore& ini, const core::UiTexts& texts, const std::string& folder,
                                 const std::string& group, QWidget* parent)
    : QDialog(parent), ini_(ini), texts_(texts) {
    setWindowTitle(Ui(texts, "IDS_USERDMIN"));
    setModal(true);
    choose_folder = FolderChooser(this);
    edit_user = [this](const core::UserEntry& start, bool adding) -> std::optional<core::UserEntry> {
        UserPropertiesDialog dialog(texts_, start, adding, this);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.user();
    };
    confirm_remove = [this](const QString& name) {
        // A pressed Yes is the only answer that removes the user.
        return AskQuestion(this, texts_, Ui(texts_, "IDS_REMOVEUSER"), Ui(texts_, "IDS_REMOVEUSER") + " " + name + "?",
                           false) == QMessageBox::Yes;
    };
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    folder_ = new QLineEdit(PathToQt(folder), this);
    group_ = AddFolderAndConfiguration(this, form, texts_, folder_, "IDS_CONFIGURATIONNAME", choose_folder,
                                       [this] { FillGroups(); });
    // A new configuration starts with its first user.
    group_->setEditable(true);
    layout->addLayout(form);
    auto* body = new QHBoxLayout;
    users_ = new QListWidget(this);
    users_->setObjectName(QStringLiteral("users"));
    body->addWidget(users_, 1);
    auto* column = new QVBoxLayout;
    auto* add = new QPushButton(Ui(texts, "IDS_ADDUSER"), this);
    auto* edit = new QPushButton(Ui(texts, "IDS_USERPROPERTIES"), this);
    auto* remove = new QPushButton(Ui(texts, "IDS_REMOVEUSER"), this);
    auto* close = new QPushButton(Ui(texts, "IDS_CLOSE"), this);
    // Only these three buttons lose auto-default, so Enter does not trigger add, edit or remove.
    for (QPushButton* b : {add, edit, remove}) {
        b->setAutoDefault(false);
        column->addWidget(b);
    }
    column->addStretch(1);
    column->addWidget(close);
    body->addLayout(column);
    layout->addLayout(body);
    connect(add, &QPushButton::clicked, this, &UserAdminDialog::AddUser);
    connect(edit, &QPushButton::clicked, this, &UserAdminDialog::EditUser);
    connect(remove, &QPushButton::clicked, this, &UserAdminDialog::RemoveUser);
    connect(users_, &QListWidget::itemActivated, this, &UserAdminDialog::EditUser);
    // Close accepts the dialog; Administer saves the folder and configuration either way.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(group_, &QComboBox::currentTextChanged, this, &UserAdminDialog::FillUsers);
    FillGroups();
    // The editable box takes a configuration name even when it is not listed, and its text-change
    // signal refills the users.
    if (!group.empty()) group_->setCurrentText(TextToQt(group));
    users_->setFocus();
}

std::string UserAdminDialog::folder() const { return PathFromQt(folder_->text().trimmed()); }
std::string UserAdminDialog::group() const { return TextFromQt(group_->currentText().trimmed()); }

void UserAdminDialog::FillGroups() {
    const QString keep = group_->currentText();
    // Blocked so that clearing and refilling do not each trigger FillUsers; the single direct call
    // at the end does the refill.
    const QSignalBlocker quiet(group_);
    group_->clear();
    if (HasUserData(folder()))
        for (const std::string& g : core::ListUserGroups(ini_, folder())) group_->addItem(TextToQt(g));
    if (!keep.isEmpty()) group_->setCurrentText(keep);
    FillUsers();
}

void UserAdminDialog::FillUsers() {
    // The selected name stays selected when it is still listed; otherwise the first row is
    // selected.
    const QString keep = users_->currentItem() ? users_->currentItem()->text() : QString();
    users_->clear();
    if (!HasUserData(folder()) || group().empty()) return;
    for (const core::UserEntry& u : core::ListUsers(ini_, folder(), group())) {
        auto* item = new QListWidgetItem(TextToQt(u.name), users_);
        if (item->text() == keep) users_->setCurrentItem(item);
    }
    if (users_->currentItem() == nullptr && users_->count() > 0) users_->setCurrentRow(0);
}

bool UserAdminDialog::Report(core::UserEditResult result) {
    if (result == core::UserEditResult::Ok) return true;
    QMessageBox::warning(this, windowTitle(), Ui(texts_, EditErrorText(result)));
    return false;
}

void UserAdminDialog::AddUser() {
    // Checked before the editor opens, so a new configuration name typed into the editable box
    // must pass ValidUserGroup.
    if (folder().empty() || !core::ValidUserGroup(group())) {
        Report(core::UserEditResult::BadGroup);
        return;
    }
    const std::optional<core::UserEntry> user = edit_user(core::UserEntry{}, true);
    if (!user) return;
    // Settings are uploaded only into a logon folder of the agreed name.
    if ((user->flags & (core::UserEntry::kUploadConfiguration | core::UserEntry::kUploadLists)) &&
        !core::IsUploadLogonFolder(folder())) {
        QMessageBox::warning(this, windowTitle(), Ui(texts_, "IDS_MUSTBELOGONFOLDER"));
        return;
    }
    if (!Report(core::AddUser(ini_, folder(), group(), *user))) return;
    // Groups are refilled as well, because adding a user can create a configuration; the new user
    // is then selected.
    FillGroups();
    const QList<QListWidgetItem*> found = users_->findItems(TextToQt(user->name), Qt::MatchExactly);
    if (!found.isEmpty()) users_->setCurrentItem(found.front());
}

void UserAdminDialog::EditUser() {
    if (users_->currentItem() == nullptr) return;
    const std::string name = TextFromQt(users_->currentItem()->text());
    // The full entry is re-read by name from the file. A name that is no longer listed opens no
    // editor. The list is not refilled afterwards, since names cannot change while editing.
    for (const core::UserEntry& u : core::ListUsers(ini_, folder(), group())) {
        if (u.name != name) continue;
        const std::optional<core::UserEntry> changed = edit_user(u, false);
        if (!changed) return;
        if ((changed->flags & (core::UserEntry::kUploadConfiguration | core::UserEntry::kUploadLists)) &&
            !core::IsUploadLogonFolder(folder())) {
            QMessageBox::warning(this, windowTitle(), Ui(texts_, "IDS_MUSTBELOGONFOLDER"));
            return;
        }
        Report(core::UpdateUser(ini_, folder(), group(), *changed));
        return;
    }
}

void UserAdminDialog::RemoveUser() {
    if (users_->currentItem() == nullptr) return;
    const QString name = users_->currentItem()->text();
    if (!confirm_remove(name)) return;
    // The list is refilled only when the removal is written.
    if (Report(core::RemoveUser(ini_, folder(), group(), TextFromQt(name)))) FillUsers();
}

// ---------------------------------------------------------------- commands

UserCommands::UserCommands(MainWindow& window, core::Session& session)
    : QObject(&window), window_(window), session_(session) {
    // The note passed to the dialog is the text named IDS_MUSTSETPWD.
    ask_new_password = [this]() -> std::optional<std::string> {
        PasswordDialog dialog(session_.texts(), Ui(session_.texts(), "IDS_MUSTSETPWD"), &window_);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.password();
    };
    window_.commands().Register(core::cmd::kLogon, this, [this] { Logon(); });
    window_.commands().Register(core::cmd::kUserAdmin, this, [this] { Administer(); });
}

LogonChoice UserCommands::LastChoice() {
    core::IniStore& ini = session_.ini();
    const std::string& file = session_.paths().main_ini;
    LogonChoice c;
    // The folder defaults to DefaultUserDataFolder; configuration and user default to empty.
    c.folder = ini.IniGetString(kLogonSection, "FOLDER", core::DefaultUserDataFolder(), file);
    c.group = ini.IniGetString(kLogonSection, "CONFIGURATION", "", file);
    c.user = ini.IniGetString(kLogonSection, "USER", "", file);
    return c;
}

void UserCommands::Logon() {
    LogonDialog dialog(session_.ini(), session_.texts(), LastChoice(), &window_);
    // attempt runs for every OK, so the dialog stays open until a log-on succeeds or the user
    // cancels; the result of exec is not used.
    dialog.attempt = [this](const LogonChoice& c) {
        const std::string problem = LogonWith(c);
        return problem.empty() ? QString() : Ui(session_.texts(), problem.c_str());
    };
    dialog.exec();
}

std::string UserCommands::LogonWith(const LogonChoice& c) {
    // A folder without UserData.ini is refused before LogIn is tried.
    if (!HasUserData(c.folder)) return "IDS_LOGONDATANOTFOUND";
    core::IniStore& ini = session_.ini();
    core::UserSession& user = session_.user();
    switch (user.LogIn(ini, c.folder, c.group, c.user, c.password, session_.paths().work_folder)) {
        case core::LoginResult::Ok: break;
        case core::LoginResult::UnknownUser: return "IDS_UNKNOWNUSER";
        case core::LoginResult::WrongPassword: return "IDS_BADPASSWORD";
        case core::LoginResult::BadGroup: return "IDS_LOGINFAILED";
    }
    std::string problem;
    if (user.user().must_set_password) {
        // Nobody stays logged in under the placeholder password.
        const std::optional<std::string> password = ask_new_password();
        if (!password) problem = "IDS_NEEDPASSWORD";
        else if (!user.SetPassword(ini, *password)) problem = "IDS_ERRORWRITINGFILE";
        // If the new password is refused or cannot be saved, the user is logged out again and the
        // log-on reports failure.
        if (!problem.empty()) user.LogOut();
    }
    // Folder, configuration and user are written back only after a complete success, so a failed
    // attempt keeps the previous choice for next time.
    if (problem.empty()) {
        const std::string& file = session_.paths().main_ini;
        ini.IniSetString(kLogonSection, "FOLDER", c.folder, file);
        ini.IniSetString(kLogonSection, "CONFIGURATION", c.group, file);
        ini.IniSetString(kLogonSection, "USER", c.user, file);
        ini.FlushIniFile();
    }
    // Reached only after LogIn succeeded, including when the user was logged out again above.
    window_.UpdateTitle();
    return problem;
}

void UserCommands::Administer() {
    const LogonChoice last = LastChoice();
    UserAdminDialog dialog(session_.ini(), session_.texts(), last.folder, last.group, &window_);
    dialog.exec();
    core::IniStore& ini = session_.ini();
    const std::string& file = session_.paths().main_ini;
    // Folder and configuration are saved however the dialog closed; the last user name is left
    // unchanged.
    ini.IniSetString(kLogonSection, "FOLDER", dialog.folder(), file);
    ini.IniSetString(kLogonSection, "CONFIGURATION", dialog.group(), file);
    ini.FlushIniFile();
}

UserCommands* AttachUsers(MainWindow& window, core::Session& session) { return new UserCommands(window, session); }

}  // namespace kavio::shell
