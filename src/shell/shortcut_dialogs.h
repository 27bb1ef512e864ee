// Adding view and Send To shortcuts: View > "Create a view shortcut to current
// folder", "Create a View Shortcut..." (the panel's New: a view shortcut and
// an output shortcut of the same folder), "Create a Send To shortcut", and a
// "-SC:" request from another process. Each asks for the name (and whether to
// copy the settings of an existing shortcut), adds the record, saves the
// configuration at once and shows the new entry in the panels and menus.
// Also the sort order of the thumbnail pages, offered in the thumbnail context menu.
#pragma once

#include <QDialog>
#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QMenu;

namespace kavio::core {
class Session;
class UiTexts;
}  // namespace kavio::core

namespace kavio::shell {

class FolderBrowser;
class MainWindow;
class ThumbnailBrowsing;

// What the name dialog returns: the name and the record to copy settings from (-1 none).
struct ShortcutName {
    std::string name;
    int copy_from = -1;
};

// Title "Title", prompt "Folder name:", the folder's own name offered, at most
// 31 characters; a check box and a list offer the shortcuts to copy from.
class ShortcutNameDialog : public QDialog {
    Q_OBJECT
public:
    ShortcutNameDialog(const core::UiTexts& texts, const QString& suggested,
                       const std::vector<std::pair<int, QString>>& copy_choices, QWidget* parent = nullptr);
    ShortcutName chosen() const;
    QLineEdit* name_edit() const { return name_; }

private:
    QLineEdit* name_;
    QCheckBox* copy_;
    QComboBox* from_;
};

class ShortcutCommands : public QObject {
    Q_OBJECT
public:
    ShortcutCommands(MainWindow& window, FolderBrowser& browser, core::Session& session);

    // Adds a shortcut for folder (view: through the panel's rule, with its
    // output twin). Returns the new record's index, or -1 (cancelled or full).
    int AddView(const std::string& folder, bool with_output);
    int AddOutput(const std::string& folder);

    // The thumbnail context menu's sort orders (the seven long labels, the current one checked).
    void AddSortOrders(QMenu& menu);
    void SetSortOrder(int order);

    // Tests answer the dialogs and watch the messages.
    std::function<std::optional<ShortcutName>(const QString& suggested)> ask_name;
    std::function<QString(const QString& start)> ask_folder;
    std::function<void(const QString& text)> tell;

private:
    std::optional<ShortcutName> AskName(const std::string& folder, bool view);
    std::string AskFolder();
    void Saved();
    void Tell(const QString& text);

    MainWindow& window_;
    FolderBrowser& browser_;
    core::Session& session_;
    std::string last_added_;  // the folder the next folder choice starts in
};

ShortcutCommands* AttachShortcuts(MainWindow& window, FolderBrowser& browser, ThumbnailBrowsing& thumbs,
                                  core::Session& session);

}  // namespace kavio::shell
