/*
 * Builds the upload form from saved settings and an offered password, and reads the edited values
 * back through settings, password and remember.
 */
#include "shell/upload_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kavio::shell {

UploadDialog::UploadDialog(const output::UploadSettings& settings, const QString& password, bool keyring,
                           QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Upload to server"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // Address and user are decoded from the local 8-bit encoding, matching the encoding that
    // settings() writes back.
    address_ = new QLineEdit(QString::fromLocal8Bit(settings.address.c_str()));
    address_->setMinimumWidth(360);
    user_ = new QLineEdit(QString::fromLocal8Bit(settings.user.c_str()));
    password_ = new QLineEdit(password);
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Server address"), address_);
    form->addRow(QStringLiteral("User name"), user_);
    form->addRow(QStringLiteral("Password"), password_);
    layout->addLayout(form);
    // Without a keyring, the box is unchecked and disabled, so remember() is false whatever its
    // state.
    remember_ = new QCheckBox(keyring ? QStringLiteral("Remember the password in the keyring")
                                      : QStringLiteral("No keyring: the password is asked each time"));
    remember_->setChecked(keyring);
    remember_->setEnabled(keyring);
    layout->addWidget(remember_);

    auto* size_box = new QGroupBox(QStringLiteral("Size"));
    auto* size_layout = new QVBoxLayout(size_box);
    // One radio button per size choice, all in one group box so only one can be checked. A saved
    // choice outside 0..kUploadSizeChoices-1 leaves none checked.
    for (int i = 0; i < output::kUploadSizeChoices; ++i) {
        auto* button = new QRadioButton(QString::fromLatin1(output::UploadSizeLabel(i)));
        button->setChecked(i == settings.size_choice);
        size_layout->addWidget(button);
        sizes_[static_cast<std::size_t>(i)] = button;
    }
    layout->addWidget(size_box);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Upload"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

output::UploadSettings UploadDialog::settings() const {
    output::UploadSettings s;
    // Only the address is trimmed; the user name is kept exactly as typed.
    s.address = address_->text().trimmed().toLocal8Bit().toStdString();
    s.user = user_->text().toLocal8Bit().toStdString();
    // If no button is checked, size_choice keeps its default from UploadSettings.
    for (int i = 0; i < output::kUploadSizeChoices; ++i)
        if (sizes_[static_cast<std::size_t>(i)]->isChecked()) s.size_choice = i;
    return s;
}

QString UploadDialog::password() const { return password_->text(); }

bool UploadDialog::remember() const { return remember_->isEnabled() && remember_->isChecked(); }

}  // namespace kavio::shell
