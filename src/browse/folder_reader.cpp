#include "browse/folder_reader.h"

#include <unistd.h>

#include <unordered_map>

#include "browse/file_helpers.h"
#include "core/file_names.h"
#include "core/file_types.h"
#include "platform/atomic_file.h"
#include "platform/change_notify.h"
#include "platform/mac_fork.h"

namespace kavio::browse {

namespace {

bool ContainsNoCase(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return false;
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
        if (core::EqualNoCase(text.substr(i, word.size()), word)) return true;
    return false;
}

}  // namespace

bool IsProgramDataFile(std::string_view name) {
    if (name.size() == 11 && name[0] == 'O') return core::EqualNoCase(name.substr(1), "ffLineData");
    if (name.size() == 9 && name[0] == 'Q') return core::EqualNoCase(name.substr(1), "uickText");
    return false;
}

bool IsHiddenExtension(std::string_view name, const std::vector<std::string>& hidden) {
    std::string ext = core::ExtensionOf(name, 4);
    if (ext.empty()) return false;
    for (const auto& item : hidden) {
        std::string_view h(item);
        if (!h.empty() && h[0] == '.') h.remove_prefix(1);
        if (!h.empty() && core::EqualNoCase(ext, h)) return true;
    }
    return false;
}

FolderReadResult ReadFolderInto(const std::string& folder, const FolderReadOptions& options, ImageList& list) {
    FolderReadResult result;
    std::string root = folder;
    while (root.size() > 1 && root.back() == '/') root.pop_back();

    std::string cache_folder;
    auto enter = [&](const std::string& path, const struct stat& st) {
        FileStamp stamp = platform::StampFromUnix(st.st_mtim.tv_sec);
        if (stamp > result.newest_folder_stamp) result.newest_folder_stamp = stamp;
        if (result.folder_stamps.size() < kMaxRememberedFolderStamps) result.folder_stamps.emplace_back(path, stamp);
        result.folders.push_back(path);
        cache_folder = options.thumbnail_cache_folder ? options.thumbnail_cache_folder(path) : std::string();
        if (!cache_folder.empty()) result.cache_folders.push_back(cache_folder);
    };

    struct stat root_st {};
    if (::stat(root.c_str(), &root_st) != 0 || !S_ISDIR(root_st.st_mode) || ::access(root.c_str(), R_OK | X_OK) != 0)
        return result;
    result.readable = true;
    enter(root, root_st);

    WalkOptions walk;
    walk.recurse = options.recurse;
    walk.on_folder = [&](const WalkEntry& e) {
        // Sub-folders are visited after the files of their parent, so the cache
        // folder chosen here applies to exactly their files.
        enter(e.path, e.st);
        return kWalkContinue;
    };
    walk.on_file = [&](const WalkEntry& e) {
        // Half-written replacements of our own writes are not pictures, even when a killed write left one.
        if (IsProgramDataFile(e.name) || platform::IsTemporaryName(e.name)) return kWalkContinue;
        // Sidecars hold the Mac data of their file; they are not images of their own.
        if (platform::IsAppleDoubleSidecar(e.name, e.path)) return kWalkContinue;
        if (options.hide_extensions && IsHiddenExtension(e.name, options.hidden_extensions)) return kWalkContinue;
        core::FileType type = 0;
        if (options.camera_record) {
            type = core::TypeFromPath(e.path);
            // Only the part below the camera folder counts: the program's own
            // folders live there, while the folders above belong to the user.
            std::string_view below = std::string_view(e.path).substr(root.size());
            if (!core::IsImageType(type) || ContainsNoCase(below, "kavio")) return kWalkContinue;
        }
        FileStamp stamp = platform::StampFromUnix(e.st.st_mtim.tv_sec);
        // Written after its folder last changed and still open for writing: another
        // program is not done with it yet, so it comes in with a later read.
        if (stamp > result.newest_folder_stamp && (e.st.st_mode & S_IWUSR) && platform::IsOpenForWriting(e.path))
            return kWalkContinue;
        if (e.path.size() > core::kMaxPathBytes) {
            ++result.left_out;
            return kWalkContinue;
        }
        if (list.full()) {
            result.capped = true;
            return kWalkStop;
        }
        ImageListEntry entry = MakeEntry(e.path, e.name, stamp);
        entry.type = type;
        entry.change_time = std::int64_t(e.st.st_ctim.tv_sec) * 1000000000 + e.st.st_ctim.tv_nsec;
        entry.offline = options.offline;
        if (!cache_folder.empty()) entry.thumb_cache_path = core::JoinPath(cache_folder, e.name);
        list.Add(std::move(entry));
        int n = list.count();
        if (n >= 200 && n % 10 == 0 && options.progress && !options.progress(n)) {
            result.cancelled = true;
            return kWalkStop;
        }
        return kWalkContinue;
    };
    WalkFolder(root, walk);
    return result;
}

int PurgeThumbnailCache(const std::string& cache_folder, const std::vector<ImageListEntry>& entries) {
    std::unordered_map<std::string, FileStamp> wanted;
    for (const auto& e : entries)
        if (!e.thumb_cache_path.empty()) wanted.emplace(e.thumb_cache_path, e.stamp);
    std::vector<std::string> doomed;
    ForEachFile(cache_folder, false, [&](const WalkEntry& e) {
        auto it = wanted.find(e.path);
        if (it == wanted.end() || it->second != platform::StampFromUnix(e.st.st_mtim.tv_sec)) doomed.push_back(e.path);
        return kWalkContinue;
    });
    int n = 0;
    for (const auto& p : doomed)
        if (::unlink(p.c_str()) == 0) ++n;
    return n;
}

}  // namespace kavio::browse
