// The browsing state of the program: the current folder record, its image
// list and the marked set, and the operations on them (select, read, sort,
// user order, change check, refresh with merge, marks, shortcuts). One object
// per process; tests create their own. It shows no messages: results say what
// the shell has to show or ask.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "browse/image_list.h"
#include "browse/marked_set.h"
#include "core/configuration.h"
#include "core/folder_record.h"
#include "platform/change_notify.h"
#include "platform/drive_type.h"

namespace kavio::browse {

enum class ShortcutGroup { View, Output };

// Second options word: the removable-media question is never asked again
// (always read-only browsing).
inline constexpr std::uint32_t kNeverAskReadOnlyOption = 0x00010000;

// Services of other parts, plugged in by the program; all optional.
struct BrowserHooks {
    // Thumbnail cache folder of a folder of images ("" = stored with the images).
    std::function<std::string(const std::string& folder)> thumbnail_cache_folder;
    // Lists kept by an index (albums, index lists, search results): true when
    // the record's list was read from its index instead of the folder.
    std::function<bool(int record, core::FolderRecord& folder, ImageList& list)> read_index;
    // Change check of a list read from an index: true when its list file changed.
    std::function<bool(int record, core::FolderRecord& folder)> index_changed;
    // Scan progress from 200 entries on; false cancels the walk.
    std::function<bool(int found)> progress;
    // Image table: whether a handle still names an image, and releasing one.
    std::function<bool(int handle)> image_exists;
    std::function<void(int handle)> release_image;
    // Saves the configuration record (after adding a shortcut).
    std::function<bool()> save_configuration;
};

enum class ReadOnlyQuestion { None, Ask };

// Results of SaveUserOrder.
inline constexpr int kUserOrderSaved = 0;
inline constexpr int kUserOrderTooMany = -1;  // IDS_TOOMANYUSERSORT
inline constexpr int kUserOrderWriteFailed = -2;

class Browser {
public:
    static constexpr int kMaxShortcuts = 20;
    static constexpr int kUserOrderLimit = 1000;

    Browser(core::ConfigurationRecord& config, const platform::DriveTable& drives);

    BrowserHooks hooks;
    // Items of the HIDEEXTENSIONS list.
    std::vector<std::string> hidden_extensions;
    // Whether reads arm change notifications (one-shot listings need none).
    bool watch_changes = true;

    ImageList& list() { return list_; }
    MarkedSet& marked() { return marked_; }
    core::ConfigurationRecord& config() { return config_; }
    int current_record() const { return current_; }
    core::FolderRecord& Record(int index, ShortcutGroup group = ShortcutGroup::View);
    core::FolderRecord& Current() { return Record(current_); }
    bool auto_refresh() const { return auto_refresh_; }
    // The user switched the current folder's automatic refresh (its record's flag is the caller's).
    void SetAutoRefresh(bool on) { auto_refresh_ = on; }
    bool reading() const { return reading_ > 0; }

    // Makes a view record current: clears the view counters, decides
    // thumbnail caching and read-only browsing from the drive kind, takes the
    // automatic refresh from the record. Ask means the shell must put the
    // removable-disk question and call AnswerReadOnlyQuestion.
    ReadOnlyQuestion SelectFolderRecord(int index);
    void AnswerReadOnlyQuestion(bool yes, bool dont_ask_this_session, bool dont_ask_ever);
    // Browsing a folder by path: record 0 takes the path and the given name
    // (IDS_VIEWALIAS) and is selected.
    ReadOnlyQuestion BrowseFolder(const std::string& folder, const std::string& name);

    // Rebuilds the list of the current record. Returns 0; a nested call while
    // a read runs does nothing.
    int ReadList();
    void SortList();
    void SetSortOrder(int order);
    int SortOrder() const { return config_.sort_order; }
    // Moves the marked entries (in marking order) to drop_position and writes
    // the user order file of the list view.
    int SaveUserOrder(int drop_position);
    std::string UserOrderFile() const;

    // Timer check of the current record; true when a change was found (and,
    // with automatic refresh, the list was re-read).
    bool CheckForChange();
    // Snapshot, re-read, merge; true when the list changed.
    bool RefreshList();
    // For tests and the shell's status: folder stamps remembered at the last read.
    const std::vector<std::pair<std::string, FileStamp>>& folder_stamps() const { return folder_stamps_; }
    const platform::ChangeNotifier& notifier() const { return notifier_; }
    // Folder reads done so far (lets tests see that a check read nothing).
    int reads() const { return reads_; }
    int left_out() const { return list_.left_out; }

    bool Mark(int index);
    bool Unmark(int index);
    bool IsMarked(const std::string& path) { return marked_.IsMarked(path); }
    int MarkedCount() const { return int(marked_.Count()); }
    // The i-th marked path in marking order, loaded into a scratch entry with
    // its list index; nullptr past the end.
    ImageListEntry* MarkedItem(int i, int scratch = 0);
    void MarkAll();
    void UnmarkAll();
    int FindEntry(const std::string& path) const { return list_.FindEntry(path); }

    // Adds a shortcut for folder named name (cut to 31 bytes), copying the
    // settings of copy_from when it is not -1. Returns its index, or -1 when
    // all 20 are used (IDS_MAXVESKSHORTCUTS).
    int AddShortcut(ShortcutGroup group, const std::string& folder, const std::string& name, int copy_from = -1);
    // The panel's New command: a view shortcut plus an output shortcut of the
    // same name and folder (when the output group has room). Returns the view
    // index or -1.
    int AddShortcutFromPanel(const std::string& folder, const std::string& name, int copy_from = -1);
    // The first index 1..20 whose path is empty, or 21.
    int FreeShortcutIndex(ShortcutGroup group);
    // Deleting is allowed for records outside 1..100 and where the record allows it.
    bool DeleteAllowed(int index);

private:
    void SortWithRules();
    bool FolderChangedByStamps(const core::FolderRecord& rec);
    void Rearm(const core::FolderRecord& rec, const std::vector<std::string>& folders);

    core::ConfigurationRecord& config_;
    const platform::DriveTable& drives_;
    ImageList list_;
    MarkedSet marked_;
    int current_ = 0;
    int reading_ = 0;
    int reads_ = 0;
    bool auto_refresh_ = false;
    // Session answer of the removable-disk question: -1 none, 0 no, 1 yes.
    int session_answer_ = -1;
    std::vector<std::pair<std::string, FileStamp>> folder_stamps_;
    std::vector<std::string> watched_folders_;
    platform::ChangeNotifier notifier_;
    bool network_ = false;
    bool from_index_ = false;
    std::chrono::steady_clock::time_point report_mark_{};
    bool have_report_mark_ = false;
};

}  // namespace kavio::browse
