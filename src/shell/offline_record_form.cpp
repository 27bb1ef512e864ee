/*
 * Builds the form shared by the offline wizard and the properties dialog, and reads its values
 * back. The constructor fills one form layout from a start record: four length-limited text
 * fields, a pair of radio buttons for thumbnail only versus thumbnail and preview, a conversion
 * combo box and two check boxes. FillRecord writes the same fields into a caller's record and
 * leaves the source and counts alone, while SetCopyOptionsEnabled greys out everything but the
 * four texts. Callers may insert their own rows through rows() after construction.
 */
#include "shell/offline_record_form.h"

#include "shell/text_convert.h"

namespace kavio::shell {

namespace col = kavio::collections;

namespace {

// The record's text fields are fixed-size: longer text would be cut when stored.
QLineEdit* TextField(const std::string& text, int stored_size) {
    auto* edit = new QLineEdit(TextToQt(text));
    // The limit is one less than the stored size, so a title field of size 128 accepts at most 127
    // characters.
    edit->setMaxLength(stored_size - 1);
    return edit;
}

}  // namespace

OfflineRecordForm::OfflineRecordForm(const col::OfflineRecord& start, QWidget* parent) : QWidget(parent) {
    rows_ = new QFormLayout(this);
    rows_->setContentsMargins(0, 0, 0, 0);
    title_ = TextField(start.title, 128);
    rows_->addRow(QStringLiteral("Title:"), title_);
    added_by_ = TextField(start.added_by, 64);
    rows_->addRow(QStringLiteral("Added by:"), added_by_);
    location_ = TextField(start.location, 256);
    rows_->addRow(QStringLiteral("Location:"), location_);
    description_ = TextField(start.description, 128);
    rows_->addRow(QStringLiteral("Description"), description_);
    thumb_only_ = new QRadioButton(QStringLiteral("Store Thumbnail version of Offline Image"));
    with_preview_ = new QRadioButton(QStringLiteral("Store Thumbnail and Preview version of Offline Image"));
    (start.store_preview ? with_preview_ : thumb_only_)->setChecked(true);
    rows_->addRow(QString(), thumb_only_);
    rows_->addRow(QString(), with_preview_);
    conversion_ = new QComboBox;
    conversion_->addItems({QStringLiteral("No Conversion"), QStringLiteral("Convert from Mac to Windows")});
    // Any stored value other than 1 shows as "No Conversion", and FillRecord writes back the
    // index, so a stored 2 becomes 0 after one pass through the form.
    conversion_->setCurrentIndex(start.text_conversion == 1 ? 1 : 0);
    rows_->addRow(QStringLiteral("Text Ascii conversion"), conversion_);
    read_only_ = new QCheckBox(QStringLiteral("Make Offline Images Readonly"));
    read_only_->setChecked(start.read_only != 0);
    rows_->addRow(QString(), read_only_);
    update_ = new QCheckBox(QStringLiteral("Update: keep the offline images that exist"));
    update_->setChecked(start.update != 0);
    rows_->addRow(QString(), update_);
}

// Options come out as 0 or 1, and text_conversion as the combo index 0 or 1; source path,
// sub-folder switch and counts keep whatever r held.
void OfflineRecordForm::FillRecord(col::OfflineRecord& r) const {
    r.title = TextFromQt(title_->text());
    r.store_preview = with_preview_->isChecked() ? 1 : 0;
    r.added_by = TextFromQt(added_by_->text());
    r.location = TextFromQt(location_->text());
    r.description = TextFromQt(description_->text());
    r.text_conversion = conversion_->currentIndex();
    r.read_only = read_only_->isChecked() ? 1 : 0;
    r.update = update_->isChecked() ? 1 : 0;
}

// The four text fields are not in this list, so they stay editable when the options are disabled.
void OfflineRecordForm::SetCopyOptionsEnabled(bool enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{thumb_only_, with_preview_, conversion_, read_only_, update_})
        w->setEnabled(enabled);
}

}  // namespace kavio::shell
