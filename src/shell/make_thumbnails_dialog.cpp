/*
 * Builds the options dialog for creating thumbnails and runs the creation with its progress on the
 * status line. The constructor lays out a source-folder row, a sub-folder box, three radio choices
 * for where cache entries go (the mapped cache, a chosen folder, none) and a box for storing into
 * the pictures. Its signal wiring enables the chosen-folder row only with its choice and OK only
 * when the needed folders are filled in. Options reads the widgets back into a
 * MakeThumbnailsOptions, and RunMakeThumbnails passes those options to the cache and turns its
 * per-file callback into messages, progress and Cancel polling.
 */
#include "shell/make_thumbnails_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/main_window.h"
#include "shell/text_convert.h"

namespace kavio::shell {

namespace {

// A line edit with a button that picks a folder into it.
QWidget* FolderRow(QLineEdit* edit, const QString& button_text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit, 1);
    auto* pick = new QPushButton(button_text, row);
    layout->addWidget(pick);
    // The row is the context object, so the connection ends when the row is destroyed. The picker
    // starts at the edit's current text, and a cancelled picker returns an empty string, which
    // leaves the text as it was.
    QObject::connect(pick, &QPushButton::clicked, row, [edit, row] {
        const QString f = QFileDialog::getExistingDirectory(row, QString(), edit->text());
        if (!f.isEmpty()) edit->setText(f);
    });
    return row;
}

}  // namespace

MakeThumbnailsDialog::MakeThumbnailsDialog(const core::UiTexts& t, const std::string& folder, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(TextToQt(t.UiText("IDM_MAKETHUMB")).remove(QLatin1Char('&')));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    folder_ = new QLineEdit(PathToQt(folder), this);
    form->addRow(TextToQt(t.UiText("IDS_SOURCEFOLDER")), FolderRow(folder_, TextToQt(t.UiText("IDS_BROWSE")), this));
    layout->addLayout(form);
    recurse_ = new QCheckBox(TextToQt(t.UiText("IDS_INCLUDESUB")), this);
    layout->addWidget(recurse_);
    mapped_ = new QRadioButton(TextToQt(t.UiText("IDS_USETHUMBCACHE")), this);
    chosen_ = new QRadioButton(TextToQt(t.UiText("IDS_SELECTLOCATION")), this);
    // No UI text names this choice, so it has a fixed label.
    none_ = new QRadioButton(QStringLiteral("No cache entries"), this);
    // The mapped cache is the default. The three radio buttons share one parent, so checking one
    // unchecks the others.
    mapped_->setChecked(true);
    layout->addWidget(mapped_);
    layout->addWidget(chosen_);
    chosen_folder_ = new QLineEdit(this);
    QWidget* chosen_row = FolderRow(chosen_folder_, TextToQt(t.UiText("IDS_BROWSE")), this);
    // The row starts disabled because the mapped choice is checked. The toggled connection then
    // follows the chosen choice both on and off.
    chosen_row->setEnabled(false);
    connect(chosen_, &QRadioButton::toggled, chosen_row, &QWidget::setEnabled);
    layout->addWidget(chosen_row);
    layout->addWidget(none_);
    store_ = new QCheckBox(TextToQt(t.UiText("IDS_JPEGTHUMB")), this);
    // Writing into the pictures is a choice of its own: with a cache chosen, nothing goes into them unless ticked.
    store_->setChecked(false);
    // Every toggle sets the store box to whether "No cache entries" is picked. Picking none ticks
    // it, so by default the thumbnails still go somewhere; picking either cache unticks it. The
    // user can change the box afterwards.
    for (QRadioButton* choice : {mapped_, chosen_, none_})
        connect(choice, &QRadioButton::toggled, store_, [this] { store_->setChecked(none_->isChecked()); });
    layout->addWidget(store_);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(TextToQt(t.UiText("IDS_OK")), QDialogButtonBox::AcceptRole);
    buttons->addButton(TextToQt(t.UiText("IDS_CANCEL")), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Nothing to do without a source, nor with a chosen folder left empty.
    auto check = [this, ok] {
        ok->setEnabled(!folder_->text().trimmed().isEmpty() &&
                       (!chosen_->isChecked() || !chosen_folder_->text().trimmed().isEmpty()));
    };
    connect(folder_, &QLineEdit::textChanged, this, check);
    connect(chosen_folder_, &QLineEdit::textChanged, this, check);
    connect(chosen_, &QRadioButton::toggled, this, check);
    // Sets the starting state before any signal fires. A non-blank folder passed in, with the
    // default mapped choice, gives an enabled OK.
    check();
    layout->addWidget(buttons);
}

thumbcache::MakeThumbnailsOptions MakeThumbnailsDialog::Options() const {
    thumbcache::MakeThumbnailsOptions o;
    o.folder = PathFromQt(folder_->text().trimmed());
    o.recurse = recurse_->isChecked();
    using Entries = thumbcache::MakeThumbnailsOptions::Entries;
    // The chosen folder is tested first, then none, and the mapped cache is the fallback. Because
    // the buttons are exclusive, exactly one of them matches.
    o.entries = chosen_->isChecked() ? Entries::Chosen : none_->isChecked() ? Entries::None : Entries::Mapped;
    // The chosen-folder text is copied whatever the choice, trimmed like the source.
    o.chosen_folder = PathFromQt(chosen_folder_->text().trimmed());
    o.store_in_images = store_->isChecked();
    return o;
}

thumbcache::MakeThumbnailsReport RunMakeThumbnails(thumbcache::ThumbnailCache& cache,
                                                   const thumbcache::MakeThumbnailsOptions& options, StatusLine& status,
                                                   const core::UiTexts& texts) {
    // Clears a Cancel left over from an earlier run, so that an old press does not stop this run
    // at its first file.
    status.ResetCancel();
    const QString message = TextToQt(texts.UiText("IDS_THUMBNAILPROGRESS"));
    // With done 3 and total 40, the status line reads the progress text followed by "3/40" and the
    // bar stands at 3 of 40. Returning false once Cancel is pressed is how the press reaches the
    // run.
    thumbcache::MakeThumbnailsReport report = cache.MakeThumbnails(options, [&](int done, int total) {
        status.SetMessage(QStringLiteral("%1 %2/%3").arg(message).arg(done).arg(total));
        status.SetProgress(done, total);
        // Keep the window alive and let the Cancel button be pressed.
        QCoreApplication::processEvents();
        return !status.cancel_requested();
    });
    // A total of 0 hides the bar. The last message uses the report's counts, so a cancelled run
    // shows how far it got.
    status.SetProgress(0, 0);
    status.SetMessage(QStringLiteral("%1 %2/%3").arg(message).arg(report.done).arg(report.total));
    return report;
}

}  // namespace kavio::shell
