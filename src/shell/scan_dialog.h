// The dialogs of scanning: the scanner and its options before a scan, and the
// scan actions ("Edit/ScanAction": what happens to each scan and how it is saved).
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include "acquire/scan_actions.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kavio::shell {

// What the scan dialog shows of the chosen device.
struct ScanOptionChoices {
    QStringList modes;
    QStringList sources;
    QString mode;
    QString source;
    int resolution = 0;  // 0: the device has no resolution option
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

    QComboBox* devices_box() const { return devices_; }
    QComboBox* modes_box() const { return modes_; }
    QSpinBox* resolution_box() const { return resolution_; }
    QPushButton* scan_button() const { return scan_; }
    QPushButton* actions_button() const { return actions_; }

signals:
    void deviceChosen(const QString& name);
    void actionsRequested();

private:
    QComboBox* devices_;
    QComboBox* modes_;
    QComboBox* sources_;
    QSpinBox* resolution_;
    QPushButton* scan_;
    QPushButton* actions_;
};

class ScanActionDialog : public QDialog {
    Q_OBJECT
public:
    explicit ScanActionDialog(const acquire::ScanActions& actions, QWidget* parent = nullptr);
    acquire::ScanActions actions() const;

    QLineEdit* dest_folder_edit() const { return dest_folder_; }
    QLineEdit* file_name_edit() const { return file_name_; }
    QDoubleSpinBox* custom_size_box() const { return custom_size_; }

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
    QSpinBox* file_format_;
    QComboBox* jpeg_quality_;
    QCheckBox* preview_;
    QSpinBox* flatness_;
    QSpinBox* colour_space_;
    QLineEdit* file_name_;
};

}  // namespace kavio::shell
