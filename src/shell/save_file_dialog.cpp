/*
 * Builds the Save File form: a folder box whose row 0 is the given folder, followed by the view
 * shortcuts, plus name, format, JPEG quality, colour format and EPS preview. Update keeps OK
 * enabled only when the entries allow it and shows quality only for JPEG and preview only for EPS.
 * A format change keeps the colour format allowed and may rewrite the name's extension through
 * ShowFinalName. accept() leaves the writers rules to decide the final path and verdict, asks or
 * warns through the two replaceable hooks, and stores path_ and settings_ only when the dialog
 * closes with Accepted; EditStoredSettings switches the form to editing a name pattern for stored
 * settings.
 */
#include "shell/save_file_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

#include <algorithm>

#include "core/configuration.h"
#include "imaging/jpeg_codec.h"
#include "shell/text_convert.h"

namespace kavio::shell {

namespace {

constexpr int kFirstShortcutRow = 1;  // row 0 holds the current folder

// The displayed text is never parsed back: ChosenFolder maps a shortcut by its row, so a "]" in a
// name or path does no harm.
QString ShortcutText(const FolderShortcut& s) {
    return QStringLiteral("[ %1 ]   %2").arg(TextToQt(s.name), PathToQt(s.path));
}

}  // namespace

// Record 0 and the last record are skipped, as are records with an empty path. With 5 view
// records, records 1 to 3 are read; with fewer than 3 records the loop reads none, and the i + 1
// test keeps a size of 0 from wrapping around.
std::vector<FolderShortcut> ViewShortcuts(const core::ConfigurationRecord& record) {
    std::vector<FolderShortcut> out;
    // Record 0 is the folder on view and the last one the list view; the rest are shortcuts.
    for (std::size_t i = 1; i + 1 < record.view.size(); ++i)
        if (!record.view[i].path.empty()) out.push_back({record.view[i].name, record.view[i].path});
    return out;
}

SaveFileDialog::SaveFileDialog(const std::string& folder, const std::vector<FolderShortcut>& shortcuts,
                               const std::string& name, const writers::SaveSettings& settings,
                               const std::vector<std::string>& tables, QWidget* parent)
    : QDialog(parent), shortcuts_(shortcuts), tables_(tables), settings_(settings) {
    setWindowTitle(QStringLiteral("Save File"));
    folder_ = new QComboBox(this);
    folder_->setEditable(true);
    // A typed folder is never added as a row, so rows from kFirstShortcutRow on stay in step with
    // shortcuts_.
    folder_->setInsertPolicy(QComboBox::NoInsert);
    folder_->addItem(PathToQt(folder));
    for (const FolderShortcut& s : shortcuts_) folder_->addItem(ShortcutText(s));
    folder_->setCurrentIndex(0);
    // Wide enough that a usual path shows whole rather than its first folders.
    folder_->setMinimumContentsLength(36);
    folder_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    auto* browse = new QPushButton(QStringLiteral("&Browse..."), this);
    name_ = new QLineEdit(TextToQt(name), this);
    format_ = new QComboBox(this);
    format_->addItems({QStringLiteral("JPEG"), QStringLiteral("TIFF"), QStringLiteral("EPS")});
    // The three items must keep the order of writers::SaveFormat, since the index and the enum are
    // cast into each other throughout.
    format_->setCurrentIndex(static_cast<int>(settings.format));
    quality_ = new QComboBox(this);
    for (int i = 0; i < 5; ++i) quality_->addItem(QString::fromLatin1(imaging::JpegQualityLabel(i)));
    // An out-of-range stored quality index is clamped onto one of the five labels.
    quality_->setCurrentIndex(std::clamp(settings.quality_index, 0, 4));
    colour_ = new QComboBox(this);
    for (const std::string& label : writers::ColourFormatLabels(tables_)) colour_->addItem(TextToQt(label));
    // The colour box starts at RGB whatever the settings hold; StartAtGivenColour and
    // EditStoredSettings move it to the stored one.
    colour_->setCurrentIndex(writers::kColourRgb);
    preview_ = new QCheckBox(QStringLiteral("Write a pre&view"), this);
    preview_->setChecked(settings.eps_preview);

    auto* folder_row = new QHBoxLayout;
    folder_row->addWidget(folder_, 1);
    folder_row->addWidget(browse);
    auto* form = new QFormLayout;
    auto* folder_label = new QLabel(QStringLiteral("&Folder:"), this);
    folder_label->setBuddy(folder_);
    form->addRow(folder_label, folder_row);
    form->addRow(QStringLiteral("&Name:"), name_);
    form->addRow(QStringLiteral("F&ormat:"), format_);
    quality_label_ = new QLabel(QStringLiteral("&Quality:"), this);
    quality_label_->setBuddy(quality_);
    form->addRow(quality_label_, quality_);
    form->addRow(QStringLiteral("&Colour:"), colour_);
    form->addRow(QString(), preview_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setTabOrder(folder_, browse);
    setTabOrder(browse, name_);
    name_->setFocus();

    // These default hooks beep and show a message box; tests replace them to answer or watch the
    // questions.
    ask_replace = [this](const QString& text) {
        QApplication::beep();
        return QMessageBox::question(this, QStringLiteral("Copy file"), text, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    tell_invalid = [this](const QString& text) {
        QApplication::beep();
        QMessageBox::warning(this, QStringLiteral("Rename"), text);
    };

    connect(buttons, &QDialogButtonBox::accepted, this, &SaveFileDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString chosen =
            QFileDialog::getExistingDirectory(this, QStringLiteral("Folder"), PathToQt(ChosenFolder()));
        if (!chosen.isEmpty()) folder_->setEditText(chosen);
    });
    connect(folder_, &QComboBox::editTextChanged, this, &SaveFileDialog::Update);
    connect(name_, &QLineEdit::textChanged, this, &SaveFileDialog::Update);
    // ColourFormatForFormat gives a colour format allowed with the new format in place of the
    // current one; the name's extension and the visible fields then follow the new format.
    connect(format_, &QComboBox::currentIndexChanged, this, [this] {
        const int kept = writers::ColourFormatForFormat(colour_->currentIndex(),
                                                        static_cast<writers::SaveFormat>(format_->currentIndex()));
        colour_->setCurrentIndex(kept);
        ShowFinalName();
        Update();
    });
    connect(colour_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Lab is a TIFF colour format: choosing it with another format takes TIFF.
        if (index == writers::kColourLab && format_->currentIndex() != static_cast<int>(writers::SaveFormat::Tiff))
            format_->setCurrentIndex(static_cast<int>(writers::SaveFormat::Tiff));
    });
    // The name as given is kept before ShowFinalName can swap its extension, so EditStoredSettings
    // can restore the bare pattern.
    given_name_ = name_->text();
    ShowFinalName();
    name_->selectAll();
    Update();
}

void SaveFileDialog::ShowFinalName() {
    // An extension the save would replace shows the one the file will really
    // get, so choosing JPEG for "photo.tif" is seen as "photo.jpg" before OK
    // asks about that file. A name without one is left to the typing (OK adds
    // it); a pattern of stored settings, or a name no file can have, stays.
    const std::string typed = PathFromQt(name_->text());
    // In stored-settings mode the name is a pattern, so no extension is shown or swapped.
    if (stored_settings_ || !writers::IsValidFileName(typed)) return;
    if (!writers::HasReplaceableExtension(typed)) return;
    const std::string final_name =
        writers::PathForFormat(typed, static_cast<writers::SaveFormat>(format_->currentIndex()));
    // The text is set only when it really differs, sparing a needless textChanged and Update.
    if (final_name != typed) name_->setText(PathToQt(final_name));
}

std::string SaveFileDialog::ChosenFolder() const {
    const QString text = folder_->currentText();
    // Row 0 (the folder on view) or text matching no row falls through to the text as typed; with
    // two shortcuts, row 2 gives shortcuts_[1].path.
    const int row = folder_->findText(text, Qt::MatchExactly);
    if (row >= kFirstShortcutRow && row - kFirstShortcutRow < static_cast<int>(shortcuts_.size()))
        return shortcuts_[static_cast<std::size_t>(row - kFirstShortcutRow)].path;
    return PathFromQt(text);
}

void SaveFileDialog::EditStoredSettings() {
    // The flag lets OK accept an empty folder and sends accept() to the rules for stored settings.
    stored_settings_ = true;
    // Stored settings may leave the folder empty; say what that means.
    folder_->lineEdit()->setPlaceholderText(QStringLiteral("The folder on view"));
    // The name is a pattern that each save extends: it keeps no extension.
    name_->setText(given_name_);
    name_->selectAll();
    StartAtGivenColour();
}

void SaveFileDialog::StartAtGivenColour() {
    // A stored colour index outside the list is ignored; a valid one is still mapped to a colour
    // format the stored format allows.
    if (settings_.colour_format >= 0 && settings_.colour_format < colour_->count())
        colour_->setCurrentIndex(writers::ColourFormatForFormat(settings_.colour_format, settings_.format));
    Update();
}

void SaveFileDialog::Update() {
    // OK needs a name, and also a folder unless stored settings are edited, where an empty folder
    // stands for the folder on view.
    ok_->setEnabled((stored_settings_ || !folder_->currentText().isEmpty()) && !name_->text().isEmpty());
    const bool jpeg = format_->currentIndex() == static_cast<int>(writers::SaveFormat::Jpeg);
    quality_->setVisible(jpeg);
    quality_label_->setVisible(jpeg);
    preview_->setVisible(format_->currentIndex() == static_cast<int>(writers::SaveFormat::Eps));
}

void SaveFileDialog::accept() {
    // accept() returns at once while OK is disabled, so nothing is resolved from incomplete
    // entries.
    if (!ok_->isEnabled()) return;
    // Fields the form does not show are carried over from the settings the dialog started with.
    writers::SaveSettings wanted = settings_;
    wanted.format = static_cast<writers::SaveFormat>(format_->currentIndex());
    wanted.quality_index = quality_->currentIndex();
    wanted.colour_format = colour_->currentIndex();
    wanted.eps_preview = preview_->isChecked();
    const writers::SaveDialogOutcome out =
        stored_settings_ ? writers::ResolveSaveSettings(ChosenFolder(), PathFromQt(name_->text()), wanted, tables_)
                         : writers::ResolveSaveDialog(ChosenFolder(), PathFromQt(name_->text()), wanted, tables_);
    switch (out.verdict) {
        // An invalid name leaves the dialog open so the user can correct it; path_ and settings_
        // stay unchanged.
        case writers::SaveDialogVerdict::kInvalidName:
            tell_invalid(PathToQt(out.path) + QStringLiteral(" ") + QString::fromLatin1(writers::kNotValidNameText));
            return;
        case writers::SaveDialogVerdict::kAskReplace:
            // Answering No keeps the dialog open; only Yes goes on to accept.
            if (!ask_replace(PathToQt(out.path) + QStringLiteral(" ") +
                             QString::fromLatin1(writers::kAlreadyExistsText) + QStringLiteral("\n") +
                             QString::fromLatin1(writers::kReplaceQuestion)))
                return;
            break;
        case writers::SaveDialogVerdict::kSave: break;
    }
    path_ = out.path;
    // The stored settings are those the rules returned, which may differ from what the form
    // showed.
    settings_ = out.settings;
    QDialog::accept();
}

}  // namespace kavio::shell
