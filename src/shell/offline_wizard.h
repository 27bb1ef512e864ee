// The wizard that makes a new offline archive: where the source pictures are
// (the folder on screen or one typed or browsed to), the title and the texts
// of the record with the copy options, and a last look at source,
// destination and counts before "Start".
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWizard>
#include <string>

#include "collections/offline.h"
#include "shell/offline_record_form.h"

namespace kavio::platform {
class DriveTable;
}

namespace kavio::shell {

class OfflineWizard : public QWizard {
    Q_OBJECT
public:
    enum Page { kSourcePage = 0, kTitlePage = 1, kConfirmPage = 2 };

    // current is the folder on screen (empty: none); start presets the texts
    // and options; storage is where resources live.
    OfflineWizard(const std::string& current, const collections::OfflineRecord& start, std::string storage,
                  const platform::DriveTable& drives, QWidget* parent = nullptr);

    // The record as the pages hold it.
    collections::OfflineRecord Record() const;
    // The walk of the source done for the last page.
    const collections::OfflinePlan& plan() const { return plan_; }

    QRadioButton* use_current() const { return use_current_; }
    QRadioButton* use_typed() const { return use_typed_; }
    QLineEdit* path() const { return path_; }
    QCheckBox* subfolders() const { return subfolders_; }
    // The title, texts and copy options on the second page.
    OfflineRecordForm* form() const { return form_; }
    QLabel* destination() const { return destination_; }
    QLabel* summary() const { return summary_; }

    // Told when a page refuses to go on (tests read it; the user sees a message box).
    const QString& last_refusal() const { return last_refusal_; }

private:
    friend class OfflineSourcePage;
    friend class OfflineTitlePage;
    friend class OfflineConfirmPage;
    std::string SourcePath() const;
    // The destination line and the update switch follow the title.
    void TitleChanged();
    bool ValidateTitle();
    void FillSummary();
    void Refuse(const QString& text);

    std::string current_;
    collections::OfflineRecord start_;
    std::string storage_;
    const platform::DriveTable& drives_;
    collections::OfflinePlan plan_;
    QString last_refusal_;

    QRadioButton* use_current_;
    QRadioButton* use_typed_;
    QLineEdit* path_;
    QPushButton* browse_;
    QCheckBox* subfolders_;
    OfflineRecordForm* form_;
    QLabel* destination_;
    QLabel* summary_;
};

}  // namespace kavio::shell
