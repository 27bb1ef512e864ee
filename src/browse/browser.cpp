/*
 * Browser ties the current folder record of the configuration to its image list and marked set.
 * Selecting a record (SelectFolderRecord or BrowseFolder) resets the view and change state and
 * decides thumbnail caching and read-only browsing from the drive kind. ReadList then fills the
 * list from an index hook or from a folder read, sorts it and arms change notifications for the
 * folders it read. CheckForChange, called on a timer, compares notifications or folder stamps with
 * what the last read remembered and either flags the record or calls RefreshList, which re-reads
 * and carries per-entry state over from the old list. The reading_ counter turns away nested
 * reads, checks and refreshes while a read runs.
 */
#include "browse/browser.h"

#include <unistd.h>

#include <algorithm>
#include <set>

#include "browse/file_helpers.h"
#include "core/file_names.h"
#include "browse/folder_reader.h"

namespace kavio::browse {

namespace {

// After a report the mark is set 50 ms in the past, so with the 100 ms quiet window notified
// changes are dropped for 50 ms after each report: a report at t=1000 ms sets the mark to 950, a
// change drained at 1030 is ignored (below 1050) and one at 1060 counts.
constexpr auto kReportDebounce = std::chrono::milliseconds(50);
constexpr auto kReportQuiet = std::chrono::milliseconds(100);

// Raises the counter for its own lifetime and lowers it on every exit path, so reading_ stays
// above zero exactly while ReadList runs, early returns and exceptions included.
struct Counter {
    explicit Counter(int& c) : c_(c) { ++c_; }
    ~Counter() { --c_; }
    int& c_;
};

// The form the reader uses for a record's folder (no trailing "/"), so that
// remembered folders and watches compare equal to it.
std::string Normal(const std::string& folder) {
    // A lone "/" is kept as "/", and "/a//" becomes "/a".
    std::string out = folder;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// Listing a folder needs read and search permission; an empty path is refused before any system
// call.
bool CanEnter(const std::string& folder) {
    return !folder.empty() && IsFolder(folder) && ::access(folder.c_str(), R_OK | X_OK) == 0;
}

}  // namespace

Browser::Browser(core::ConfigurationRecord& config, const platform::DriveTable& drives)
    : config_(config), drives_(drives) {}

// Output shortcuts live in config_.output and every other record in config_.view; at() checks the
// index against the container's size instead of reading past it.
core::FolderRecord& Browser::Record(int index, ShortcutGroup group) {
    if (group == ShortcutGroup::Output) return config_.output.at(std::size_t(index));
    return config_.view.at(std::size_t(index));
}

ReadOnlyQuestion Browser::SelectFolderRecord(int index) {
    current_ = index;
    core::FolderRecord& rec = Current();
    // View position, counters, watches and report mark all belong to the previous record, so they
    // are reset before any return below.
    list_.ResetView();
    rec.view_counters = {};
    rec.flags &= ~core::FolderRecord::kNoPriorityShow;
    auto_refresh_ = (rec.flags & core::FolderRecord::kAutoRefresh) != 0;
    // With no stamps and no watch left, the next CheckForChange rearms for this record instead of
    // comparing against another folder's state.
    folder_stamps_.clear();
    notifier_.Clear();
    have_report_mark_ = false;
    // A record without a path keeps the thumbnail-cache option that was in force and never asks
    // the question.
    if (rec.path.empty()) return ReadOnlyQuestion::None;

    platform::DriveKind kind = drives_.TypeOf(rec.path);
    network_ = kind == platform::DriveKind::Network;
    // Removable, network and CD-ROM drives keep thumbnails in the cache folder; every other drive
    // kind stores them with the images.
    if (kind == platform::DriveKind::Removable || kind == platform::DriveKind::Network ||
        kind == platform::DriveKind::CdRom)
        config_.options |= core::ConfigurationRecord::kThumbnailsInCacheFolder;
    else config_.options &= ~core::ConfigurationRecord::kThumbnailsInCacheFolder;
    // Only removable drives go on to the read-only question.
    if (kind != platform::DriveKind::Removable) return ReadOnlyQuestion::None;
    if (config_.options2 & kNeverAskReadOnlyOption) {
        rec.flags |= core::FolderRecord::kReadOnly;
        return ReadOnlyQuestion::None;
    }
    // A session answer is applied without the don't-ask flags so nothing is stored again; a "no"
    // still turns cache-folder thumbnails off, as a direct answer does.
    if (session_answer_ >= 0) {
        AnswerReadOnlyQuestion(session_answer_ == 1, false, false);
        return ReadOnlyQuestion::None;
    }
    return ReadOnlyQuestion::Ask;
}

// Applies to whichever record is current when the shell answers, normally the one whose selection
// returned Ask.
void Browser::AnswerReadOnlyQuestion(bool yes, bool dont_ask_this_session, bool dont_ask_ever) {
    core::FolderRecord& rec = Current();
    if (yes) {
        rec.flags |= core::FolderRecord::kReadOnly;
    } else {
        rec.flags &= ~core::FolderRecord::kReadOnly;
        // Browsing a removable drive read-write stores thumbnails with the images, undoing the
        // choice SelectFolderRecord made for this drive kind.
        config_.options &= ~core::ConfigurationRecord::kThumbnailsInCacheFolder;
    }
    // The stored bit can only say "always yes"; a "no" is kept for the session
    // instead of being turned into its opposite.
    if (dont_ask_ever && yes) config_.options2 |= kNeverAskReadOnlyOption;
    // Either flag sets the session answer, so a "never ask" answered "no" still silences the
    // question until the program ends.
    if (dont_ask_this_session || dont_ask_ever) session_answer_ = yes ? 1 : 0;
}

ReadOnlyQuestion Browser::BrowseFolder(const std::string& folder, const std::string& name) {
    // The browsed record is taken from the view group, like every record Current() returns.
    core::FolderRecord& rec = Record(core::ConfigurationRecord::kBrowsedRecord);
    rec.path = folder;
    while (rec.path.size() > 1 && rec.path.back() == '/') rec.path.pop_back();
    rec.name = core::CutName(name, core::kMaxDisplayNameBytes);
    // A zero stamp makes the first CheckForChange report a change unless a ReadList has set a real
    // stamp first.
    rec.last_change_stamp = 0;
    return SelectFolderRecord(int(core::ConfigurationRecord::kBrowsedRecord));
}

// The file belongs to the list-view record whatever record is current; an empty result means no
// list view is set, which SaveUserOrder reports as a write failure.
std::string Browser::UserOrderFile() const {
    const core::FolderRecord& lv = config_.view[core::ConfigurationRecord::kListViewRecord];
    if (lv.path.empty()) return {};
    return UserOrderPath(lv.path, lv.name);
}

int Browser::ReadList() {
    // A nested call leaves the list and the read count untouched.
    if (reading_ > 0) return 0;
    Counter guard(reading_);
    ++reads_;
    core::FolderRecord& rec = Current();
    list_.Clear();
    from_index_ = false;
    // When the index hook takes the record, no folder is read and no watch is armed; later checks
    // ask index_changed instead.
    if (hooks.read_index && hooks.read_index(current_, rec, list_)) {
        from_index_ = true;
        notifier_.Clear();
        // Lists of the list view take their user order here.
        SortWithRules();
    } else {
        FolderReadOptions o;
        o.recurse = (rec.flags & core::FolderRecord::kIncludeSubfolders) != 0;
        o.camera_record = current_ == int(core::ConfigurationRecord::kCameraRecord);
        o.hide_extensions = (rec.flags & core::FolderRecord::kHideExtensions) != 0;
        o.hidden_extensions = hidden_extensions;
        o.offline = current_ == int(core::ConfigurationRecord::kOfflineRecord);
        const bool cached = (config_.options & core::ConfigurationRecord::kThumbnailsInCacheFolder) != 0;
        if (cached) o.thumbnail_cache_folder = hooks.thumbnail_cache_folder;
        o.progress = hooks.progress;
        FolderReadResult r;
        // An empty path leaves the list empty, and the record takes the stamps and folder lists of
        // a default-constructed result.
        if (!rec.path.empty()) r = ReadFolderInto(rec.path, o, list_);
        // This newest stamp becomes the baseline FolderChangedByStamps compares against.
        rec.last_change_stamp = r.newest_folder_stamp;
        list_.left_out = r.left_out;
        folder_stamps_ = std::move(r.folder_stamps);
        SortWithRules();
        // A cut-short read does not know every image, so it must not purge their caches.
        if (cached && r.readable && !r.cancelled && !r.capped) {
            // Folders of a recursive read can share one cache folder, so each distinct cache
            // folder is purged once.
            std::set<std::string> done;
            for (const auto& cf : r.cache_folders)
                if (done.insert(cf).second) PurgeThumbnailCache(cf, list_.entries());
        }
        Rearm(rec, r.folders);
    }
    // Clearing the report lets CheckForChange report the next change.
    rec.changed = 0;
    list_.ClampView();
    return 0;
}

// Without folders, or with watching off, any old watch is dropped so CheckForChange falls back to
// stamps; network_ is derived again because network folders are also polled by stamps.
void Browser::Rearm(const core::FolderRecord& rec, const std::vector<std::string>& folders) {
    if (folders.empty() || !watch_changes) {
        notifier_.Clear();
        return;
    }
    notifier_.Watch(folders);
    network_ = drives_.TypeOf(rec.path) == platform::DriveKind::Network;
}

void Browser::SortWithRules() {
    // Orders outside 0..6 become the nearest end; the clamped value is stored only by the callers
    // that store it.
    int order = std::clamp(config_.sort_order, 0, 6);
    // Only the list-view record can use user order; others sort by name. Above 1000 entries the
    // stored order becomes newest first for good. Exactly 1000 entries is neither above the limit
    // nor below it, so, like a missing file, it sorts newest first for this call only.
    if (order == kSortUserOrder) {
        if (current_ != int(core::ConfigurationRecord::kListViewRecord)) {
            order = kSortNameAscending;
        } else if (list_.count() > kUserOrderLimit) {
            order = kSortNewestFirst;
            config_.sort_order = kSortNewestFirst;
        } else {
            UserOrder user;
            if (list_.count() < kUserOrderLimit && user.Load(UserOrderFile())) {
                SortByUserOrder(list_.entries(), user);
                return;
            }
            order = kSortNewestFirst;
        }
    }
    SortEntries(list_.entries(), order);
}

void Browser::SortList() { SortWithRules(); }

void Browser::SetSortOrder(int order) {
    config_.sort_order = std::clamp(order, 0, 6);
    SortWithRules();
}

int Browser::SaveUserOrder(int drop_position) {
    const int n = list_.count();
    // SortWithRules loads a user order only for fewer than 1000 entries, so a longer order is
    // refused here.
    if (n >= kUserOrderLimit) return kUserOrderTooMany;
    std::vector<bool> taken(std::size_t(n), false);
    std::vector<ImageListEntry> moving;
    int before = 0;
    // drop_position is an index into the current list, clamped to 0..n where n means the end.
    drop_position = std::clamp(drop_position, 0, n);
    for (const auto& item : marked_.InMarkingOrder()) {
        int idx = list_.FindEntry(item.path);
        // Marked paths missing from this list, and entries already taken, are skipped, so each
        // entry moves at most once.
        if (idx < 0 || taken[std::size_t(idx)]) continue;
        taken[std::size_t(idx)] = true;
        if (idx < drop_position) ++before;
        moving.push_back(list_[idx]);
    }
    std::vector<ImageListEntry> rest;
    rest.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i)
        if (!taken[std::size_t(i)]) rest.push_back(std::move(list_[i]));
    // Taken entries before the drop point shift it left. Example: list A B C D E, marks D then B,
    // drop_position 4: before=2, rest is A C E, at=2, giving A C D B E.
    std::size_t at = std::size_t(std::clamp(drop_position - before, 0, int(rest.size())));
    rest.insert(rest.begin() + std::ptrdiff_t(at), std::make_move_iterator(moving.begin()),
                std::make_move_iterator(moving.end()));
    list_.entries() = std::move(rest);
    // The list keeps its new order and the sort order switches even when the file write fails.
    config_.sort_order = kSortUserOrder;
    std::string file = UserOrderFile();
    if (file.empty() || !WriteUserOrder(file, list_.entries())) return kUserOrderWriteFailed;
    return kUserOrderSaved;
}

// With stamps remembered for this root, each remembered folder is restamped and any difference or
// stamp newer than the baseline is a change; otherwise the newest stamp of the root and, with
// subfolders, every folder below it, in whole seconds, is compared to the baseline.
bool Browser::FolderChangedByStamps(const core::FolderRecord& rec) {
    const std::string root = Normal(rec.path);
    if (!folder_stamps_.empty() && folder_stamps_.front().first == root) {
        for (const auto& [path, stamp] : folder_stamps_) {
            FileStamp now = platform::FolderStampOf(path);
            if (now != stamp || now > rec.last_change_stamp) return true;
        }
        return false;
    }
    FileStamp newest = platform::FolderStampOf(root);
    if (rec.flags & core::FolderRecord::kIncludeSubfolders) {
        ForEachFolder(root, true, [&](const WalkEntry& e) {
            FileStamp s = platform::StampFromUnix(e.st.st_mtim.tv_sec);
            if (s > newest) newest = s;
            return kWalkContinue;
        });
    }
    return newest > rec.last_change_stamp;
}

bool Browser::CheckForChange() {
    if (reading_ > 0) return false;
    core::FolderRecord& rec = Current();
    if (rec.changed) return false;  // already reported; waits for the user's re-read
    bool changed = false;
    auto now = std::chrono::steady_clock::now();
    // Index lists are checked only through the hook; without index_changed they never report a
    // change.
    if (from_index_) {
        changed = hooks.index_changed && hooks.index_changed(current_, rec);
    } else {
        // A folder that cannot be entered never reports a change, so an
        // unreadable folder cannot make automatic refresh loop.
        if (!CanEnter(rec.path)) return false;
        // No baseline yet (never read, or just browsed) counts as a change at once.
        if (rec.last_change_stamp == 0) {
            changed = true;
        } else {
            const std::string root = Normal(rec.path);
            // Watches are rearmed when none are active or they cover another root, using the last
            // read's folders when they belong to this root.
            if (watch_changes && (!notifier_.active() || notifier_.folders().front() != root)) {
                if (!folder_stamps_.empty() && folder_stamps_.front().first == root) {
                    std::vector<std::string> folders;
                    for (const auto& fs : folder_stamps_) folders.push_back(fs.first);
                    Rearm(rec, folders);
                } else {
                    Rearm(rec, {root});
                }
            }
            // An overflow always counts since events were lost; ordinary changes count only
            // outside the quiet window, and events drained inside it are dropped, not held.
            if (notifier_.active() && notifier_.Pending()) {
                auto drained = notifier_.Drain();
                changed =
                    drained.overflow || (drained.changes && (!have_report_mark_ || now >= report_mark_ + kReportQuiet));
            } else if (!notifier_.active() || network_) {
                // No notifications here (or not for changes made by other machines).
                changed = FolderChangedByStamps(rec);
            }
        }
    }
    if (!changed) return false;
    report_mark_ = now - kReportDebounce;
    have_report_mark_ = true;
    // Automatic refresh re-reads now, which clears rec.changed; otherwise the flag holds the
    // report and the early return above stops further checks until a re-read.
    if (auto_refresh_) RefreshList();
    else rec.changed = 1;
    return true;
}

bool Browser::RefreshList() {
    if (reading_ > 0) return false;
    // The old entries, view positions and counters are copied before ReadList clears the list.
    std::vector<ImageListEntry> snapshot = list_.entries();
    const int first_visible = list_.first_visible, last_visible = list_.last_visible, current = list_.current;
    const auto counters = list_.view_counters;
    enum : char { kUnmatched = 0, kMatched = 1, kChanged = 2 };
    std::vector<char> state(snapshot.size(), kUnmatched);

    ReadList();

    bool any = false;
    const int n = int(snapshot.size());
    // shift is the offset between new and old positions of the last match; each search starts at
    // i+shift and wraps, so an unchanged order matches on the first probe. Example: old a b c, new
    // x a b c: x finds nothing; a matches old 0 (shift -1, counted as moved); b then starts at 1
    // and matches at once.
    int shift = -2;
    for (int i = 0; i < list_.count(); ++i) {
        ImageListEntry& e = list_[i];
        int found = -1;
        if (n > 0) {
            int start = std::clamp(i + shift, 0, n - 1);
            for (int k = 0; k < n; ++k) {
                int j = (start + k) % n;
                // An entry matches only when both hash and path agree.
                if (snapshot[std::size_t(j)].hash == e.hash && snapshot[std::size_t(j)].path == e.path) {
                    found = j;
                    break;
                }
            }
        }
        if (found < 0) {
            any = true;  // new
            continue;
        }
        shift = found - i;
        if (found != i) any = true;  // moved
        ImageListEntry& old = snapshot[std::size_t(found)];
        // Same stamp and change time means the image is unchanged, so its view state, thumbnail
        // handle and decoded details move to the new entry; a handle the image table no longer
        // knows is dropped.
        if (old.stamp == e.stamp && old.change_time == e.change_time) {
            e.view_state = old.view_state;
            e.thumbnail = old.thumbnail;
            e.state_flags = old.state_flags;
            if (e.thumbnail >= 0 && hooks.image_exists && !hooks.image_exists(e.thumbnail)) {
                e.thumbnail = -1;
                e.state_flags &= std::uint8_t(~ImageListEntry::kThumbnailLoaded);
            }
            e.view_word = old.view_word;
            // The snapshot is discarded afterwards, so its caption can be moved out.
            e.caption = std::move(old.caption);
            e.width = old.width;
            e.height = old.height;
            e.colour_mode = old.colour_mode;
            e.resolution = old.resolution;
            e.crop = old.crop;
            // The new read's type wins unless it is zero.
            if (e.type == 0) e.type = old.type;
            state[std::size_t(found)] = kMatched;
        } else {
            e.view_state |= ImageListEntry::kChangedMark;
            state[std::size_t(found)] = kChanged;
            any = true;
        }
    }
    // Vanished entries are unmarked; handles of vanished and changed entries are released because
    // no new entry took them, while matched ones now belong to the new entries.
    for (int j = 0; j < n; ++j) {
        ImageListEntry& old = snapshot[std::size_t(j)];
        if (state[std::size_t(j)] == kMatched) continue;
        if (state[std::size_t(j)] == kUnmatched) {
            marked_.Unmark(old.path);
            any = true;
        }
        if (old.thumbnail >= 0 && hooks.release_image) hooks.release_image(old.thumbnail);
    }
    // Positions from before the read are put back and ClampView fits them to a possibly shorter
    // list.
    list_.first_visible = first_visible;
    list_.last_visible = last_visible;
    list_.current = current;
    list_.view_counters = counters;
    list_.ClampView();
    return any;
}

bool Browser::Mark(int index) {
    if (index < 0 || index >= list_.count()) return false;
    return marked_.Mark(list_[index].path);
}

bool Browser::Unmark(int index) {
    if (index < 0 || index >= list_.count()) return false;
    return marked_.Unmark(list_[index].path);
}

ImageListEntry* Browser::MarkedItem(int i, int scratch) {
    // An index past the end or a scratch slot outside 0..kScratchEntries-1 gives nullptr.
    if (i < 0 || scratch < 0 || scratch >= ImageList::kScratchEntries) return nullptr;
    const browse::MarkedItem* item = marked_.ItemInMarkingOrder(std::size_t(i));
    if (!item) return nullptr;
    std::string path = item->path;
    return &list_.LoadScratch(scratch, path, list_.FindEntry(path));
}

void Browser::MarkAll() {
    // The views point into the list's entries, which MarkMany does not change.
    std::vector<std::string_view> paths;
    paths.reserve(list_.entries().size());
    for (const auto& e : list_.entries()) paths.push_back(e.path);
    marked_.MarkMany(paths);
}

void Browser::UnmarkAll() { marked_.Clear(); }

int Browser::FreeShortcutIndex(ShortcutGroup group) {
    // Index 0 is never returned; 21 means all 20 slots are used.
    for (int i = 1; i <= kMaxShortcuts; ++i)
        if (Record(i, group).path.empty()) return i;
    return kMaxShortcuts + 1;
}

int Browser::AddShortcut(ShortcutGroup group, const std::string& folder, const std::string& name, int copy_from) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // A path the record cannot hold whole is refused rather than cut.
    if (path.empty() || path.size() > core::kMaxPathBytes) return -1;
    int index = FreeShortcutIndex(group);
    if (index > kMaxShortcuts) return -1;
    core::FolderRecord fresh;
    // The copy keeps the other shortcut's settings but not its change tracking or run state.
    if (copy_from >= 0) {
        fresh = Record(copy_from, group);
        // Change tracking belongs to the other folder.
        fresh.last_change_stamp = 0;
        fresh.list_file_stamp = 0;
        fresh.ClearRunState();
    } else if (group == ShortcutGroup::View) {
        fresh.flags = core::FolderRecord::kNewViewFlags;
        // New view shortcuts start with the new-view flags and a grey colour.
        fresh.colour = core::MakeColour(192, 192, 192);
        fresh.view_counters = {};
    } else {
        fresh.flags = core::FolderRecord::kOutAskName;
    }
    fresh.name = core::CutName(name, core::kMaxDisplayNameBytes);
    fresh.path = path;
    Record(index, group) = std::move(fresh);
    // AddShortcutFromPanel takes this hook away so its two records are saved once.
    if (hooks.save_configuration) hooks.save_configuration();
    return index;
}

int Browser::AddShortcutFromPanel(const std::string& folder, const std::string& name, int copy_from) {
    // One save for both records.
    auto save = std::move(hooks.save_configuration);
    hooks.save_configuration = nullptr;
    int view = AddShortcut(ShortcutGroup::View, folder, name, copy_from);
    // The output shortcut is added only after a view one was, without copy_from; its result is
    // ignored, so a full output group still yields the view shortcut.
    if (view > 0) AddShortcut(ShortcutGroup::Output, folder, name);
    hooks.save_configuration = std::move(save);
    if (view > 0 && hooks.save_configuration) hooks.save_configuration();
    return view;
}

bool Browser::DeleteAllowed(int index) {
    // Indexes outside 1..100 are always deletable; inside, the view record's kAllowDelete flag
    // decides.
    if (index < 1 || index > 100) return true;
    return (Record(index).flags & core::FolderRecord::kAllowDelete) != 0;
}

}  // namespace kavio::browse
