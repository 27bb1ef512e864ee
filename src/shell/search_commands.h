// "Find Images...": on an indexed archive the advanced search dialog, whose
// searches go to the index server through the archive's IM_SEARCH folder (a
// 100 ms timer drives the exchange, the dialog shows progress and Cancel) and
// whose hits open as the list view (record 100); elsewhere the quick find over
// the captions of the shown list. Opening an archive with an automatic search
// runs it and shows its hits instead of the whole archive.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "search/exchange.h"
#include "search/local_search.h"
#include "search/search_criteria.h"

namespace kavio::core {
class Session;
}  // namespace kavio::core
namespace kavio::metadata {
class IptcFieldTable;
}

namespace kavio::shell {

class FolderBrowser;
class MainWindow;
class QuickFindDialog;
class SearchDialog;

class SearchCommands : public QObject {
    Q_OBJECT
public:
    SearchCommands(MainWindow& window, FolderBrowser& folders, core::Session& session);
    ~SearchCommands() override;

    // The Find command: the dialog that fits the current view.
    void Find();
    // The root of the archive the current view searches through its index
    // server; empty when the view is no indexed archive with index info.
    std::string ArchiveRoot();
    std::string SearchDataFolder() const;

    // Starts a search with the dialog's criteria (how: SearchDialog::How).
    bool Start(int how);
    // The quick find through the archive's index server (.REQ requests): the
    // text is split at " AND " and " OR " and each part sent in turn; the hits
    // show as the list view. age: 0 any, 1 last day, 2 last 7, 3 last 30 days.
    bool StartQuick(const std::string& text, int age);
    void Cancel();
    // Shows the current result as the list view; false when there is none.
    bool ShowImages();
    // Edits the automatic search of a view record in the search dialog's
    // automatic-search mode: criteria make a new automatic search, empty
    // criteria remove it. True when the record changed.
    bool EditAutoSearch(int record, QWidget* parent = nullptr);
    bool searching() const { return timer_.isActive(); }

    SearchDialog* dialog() const;
    QuickFindDialog* quickFind() const;
    search::SearchClient* client() const { return client_.get(); }

    // Message boxes (tests record them instead).
    std::function<void(const QString& title, const QString& text)> tell;
    // Runs the dialog of EditAutoSearch; returns its QDialog result (tests fill it in).
    std::function<int(SearchDialog& dialog)> run_auto_search_dialog;

signals:
    // A search ended: the images found, or a negative code.
    void searchFinished(int result);
    // An automatic search ended and its record shows its hits (or the whole list).
    void autoSearchFinished(int record, bool ran);

private:
    search::SearchClient& ClientFor(const std::string& root);
    void Tick();
    void Finish(search::ExchangeState state);
    void OnFolderSelected(int record);
    void OpenDialog(const std::string& root);
    bool SendQuickPart();
    void FinishQuick(int result);
    void RunAutoSearch(int record);
    void Tell(const QString& title, const QString& text);
    // The caption field table for the field lists (the window's shared one).
    const metadata::IptcFieldTable& Fields();

    MainWindow& window_;
    FolderBrowser& folders_;
    core::Session& session_;
    QPointer<SearchDialog> dialog_;
    QPointer<QuickFindDialog> quick_find_;
    std::unique_ptr<search::SearchClient> client_;
    std::minstd_rand rng_;
    QTimer timer_;
    bool adding_ = false;
    int auto_record_ = -1;  // the record whose automatic search runs now
    // A quick find through the server: its parts, the next to send, the hits so far.
    std::vector<search::QuickFindPart> quick_parts_;
    std::size_t quick_next_ = 0;
    int quick_hits_ = 0;
    int quick_age_ = 0;
    bool quick_ = false;
};

SearchCommands* AttachSearch(MainWindow& window, FolderBrowser& folders, core::Session& session);

}  // namespace kavio::shell
