/*
 * Builds the modal properties sheet of one folder record. It has one check box per kFlagBoxes
 * entry in table order, a button beside the hide box that edits the sheet's own copy of the
 * hidden-extension list, and a colour button showing a swatch. The record is never written here;
 * the caller reads flags(), colour() and hidden_extensions() after OK. Colours are packed with red
 * in the low byte.
 */
#include "shell/folder_properties.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/quick_lists.h"
#include "core/ui_texts.h"
#include "shell/text_convert.h"
#include "shell/dialog_parts.h"

namespace kavio::shell {

namespace {

// Check boxes of the sheet: flag bit and label.
struct FlagBox {
    std::uint32_t bit;
    const char* text;
};
// The constructor dereferences the kHideExtensions and kIncludeCompanions boxes, so both entries
// must stay in the table.
const FlagBox kFlagBoxes[] = {
    {core::FolderRecord::kIncludeSubfolders, "IDS_INCLUDESUB"},
    {core::FolderRecord::kAutoRefresh, "IDS_AUTOREFRESH"},
    {core::FolderRecord::kDragToLayout, "IDS_XPDRAG"},
    {core::FolderRecord::kHideExtensions, "IDS_HIDESPECFILES"},
    {core::FolderRecord::kReadOnly, "IDS_READONLYMODE"},
    {core::FolderRecord::kNoSave, "IDS_CANSAVE"},
    {core::FolderRecord::kMoveOnDrag, "IDS_REMOVEFILE"},
    {core::FolderRecord::kIncludeCompanions, "IDS_INCLUDEHIDDENFILES"},
    {core::FolderRecord::kUseThumbCache, "IDS_USETHUMBCACHE"},
    {core::FolderRecord::kAllowDelete, "IDS_ALLOWDEL"},
    {core::FolderRecord::kNoPriorityShow, "IDS_NOPRIOSHOW"},
    {core::FolderRecord::kNoPriorityEdit, "IDS_NOPRIOEDIT"},
};

// The low byte is red, then green, then blue: 0x00FF8040 gives red 0x40, green 0x80 and blue 0xFF.
QColor ToQColor(std::int32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

QString Ui(const core::UiTexts& texts, const char* name) { return TextToQt(texts.UiText(name)); }

}  // namespace

// The extension list is taken by value and moved in, so edits here leave the caller's list alone
// until it copies hidden_extensions() back.
FolderPropertiesDialog::FolderPropertiesDialog(const core::UiTexts& texts, const core::FolderRecord& record,
                                               std::vector<std::string> hidden_extensions, QWidget* parent)
    : QDialog(parent),
      texts_(texts),
      original_flags_(record.flags),
      colour_(record.colour),
      hidden_(std::move(hidden_extensions)) {
    setWindowTitle(QStringLiteral("%1: %2").arg(Ui(texts, "IDS_PROPERTIESFOR"), TextToQt(record.name)));
    auto* layout = new QVBoxLayout(this);
    QCheckBox* hide = nullptr;
    QCheckBox* companions = nullptr;
    for (const FlagBox& f : kFlagBoxes) {
        auto* b = new QCheckBox(Ui(texts, f.text));
        b->setChecked(record.flags & f.bit);
        layout->addWidget(b);
        boxes_.emplace_back(b, f.bit);
        if (f.bit == core::FolderRecord::kHideExtensions) {
            hide = b;
            // The list the box refers to is edited right beside it.
            hide_button_ = new QPushButton(Ui(texts, "IDS_SPECHIDEEXT"));
            layout->addWidget(hide_button_);
            connect(hide_button_, &QPushButton::clicked, this, [this] { EditHiddenExtensions(); });
        }
        if (f.bit == core::FolderRecord::kIncludeCompanions) companions = b;
    }
    // Companion files follow only while hidden extensions are on.
    companions->setEnabled(hide->isChecked());
    // Disabling only greys the box out; its checked state still feeds flags().
    connect(hide, &QCheckBox::toggled, companions, &QWidget::setEnabled);

    colour_button_ = new QPushButton(Ui(texts, "IDS_SELECTCOLOR"));
    layout->addWidget(colour_button_);
    connect(colour_button_, &QPushButton::clicked, this, [this] {
        // With no colour set the chooser opens on light grey.
        const QColor start = colour_ == core::kNoColour ? QColor(192, 192, 192) : ToQColor(colour_);
        const QColor picked = QColorDialog::getColor(start, this, Ui(texts_, "IDS_SELECTCOLOR"));
        // Cancelling the chooser returns an invalid colour, so the colour stays as it was.
        if (picked.isValid()) SetColour(core::MakeColour(picked.red(), picked.green(), picked.blue()));
    });
    // SetColour draws on colour_button_, so the first swatch can only be drawn after the button
    // exists.
    SetColour(colour_);

    layout->addWidget(OkCancelButtons(this, texts));
}

// Example: with kReadOnly and a bit that has no box both set, unticking the read-only box clears
// only kReadOnly.
std::uint32_t FolderPropertiesDialog::flags() const {
    // Bits without a box (the shell's view fields) are kept as they were.
    std::uint32_t f = original_flags_;
    for (const auto& [b, bit] : boxes_) {
        if (b->isChecked()) f |= bit;
        else f &= ~bit;
    }
    return f;
}

// A linear search; a bit without a box gives nullptr.
QCheckBox* FolderPropertiesDialog::box(std::uint32_t bit) const {
    for (const auto& [b, flag] : boxes_)
        if (flag == bit) return b;
    return nullptr;
}

void FolderPropertiesDialog::SetColour(std::int32_t colour) {
    colour_ = colour;
    QPixmap swatch(24, 16);
    // kNoColour is shown as a transparent swatch.
    swatch.fill(colour == core::kNoColour ? Qt::transparent : ToQColor(colour));
    colour_button_->setIcon(QIcon(swatch));
}

// Only hidden_ changes, and only on OK.
bool FolderPropertiesDialog::EditHiddenExtensions() {
    QDialog dialog(this);
    dialog.setWindowTitle(Ui(texts_, "IDS_SPECHIDEEXT"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QListWidget;
    for (const std::string& e : hidden_) list->addItem(TextToQt(e));
    layout->addWidget(list);
    auto* row = new QHBoxLayout;
    auto* entry = new QLineEdit;
    entry->setPlaceholderText(Ui(texts_, "IDS_NEWHIDEEXT"));
    entry->setMaxLength(16);
    auto* add = new QPushButton(Ui(texts_, "IDS_ADD"));
    auto* remove = new QPushButton(Ui(texts_, "IDS_REMOVE"));
    row->addWidget(entry, 1);
    row->addWidget(add);
    row->addWidget(remove);
    layout->addLayout(row);
    auto add_entry = [list, entry] {
        const QString t = entry->text().trimmed();
        // Empty text, a name already in the list (compared without regard to case by
        // MatchFixedString) and a list already at kMaxItems are all refused.
        if (t.isEmpty() || !list->findItems(t, Qt::MatchFixedString).isEmpty() ||
            list->count() >= int(core::QuickLists::kMaxItems))
            return;
        list->addItem(t);
        entry->clear();
    };
    connect(add, &QPushButton::clicked, &dialog, add_entry);
    connect(entry, &QLineEdit::returnPressed, &dialog, add_entry);
    // With no current item this deletes a null pointer and does nothing.
    connect(remove, &QPushButton::clicked, &dialog, [list] { delete list->currentItem(); });
    // Plain buttons, none of them default: Return in the field adds, only OK closes.
    auto* closing = new QHBoxLayout;
    auto* ok = new QPushButton(Ui(texts_, "IDS_OK"));
    auto* cancel = new QPushButton(Ui(texts_, "IDS_CANCEL"));
    closing->addStretch(1);
    closing->addWidget(ok);
    closing->addWidget(cancel);
    layout->addLayout(closing);
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) b->setAutoDefault(false);
    entry->setFocus();
    // Cancel keeps hidden_ as it was.
    if (dialog.exec() != QDialog::Accepted) return false;
    std::vector<std::string> fresh;
    for (int i = 0; i < list->count(); ++i) fresh.push_back(TextFromQt(list->item(i)->text()));
    // Ending with the same entries in the same order counts as no change.
    if (fresh == hidden_) return false;
    hidden_ = std::move(fresh);
    return true;
}

}  // namespace kavio::shell
