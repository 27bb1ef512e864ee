/*
 * Chooses the list file each browser record reads its view from and loads it into the image list
 * through LoadListWindow. The list view takes the current search result. An indexed archive takes
 * its automatic-search hit file when one is set, and otherwise its TIMELIST or CHARLIST. SourceFor
 * makes this choice for both ReadIndex and IndexChanged, so the two always look at the same file.
 * Install hands both to the browser as hooks that capture this object.
 */
#include "search/index_view.h"

#include "core/file_names.h"
#include "browse/folder_reader.h"

namespace kavio::search {

void IndexView::ShowResult(const std::string& hit_path, const std::string& archive_root,
                           std::function<std::string(const std::string& path)> map_path) {
    result_ = hit_path;
    result_map_ = std::move(map_path);
    // Only a non-empty root changes the list view's folder; an empty one keeps the previous path.
    if (!archive_root.empty()) config_.view[core::ConfigurationRecord::kListViewRecord].path = archive_root;
}

void IndexView::SetAutoResult(int record, const std::string& hit_path) {
    // An empty hit path removes the entry, and AutoResult then returns its static empty string.
    if (hit_path.empty()) auto_results_.erase(record);
    else auto_results_[record] = hit_path;
}

const std::string& IndexView::AutoResult(int record) const {
    static const std::string none;
    auto it = auto_results_.find(record);
    return it == auto_results_.end() ? none : it->second;
}

std::string IndexView::SourceFor(int record, const core::FolderRecord& folder) const {
    if (record == int(core::ConfigurationRecord::kListViewRecord)) {
        if (!result_.empty()) return result_;
    }
    // The order is: the list view's own result, then nothing for a plain folder, then the record's
    // automatic search, then the archive's list for the current sort order.
    if (!IsIndexedArchive(folder.path)) return {};
    if (const std::string& a = AutoResult(record); !a.empty()) return a;
    return ListFileFor(folder.path, config_.sort_order);
}

bool IndexView::ReadIndex(int record, core::FolderRecord& folder, browse::ImageList& list) {
    const std::string source = SourceFor(record, folder);
    if (source.empty()) return false;
    ListWindowOptions o;
    o.archive_root = IsIndexedArchive(folder.path) ? folder.path : std::string();
    // The path rewrite applies only when the source is the search result being shown.
    if (source == result_) o.map_path = result_map_;
    o.descending = IsDescending(config_.sort_order);
    o.window_start = folder.window_start;
    if ((folder.flags & core::FolderRecord::kHideExtensions) && !hidden_extensions.empty())
        o.hidden = [this](const std::string& path, core::FileType) {
            return browse::IsHiddenExtension(core::FileNameOf(path), hidden_extensions);
        };
    if ((config_.options & core::ConfigurationRecord::kThumbnailsInCacheFolder) && thumbnail_cache_folder)
        o.thumb_cache_path = [this](const std::string& path) {
            std::string folder_path = path.substr(0, path.rfind('/'));
            std::string cache = thumbnail_cache_folder(folder_path);
            // The cache path is the folder's cache plus the file name. An empty cache folder gives
            // no cache path.
            return cache.empty() ? cache : cache + "/" + core::FileNameOf(path);
        };
    ListWindowResult r;
    // A list that cannot be read shows an empty view rather than a walk of a huge archive.
    if (!LoadListWindow(source, o, list, r)) {
        folder.list_file_stamp = 0;
        folder.window_size = folder.list_total = 0;
        return true;
    }
    folder.list_file_stamp = r.list_stamp;
    folder.window_start = r.window_start;
    folder.window_size = r.window_size;
    folder.list_total = r.total;
    // 0 marks a search result, 1 the archive's own list.
    folder.from_list_file = source == result_ || source == AutoResult(record) ? 0 : 1;
    if (!o.archive_root.empty() && HasIndexInfo(o.archive_root))
        folder.archive_total = ArchiveTotal(ini_, o.archive_root, r.total);
    return true;
}

bool IndexView::IndexChanged(int record, core::FolderRecord& folder) {
    const std::string source = SourceFor(record, folder);
    return !source.empty() && ListFileChanged(source, folder.list_file_stamp);
}

void IndexView::Install(browse::BrowserHooks& hooks) {
    hooks.read_index = [this](int record, core::FolderRecord& folder, browse::ImageList& list) {
        return ReadIndex(record, folder, list);
    };
    hooks.index_changed = [this](int record, core::FolderRecord& folder) { return IndexChanged(record, folder); };
}

}  // namespace kavio::search
