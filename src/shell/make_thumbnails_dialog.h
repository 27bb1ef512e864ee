// "Create thumbnails...": the options dialog (source folder, sub-folders,
// where cache entries go, storing into the pictures) and the run with its
// progress and Cancel on the status line.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QRadioButton>

#include "core/ui_texts.h"
#include "thumbcache/thumbnail_cache.h"

namespace kavio::shell {

class StatusLine;

class MakeThumbnailsDialog : public QDialog {
    Q_OBJECT
public:
    MakeThumbnailsDialog(const core::UiTexts& texts, const std::string& folder, QWidget* parent = nullptr);

    thumbcache::MakeThumbnailsOptions Options() const;

    QLineEdit* folder() const { return folder_; }
    QCheckBox* recurse() const { return recurse_; }
    QRadioButton* mapped() const { return mapped_; }
    QRadioButton* chosen() const { return chosen_; }
    QRadioButton* no_entries() const { return none_; }
    QLineEdit* chosen_folder() const { return chosen_folder_; }
    QCheckBox* store() const { return store_; }

private:
    QLineEdit* folder_;
    QCheckBox* recurse_;
    QRadioButton* mapped_;
    QRadioButton* chosen_;
    QRadioButton* none_;
    QLineEdit* chosen_folder_;
    QCheckBox* store_;
};

// Creates the thumbnails, showing "Creating thumbnails...." with the count on
// the status line; its Cancel stops the run after the current file.
thumbcache::MakeThumbnailsReport RunMakeThumbnails(thumbcache::ThumbnailCache& cache,
                                                   const thumbcache::MakeThumbnailsOptions& options, StatusLine& status,
                                                   const core::UiTexts& texts);

}  // namespace kavio::shell
