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

#include "search/exchange.h"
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
    void Cancel();
    // Shows the current result as the list view; false when there is none.
    bool ShowImages();
    bool searching() const { return timer_.isActive(); }

    SearchDialog* dialog() const;
    QuickFindDialog* quickFind() const;
    search::SearchClient* client() const { return client_.get(); }

    // Message boxes (tests record them instead).
    std::function<void(const QString& title, const QString& text)> tell;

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
};

SearchCommands* AttachSearch(MainWindow& window, FolderBrowser& folders, core::Session& session);

}  // namespace kavio::shell
