/*
 * Wires the offline-archive commands into the main window and the preview manager. The constructor
 * registers the command, which is enabled only once the configuration is loaded. It also clears
 * the per-folder record cache on every list read and installs the finder's ask callback, which
 * shows SourceImageDialog. Manage runs the modal list dialog, whose buttons call Create, Update,
 * EditTitle, Remove and Show. Create and Update both end in Run, which drives the creation behind
 * a progress window and puts a report on the status line. Previews reach OfflineNote and
 * OriginalFor through the callbacks set in ServePreviews, and both read records through the
 * RecordFor cache.
 */
#include "shell/offline_commands.h"

#include <QApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <filesystem>

#include "browse/browser.h"
#include "core/configuration.h"
#include "core/startup.h"
#include "core/ui_texts.h"
#include "metadata/appended_blocks.h"
#include "platform/drive_type.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/offline_wizard.h"
#include "shell/preview_window.h"
#include "shell/thumbnail_browsing.h"
#include "shell/question_box.h"
#include "shell/text_convert.h"

namespace kavio::shell {

namespace {

namespace col = kavio::collections;
// Caption shared by the progress window, the warning boxes and the remove question.
const QString kTitle = QStringLiteral("Offline Storage");

}  // namespace

OfflineCommands::OfflineCommands(MainWindow& window, FolderBrowser& folders, core::Session& session)
    : QObject(&window), window_(window), folders_(folders), session_(session) {
    // The second lambda is the enable test, so the command stays unavailable until a configuration
    // is loaded.
    window_.commands().Register(
        core::cmd::kOffline, this, [this] { Manage(); }, [this] { return session_.configuration().loaded(); });
    // "Cancel All" holds while one list is browsed; the records are read again with it.
    connect(&folders_, &FolderBrowser::listRead, this, [this] {
        BeginOperation();
        records_.clear();
    });
    // The path is in and out: it seeds the dialog's text, and it is overwritten only on Use. The
    // dialog is parented to any modal widget already open, so it stacks over that widget rather
    // than under it.
    finder_.ask = [this](const col::OfflineRecord& record, std::string& path) {
        SourceImageDialog ask(record, PathToQt(path),
                              QApplication::activeModalWidget() ? QApplication::activeModalWidget() : &window_);
        const int answer = ask.exec();
        // Cancel All is a result code of its own, so it is tested first; any other non-Accepted
        // end, including closing the window, maps to Cancel.
        if (answer == SourceImageDialog::kCancelAll) return col::SourceFinder::Answer::CancelAll;
        if (answer != QDialog::Accepted) return col::SourceFinder::Answer::Cancel;
        path = PathFromQt(ask.path()->text());
        return col::SourceFinder::Answer::Use;
    };
}

void OfflineCommands::ServePreviews(PreviewManager& previews) {
    previews.caption_note = [this](const browse::ImageListEntry& entry) { return OfflineNote(entry); };
    previews.original_of = [this](const browse::ImageListEntry& entry, bool ask) { return OriginalFor(entry, ask); };
}

bool OfflineCommands::find_original() const {
    // A missing key reads as "1", so the setting is on by default and only a literal "0" turns it
    // off.
    return session_.ini().IniGetString(ThumbnailBrowsing::kPreviewSection, kFindOriginalKey, "1",
                                       session_.paths().main_ini) != "0";
}

void OfflineCommands::SetFindOriginal(bool on) {
    session_.ini().IniSetString(ThumbnailBrowsing::kPreviewSection, kFindOriginalKey, on ? "1" : "0",
                                session_.paths().main_ini);
    // Flushed at once so the choice survives even if the program stops before the next save.
    session_.ini().FlushIniFile();
}

std::optional<col::OfflineRecord> OfflineCommands::RecordFor(const std::string& copy_path) {
    // Keyed by the copy's folder: the caption line asks on every paint.
    const std::string folder = copy_path.substr(0, copy_path.rfind('/'));
    auto it = records_.find(folder);
    // The result is stored even when it is empty, so a folder without a record is not read again
    // until the next list read clears the map.
    if (it == records_.end()) it = records_.emplace(folder, col::OfflineRecordOf(copy_path)).first;
    return it->second;
}

QString OfflineCommands::OfflineNote(const browse::ImageListEntry& entry) {
    // An entry counts as offline if either its flag is set or its path tests as offline.
    if (!entry.offline && !col::IsOfflinePath(entry.path)) return {};
    const std::optional<col::OfflineRecord> record = RecordFor(entry.path);
    if (!record) return {};
    return QStringLiteral("OFFLINE image on: %1").arg(TextToQt(record->location));
}

std::string OfflineCommands::OriginalFor(const browse::ImageListEntry& entry, bool ask) {
    // Nothing is looked up for ordinary pictures, or for copies whose folder has no record.
    if ((!entry.offline && !col::IsOfflinePath(entry.path)) || !RecordFor(entry.path)) return {};
    if (!ask) {
        // The copy's own preview comes first; the original is looked for only when it has none.
        if (!find_original() || metadata::ReadAppendedBlockFile(entry.path, metadata::kBlockPreview)) return {};
        return finder_.Find(entry.path, false).value_or(std::string());
    }
    // Asking for the full pixels ignores both the setting and the copy's own preview. An empty
    // string means the original was not found or the user cancelled.
    return finder_.Find(entry.path, true).value_or(std::string());
}

std::string OfflineCommands::Storage() const { return col::OfflineStorageFolder(session_.paths().work_folder); }

// Listed afresh from the storage folder on every call, so the indexes used by the list dialog
// refer to what is on disk now.
std::vector<col::OfflineRecord> OfflineCommands::Resources() const { return col::ListOfflineResources(Storage()); }

std::optional<std::string> OfflineCommands::FindSourceImage(const std::string& path, bool ask) {
    return finder_.Find(path, ask);
}

bool OfflineCommands::Run(QWidget* parent, col::OfflineRecord record) {
    // A range of 0..0 shows a busy indicator until the first step sets the real maximum, and a
    // minimum duration of 0 shows the window at once.
    QProgressDialog progress(QStringLiteral("Creating offline thumbnails...."), QStringLiteral("Cancel"), 0, 0, parent);
    progress.setWindowTitle(kTitle);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.show();
    col::OfflineProgress steps;
    // Events are processed on each step so the Cancel click is seen; returning false asks the
    // creation to stop.
    steps.step = [&progress](int done, int total) {
        progress.setMaximum(total);
        progress.setValue(done);
        QCoreApplication::processEvents();
        return !progress.wasCanceled();
    };
    const platform::DriveTable drives;
    col::OfflineCreateResult result;
    window_.SetLongOperation(true);
    const bool ok = col::CreateOfflineResource(record, Storage(), drives, steps, result);
    window_.SetLongOperation(false);
    progress.close();
    // Cancellation is tested before ok, so a cancelled run never shows the warning box whatever ok
    // holds.
    if (result.cancelled) {
        last_report_ = QStringLiteral("Cancelled: %1 offline images made, no record written.").arg(result.made);
    } else if (!ok) {
        last_report_ = TextToQt(result.error);
        QMessageBox::warning(parent, kTitle, last_report_);
    } else {
        last_report_ = QStringLiteral("%1 offline images made, %2 kept, %3 unreadable, of %4 images found.")
                           .arg(result.made)
                           .arg(result.skipped)
                           .arg(result.failed)
                           .arg(record.images_found);
    }
    // All three outcomes reach the status line, but only a failure also gets a message box.
    window_.statusLine()->SetMessage(last_report_);
    return ok;
}

bool OfflineCommands::Create(QWidget* parent, const col::OfflineRecord& start) {
    // The folder on screen is the likely source (not the offline view itself).
    std::string current;
    // The source suggestion is left empty when no record is selected or when the offline view
    // itself is showing.
    if (browse::Browser* b = folders_.browser();
        b && b->current_record() >= 0 && b->current_record() != int(core::ConfigurationRecord::kOfflineRecord))
        current = b->Current().path;
    const platform::DriveTable drives;
    OfflineWizard wizard(current, start, Storage(), drives, parent);
    // The hook sees the wizard before exec, so it can fill or accept it.
    if (on_wizard) on_wizard(wizard);
    if (wizard.exec() != QDialog::Accepted) return false;
    return Run(parent, wizard.Record());
}

bool OfflineCommands::Update(QWidget* parent, const col::OfflineRecord& record) {
    col::OfflineRecord again = record;
    // Works on a copy; update = 1 marks the run as an update of an existing resource.
    again.update = 1;
    return Run(parent, again);
}

bool OfflineCommands::EditTitle(QWidget* parent, const col::OfflineRecord& record) {
    OfflineResourceDialog dialog(record, parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    std::string error;
    // On failure the error is shown and false is returned, so the list is not refilled.
    if (!col::UpdateOfflineRecord(dialog.Record(), &error)) {
        QMessageBox::warning(parent, kTitle, TextToQt(error));
        return false;
    }
    return true;
}

bool OfflineCommands::Remove(QWidget* parent, const col::OfflineRecord& record) {
    if (AskQuestion(parent, session_.texts(), kTitle,
                    QStringLiteral("Remove offline archive : %1?").arg(TextToQt(record.title)),
                    false) != QMessageBox::Yes)
        return false;
    std::string error;
    if (!col::RemoveOfflineResource(record, &error)) {
        QMessageBox::warning(parent, kTitle, TextToQt(error));
        return false;
    }
    return true;
}

bool OfflineCommands::Show(const col::OfflineRecord& record) {
    browse::Browser* b = folders_.browser();
    if (!b || record.data_path.empty()) return false;
    const std::string folder = std::filesystem::path(record.data_path).parent_path().string();
    // A folder path of kPathSize or more is refused, while a long title is simply cut to kNameSize
    // - 1 characters.
    if (folder.size() >= core::FolderRecord::kPathSize) return false;
    core::FolderRecord& view = b->Record(int(core::ConfigurationRecord::kOfflineRecord));
    view.path = folder;
    view.name = record.title.substr(0, core::FolderRecord::kNameSize - 1);
    // The view includes sub-folders and starts at the top of the list; Select comes last so the
    // browser reads the record after it has been filled.
    view.flags |= core::FolderRecord::kIncludeSubfolders;
    view.window_start = 0;
    folders_.Select(int(core::ConfigurationRecord::kOfflineRecord));
    // Where the originals are, for as long as nothing else takes the status line.
    window_.statusLine()->SetMessage(QStringLiteral("OFFLINE image on: %1").arg(TextToQt(record.location)));
    return true;
}

void OfflineCommands::RefillDialog(int select) {
    // dialog_ is a QPointer that is set only while Manage runs, so refills outside it do nothing.
    if (dialog_) dialog_->Refill(Resources(), select);
}

void OfflineCommands::Manage() {
    OfflineListDialog dialog(&window_);
    // The dialog lives on the stack, so dialog_ must be reset once exec returns.
    dialog_ = &dialog;
    RefillDialog(0);
    dialog.find_original()->setChecked(find_original());
    connect(dialog.find_original(), &QCheckBox::toggled, this, [this](bool on) { SetFindOriginal(on); });
    // Each button acts on the record listed now, read again from its file.
    auto selected = [this, &dialog]() -> std::optional<col::OfflineRecord> {
        const std::vector<col::OfflineRecord> all = Resources();
        const int i = dialog.Selected();
        // Returns nullopt when no row is current or the list on disk has shrunk below the
        // selection.
        if (i < 0 || i >= int(all.size())) return std::nullopt;
        return all[std::size_t(i)];
    };
    connect(dialog.add_button(), &QPushButton::clicked, &dialog, [&] {
        // A new resource is expected to list last. Refill clamps the index, so an empty list ends
        // with no selection.
        if (Create(&dialog, {})) RefillDialog(int(Resources().size()) - 1);
    });
    connect(dialog.update_button(), &QPushButton::clicked, &dialog, [&] {
        if (auto r = selected()) {
            Update(&dialog, *r);
            // The list is refilled whether or not the update succeeded, because the counts may
            // have changed either way.
            RefillDialog(dialog.Selected());
        }
    });
    connect(dialog.title_button(), &QPushButton::clicked, &dialog, [&] {
        if (auto r = selected(); r && EditTitle(&dialog, *r)) RefillDialog(dialog.Selected());
    });
    connect(dialog.remove_button(), &QPushButton::clicked, &dialog, [&] {
        // Selects the row above the removed one; removing row 0 keeps row 0.
        if (auto r = selected(); r && Remove(&dialog, *r)) RefillDialog(std::max(0, dialog.Selected() - 1));
    });
    connect(dialog.show_button(), &QPushButton::clicked, &dialog, [&] {
        if (auto r = selected()) {
            // accept hides the dialog, but exec returns only after this handler ends, so Show
            // switches the view with the dialog already gone.
            dialog.accept();
            Show(*r);
        }
    });
    dialog.exec();
    dialog_ = nullptr;
}

OfflineCommands* AttachOffline(MainWindow& window, FolderBrowser& folders, core::Session& session) {
    // The QObject parent is the window, so the window owns and deletes the commands object.
    return new OfflineCommands(window, folders, session);
}

}  // namespace kavio::shell
