/*
 * Carries out the caption commands on browsed pictures: editing one caption or a series, creating
 * a caption-only file or a captioned picture, copying one text into every marked picture and
 * setting a priority tag. Each command reads a caption with ReadForEdit, converts between the
 * storage character set and the shown text when a storage set is chosen and its tables exist, runs
 * the editor or a merge, then writes with Save or, for a set of pictures, with SaveAll through one
 * CaptionSaveBatch. Most commands first call ReloadOptions so the options follow the ini. Written
 * captions are copied into the browser's list entry so only the thumbnail's cell redraws. Errors
 * are kept in last_error_ and shown through Ask, which the ask member can take over.
 */
#include "shell/caption_editing.h"

#include <unistd.h>

#include <array>
#include <map>

#include <QButtonGroup>
#include <QFileDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "browse/browser.h"
#include "core/quick_lists.h"
#include "core/startup.h"
#include "fileops/caption_save.h"
#include "fileops/history.h"
#include "metadata/caption_batch.h"
#include "metadata/caption_file.h"
#include "metadata/caption_quick_lists.h"
#include "metadata/charset_tables.h"
#include "metadata/text_exchange_files.h"
#include "platform/atomic_file.h"
#include "platform/file_times.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/marked_targets.h"
#include "shell/text_convert.h"
#include "shell/thumbnail_view.h"

namespace kavio::shell {

namespace {

using metadata::IptcRecord;

// Returns what follows the last '/', or the whole string when there is none: "/a/b.jpg" gives
// "b.jpg".
std::string FileName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

QString NotReadLine(const std::string& path, const QString& fault) {
    return QStringLiteral("%1: the caption cannot be read (%2); the picture was left unchanged.")
        .arg(PathToQt(path), fault);
}

// Returns what precedes the last '/': "/a/b.jpg" gives "/a", and a bare name gives ".".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The picture's caption as an edit, a merge or a tag starts from it (local
// caption unfolded); nullopt for a caption that is there but cannot be read,
// with the reason in *fault.
std::optional<IptcRecord> ReadForEdit(const std::string& path, QString* fault) {
    IptcRecord record;
    std::string why;
    // Only the unreadable and damaged results stop the edit; every other CaptionRead value goes on
    // with the record as read.
    const metadata::CaptionRead read = metadata::ReadCaptionChecked(path, record, &why);
    if (read == metadata::CaptionRead::kUnreadable || read == metadata::CaptionRead::kDamaged) {
        *fault = QString::fromLocal8Bit(why.c_str());
        return std::nullopt;
    }
    // The record remembers its file, and the local caption is unfolded for editing; UpdateEntry
    // folds it back before the list entry stores it.
    record.source_path = path;
    metadata::IptcUnfoldLocalCaption(record);
    return record;
}

// The characters of a caption as shown that the storage set cannot hold, one
// line a field with its label. Protected datasets are stored byte for byte and
// a UTF-8 caption is not converted, so neither loses anything.
QStringList StorageLosses(const IptcRecord& shown, int storage, const metadata::CharsetTables& tables,
                          const metadata::IptcFieldTable& table) {
    // A UTF-8 caption is never converted, so it reports no losses.
    if (metadata::IptcIsUtf8(shown)) return {};
    // A Windows character is lost when it does not come back from the storage set.
    std::array<bool, 256> lost{};
    // Each byte from 0x80 to 0xFF is placed alone in a probe field, converted to storage and back;
    // a byte that does not come back unchanged is marked lost. Bytes below 0x80 are never marked.
    for (int c = 0x80; c < 0x100; ++c) {
        IptcRecord probe;
        metadata::IptcSetField(probe, 5, std::string(1, static_cast<char>(c)));
        const IptcRecord back =
            metadata::StorageToDisplay(metadata::DisplayToStorage(probe, storage, tables), storage, tables);
        lost[std::size_t(c)] = metadata::IptcGetField(back, 5) != metadata::IptcGetField(probe, 5);
    }
    std::map<int, QString> chars;  // by dataset, in the order of the fields' numbers
    metadata::IptcForEach(shown.stream, [&](int rec, int dataset, std::string_view value) {
        // Only record 2 datasets count, and protected ones are skipped since they are stored byte
        // for byte.
        if (rec != 2 || metadata::IsProtectedDataset(dataset)) return true;
        for (char ch : value) {
            if (!lost[static_cast<unsigned char>(ch)]) continue;
            const QString c = TextToQt(metadata::Cp1252ToUtf8(std::string(1, ch)));
            // Each lost character is listed once per dataset, in the order first met, converted
            // from Windows text for display.
            if (!chars[dataset].contains(c)) chars[dataset] += c;
        }
        return true;
    });
    QStringList lines;
    // std::map yields the datasets in ascending number order.
    for (const auto& [dataset, found] : chars) {
        if (found.isEmpty()) continue;
        const metadata::IptcFieldRow& row = table.Row(dataset);
        // The label falls back to the row's name and then to the dataset number, as in "120: éü"
        // for a row with neither.
        const std::string& label = !row.label.empty() ? row.label : row.name;
        lines << QStringLiteral("%1: %2").arg(label.empty() ? QString::number(dataset) : TextToQt(label), found);
    }
    return lines;
}

// "For fields in the new text that are not empty" / "... that are empty".
std::optional<metadata::MergeOptions> AskMergeOptions(QWidget* parent, const QString& title) {
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* filled = new QGroupBox(QStringLiteral("For fields in the new text that are not empty"));
    auto* replace = new QRadioButton(QStringLiteral("Replace previous content"));
    auto* add = new QRadioButton(QStringLiteral("Add to previous content"));
    replace->setChecked(true);
    auto* filled_layout = new QVBoxLayout(filled);
    filled_layout->addWidget(replace);
    filled_layout->addWidget(add);
    auto* empty = new QGroupBox(QStringLiteral("For fields in the new text that are empty"));
    auto* clear = new QRadioButton(QStringLiteral("Clear field"));
    auto* keep = new QRadioButton(QStringLiteral("Keep previous content"));
    keep->setChecked(true);
    auto* empty_layout = new QVBoxLayout(empty);
    empty_layout->addWidget(clear);
    empty_layout->addWidget(keep);
    layout->addWidget(filled);
    layout->addWidget(empty);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    metadata::MergeOptions options;
    // Only the two non-default buttons are read; Replace and Keep are what unchecked add and clear
    // mean.
    options.add = add->isChecked();
    options.clear = clear->isChecked();
    return options;
}

}  // namespace

CaptionEditing::CaptionEditing(MainWindow& window, FolderBrowser& browser, core::Session& session)
    : QObject(&window), window_(window), browser_(browser), session_(session), table_(window.caption_fields().table()) {
    quick_lists_ = std::make_unique<metadata::CaptionQuickLists>(session_.quick_lists());
    ReloadOptions();
    // The edit command is enabled only while there is a browser whose list has an entry or that
    // has something marked.
    window_.commands().Register(
        kEditCaptionCommand, this, [this] { EditCaptions(); },
        [this] {
            browse::Browser* b = browser_.browser();
            return b != nullptr && (b->list().count() > 0 || b->MarkedCount() > 0);
        });
    window_.commands().Register(kNewIptcFileCommand, this, [this] { NewCaptionFile(false); });
    window_.commands().Register(kNewImageFileCommand, this, [this] { NewCaptionFile(true); });
    // A double click on a picture's label edits that picture's caption.
    if (ThumbnailView* view = browser_.view())
        connect(view, &ThumbnailView::labelDoubleClicked, this, [this](int index) {
            browse::Browser* b = browser_.browser();
            // An index outside the list is ignored; the clicked picture becomes current before its
            // caption is edited.
            if (b == nullptr || index < 0 || index >= b->list().count()) return;
            browser_.view()->MakeCurrent(index);
            EditPaths({b->list()[index].path});
        });
}

CaptionEditing::~CaptionEditing() = default;

void CaptionEditing::ReloadOptions() {
    options_ = metadata::LoadEditorOptions(session_.ini(), session_.paths().main_ini);
    // The tables are loaded once, the first time a storage set is chosen, and kept for later
    // reloads.
    if (options_.storage != metadata::kStorageNone && !tables_) {
        std::string bad_code_page;
        tables_ = metadata::CharsetTablesForWorkFolder(session_.ini(), session_.paths().work_folder, &bad_code_page);
        // An unknown DOS code page must not turn captions into garbage: no conversion then.
        if (!tables_) {
            last_error_ = QStringLiteral("The DOS code page %1 is not known; captions are not converted.")
                              .arg(TextToQt(bad_code_page));
            // With conversion off here, every later check of storage against kStorageNone skips
            // the conversions.
            options_.storage = metadata::kStorageNone;
        }
    }
}

QString CaptionEditing::Ui(const char* name) const { return TextToQt(session_.texts().UiText(name)); }

bool CaptionEditing::Ask(const QString& text, bool question) {
    // The ask hook, when set, answers every message and question.
    if (ask) return ask(text, question);
    // A plain message always returns true; a question returns true only for Yes.
    if (!question) {
        QMessageBox::information(&window_, Ui("IDS_CMDLABEL"), text);
        return true;
    }
    return QMessageBox::question(&window_, Ui("IDS_CMDLABEL"), text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

std::vector<std::string> CaptionEditing::Targets() { return MarkedOrCurrentPaths(browser_.browser()); }

CaptionEditorSetup CaptionEditing::SetupFor(const std::string& path) {
    CaptionEditorSetup setup;
    setup.table = &table_;
    setup.quick_lists = quick_lists_.get();
    setup.dependent_lists = &session_.quick_lists();
    setup.texts = &session_.texts();
    setup.ini = &session_.ini();
    setup.main_ini = session_.paths().main_ini;
    setup.work_folder = session_.paths().work_folder;
    setup.memory = &memory_;
    // Either the program option or the editor type kept with the field table picks the small form.
    setup.small = options_.small_editor || table_.SmallEditor();
    setup.save_quick_lists = [this] {
        // The lists are written at once, so a crash before shutdown keeps them.
        if (!core::SaveQuickLists(session_.ini(), session_.paths().quick_list_file, session_.quick_lists())) {
            last_error_ = QStringLiteral("LISTS.INI could not be written.");
            Ask(last_error_, false);
        }
    };
    // The loss check is offered only when conversion is active, and it keeps the storage set in
    // force when the setup was built.
    if (options_.storage != metadata::kStorageNone && tables_ != nullptr)
        setup.storage_losses = [this, storage = options_.storage](const IptcRecord& shown) {
            return StorageLosses(shown, storage, *tables_, table_);
        };
    setup.bypass_required = options_.bypass_required;
    setup.colour_required = options_.colour_required;
    setup.required = metadata::RequiredFromTable(table_);
    // An empty path (a new file, a copy to all) keeps the table's required fields and gets no file
    // name or file time.
    if (!path.empty()) {
        // A folder that demands its own set of fields overrides the table's flags.
        if (auto own = metadata::LoadFolderRequired(session_.ini(), setup.work_folder, FolderOf(path)))
            setup.required = *own;
        setup.file_name = FileName(path);
        // The file time is filled only when a stamp could be read.
        if (const FileStamp stamp = platform::FileStampOf(path))
            setup.file_time = static_cast<std::time_t>(platform::UnixFromStamp(stamp));
    }
    return setup;
}

std::optional<IptcRecord> CaptionEditing::RunEditor(const CaptionEditorSetup& setup, const IptcRecord& start,
                                                    bool series, bool* quit_all, bool start_shown) {
    // With start_shown the start record is already shown text, so it skips the conversion on the
    // way in and keeps nothing protected from it on the way out.
    const bool convert = options_.storage != metadata::kStorageNone && tables_ != nullptr;
    const IptcRecord shown =
        convert && !start_shown ? metadata::StorageToDisplay(start, options_.storage, *tables_) : start;
    CaptionEditor editor(setup, shown, &window_);
    if (ask) editor.ask = ask;
    // In a series a Quit all button closes the editor as cancelled and sets *quit_all, which stops
    // EditPaths at once.
    if (series) {
        QPushButton* quit = editor.AddButton(Ui("IDS_QUITALL"));
        connect(quit, &QPushButton::clicked, &editor, [&editor, quit_all] {
            if (quit_all) *quit_all = true;
            editor.reject();
        });
    }
    // The hook runs from the event loop that exec starts, so it sees the editor while shown; with
    // the editor as context, the call is dropped if the editor is gone first.
    if (on_editor) QTimer::singleShot(0, &editor, [this, &editor] { on_editor(editor); });
    if (editor.exec() != QDialog::Accepted) return std::nullopt;
    // Without conversion the editor's record is returned as it is.
    if (!convert) return editor.result();
    IptcRecord stored = metadata::DisplayToStorage(editor.result(), options_.storage, *tables_);
    // The protected datasets go back byte for byte, not through a round trip of conversions.
    if (!start_shown) metadata::ProtectedValues::Of(start).RestoreInto(stored);
    return stored;
}

bool CaptionEditing::Save(const std::string& path, const IptcRecord& record, metadata::CaptionSaveBatch* batch,
                          IptcRecord* written) {
    // Works on a copy: the save adds to it (the history line), and the copy is what UpdateEntry
    // stores and *written receives.
    IptcRecord out = record;
    // The owner comes from the main ini and is empty when unset.
    const std::string owner =
        session_.ini().IniGetString(fileops::kOwnerSection, fileops::kOwnerKey, "", session_.paths().main_ini);
    std::string error;
    if (!fileops::SaveCaptionWithHistory(path, out, owner, session_.texts().UiText("IDS_TEXTLOGSTR"),
                                         std::time(nullptr), &error, batch)) {
        last_error_ = TextToQt(error);
        Ask(last_error_, false);
        return false;
    }
    // With a batch the write may still be pending, so the list entry is updated later by SaveAll,
    // once the flush confirms it.
    if (batch == nullptr) UpdateEntry(path, out);
    if (written != nullptr) *written = std::move(out);
    return true;
}

// out is taken by value, so folding the local caption here does not touch the caller's record.
void CaptionEditing::UpdateEntry(const std::string& path, IptcRecord out) {
    // The list entry keeps the caption as files store it.
    browse::Browser* b = browser_.browser();
    if (b == nullptr) return;
    const int index = b->FindEntry(path);
    if (index < 0) return;
    metadata::IptcFoldLocalCaption(out);
    browse::EntryCaption& caption = b->list()[index].caption;
    caption.stream = out.stream;
    caption.resources = out.resources;
    caption.envelope = out.envelope;
    caption.trailer = out.trailer;
    caption.read = true;
    // Only the picture's own cell is redrawn.
    if (ThumbnailView* view = browser_.view()) view->update(view->CellRect(index));
}

int CaptionEditing::SaveAll(const std::vector<std::pair<std::string, IptcRecord>>& captions,
                            const QStringList& not_read) {
    metadata::CaptionSaveBatch batch;
    if (on_batch) on_batch(batch);
    std::vector<std::pair<std::string, IptcRecord>> queued;
    for (const auto& [path, record] : captions) {
        // A file queued twice is written before it is read again.
        if (batch.Pending(path)) batch.Flush();
        IptcRecord out;
        if (Save(path, record, &batch, &out)) queued.emplace_back(path, std::move(out));
    }
    // The last flush writes whatever is still queued before any failure is looked up.
    batch.Flush();
    int written = 0;
    QStringList failed = not_read;
    // A picture counts as written only when the batch recorded no failure for its path; its list
    // entry is updated only then.
    for (auto& [path, record] : queued) {
        const auto& failures = batch.failures();
        const auto f = std::find_if(failures.begin(), failures.end(),
                                    [&](const metadata::CaptionSaveBatch::Failure& x) { return x.path == path; });
        if (f != failures.end()) {
            failed << QStringLiteral("%1: %2").arg(PathToQt(path), TextToQt(f->error.Describe()));
            continue;
        }
        // The record as written, history line included.
        UpdateEntry(path, std::move(record));
        ++written;
    }
    // Unreadable pictures and failed writes are reported together in one message, one line each,
    // the unreadable ones first.
    if (!failed.isEmpty()) {
        last_error_ = failed.join(QLatin1Char('\n'));
        Ask(last_error_, false);
    }
    return written;
}

int CaptionEditing::EditCaptions() { return EditPaths(Targets()); }

int CaptionEditing::EditPaths(const std::vector<std::string>& targets) {
    ReloadOptions();
    // The Quit all button appears only when there is more than one target.
    const bool series = targets.size() > 1;
    int saved = 0;
    // The read-only question is asked at most once per run, and its answer holds for every later
    // write-protected picture; Yes opens the editor read-only.
    bool read_only_answered = false, read_only_yes = false;
    for (const std::string& path : targets) {
        if (!CanCarryCaption(path)) {
            Ask(Ui("IDS_CANNOTEDITTEXT"), false);
            continue;
        }
        CaptionEditorSetup setup = SetupFor(path);
        if (platform::IsWriteProtected(path)) {
            if (!read_only_answered) {
                read_only_yes = Ask(Ui("IDS_FILEISREADONLYASK"), true);
                read_only_answered = true;
            }
            if (!read_only_yes) continue;
            setup.read_only = true;
        }
        QString fault;
        std::optional<IptcRecord> start = ReadForEdit(path, &fault);
        if (!start) {
            // An edit that is saved replaces the caption that is there: the user decides, knowing that.
            if (!Ask(QStringLiteral("The caption of %1 cannot be read (%2). Write a new caption for it? Saving "
                                    "replaces the caption that is there.")
                         .arg(PathToQt(path), fault),
                     true))
                continue;
            // The editor then starts from an empty caption that still knows its file.
            start = IptcRecord{};
            start->source_path = path;
        }
        bool quit_all = false;
        const std::optional<IptcRecord> result = RunEditor(setup, *start, series, &quit_all);
        // Pictures after the one where Quit all was pressed are not edited; that picture's editor
        // was rejected, so nothing is saved for it.
        if (quit_all) break;
        // Counts only captions that were accepted in the editor and written.
        if (result && Save(path, *result)) ++saved;
    }
    return saved;
}

std::string CaptionEditing::NewCaptionFile(bool image) {
    ReloadOptions();
    CaptionEditorSetup setup = SetupFor({});
    setup.title = image ? Ui("IDS_NEWIMAGEFILE") : TextToQt(session_.texts().UiText("MENUSTRINGS", "IDM_TEXTONLY"));
    // Menu ellipses and accelerator marks are removed: a title such as "&Save..." becomes "Save".
    setup.title.remove(QStringLiteral("...")).remove(QLatin1Char('&'));
    // The caption is edited before a path is asked for, so cancelling either step writes nothing.
    const std::optional<IptcRecord> text = RunEditor(setup, IptcRecord{}, false, nullptr);
    if (!text) return {};
    QString chosen;
    if (ask_new_path) {
        chosen = ask_new_path(image);
    } else {
        QString folder;
        // The save dialog starts at the path of the browser's current entry.
        if (browse::Browser* b = browser_.browser()) folder = PathToQt(b->Current().path);
        chosen = QFileDialog::getSaveFileName(&window_, setup.title, folder,
                                              image ? QStringLiteral("*.jpg") : QStringLiteral("*.ipt"));
    }
    if (chosen.isEmpty()) return {};
    std::string path = PathFromQt(chosen);
    std::string error;
    if (image) {
        // The new picture is the placeholder with the caption written into it.
        const std::string work = session_.paths().work_folder;
        std::string placeholder;
        // The placeholder is copied to the chosen path and the caption is then saved into that
        // copy; when the caption save fails, the copy is removed.
        if (!metadata::EnsurePlaceholderPicture(work, &error) ||
            !platform::ReadWholeFile(metadata::PlaceholderPicturePath(work), placeholder)) {
            if (error.empty()) error = "the placeholder picture cannot be read";
            last_error_ = TextToQt(error);
            Ask(last_error_, false);
            return {};
        }
        platform::AtomicFile file;
        if (!file.Open(path) || !file.Write(placeholder) || !file.Commit()) {
            last_error_ = QStringLiteral("%1 could not be written.").arg(chosen);
            Ask(last_error_, false);
            return {};
        }
        if (!Save(path, *text)) {
            ::unlink(path.c_str());
            return {};
        }
    } else {
        // A caption-only file holds the folded caption stream and nothing else, replacing any file
        // at that path.
        IptcRecord out = *text;
        metadata::IptcFoldLocalCaption(out);
        if (!platform::ReplaceFileContents(path, metadata::IptcFileStream(out), {}, &error)) {
            last_error_ = TextToQt(error);
            Ask(last_error_, false);
            return {};
        }
    }
    // A new file in the folder being browsed shows at once.
    if (browse::Browser* b = browser_.browser(); b != nullptr && FolderOf(path) == b->Current().path)
        browser_.Refresh();
    return path;
}

int CaptionEditing::CopyTextToAll() {
    // Only marked pictures are targets, never the current one alone; with none marked nothing
    // opens and 0 is returned.
    std::vector<std::string> targets;
    if (browse::Browser* b = browser_.browser())
        for (int i = 0; i < b->MarkedCount(); ++i)
            if (browse::ImageListEntry* e = b->MarkedItem(i)) targets.push_back(e->path);
    if (targets.empty()) return 0;
    ReloadOptions();
    CaptionEditorSetup setup = SetupFor({});
    setup.title = Ui("IDS_COPYTEXTALL");
    // The previous text is kept as the editor showed it.
    const IptcRecord start = metadata::StartingTransferText(memory_.previous, options_.display_previous);
    // start_shown is true because the previous text is already shown text.
    const std::optional<IptcRecord> text = RunEditor(setup, start, false, nullptr, true);
    if (!text) return 0;
    // The ask_merge hook, when set, replaces the options dialog; cancelling either one writes
    // nothing.
    std::optional<metadata::MergeOptions> options =
        ask_merge ? ask_merge() : AskMergeOptions(&window_, Ui("IDS_COPYTEXTALL"));
    if (!options) return 0;
    return MergeTextInto(targets, *text, *options);
}

int CaptionEditing::MergeTextInto(const std::vector<std::string>& targets, const IptcRecord& text,
                                  const metadata::MergeOptions& options) {
    ReloadOptions();
    // The caller's options are copied so mac_breaks can be set from the storage set in force.
    metadata::MergeOptions merge = options;
    // Captions stored as Mac text join their lines with a CR alone.
    merge.mac_breaks = options_.storage == metadata::kStorageMac;
    // Both sides merge as the editor shows them: when one of them declares
    // UTF-8, the other's 8-bit text is re-encoded from what it means, not
    // from its stored bytes read as Windows text.
    const bool convert = options_.storage != metadata::kStorageNone && tables_ != nullptr;
    // The incoming text is converted once and merged into every picture.
    const IptcRecord incoming = convert ? metadata::StorageToDisplay(text, options_.storage, *tables_) : text;
    StatusLine* status = window_.statusLine();
    status->SetMessage(Ui("IDS_UPDATEIMAGEPROGRESS"));
    std::vector<std::pair<std::string, IptcRecord>> merged;
    QStringList not_read;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        status->SetProgress(static_cast<int>(i), static_cast<int>(targets.size()));
        const std::string& path = targets[i];
        // Pictures that cannot carry a caption or are write-protected are skipped without a report
        // and are not counted.
        if (!CanCarryCaption(path) || platform::IsWriteProtected(path)) continue;
        QString fault;
        std::optional<IptcRecord> record = ReadForEdit(path, &fault);
        if (!record) {
            not_read << NotReadLine(path, fault);
            continue;
        }
        if (convert) {
            // The protected values are taken from the stored bytes before conversion and put back
            // after it, so the round trip cannot change them.
            const metadata::ProtectedValues kept = metadata::ProtectedValues::Of(*record);
            IptcRecord shown = metadata::StorageToDisplay(*record, options_.storage, *tables_);
            metadata::MergeCaption(shown, incoming, merge);
            *record = metadata::DisplayToStorage(shown, options_.storage, *tables_);
            kept.RestoreInto(*record);
        } else {
            // Without conversion both sides are merged as stored.
            metadata::MergeCaption(*record, text, merge);
        }
        merged.emplace_back(path, std::move(*record));
    }
    // One sync pass covers every picture of the set.
    const int written = SaveAll(merged, not_read);
    // Progress and message are cleared once all writes are done.
    status->SetProgress(0, 0);
    status->SetMessage(QString());
    return written;
}

// Returns the edited record without saving it; the options are those from the last reload, since
// none happens here.
std::optional<IptcRecord> CaptionEditing::EditLooseText(const IptcRecord& start, const QString& title) {
    CaptionEditorSetup setup = SetupFor({});
    setup.title = title;
    return RunEditor(setup, start, false, nullptr);
}

int CaptionEditing::TagMarked(const std::string& chosen) {
    std::vector<std::pair<std::string, IptcRecord>> tagged;
    QStringList not_read;
    for (const std::string& path : Targets()) {
        if (!CanCarryCaption(path) || platform::IsWriteProtected(path)) continue;
        QString fault;
        std::optional<IptcRecord> record = ReadForEdit(path, &fault);
        if (!record) {
            not_read << NotReadLine(path, fault);
            continue;
        }
        // A missing dataset 10 counts as empty; its new value comes from TaggedPriority with the
        // chosen tag.
        const std::string current = metadata::IptcGetField(*record, 10).value_or("");
        metadata::IptcSetField(*record, 10, metadata::TaggedPriority(current, chosen));
        tagged.emplace_back(path, std::move(*record));
    }
    // No editor and no options reload: every readable target is tagged and written in one batch.
    return SaveAll(tagged, not_read);
}

// The QObject parent is the window, which deletes this object.
CaptionEditing* AttachCaptionEditing(MainWindow& window, FolderBrowser& browser, core::Session& session) {
    return new CaptionEditing(window, browser, session);
}

}  // namespace kavio::shell
