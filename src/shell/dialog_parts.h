// Pieces several dialogs build alike: the button column beside a list, a
// folder field with its "..." button, and OK/Cancel in the user's language.
#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>

namespace kavio::core {
class UiTexts;
}

namespace kavio::shell {

// The buttons beside a list in a managing dialog. They are not auto-default,
// so Return in the list goes to the one button made default.
class ButtonColumn {
public:
    ButtonColumn() : column_(new QVBoxLayout) {}
    QPushButton* Add(const QString& text);
    void AddSpacing(int pixels) { column_->addSpacing(pixels); }
    // Close sits at the foot, apart from the others, and rejects the dialog.
    void EndWithClose(QDialog* dialog, const QString& text = QStringLiteral("Close"));
    QVBoxLayout* layout() const { return column_; }

private:
    QVBoxLayout* column_;
};

// A folder field with its "..." button, which calls browse. Return confirms
// the dialog, not the folder choice.
QWidget* FolderRow(QLineEdit* edit, std::function<void()> browse);

// OK (the default) and Cancel with the user's texts, wired to accept and reject.
QDialogButtonBox* OkCancelButtons(QDialog* dialog, const core::UiTexts& texts);

}  // namespace kavio::shell
