/*
 * Wires the find command, the search dialog, quick find and the folders' automatic searches to a
 * single SearchClient that a timer polls. Find chooses between quick find and the dialog. Start,
 * StartQuick and RunAutoSearch each begin a query and start timer_, and Tick polls until the
 * exchange stops waiting. Finish then sends the result down one of three paths: the quick-find
 * sequence while quick_ is set, the automatic-search path while auto_record_ is 0 or more,
 * otherwise the dialog. An active timer means one exchange is in flight, and every starter refuses
 * to begin another. client_ is kept while the archive stays the same and replaced when it changes.
 */
#include "shell/search_commands.h"

#include <cstdio>

#include <unistd.h>

#include <QMessageBox>
#include <chrono>

#include "browse/browser.h"
#include "core/configuration.h"
#include "core/startup.h"
#include "core/ui_texts.h"
#include "metadata/iptc_fields.h"
#include "search/index_view.h"
#include "search/indexed_archive.h"
#include "search/stored_searches.h"
#include "shell/folder_browser.h"
#include "shell/main_window.h"
#include "shell/search_dialog.h"
#include "shell/search_quick_find.h"
#include "shell/text_convert.h"

namespace kavio::shell {

namespace {

constexpr int kFindCommand = 1013;
// Index of the list-view record, which shows search results; the folder records that can carry an
// automatic search lie below it.
constexpr int kListView = int(core::ConfigurationRecord::kListViewRecord);

}  // namespace

// The clock-seeded generator gives each new client its number and is passed to CreateAutoSearch
// when an automatic-search file is made.
SearchCommands::SearchCommands(MainWindow& window, FolderBrowser& folders, core::Session& session)
    : QObject(&window),
      window_(window),
      folders_(folders),
      session_(session),
      rng_(std::uint32_t(std::chrono::steady_clock::now().time_since_epoch().count())) {
    timer_.setInterval(search::kTickMilliseconds);
    connect(&timer_, &QTimer::timeout, this, &SearchCommands::Tick);
    // Find is offered only while the session's configuration is loaded.
    window_.commands().Register(
        kFindCommand, this, [this] { Find(); }, [this] { return session_.configuration().loaded(); });
    // Runs the automatic-search dialog modally by default; it can be replaced to answer the dialog
    // another way.
    run_auto_search_dialog = [](SearchDialog& d) { return d.exec(); };
    // Lets the folder browser open the automatic-search editor for one of its records.
    folders_.edit_auto_search = [this](int record, QWidget* parent) { EditAutoSearch(record, parent); };
    // Queued, so the folder's own list is read before its automatic search starts.
    connect(&window_, &MainWindow::folderSelected, this, &SearchCommands::OnFolderSelected, Qt::QueuedConnection);
}

SearchCommands::~SearchCommands() {
    // A search still waiting leaves no request behind for the server to answer.
    if (client_ && timer_.isActive()) client_->Cancel();
}

SearchDialog* SearchCommands::dialog() const { return dialog_; }
QuickFindDialog* SearchCommands::quickFind() const { return quick_find_; }

std::string SearchCommands::SearchDataFolder() const { return session_.paths().work_folder + "/SearchData"; }

// Gives the shown folder's path only when it has index info, else an empty string; an empty root
// makes Find use the local quick find and makes StartQuick refuse.
std::string SearchCommands::ArchiveRoot() {
    browse::Browser* b = folders_.browser();
    if (!b) return {};
    const std::string& root = b->Current().path;
    return !root.empty() && search::HasIndexInfo(root) ? root : std::string();
}

// Reuses the client while its search folder equals root joined with the search folder name; any
// other archive gets a new client, seeded from rng_, and loses the old one's hit.
search::SearchClient& SearchCommands::ClientFor(const std::string& root) {
    if (!client_ || client_->search_folder() != search::JoinPath(root, search::kSearchFolder)) {
        // Another archive: the result of the last one is no longer shown anywhere.
        if (client_) client_->DropCurrentHit();
        client_ = std::make_unique<search::SearchClient>(
            root, search::ClientIdentity(session_.ini(), session_.paths().main_ini), search::ComputerName(),
            std::uint32_t(rng_()));
    }
    return *client_;
}

// Three cases. With no archive, the local quick find opens. In an archive whose shown record has
// automatic-search hits, the server quick find opens. In an archive without such hits, the full
// dialog opens.
void SearchCommands::Find() {
    const std::string root = ArchiveRoot();
    browse::Browser* b = folders_.browser();
    // An archive that shows its automatic search's hits is searched within
    // them by a word, through the server; a whole archive gets the dialog.
    const bool server_quick =
        !root.empty() && b && folders_.index_view() && !folders_.index_view()->AutoResult(b->current_record()).empty();
    if (root.empty() || server_quick) {
        // A quick find of the other kind is closed; closing emits finished, whose handler clears
        // quick_find_, so a dialog of the right kind is made just below.
        if (quick_find_ && quick_find_->property("server").toBool() != server_quick) quick_find_->close();
        if (!quick_find_) {
            quick_find_ = new QuickFindDialog(session_, folders_, &window_, server_quick);
            quick_find_->setAttribute(Qt::WA_DeleteOnClose);
            quick_find_->setProperty("server", server_quick);
            if (server_quick) {
                quick_find_->server_find = [this](const std::string& text, int age) { return StartQuick(text, age); };
                quick_find_->server_cancel = [this] { Cancel(); };
                quick_find_->advanced = [this] {
                    // The advanced dialog over the whole archive.
                    if (quick_find_) quick_find_->close();
                    OpenDialog(ArchiveRoot());
                };
            }
            // Closing cancels a quick sequence still running and forgets the pointer;
            // WA_DeleteOnClose deletes the dialog itself.
            connect(quick_find_, &QDialog::finished, this, [this] {
                if (quick_) Cancel();
                quick_find_ = nullptr;
            });
        }
        quick_find_->show();
        quick_find_->raise();
        return;
    }
    OpenDialog(root);
}

// Keeps one dialog per archive: its root is stored as a property, and a dialog open on another
// root is closed and replaced.
void SearchCommands::OpenDialog(const std::string& root) {
    if (root.empty()) return;
    if (dialog_ && dialog_->property("root").toString() != PathToQt(root)) dialog_->close();
    if (!dialog_) {
        dialog_ =
            new SearchDialog(Fields(), SearchPlaces{SearchDataFolder(), root}, SearchDialog::Mode::Normal, &window_);
        dialog_->setAttribute(Qt::WA_DeleteOnClose);
        dialog_->setProperty("root", PathToQt(root));
        // The dialog opens with the latest previous search.
        search::PreviousSearches previous(search::JoinPath(SearchDataFolder(), "PREVSEARCH.DAT"));
        previous.Load();
        if (std::optional<search::SearchCriteria> last = previous.Get(0)) dialog_->SetCriteria(*last);
        // Makes client_ belong to this archive, so the two flags below reflect a hit already held
        // for it.
        ClientFor(root);
        dialog_->SetResultAvailable(!client_->current_hit().empty());
        dialog_->SetShowImagesEnabled(!client_->current_hit().empty());
        connect(dialog_, &SearchDialog::searchRequested, this, [this](int how) { Start(how); });
        connect(dialog_, &SearchDialog::cancelRequested, this, &SearchCommands::Cancel);
        // A successful show of the images replaces the dialog, so it closes.
        connect(dialog_, &SearchDialog::showImagesRequested, this, [this] {
            if (ShowImages()) dialog_->close();
        });
        connect(dialog_, &QDialog::finished, this, [this] {
            Cancel();
            dialog_ = nullptr;  // deleted once the event loop gets to it
        });
    }
    dialog_->show();
    dialog_->raise();
}

// how picks the query kind: kAdd adds to the current hit, kWithin searches inside it, any other
// value starts afresh.
bool SearchCommands::Start(int how) {
    if (!dialog_ || timer_.isActive()) return false;
    const std::string root = dialog_->property("root").toString().isEmpty()
                                 ? std::string()
                                 : PathFromQt(dialog_->property("root").toString());
    std::string error;
    std::optional<search::SearchCriteria> criteria = dialog_->Criteria(&error);
    if (!criteria) {
        dialog_->ShowMessage(TextToQt(error));
        return false;
    }
    // Empty criteria start nothing and show no message.
    if (criteria->Empty()) return false;
    search::PreviousSearches previous(search::JoinPath(SearchDataFolder(), "PREVSEARCH.DAT"));
    previous.Load();
    // The criteria are remembered before the query is sent, so a search that fails is still in the
    // history.
    previous.Remember(*criteria);

    search::SearchClient& client = ClientFor(root);
    browse::Browser* b = folders_.browser();
    search::SearchClient::QueryOptions options;
    options.add = how == SearchDialog::kAdd;
    options.within = how == SearchDialog::kWithin;
    options.sort_order = session_.configuration().record().sort_order;
    if (b) {
        // The automatic search of the record shown restricts every search in it.
        const int record = b->current_record();
        options.auto_result = folders_.index_view() ? folders_.index_view()->AutoResult(record) : std::string();
        options.shown_count = b->list().count();
        // Only when the record has automatic-search hits is its stored automatic search turned
        // into a query string and passed as a filter.
        if (!options.auto_result.empty())
            if (auto a = search::LoadAutoSearch(SearchDataFolder(), b->Current()))
                if (auto q = search::BuildQueryString(*a)) options.auto_filter = q->text;
    }
    if (!client.BeginQuery(*criteria, options, &error)) {
        dialog_->ShowMessage(TextToQt(error));
        return false;
    }
    // Kept so Finish reports the counts of an added search even when it found 0.
    adding_ = options.add;
    window_.SetLongOperation(true);
    dialog_->SetSearching(true);
    timer_.start();
    return true;
}

// Splits the text into parts that go to the server one after another; FinishQuick sends each
// following part. quick_ is set only once the first part has been sent.
bool SearchCommands::StartQuick(const std::string& text, int age) {
    const std::string root = ArchiveRoot();
    if (root.empty() || timer_.isActive()) return false;
    quick_parts_ = search::SplitQuickFind(text);
    if (quick_parts_.empty()) return false;
    quick_next_ = 0;
    quick_hits_ = 0;
    quick_age_ = age;
    ClientFor(root);
    if (!SendQuickPart()) return false;
    quick_ = true;
    window_.SetLongOperation(true);
    timer_.start();
    return true;
}

// quick_next_ is advanced past the part being sent, so quick_next_ - 1 names the part whose result
// comes back next.
bool SearchCommands::SendQuickPart() {
    const search::QuickFindPart& part = quick_parts_[quick_next_++];
    search::QuickSearchText text;
    text.text = part.text;
    // The age is clamped to the range 0 to 3; for example, 7 becomes 3 and -1 becomes 0.
    text.flags[3] = std::uint8_t(std::clamp(quick_age_, 0, 3));
    browse::Browser* b = folders_.browser();
    // The shown list is the automatic search's result: the first part searches within it.
    const std::string auto_result =
        b && folders_.index_view() ? folders_.index_view()->AutoResult(b->current_record()) : std::string();
    std::string error;
    if (!client_->BeginQuick(text, part.how == search::QuickFindPart::kAdd, part.how == search::QuickFindPart::kWithin,
                             session_.configuration().record().sort_order, search::kQuickFindMaxHits, auto_result,
                             &error)) {
        if (quick_find_) quick_find_->message()->setText(TextToQt(error));
        return false;
    }
    return true;
}

// Combines part results. With parts "a" (5 hits) then an OR part "b" (3 hits), the count becomes 5
// and then 8; had "b" been a within part giving 2, it would be 2. A negative result ends the
// sequence at once.
void SearchCommands::FinishQuick(int result) {
    if (result >= 0) {
        // An "OR" part adds its hits; the others give the count of the result so far.
        const bool adds = quick_next_ > 0 && quick_parts_[quick_next_ - 1].how == search::QuickFindPart::kAdd;
        quick_hits_ = adds ? quick_hits_ + result : result;
        // The next part is sent while parts remain; a part that cannot be sent ends the sequence
        // with the count so far.
        if (quick_next_ < quick_parts_.size() && SendQuickPart()) {
            window_.SetLongOperation(true);
            timer_.start();
            return;
        }
        result = quick_hits_;
    }
    quick_ = false;
    window_.SetLongOperation(false);
    if (quick_find_) {
        quick_find_->SetSearching(false);
        if (result == search::kResultBusy) quick_find_->message()->setText(QString::fromLatin1(search_text::kBusy));
        else if (result < 0) quick_find_->message()->setText(QString::fromLatin1(search_text::kFailed));
        else if (result == 0) quick_find_->message()->setText(QString::fromLatin1(search_text::kNothing));
    }
    // Positive hits replace the quick find with the result list, which closes it when shown.
    if (result > 0 && ShowImages() && quick_find_) quick_find_->accept();
    emit searchFinished(result);
}

// Does nothing unless an exchange is running; Finish gets the client's state after cancelling, and
// any state other than Done counts as failed.
void SearchCommands::Cancel() {
    if (!client_ || !timer_.isActive()) return;
    client_->Cancel();
    Finish(client_->exchange().state());
}

// Called every tick interval while a query runs; while the exchange waits, only the progress is
// updated.
void SearchCommands::Tick() {
    if (!client_) {
        timer_.stop();
        return;
    }
    const search::ExchangeState s = client_->Tick();
    if (s == search::ExchangeState::Waiting) {
        const search::Exchange& ex = client_->exchange();
        if (quick_ && quick_find_ && ex.show_status()) quick_find_->SetProgress(ex.pass(), ex.limit());
        // Automatic searches show no progress in the dialog, since the dialog did not start them.
        if (dialog_ && auto_record_ < 0) {
            // The server's own progress once it reports it, else the time waited.
            if (ex.show_status()) dialog_->SetProgress(ex.progress(), 100);
            else dialog_->SetProgress(ex.pass(), ex.limit());
        }
        return;
    }
    Finish(s);
}

void SearchCommands::Finish(search::ExchangeState state) {
    // The timer is stopped first, so a new exchange can begin from here; FinishQuick restarts it
    // for the next part.
    timer_.stop();
    window_.SetLongOperation(false);
    const search::Exchange& ex = client_->exchange();
    const int result = state == search::ExchangeState::Done ? ex.result() : search::kResultFailed;
    if (quick_) return FinishQuick(result);
    // An automatic search's outcome goes to its record; auto_record_ is cleared before anything is
    // signalled, so the next Finish takes the dialog path.
    if (auto_record_ >= 0) {
        const int record = auto_record_;
        auto_record_ = -1;
        const bool ran = result >= 0 && folders_.index_view();
        if (ran) {
            folders_.index_view()->SetAutoResult(record, client_->current_hit());
        } else {
            Tell(TextToQt(session_.texts().UiText("IDS_ERROR")),
                 TextToQt(session_.texts().UiText("IDS_AUTOSEARCHFAILED")));
        }
        browse::Browser* b = folders_.browser();
        // The list is refreshed only when the user is still on the record that was searched.
        if (ran && b && b->current_record() == record) folders_.Refresh();
        emit autoSearchFinished(record, ran);
        return;
    }
    if (dialog_) {
        dialog_->SetSearching(false);
        if (result == search::kResultBusy) {
            dialog_->ShowMessage(QString::fromLatin1(search_text::kBusy));
        } else if (result < 0) {
            dialog_->ShowMessage(QString::fromLatin1(search_text::kFailed));
        } else if (result > 0 || adding_) {
            dialog_->ShowMessage(QStringLiteral("%1 %2  %3 %4")
                                     .arg(result)
                                     .arg(QString::fromLatin1(search_text::kFound))
                                     .arg(ex.total())
                                     .arg(QString::fromLatin1(search_text::kTotal)));
            dialog_->SetShowImagesEnabled(true);
        } else {
            dialog_->ShowMessage(QString::fromLatin1(search_text::kNothing));
        }
        dialog_->SetResultAvailable(!client_->current_hit().empty());
    }
    emit searchFinished(result);
}

// Puts the current hit into the index view and selects the list-view record under the
// search-result title. OnFolderSelected ignores the list view, so this hit is not dropped.
bool SearchCommands::ShowImages() {
    if (!client_ || client_->current_hit().empty() || !folders_.index_view()) return false;
    browse::Browser* b = folders_.browser();
    if (!b) return false;
    folders_.index_view()->ShowResult(client_->current_hit(), client_->archive_root());
    core::FolderRecord& list_view = b->Record(kListView);
    // The title is cut to kNameSize - 1 characters so it fits the record's name.
    list_view.name = session_.texts().UiText("IDS_SEARCHRESULT").substr(0, core::FolderRecord::kNameSize - 1);
    // The list starts again from its first entry.
    list_view.window_start = 0;
    folders_.Select(kListView);
    return true;
}

// Only folder records below the list view can have an automatic search; false means nothing was
// changed.
bool SearchCommands::EditAutoSearch(int record, QWidget* parent) {
    browse::Browser* b = folders_.browser();
    if (!b || record < 0 || record >= kListView) return false;
    core::FolderRecord& rec = b->Record(record);
    const std::string data = SearchDataFolder();
    SearchDialog dialog(Fields(), SearchPlaces{data, rec.path}, SearchDialog::Mode::AutoSearch,
                        parent ? parent : &window_);
    if (std::optional<search::SearchCriteria> current = search::LoadAutoSearch(data, rec)) dialog.SetCriteria(*current);
    if (run_auto_search_dialog(dialog) != QDialog::Accepted) return false;
    std::string error;
    const std::optional<search::SearchCriteria> criteria = dialog.Criteria(&error);
    const QString title = TextToQt(session_.texts().UiText("IDS_SETAUTOSEARCH"));
    if (!criteria) {
        Tell(title, TextToQt(error));
        return false;
    }
    if (criteria->Empty()) {
        // Empty criteria remove the record's automatic search.
        search::RemoveAutoSearch(data, rec);
    } else {
        const std::string superseded = rec.HasAutoSearch() ? search::AutoSearchPath(data, rec) : std::string();
        if (search::CreateAutoSearch(data, rec, *criteria, rng_, &error).empty()) {
            Tell(title, TextToQt(error));
            return false;
        }
        // The old file belongs to no record any more.
        if (!superseded.empty() && superseded != search::AutoSearchPath(data, rec)) std::remove(superseded.c_str());
    }
    // The hits of the old automatic search no longer describe the record.
    if (folders_.index_view()) folders_.index_view()->SetAutoResult(record, {});
    // The record shown opens anew, so its new automatic search runs (or the whole list shows).
    if (b->current_record() == record) window_.RunCommand(core::cmd::kOpenFolder + record);
    return true;
}

// Arrives queued after folderSelected; selecting the list view keeps the result it shows.
void SearchCommands::OnFolderSelected(int record) {
    if (record == kListView) return;
    // Another view: the search result it replaces is not shown any more.
    if (client_ && !timer_.isActive()) {
        search::IndexView* view = folders_.index_view();
        // An automatic search's hits stay only as long as their record is not left.
        for (int r = 0; view && r <= kListView; ++r)
            if (!client_->current_hit().empty() && view->AutoResult(r) == client_->current_hit())
                view->SetAutoResult(r, {});
        client_->DropCurrentHit();
        if (folders_.index_view()) folders_.index_view()->ShowResult({}, {});
    }
    RunAutoSearch(record);
}

// Runs only for the record still shown, with an index present and no exchange in flight. The plan
// can show everything, ask first, or run the stored criteria.
void SearchCommands::RunAutoSearch(int record) {
    browse::Browser* b = folders_.browser();
    if (!b || timer_.isActive() || b->current_record() != record) return;
    const core::FolderRecord& rec = b->Current();
    if (rec.path.empty() || !search::HasIndexInfo(rec.path)) return;
    search::AutoSearchPlan plan = search::PlanAutoSearch(SearchDataFolder(), rec);
    if (plan.step == search::AutoSearchStep::kShowAll) return;
    if (plan.step == search::AutoSearchStep::kAsk) {
        SearchDialog ask(Fields(), SearchPlaces{SearchDataFolder(), rec.path}, SearchDialog::Mode::AutoSearch,
                         &window_);
        ask.SetCriteria(plan.criteria);
        if (ask.exec() != QDialog::Accepted) return;  // "Cancel": the whole list stays
        std::optional<search::SearchCriteria> changed = ask.Criteria();
        if (!changed) return;
        // Criteria changed in the question are written back to the record's automatic-search file,
        // so the next visit uses them.
        if (!(*changed == plan.criteria)) {
            const std::string path = search::AutoSearchPath(SearchDataFolder(), rec);
            if (!path.empty()) search::SaveSearchFile(path, *changed);
        }
        plan.criteria = *changed;
    }
    search::SearchClient& client = ClientFor(rec.path);
    search::SearchClient::QueryOptions options;
    options.auto_search = true;
    // Automatic searches are capped at kMaxWindow hits.
    options.max_hits = search::kMaxWindow;
    options.sort_order = session_.configuration().record().sort_order;
    if (!client.BeginQuery(plan.criteria, options)) {
        Tell(TextToQt(session_.texts().UiText("IDS_ERROR")), TextToQt(session_.texts().UiText("IDS_AUTOSEARCHFAILED")));
        emit autoSearchFinished(record, false);
        return;
    }
    // Marks the exchange as this record's automatic search, so Finish stores the hits against it.
    auto_record_ = record;
    window_.SetLongOperation(true);
    timer_.start();
}

// The caption field table that the search dialogs offer as fields.
const metadata::IptcFieldTable& SearchCommands::Fields() { return window_.caption_fields().table(); }

// The tell hook, when set, replaces the warning box.
void SearchCommands::Tell(const QString& title, const QString& text) {
    if (tell) tell(title, text);
    else QMessageBox::warning(&window_, title, text);
}

// The object is parented to the window through QObject, so the window deletes it.
SearchCommands* AttachSearch(MainWindow& window, FolderBrowser& folders, core::Session& session) {
    return new SearchCommands(window, folders, session);
}

}  // namespace kavio::shell
