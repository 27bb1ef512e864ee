// The "Upload to server" dialog: address, user name, password and the size
// choice. The password is offered from the keyring and never written to a
// settings file.
#pragma once

#include <QDialog>
#include <array>

#include "output/upload_images.h"

class QCheckBox;
class QLineEdit;
class QRadioButton;

namespace kavio::shell {

class UploadDialog : public QDialog {
    Q_OBJECT
public:
    // keyring: whether a keyring can keep the password (else it is asked each time).
    UploadDialog(const output::UploadSettings& settings, const QString& password, bool keyring,
                 QWidget* parent = nullptr);

    output::UploadSettings settings() const;
    QString password() const;
    // Keep the password in the keyring after a successful upload.
    bool remember() const;

    QLineEdit* address_edit() const { return address_; }
    QLineEdit* user_edit() const { return user_; }
    QLineEdit* password_edit() const { return password_; }
    QRadioButton* size_button(int choice) const { return sizes_[static_cast<std::size_t>(choice)]; }

private:
    QLineEdit* address_;
    QLineEdit* user_;
    QLineEdit* password_;
    QCheckBox* remember_;
    std::array<QRadioButton*, output::kUploadSizeChoices> sizes_{};
};

}  // namespace kavio::shell
