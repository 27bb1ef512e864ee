/*
 * Builds the dialogs of the marked-images loop. LoopDialog makes the OK, OK All, Cancel and Cancel
 * All row; each subclass builds its own fields and puts that row last through buttons(). Finish
 * records how the dialog closed, but OK answers go through the virtual Accept first, which can
 * keep the dialog open. SendDialog rebuilds the new name from its prefix boxes on every change and
 * checks its rules in Accept through the replaceable tell and ask_quality functions.
 */
#include "shell/file_ops_dialogs.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

#include "core/ui_texts.h"
#include "output/send_output.h"
#include "shell/text_convert.h"

namespace kavio::shell {

// ---------------------------------------------------------------- LoopDialog

LoopDialog::LoopDialog(const core::UiTexts& texts, bool several, bool cancel_all, QWidget* parent)
    : QDialog(parent), texts_(texts) {
    // The row is created before any subclass field, and it has no parent until a subclass
    // constructor adds it with addLayout(buttons()).
    buttons_ = new QHBoxLayout;
    buttons_->addStretch(1);
    ok_ = new QPushButton(Text("IDS_OK", "OK"), this);
    ok_->setDefault(true);
    buttons_->addWidget(ok_);
    connect(ok_, &QPushButton::clicked, this, [this] { Finish(LoopAnswer::kOk); });
    // OK All exists only when several pictures are in the loop; otherwise ok_all_ stays null and
    // ok_all_button() returns nullptr.
    if (several) {
        ok_all_ = new QPushButton(Text("IDS_OKALL", "OK All"), this);
        buttons_->addWidget(ok_all_);
        connect(ok_all_, &QPushButton::clicked, this, [this] { Finish(LoopAnswer::kOkAll); });
    }
    auto* cancel = new QPushButton(Text("IDS_CANCEL", "Cancel"), this);
    buttons_->addWidget(cancel);
    connect(cancel, &QPushButton::clicked, this, [this] { Finish(LoopAnswer::kCancel); });
    // Cancel All needs both flags. CopyDialog and RenameDialog pass false for cancel_all, so only
    // the send dialog offers it, and only for several pictures.
    if (several && cancel_all) {
        auto* all = new QPushButton(Text("IDS_CANCELALL", "Cancel All"), this);
        buttons_->addWidget(all);
        connect(all, &QPushButton::clicked, this, [this] { Finish(LoopAnswer::kCancelAll); });
    }
}

// An empty UI text falls back to the built-in English; for example, an empty text for "IDS_OK"
// gives "OK".
QString LoopDialog::Text(const char* key, const char* fallback) const {
    const std::string& t = texts_.UiText(key);
    return TextToQt(t.empty() ? std::string(fallback) : t);
}

// When Accept refuses, the dialog stays open and answer_ keeps its old value, which starts as
// kCancel. Cancel answers skip Accept and always close.
void LoopDialog::Finish(LoopAnswer answer) {
    if ((answer == LoopAnswer::kOk || answer == LoopAnswer::kOkAll) && !Accept()) return;
    answer_ = answer;
    if (answer == LoopAnswer::kOk || answer == LoopAnswer::kOkAll) accept();
    else reject();
}

// ---------------------------------------------------------------- CopyDialog

CopyDialog::CopyDialog(const core::UiTexts& texts, const QStringList& folders, const QString& current_folder,
                       const QString& name, bool move, bool several, QWidget* parent)
    : LoopDialog(texts, several, false, parent) {
    setObjectName(QStringLiteral("copyDialog"));
    setWindowTitle(Text("IDS_FILECOPY", "Copy file"));
    auto* form = new QFormLayout;
    folder_ = new QComboBox(this);
    // The combo box is editable, so a folder outside the list can be typed. setCurrentText after
    // addItems shows current_folder even when it is not one of the items.
    folder_->setEditable(true);
    folder_->addItems(folders);
    folder_->setCurrentText(current_folder);
    folder_->setMinimumWidth(420);
    form->addRow(Text("IDS_DESTINATION", "Destination"), folder_);
    name_ = new QLineEdit(name, this);
    name_->setMaxLength(64);
    form->addRow(Text("IDS_NEWNAME", "New filename:"), name_);
    numbered_ = new QCheckBox(Text("IDS_USESAMENAME", "Use the same name plus number on all images"), this);
    move_ = new QCheckBox(Text("IDS_FILEMOVE", "Move file"), this);
    // The box starts from the move choice the caller passes in.
    move_->setChecked(move);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(numbered_);
    layout->addWidget(move_);
    layout->addLayout(buttons());
}

// ---------------------------------------------------------------- RenameDialog

RenameDialog::RenameDialog(const core::UiTexts& texts, const QString& name, bool several, QWidget* parent)
    : LoopDialog(texts, several, false, parent) {
    setObjectName(QStringLiteral("renameDialog"));
    setWindowTitle(Text("IDS_RENAME", "Rename"));
    auto* form = new QFormLayout;
    name_ = new QLineEdit(name, this);
    name_->setMaxLength(64);
    name_->setMinimumWidth(320);
    form->addRow(Text("IDS_NEWNAME", "New filename:"), name_);
    numbered_ = new QCheckBox(Text("IDS_USESAMENAME", "Use the same name plus number on all images"), this);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(numbered_);
    layout->addLayout(buttons());
}

// ---------------------------------------------------------------- SendDialog

SendDialog::SendDialog(const core::UiTexts& texts, const SendDialogSetup& setup, QWidget* parent)
    : LoopDialog(texts, setup.several, true, parent), setup_(setup), base_name_(setup.name) {
    setObjectName(QStringLiteral("sendDialog"));
    const std::uint32_t flags = setup.output_flags;
    // The title reads, for example, "Move file > Web" when moving to an output named Web.
    setWindowTitle(QStringLiteral("%1 > %2").arg(
        setup.move ? Text("IDS_FILEMOVE", "Move file") : Text("IDS_FILECOPY", "Copy file"), setup.output_name));
    const std::uint32_t question = output::QuestionOf(flags);
    auto* form = new QFormLayout;
    // These keys and defaults are indexed in step with prefix_, one pair per prefix box.
    const char* prefix_keys[3] = {"IDS_PREFIX1", "IDS_PREFIX2", "IDS_PREFIX3"};
    const char* prefix_defaults[3] = {"Prefix 1:", "Prefix 2:", "Prefix 3:"};
    for (std::size_t i = 0; i < 3; ++i) {
        auto* box = new QComboBox(this);
        box->setEditable(true);
        box->setMinimumWidth(260);
        // The list shows the labels; choosing one puts its prefix into the field.
        for (const QString& item : setup.prefix_items[i]) {
            // Example: "Client=CL_" shows " Client" and carries "CL_", while "Draft" has no '='
            // and shows " Draft" while carrying "Draft".
            const int eq = static_cast<int>(item.indexOf(QLatin1Char('=')));
            box->addItem(QLatin1Char(' ') + (eq < 0 ? item : item.left(eq)), eq < 0 ? item : item.mid(eq + 1));
        }
        // Index -1 leaves no item chosen, so the edit text keeps the prefix from the previous
        // picture instead of the first item.
        box->setCurrentIndex(-1);
        box->setEditText(setup.prefixes[i]);
        // Choosing an item would leave its label in the field; the item's prefix data replaces it
        // before the name is recomposed.
        connect(box, &QComboBox::activated, this, [box, this](int index) {
            box->setEditText(box->itemData(index).toString());
            Compose();
        });
        connect(box, &QComboBox::editTextChanged, this, [this] { Compose(); });
        prefix_[i] = box;
        // In ask-name mode the boxes are still created, only hidden, so prefixes() and
        // prefix_box() never meet a null pointer.
        if (question != core::FolderRecord::kOutAskName) form->addRow(Text(prefix_keys[i], prefix_defaults[i]), box);
        else box->hide();
    }
    name_ = new QLineEdit(this);
    name_->setMaxLength(64);
    form->addRow(Text("IDS_NEWNAME", "New filename:"), name_);
    move_ = new QCheckBox(Text("IDS_FILEMOVE", "Move file"), this);
    move_->setChecked(setup.move);
    move_->setEnabled(setup.move_changeable);
    form->addRow(QString(), move_);
    const QString none = Text("IDS_NONESELECT", "None selected");
    // The sub-folder, template and priority boxes stay null when their flag is clear; their
    // accessors test for null.
    if (flags & core::FolderRecord::kOutSubfolderChoice) {
        subfolder_ = new QComboBox(this);
        // Entry 0 is "None selected", which subfolder() and chosen_template() report as an empty
        // string.
        subfolder_->addItem(none);
        subfolder_->addItems(setup.subfolders);
        form->addRow(Text("IDS_DIRECTORY", "Select Folder"), subfolder_);
    }
    if (flags & core::FolderRecord::kOutUserTemplate) {
        template_ = new QComboBox(this);
        template_->addItem(none);
        template_->addItems(setup.templates);
        const int at = template_->findText(setup.chosen_template);
        // If the template is not found, "None selected" is chosen.
        template_->setCurrentIndex(at < 0 ? 0 : at);
        form->addRow(Text("IDS_TEMPLATE", "Template"), template_);
    }
    if (flags & core::FolderRecord::kOutNotesAndPriority) {
        priority_ = new QComboBox(this);
        priority_->addItems(setup.priorities);
        form->addRow(Text("IDS_SHOWNOTESANDPRIO", "Show Notes and Priority status"), priority_);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    if (flags & core::FolderRecord::kOutCheckFields) {
        auto* caption = new QPlainTextEdit(setup.caption, this);
        caption->setReadOnly(true);
        caption->setMaximumHeight(90);
        layout->addWidget(caption);
        // The two keys carry each other's sentences; the text shown is the one that fits.
        auto* state = new QLabel(setup.required_filled
                                     ? Text("IDS_REQUIREDTEXTMISSINGSHORT", "All required fields are filled in.")
                                     : Text("IDS_REQUIREDTEXTOK", "Some required fields are empty."),
                                 this);
        state->setObjectName(QStringLiteral("requiredState"));
        layout->addWidget(state);
    }
    layout->addLayout(buttons());
    // Runs once here so the name field is filled before the dialog is first shown.
    Compose();
    if (question == core::FolderRecord::kOutAskPrefix) prefix_[0]->setFocus();
    else name_->setFocus();
    // These defaults are message boxes over the dialog; tests replace them so they can answer
    // without a window.
    tell = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
    ask_quality = [this](const QString& text) {
        return QMessageBox::question(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
}

std::array<QString, 3> SendDialog::prefixes() const {
    return {prefix_[0]->currentText(), prefix_[1]->currentText(), prefix_[2]->currentText()};
}

// In ask-name mode the name field is refilled with the base name only when it is empty, so typed
// text survives. In every other mode each prefix change rebuilds the whole name and overwrites
// manual edits.
void SendDialog::Compose() {
    if (output::QuestionOf(setup_.output_flags) == core::FolderRecord::kOutAskName) {
        if (name_->text().isEmpty()) name_->setText(base_name_);
        return;
    }
    std::array<std::string, 3> p;
    for (std::size_t i = 0; i < 3; ++i) p[i] = TextFromQt(prefix_[i]->currentText());
    // The three prefixes and the separators are joined with the base name by
    // output::ComposeSendName.
    name_->setText(TextToQt(output::ComposeSendName(p, setup_.separators, TextFromQt(base_name_))));
}

QString SendDialog::subfolder() const {
    // The result is empty both when no sub-folder box exists and when "None selected" is chosen.
    return subfolder_ && subfolder_->currentIndex() > 0 ? subfolder_->currentText() : QString();
}

QString SendDialog::chosen_template() const {
    // Without a template box, the setup's template passes through unchanged.
    if (!template_) return setup_.chosen_template;
    return template_->currentIndex() > 0 ? template_->currentText() : QString();
}

QString SendDialog::priority() const { return priority_ ? priority_->currentText() : QString(); }

// The checks run in order, and the first failure keeps the dialog open. With the size check on, a
// quality of 0.8 asks the question and No refuses. Unfilled required fields always refuse.
bool SendDialog::Accept() {
    const std::uint32_t flags = setup_.output_flags;
    if ((flags & core::FolderRecord::kOutCheckSize) && setup_.quality < 1 &&
        !ask_quality(Text("IDS_BADQVALUE", "Image Quality value is low. Do you want to save anyway ?")))
        return false;
    if ((flags & core::FolderRecord::kOutCheckFields) && !setup_.required_filled) {
        tell(Text("IDS_REQUIREDTEXTOK", "Some required fields are empty."));
        return false;
    }
    const std::uint32_t question = output::QuestionOf(flags);
    // The prefix rule applies only in the modes that ask for prefixes. A prefix made only of
    // spaces counts as empty, so "  " in all three boxes fails.
    if ((question == core::FolderRecord::kOutAskNamePrefix || question == core::FolderRecord::kOutAskPrefix) &&
        (flags & core::FolderRecord::kOutMustHavePrefix)) {
        const auto p = prefixes();
        if (p[0].trimmed().isEmpty() && p[1].trimmed().isEmpty() && p[2].trimmed().isEmpty()) {
            tell(Text("IDS_PREFIXMUSTBESET", "A Prefix must be set!"));
            return false;
        }
    }
    // An empty or blank name refuses without any message.
    if (name_->text().trimmed().isEmpty()) return false;
    return true;
}

}  // namespace kavio::shell
