/*
 * Builds the shared dialog pieces: buttons stacked in a vertical column, a folder edit row with a
 * browse button, and an OK/Cancel box whose texts come from the user's language and whose buttons
 * end the dialog.
 */
#include "shell/dialog_parts.h"

#include <QHBoxLayout>

#include "core/ui_texts.h"
#include "shell/text_convert.h"

namespace kavio::shell {

QPushButton* ButtonColumn::Add(const QString& text) {
    auto* b = new QPushButton(text);
    b->setAutoDefault(false);
    column_->addWidget(b);
    return b;
}

void ButtonColumn::EndWithClose(QDialog* dialog, const QString& text) {
    // The stretch pushes the Close button to the bottom, away from the buttons added before; any
    // button added after this call would land below Close.
    column_->addStretch(1);
    QObject::connect(Add(text), &QPushButton::clicked, dialog, &QDialog::reject);
}

QWidget* FolderRow(QLineEdit* edit, std::function<void()> browse) {
    // The row takes the edit's current parent, and then the edit moves into the row, so the caller
    // places the returned row where the edit would have gone.
    auto* row = new QWidget(edit->parentWidget());
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    edit->setParent(row);
    edit->setMinimumWidth(320);
    auto* button = new QPushButton(QStringLiteral("..."), row);
    button->setAutoDefault(false);
    h->addWidget(edit, 1);
    h->addWidget(button);
    // The row is the connection's context, so the browse call is dropped once the row is
    // destroyed.
    QObject::connect(button, &QPushButton::clicked, row, std::move(browse));
    return row;
}

QDialogButtonBox* OkCancelButtons(QDialog* dialog, const core::UiTexts& texts) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(TextToQt(texts.UiText("IDS_OK")));
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setText(TextToQt(texts.UiText("IDS_CANCEL")));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

}  // namespace kavio::shell
