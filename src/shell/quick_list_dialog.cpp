/*
 * A modal editor for one quick list. The kind fixes which entry widgets exist: line_ alone, text_
 * alone, or code_ plus line_ for categories; the others stay null, so each method branches on
 * kind_ or on text_ being set. Add and Replace read the entry box through EntryText. Picking a row
 * copies it back into the box through ShowEntry. entries() reads the rows in the order they are
 * shown.
 */
#include "shell/quick_list_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "metadata/caption_quick_lists.h"
#include "shell/text_convert.h"

namespace kavio::shell {

QuickListDialog::QuickListDialog(const QString& title, Kind kind, const std::vector<std::string>& entries,
                                 const QString& text, int max_length, QWidget* parent)
    : QDialog(parent), kind_(kind), max_length_(max_length) {
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // The field's text is cut before it is offered, for example to its first 32 characters when
    // max_length is 32. A max_length of 0 or less keeps it whole.
    const QString cut = max_length > 0 ? text.left(max_length) : text;
    if (kind_ == Kind::kCategory) {
        code_ = new QLineEdit(cut);
        // Category codes are three characters.
        code_->setMaxLength(max_length > 0 ? max_length : 3);
        line_ = new QLineEdit;
        form->addRow(QStringLiteral("Code:"), code_);
        form->addRow(QStringLiteral("Description:"), line_);
    } else if (kind_ == Kind::kMultiLine) {
        text_ = new QPlainTextEdit(cut);
        text_->setTabChangesFocus(true);
        text_->setFixedHeight(90);
        form->addRow(QStringLiteral("Entry:"), text_);
    } else {
        line_ = new QLineEdit(cut);
        if (max_length > 0) line_->setMaxLength(max_length);
        form->addRow(QStringLiteral("Entry:"), line_);
    }
    layout->addLayout(form);

    auto* middle = new QHBoxLayout;
    list_ = new QListWidget;
    for (const std::string& e : entries) list_->addItem(TextToQt(e));
    middle->addWidget(list_, 1);
    auto* side = new QVBoxLayout;
    auto button = [&](const QString& label, void (QuickListDialog::*run)()) {
        auto* b = new QPushButton(label);
        // Turning autoDefault off keeps these side buttons from becoming the button that Return
        // presses.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, run);
        side->addWidget(b);
        return b;
    };
    button(QStringLiteral("&Add"), &QuickListDialog::AddEntry);
    button(QStringLiteral("&Replace"), &QuickListDialog::ReplaceEntry);
    button(QStringLiteral("Re&move"), &QuickListDialog::RemoveEntry);
    button(QStringLiteral("&Sort"), &QuickListDialog::SortEntries);
    side->addStretch();
    middle->addLayout(side);
    layout->addLayout(middle, 1);
    // Choosing a row fills the entry box with it. The empty text sent when the list loses its
    // current row is ignored in ShowEntry.
    connect(list_, &QListWidget::currentTextChanged, this, [this](const QString& entry) { ShowEntry(entry); });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(480, 360);
}

// An empty result means "nothing to add". A category needs a code. Any other kind is cut to
// max_length_ and rejected only when it is all whitespace, so non-empty text comes back with its
// own spaces kept.
QString QuickListDialog::EntryText() const {
    if (kind_ == Kind::kCategory) {
        const QString code = code_->text().trimmed();
        if (code.isEmpty()) return {};
        return TextToQt(metadata::MakeCategoryEntry(TextFromQt(code), TextFromQt(line_->text().trimmed())));
    }
    QString text = text_ ? text_->toPlainText() : line_->text();
    if (max_length_ > 0) text = text.left(max_length_);
    return text.trimmed().isEmpty() ? QString() : text;
}

void QuickListDialog::ShowEntry(const QString& entry) {
    if (entry.isEmpty()) return;
    if (kind_ == Kind::kCategory) {
        code_->setText(TextToQt(metadata::CategoryCode(TextFromQt(entry))));
        line_->setText(TextToQt(metadata::CategoryDescription(TextFromQt(entry))));
    } else if (text_) {
        text_->setPlainText(entry);
    } else {
        line_->setText(entry);
    }
}

void QuickListDialog::AddEntry() {
    const QString entry = EntryText();
    // A list holds each entry once.
    if (entry.isEmpty() || !list_->findItems(entry, Qt::MatchExactly).isEmpty()) return;
    list_->addItem(entry);
    // Making the new row current fires currentTextChanged, and ShowEntry then writes the same text
    // back into the entry box.
    list_->setCurrentRow(list_->count() - 1);
}

void QuickListDialog::ReplaceEntry() {
    QListWidgetItem* item = list_->currentItem();
    const QString entry = EntryText();
    if (item == nullptr || entry.isEmpty()) return;
    const QList<QListWidgetItem*> same = list_->findItems(entry, Qt::MatchExactly);
    // Replacing is refused when the text already belongs to another row. Matching the current row
    // itself is allowed and changes nothing.
    if (!same.isEmpty() && same.front() != item) return;
    item->setText(entry);
}

// Removal happens as soon as the button is pressed; nothing asks for confirmation.
void QuickListDialog::RemoveEntry() { delete list_->takeItem(list_->currentRow()); }

void QuickListDialog::SortEntries() {
    std::vector<QString> all;
    for (int i = 0; i < list_->count(); ++i) all.push_back(list_->item(i)->text());
    // Entries are ordered by the user's locale, and stable_sort keeps entries that compare equal
    // in their old order.
    std::stable_sort(all.begin(), all.end(),
                     [](const QString& a, const QString& b) { return QString::localeAwareCompare(a, b) < 0; });
    // Clearing and refilling the list leaves it with no current row.
    list_->clear();
    for (const QString& e : all) list_->addItem(e);
}

std::vector<std::string> QuickListDialog::entries() const {
    std::vector<std::string> out;
    // Each row is converted back through TextFromQt, giving the same string form that the
    // constructor's entries arrived in.
    for (int i = 0; i < list_->count(); ++i) out.push_back(TextFromQt(list_->item(i)->text()));
    return out;
}

}  // namespace kavio::shell
