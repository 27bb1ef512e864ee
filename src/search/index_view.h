// The browser's view of index lists: an archive shortcut shows its TIMELIST or
// CHARLIST (or the hit file of its automatic search) instead of walking its
// folders, and the list view (record 100) shows the current search result.
// Plugs into BrowserHooks::read_index and index_changed.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "browse/browser.h"
#include "core/configuration.h"
#include "core/ini_store.h"
#include "search/indexed_archive.h"

namespace kavio::search {

class IndexView {
public:
    IndexView(core::ConfigurationRecord& config, core::IniStore& ini) : config_(config), ini_(ini) {}

    // Extensions hidden by HIDEEXTENSIONS, for records that hide them.
    std::vector<std::string> hidden_extensions;
    // Thumbnail cache folder of a folder of images (the browser's hook).
    std::function<std::string(const std::string& folder)> thumbnail_cache_folder;

    // A search result to show in the list view; its archive root is the list
    // view's folder. Empty forgets it. map_path, when set, rewrites the
    // result's member paths (an album's path aliases).
    void ShowResult(const std::string& hit_path, const std::string& archive_root,
                    std::function<std::string(const std::string& path)> map_path = {});
    const std::string& result() const { return result_; }
    // The hit file of a record's automatic search (empty: none).
    void SetAutoResult(int record, const std::string& hit_path);
    const std::string& AutoResult(int record) const;

    // The list file a record's view is read from now; empty when the record
    // shows no index list.
    std::string SourceFor(int record, const core::FolderRecord& folder) const;

    bool ReadIndex(int record, core::FolderRecord& folder, browse::ImageList& list);
    bool IndexChanged(int record, core::FolderRecord& folder);
    void Install(browse::BrowserHooks& hooks);

private:
    core::ConfigurationRecord& config_;
    core::IniStore& ini_;
    std::string result_;
    std::function<std::string(const std::string& path)> result_map_;
    std::map<int, std::string> auto_results_;
};

}  // namespace kavio::search
