// The dialogs of the file operations: copy or move to a folder, rename, and
// the send dialog of an output shortcut. They only collect the answers; the
// work is done by FileOperations over the engine.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kavio::core {
class UiTexts;
}  // namespace kavio::core

namespace kavio::shell {

// How a dialog of the marked-images loop was closed.
enum class LoopAnswer { kOk, kOkAll, kCancel, kCancelAll };

// The buttons of a dialog that works through the marked images one by one.
class LoopDialog : public QDialog {
    Q_OBJECT
public:
    LoopDialog(const core::UiTexts& texts, bool several, bool cancel_all, QWidget* parent);
    LoopAnswer answer() const { return answer_; }
    QPushButton* ok_button() const { return ok_; }
    QPushButton* ok_all_button() const { return ok_all_; }

protected:
    // Called before the dialog closes with OK or OK All; false keeps it open.
    virtual bool Accept() { return true; }
    QHBoxLayout* buttons() const { return buttons_; }
    QString Text(const char* key, const char* fallback) const;
    const core::UiTexts& texts_;

private:
    void Finish(LoopAnswer answer);
    LoopAnswer answer_ = LoopAnswer::kCancel;
    QHBoxLayout* buttons_;
    QPushButton* ok_;
    QPushButton* ok_all_ = nullptr;
};

// Copy or move to a folder: the target folder (the last three folders and the
// view shortcuts), the new name, numbering and the remembered move choice.
class CopyDialog : public LoopDialog {
    Q_OBJECT
public:
    CopyDialog(const core::UiTexts& texts, const QStringList& folders, const QString& current_folder,
               const QString& name, bool move, bool several, QWidget* parent = nullptr);
    QString folder_text() const { return folder_->currentText(); }
    QString name() const { return name_->text(); }
    bool numbered() const { return numbered_->isChecked(); }
    bool move() const { return move_->isChecked(); }
    QComboBox* folder_box() const { return folder_; }
    QLineEdit* name_edit() const { return name_; }
    QCheckBox* move_box() const { return move_; }
    QCheckBox* numbered_box() const { return numbered_; }

private:
    QComboBox* folder_;
    QLineEdit* name_;
    QCheckBox* numbered_;
    QCheckBox* move_;
};

// Rename: the new name and numbering.
class RenameDialog : public LoopDialog {
    Q_OBJECT
public:
    RenameDialog(const core::UiTexts& texts, const QString& name, bool several, QWidget* parent = nullptr);
    QString name() const { return name_->text(); }
    bool numbered() const { return numbered_->isChecked(); }
    QLineEdit* name_edit() const { return name_; }
    QCheckBox* numbered_box() const { return numbered_; }

private:
    QLineEdit* name_;
    QCheckBox* numbered_;
};

// What the send dialog shows for one picture.
struct SendDialogSetup {
    QString output_name;
    std::uint32_t output_flags = 0;
    bool move = false;
    bool move_changeable = true;
    QString name;                             // the picture's name without extension
    std::array<QString, 3> prefixes;          // kept from the previous picture
    std::array<QStringList, 3> prefix_items;  // "label=prefix"
    std::array<char, 3> separators{};
    QStringList subfolders;  // of the output folder
    QStringList templates;   // caption templates
    QString chosen_template;
    QStringList priorities;
    QString caption;  // the caption text shown
    bool required_filled = true;
    double quality = 1;  // below 1 asks before sending
    bool several = false;
};

// The send dialog of an output shortcut: prefixes composing the new name,
// the move choice, sub-folder, template and priority choices, and the caption
// with the state of its required fields.
class SendDialog : public LoopDialog {
    Q_OBJECT
public:
    SendDialog(const core::UiTexts& texts, const SendDialogSetup& setup, QWidget* parent = nullptr);

    QString new_name() const { return name_->text(); }
    std::array<QString, 3> prefixes() const;
    bool move() const { return move_->isChecked(); }
    QString subfolder() const;        // empty for "None selected"
    QString chosen_template() const;  // empty for "None selected"
    QString priority() const;
    QComboBox* prefix_box(int i) const { return prefix_[static_cast<std::size_t>(i)]; }
    QLineEdit* name_edit() const { return name_; }

    // Questions the dialog puts (tests answer them).
    std::function<bool(const QString& text)> ask_quality;
    std::function<void(const QString& text)> tell;

protected:
    bool Accept() override;

private:
    void Compose();
    SendDialogSetup setup_;
    std::array<QComboBox*, 3> prefix_{};
    QLineEdit* name_;
    QString base_name_;
    QCheckBox* move_;
    QComboBox* subfolder_ = nullptr;
    QComboBox* template_ = nullptr;
    QComboBox* priority_ = nullptr;
};

}  // namespace kavio::shell
