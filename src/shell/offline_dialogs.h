// The offline-archive windows: the properties of a resource, the list of
// resources, and the question for a medium that is not in the drive
// ("Offline Image is not available").
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <vector>

#include "collections/offline.h"
#include "shell/offline_record_form.h"

namespace kavio::shell {

// The properties of an existing resource: the copies are made already, so
// the source and the copy options are shown but only the texts change.
class OfflineResourceDialog : public QDialog {
    Q_OBJECT
public:
    explicit OfflineResourceDialog(const collections::OfflineRecord& start, QWidget* parent = nullptr);

    // The record as the fields hold it (counts and paths of start kept).
    collections::OfflineRecord Record() const;

    QLineEdit* path() const { return path_; }
    QCheckBox* subfolders() const { return subfolders_; }
    OfflineRecordForm* form() const { return form_; }
    QPushButton* ok() const { return ok_; }

private:
    collections::OfflineRecord start_;
    QLineEdit* path_;
    QCheckBox* subfolders_;
    OfflineRecordForm* form_;
    QPushButton* ok_;
};

// "All Offline Archives": title, location, number of images, added by and
// description of each resource, with the buttons acting on the selected one.
class OfflineListDialog : public QDialog {
    Q_OBJECT
public:
    explicit OfflineListDialog(QWidget* parent = nullptr);
    void Refill(const std::vector<collections::OfflineRecord>& records, int select);
    int Selected() const;

    QTreeWidget* list() const { return list_; }
    QPushButton* add_button() const { return add_; }
    QPushButton* update_button() const { return update_; }
    QPushButton* title_button() const { return title_; }
    QPushButton* remove_button() const { return remove_; }
    QPushButton* show_button() const { return show_; }
    QCheckBox* find_original() const { return find_original_; }

private:
    void UpdateButtons();
    QCheckBox* find_original_;

    QTreeWidget* list_;
    QPushButton* add_;
    QPushButton* update_;
    QPushButton* title_;
    QPushButton* remove_;
    QPushButton* show_;
};

// Asks where the original of an offline copy is now: OK uses the path typed
// or browsed to, Cancel gives up this one, Cancel All the rest of the operation.
class SourceImageDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kCancelAll = 2;  // the result code of "Cancel All"
    SourceImageDialog(const collections::OfflineRecord& record, const QString& path, QWidget* parent = nullptr);

    QLineEdit* path() const { return path_; }
    QPushButton* cancel_all() const { return cancel_all_; }

private:
    QLineEdit* path_;
    QPushButton* cancel_all_;
};

}  // namespace kavio::shell
