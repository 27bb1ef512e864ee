/*
 * Wires the browsing engine into the main window. The constructor installs the thumbnail view,
 * connects window signals and commands to Select, Refresh and the view's actions, and gives the
 * folder panel a Properties menu. browser() builds the drive table once and builds the engine and
 * index view on first use, then again whenever the configuration's record object changes; every
 * entry point calls it first and stops on nullptr. Selecting or browsing a folder may first ask
 * the read-only question and hand the answer back to the engine. ReadWithProgress then reads the
 * list, updates the view, menus and status line, and emits listRead.
 */
#include "shell/folder_browser.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "browse/file_helpers.h"
#include "core/file_names.h"
#include "core/startup.h"
#include "search/indexed_archive.h"
#include "shell/folder_properties.h"
#include "shell/main_window.h"
#include "shell/text_convert.h"
#include "shell/thumbnail_view.h"

namespace kavio::shell {

namespace {}  // namespace

// The object is parented to the window, so Qt deletes it with the window; the view is made in the
// initializer list and handed to the window at once.
FolderBrowser::FolderBrowser(MainWindow& window, core::Session& session)
    : QObject(&window), window_(window), session_(session), view_(new ThumbnailView(session.texts())) {
    window_.setCentralView(view_);
    // The lambda captures this, so the destructor clears change_check again.
    window_.change_check = [this] { return CheckForChange(); };
    connect(&window_, &MainWindow::folderSelected, this, &FolderBrowser::Select);
    connect(&window_, &MainWindow::refreshRequested, this, &FolderBrowser::Refresh);
    connect(&window_, &MainWindow::viewAction, view_, &ThumbnailView::RunViewAction);
    CommandRegistry& commands = window_.commands();
    commands.Register(core::cmd::kOpenFolder, this, [this] { BrowseWithDialog(); });
    // The marking commands of the Image menu are the view's own actions.
    for (int command : {core::cmd::kMarkVisible, core::cmd::kUnmarkAll, core::cmd::kMarkAllInFolder})
        commands.Register(
            command, this, [this, command] { view_->RunViewAction(core::ViewActionForCommand(command), QChar()); },
            [this] { return session_.configuration().loaded(); });
    // Auto update is enabled only with an engine, a selected record and a non-empty path;
    // read-only browsing below uses the same test, and its action relies on it to use browser_
    // unchecked.
    commands.Register(
        core::cmd::kAutoUpdate, this, [this] { ToggleAutoUpdate(); },
        [this] { return browser_ && browser_->current_record() >= 0 && !browser_->Current().path.empty(); });
    // The menu check mark follows the engine's auto_refresh state, not the record's flag bit.
    window_.auto_update_on = [this] { return browser_ && browser_->current_record() >= 0 && browser_->auto_refresh(); };
    commands.Register(
        MainWindow::kReadOnlyBrowsing, this,
        [this] {
            core::FolderRecord& rec = browser_->Current();
            // Flipping the bit and selecting the same record again re-reads its list under the new
            // mode.
            rec.flags ^= core::FolderRecord::kReadOnly;
            Select(browser_->current_record());
        },
        [this] { return browser_ && browser_->current_record() >= 0 && !browser_->Current().path.empty(); });
    // Unlike auto_update_on, this reads the record's flag bit directly.
    window_.read_only_on = [this] {
        return browser_ && browser_->current_record() >= 0 &&
               (browser_->Current().flags & core::FolderRecord::kReadOnly);
    };
    // A new or opened configuration replaces the records the browser pointed into;
    // the folder on screen stays on screen instead of going blank at the next refresh.
    connect(&window_, &MainWindow::configurationReplaced, this, [this] {
        // The path is copied because BrowsePath takes it by reference while ReadWithProgress
        // overwrites shown_path_; passing the member itself would alias.
        const std::string shown = shown_path_;
        // Called only to rebuild the engine for the new record; the pointer it returns is not
        // needed here.
        browser();
        if (!shown.empty()) BrowsePath(shown);
    });
    // Cancel is read by the progress hook through cancel_requested; this slot does nothing itself.
    connect(window_.statusLine(), &StatusLine::cancelled, this, [] {});

    QListWidget* panel = window_.folderPanel();
    panel->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(panel, &QListWidget::customContextMenuRequested, this, [this, panel](const QPoint& pos) {
        QListWidgetItem* item = panel->itemAt(pos);
        // Items that carry no record number get no menu.
        if (!item || !item->data(Qt::UserRole + 1).isValid()) return;
        // The panel keeps each item's record number one role above Qt::UserRole.
        const int record = item->data(Qt::UserRole + 1).toInt();
        QMenu menu;
        QAction* props = menu.addAction(TextToQt(session_.texts().UiText("IDS_PROPERTIES")));
        // exec runs the menu modally and returns the chosen action, or null when it is dismissed.
        if (menu.exec(panel->viewport()->mapToGlobal(pos)) == props) EditProperties(record);
    });
}

FolderBrowser::~FolderBrowser() {
    if (window_.change_check) window_.change_check = nullptr;
}

// The rebuild test compares addresses: loading another configuration gives a different
// &config.record(), so the engine and index view are made anew while the drive table is kept.
browse::Browser* FolderBrowser::browser() {
    core::Configuration& config = session_.configuration();
    if (!config.loaded()) return nullptr;
    if (!browser_ || record_ != &config.record()) {
        // A loaded or switched configuration replaces the record the engine points into.
        record_ = &config.record();
        if (!drives_) {
            drives_ = std::make_unique<platform::DriveTable>();
            // The drive overrides are read from the ini in the work folder only once, when the
            // table is first made.
            drives_->SetOverrides(browse::LoadDriveOverrides(session_.ini(), session_.paths().work_folder));
        }
        browser_ = std::make_unique<browse::Browser>(*record_, *drives_);
        // The engine and the index view each hold their own copy of the list, so EditProperties
        // must update both.
        browser_->hidden_extensions = session_.quick_lists().hidden_extensions;
        index_view_ = std::make_unique<search::IndexView>(*record_, session_.ini());
        index_view_->hidden_extensions = browser_->hidden_extensions;
        // The engine's cache hook is looked up at each call, so a hook set later through
        // browser_created is still used; without one the folder is an empty string.
        index_view_->thumbnail_cache_folder = [this](const std::string& folder) {
            return browser_->hooks.thumbnail_cache_folder ? browser_->hooks.thumbnail_cache_folder(folder)
                                                          : std::string();
        };
        index_view_->Install(browser_->hooks);
        // Each report puts the count in the status line and cycles the bar: 2500 found shows 500
        // of 1000. processEvents lets a click on Cancel arrive, and the hook returns false once
        // Cancel was requested.
        browser_->hooks.progress = [this](int found) {
            StatusLine* status = window_.statusLine();
            status->SetMessage(
                QStringLiteral("%1 %2").arg(TextToQt(session_.texts().UiText("IDS_SCANFOLDERPROGRESS"))).arg(found));
            status->SetProgress(found % 1000, 1000);
            QCoreApplication::processEvents();
            return !status->cancel_requested();
        };
        // Listeners see the new engine before the view is switched to it.
        if (browser_created) browser_created(*browser_);
        view_->SetBrowser(browser_.get());
    }
    return browser_.get();
}

// A test hook replaces the dialog when set.
ReadOnlyAnswer FolderBrowser::AskReadOnly() {
    if (ask_read_only) return ask_read_only();
    const core::UiTexts& t = session_.texts();
    QDialog dialog(&window_);
    dialog.setWindowTitle(QStringLiteral("Kavio"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* info = new QLabel(TextToQt(t.UiText("IDS_READONLYMODEINFO")));
    info->setWordWrap(true);
    layout->addWidget(info);
    auto* session_box = new QCheckBox(TextToQt(t.UiText("IDS_DONTASKAGAIN")));
    auto* ever_box = new QCheckBox(TextToQt(t.UiText("IDS_DONTASKAGAINEVER")));
    layout->addWidget(session_box);
    layout->addWidget(ever_box);
    auto* buttons = new QDialogButtonBox;
    QPushButton* yes = buttons->addButton(TextToQt(t.UiText("IDS_YES")), QDialogButtonBox::YesRole);
    QPushButton* no = buttons->addButton(TextToQt(t.UiText("IDS_NO")), QDialogButtonBox::NoRole);
    connect(yes, &QPushButton::clicked, &dialog, &QDialog::accept);
    connect(no, &QPushButton::clicked, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    ReadOnlyAnswer answer;
    // Anything but Yes, including Escape or closing the window, gives yes = false; both boxes are
    // read whatever the answer.
    answer.yes = dialog.exec() == QDialog::Accepted;
    answer.dont_ask_this_session = session_box->isChecked();
    answer.dont_ask_ever = ever_box->isChecked();
    return answer;
}

// The cancel flag is reset first, so a Cancel from an earlier scan does not stop this one.
// SetProgress(0, 0) clears the bar after the read.
void FolderBrowser::ReadWithProgress(bool refresh) {
    browse::Browser* b = browser();
    if (!b) return;
    StatusLine* status = window_.statusLine();
    status->ResetCancel();
    window_.SetLongOperation(true);
    if (refresh) b->RefreshList();
    else b->ReadList();
    window_.SetLongOperation(false);
    status->SetProgress(0, 0);
    // The count is on the position line; the message tells only what the list lacks.
    QString message;
    // With 3 paths refused the line reads "3 left out: path longer than …"; with none the empty
    // message clears the status line.
    if (b->left_out() > 0)
        message = QStringLiteral("%1 left out: path longer than %2 bytes").arg(b->left_out()).arg(core::kMaxPathBytes);
    status->SetMessage(message);
    // shown_path_ always follows the current record after a read.
    shown_path_ = b->Current().path;
    view_->ListChanged();
    window_.UpdateMenuStates();
    // A folder just opened takes the keyboard, so paging and Return work without a click.
    if (!refresh) view_->setFocus(Qt::OtherFocusReason);
    // Listeners receive the number of entries in the new list.
    emit listRead(b->list().count());
}

void FolderBrowser::ToggleAutoUpdate() {
    browse::Browser* b = browser();
    if (!b || b->current_record() < 0) return;
    core::FolderRecord& rec = b->Current();
    // The new state is the inverse of the engine's state, and the flag and the engine are both set
    // to it.
    const bool on = !b->auto_refresh();
    if (on) rec.flags |= core::FolderRecord::kAutoRefresh;
    else rec.flags &= ~core::FolderRecord::kAutoRefresh;
    b->SetAutoRefresh(on);
    window_.UpdateMenuStates();
    // A change already waiting for the user is taken in at once.
    if (on && rec.changed) Refresh();
}

void FolderBrowser::Select(int record) {
    browse::Browser* b = browser();
    // Records above kListViewRecord and negative numbers are ignored.
    if (!b || record < 0 || record > int(core::ConfigurationRecord::kListViewRecord)) return;
    if (b->SelectFolderRecord(record) == browse::ReadOnlyQuestion::Ask) {
        ReadOnlyAnswer a = AskReadOnly();
        b->AnswerReadOnlyQuestion(a.yes, a.dont_ask_this_session, a.dont_ask_ever);
    }
    ReadWithProgress(false);
}

// A refresh re-reads the same folder and leaves keyboard focus where it is.
void FolderBrowser::Refresh() { ReadWithProgress(true); }

bool FolderBrowser::CheckForChange() {
    browse::Browser* b = browser();
    if (!b || b->Current().path.empty()) return false;
    // With auto-refresh the view and listeners are told of the changed list; without it the status
    // line only asks the user to update.
    if (!b->CheckForChange()) return false;
    if (b->auto_refresh()) {
        view_->ListChanged();
        emit listRead(b->list().count());
    } else {
        window_.statusLine()->SetMessage(TextToQt(session_.texts().UiText("IDS_UPDATEVIEW")));
    }
    // The list is already re-read (or waits for the user), so the window asks for nothing more.
    return false;
}

// The sheet gets its own copy of the hidden-extension list, and the record is changed only after
// OK.
void FolderBrowser::EditProperties(int record) {
    browse::Browser* b = browser();
    if (!b || record < 0 || record > int(core::ConfigurationRecord::kListViewRecord)) return;
    core::FolderRecord& rec = b->Record(record);
    core::QuickLists& lists = session_.quick_lists();
    FolderPropertiesDialog dialog(session_.texts(), rec, lists.hidden_extensions, &window_);
    // The auto-search button appears only with the hook set, a non-empty path, index info for that
    // path and a dialog layout to add it to.
    if (edit_auto_search && !rec.path.empty() && search::HasIndexInfo(rec.path) && dialog.layout()) {
        auto* auto_search = new QPushButton(TextToQt(session_.texts().UiText("IDS_SETAUTOSEARCH")), &dialog);
        dialog.layout()->addWidget(auto_search);
        connect(auto_search, &QPushButton::clicked, &dialog,
                [this, record, &dialog] { edit_auto_search(record, &dialog); });
    }
    if (on_properties) on_properties(dialog);
    else dialog.exec();
    // result() covers both paths, so a test's on_properties hook must set the result itself.
    if (dialog.result() != QDialog::Accepted) return;
    // On accept, flags and colour are written even when unchanged.
    rec.flags = dialog.flags();
    rec.colour = dialog.colour();
    if (dialog.hidden_extensions() != lists.hidden_extensions) {
        lists.hidden_extensions = dialog.hidden_extensions();
        // The browser and the index view read with their own copies.
        b->hidden_extensions = lists.hidden_extensions;
        if (index_view_) index_view_->hidden_extensions = lists.hidden_extensions;
        // LISTS.INI is rewritten at once, so the list survives a crash.
        core::SaveQuickLists(session_.ini(), session_.paths().quick_list_file, lists);
    }
    // Selecting the current record again applies the new flags to the list on screen; the panels
    // are refreshed for name and colour.
    if (record == b->current_record()) Select(record);
    window_.RefreshPanels();
}

bool FolderBrowser::BrowseWithDialog() {
    browse::Browser* b = browser();
    if (!b) return false;
    // The picker starts in the folder last browsed through kBrowsedRecord.
    const std::string start = b->Record(int(core::ConfigurationRecord::kBrowsedRecord)).path;
    const QString picked = QFileDialog::getExistingDirectory(
        &window_, TextToQt(session_.texts().UiText("IDS_DIRECTORY")), PathToQt(start));
    // Cancelling the picker gives an empty string and browses nothing.
    if (picked.isEmpty()) return false;
    return BrowsePath(PathFromQt(picked));
}

bool FolderBrowser::BrowsePath(const std::string& folder) {
    browse::Browser* b = browser();
    // Empty paths and paths over kMaxPathBytes are refused rather than shortened.
    if (!b || folder.empty() || folder.size() > core::kMaxPathBytes) return false;
    if (b->BrowseFolder(folder, session_.texts().UiText("IDS_VIEWALIAS")) == browse::ReadOnlyQuestion::Ask) {
        ReadOnlyAnswer a = AskReadOnly();
        b->AnswerReadOnlyQuestion(a.yes, a.dont_ask_this_session, a.dont_ask_ever);
    }
    ReadWithProgress(false);
    // True means the folder was handed to the engine, even if the scan was then cancelled.
    return true;
}

// The caller receives the pointer, but the window owns the object as its QObject parent.
FolderBrowser* AttachFolderBrowser(MainWindow& window, core::Session& session) {
    return new FolderBrowser(window, session);
}

}  // namespace kavio::shell
