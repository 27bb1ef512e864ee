/*
 * Walks up to ten root folders depth first and adds each wanted picture that is not yet a member
 * to an album. ScanDisksIntoAlbum loads the album's name-ordered list, pushes the normalised roots
 * on a stack and asks ScanEntersFolder about each folder it pops. For each folder it reads and
 * sorts the entries, filters files through TypeWanted, and pushes the subfolders in reverse. The
 * walk ends when the stack is empty, when the member cap is reached or when the progress callback
 * declines. The lists are written only when something was added.
 */
#include "collections/disk_scan.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "core/ini_store.h"
#include "platform/atomic_file.h"

namespace kavio::collections {
namespace fs = std::filesystem;

namespace {

constexpr const char* kSystemFolders[] = {"/proc", "/sys", "/dev", "/run", "/usr"};

// True when path is folder or lies below it at a folder boundary. Trailing slashes of folder are
// dropped first, but a lone "/" is kept and then matches every absolute path. Example: folder
// "/usr/" matches "/usr" and "/usr/lib" but not "/usrlocal".
bool IsAtOrBelow(std::string_view path, std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    if (path.substr(0, folder.size()) != folder) return false;
    return path.size() == folder.size() || path[folder.size()] == '/' || folder == "/";
}

// All accepts whatever core::IsImageType does; the other choices compare only with the type codes
// made from "JPEG" and "TIFF".
bool TypeWanted(core::FileType type, ScanTypes types) {
    constexpr core::FileType jpeg = core::MakeFileType("JPEG"), tiff = core::MakeFileType("TIFF");
    switch (types) {
        case ScanTypes::All: return core::IsImageType(type);
        case ScanTypes::JpegAndTiff: return type == jpeg || type == tiff;
        case ScanTypes::Jpeg: return type == jpeg;
        case ScanTypes::Tiff: return type == tiff;
    }
    return false;
}

}  // namespace

bool ParseScanTypes(std::string_view text, ScanTypes& types) {
    if (core::IniEqual(text, "all")) types = ScanTypes::All;
    else if (core::IniEqual(text, "jpeg,tiff") || core::IniEqual(text, "tiff,jpeg")) types = ScanTypes::JpegAndTiff;
    else if (core::IniEqual(text, "jpeg")) types = ScanTypes::Jpeg;
    else if (core::IniEqual(text, "tiff")) types = ScanTypes::Tiff;
    else return false;
    return true;
}

bool ScanEntersFolder(const std::string& folder, const DiskScanOptions& o, const std::string& root) {
    // below drops the root's own path, so its words are not held against it: with root
    // "/home/Cache/pics", folder "/home/Cache/pics/x" gives "/x" and is entered. With root "/"
    // below stays the whole path.
    const bool is_root = !root.empty() && folder == root;
    // The rules weed out folders met on the way: a root the user chose is
    // entered, and only the part of a path below it is looked at.
    const std::string_view below = !root.empty() && IsAtOrBelow(folder, root) && root != "/"
                                       ? std::string_view(folder).substr(root.size())
                                       : std::string_view(folder);
    if (!o.include_hidden && !is_root) {
        std::string leaf = fs::path(folder).filename().string();
        if (!leaf.empty() && leaf[0] == '.') return false;
        if (below.find("Cache") != std::string_view::npos || below.find("Temporary") != std::string_view::npos)
            return false;
    }
    // A system folder is refused unless the root itself lies in it, so a root under /run/media is
    // walked. With an empty root every system path is refused.
    if (!o.include_system)
        for (const char* s : kSystemFolders)
            if (IsAtOrBelow(folder, s) && !(IsAtOrBelow(root, s) && !root.empty())) return false;
    if (!o.include_program_folders && !is_root) {
        for (const std::string& f : o.program_image_folders)
            if (!f.empty() && IsAtOrBelow(folder, ToNetworkPath(f))) return false;
        for (const std::string& f : o.shortcut_folders)
            if (!f.empty() && folder == ToNetworkPath(f)) return false;
    }
    return true;
}

bool ScanDisksIntoAlbum(AlbumStore& store, int index, const DiskScanOptions& o, DiskScanResult& result) {
    result = {};
    if (o.roots.size() > kMaxScanRoots) {
        // Silently dropping roots would look like a scan that found nothing there.
        return store.Fail(AlbumError::TooManyRoots, "a disk scan takes at most 10 root folders");
    }
    search::PathList members;
    if (!store.LoadMembers(index, members)) return false;
    std::unordered_set<std::string> known;
    for (const search::PathItem& item : members.items()) known.insert(item.Path());
    search::PathList all;
    for (const search::PathItem& item : members.items()) all.Add(item.Path(), item.stamp, item.type, item.sequence);

    // Each folder to walk with the root it was reached from.
    std::vector<std::pair<std::string, std::string>> stack;
    // Roots are pushed in reverse so the first one given is walked first. Trailing slashes are
    // trimmed so that root compares equal to itself in ScanEntersFolder and the below cut lines up
    // with the paths the walk builds.
    for (auto it = o.roots.rbegin(); it != o.roots.rend(); ++it) {
        std::string root = ToNetworkPath(*it);
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        stack.emplace_back(root, root);
    }
    while (!stack.empty() && !result.capped && !result.cancelled) {
        auto [folder, root] = std::move(stack.back());
        stack.pop_back();
        if (!ScanEntersFolder(folder, o, root)) continue;
        // The callback runs before the folder is read. Declining stops the walk here, but members
        // added so far are still saved below.
        if (o.progress && !o.progress(folder, result.found)) {
            result.cancelled = true;
            break;
        }
        std::error_code ec;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::directory_iterator(); it.increment(ec))
            entries.push_back(*it);
        std::sort(entries.begin(), entries.end(),
                  [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
        std::vector<std::string> subfolders;
        for (const fs::directory_entry& e : entries) {
            std::error_code e2;
            std::string path = e.path().string();
            // Symbolic links to folders are not followed: they can loop.
            if (e.is_directory(e2) && !e.is_symlink(e2)) {
                subfolders.push_back(path);
                continue;
            }
            if (!e.is_regular_file(e2) || platform::IsTemporaryName(e.path().filename().string())) continue;
            core::FileType type = core::TypeFromPath(path);
            if (!TypeWanted(type, o.types)) continue;
            // found counts every wanted picture met, members included, so it can exceed added.
            ++result.found;
            if (known.count(path)) continue;
            // The cap counts old members too: with max_members 500 and 480 members already
            // present, the 21st new picture sets capped with added at 20. The break ends this
            // folder, and the outer loop then stops.
            if (all.size() >= std::min(o.max_members, kMaxScanMembers)) {
                result.capped = true;
                break;
            }
            if (!all.Add(path, platform::FileStampOf(path), type)) continue;  // a path too long for the list
            known.insert(path);
            ++result.added;
        }
        // Reverse again so the path-first subfolder is popped next; each keeps the root it was
        // reached from.
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) stack.emplace_back(*it, root);
    }
    // Nothing new means no write, even after a cancel or a cap.
    if (result.added == 0) return true;
    return store.SaveMembers(index, all);
}

}  // namespace kavio::collections
