/*
 * Builds the three-page wizard that makes a new offline archive, and the checks made between
 * pages. The source page offers the folder on screen or a typed or browsed path, and lets the user
 * go on only when that path is an existing directory. The title page holds the shared record form
 * with a destination line that follows the title, and refuses a title that names no folder, or
 * names an existing archive while Update is off. Entering the last page builds the record from
 * both pages and plans the copies; the plan stays in plan_ for the caller and feeds the summary.
 * The pages reach the wizard's private helpers as friends.
 */
#include "shell/offline_wizard.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QWizardPage>
#include <filesystem>

#include "platform/drive_type.h"
#include "shell/text_convert.h"

namespace kavio::shell {

namespace col = kavio::collections;
namespace fs = std::filesystem;

// ---------------------------------------------------------------- pages

class OfflineSourcePage : public QWizardPage {
public:
    explicit OfflineSourcePage(OfflineWizard& wizard) : wizard_(wizard) {}
    // The error_code overload keeps filesystem errors from throwing: a missing or unreadable path
    // simply leaves Next disabled. Qt asks again whenever completeChanged is emitted.
    bool isComplete() const override {
        const std::string path = wizard_.SourcePath();
        std::error_code ec;
        return !path.empty() && fs::is_directory(path, ec);
    }

private:
    OfflineWizard& wizard_;
};

class OfflineTitlePage : public QWizardPage {
public:
    explicit OfflineTitlePage(OfflineWizard& wizard) : wizard_(wizard) {}
    // Runs each time Next brings this page up, so the destination line reflects the preset title
    // before any edit.
    void initializePage() override { wizard_.TitleChanged(); }
    // A title of spaces only counts as empty and keeps Next disabled.
    bool isComplete() const override { return !wizard_.form_->title()->text().trimmed().isEmpty(); }
    // Returning false keeps the wizard on this page after the warning box.
    bool validatePage() override { return wizard_.ValidateTitle(); }

private:
    OfflineWizard& wizard_;
};

class OfflineConfirmPage : public QWizardPage {
public:
    explicit OfflineConfirmPage(OfflineWizard& wizard) : wizard_(wizard) {}
    // The plan is redone on each entry, so going Back and changing the source or title refreshes
    // the summary and counts.
    void initializePage() override { wizard_.FillSummary(); }

private:
    OfflineWizard& wizard_;
};

// ---------------------------------------------------------------- wizard

OfflineWizard::OfflineWizard(const std::string& current, const col::OfflineRecord& start, std::string storage,
                             const platform::DriveTable& drives, QWidget* parent)
    : QWizard(parent), current_(current), start_(start), storage_(std::move(storage)), drives_(drives) {
    setWindowTitle(QStringLiteral("Add offline resource"));
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::NoBackButtonOnStartPage);
    setButtonText(QWizard::FinishButton, QStringLiteral("&Start"));

    // Source.
    auto* source = new OfflineSourcePage(*this);
    source->setTitle(QStringLiteral("Location of the source images"));
    source->setSubTitle(QStringLiteral("Offline images are made of every picture in this folder."));
    auto* source_layout = new QVBoxLayout(source);
    use_current_ = new QRadioButton(QStringLiteral("Use the folder location I'm looking at now"));
    auto* current_label = new QLabel(current_.empty() ? QStringLiteral("(no folder is shown)") : PathToQt(current_));
    current_label->setIndent(24);
    current_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    use_typed_ = new QRadioButton(QStringLiteral("I want to type or browse the location"));
    // A preset source equal to the folder on screen is left out of the field; the empty field then
    // selects "use current" below, while a different preset source fills the field and selects
    // typing.
    path_ = new QLineEdit(
        PathToQt(start.source_path.empty() || start.source_path == current_ ? std::string() : start.source_path));
    path_->setObjectName(QStringLiteral("sourcePath"));
    path_->setMinimumWidth(360);
    browse_ = new QPushButton(QStringLiteral("&Browse..."));
    browse_->setAutoDefault(false);
    auto* path_row = new QHBoxLayout;
    path_row->setContentsMargins(24, 0, 0, 0);
    path_row->addWidget(path_, 1);
    path_row->addWidget(browse_);
    subfolders_ = new QCheckBox(QStringLiteral("Include sub-folders"));
    subfolders_->setChecked(start.include_subfolders != 0);
    source_layout->addWidget(use_current_);
    source_layout->addWidget(current_label);
    source_layout->addWidget(use_typed_);
    source_layout->addLayout(path_row);
    source_layout->addSpacing(8);
    source_layout->addWidget(subfolders_);
    source_layout->addStretch(1);
    // With no folder on screen the first choice is disabled and typing is forced.
    use_current_->setEnabled(!current_.empty());
    const bool typed = current_.empty() || !path_->text().isEmpty();
    (typed ? use_typed_ : use_current_)->setChecked(true);
    // Keeps the path field and Browse enabled only for the typed choice, and makes the page
    // recheck isComplete. It runs on every toggle and edit, and once below to set the starting
    // state.
    auto source_changed = [this, source] {
        path_->setEnabled(use_typed_->isChecked());
        browse_->setEnabled(use_typed_->isChecked());
        emit source->completeChanged();
    };
    // One toggled signal is enough: with two exclusive buttons, use_current toggles whichever way
    // the choice changes.
    connect(use_current_, &QRadioButton::toggled, this, source_changed);
    connect(path_, &QLineEdit::textChanged, this, source_changed);
    connect(browse_, &QPushButton::clicked, this, [this] {
        // Browsing starts at the typed text; a cancelled dialog returns an empty string and leaves
        // the field unchanged.
        const QString picked = QFileDialog::getExistingDirectory(this, windowTitle(), path_->text());
        if (!picked.isEmpty()) path_->setText(picked);
    });
    source_changed();
    setPage(kSourcePage, source);

    // Title, texts and options.
    auto* title_page = new OfflineTitlePage(*this);
    title_page->setTitle(QStringLiteral("Title and description"));
    title_page->setSubTitle(QStringLiteral("Where to find this media, and how the offline images are made."));
    auto* title_layout = new QVBoxLayout(title_page);
    form_ = new OfflineRecordForm(start);
    destination_ = new QLabel;
    destination_->setObjectName(QStringLiteral("destination"));
    destination_->setWordWrap(true);
    // Row 1 puts the destination line directly under the title, whose changes it follows.
    form_->rows()->insertRow(1, QStringLiteral("Offline images in:"), destination_);
    title_layout->addWidget(form_);
    title_layout->addStretch(1);
    connect(form_->title(), &QLineEdit::textChanged, this, [this, title_page] {
        TitleChanged();
        emit title_page->completeChanged();
    });
    setPage(kTitlePage, title_page);

    // The last look before the copies are made.
    auto* confirm = new OfflineConfirmPage(*this);
    confirm->setTitle(QStringLiteral("Ready to start"));
    auto* confirm_layout = new QVBoxLayout(confirm);
    auto* check =
        new QLabel(QStringLiteral("Check that the location and title are correct before pressing the 'Start' button."));
    check->setWordWrap(true);
    summary_ = new QLabel;
    summary_->setObjectName(QStringLiteral("summary"));
    // Plain text keeps titles or paths containing markup characters from being rendered as rich
    // text.
    summary_->setTextFormat(Qt::PlainText);
    summary_->setWordWrap(true);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    confirm_layout->addWidget(check);
    confirm_layout->addSpacing(8);
    confirm_layout->addWidget(summary_);
    confirm_layout->addStretch(1);
    setPage(kConfirmPage, confirm);

    setMinimumSize(560, 420);
}

// The typed path is trimmed; the folder on screen is returned as given.
std::string OfflineWizard::SourcePath() const {
    if (use_current_->isChecked()) return current_;
    return PathFromQt(path_->text().trimmed());
}

col::OfflineRecord OfflineWizard::Record() const {
    // Starting from start_ carries over every field that neither page edits.
    col::OfflineRecord r = start_;
    r.source_path = SourcePath();
    r.include_subfolders = subfolders_->isChecked() ? 1 : 0;
    form_->FillRecord(r);
    return r;
}

// OfflineResourceFolder yields an empty string when the title gives no folder name. An empty title
// then shows nothing, any other such title shows a note, and a usable folder shows its path plus a
// second line when it already exists.
void OfflineWizard::TitleChanged() {
    const std::string folder = col::OfflineResourceFolder(storage_, TextFromQt(form_->title()->text()));
    std::error_code ec;
    const bool exists = !folder.empty() && fs::exists(folder, ec);
    if (folder.empty())
        destination_->setText(
            form_->title()->text().trimmed().isEmpty() ? QString() : QStringLiteral("(this title names no folder)"));
    else
        destination_->setText(PathToQt(folder) +
                              (exists ? QStringLiteral("\nAn offline archive of this title exists.") : QString()));
}

void OfflineWizard::Refuse(const QString& text) {
    last_refusal_ = text;
    QMessageBox::warning(this, windowTitle(), text);
}

bool OfflineWizard::ValidateTitle() {
    const std::string title = TextFromQt(form_->title()->text());
    const std::string folder = col::OfflineResourceFolder(storage_, title);
    // A title that names no folder of its own is refused before anything is written.
    if (folder.empty()) {
        Refuse(QStringLiteral("The title \"%1\" cannot name an offline archive.").arg(form_->title()->text()));
        return false;
    }
    std::error_code ec;
    // Two titles that clean up to one folder would mix two media.
    if (fs::exists(folder, ec) && !form_->update()->isChecked()) {
        Refuse(QStringLiteral("An offline archive named \"%1\" exists already. Choose another title, or tick "
                              "\"Update\" to add the offline images it is missing.")
                   .arg(TextToQt(fs::path(folder).filename().string())));
        return false;
    }
    return true;
}

void OfflineWizard::FillSummary() {
    const col::OfflineRecord r = Record();
    std::string error;
    // On failure the planner's error text takes the whole summary's place.
    if (!col::PlanOfflineResource(r, storage_, drives_, plan_, &error)) {
        summary_->setText(TextToQt(error));
        return;
    }
    QStringList lines;
    lines << QStringLiteral("Source: %1%2")
                 .arg(PathToQt(r.source_path), plan_.from_cdrom ? QStringLiteral(" (CD-ROM)") : QString());
    lines << QStringLiteral("Title: %1").arg(TextToQt(r.title));
    lines << QStringLiteral("Offline images in: %1").arg(PathToQt(plan_.folder));
    // The count fills %1 and the sub-folder note fills %2, in that order.
    lines << QStringLiteral("Images found: %1%2")
                 .arg(plan_.files.size())
                 .arg(r.include_subfolders ? QStringLiteral(" (with sub-folders)") : QString());
    // Shown only when updating an existing folder: with 120 images found and 45 already there, it
    // reads "to make: 75".
    if (r.update && plan_.folder_exists)
        lines << QStringLiteral("Offline images there already: %1, to make: %2")
                     .arg(plan_.existing)
                     .arg(int(plan_.files.size()) - plan_.existing);
    lines << (r.store_preview ? QStringLiteral("Stores thumbnail and preview") : QStringLiteral("Stores thumbnail"));
    if (r.read_only) lines << QStringLiteral("Offline images are made read-only");
    if (r.text_conversion == 1) lines << QStringLiteral("Captions are converted from Mac to Windows");
    summary_->setText(lines.join(QLatin1Char('\n')));
}

}  // namespace kavio::shell
