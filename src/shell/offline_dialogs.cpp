/*
 * Builds the three offline dialogs. OfflineResourceDialog edits a record's texts, with the source
 * path, the sub-folder box and the copy options shown but disabled. OfflineListDialog lists the
 * resources beside a column of buttons whose row actions are enabled only while a row is current.
 * SourceImageDialog asks where a missing original is and ends with Accepted, Rejected or
 * kCancelAll. The list and source dialogs only expose their widgets and results: the offline
 * commands connect the list's buttons and read path() after exec.
 */
#include "shell/offline_dialogs.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "shell/dialog_parts.h"
#include "shell/text_convert.h"

namespace kavio::shell {

namespace col = kavio::collections;

// ---------------------------------------------------------------- resource

OfflineResourceDialog::OfflineResourceDialog(const col::OfflineRecord& start, QWidget* parent)
    : QDialog(parent), start_(start) {
    setWindowTitle(QStringLiteral("Properties for %1").arg(TextToQt(start.title)));
    auto* layout = new QVBoxLayout(this);
    // Inserting at rows 0 and 1 puts the path and the sub-folder box above the form's own rows.
    form_ = new OfflineRecordForm(start);
    path_ = new QLineEdit(PathToQt(start.source_path));
    path_->setObjectName(QStringLiteral("sourcePath"));
    path_->setEnabled(false);
    form_->rows()->insertRow(0, QStringLiteral("Path to Add for Offline Storage"), path_);
    subfolders_ = new QCheckBox(QStringLiteral("Include sub-folders"));
    subfolders_->setChecked(start.include_subfolders != 0);
    subfolders_->setEnabled(false);
    form_->rows()->insertRow(1, QString(), subfolders_);
    form_->SetCopyOptionsEnabled(false);
    layout->addWidget(form_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // OK stays disabled while the title is blank or only spaces. The call right after the connect
    // sets the initial state.
    auto update_ok = [this] { ok_->setEnabled(!form_->title()->text().trimmed().isEmpty()); };
    connect(form_->title(), &QLineEdit::textChanged, this, update_ok);
    update_ok();
    form_->title()->setFocus();
}

col::OfflineRecord OfflineResourceDialog::Record() const {
    // Starts from the original record so fields the form does not hold carry over; FillRecord
    // overwrites only the form's fields.
    col::OfflineRecord r = start_;
    form_->FillRecord(r);
    return r;
}

// ---------------------------------------------------------------- list

OfflineListDialog::OfflineListDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("All Offline Archives"));
    auto* outer = new QVBoxLayout(this);
    auto* layout = new QHBoxLayout;
    outer->addLayout(layout, 1);
    list_ = new QTreeWidget;
    list_->setObjectName(QStringLiteral("resources"));
    list_->setRootIsDecorated(false);
    list_->setHeaderLabels({QStringLiteral("Title"), QStringLiteral("Location"), QStringLiteral("Number of images"),
                            QStringLiteral("Added by"), QStringLiteral("Description")});
    list_->setMinimumWidth(520);
    layout->addWidget(list_, 1);
    ButtonColumn column;
    show_ = column.Add(QStringLiteral("&Show"));
    show_->setDefault(true);
    add_ = column.Add(QStringLiteral("&Add..."));
    update_ = column.Add(QStringLiteral("&Update"));
    title_ = column.Add(QStringLiteral("&Properties..."));
    remove_ = column.Add(QStringLiteral("&Remove..."));
    column.EndWithClose(this);
    layout->addLayout(column.layout());
    find_original_ =
        new QCheckBox(QStringLiteral("If online preview is missing, try finding the offline high res image."));
    outer->addWidget(find_original_);
    setTabOrder(list_, find_original_);
    connect(list_, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });
    // Activating a row, by double-click or Enter, clicks Show, so both paths run the same handler.
    connect(list_, &QTreeWidget::itemActivated, show_, &QPushButton::click);
    // The list starts empty, so the row buttons start disabled until Refill selects a row.
    UpdateButtons();
    list_->setFocus();
}

void OfflineListDialog::Refill(const std::vector<col::OfflineRecord>& records, int select) {
    list_->clear();
    for (const col::OfflineRecord& r : records)
        new QTreeWidgetItem(list_, {TextToQt(r.title), TextToQt(r.location), QString::number(r.images_made),
                                    TextToQt(r.added_by), TextToQt(r.description)});
    for (int c = 0; c < list_->columnCount(); ++c) list_->resizeColumnToContents(c);
    // The index is clamped into range, so 5 with three records selects row 2 and -1 selects row 0.
    // An empty list leaves no current row.
    if (!records.empty()) list_->setCurrentItem(list_->topLevelItem(std::clamp(select, 0, int(records.size()) - 1)));
    UpdateButtons();
}

int OfflineListDialog::Selected() const {
    QTreeWidgetItem* item = list_->currentItem();
    // -1 when no row is current, which both UpdateButtons and the commands' selection test rely
    // on.
    return item ? list_->indexOfTopLevelItem(item) : -1;
}

void OfflineListDialog::UpdateButtons() {
    const bool any = Selected() >= 0;
    // Add is not in this set, so it stays usable on an empty list.
    for (QPushButton* b : {show_, update_, title_, remove_}) b->setEnabled(any);
}

// ---------------------------------------------------------------- source image

SourceImageDialog::SourceImageDialog(const col::OfflineRecord& record, const QString& path, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Offline Image is not available"));
    auto* layout = new QVBoxLayout(this);
    auto* text =
        new QLabel(QStringLiteral("The original image is not available at the specified location. Please "
                                  "insert CD or select current location."));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Title:"), new QLabel(TextToQt(record.title)));
    form->addRow(QStringLiteral("Location:"), new QLabel(TextToQt(record.location)));
    path_ = new QLineEdit(path);
    path_->setObjectName(QStringLiteral("sourcePath"));
    path_->setMinimumWidth(360);
    auto* browse = new QPushButton(QStringLiteral("&Browse..."));
    browse->setAutoDefault(false);
    auto* row = new QHBoxLayout;
    row->addWidget(path_, 1);
    row->addWidget(browse);
    form->addRow(QStringLiteral("Path:"), row);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // The box's rejected signal is never connected; Cancel is wired through its own clicked.
    // Because of that, this RejectRole button does not also call reject, and kCancelAll is its
    // only result.
    cancel_all_ = buttons->addButton(QStringLiteral("Cancel All"), QDialogButtonBox::RejectRole);
    // Neither extra button takes Enter, which stays with OK.
    cancel_all_->setAutoDefault(false);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, &QDialog::reject);
    connect(cancel_all_, &QPushButton::clicked, this, [this] { done(kCancelAll); });
    layout->addWidget(buttons);
    connect(browse, &QPushButton::clicked, this, [this] {
        // The picker opens at the typed path; cancelling it returns an empty string, which leaves
        // the text unchanged.
        const QString picked = QFileDialog::getOpenFileName(this, windowTitle(), path_->text());
        if (!picked.isEmpty()) path_->setText(picked);
    });
    path_->setFocus();
}

}  // namespace kavio::shell
