/*
 * Connects the album commands to the main window: two registered commands, album rows under the
 * folder panel with their context menu, and the modal albums dialog. Every action gets the album
 * store through Store(), which follows the project folder and reloads albums another client
 * changed on disk. After any dialog or editor has been open, the album is looked up again by name,
 * because a reload may have moved or removed it. Changes emit albumsChanged, which rebuilds the
 * panel rows. AttachAlbums supplies edit_text and apply_text; without them, editing and copying
 * album text are not offered.
 */
#include "shell/album_commands.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QRadioButton>
#include <QVBoxLayout>
#include <filesystem>

#include "browse/browser.h"
#include "collections/album_moves.h"
#include "core/configuration.h"
#include "core/startup.h"
#include "core/ui_texts.h"
#include "search/index_view.h"
#include "metadata/caption_merge.h"
#include "metadata/iptc_record.h"
#include "platform/atomic_file.h"
#include "shell/album_dialogs.h"
#include "shell/caption_editing.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/question_box.h"
#include "shell/text_convert.h"

namespace kavio::shell {

namespace {

namespace col = kavio::collections;

// The browser record that album contents are shown in; whether it is current decides if an album
// is already on screen.
constexpr int kListView = int(core::ConfigurationRecord::kListViewRecord);
const QString kAlbumsTitle = QStringLiteral("Albums");

// The error_code overload makes a path that cannot be checked read as missing instead of throwing.
bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

}  // namespace

// kAlbums is enabled only while a configuration is loaded; kAddToAlbum also needs at least one
// marked image in the current browser.
AlbumCommands::AlbumCommands(MainWindow& window, FolderBrowser& folders, core::Session& session)
    : QObject(&window), window_(window), folders_(folders), session_(session) {
    window_.commands().Register(
        core::cmd::kAlbums, this, [this] { Administer(); }, [this] { return session_.configuration().loaded(); });
    window_.commands().Register(
        core::cmd::kAddToAlbum, this, [this] { AddMarkedWithDialog(&window_); },
        [this] {
            // Without a loaded configuration the browser is not consulted at all, so the command
            // stays disabled.
            const browse::Browser* b = session_.configuration().loaded() ? folders_.browser() : nullptr;
            return b && b->MarkedCount() > 0;
        });

    QListWidget* panel = window_.folderPanel();
    connect(panel, &QListWidget::itemClicked, this, &AlbumCommands::OnPanelItem);
    connect(panel, &QListWidget::itemActivated, this, &AlbumCommands::OnPanelItem);
    // Only album rows carry kAlbumRole data; the bold header row does not, so right-clicking it
    // shows no menu.
    connect(panel, &QListWidget::customContextMenuRequested, this, [this, panel](const QPoint& pos) {
        QListWidgetItem* item = panel->itemAt(pos);
        if (!item || !item->data(kAlbumRole).isValid()) return;
        col::AlbumStore* store = Store();
        if (!store) return;
        // The row's name is looked up again because Store() may just have reloaded the albums in a
        // different order.
        const int index = store->Find(TextFromQt(item->data(kAlbumRole).toString()));
        if (index < 0) return;
        const browse::Browser* b = folders_.browser();
        QMenu menu;
        QAction* show = menu.addAction(QStringLiteral("Show"));
        QAction* add = menu.addAction(QStringLiteral("Add marked images"));
        add->setEnabled(b && b->MarkedCount() > 0);
        QAction* remove = menu.addAction(QStringLiteral("Remove marked images"));
        remove->setEnabled(add->isEnabled());
        QAction* missing = menu.addAction(QStringLiteral("Remove missing images"));
        menu.addSeparator();
        QAction* admin = menu.addAction(QStringLiteral("Albums..."));
        // exec blocks until the menu closes and gives null when it is dismissed, so none of the
        // branches below runs.
        QAction* chosen = menu.exec(panel->viewport()->mapToGlobal(pos));
        if (chosen == show) ShowAlbum(index);
        else if (chosen == add) AddMarked(index, &window_);
        else if (chosen == remove) RemoveMarked(index, &window_);
        else if (chosen == missing) RemoveMissing(index, &window_);
        else if (chosen == admin) Administer();
    });
    // The folder records are listed anew on every change; the albums follow them.
    connect(&window_, &MainWindow::panelsRefreshed, this, &AlbumCommands::FillPanel);
    // Every album change rebuilds the panel rows, so the shown counts and names follow the store.
    connect(this, &AlbumCommands::albumsChanged, this, &AlbumCommands::FillPanel);
    FillPanel();
}

AlbumCommands::~AlbumCommands() = default;

// Returns the album store for the current project location, or null when no configuration is
// loaded or the user gives up choosing a folder. A store is rebuilt when the folder changed and
// reloaded only when it changed on disk. When loading fails because the folder is missing, the
// user is asked for another folder and the loop tries again with it.
col::AlbumStore* AlbumCommands::Store() {
    core::Configuration& config = session_.configuration();
    if (!config.loaded()) return nullptr;
    for (;;) {
        // Derived on every pass because a later pass may have put a newly picked folder in
        // project_location.
        const std::string folder = col::AlbumsFolderFor(config.record().project_location, session_.paths().work_folder);
        // The default folder is made on first use; a chosen one must be there already.
        if (config.record().project_location.empty()) platform::MakeFolders(folder);
        if (!store_ || store_->folder() != folder) {
            store_ = std::make_unique<col::AlbumStore>(folder);
            if (store_->LoadAlbums()) return store_.get();
        } else if (!store_->ChangedOnDisk() || store_->LoadAlbums()) {
            return store_.get();
        }
        // Errors other than a missing folder still give the store, so callers can report
        // store->error() themselves.
        if (store_->code() != col::AlbumError::FolderMissing) return store_.get();
        // Dropped so the next pass builds a fresh store for the newly picked folder.
        store_.reset();
        // A chosen folder that has gone: ask for another one until it can be listed.
        QMessageBox::warning(&window_, kAlbumsTitle, TextToQt(session_.texts().UiText("IDS_NOPROJECTFOLDER")));
        const QString picked = QFileDialog::getExistingDirectory(
            &window_, TextToQt(session_.texts().UiText("IDS_SELECTPROJPATH")), PathToQt(session_.paths().work_folder));
        // Cancelling, or a path of kPathSize characters or more, ends the loop with no store. A
        // picked folder is not created; only the default one is.
        if (picked.isEmpty() || PathFromQt(picked).size() >= core::ConfigurationRecord::kPathSize) return nullptr;
        config.record().project_location = PathFromQt(picked);
    }
}

void AlbumCommands::Tell(QWidget* parent, const QString& title, const std::string& text) {
    QMessageBox::warning(parent, title, TextToQt(text));
}

// Shows the name dialog until CheckNewName accepts the name, or returns none on Cancel.
// except_index lets a rename keep the album's own name; it is -1 for new albums.
std::optional<std::string> AlbumCommands::AskName(QWidget* parent, const QString& title, const std::string& start,
                                                  int except_index) {
    col::AlbumStore* store = Store();
    if (!store) return std::nullopt;
    std::string name = start;
    for (;;) {
        AlbumNameDialog ask(title, TextToQt(name), parent);
        if (ask.exec() != QDialog::Accepted) return std::nullopt;
        name = TextFromQt(ask.name()->text());
        if (store->CheckNewName(name, except_index)) return name;
        switch (store->code()) {
            case col::AlbumError::InvalidName: {
                // OK asks again with the corrected name; Cancel gives up.
                const auto answer = QMessageBox::warning(parent, QStringLiteral("Album Name is not valid"),
                                                         QStringLiteral("The characters \"*/\\><|? are illegal!"),
                                                         QMessageBox::Ok | QMessageBox::Cancel);
                if (answer != QMessageBox::Ok) return std::nullopt;
                // The next dialog starts from the cleaned name, so the user sees what the invalid
                // characters became.
                name = col::CleanAlbumName(name);
                break;
            }
            // A duplicate shows the same name again so the user can change it.
            case col::AlbumError::Duplicate:
                QMessageBox::warning(parent, QStringLiteral("New"),
                                     QStringLiteral("Album %1 already exists!").arg(TextToQt(name)));
                break;
            // Any other error is reported and the dialog opens again.
            default: Tell(parent, kAlbumsTitle, store->error()); break;
        }
    }
}

// Returns the new album's index in the store's order after the change, or -1 on cancel or failure.
int AlbumCommands::NewAlbum(QWidget* parent) {
    const std::optional<std::string> name = AskName(parent, kAlbumsTitle, {}, -1);
    if (!name) return -1;
    col::AlbumStore* store = Store();
    if (!store || !store->NewAlbum(*name)) {
        if (store) Tell(parent, kAlbumsTitle, store->error());
        return -1;
    }
    emit albumsChanged();
    return store->Find(*name);
}

bool AlbumCommands::RenameAlbum(int index, QWidget* parent) {
    col::AlbumStore* store = Store();
    // The default album can be neither renamed nor removed, and the index must be inside the album
    // list.
    if (!store || index < 0 || index >= int(store->albums().size()) || index == store->DefaultIndex()) return false;
    const std::string old = store->albums()[std::size_t(index)].name;
    const std::optional<std::string> name = AskName(parent, kAlbumsTitle, old, index);
    if (!name) return false;
    // The dialog was open a while: another client may have changed the albums.
    store = Store();
    // -1 when the album has gone while the dialog was open; the rename is then not tried.
    const int now = store ? store->Find(old) : -1;
    if (now < 0 || !store->RenameAlbum(now, *name)) {
        if (store) Tell(parent, kAlbumsTitle, store->error());
        return false;
    }
    // Keeps shown_ on the album in the list view, so clicking its renamed row does not show it
    // again.
    if (shown_ == old) shown_ = *name;
    emit albumsChanged();
    return true;
}

bool AlbumCommands::RemoveAlbum(int index, QWidget* parent) {
    col::AlbumStore* store = Store();
    if (!store || index < 0 || index >= int(store->albums().size()) || index == store->DefaultIndex()) return false;
    const std::string name = store->albums()[std::size_t(index)].name;
    if (AskQuestion(parent, session_.texts(), kAlbumsTitle, QStringLiteral("Remove Album : %1?").arg(TextToQt(name)),
                    false) != QMessageBox::Yes)
        return false;
    // The question box was open a while, so the store is fetched again and the album found by
    // name.
    store = Store();
    const int now = store ? store->Find(name) : -1;
    if (now < 0 || !store->RemoveAlbum(now)) {
        if (store) Tell(parent, kAlbumsTitle, store->error());
        return false;
    }
    // Cleared so a later album with the same name is not taken for the one on screen.
    if (shown_ == name) shown_.clear();
    emit albumsChanged();
    return true;
}

// Adds the browser's marked images to the album and returns how many were added, or -1 on failure.
// paths receives the added files; with offer_text they are offered the album text.
int AlbumCommands::AddMarked(int index, QWidget* parent, bool offer_text) {
    col::AlbumStore* store = Store();
    browse::Browser* b = folders_.browser();
    if (!store || !b || index < 0 || index >= int(store->albums().size())) return -1;
    int added = 0;
    std::vector<std::string> paths;
    if (!store->AddMarkedToAlbum(index, b->marked(), &added, &paths)) {
        Tell(parent, kAlbumsTitle, store->error());
        return -1;
    }
    const std::string name = store->albums()[std::size_t(index)].name;
    window_.statusLine()->SetMessage(QStringLiteral("%1 images added to %2").arg(added).arg(TextToQt(name)));
    emit albumsChanged();
    if (offer_text && !paths.empty()) {
        // Emitting albumsChanged has just refilled the panel through Store(), which may have
        // reloaded the albums, so the index is found again by name.
        store = Store();
        if (const int now = store ? store->Find(name) : -1; now >= 0) OfferAlbumText(now, paths, parent);
    }
    return added;
}

// Asks whether to copy the album text, lets the user edit it, writes it into the added images with
// the album's copy options, and keeps the edited text as the album caption. Returns how many
// images were written.
int AlbumCommands::OfferAlbumText(int index, const std::vector<std::string>& added, QWidget* parent) {
    col::AlbumStore* store = Store();
    if (!store || !edit_text || !apply_text || added.empty() || index < 0 || index >= int(store->albums().size()))
        return 0;
    if (AskQuestion(parent, session_.texts(), QStringLiteral("Album Text"),
                    QStringLiteral("Do you want to copy the project text\nto the new images?"),
                    false) != QMessageBox::Yes)
        return 0;
    const std::string name = store->albums()[std::size_t(index)].name;
    const std::optional<std::string> text = edit_text(store->albums()[std::size_t(index)].caption, parent);
    if (!text) return 0;
    // The editor was open a while: another client may have changed the albums.
    store = Store();
    const int now = store ? store->Find(name) : -1;
    if (now < 0) return 0;
    const int written = apply_text(added, *text, store->albums()[std::size_t(now)].copy_options);
    col::AlbumHeader& h = store->album(now);
    // The headers are saved only when the edited text differs from the stored caption.
    if (h.caption != *text) {
        h.caption = *text;
        h.changed = true;
        if (!store->SaveAlbumHeaders()) Tell(parent, kAlbumsTitle, store->error());
    }
    window_.statusLine()->SetMessage(
        QStringLiteral("The album text was copied to %1 of %2 images.").arg(written).arg(added.size()));
    return written;
}

// Offers the existing albums, except the default one, or a new name. A new name goes through the
// same checks as album creation before the album is made. The marked images are then added to the
// album found by name, and the added count is returned, or -1.
int AlbumCommands::AddMarkedWithDialog(QWidget* parent) {
    col::AlbumStore* store = Store();
    if (!store) return -1;
    std::vector<std::string> others;
    for (std::size_t i = 0; i < store->albums().size(); ++i)
        if (int(i) != store->DefaultIndex()) others.push_back(store->albums()[i].name);
    AddToAlbumDialog dialog(others, parent);
    if (dialog.exec() != QDialog::Accepted) return -1;
    std::string name = dialog.Choice();
    if (dialog.to_new()) {
        store = Store();
        if (!store) return -1;
        // A name that passes needs no dialog; a failing one reopens the name dialog with the typed
        // text.
        if (!store->CheckNewName(name)) {
            // The checks of album creation, with the name as typed to start from.
            const std::optional<std::string> fixed = AskName(parent, kAlbumsTitle, name, -1);
            if (!fixed) return -1;
            name = *fixed;
        }
        if (!store->NewAlbum(name)) {
            Tell(parent, kAlbumsTitle, store->error());
            return -1;
        }
        emit albumsChanged();
    }
    store = Store();
    const int index = store ? store->Find(name) : -1;
    return index < 0 ? -1 : AddMarked(index, parent);
}

// Removes the marked images' paths from the album and returns how many were removed, or -1 on
// failure.
int AlbumCommands::RemoveMarked(int index, QWidget* parent) {
    col::AlbumStore* store = Store();
    browse::Browser* b = folders_.browser();
    if (!store || !b || index < 0 || index >= int(store->albums().size())) return -1;
    std::vector<std::string> paths;
    for (const browse::MarkedItem& item : b->marked().Items()) paths.push_back(item.path);
    int removed = 0;
    if (!store->RemoveFromAlbum(index, paths, &removed)) {
        Tell(parent, kAlbumsTitle, store->error());
        return -1;
    }
    emit albumsChanged();
    return removed;
}

int AlbumCommands::RemoveMissing(int index, QWidget* parent) {
    col::AlbumStore* store = Store();
    if (!store || index < 0 || index >= int(store->albums().size())) return -1;
    int removed = 0;
    if (!store->RemoveMissingFromAlbum(index, &removed)) {
        Tell(parent, kAlbumsTitle, store->error());
        return -1;
    }
    emit albumsChanged();
    return removed;
}

// Applies file moves to the members of every album and returns how many members changed. A failing
// album is reported, and the remaining albums are still processed.
int AlbumCommands::FollowMoves(const std::vector<col::MovedFile>& moves) {
    col::AlbumStore* store = Store();
    if (!store || moves.empty()) return 0;
    int followed = 0;
    for (int index = 0; index < int(store->albums().size()); ++index) {
        int changed = 0;
        if (!col::FollowMovedMembers(*store, index, moves, false, &changed)) {
            Tell(&window_, kAlbumsTitle, store->error());
            continue;
        }
        followed += changed;
    }
    // The panel is rebuilt only when some member changed.
    if (followed > 0) emit albumsChanged();
    return followed;
}

// Lets the user edit the album text and then choose its two copy options, preset from the album's
// bits. Accepting both stores the caption and the new bits in the album header. Cancelling either
// dialog changes nothing.
bool AlbumCommands::EditText(int index, QWidget* parent) {
    col::AlbumStore* store = Store();
    if (!store || !edit_text || index < 0 || index >= int(store->albums().size())) return false;
    const std::string name = store->albums()[std::size_t(index)].name;
    const std::optional<std::string> text = edit_text(store->albums()[std::size_t(index)].caption, parent);
    if (!text) return false;

    // The two copy-text choices, preset from the album's bits.
    const std::uint32_t bits = store->albums()[std::size_t(index)].copy_options;
    // The widgets end up owned by ask through their layouts and group boxes. The radio buttons in
    // each group box share a parent, so each pair is exclusive.
    QDialog ask(parent);
    ask.setWindowTitle(QStringLiteral("Copy Text"));
    auto* layout = new QVBoxLayout(&ask);
    auto* filled = new QGroupBox(QStringLiteral("Fields with text"));
    auto* replace = new QRadioButton(QStringLiteral("Replace previous content"));
    auto* add = new QRadioButton(QStringLiteral("Add to previous content"));
    (bits & col::kAlbumReplaceContent ? replace : add)->setChecked(true);
    auto* filled_layout = new QVBoxLayout(filled);
    filled_layout->addWidget(replace);
    filled_layout->addWidget(add);
    auto* empty = new QGroupBox(QStringLiteral("Empty fields"));
    auto* clear = new QRadioButton(QStringLiteral("Clear field"));
    auto* keep = new QRadioButton(QStringLiteral("Keep previous content"));
    (bits & col::kAlbumClearEmptyFields ? clear : keep)->setChecked(true);
    auto* empty_layout = new QVBoxLayout(empty);
    empty_layout->addWidget(clear);
    empty_layout->addWidget(keep);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, &ask, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &ask, &QDialog::reject);
    layout->addWidget(filled);
    layout->addWidget(empty);
    layout->addWidget(buttons);
    if (ask.exec() != QDialog::Accepted) return false;

    store = Store();
    const int now = store ? store->Find(name) : -1;
    if (now < 0) return false;
    col::AlbumHeader& h = store->album(now);
    h.caption = *text;
    // Rebuilt from the checked buttons; for example, Replace and Keep give kAlbumReplaceContent
    // alone, so only the two known bits survive.
    h.copy_options = (replace->isChecked() ? col::kAlbumReplaceContent : 0u) |
                     (clear->isChecked() ? col::kAlbumClearEmptyFields : 0u);
    h.changed = true;
    if (!store->SaveAlbumHeaders()) {
        Tell(parent, kAlbumsTitle, store->error());
        return false;
    }
    emit albumsChanged();
    return true;
}

// Scans from the roots chosen in the dialog (HOME is offered as a start) and adds the images found
// to the default album. The program's thumbnail and preview folders and the paths of the view
// records are passed along with the options. Returns false on cancel of the dialog or failure.
bool AlbumCommands::ScanDisks(QWidget* parent) {
    col::AlbumStore* store = Store();
    if (!store) return false;
    std::vector<std::string> roots;
    if (const char* home = std::getenv("HOME"); home && *home) roots.emplace_back(home);
    ScanDisksDialog dialog(roots, parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    col::DiskScanOptions options = dialog.Options();
    const core::Configuration& config = session_.configuration();
    options.program_image_folders = {session_.paths().thumbnail_folder, session_.paths().preview_folder};
    // The loop starts at 1, so view record 0 is not passed as a shortcut folder.
    for (std::size_t i = 1; i < config.record().view.size(); ++i)
        if (!config.record().view[i].path.empty()) options.shortcut_folders.push_back(config.record().view[i].path);

    // A range of 0 to 0 makes the progress dialog a busy indicator with no percentage.
    QProgressDialog progress(QString(), QStringLiteral("Cancel"), 0, 0, parent);
    progress.setWindowTitle(kAlbumsTitle);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.show();
    // Called during the scan: it updates the label and processes events so Cancel can be pressed.
    // Returning false asks the scan to stop.
    options.progress = [&progress](const std::string& folder, int found) {
        progress.setLabelText(QStringLiteral("Scanning disk %1 : %2 Images found!").arg(PathToQt(folder)).arg(found));
        QCoreApplication::processEvents();
        return !progress.wasCanceled();
    };
    window_.SetLongOperation(true);
    col::DiskScanResult result;
    store = Store();
    // The scan needs a default album; without one it counts as a failure and store->error() is
    // reported.
    const bool ok =
        store && store->DefaultIndex() >= 0 && col::ScanDisksIntoAlbum(*store, store->DefaultIndex(), options, result);
    window_.SetLongOperation(false);
    progress.close();
    if (!ok) {
        if (store) Tell(parent, kAlbumsTitle, store->error());
        return false;
    }
    QString message = QStringLiteral("%1 images found, %2 added to %3.")
                          .arg(result.found)
                          .arg(result.added)
                          .arg(TextToQt(store->albums()[std::size_t(store->DefaultIndex())].name));
    // The notes tell the user when the member limit or a cancel cut the scan short.
    if (result.capped) message += QStringLiteral(" The album holds at most %1 images.").arg(col::kMaxScanMembers);
    if (result.cancelled) message += QStringLiteral(" The scan was cancelled.");
    window_.statusLine()->SetMessage(message);
    emit albumsChanged();
    return true;
}

// Lists the album's members in the index view, turns the list-view record into the album, selects
// it, and then checks for missing members. The record's name is cut to kNameSize - 1 characters,
// and its window start is reset to 0.
bool AlbumCommands::ShowAlbum(int index) {
    col::AlbumStore* store = Store();
    browse::Browser* b = folders_.browser();
    if (!store || !b || !folders_.index_view() || index < 0 || index >= int(store->albums().size())) return false;
    const col::AlbumHeader& h = store->albums()[std::size_t(index)];
    const int order = session_.configuration().record().sort_order;
    // The member list is requested with the flag set unless the configured sort order is by name,
    // ascending or descending.
    const bool by_name = order == browse::kSortNameAscending || order == browse::kSortNameDescending;
    // Members written by other clients in their own path form are shown through the alias table.
    std::function<std::string(const std::string&)> map_path;
    // Paths are mapped only when the alias table has lines; otherwise map_path stays empty.
    if (col::AliasTable aliases = store->LoadAliases(); !aliases.lines.empty())
        map_path = [aliases = std::move(aliases)](const std::string& path) { return aliases.Map(path); };
    folders_.index_view()->ShowResult(store->ListPath(index, !by_name), store->folder(), std::move(map_path));
    core::FolderRecord& list_view = b->Record(kListView);
    list_view.name = h.name.substr(0, core::FolderRecord::kNameSize - 1);
    list_view.window_start = 0;
    shown_ = h.name;
    folders_.Select(kListView);
    window_.SetTitleFolder(TextToQt(h.name));
    CheckMissing(index);
    return true;
}

// Walks the album's members and handles the first missing one that needs an answer. Relocated
// members are skipped silently, and Leave stops the walk. Otherwise the user is asked: Yes picks a
// new folder, No removes all missing images, and Cancel is passed to the flow. Only a successful
// relocation lets the walk go on; every other answer ends it. Nothing runs once the flow's
// stop_asking is set.
void AlbumCommands::CheckMissing(int index) {
    col::AlbumStore* store = Store();
    if (!store || missing_.stop_asking) return;
    const std::string name = store->albums()[std::size_t(index)].name;
    search::PathList members;
    if (!store->LoadMembers(index, members)) return;
    bool changed = false;
    for (const search::PathItem& item : members.items()) {
        const std::string path = item.Path();
        // Members whose file exists, or that IsMemberMissing does not count as missing, are
        // skipped.
        if (FileExists(path) || !col::IsMemberMissing(path)) continue;
        const col::MissingMemberFlow::Step step = missing_.OnMissing(*store, index, path);
        if (step == col::MissingMemberFlow::Step::Relocated) {
            changed = true;
            continue;
        }
        if (step == col::MissingMemberFlow::Step::Leave) break;
        const QString text =
            QStringLiteral("%1\n%2\n%3\n\n%4")
                .arg(QStringLiteral("An image in the Album can not be found. It could have been moved or deleted. If "
                                    "the image has been moved you can select the new location to keep the image in "
                                    "the Album."),
                     QStringLiteral("Do you want to select the location of image :"), PathToQt(path),
                     QStringLiteral("Selecting No will remove all missing images from the Album."));
        const auto answer = AskQuestion(&window_, session_.texts(), QStringLiteral("Can not show images!"), text, true);
        if (answer == QMessageBox::Yes) {
            // pick_relocation_folder is used when set; otherwise a directory dialog asks. An empty
            // folder, such as a cancelled dialog, ends the walk.
            const std::string folder = pick_relocation_folder
                                           ? pick_relocation_folder(path)
                                           : PathFromQt(QFileDialog::getExistingDirectory(
                                                 &window_, QStringLiteral("Select the new location")));
            if (!folder.empty() && missing_.AnswerYes(*store, index, path, folder)) {
                changed = true;
                continue;
            }
            break;
        }
        if (answer == QMessageBox::No) {
            int removed = 0;
            if (!missing_.AnswerNo(*store, index, &removed)) Tell(&window_, kAlbumsTitle, store->error());
            changed = changed || removed > 0;
        } else {
            missing_.AnswerCancel();
        }
        break;
    }
    // The browser is refreshed and the panel rebuilt only when a member was relocated or removed.
    if (changed) {
        folders_.Refresh();
        emit albumsChanged();
    }
}

// Removes the album rows and header of the last fill, then adds a bold header and one row per
// album with its member count.
void AlbumCommands::FillPanel() {
    QListWidget* panel = window_.folderPanel();
    // Album rows are rebuilt from scratch: drop the ones of the last fill.
    for (int i = panel->count() - 1; i >= 0; --i)
        if (panel->item(i)->data(kAlbumRole).isValid() || panel->item(i)->data(kAlbumRole + 1).isValid())
            delete panel->takeItem(i);
    if (!session_.configuration().loaded()) return;
    // Only an existing albums folder is listed here; creating one waits for the first album command.
    const std::string folder =
        col::AlbumsFolderFor(session_.configuration().record().project_location, session_.paths().work_folder);
    // Checking first also keeps a refill from creating the default folder, or from starting
    // Store()'s prompt for a folder that has gone.
    if (!FileExists(folder)) return;
    col::AlbumStore* store = Store();
    if (!store) return;
    auto* head = new QListWidgetItem(kAlbumsTitle, panel);
    // The header is marked with kAlbumRole + 1, so the next fill removes it too without taking it
    // for an album.
    head->setData(kAlbumRole + 1, true);
    // Enabled but not selectable, so the header cannot be chosen as an album.
    head->setFlags(Qt::ItemIsEnabled);
    QFont bold = head->font();
    bold.setBold(true);
    head->setFont(bold);
    for (const col::AlbumHeader& h : store->albums()) {
        auto* item = new QListWidgetItem(QStringLiteral("  %1 (%2)").arg(TextToQt(h.name)).arg(h.count), panel);
        // The album name is stored in the row; clicks and the context menu look the album up by
        // it.
        item->setData(kAlbumRole, TextToQt(h.name));
        item->setToolTip(TextToQt(h.description.empty() ? h.name : h.description));
    }
}

// Clicking the album already shown while the list view is current does nothing; any other album
// row is shown. A name no longer found gives -1, which ShowAlbum rejects.
void AlbumCommands::OnPanelItem(QListWidgetItem* item) {
    if (!item || !item->data(kAlbumRole).isValid()) return;
    const std::string name = TextFromQt(item->data(kAlbumRole).toString());
    if (name == shown_ && folders_.browser() && folders_.browser()->current_record() == kListView) return;
    col::AlbumStore* store = Store();
    if (store) ShowAlbum(store->Find(name));
}

// Does nothing unless the albums dialog is open. The rows list name, count and whether each album
// is the default, in store order, and the marked count is updated too.
void AlbumCommands::RefillDialog(int select) {
    if (!dialog_) return;
    col::AlbumStore* store = Store();
    std::vector<AlbumsDialog::Row> rows;
    if (store)
        for (std::size_t i = 0; i < store->albums().size(); ++i)
            rows.push_back({store->albums()[i].name, store->albums()[i].count, int(i) == store->DefaultIndex()});
    dialog_->Refill(rows, select);
    const browse::Browser* b = folders_.browser();
    dialog_->SetMarkedCount(b ? b->MarkedCount() : 0);
}

// Runs the modal albums dialog. dialog_ points at it only while it is open, so RefillDialog has a
// target. The lambdas capture the dialog by reference; that holds because it outlives exec and the
// connections end with it.
void AlbumCommands::Administer() {
    if (!Store()) return;
    AlbumsDialog dialog(&window_);
    dialog_ = &dialog;
    dialog.text_button()->setVisible(bool(edit_text));
    RefillDialog(0);
    // Empty when no row is selected or the row is outside the current albums.
    auto selected_name = [&dialog, this]() -> std::string {
        col::AlbumStore* store = Store();
        const int i = dialog.Selected();
        return store && i >= 0 && i < int(store->albums().size()) ? store->albums()[std::size_t(i)].name
                                                                  : std::string();
    };
    // Every action looks the album up again by name: a reload may have reordered them.
    auto act = [this, &dialog, selected_name](auto&& work) {
        const std::string name = selected_name();
        col::AlbumStore* store = Store();
        if (name.empty() || !store) return;
        // Find gives -1 when the album has gone; each command rejects a negative index.
        work(store->Find(name));
        store = Store();
        // The same album is selected again by name after the work, or row 0 when it has gone.
        RefillDialog(store ? std::max(0, store->Find(name)) : 0);
    };
    connect(dialog.show_button(), &QPushButton::clicked, &dialog, [&] {
        const std::string name = selected_name();
        col::AlbumStore* store = Store();
        if (!store || name.empty()) return;
        // The dialog closes before the album is shown in the main window.
        dialog.accept();
        ShowAlbum(store->Find(name));
    });
    connect(dialog.new_button(), &QPushButton::clicked, &dialog, [&] {
        const int index = NewAlbum(&dialog);
        if (index >= 0) RefillDialog(index);
    });
    connect(dialog.rename_button(), &QPushButton::clicked, &dialog, [&] {
        // Dialog rows are filled in store order, so the selected row is used as the album index.
        const int row = dialog.Selected();
        if (RenameAlbum(row, &dialog)) RefillDialog(row);
    });
    connect(dialog.remove_button(), &QPushButton::clicked, &dialog, [&] {
        const int row = dialog.Selected();
        // Selects the row above the removed one, or row 0; for example, removing row 3 selects row
        // 2.
        if (RemoveAlbum(row, &dialog)) RefillDialog(std::max(0, row - 1));
    });
    connect(dialog.add_marked_button(), &QPushButton::clicked, &dialog,
            [&] { act([&](int index) { AddMarked(index, &dialog, true); }); });
    connect(dialog.remove_marked_button(), &QPushButton::clicked, &dialog, [&] {
        act([&](int index) {
            // The browser is refreshed only when the changed album is the one on screen.
            if (RemoveMarked(index, &dialog) > 0 && shown_ == selected_name()) folders_.Refresh();
        });
    });
    connect(dialog.remove_missing_button(), &QPushButton::clicked, &dialog, [&] {
        act([&](int index) {
            if (RemoveMissing(index, &dialog) > 0 && shown_ == selected_name()) folders_.Refresh();
        });
    });
    connect(dialog.text_button(), &QPushButton::clicked, &dialog,
            [&] { act([&](int index) { EditText(index, &dialog); }); });
    connect(dialog.scan_button(), &QPushButton::clicked, &dialog, [&] {
        ScanDisks(&dialog);
        RefillDialog(dialog.Selected());
    });
    dialog.exec();
    dialog_ = nullptr;
}

// Creates the album commands, owned by the window through their QObject parent. With caption
// editing, the album text is kept as an IPTC stream: edit_text loads it into a record for the
// editor and writes the result back. apply_text merges it into the images.
AlbumCommands* AttachAlbums(MainWindow& window, FolderBrowser& folders, core::Session& session,
                            CaptionEditing* captions) {
    auto* albums = new AlbumCommands(window, folders, session);
    if (captions) {
        albums->edit_text = [captions](const std::string& caption, QWidget*) -> std::optional<std::string> {
            metadata::IptcRecord start;
            if (!caption.empty()) metadata::IptcLoadStream(start, caption);
            const std::optional<metadata::IptcRecord> edited =
                captions->EditLooseText(start, QStringLiteral("Album Text"));
            if (!edited) return std::nullopt;
            return metadata::IptcFileStream(*edited);
        };
        albums->apply_text = [captions](const std::vector<std::string>& paths, const std::string& caption,
                                        std::uint32_t copy_options) {
            metadata::IptcRecord text;
            if (!caption.empty()) metadata::IptcLoadStream(text, caption);
            metadata::MergeOptions options;
            // For example, copy_options 0 gives add true and clear false: text is added to filled
            // fields, and empty fields keep their content.
            options.add = (copy_options & col::kAlbumReplaceContent) == 0;
            options.clear = (copy_options & col::kAlbumClearEmptyFields) != 0;
            return captions->MergeTextInto(paths, text, options);
        };
    }
    return albums;
}

}  // namespace kavio::shell
