// The dialogs of scanning: the scanner and its options before a scan, and the
// scan actions ("Edit/ScanAction": what happens to each scan and how it is saved).
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "acquire/scan_actions.h"
#include "acquire/scanner.h"
#include "shell/save_file_dialog.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;

namespace kavio::shell {

// What the scan dialog shows of the chosen device.
struct ScanOptionChoices {
    QStringList modes;
    QStringList sources;
    QString mode;
    QString source;
    int resolution = 0;  // 0: the device has no resolution option
    // The device's other options: bit depth and scan area with the ones above,
    // the rest under "Advanced".
    std::vector<acquire::ScanOption> others;
};

class ScanDialog : public QDialog {
    Q_OBJECT
public:
    // retrieving: the text shown while the device list is being made.
    ScanDialog(const QString& retrieving, QWidget* parent = nullptr);

    // The devices as "name" with a readable label; current is selected when present.
    void SetDevices(const QStringList& names, const QStringList& labels, const QString& current,
                    const QString& none_text);
    void SetOptions(const ScanOptionChoices& choices);
    QString device() const;
    QString mode() const;
    QString source() const;
    int resolution() const;
    // The other options the user changed, in the order of the changes (a
    // later change of the same option replaces the earlier one).
    std::vector<std::pair<std::string, std::string>> edited_options() const;

    QComboBox* devices_box() const { return devices_; }
    QComboBox* modes_box() const { return modes_; }
    QComboBox* sources_box() const { return sources_; }
    QSpinBox* resolution_box() const { return resolution_; }
    QPushButton* scan_button() const { return scan_; }
    QPushButton* actions_button() const { return actions_; }
    QPushButton* advanced_button() const { return advanced_; }
    QGroupBox* advanced_box() const { return advanced_box_; }
    // The field of one of the device's other options (null when not shown).
    QWidget* option_field(const std::string& name) const;

signals:
    void deviceChosen(const QString& name);
    void actionsRequested();
    // A switch or a list entry changed: other options may come or go with it,
    // so the device is asked again (mode included).
    void optionEdited(const QString& name, const QString& value);

private:
    void ShowOthers(const std::vector<acquire::ScanOption>& others);
    // Tab follows the rows from top to bottom, then the buttons, whatever
    // order the fields were made in.
    void OrderTabs();
    QWidget* MakeField(const acquire::ScanOption& option);
    void Edited(const std::string& name, const std::string& value, bool ask_device);

    QComboBox* devices_;
    QComboBox* modes_;
    QComboBox* sources_;
    QSpinBox* resolution_;
    QPushButton* scan_;
    QPushButton* actions_;
    QPushButton* advanced_;
    QFormLayout* main_form_;
    QGroupBox* advanced_box_;
    QScrollArea* advanced_scroll_;
    QFormLayout* advanced_form_;
    QPushButton* cancel_;
    std::vector<QWidget*> field_order_;  // the other options' fields, top to bottom
    std::map<std::string, QWidget*> fields_;
    std::vector<std::pair<std::string, std::string>> edited_;
};

class ScanActionDialog : public QDialog {
    Q_OBJECT
public:
    // tables: the separation tables the save settings may name (paths);
    // shortcuts: the view shortcuts offered as destination folders.
    explicit ScanActionDialog(const acquire::ScanActions& actions, QWidget* parent = nullptr,
                              std::vector<std::string> tables = {}, std::vector<FolderShortcut> shortcuts = {});
    acquire::ScanActions actions() const;

    // The save settings (folder, name, format, quality, colour, preview) are
    // edited in the Save File dialog; tests answer it through this.
    std::function<bool(SaveFileDialog& dialog)> run_save_dialog;
    // Opens the Save File dialog on the current save settings; true when it
    // was confirmed and the settings were taken.
    bool EditSaveSettings();
    QPushButton* save_settings_button() const { return save_settings_; }
    QLabel* save_summary() const { return save_summary_; }

    QLineEdit* dest_folder_edit() const { return dest_folder_; }
    QLineEdit* file_name_edit() const { return file_name_; }
    QDoubleSpinBox* custom_size_box() const { return custom_size_; }
    QComboBox* flatness_box() const { return flatness_; }

private:
    acquire::ScanActions base_;
    QLineEdit* text_template_;
    QLineEdit* project_;
    QCheckBox* use_project_text_;
    QLineEdit* auto_adjust_;
    QSpinBox* action_type_;
    QSpinBox* scan_size_;
    QSpinBox* scan_type_;
    QCheckBox* auto_project_;
    QCheckBox* use_custom_size_;
    QDoubleSpinBox* custom_size_;
    QCheckBox* print_sheet_;
    QLineEdit* dest_folder_;
    QSpinBox* folder_type_;
    QComboBox* flatness_;
    QLineEdit* file_name_;
    QLabel* save_summary_;
    QPushButton* save_settings_;
    std::vector<std::string> tables_;
    std::vector<FolderShortcut> shortcuts_;
    void ShowSaveSummary();
};

}  // namespace kavio::shell
