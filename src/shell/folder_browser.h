// Connects the browsing engine to the main window: selecting a folder reads
// its list into the thumbnail view (asking about read-only browsing on
// removable disks), timer 1 runs the change check, the status line shows the
// scan and its Cancel stops it, and the folder panel offers the folder's
// properties sheet.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "browse/browser.h"
#include "platform/drive_type.h"
#include "search/index_view.h"

namespace kavio::core {
class Session;
}  // namespace kavio::core

namespace kavio::shell {

class FolderPropertiesDialog;
class MainWindow;
class ThumbnailView;

struct ReadOnlyAnswer {
    bool yes = false;
    bool dont_ask_this_session = false;
    bool dont_ask_ever = false;
};

class FolderBrowser : public QObject {
    Q_OBJECT
public:
    FolderBrowser(MainWindow& window, core::Session& session);
    ~FolderBrowser() override;

    ThumbnailView* view() const { return view_; }
    // The engine for the current configuration (made anew when the
    // configuration record was replaced); nullptr before one is loaded.
    browse::Browser* browser();
    // Archive lists, search results and automatic-search hits of the current engine.
    search::IndexView* index_view() { return browser() ? index_view_.get() : nullptr; }

    void Select(int record);
    void Refresh();
    // Timer 1: true when the list changed and was re-read.
    bool CheckForChange();
    // Opens the properties sheet of a view record (modal).
    void EditProperties(int record);
    // Edits a record's automatic search; the properties sheet of an indexed
    // archive offers it when set.
    std::function<void(int record, QWidget* parent)> edit_auto_search;
    // "Open/Browse Folder...": picks a folder and browses it as record 0. A
    // path too long for the record is refused, never cut. False when nothing
    // was browsed.
    bool BrowseWithDialog();
    bool BrowsePath(const std::string& folder);
    // "Enable/Disable Automatic Update": the selected folder's flag and the browser's refresh.
    void ToggleAutoUpdate();
    // The folder whose list is shown (empty before one was read).
    const std::string& shown_path() const { return shown_path_; }

    // Replaces the removable-disk question (tests answer it themselves).
    std::function<ReadOnlyAnswer()> ask_read_only;
    // Tests drive the properties sheet: called instead of exec (set its result to accept).
    std::function<void(FolderPropertiesDialog&)> on_properties;
    // Told of each browsing engine made (for hooks of the thumbnail cache).
    std::function<void(browse::Browser&)> browser_created;

signals:
    void listRead(int count);

private:
    ReadOnlyAnswer AskReadOnly();
    void ReadWithProgress(bool refresh);

    MainWindow& window_;
    core::Session& session_;
    ThumbnailView* view_;
    std::unique_ptr<platform::DriveTable> drives_;
    std::unique_ptr<browse::Browser> browser_;
    // Archive shortcuts and search results read from index lists.
    std::unique_ptr<search::IndexView> index_view_;
    core::ConfigurationRecord* record_ = nullptr;
    std::string shown_path_;
};

// Creates the browser view, puts it in the middle of the window and wires it up.
FolderBrowser* AttachFolderBrowser(MainWindow& window, core::Session& session);

}  // namespace kavio::shell
