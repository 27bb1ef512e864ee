/*
 * Keeps the headers of every album in one folder in memory and edits the files behind them: each
 * album has a .PRJ header, a member list sorted by name and one sorted by time. LoadAlbums reads
 * the folder, creates the default album when absent, sorts the albums and brings stale lists in
 * line. Member edits go LoadMembers, change a PathList, then SaveMembers; SaveAlbumHeaders writes
 * changed headers, moves the folder time on and reloads, so album indices can change after any
 * write. Failures set code_ and error_ through Fail.
 */
#include "collections/albums.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include <sys/stat.h>

#include "browse/marked_set.h"
#include "core/ini_store.h"
#include "platform/atomic_file.h"

namespace kavio::collections {
namespace fs = std::filesystem;

namespace {

// Case-insensitive; the length test rejects a bare ".PRJ", which would give an album with no name.
bool EndsWithPrj(const std::string& name) {
    return name.size() > 4 && core::IniEqual(std::string_view(name).substr(name.size() - 4), ".PRJ");
}

// lstat, so a dangling symbolic link still counts as present.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// stat follows links, so a link to a folder counts as a folder.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ASCII letters only; other bytes are left as they are.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::string Trim(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return std::string(s.substr(a, b - a));
}

}  // namespace

std::string AlbumsFolderFor(const std::string& project_location, const std::string& work_folder) {
    if (!project_location.empty()) return project_location;
    return (fs::path(work_folder) / kAlbumsFolderName).string();
}

// Control characters and the listed characters each become '!'; bytes at 0x80 and above are kept,
// and replaced tells whether anything changed.
std::string CleanAlbumName(std::string_view name, bool* replaced) {
    std::string out(name);
    bool any = false;
    for (char& c : out) {
        if (std::uint8_t(c) < 0x20 || std::strchr("\"*/\\<>:?|", c) != nullptr) {
            c = '!';
            any = true;
        }
    }
    if (replaced) *replaced = any;
    return out;
}

// Makes the path absolute (keeping it as given when that fails), removes . and .. parts and drops
// a trailing slash except on the root; for example /a/b/../c/ becomes /a/c.
std::string ToNetworkPath(std::string_view path) {
    if (path.empty()) return {};
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    if (ec) p = fs::path(path);
    std::string s = p.lexically_normal().string();
    if (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Each kept line is name=prefix: a CR before the newline is dropped, lines with no '=' or nothing
// before it are skipped, and the trimmed prefix must not be empty, which Map relies on when it
// reads prefix[0]. Reading stops after kMaxLines kept lines.
AliasTable AliasTable::Parse(std::string_view text) {
    AliasTable table;
    std::size_t pos = 0;
    while (pos < text.size() && table.lines.size() < kMaxLines) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        std::string prefix = Trim(line.substr(eq + 1));
        if (prefix.empty()) continue;
        table.lines.emplace_back(std::string(line.substr(0, eq)), prefix);
    }
    return table;
}

std::string AliasTable::Map(std::string_view path) const {
    bool unc = path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
    bool drive = path.size() >= 3 && path[1] == ':' && path[2] == '\\';
    // An absolute Unix path: the first line whose prefix starts with '/' and matches has that
    // prefix replaced by the line's name.
    if (!path.empty() && path[0] == '/') {
        for (const auto& [name, prefix] : lines) {
            if (prefix[0] != '/' || path.substr(0, prefix.size()) != prefix) continue;
            // Only at a folder boundary: /mnt/ph must not map /mnt/photos.
            if (path.size() > prefix.size() && path[prefix.size()] != '/' && prefix.back() != '/') continue;
            return name + std::string(path.substr(prefix.size()));
        }
        return std::string(path);
    }
    // Other paths take the folder:file form, split at the last colon; UNC paths, drive paths and
    // paths without a colon are returned unchanged.
    std::size_t colon = path.rfind(':');
    if (unc || drive || colon == std::string_view::npos) return std::string(path);
    std::string_view folder = path.substr(0, colon);
    std::string_view file = path.substr(colon + 1);
    for (const auto& [name, prefix] : lines) {
        if (folder.substr(0, prefix.size()) != prefix) continue;
        std::string out = name + std::string(folder.substr(prefix.size())) + ":" + std::string(file);
        // Every colon except one at index 1 becomes a slash, so a drive-letter name keeps its
        // colon. Example: name /mnt/x, prefix Disk, path Disk:Pics:a.jpg gives /mnt/x:Pics:a.jpg,
        // then /mnt/x/Pics/a.jpg.
        for (std::size_t i = 0; i < out.size(); ++i)
            if (out[i] == ':' && i != 1) out[i] = '/';
        return out;
    }
    return std::string(path);
}

// A path with no parent folder is not reported missing.
bool IsMemberMissing(const std::string& path) {
    if (Exists(path)) return false;
    // An unmounted share or an absent disk takes the member's folder with it;
    // only a file gone from a folder that is there has really gone.
    std::string parent = fs::path(path).parent_path().string();
    return !parent.empty() && IsFolder(parent);
}

// Always returns false so callers can return its result directly.
bool AlbumStore::Fail(AlbumError code, std::string message) {
    code_ = code;
    error_ = std::move(message);
    return false;
}

bool AlbumStore::ValidIndex(int index) {
    if (index >= 0 && std::size_t(index) < albums_.size()) return true;
    return Fail(AlbumError::NoSuchAlbum, "no such album");
}

// Compares with the stamp taken at the end of the last successful LoadAlbums.
bool AlbumStore::ChangedOnDisk() const { return platform::FolderStampOf(folder_) != folder_stamp_; }

// An exact match wins at once; otherwise the case-insensitive match with the bytewise smallest
// name is kept, so looking up "TRIP" prefers "Trip" to "trip"; -1 when none matches.
int AlbumStore::Find(std::string_view name) const {
    int best = -1;
    for (std::size_t i = 0; i < albums_.size(); ++i) {
        const std::string& n = albums_[i].name;
        if (n == name) return int(i);
        if (core::IniEqual(n, name) && (best < 0 || n < albums_[std::size_t(best)].name)) best = int(i);
    }
    return best;
}

std::string AlbumStore::HeaderPath(int index) const {
    return (fs::path(folder_) / albums_[std::size_t(index)].file_name).string();
}

std::string AlbumStore::ListPath(int index, bool by_time) const {
    const AlbumHeader& h = albums_[std::size_t(index)];
    return (fs::path(folder_) / (by_time ? h.time_list : h.char_list)).string();
}

// Starts from an empty state, so any failure leaves no albums listed.
bool AlbumStore::LoadAlbums() {
    code_ = AlbumError::None;
    error_.clear();
    albums_.clear();
    if (folder_.empty()) return Fail(AlbumError::FolderMissing, "no albums folder");
    std::error_code ec;
    fs::directory_iterator it(folder_, ec);
    if (ec) return Fail(AlbumError::FolderMissing, folder_ + ": " + ec.message());
    std::vector<std::string> files;
    // An error while listing ends the loop; the files seen so far are still used.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string leaf = it->path().filename().string();
        if (EndsWithPrj(leaf) && !platform::IsTemporaryName(leaf)) files.push_back(leaf);
    }
    bool have_default = std::any_of(files.begin(), files.end(), [&](const std::string& f) {
        return core::IniEqual(std::string_view(f).substr(0, f.size() - 4), default_name_);
    });
    // The default album is matched case-insensitively on the name before .PRJ and is written to
    // disk when no file matches.
    if (!have_default) {
        AlbumHeader h;
        h.SetName(default_name_);
        h.created = AlbumTimeNow();
        std::string err;
        if (!platform::ReplaceFileContents((fs::path(folder_) / h.file_name).string(), SerialiseAlbum(h), {}, &err))
            return Fail(AlbumError::WriteFailed, "cannot create the default album: " + err);
        files.push_back(h.file_name);
    }
    for (const std::string& leaf : files) {
        std::string bytes;
        // Locks are advisory on Linux, so a file being written is replaced
        // whole by rename and never seen half-written: one read is enough.
        if (!platform::ReadWholeFile((fs::path(folder_) / leaf).string(), bytes,
                                     kAlbumHeaderSize + 4 + kMaxAlbumCaption))
            continue;
        AlbumHeader h;
        if (!ParseAlbum(bytes, h)) continue;
        // Unreadable or short files were skipped above; the list names here come from the file's
        // own name, overriding those in the header, and file_name keeps the file's exact case.
        h.SetName(std::string_view(leaf).substr(0, leaf.size() - 4));
        h.file_name = leaf;
        h.changed = false;
        albums_.push_back(std::move(h));
    }
    // The default album sorts first (key 0), the rest by creation time value, then
    // case-insensitively by name, then bytewise as the tie-break.
    auto key = [&](const AlbumHeader& h) { return core::IniEqual(h.name, default_name_) ? 0u : h.time_value; };
    std::sort(albums_.begin(), albums_.end(), [&](const AlbumHeader& a, const AlbumHeader& b) {
        if (key(a) != key(b)) return key(a) < key(b);
        std::string la = Lower(a.name), lb = Lower(b.name);
        if (la != lb) return la < lb;
        return a.name < b.name;
    });
    // The cut comes after sorting, so the albums with the largest time values beyond kMaxAlbums
    // are dropped.
    if (albums_.size() > kMaxAlbums) albums_.resize(kMaxAlbums);
    // Every kept album's lists are settled before the folder stamp is taken.
    for (std::size_t i = 0; i < albums_.size(); ++i) SettleLists(int(i));
    folder_stamp_ = platform::FolderStampOf(folder_);
    return true;
}

namespace {

// The count word of a list file; -1 when it cannot be read.
std::int64_t ListCount(const std::string& path) {
    // The first four bytes, read little-endian, widened to 64 bits so -1 can mean unreadable
    // without clashing with any count.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    unsigned char b[4];
    const bool ok = std::fread(b, 1, 4, f) == 4;
    std::fclose(f);
    return ok ? std::int64_t(std::uint32_t(b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24)) : -1;
}

}  // namespace

void AlbumStore::SettleLists(int index) {
    // A save writes the name list, then the time list, then the header; one
    // killed in between leaves the later ones behind, and they are brought
    // up to the name list here, so the album has one set of members again.
    const std::string by_name_path = ListPath(index, false);
    const std::int64_t names = ListCount(by_name_path);
    // An absent or unreadable name list leaves the album as it is.
    if (names < 0) return;
    AlbumHeader& h = albums_[std::size_t(index)];
    const std::string by_time_path = ListPath(index, true);
    if (ListCount(by_time_path) != names) {
        search::PathList by_name;
        if (!by_name.Load(by_name_path) || by_name.partial()) return;  // damage is left for the user to see
        // The time list is rebuilt as a copy of the name list sorted by time.
        search::PathList by_time = by_name;
        by_time.Sort(search::kPathListByTime);
        if (!by_time.Save(by_time_path, 0)) return;
    }
    if (h.count != names) {
        h.count = std::int32_t(names);
        // The count in memory is updated even when the write fails; changed is cleared only after
        // a good write.
        if (platform::ReplaceFileContents(HeaderPath(index), SerialiseAlbum(h))) h.changed = false;
    }
}

bool AlbumStore::SaveAlbumHeaders() {
    // Writing stops at the first failure; headers written before it stay written.
    for (std::size_t i = 0; i < albums_.size(); ++i) {
        if (!albums_[i].changed) continue;
        std::string err;
        if (!platform::ReplaceFileContents(HeaderPath(int(i)), SerialiseAlbum(albums_[i]), {}, &err))
            return Fail(AlbumError::WriteFailed, albums_[i].file_name + ": " + err);
        albums_[i].changed = false;
    }
    // Other clients see a change by the folder's time; a write inside the same
    // second would not move it, hence the 2 seconds.
    platform::SetFileStamp(folder_, platform::FolderStampOf(folder_) + 2);
    // The reload re-reads and re-sorts every album, so indices held by callers may point elsewhere
    // afterwards.
    return LoadAlbums();
}

// Checks run in order: empty, illegal characters, length, then a case-insensitive clash with any
// album but except_index, so a rename may change only the case.
bool AlbumStore::CheckNewName(std::string_view name, int except_index) {
    if (name.empty()) return Fail(AlbumError::EmptyName, "an album needs a name");
    bool replaced = false;
    std::string clean = CleanAlbumName(name, &replaced);
    if (replaced) return Fail(AlbumError::InvalidName, "The characters \"*/\\><|? are illegal! (" + clean + ")");
    if (name.size() > kMaxAlbumNameLength)
        return Fail(AlbumError::NameTooLong, "an album name has at most 31 characters");
    for (std::size_t i = 0; i < albums_.size(); ++i)
        if (int(i) != except_index && core::IniEqual(albums_[i].name, name))
            return Fail(AlbumError::Duplicate, "Album " + std::string(name) + " already exists!");
    return true;
}

bool AlbumStore::NewAlbum(std::string_view name) {
    if (!CheckNewName(name)) return false;
    if (albums_.size() >= kMaxAlbums) return Fail(AlbumError::TooManyAlbums, "too many albums");
    AlbumHeader h;
    h.SetName(name);
    h.created = AlbumTimeNow();
    h.time_value = AlbumTimeValue(h.created);
    h.changed = true;
    // A .PRJ on disk that the loaded list lacks, such as one skipped as unreadable, also blocks
    // the name.
    if (Exists((fs::path(folder_) / h.file_name).string()))
        return Fail(AlbumError::Duplicate, "Album " + std::string(name) + " already exists!");
    // Appended at the end; the reload in SaveAlbumHeaders moves it to its sorted place.
    albums_.push_back(std::move(h));
    return SaveAlbumHeaders();
}

bool AlbumStore::RenameAlbum(int index, std::string_view new_name) {
    if (!ValidIndex(index) || !CheckNewName(new_name, index)) return false;
    AlbumHeader old = albums_[std::size_t(index)];
    AlbumHeader renamed = old;
    renamed.SetName(new_name);
    const std::pair<std::string, std::string> moves[] = {
        {old.time_list, renamed.time_list}, {old.char_list, renamed.char_list}, {old.file_name, renamed.file_name}};
    // Never move over files another album or client left there.
    for (const auto& [from, to] : moves)
        if (from != to && Exists((fs::path(folder_) / to).string()))
            return Fail(AlbumError::Duplicate, to + " already exists in the albums folder");
    // Every target was checked before any file moves; sources that do not exist are skipped, so an
    // album without lists renames only its header.
    for (const auto& [from, to] : moves) {
        std::string a = (fs::path(folder_) / from).string(), b = (fs::path(folder_) / to).string();
        if (from == to || !Exists(a)) continue;
        if (std::rename(a.c_str(), b.c_str()) != 0)
            return Fail(AlbumError::WriteFailed, "cannot rename " + from + ": " + std::strerror(errno));
    }
    // SaveAlbumHeaders writes the header under its new file name.
    renamed.changed = true;
    albums_[std::size_t(index)] = std::move(renamed);
    return SaveAlbumHeaders();
}

bool AlbumStore::RemoveAlbum(int index) {
    if (!ValidIndex(index)) return false;
    const AlbumHeader& h = albums_[std::size_t(index)];
    for (const std::string& leaf : {h.file_name, h.time_list, h.char_list}) {
        std::string p = (fs::path(folder_) / leaf).string();
        // A file that is already gone counts as deleted.
        if (std::remove(p.c_str()) != 0 && errno != ENOENT)
            return Fail(AlbumError::WriteFailed, "cannot delete " + leaf + ": " + std::strerror(errno));
    }
    albums_.erase(albums_.begin() + index);
    return SaveAlbumHeaders();
}

AliasTable AlbumStore::LoadAliases() const {
    std::string text;
    // The alias file is AliasPath in the albums folder, read up to 1 MiB; without it the table is
    // empty and no paths are mapped.
    if (!platform::ReadWholeFile((fs::path(folder_) / "AliasPath").string(), text, 1u << 20)) return {};
    return AliasTable::Parse(text);
}

bool AlbumStore::LoadMembers(int index, search::PathList& by_name) {
    by_name.Clear();
    if (!ValidIndex(index)) return false;
    std::string path = ListPath(index, false);
    // An album with no name list yet loads as having no members.
    if (!Exists(path)) {
        by_name.Sort(search::kPathListByName);
        return true;
    }
    search::PathList raw;
    std::string err;
    if (!raw.Load(path, &err)) return Fail(AlbumError::ListUnreadable, path + ": " + err);
    // A list read in part would lose the rest when written back.
    if (raw.partial()) return Fail(AlbumError::ListDamaged, path + ": the member list is damaged; it is left as it is");
    // Stored paths pass through the alias table before the list is sorted by name.
    AliasTable aliases = LoadAliases();
    for (const search::PathItem& item : raw.items()) {
        std::string p = item.Path();
        if (!aliases.lines.empty()) p = aliases.Map(p);
        by_name.Add(p, item.stamp, item.type, item.sequence);
    }
    by_name.Sort(search::kPathListByName);
    return true;
}

bool AlbumStore::SaveMembers(int index, search::PathList& by_name) {
    std::string err;
    // by_name is sorted in place. The write order, name list then time list then header, is the
    // one SettleLists repairs from.
    by_name.Sort(search::kPathListByName);
    if (!by_name.Save(ListPath(index, false), 0, &err)) return Fail(AlbumError::WriteFailed, err);
    search::PathList by_time = by_name;
    by_time.Sort(search::kPathListByTime);
    if (!by_time.Save(ListPath(index, true), 0, &err)) return Fail(AlbumError::WriteFailed, err);
    AlbumHeader& h = albums_[std::size_t(index)];
    h.count = std::int32_t(by_name.size());
    h.changed = true;
    return SaveAlbumHeaders();
}

bool AlbumStore::AddToAlbum(int index, const std::vector<AlbumMember>& members, int* added,
                            std::vector<std::string>* added_paths) {
    if (added) *added = 0;
    if (added_paths) added_paths->clear();
    search::PathList list;
    if (!LoadMembers(index, list)) return false;
    // New members are gathered apart and sorted in once, so that adding a
    // whole folder does not shift the list for every file.
    search::PathList all;
    std::unordered_set<std::string> fresh;
    // all starts as a copy of the current members.
    for (const search::PathItem& item : list.items()) all.Add(item.Path(), item.stamp, item.type, item.sequence);
    for (const AlbumMember& m : members) {
        std::string p = ToNetworkPath(m.path);
        // Skips empty paths, paths that are already members and repeats within the batch.
        if (p.empty() || list.Find(p, 0) || fresh.count(p)) continue;
        // A type of 0 is derived from the path; Add fails on a path longer than kMaxPath or when
        // the list is full, and the message tells which.
        if (!all.Add(p, platform::FileStampOf(p), m.type ? m.type : core::TypeFromPath(p)))
            return Fail(AlbumError::WriteFailed, p.size() > search::PathList::kMaxPath
                                                     ? p + ": the path is longer than 255 characters"
                                                     : "the album is full");
        if (added_paths) added_paths->push_back(p);
        fresh.insert(std::move(p));
    }
    if (added) *added = int(fresh.size());
    if (fresh.empty()) return true;
    // On a failed save the reported paths are cleared, while added keeps its count.
    if (SaveMembers(index, all)) return true;
    if (added_paths) added_paths->clear();
    return false;
}

bool AlbumStore::AddMarkedToAlbum(int index, const browse::MarkedSet& marked, int* added,
                                  std::vector<std::string>* added_paths) {
    std::vector<AlbumMember> members;
    // Items gives the marked set's current order; the type is always derived from the path.
    for (const browse::MarkedItem& item : marked.Items()) members.push_back({item.path, core::TypeFromPath(item.path)});
    return AddToAlbum(index, members, added, added_paths);
}

bool AlbumStore::RemoveFromAlbum(int index, const std::vector<std::string>& paths, int* removed) {
    if (removed) *removed = 0;
    search::PathList list;
    if (!LoadMembers(index, list)) return false;
    std::vector<std::string> gone;
    // Paths are normalised like stored members and sorted for binary_search; a path given twice
    // still removes its member once.
    for (const std::string& p : paths) gone.push_back(ToNetworkPath(p));
    std::sort(gone.begin(), gone.end());
    search::PathList kept;
    int n = 0;
    for (const search::PathItem& item : list.items()) {
        std::string p = item.Path();
        if (std::binary_search(gone.begin(), gone.end(), p)) {
            ++n;
            continue;
        }
        kept.Add(p, item.stamp, item.type, item.sequence);
    }
    if (removed) *removed = n;
    if (n == 0) return true;
    return SaveMembers(index, kept);
}

bool AlbumStore::RemoveMissingFromAlbum(int index, int* removed) {
    if (removed) *removed = 0;
    search::PathList list;
    if (!LoadMembers(index, list)) return false;
    std::vector<std::string> missing;
    for (const search::PathItem& item : list.items()) {
        std::string p = item.Path();
        // Checked on the stored path, after alias mapping.
        if (IsMemberMissing(p)) missing.push_back(p);
    }
    // RemoveFromAlbum loads the list again and normalises these paths before matching.
    return RemoveFromAlbum(index, missing, removed);
}

bool AlbumStore::RelocateMember(int index, const std::string& old_path, const std::string& folder) {
    // The candidate is the old file name inside the given folder; only a regular file there
    // qualifies.
    std::string moved = (fs::path(folder) / fs::path(old_path).filename()).string();
    struct stat st {};
    if (::stat(moved.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return Fail(AlbumError::FileNotFound, moved + " does not exist");
    search::PathList list;
    if (!LoadMembers(index, list)) return false;
    std::string from = ToNetworkPath(old_path), to = ToNetworkPath(moved);
    search::PathList next;
    for (const search::PathItem& item : list.items()) {
        std::string p = item.Path();
        // Every entry equal to the old path is dropped.
        if (p != from) next.Add(p, item.stamp, item.type, item.sequence);
    }
    // The new entry gets a fresh stamp and a type derived from its path and is not added twice; an
    // old path that is not a member only adds the new one.
    if (!next.Find(to, 0)) next.Add(to, platform::FileStampOf(to), core::TypeFromPath(to));
    return SaveMembers(index, next);
}

MissingMemberFlow::Step MissingMemberFlow::OnMissing(AlbumStore& store, int index, const std::string& path) {
    // The folder remembered from an earlier yes is tried first; if the file is not there, the user
    // is asked again unless asking was stopped.
    if (!relocation_folder.empty() && store.RelocateMember(index, path, relocation_folder)) return Step::Relocated;
    return stop_asking ? Step::Leave : Step::Ask;
}

bool MissingMemberFlow::AnswerYes(AlbumStore& store, int index, const std::string& path, const std::string& folder) {
    if (!store.RelocateMember(index, path, folder)) return false;
    // Remembered only after a successful relocation.
    relocation_folder = folder;
    return true;
}

bool MissingMemberFlow::AnswerNo(AlbumStore& store, int index, int* removed) {
    // After a no, later missing members are left without asking, and every missing member of this
    // album is removed now.
    stop_asking = true;
    return store.RemoveMissingFromAlbum(index, removed);
}

}  // namespace kavio::collections
