#include "shell/offline_dialogs.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "shell/text_convert.h"

namespace kavio::shell {

namespace col = kavio::collections;

// ---------------------------------------------------------------- resource

OfflineResourceDialog::OfflineResourceDialog(Mode mode, const col::OfflineRecord& start, QWidget* parent)
    : QDialog(parent), start_(start) {
    setWindowTitle(mode == Mode::Create ? QStringLiteral("Add offline resource")
                                        : QStringLiteral("Properties for %1").arg(TextToQt(start.title)));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    path_ = new QLineEdit(PathToQt(start.source_path));
    path_->setObjectName(QStringLiteral("sourcePath"));
    auto* browse = new QPushButton(QStringLiteral("&Browse..."));
    browse->setAutoDefault(false);
    auto* path_row = new QHBoxLayout;
    path_row->addWidget(path_, 1);
    path_row->addWidget(browse);
    form->addRow(QStringLiteral("Path to Add for Offline Storage"), path_row);
    // Fixed-size fields of the record: longer text would be cut when stored.
    title_ = new QLineEdit(TextToQt(start.title));
    title_->setMaxLength(127);
    form->addRow(QStringLiteral("Title:"), title_);
    subfolders_ = new QCheckBox(QStringLiteral("Include sub-folders"));
    subfolders_->setChecked(start.include_subfolders != 0);
    form->addRow(QString(), subfolders_);
    thumb_only_ = new QRadioButton(QStringLiteral("Store Thumbnail version of Offline Image"));
    with_preview_ = new QRadioButton(QStringLiteral("Store Thumbnail and Preview version of Offline Image"));
    (start.store_preview ? with_preview_ : thumb_only_)->setChecked(true);
    form->addRow(QString(), thumb_only_);
    form->addRow(QString(), with_preview_);
    added_by_ = new QLineEdit(TextToQt(start.added_by));
    added_by_->setMaxLength(63);
    form->addRow(QStringLiteral("Added by:"), added_by_);
    location_ = new QLineEdit(TextToQt(start.location));
    location_->setMaxLength(255);
    form->addRow(QStringLiteral("Location:"), location_);
    description_ = new QLineEdit(TextToQt(start.description));
    description_->setMaxLength(127);
    form->addRow(QStringLiteral("Description"), description_);
    conversion_ = new QComboBox;
    conversion_->addItems({QStringLiteral("No Conversion"), QStringLiteral("Convert from Mac to Windows")});
    conversion_->setCurrentIndex(start.text_conversion == 1 ? 1 : 0);
    form->addRow(QStringLiteral("Text Ascii conversion"), conversion_);
    read_only_ = new QCheckBox(QStringLiteral("Make Offline Images Readonly"));
    read_only_->setChecked(start.read_only != 0);
    form->addRow(QString(), read_only_);
    update_ = new QCheckBox(QStringLiteral("Update: keep the offline images that exist"));
    update_->setChecked(start.update != 0);
    form->addRow(QString(), update_);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setText(mode == Mode::Create ? QStringLiteral("&Start") : QStringLiteral("OK"));
    ok_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    if (mode == Mode::Properties) {
        // The copies are made already: only the texts of the record change here.
        for (QWidget* w : std::initializer_list<QWidget*>{path_, browse, subfolders_, thumb_only_, with_preview_,
                                                          conversion_, read_only_, update_})
            w->setEnabled(false);
    }
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString picked = QFileDialog::getExistingDirectory(this, windowTitle(), path_->text());
        if (!picked.isEmpty()) path_->setText(picked);
    });
    auto update_ok = [this] { ok_->setEnabled(!path_->text().isEmpty() && !title_->text().trimmed().isEmpty()); };
    connect(path_, &QLineEdit::textChanged, this, update_ok);
    connect(title_, &QLineEdit::textChanged, this, update_ok);
    update_ok();
    (mode == Mode::Create && start.source_path.empty() ? path_ : title_)->setFocus();
}

col::OfflineRecord OfflineResourceDialog::Record() const {
    col::OfflineRecord r = start_;
    r.source_path = PathFromQt(path_->text());
    r.title = TextFromQt(title_->text());
    r.include_subfolders = subfolders_->isChecked() ? 1 : 0;
    r.store_preview = with_preview_->isChecked() ? 1 : 0;
    r.added_by = TextFromQt(added_by_->text());
    r.location = TextFromQt(location_->text());
    r.description = TextFromQt(description_->text());
    r.text_conversion = conversion_->currentIndex();
    r.read_only = read_only_->isChecked() ? 1 : 0;
    r.update = update_->isChecked() ? 1 : 0;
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
    auto* column = new QVBoxLayout;
    auto button = [column](const char* text) {
        auto* b = new QPushButton(QString::fromLatin1(text));
        b->setAutoDefault(false);
        column->addWidget(b);
        return b;
    };
    show_ = button("&Show");
    show_->setDefault(true);
    add_ = button("&Add...");
    update_ = button("&Update");
    title_ = button("&Properties...");
    remove_ = button("&Remove...");
    column->addStretch(1);
    auto* close = button("Close");
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addLayout(column);
    find_original_ =
        new QCheckBox(QStringLiteral("If online preview is missing, try finding the offline high res image."));
    outer->addWidget(find_original_);
    setTabOrder(list_, find_original_);
    connect(list_, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });
    connect(list_, &QTreeWidget::itemActivated, show_, &QPushButton::click);
    UpdateButtons();
    list_->setFocus();
}

void OfflineListDialog::Refill(const std::vector<col::OfflineRecord>& records, int select) {
    list_->clear();
    for (const col::OfflineRecord& r : records)
        new QTreeWidgetItem(list_, {TextToQt(r.title), TextToQt(r.location), QString::number(r.images_made),
                                    TextToQt(r.added_by), TextToQt(r.description)});
    for (int c = 0; c < list_->columnCount(); ++c) list_->resizeColumnToContents(c);
    if (!records.empty()) list_->setCurrentItem(list_->topLevelItem(std::clamp(select, 0, int(records.size()) - 1)));
    UpdateButtons();
}

int OfflineListDialog::Selected() const {
    QTreeWidgetItem* item = list_->currentItem();
    return item ? list_->indexOfTopLevelItem(item) : -1;
}

void OfflineListDialog::UpdateButtons() {
    const bool any = Selected() >= 0;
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
    cancel_all_ = buttons->addButton(QStringLiteral("Cancel All"), QDialogButtonBox::RejectRole);
    cancel_all_->setAutoDefault(false);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, &QDialog::reject);
    connect(cancel_all_, &QPushButton::clicked, this, [this] { done(kCancelAll); });
    layout->addWidget(buttons);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString picked = QFileDialog::getOpenFileName(this, windowTitle(), path_->text());
        if (!picked.isEmpty()) path_->setText(picked);
    });
    path_->setFocus();
}

}  // namespace kavio::shell
