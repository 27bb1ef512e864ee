// The album windows: the name prompt, the album administration dialog, "Add
// Images to Album" and the disk scan options. They only collect answers; the
// album commands carry them out against the album store.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <string>
#include <vector>

#include "collections/disk_scan.h"

namespace kavio::shell {

// "Name:" under the title "Albums"; OK only while the name is not empty.
class AlbumNameDialog : public QDialog {
    Q_OBJECT
public:
    AlbumNameDialog(const QString& title, const QString& start, QWidget* parent = nullptr);
    QLineEdit* name() const { return name_; }
    QPushButton* ok() const { return ok_; }

private:
    QLineEdit* name_;
    QPushButton* ok_;
};

// "Add Images to Album": a new album by name, or one of the existing albums
// but the default one.
class AddToAlbumDialog : public QDialog {
    Q_OBJECT
public:
    AddToAlbumDialog(const std::vector<std::string>& albums, QWidget* parent = nullptr);

    bool to_new() const { return use_new_->isChecked(); }
    // The name typed for a new album, or the album picked.
    std::string Choice() const;

    QRadioButton* use_new() const { return use_new_; }
    QRadioButton* use_existing() const { return use_existing_; }
    QLineEdit* name() const { return name_; }
    QListWidget* list() const { return list_; }
    QPushButton* ok() const { return ok_; }

private:
    void UpdateOk();

    QRadioButton* use_new_;
    QRadioButton* use_existing_;
    QLineEdit* name_;
    QListWidget* list_;
    QPushButton* ok_;
};

// The options of a disk scan into the default album: up to ten roots, the
// three skip options and the type filter.
class ScanDisksDialog : public QDialog {
    Q_OBJECT
public:
    ScanDisksDialog(const std::vector<std::string>& roots, QWidget* parent = nullptr);

    // The roots, options and type filter chosen (no progress callback yet).
    collections::DiskScanOptions Options() const;

    QListWidget* roots() const { return roots_; }
    QPushButton* add_root() const { return add_; }
    QPushButton* remove_root() const { return remove_; }
    QCheckBox* hidden() const { return hidden_; }
    QCheckBox* system() const { return system_; }
    QCheckBox* program() const { return program_; }
    QComboBox* types() const { return types_; }
    QPushButton* ok() const { return ok_; }

    // Adds a root (false when ten are listed or it is already there).
    bool AddRoot(const QString& path);

private:
    void UpdateButtons();

    QListWidget* roots_;
    QPushButton* add_;
    QPushButton* remove_;
    QCheckBox* hidden_;
    QCheckBox* system_;
    QCheckBox* program_;
    QComboBox* types_;
    QPushButton* ok_;
};

// The album administration dialog: the albums with their counts and the
// buttons acting on the selected one. The buttons' work is done by whoever
// connects to them; Refill() shows the store again afterwards.
class AlbumsDialog : public QDialog {
    Q_OBJECT
public:
    struct Row {
        std::string name;
        int count = 0;
        bool is_default = false;
    };
    explicit AlbumsDialog(QWidget* parent = nullptr);

    void Refill(const std::vector<Row>& rows, int select);
    // The selected album's index in the store, -1 for none.
    int Selected() const;

    QListWidget* list() const { return list_; }
    QPushButton* show_button() const { return show_; }
    QPushButton* new_button() const { return new_; }
    QPushButton* rename_button() const { return rename_; }
    QPushButton* remove_button() const { return remove_; }
    QPushButton* add_marked_button() const { return add_marked_; }
    QPushButton* remove_marked_button() const { return remove_marked_; }
    QPushButton* remove_missing_button() const { return remove_missing_; }
    QPushButton* text_button() const { return text_; }
    QPushButton* scan_button() const { return scan_; }

    // Whether marked pictures are there to add or remove.
    void SetMarkedCount(int count);

private:
    void UpdateButtons();

    std::vector<Row> rows_;
    int marked_ = 0;
    QListWidget* list_;
    QPushButton* show_;
    QPushButton* new_;
    QPushButton* rename_;
    QPushButton* remove_;
    QPushButton* add_marked_;
    QPushButton* remove_marked_;
    QPushButton* remove_missing_;
    QPushButton* text_;
    QPushButton* scan_;
};

}  // namespace kavio::shell
