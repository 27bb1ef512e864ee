/*
 * Runs the browser's file commands on the marked pictures: delete to the Trash, rename, copy or
 * move, send to a configured output, and drag or drop with a layout record. The constructor
 * installs default Qt answers for every hook (ask, the run_*_dialog hooks, ask_file_name,
 * run_drag), which tests can replace, and registers the commands with the window's registry. Each
 * command reads MarkedPaths, carries companion files by the current folder's rule, stamps history
 * lines with Owner, reports moves through files_moved, and ends with AfterChange. The per-picture
 * loops share one pattern: "all" skips the dialog for the rest, and "--i" with all reset shows the
 * dialog again for the same picture.
 */
#include "shell/file_ops_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QMimeData>
#include <QInputDialog>
#include <QProgressDialog>
#include <ctime>
#include <filesystem>

#include "browse/browser.h"
#include "core/configuration.h"
#include "core/file_names.h"
#include "core/quick_lists.h"
#include "core/startup.h"
#include "core/ui_texts.h"
#include "fileops/file_operations.h"
#include "fileops/history.h"
#include "fileops/numbered_name.h"
#include "fileops/trash.h"
#include "metadata/caption_file.h"
#include "metadata/caption_template.h"
#include "metadata/iptc_fields.h"
#include "output/drop_build.h"
#include "output/send_communication.h"
#include "output/send_output.h"
#include "platform/request_codes.h"
#include "shell/drop_view.h"
#include "shell/file_ops_dialogs.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/text_convert.h"
#include "shell/thumbnail_browsing.h"
#include "shell/thumbnail_view.h"

namespace kavio::shell {

namespace {

// The configuration's output and view records are read at indices 1 to this count, never 0, and
// the send-to range covers kSendToFirst + 1 to kSendToFirst + 20.
constexpr int kShortcutRecords = 20;  // shortcuts of each panel
// Registered below together with the rename command, and both are enabled only while the browser
// has marked pictures.
constexpr int kDeleteCommand = 1024;  // Delete Marked Images, the Del key
constexpr int kRenameCommand = 1017;  // Rename Image

// stat follows symbolic links, so a link to a folder counts as a folder; any stat failure, such as
// a missing path, gives false.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The dot stays in the result: "a.jpg" gives ".jpg", while "notes" and ".profile" (dot at 0) both
// give "".
std::string Extension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

// The names of a numbered run: the first name counted on (or numbered from
// 001 when it has no digits), every later one the next number, each with its
// own picture's extension.
class Numbering {
public:
    // Seeded once per run with the target name of the first picture; the state lives only in
    // current_, which advances on every Next call.
    explicit Numbering(std::string first) : current_(std::move(first)) {}
    std::string Next(const std::string& source_name) {
        // The first call tests whether the name already holds a number; if it does not,
        // three-digit padding is requested. Later calls find the number just written, so their
        // flags are 0.
        const unsigned flags =
            fileops::NextNumberedName(current_, fileops::kNumberTestOnly, 0, nullptr) ? 0 : fileops::kNumberPad3;
        fileops::NextNumberedName(current_, flags, 0, &current_);
        // The stem keeps the new number, but the extension is taken from the source picture, so a
        // run over a JPEG and then a TIFF ends .jpg and then .tif.
        current_ = fileops::StemOf(current_) + Extension(source_name);
        return current_;
    }

private:
    std::string current_;
};

// Works the event loop between files, so progress shows and Cancel is heard.
void Pump() { QApplication::processEvents(QEventLoop::AllEvents, 20); }

}  // namespace

// The object is parented to the window, so Qt deletes it with the window. Tests replace the hooks
// after construction.
FileOperations::FileOperations(MainWindow& window, FolderBrowser& browser, ThumbnailBrowsing& thumbs,
                               core::Session& session)
    : QObject(&window), window_(window), browser_(browser), thumbs_(thumbs), session_(session) {
    ask = [this](const QString& caption, const QString& text, QMessageBox::StandardButtons buttons) {
        return QMessageBox::question(&window_, caption, text, buttons);
    };
    // The answer comes from the dialog's own answer() after exec, not from exec's return code, so
    // the OK All and Cancel All buttons can be told apart.
    run_copy_dialog = [](CopyDialog& d) {
        d.exec();
        return d.answer();
    };
    run_rename_dialog = [](RenameDialog& d) {
        d.exec();
        return d.answer();
    };
    run_send_dialog = [](SendDialog& d) {
        d.exec();
        return d.answer();
    };
    // The drag is parented to the thumbnail view and blocks until the drop ends. It offers copy
    // and link, with copy as the default, and returns the action the target took.
    run_drag = [this](QMimeData* data) {
        auto* drag = new QDrag(browser_.view());
        drag->setMimeData(data);
        return drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
    };
    // The view's drag start is hooked only if the view exists now; a view created later keeps no
    // hook.
    if (ThumbnailView* view = browser_.view())
        view->start_drag = [this](const std::vector<std::string>& paths) { DragFromView(paths); };
    // Cancelling the input box yields an empty QString, which reaches RunCommunicationFiles as an
    // empty name.
    ask_file_name = [this](const QString& title, const QString& default_name) {
        bool ok = false;
        const QString name = QInputDialog::getText(&window_, title, Text("IDS_FILENAME", "Filename:"),
                                                   QLineEdit::Normal, default_name, &ok);
        return ok ? name : QString();
    };

    CommandRegistry& commands = window.commands();
    // Shared enable test for the marked-picture commands; false when there is no browser at all.
    auto has_marked = [this] { return browser_.browser() && browser_.browser()->MarkedCount() > 0; };
    commands.Register(
        kDeleteCommand, this, [this] { DeleteMarked(); }, has_marked);
    commands.Register(
        kRenameCommand, this, [this] { RenameMarked(); }, has_marked);
    commands.Register(
        core::cmd::kSendToFirst, this, [this] { CopyMarked(); }, has_marked);
    // The send-to entries are numbered after the head in the order of the used outputs.
    commands.RegisterRange(
        core::cmd::kSendToFirst + 1, core::cmd::kSendToFirst + kShortcutRecords, this,
        [this](int command) {
            // n counts down over the non-empty output records only. Example: command kSendToFirst
            // + 2 with outputs 2 and 5 set: record 2 takes n to 1, record 5 takes it to 0, so
            // output 5 is sent.
            int n = command - core::cmd::kSendToFirst;
            const core::Configuration& config = session_.configuration();
            // With no configuration loaded, or fewer filled outputs than n, the command does
            // nothing.
            for (int i = 1; i <= kShortcutRecords && config.loaded(); ++i)
                if (!config.record().output[static_cast<std::size_t>(i)].path.empty() && --n == 0) {
                    // Ctrl is read when the command runs; SendMarked weighs it in MoveChoiceFor
                    // along with the output's and the folder's flags.
                    SendMarked(i, QApplication::keyboardModifiers() & Qt::ControlModifier);
                    return;
                }
        },
        [this, has_marked](int) { return has_marked(); });
    // No enable test is given, so the drop view can be toggled even when nothing is marked.
    commands.Register(core::cmd::kDropView, this, [this] { ToggleDropView(); });
    // Requests from other programs arrive through the window's signal; HandleRequest ignores every
    // code except the drop record.
    connect(&window_, &MainWindow::requestReceived, this,
            [this](int code, int, const QStringList& strings) { HandleRequest(code, strings); });
}

// Null until the first toggle, and null again if the view is destroyed elsewhere, because QPointer
// tracks its destruction.
DropView* FileOperations::drop_view() const { return drop_view_.data(); }

FileOperations::~FileOperations() {
    // The view was created without a parent, so no widget owns it and it must be deleted here; the
    // QPointer check skips a view that is already gone.
    if (drop_view_) delete drop_view_.data();
}

QString FileOperations::Text(const char* key, const char* fallback) const {
    const std::string& t = session_.texts().UiText(key);
    // An empty UI text for the key falls back to the built-in English string.
    return TextToQt(t.empty() ? std::string(fallback) : t);
}

std::vector<std::string> FileOperations::MarkedPaths() {
    // In the browser's marked order; marked items the browser cannot return are skipped, and with
    // no browser the list is empty.
    std::vector<std::string> out;
    browse::Browser* b = browser_.browser();
    if (!b) return out;
    for (int i = 0; i < b->MarkedCount(); ++i)
        if (browse::ImageListEntry* e = b->MarkedItem(i)) out.push_back(e->path);
    return out;
}

fileops::CompanionRule FileOperations::Companions() {
    browse::Browser* b = browser_.browser();
    // Without a browser the default rule applies; otherwise the current folder's flags and the
    // hidden extensions decide which companion files travel with a picture.
    if (!b) return {};
    return fileops::CompanionRuleFor(b->Current().flags, b->hidden_extensions);
}

std::string FileOperations::Owner() {
    // Read from the main INI file with "" as the default; every history line written by these
    // commands carries it.
    return session_.ini().IniGetString(fileops::kOwnerSection, fileops::kOwnerKey, "",
                                       session_.configuration().MainIniPath());
}

void FileOperations::AfterChange() {
    // The drop view is rebuilt from the marked set as it stands now, which is empty after a
    // command has unmarked everything.
    if (drop_view_) drop_view_->Reload(MarkedPaths());
    browser_.Refresh();
}

// ---------------------------------------------------------------- delete

int FileOperations::DeleteMarked() {
    // Write protection is settled picture by picture first, then one confirmation covers the whole
    // Trash move.
    const std::vector<std::string> marked = MarkedPaths();
    std::vector<std::string> pictures;
    for (const std::string& p : marked) {
        struct stat st {};
        // Paths that no longer exist are dropped silently. lstat does not follow links, so a
        // dangling link is still deleted.
        if (::lstat(p.c_str(), &st) != 0) continue;
        // One Cancel on any write-protected picture ends the whole command with 0 before anything
        // is touched; OK adds the owner's write bit and keeps the other mode bits.
        if (::access(p.c_str(), W_OK) != 0) {
            if (ask(QStringLiteral("The file is write protected."),
                    PathToQt(p) + QStringLiteral("\nRemove write protection?"),
                    QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
                return 0;
            ::chmod(p.c_str(), (st.st_mode & 07777) | S_IWUSR);
        }
        pictures.push_back(p);
    }
    const QString caption = Text("IDS_DELETE", "Delete");
    // Companions are added to the marked pictures here. An empty result, whatever the cause, ends
    // with the failure message and 0.
    const std::vector<std::string> files = fileops::CollectForDelete(pictures, Companions());
    if (files.empty()) {
        ask(caption, QStringLiteral("Delete Failed"), QMessageBox::Ok);
        return 0;
    }
    // The desktop's Trash asks nothing itself, so we confirm first.
    const QString question = pictures.size() == 1
                                 ? QStringLiteral("Move %1 to the Trash?").arg(PathToQt(core::FileNameOf(pictures[0])))
                                 : QStringLiteral("Move the %1 marked images to the Trash?").arg(pictures.size());
    if (ask(caption, question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) return 0;
    std::vector<std::string> trashed;
    // trashed receives what actually moved, companions included, so done starts at that count.
    fileops::OpResult r = fileops::TrashFiles(files, &trashed);
    int done = static_cast<int>(trashed.size());
    // A volume without a Trash stops the Trash run there; the remaining pictures may then be
    // deleted permanently, each with its companions.
    if (r.outcome == fileops::Outcome::kTrashNotSupported) {
        if (ask(caption,
                PathToQt(r.subject) +
                    QStringLiteral("\nThis volume has no Trash. Delete the remaining files permanently?"),
                QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
            for (const std::string& p : pictures) {
                // Pictures already in the Trash are skipped, so nothing is deleted twice.
                if (std::find(trashed.begin(), trashed.end(), p) != trashed.end()) continue;
                if (fileops::DeleteFilePermanently(p, Companions()).ok()) ++done;
            }
            // Clearing the result after the permanent deletes keeps the failure message below from
            // showing. Answering No keeps kTrashNotSupported, which the check below also skips.
            r = {};
        }
    }
    if (!r.ok() && r.outcome != fileops::Outcome::kTrashNotSupported)
        ask(caption, QStringLiteral("Delete Failed\n") + TextToQt(fileops::DescribeResult(r)), QMessageBox::Ok);
    // Marks are cleared whatever the outcome, even after a refusal or a partial delete.
    if (browse::Browser* b = browser_.browser()) b->UnmarkAll();
    AfterChange();
    return done;
}

// ---------------------------------------------------------------- rename

int FileOperations::RenameMarked() {
    browse::Browser* b = browser_.browser();
    if (!b) return 0;
    const std::vector<std::string> marked = MarkedPaths();
    fileops::RenameOptions options;
    // Companions are renamed along with each picture.
    options.companions = Companions();
    const thumbcache::CacheSettings& cache = thumbs_.cache().settings;
    // The cache roots are passed only when thumbnails or previews are kept in the cache folder;
    // otherwise the options leave them unset.
    if (session_.configuration().record().options & core::ConfigurationRecord::kThumbnailsInCacheFolder)
        options.thumbnail_root = cache.thumbnail_folder;
    if (cache.previews_in_cache_folder) options.preview_root = cache.preview_folder;
    int done = 0;
    bool all = false;
    std::string name;
    bool numbered = false;
    std::optional<Numbering> numbering;
    std::vector<collections::MovedFile> moves;
    for (std::size_t i = 0; i < marked.size(); ++i) {
        const std::string& path = marked[i];
        if (!all) {
            // The last argument tells the dialog whether more pictures follow, so it can offer OK
            // All.
            RenameDialog dialog(session_.texts(), PathToQt(core::FileNameOf(path)), marked.size() - i > 1, &window_);
            const LoopAnswer a = run_rename_dialog(dialog);
            // Unlike the send loop, a plain Cancel here stops the whole run, not just this
            // picture.
            if (a == LoopAnswer::kCancel || a == LoopAnswer::kCancelAll) break;
            all = a == LoopAnswer::kOkAll;
            name = TextFromQt(dialog.name());
            numbered = dialog.numbered();
            // The numbering is seeded only once, from the first numbered target, and keeps
            // counting across later dialogs.
            if (numbered && !numbering) numbering.emplace(fileops::TargetNameFor(path, name));
        }
        const std::string new_name =
            numbered ? numbering->Next(core::FileNameOf(path)) : fileops::TargetNameFor(path, name);
        // A picture listed in the browser is renamed through its entry, and the new path is read
        // back from that entry; otherwise RenameFile reports the new path.
        const int index = b->FindEntry(path);
        fileops::OpResult r;
        std::string renamed;
        if (index >= 0) {
            r = fileops::RenameEntry(b->list()[index], new_name, options);
            renamed = b->list()[index].path;
        } else {
            r = fileops::RenameFile(path, new_name, options, &renamed);
        }
        // A failed picture is not retried. The message shows and "all" is cleared, so the next
        // picture gets the dialog again.
        if (!r.ok()) {
            const QString text =
                r.outcome == fileops::Outcome::kExists
                    ? QStringLiteral("%1 %2").arg(TextToQt(new_name), Text("IDS_EXISTS", "already exists!"))
                    : TextToQt(fileops::DescribeResult(r));
            ask(Text("IDS_RENAME", "Rename"), text, QMessageBox::Ok);
            all = false;
            continue;
        }
        ++done;
        // Only real path changes are reported as moves.
        if (renamed != path) moves.push_back({path, renamed});
    }
    if (!moves.empty() && files_moved) files_moved(moves);
    // Marks and the view stay as they were when nothing was renamed.
    if (done > 0) {
        b->UnmarkAll();
        AfterChange();
    }
    return done;
}

// ---------------------------------------------------------------- copy / move

int FileOperations::CopyMarked() {
    browse::Browser* b = browser_.browser();
    if (!b) return 0;
    core::Configuration& config = session_.configuration();
    const std::vector<std::string> marked = MarkedPaths();
    // Slot 0 holds the text chosen last and starts the dialog; slots 1 to 3 are the recent list,
    // newest first.
    std::array<std::string, 4> last = config.ReadLastFolders();  // DEFAULT, FOLDER1..3
    QStringList folders;
    // The dialog lists the recent folders first, then each view shortcut as "[ name ]   path", the
    // form the parsing below expects.
    for (std::size_t i = 1; i < 4; ++i)
        if (!last[i].empty()) folders << PathToQt(last[i]);
    for (int i = 1; i <= kShortcutRecords; ++i) {
        const core::FolderRecord& v = config.record().view[static_cast<std::size_t>(i)];
        if (!v.path.empty()) folders << QStringLiteral("[ %1 ]   %2").arg(TextToQt(v.name), PathToQt(v.path));
    }
    const fileops::CompanionRule companions = Companions();
    const QString copy_caption = Text("IDS_FILECOPY", "Copy file");
    int done = 0;
    // The move choice persists in the member across commands, so the next copy dialog opens with
    // the last choice.
    bool all = false, numbered = false, move = move_choice_;
    std::string folder, name;
    std::optional<Numbering> numbering;
    std::unique_ptr<QProgressDialog> progress;
    std::vector<fileops::HistoryJob> history;
    std::vector<collections::MovedFile> moves;

    for (std::size_t i = 0; i < marked.size(); ++i) {
        const std::string& path = marked[i];
        if (!all) {
            CopyDialog dialog(session_.texts(), folders, PathToQt(last[0]), PathToQt(core::FileNameOf(path)), move,
                              marked.size() - i > 1, &window_);
            const LoopAnswer a = run_copy_dialog(dialog);
            if (a == LoopAnswer::kCancel || a == LoopAnswer::kCancelAll) break;
            all = a == LoopAnswer::kOkAll;
            move = move_choice_ = dialog.move();
            numbered = dialog.numbered();
            name = TextFromQt(dialog.name());
            const std::string chosen = TextFromQt(dialog.folder_text());
            // A shortcut item is its path after "]" and three blanks.
            const std::size_t bracket = chosen.find("]   ");
            // Example: "[ Archive ]   /srv/pics" finds "]   " after the name, and bracket + 4
            // lands on "/", giving "/srv/pics". Text that does not start with "[ " is used as it
            // is.
            folder = chosen.rfind("[ ", 0) == 0 && bracket != std::string::npos ? chosen.substr(bracket + 4) : chosen;
            // Slot 0 keeps the raw text, shortcut form included, so the next dialog shows exactly
            // what was picked.
            last[0] = chosen;
            // A new text goes to the front and the oldest is dropped: with A, B, C, choosing D
            // gives D, A, B. Choosing B leaves the order alone.
            if (std::find(last.begin() + 1, last.end(), chosen) == last.end()) {
                last[3] = last[2];
                last[2] = last[1];
                last[1] = chosen;
            }
            // Written as soon as the dialog is answered, even if this picture is then cancelled.
            config.WriteLastFolders(last);
            if (!IsFolder(folder)) {
                if (ask(copy_caption,
                        Text("IDS_FOLDERNOTEXIST",
                             "The selected folder does not exist.\nDo you want to create this folder?"),
                        QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok) {
                    // When i is 0 the unsigned index wraps, and the loop's ++i brings it back to
                    // 0, so the dialog opens again for the same picture.
                    --i;
                    all = false;
                    continue;
                }
                std::error_code ec;
                // The error_code overload reports failure without throwing; nested missing folders
                // are all created.
                std::filesystem::create_directories(folder, ec);
                if (ec) {
                    ask(copy_caption, Text("IDS_FAILEDCREATEFOLDER", "Could not create folder.\nCheck permissions."),
                        QMessageBox::Ok);
                    --i;
                    all = false;
                    continue;
                }
            }
            if (numbered && !numbering) numbering.emplace(fileops::TargetNameFor(path, name));
            // A progress dialog appears only after OK All with more pictures left. Its maximum is
            // the full count and its value is the index, so it starts part way along.
            if (all && marked.size() - i > 1) {
                progress = std::make_unique<QProgressDialog>(QString(), Text("IDS_CANCEL", "Cancel"), 0,
                                                             static_cast<int>(marked.size()), &window_);
                progress->setWindowTitle(copy_caption);
                progress->setMinimumDuration(0);
            }
        }
        if (progress) {
            // Pump lets a Cancel click be processed; the cancel check comes before the next
            // transfer starts.
            if (progress->wasCanceled()) break;
            progress->setValue(static_cast<int>(i));
            progress->setLabelText(QStringLiteral("%1: %2").arg(
                move ? Text("IDS_MOVINGFILE", "Moving File") : Text("IDS_COPYINGFILE", "Copying File"),
                PathToQt(path)));
            Pump();
        }
        const std::string new_name = numbered ? numbering->Next(core::FileNameOf(path)) : name;
        fileops::TransferOptions options;
        options.companions = companions;
        std::string target;
        // The target is checked before anything is written, so a clash can be answered without a
        // half-done transfer.
        fileops::OpResult check = fileops::CheckTransfer(path, folder, new_name, options, &target);
        if (check.outcome == fileops::Outcome::kSameFile) {
            ask(copy_caption,
                Text("IDS_SAMENAMEANDFOLDER", "Cannot copy to the original location with same file name."),
                QMessageBox::Ok);
            --i;
            all = false;
            continue;
        }
        if (check.outcome == fileops::Outcome::kExists) {
            if (ask(copy_caption,
                    QStringLiteral("%1 %2\n%3")
                        .arg(PathToQt(check.subject), Text("IDS_EXISTS", "already exists!"),
                             Text("IDS_WANTTOREPLACE", "Do you want to replace it?")),
                    QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
                --i;
                all = false;
                // The progress dialog closes so the question and the dialog shown next are not
                // covered; it is created again if OK All is chosen again.
                progress.reset();
                continue;
            }
            // The replace flag applies only to this picture, since the options are rebuilt on each
            // pass.
            options.replace = true;
        }
        const fileops::OpResult r = move ? fileops::MoveFileTo(path, folder, new_name, options, &target)
                                         : fileops::CopyFileTo(path, folder, new_name, options, &target);
        if (!r.ok()) {
            // On the last picture only OK is offered and the run ends. Earlier, Yes goes on with
            // the same settings, No shows the dialog again for this picture, and Cancel stops.
            const bool last_one = i + 1 == marked.size();
            const QString failed = Text("IDS_FILECOPYFAILED",
                                        "File copy operation failed.\nCheck folder permissions. It may have readonly "
                                        "settings or disk is full.") +
                                   QStringLiteral("\n\n") + TextToQt(fileops::DescribeResult(r));
            if (last_one) {
                ask(copy_caption, failed, QMessageBox::Ok);
                break;
            }
            const auto answer = ask(copy_caption, failed, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            if (answer == QMessageBox::Cancel) break;
            if (answer == QMessageBox::No) {
                --i;
                all = false;
                progress.reset();
            }
            continue;
        }
        ++done;
        if (move) moves.push_back({path, target});
        // A moved picture carries its line itself; a copied one leaves it on the source.
        history.push_back({move ? target : path, std::string(fileops::kCopyEvent) + " " + target});
    }
    progress.reset();
    // The history is written once, after the loop, with a single time for every line.
    if (!history.empty()) fileops::AppendHistoryAll(history, Owner(), std::time(nullptr));
    if (!moves.empty() && files_moved) files_moved(moves);
    // Only a move clears the marks; copied pictures stay marked.
    if (done > 0 && move) b->UnmarkAll();
    if (done > 0) AfterChange();
    return done;
}

// ---------------------------------------------------------------- send

int FileOperations::SendMarked(int index, bool ctrl_held) {
    browse::Browser* b = browser_.browser();
    core::Configuration& config = session_.configuration();
    // Outputs are numbered from 1, matching the send-to command range.
    if (!b || index < 1 || index > kShortcutRecords) return 0;
    // The record is held by value, and request.output points at this local for the rest of the
    // call.
    const core::FolderRecord output = config.record().output[static_cast<std::size_t>(index)];
    if (output.path.empty()) return 0;
    const std::vector<std::string> marked = MarkedPaths();
    if (marked.empty()) return 0;
    // Gives both the initial move setting and whether the dialog may change it.
    const output::MoveChoice choice = output::MoveChoiceFor(output.flags, b->Current().flags, ctrl_held);
    const fileops::CompanionRule companions = Companions();
    const std::string work = config.work_folder();
    const std::string template_folder = metadata::CaptionTemplateFolder(work);
    const QString copy_caption = Text("IDS_FILECOPY", "Copy file");
    std::vector<std::string> sent;
    // The colour record is built once, and only when the output tags a profile; otherwise an empty
    // string is passed.
    const std::string colour_record =
        (output.flags & core::FolderRecord::kOutTagProfile) ? output::SendColourRecord(work) : std::string();
    std::vector<collections::MovedFile> moves;

    // An empty template name, or one that fails to load, means no template is applied.
    auto load_template = [&](const std::string& name, metadata::IptcRecord& out) {
        return !name.empty() &&
               metadata::LoadCaptionTemplate(metadata::CaptionTemplatePath(template_folder, name), out, nullptr);
    };
    // Yes and No map directly; anything else, including closing the box, counts as Cancel.
    auto replace_question = [&](const std::string& target) {
        QApplication::beep();
        const auto a = ask(copy_caption,
                           QStringLiteral("%1 %2\n%3")
                               .arg(PathToQt(target), Text("IDS_EXISTS", "already exists!"),
                                    Text("IDS_WANTTOREPLACE", "Do you want to replace it?")),
                           QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        return a == QMessageBox::Yes  ? output::ReplaceAnswer::kYes
               : a == QMessageBox::No ? output::ReplaceAnswer::kNo
                                      : output::ReplaceAnswer::kCancel;
    };

    // There are three paths. Communication without copying sends the marked paths as they are; the
    // no-question output copies in one batch with progress; otherwise each picture gets a send
    // dialog.
    if (output::CommunicationReplacesCopy(output.flags)) {
        sent = marked;
    } else if (output::QuestionOf(output.flags) == core::FolderRecord::kOutDontAsk) {
        QProgressDialog progress(QString(), Text("IDS_CANCEL", "Cancel"), 0, static_cast<int>(marked.size()), &window_);
        progress.setWindowTitle(QStringLiteral("%1: %2").arg(Text("IDS_TOFOLDER", "Copy File"), TextToQt(output.name)));
        progress.setMinimumDuration(0);
        metadata::IptcRecord caption_template;
        output::SendRunOptions options;
        options.move = choice.checked;
        options.companions = companions;
        options.owner = Owner();
        options.colour_record = colour_record;
        if ((output.flags & core::FolderRecord::kOutApplyTemplate) &&
            load_template(output.text_template, caption_template))
            options.caption_template = &caption_template;
        output::SendCallbacks callbacks;
        int step = 0;
        // step counts callbacks, not pictures, so the bar advances once for each source reported.
        callbacks.progress = [&](const std::string& source, bool move) {
            progress.setValue(step++);
            progress.setLabelText(QStringLiteral("%1: %2").arg(
                move ? Text("IDS_MOVINGFILE", "Moving File") : Text("IDS_COPYINGFILE", "Copying File"),
                PathToQt(source)));
            Pump();
        };
        callbacks.cancelled = [&] { return progress.wasCanceled(); };
        callbacks.ask_replace = replace_question;
        // The same-file case gets its own message, and an outcome that succeeded but carries a
        // reason is shown as a notice; any other outcome shows nothing here.
        callbacks.failed = [&](const std::string&, const output::SendOutcome& o) {
            if (o.code == output::kSendSameFile)
                ask(copy_caption,
                    Text("IDS_SAMENAMEANDFOLDER", "Cannot copy to the original location with same file name."),
                    QMessageBox::Ok);
            else if (o.ok())
                ask(copy_caption, PathToQt(o.target) + QStringLiteral("\n") + TextToQt(o.reason), QMessageBox::Ok);
        };
        const output::SendRunResult run = output::SendWithoutDialog(output, marked, options, callbacks);
        sent = run.sent;
        // sent_from runs parallel to sent, so index k pairs each source with where it landed.
        if (options.move)
            for (std::size_t k = 0; k < run.sent.size(); ++k) moves.push_back({run.sent_from[k], run.sent[k]});
    } else {
        // The send dialog, one picture after the other.
        std::array<QString, 3> prefixes;
        bool all = false;
        std::unique_ptr<SendDialog> kept;
        const core::QuickLists& lists = session_.quick_lists();
        const metadata::IptcFieldTable& fields = window_.caption_fields().table();
        for (std::size_t i = 0; i < marked.size(); ++i) {
            const std::string& path = marked[i];
            metadata::IptcRecord original;
            // An unreadable caption starts from an empty record, still tied to this source path.
            if (!metadata::ReadCaption(path, original)) original = metadata::IptcRecord{};
            original.source_path = path;
            SendDialogSetup setup;
            setup.output_name = TextToQt(output.name);
            setup.output_flags = output.flags;
            setup.move = choice.checked;
            setup.move_changeable = choice.changeable;
            setup.name = PathToQt(fileops::StemOf(core::FileNameOf(path)));
            setup.prefixes = prefixes;
            for (std::size_t k = 0; k < 3; ++k) {
                for (const std::string& item : lists.prefixes[k]) setup.prefix_items[k] << TextToQt(item);
                setup.separators[k] = lists.separators[k];
            }
            std::error_code ec;
            // Only direct subfolders of the output are listed; a listing error stops quietly with
            // what was found, and the names are sorted.
            for (std::filesystem::directory_iterator it(output.path, ec), end; !ec && it != end; it.increment(ec))
                if (it->is_directory(ec)) setup.subfolders << PathToQt(it->path().filename().string());
            setup.subfolders.sort();
            for (const std::string& t : metadata::ListCaptionTemplates(template_folder)) setup.templates << TextToQt(t);
            setup.chosen_template = TextToQt(output.text_template);
            for (const auto& p : fields.Priorities()) setup.priorities << TextToQt(p.label);
            setup.caption = TextToQt(metadata::IptcValueToUtf8(
                original, metadata::IptcGetField(original, metadata::kIptcCaption).value_or("")));
            // Field numbers 1 to 255 are checked; one required field missing from the original
            // marks the setup as incomplete.
            for (int d = 1; d < 256; ++d)
                if ((fields.Row(d).flags & metadata::kFieldRequired) && !metadata::IptcGetField(original, d))
                    setup.required_filled = false;
            setup.several = marked.size() - i > 1;

            std::unique_ptr<SendDialog> dialog = std::make_unique<SendDialog>(session_.texts(), setup, &window_);
            // kept is set only after a successful copy, so after OK All with a move, or before any
            // copy has succeeded, the dialog still runs for each picture.
            if (all && kept) {
                // OK All: the same prefixes, numbering and choices for the rest.
                for (int k = 0; k < 3; ++k)
                    dialog->prefix_box(k)->setEditText(kept->prefixes()[static_cast<std::size_t>(k)]);
            } else {
                const LoopAnswer a = run_send_dialog(*dialog);
                if (a == LoopAnswer::kCancelAll) break;
                // Cancel skips only this picture; Cancel All ends the loop.
                if (a == LoopAnswer::kCancel) continue;
                all = a == LoopAnswer::kOkAll;
            }
            // With the ask-name question the prefixes are not carried forward.
            if (output::QuestionOf(output.flags) != core::FolderRecord::kOutAskName) prefixes = dialog->prefixes();

            metadata::IptcRecord caption_template;
            output::CaptionChange change;
            const bool with_template = (output.flags & core::FolderRecord::kOutApplyTemplate) &&
                                       load_template(TextFromQt(dialog->chosen_template()), caption_template);
            if (with_template) change.template_ = &caption_template;
            if (output.flags & core::FolderRecord::kOutNotesAndPriority)
                change.priority = fields.PriorityCode(TextFromQt(dialog->priority()));
            change.new_file_name = fileops::TargetNameFor(path, TextFromQt(dialog->new_name()));
            std::optional<metadata::IptcRecord> changed;
            // A new caption is built only when a template or a priority applies; otherwise
            // request.caption stays null and the source's caption is left unchanged.
            if (with_template || change.priority) changed = output::ChangedCaption(original, output.flags, change);

            output::SendRequest request;
            request.output = &output;
            request.source = path;
            request.subfolder = TextFromQt(dialog->subfolder());
            request.new_name = TextFromQt(dialog->new_name());
            request.move = dialog->move();
            request.companions = companions;
            request.caption = changed ? &*changed : nullptr;
            request.colour_record = colour_record;
            output::SendOutcome o = output::SendToOutput(request);
            // A failure where the target exists is treated as a name clash. Cancel shows the
            // dialog again, No skips, and Yes retries once with overwrite.
            if (o.code == output::kSendFailed && ::access(o.target.c_str(), F_OK) == 0) {
                const output::ReplaceAnswer a = replace_question(o.target);
                if (a == output::ReplaceAnswer::kCancel) {
                    --i;
                    all = false;
                    continue;
                }
                if (a == output::ReplaceAnswer::kNo) continue;
                request.overwrite = true;
                o = output::SendToOutput(request);
                if (!o.ok()) ask(copy_caption, Text("IDS_COPYFAILED", "File copy failed"), QMessageBox::Ok);
            } else if (o.code == output::kSendSameFile) {
                ask(copy_caption,
                    Text("IDS_SAMENAMEANDFOLDER", "Cannot copy to the original location with same file name."),
                    QMessageBox::Ok);
                --i;
                all = false;
                continue;
            } else if (!o.ok() && o.code != output::kSendSourceMissing) {
                ask(copy_caption,
                    Text("IDS_COPYFAILED", "File copy failed") + QStringLiteral("\n") + TextToQt(o.reason),
                    QMessageBox::Ok);
            }
            if (!o.ok()) continue;
            if (!o.reason.empty())
                ask(copy_caption, PathToQt(o.target) + QStringLiteral("\n") + TextToQt(o.reason), QMessageBox::Ok);
            sent.push_back(o.target);
            // A moved picture gets no history line on its source and does not become the kept
            // dialog.
            if (request.move) {
                moves.push_back({path, o.target});
                continue;
            }
            const std::string event = output::SendHistoryEvent(output::kCopyLogEvent, output);
            // With a changed caption and text-to-source set, the history line joins that record
            // and the whole record is saved to the source; otherwise only the line is appended.
            if (changed && (output.flags & core::FolderRecord::kOutTextToSource)) {
                metadata::IptcRecord record = *changed;
                fileops::AddHistoryLine(record, fileops::EncodeHistoryLine(
                                                    record, fileops::HistoryText(Owner(), event, std::time(nullptr))));
                metadata::TextSave(path, record, metadata::TextSaveOptions{}, nullptr);
            } else {
                fileops::AppendHistory(path, Owner(), event, std::time(nullptr), nullptr);
            }
            kept = std::move(dialog);
        }
    }

    // A list file name is asked first; a script name is asked only when no list is written and the
    // don't-ask flag is clear. A cancelled name reaches RunCommunicationFiles as "".
    if (output.flags & core::FolderRecord::kOutCommFolder) {
        QString list_name, script_name;
        if (output.flags & core::FolderRecord::kOutWriteListFile)
            list_name = ask_file_name(Text("IDS_CREATEBATCH", "Create Batch File In Output Folder"),
                                      QString::fromLatin1(output::kDefaultListName.data()));
        else if ((output.flags & core::FolderRecord::kOutUseScript) &&
                 !(output.flags & core::FolderRecord::kOutDontAsk))
            script_name = ask_file_name(Text("IDS_USESCRIPT", "Add Filenames To Script File"),
                                        QString::fromLatin1(output::kDefaultScriptName.data()));
        const output::CommunicationResult comm =
            output::RunCommunicationFiles(output, sent, TextFromQt(list_name), TextFromQt(script_name));
        // Paths holding line ends or control characters are reported, since they were not written
        // to the file.
        if (!comm.left_out.empty()) {
            QString names;
            for (const std::string& p : comm.left_out) names += QStringLiteral("\n") + PathToQt(p);
            ask(copy_caption,
                QStringLiteral("These paths hold line ends or control characters and were left out of %1:%2")
                    .arg(PathToQt(comm.written_file), names),
                QMessageBox::Ok);
        }
        // The drop uses the image application path from the main INI file; only a drop that
        // started gets open-event history lines, one for each sent path.
        const output::LaunchResult drop = output::RunCommunicationDrop(
            output, sent,
            session_.ini().IniGetString(output::kImageAppSection, output::kImageAppPathKey, "", config.MainIniPath()),
            launcher_);
        if (drop.started) {
            std::vector<fileops::HistoryJob> opened;
            const std::string event = TextFromQt(Text("IDS_OPENLOGSTR", output::kOpenLogEvent.data()));
            for (const std::string& p : sent) opened.push_back({p, event, {}, false});
            fileops::AppendHistoryAll(opened, Owner(), std::time(nullptr));
        } else if (!drop.error.empty()) {
            ask(copy_caption, TextToQt(drop.error), QMessageBox::Ok);
        }
        // The launch step runs whether or not the drop started.
        output::RunCommunicationLaunch(output, sent, launcher_);
    }
    if (!moves.empty() && files_moved) files_moved(moves);
    // The refresh follows the output's and folder's move flags, not the move box in the dialog.
    if ((output.flags & core::FolderRecord::kOutMove) || (b->Current().flags & core::FolderRecord::kMoveOnDrag))
        AfterChange();
    // In communication-only mode this is every marked picture, since nothing was copied.
    return static_cast<int>(sent.size());
}

// ---------------------------------------------------------------- drops

void FileOperations::ToggleDropView() {
    // Toggling hides a visible view and shows a hidden one; the view is created on first use.
    if (drop_view_ && drop_view_->isVisible()) {
        drop_view_->close();
        return;
    }
    if (!drop_view_) {
        // No parent, so it is a top-level window; the destructor deletes it.
        drop_view_ = new DropView(session_.texts(), nullptr);
        drop_view_->build_drop = [this](const std::string& path, bool direct) { return DropRecordFor(path, direct); };
        drop_view_->direct = [this] { return DropsDirectly(); };
        drop_view_->dropped = [this](const std::string& path) { DirectDropDone(path); };
    }
    // Reloaded from the marked set each time it is shown.
    drop_view_->Reload(MarkedPaths());
    drop_view_->show();
    drop_view_->raise();
}

std::string FileOperations::DropRecordFor(const std::string& path, bool direct) {
    const core::ConfigurationRecord& r = session_.configuration().record();
    output::DropSettings settings;
    settings.drop_template_path = r.drop_template;
    settings.quick_drop = (r.options2 & core::ConfigurationRecord::kQuickDrop) != 0;
    settings.convert_text = (r.options & output::kDropConvertTextOption) != 0;
    settings.owner = Owner();
    // The quick drop ring is made once, in the configured thumbnail folder or the default one when
    // none is set, and reused for later drops.
    if (!quick_drop_)
        quick_drop_ = std::make_unique<output::QuickDropRing>(output::QuickDropFolder(
            r.thumbnail_folder.empty() ? session_.configuration().DefaultThumbnailFolder() : r.thumbnail_folder));
    std::optional<output::DropPicture> picture = output::ReadDropPicture(path);
    // An unreadable picture gives an empty record.
    if (!picture) return std::string();
    return output::BuildDropFor(*picture, direct, settings, quick_drop_.get()).record;
}

bool FileOperations::DropsDirectly() {
    browse::Browser* b = browser_.browser();
    return b && (b->Current().flags & core::FolderRecord::kDragToLayout) != 0;
}

void FileOperations::DirectDropDone(const std::string& path) {
    fileops::AppendHistory(path, Owner(), TextFromQt(Text("IDS_QXPDROPSTR", "QuarkXPress Drop Done")),
                           std::time(nullptr), nullptr);
}

QMimeData* FileOperations::DragData(const std::vector<std::string>& paths) {
    const bool direct = DropsDirectly();
    // The record is built for the first path only; an empty list gives an empty record.
    return MakeDropMimeData(paths, paths.empty() ? std::string() : DropRecordFor(paths.front(), direct), direct);
}

void FileOperations::DragFromView(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    const bool direct = DropsDirectly();
    const Qt::DropAction action = run_drag(DragData(paths));
    // IgnoreAction means the drop was refused or cancelled. A history line is written only for a
    // direct drop, and only on the first path.
    if (action != Qt::IgnoreAction && direct) DirectDropDone(paths.front());
}

void FileOperations::HandleRequest(int code, const QStringList& strings) {
    // Codes other than the drop record, and requests with fewer than two strings, are ignored.
    // strings[0] is the picture and strings[1] is where the record goes.
    if (code != platform::request::kDropRecord || strings.size() < 2) return;
    // Another program asks for the record of a picture, written to its result path.
    const std::string source = PathFromQt(strings[0]);
    const std::string result = PathFromQt(strings[1]);
    const std::optional<output::DropPicture> picture = output::ReadDropPicture(source);
    if (!picture) return;
    const core::ConfigurationRecord& r = session_.configuration().record();
    output::DropSettings settings;
    settings.drop_template_path = r.drop_template;
    settings.convert_text = (r.options & output::kDropConvertTextOption) != 0;
    settings.owner = Owner();
    // Built as an indirect drop without the quick drop ring or the quick-drop setting, unlike
    // DropRecordFor.
    output::WriteDropFile(result, output::BuildDropFor(*picture, false, settings, nullptr).record);
}

FileOperations* AttachFileOperations(MainWindow& window, FolderBrowser& browser, ThumbnailBrowsing& thumbs,
                                     core::Session& session) {
    // The window becomes the parent, so the caller need not delete the returned object.
    return new FileOperations(window, browser, thumbs, session);
}

}  // namespace kavio::shell
