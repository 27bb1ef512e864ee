// The texts and copy options of an offline archive's record, as one form: the
// creation wizard and the properties dialog both show it, so the fields, their
// order and their stored lengths cannot drift apart.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QWidget>

#include "collections/offline.h"

namespace kavio::shell {

class OfflineRecordForm : public QWidget {
    Q_OBJECT
public:
    explicit OfflineRecordForm(const collections::OfflineRecord& start, QWidget* parent = nullptr);

    // Writes the title, texts and options into r; the source and counts are the caller's.
    void FillRecord(collections::OfflineRecord& r) const;
    // Once the copies are made only the texts may change.
    void SetCopyOptionsEnabled(bool enabled);

    // Rows for the caller's own fields (after the title, say).
    QFormLayout* rows() const { return rows_; }

    QLineEdit* title() const { return title_; }
    QLineEdit* added_by() const { return added_by_; }
    QLineEdit* location() const { return location_; }
    QLineEdit* description() const { return description_; }
    QRadioButton* thumb_only() const { return thumb_only_; }
    QRadioButton* with_preview() const { return with_preview_; }
    QComboBox* conversion() const { return conversion_; }
    QCheckBox* read_only() const { return read_only_; }
    QCheckBox* update() const { return update_; }

private:
    QFormLayout* rows_;
    QLineEdit* title_;
    QLineEdit* added_by_;
    QLineEdit* location_;
    QLineEdit* description_;
    QRadioButton* thumb_only_;
    QRadioButton* with_preview_;
    QComboBox* conversion_;
    QCheckBox* read_only_;
    QCheckBox* update_;
};

}  // namespace kavio::shell
