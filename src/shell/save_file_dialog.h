// "Save File": where an edited picture goes and how (folder, name, format,
// JPEG quality, colour format). The dialog asks the replace question about the
// path that will really be written and stays open on a name no file can have.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "writers/save_dialog_rules.h"

namespace kavio::core {
struct ConfigurationRecord;
}

namespace kavio::shell {

struct FolderShortcut {
    std::string name;
    std::string path;
};

// The view shortcuts of the configuration that name a folder, in their order.
std::vector<FolderShortcut> ViewShortcuts(const core::ConfigurationRecord& record);

class SaveFileDialog : public QDialog {
    Q_OBJECT
public:
    // tables: the separation tables offered as "CMYK using : NAME".
    SaveFileDialog(const std::string& folder, const std::vector<FolderShortcut>& shortcuts, const std::string& name,
                   const writers::SaveSettings& settings, const std::vector<std::string>& tables,
                   QWidget* parent = nullptr);

    // Makes the dialog edit stored save settings (the scan actions) instead of
    // saving one picture: the name is a pattern, so OK adds no extension and
    // asks nothing about existing files; the colour format starts at the
    // stored one.
    void EditStoredSettings();
    // The colour list starts at the given settings' colour format rather than
    // at RGB, as when a scanned page is first saved with its action's settings.
    void StartAtGivenColour();

    // After Accepted: the final path and the settings; the user has already
    // agreed to replace the path when it existed.
    const std::string& path() const { return path_; }
    const writers::SaveSettings& settings() const { return settings_; }

    // The folder the folder field stands for: a shortcut entry by its place in
    // the list, so a typed folder with "]" in its name is taken as typed.
    std::string ChosenFolder() const;

    QComboBox* folder() const { return folder_; }
    QLineEdit* name() const { return name_; }
    QComboBox* format() const { return format_; }
    QComboBox* quality() const { return quality_; }
    QLabel* quality_label() const { return quality_label_; }
    QComboBox* colour() const { return colour_; }
    QCheckBox* preview() const { return preview_; }
    QPushButton* ok() const { return ok_; }

    // Questions go through these so tests can answer them.
    std::function<bool(const QString&)> ask_replace;
    std::function<void(const QString&)> tell_invalid;

    void accept() override;

private:
    void Update();
    void ShowFinalName();
    std::vector<FolderShortcut> shortcuts_;
    std::vector<std::string> tables_;
    QComboBox* folder_;
    QLineEdit* name_;
    QComboBox* format_;
    QLabel* quality_label_;
    QComboBox* quality_;
    QComboBox* colour_;
    QCheckBox* preview_;
    QPushButton* ok_;
    bool stored_settings_ = false;
    QString given_name_;
    std::string path_;
    writers::SaveSettings settings_;
};

}  // namespace kavio::shell
