/*
 * Runs the server side of the archive index: it walks the volume folders below the root, turns
 * each picture or PDF into a PictureDocument for ArchiveIndex, writes the path lists clients read
 * and answers request files dropped in the search folder. Scan does a whole walk that compares
 * hashed change keys with KnownFiles and removes what it did not meet. ScanFolders walks again
 * only the reported folders and removes stored paths under them that it did not see. Both end in a
 * Commit, after which WriteLists rewrites the lists only when the generation moved or they
 * disagree with the folders found. volumes_ and folders_ are shared state: Scan rebuilds both,
 * WalkTree adds to folders_, and ListsCurrent, WriteLists and DocumentForClientPath read them.
 */
#include "indexd/index_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <unordered_set>

#include "core/file_types.h"
#include "imaging/image_probe.h"
#include "indexd/pdf_caption.h"
#include "indexd/postgres_backend.h"
#include "metadata/caption_file.h"
#include "platform/atomic_file.h"
#include "search/index_list.h"
#include "search/indexed_archive.h"
#include "search/search_criteria.h"

namespace kavio::indexd {
namespace fs = std::filesystem;
namespace {

// A request shorter than its size is taken as still being written until it is this old.
constexpr std::time_t kStaleRequestSeconds = 10;
// Progress files nobody picked up are removed after a week.
constexpr std::time_t kOrphanSeconds = 7 * 24 * 3600;

// Holds only for 0..99: 7 gives "07" and 42 gives "42"; these two digits open every list path.
std::string TwoDigits(int n) { return std::string(1, char('0' + n / 10)) + char('0' + n % 10); }

// Replaces the file in one rename, without carrying over extended attributes; sync=false skips the
// flush to disk, as the answers and the status file do.
bool WriteAtomic(const std::string& path, std::string_view bytes, bool sync = true) {
    platform::AtomicFile f;
    platform::ReplaceOptions options;
    options.keep_xattrs = false;
    options.sync = sync;
    return f.Open(path, options) && f.Write(bytes) && f.Commit();
}

// Little-endian whatever the host order: -1 gives FF FF FF FF and 5 gives 05 00 00 00.
std::string Int32Bytes(std::int32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[std::size_t(i)] = char((std::uint32_t(v) >> (8 * i)) & 0xFF);
    return s;
}

// Inode, size, mtime and ctime in nanoseconds: ctime moves even when a caption
// save puts the mtime back. A caption kept in the AppleDouble sidecar changes
// the picture too, so the sidecar's ctime joins the key when there is one.
// Written into out, whose buffer a walk reuses for every file.
void ChangeKey(const struct stat& st, const struct stat* sidecar, std::string& out) {
    // The longest key has about 135 characters (six numbers of up to 20 digits, or 9 for
    // nanoseconds, plus separators and the sidecar part), so 160 holds any of them.
    char buffer[160];
    int n = std::snprintf(buffer, sizeof buffer, "%llu:%lld:%lld.%ld:%lld.%ld",
                          static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                          static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec),
                          static_cast<long long>(st.st_ctim.tv_sec), static_cast<long>(st.st_ctim.tv_nsec));
    if (sidecar)
        n +=
            std::snprintf(buffer + n, sizeof buffer - std::size_t(n), ":%lld.%ld",
                          static_cast<long long>(sidecar->st_ctim.tv_sec), static_cast<long>(sidecar->st_ctim.tv_nsec));
    out.assign(buffer, std::size_t(n));
}

// tm_year counts from 1900 and tm_mon from 0, hence the corrections; year Y, month M, day D gives
// Y*10000 + M*100 + D.
std::int64_t DateNumber(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return std::int64_t(tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

// Pictures, and PDF documents: their captions live in their XMP metadata.
bool IsIndexedType(core::FileType type) { return core::IsImageType(type) || type == core::MakeFileType("PDF"); }

// Reads at most max bytes; callers pass one more than they accept, so a file that is too long
// shows as out.size() above the limit. O_NOFOLLOW makes a symlink fail the open. Only a failed
// open returns false: a short file or a read error just leaves fewer bytes.
bool ReadPrefix(const std::string& path, std::string& out, std::size_t max) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    out.resize(max);
    std::size_t got = 0;
    while (got < max) {
        ssize_t n = ::read(fd, out.data() + got, max - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    ::close(fd);
    out.resize(got);
    return true;
}

}  // namespace

std::vector<std::string> IndexServer::VolumeFolders() const {
    std::vector<std::string> out;
    for (const VolumeRoot& v : volumes_) out.push_back(search::JoinPath(root_, v.name));
    return out;
}

std::string IndexServer::SearchFolder() const { return search::JoinPath(root_, search::kSearchFolder); }

bool IndexServer::Open(std::string* error) {
    std::error_code ec;
    for (const char* sub : {search::kListsFolder, search::kClientFolder, search::kSearchFolder, "IM_DATA/XAPIAN"}) {
        fs::create_directories(search::JoinPath(root_, sub), ec);
        if (ec) {
            if (error) *error = std::string("cannot create ") + sub + ": " + ec.message();
            return false;
        }
    }
    if (!postgres_.empty()) {
        std::unique_ptr<IndexBackend> engine = OpenPostgresBackend(postgres_, error);
        if (!engine || !index_.Open(std::move(engine), error, language_)) return false;
        // A database that never finished a walk is not searchable yet.
        WriteStatus(index_.Generation() == 0 && index_.size() == 0);
        return true;
    }
    const std::string database = search::JoinPath(root_, "IM_DATA/XAPIAN");
    // An error in this check counts as a missing file, so the folder is then treated as fresh.
    const bool fresh = !fs::exists(search::JoinPath(database, "iamglass"), ec);
    if (fresh) {
        // Busy is written before the folder is cleared, so clients never see a searchable status
        // for a database that starts over.
        WriteStatus(true);
        // Without its revision file a database never got to its first commit
        // (a server killed during the first index): it holds nothing, and
        // Xapian would refuse to open it ever again. It starts over.
        for (const auto& e : fs::directory_iterator(database, ec)) fs::remove_all(e.path(), ec);
    }
    if (!index_.Open(database, error, language_)) return false;
    // The empty database is committed at once, so a kill from here on
    // leaves one that opens.
    if (fresh) return index_.Commit(error);
    // An existing database is reported searchable straight away.
    WriteStatus(false);
    return true;
}

// IMSTATUS is four bytes, of which only the last is the busy flag (1 or 0). The file is rewritten
// only when its content differs, so calls with an unchanged state cost one read.
void IndexServer::WriteStatus(bool busy) {
    std::string bytes(4, '\0');
    bytes[3] = busy ? 1 : 0;
    std::string now;
    if (platform::ReadWholeFile(search::JoinPath(SearchFolder(), "IMSTATUS"), now, 16) && now == bytes) return;
    WriteAtomic(search::JoinPath(SearchFolder(), "IMSTATUS"), bytes, false);
}

// Folders keep their numbers from WINVOLLIST, and each new folder gets the lowest free number.
// With records {0 A, 2 C} and folders A, B, C: A keeps 0, C keeps 2, B gets 1. Entries starting
// with "IM_", dot names, symlinks and non-folders are not volumes.
std::vector<IndexServer::VolumeRoot> IndexServer::LoadVolumes() {
    // Numbers stay with their folders across runs: lists and clients' hit files refer to them.
    std::vector<VolumeRoot> known;
    search::MappedFile file;
    if (file.Open(search::JoinPath(search::JoinPath(root_, search::kListsFolder), "WINVOLLIST"))) {
        search::ListReader reader(file.bytes(), search::kListHeaderSize, false);
        search::ListRecord r;
        while (reader.Next(r))
            if (r.word4 < std::uint32_t(search::kMaxVolumes) && PlainFileName(r.path))
                known.push_back({int(r.word4), r.path});
    }
    std::vector<VolumeRoot> out;
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root_, ec)) {
        std::string name = e.path().filename().string();
        if (name.empty() || name[0] == '.' || name.rfind("IM_", 0) == 0 || !e.is_directory(ec) || e.is_symlink(ec))
            continue;
        names.push_back(name);
    }
    // Sorting the names makes new numbers follow name order rather than the directory listing's
    // order.
    std::sort(names.begin(), names.end());
    std::vector<bool> used(search::kMaxVolumes, false);
    for (const std::string& n : names)
        for (const VolumeRoot& k : known)
            if (k.name == n && !used[std::size_t(k.number)]) {
                out.push_back(k);
                used[std::size_t(k.number)] = true;
            }
    for (const std::string& n : names) {
        bool have = std::any_of(out.begin(), out.end(), [&](const VolumeRoot& v) { return v.name == n; });
        if (have) continue;
        // Once all kMaxVolumes numbers are in use, the remaining folders get none and are not
        // walked.
        auto free = std::find(used.begin(), used.end(), false);
        if (free == used.end()) break;
        *free = true;
        out.push_back({int(free - used.begin()), n});
    }
    std::sort(out.begin(), out.end(), [](const VolumeRoot& a, const VolumeRoot& b) { return a.number < b.number; });
    return out;
}

// Decides whether the file must be read again, then builds and stores its document. A whole walk
// finds the path hash in known_, sorted by path hash, by binary search; a matching key hash on a
// non-stale entry means unchanged. Other walks ask the index for the stored key. In both, is_new
// tells Put there is no old document to replace.
void IndexServer::IndexFile(const std::string& dir, const std::string& name, const std::string& list_path,
                            core::FileType type, const std::string& key, const struct stat& st,
                            std::unordered_set<std::string>& seen, ScanReport& report) {
    if (list_path.size() > search::PathList::kMaxPath) return;  // lists cannot hold it
    bool is_new = false;
    if (whole_walk_) {
        // A whole walk meets every path once; what it leaves unseen is removed.
        ++report.files;
        const std::uint64_t hash = ArchiveIndex::Hash(list_path);
        auto known =
            std::lower_bound(known_.begin(), known_.end(), hash,
                             [](const ArchiveIndex::KnownFile& f, std::uint64_t h) { return f.path_hash < h; });
        if (known != known_.end() && known->path_hash == hash) {
            known->seen = true;
            // Marked seen before the key test, so an unchanged file survives the removal pass in
            // Scan.
            if (!known->stale && known->key_hash == ArchiveIndex::Hash(key)) return;
        } else {
            is_new = true;
        }
    } else {
        // A file met twice in one walk (folders reported twice) is read once.
        if (!seen.insert(list_path).second) return;
        ++report.files;
        const std::optional<std::string> stored = index_.ChangeKey(list_path);
        // An unindexed path has no stored key, so it never equals key and falls through with
        // is_new set.
        if (stored == key) return;
        is_new = !stored;
    }
    const std::string path = dir + "/" + name;
    PictureDocument doc;
    doc.list_path = list_path;
    doc.stamp = platform::StampFromUnix(st.st_mtim.tv_sec);
    doc.type = type;
    doc.change_key = key;
    doc.file_size = st.st_size;
    doc.file_date = DateNumber(st.st_mtim.tv_sec);
    // PDFs keep their caption in XMP and have their own reader.
    doc.has_caption = type == core::MakeFileType("PDF") ? ReadPdfCaption(path, doc.caption)
                                                        : metadata::ReadCaption(path, doc.caption);
    imaging::ProbeResult probe;
    // A failed probe leaves the pixel fields 0, which the document treats as unknown.
    if (imaging::ProbeImageFile(path, &probe)) {
        doc.pixel_width = probe.info.width;
        doc.pixel_height = probe.info.height;
        doc.components = probe.info.channels;
        doc.portrait = probe.Portrait();
        // The probe's resolution is per inch and the document keeps it per centimetre: 300 per
        // inch gives 300 / 2.54, about 118.1.
        if (probe.has_resolution) doc.resolution_per_cm = probe.info.resolution / 2.54;
    }
    index_.Put(doc, is_new);
    ++report.indexed;
}

// Depth-first with an explicit stack over rel_folder and everything below it in one volume. Each
// folder reached is recorded in folders_ under its volume's digits, even one that then fails to
// open: folder "a/b" of volume 3 becomes "03a/b", the volume root "03".
void IndexServer::WalkTree(const VolumeRoot& v, const std::string& rel_folder, std::unordered_set<std::string>& seen,
                           ScanReport& report) {
    const std::string volume_root = search::JoinPath(root_, v.name);
    const std::string prefix = TwoDigits(v.number);
    // One directory read and one stat per picture, no more: an unchanged
    // archive is walked at the speed of the file system. Sidecars are known
    // from the listing, so only pictures that have one pay a second stat.
    std::vector<std::string> pending{rel_folder};
    std::vector<std::pair<std::string, unsigned char>> entries;
    std::unordered_set<std::string> sidecars;
    std::string list_path, key;  // reused for every file
    while (!pending.empty()) {
        const std::string rel = std::move(pending.back());
        pending.pop_back();
        folders_.insert(prefix + rel);
        const std::string dir = rel.empty() ? volume_root : volume_root + "/" + rel;
        // O_DIRECTORY with O_NOFOLLOW refuses a symlink in place of the folder; the descriptor
        // then anchors each fstatat, so names resolve in this very folder.
        const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (dfd < 0) continue;
        // On success fdopendir owns dfd and closedir below closes it; only on failure is it closed
        // by hand.
        DIR* listing = ::fdopendir(dfd);
        if (!listing) {
            ::close(dfd);
            continue;
        }
        entries.clear();
        sidecars.clear();
        while (const dirent* e = ::readdir(listing)) {
            std::string name = e->d_name;
            // Sidecars are noted before the dot filter drops their names: "._x.jpg" records
            // "x.jpg" as having one.
            if (name.size() > 2 && name[0] == '.' && name[1] == '_') sidecars.insert(name.substr(2));
            if (name.empty() || name[0] == '.' || platform::IsTemporaryName(name)) continue;
            entries.emplace_back(std::move(name), e->d_type);
        }
        for (const auto& [name, d_type] : entries) {
            auto child = [&rel, &name = name] { return rel.empty() ? name : rel + "/" + name; };
            // d_type is a hint: DT_UNKNOWN, from file systems that do not fill it, is settled by
            // the fstatat below, which may find a folder.
            if (d_type == DT_DIR) {
                pending.push_back(child());
                continue;
            }
            if (d_type != DT_REG && d_type != DT_UNKNOWN) continue;  // links and devices are not pictures
            const core::FileType type = core::TypeFromPath(name);
            // Regular files of other types are skipped without a stat; an entry of unknown kind
            // must be stat'ed first, since it may be a folder.
            if (d_type == DT_REG && !IsIndexedType(type)) continue;
            struct stat st {};
            // AT_SYMLINK_NOFOLLOW reports a link as a link, so the S_ISREG test below skips it.
            if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                pending.push_back(child());
                continue;
            }
            if (!S_ISREG(st.st_mode) || !IsIndexedType(type)) continue;
            struct stat side {};
            // The sidecar is stat'ed only when the listing showed one, and a failed stat counts as
            // none.
            const bool has_sidecar =
                sidecars.count(name) && ::fstatat(dfd, ("._" + name).c_str(), &side, AT_SYMLINK_NOFOLLOW) == 0;
            ChangeKey(st, has_sidecar ? &side : nullptr, key);
            // Volume 3, rel "a/b" and name "x.jpg" give "03a/b/x.jpg"; in the volume root the same
            // file gives "03x.jpg".
            list_path.assign(prefix).append(rel);
            if (!rel.empty()) list_path += '/';
            list_path += name;
            IndexFile(dir, name, list_path, type, key, st, seen, report);
        }
        ::closedir(listing);
    }
}

// A whole walk: volume numbers are reloaded, folders_ rebuilt and known_ read from the index once,
// and whole_walk_ switches IndexFile to the hash lookup. Stored documents no walk marked seen are
// removed by id. known_ is released and the flag reset even when the Commit then fails, so later
// ScanFolders calls ask the index per file.
bool IndexServer::Scan(ScanReport& report, std::string* error) {
    volumes_ = LoadVolumes();
    folders_.clear();
    std::unordered_set<std::string> seen;
    known_ = index_.KnownFiles();
    whole_walk_ = true;
    // seen is not filled in a whole walk; IndexFile marks known_ instead.
    for (const VolumeRoot& v : volumes_) WalkTree(v, "", seen, report);
    for (const ArchiveIndex::KnownFile& f : known_)
        if (!f.seen) {
            index_.Remove(f.id);
            ++report.removed;
        }
    known_ = {};
    whole_walk_ = false;
    if (!index_.Commit(error)) return false;
    WriteStatus(false);
    return true;
}

// Maps each absolute folder to the volume whose root holds it: root/VOL/a/b on volume 3 gives rel
// "a/b", self "03a/b" and prefix "03a/b/". That folder and the ones below it leave folders_ and
// come back through WalkTree if they still exist. A folder outside every volume is ignored.
bool IndexServer::ScanFolders(const std::set<std::string>& folders, ScanReport& report, std::string* error) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> prefixes;
    for (const std::string& folder : folders) {
        for (const VolumeRoot& v : volumes_) {
            const std::string volume_root = search::JoinPath(root_, v.name);
            if (folder != volume_root && folder.rfind(volume_root + "/", 0) != 0) continue;
            const std::string rel = folder.size() > volume_root.size() ? folder.substr(volume_root.size() + 1) : "";
            const std::string prefix = TwoDigits(v.number) + (rel.empty() ? "" : rel + "/");
            // The folder may be gone: its records and those of its subfolders are checked again.
            const std::string self = TwoDigits(v.number) + rel;
            // folders_ is sorted, so entries starting with self follow lower_bound(self); the
            // second test keeps a sibling such as "03a/bc", which merely shares the start.
            for (auto f = folders_.lower_bound(self); f != folders_.end() && f->rfind(self, 0) == 0;) {
                if (*f == self || f->rfind(prefix, 0) == 0) f = folders_.erase(f);
                else ++f;
            }
            std::error_code ec;
            // A folder that is gone is not walked, so none of its stored paths are seen and the
            // pass below removes them all.
            if (fs::is_directory(folder, ec)) WalkTree(v, rel, seen, report);
            prefixes.push_back(prefix);
        }
    }
    // Removal waits until every folder is walked, because seen is shared: a file met while walking
    // one reported folder is not removed under the prefix of another.
    for (const std::string& prefix : prefixes)
        for (const std::string& path : index_.PathsUnder(prefix))
            if (!seen.count(path)) {
                index_.Remove(path);
                ++report.removed;
            }
    return index_.Commit(error);
}

// True only when the listed generation matches, every list and the index info exist, DIRLIST names
// exactly folders_ and WINVOLLIST names exactly the volume folders. A list deleted by hand, or a
// folder that came or went without changing any picture, thus forces a rewrite.
bool IndexServer::ListsCurrent() {
    if (index_.ListedGeneration() != index_.Generation()) return false;
    const std::string lists = search::JoinPath(root_, search::kListsFolder);
    std::error_code ec;
    for (const char* name : {"MACVOLLIST", "TIMELIST", "CHARLIST"})
        if (!fs::exists(search::JoinPath(lists, name), ec)) return false;
    if (!fs::exists(search::IndexInfoPath(root_), ec)) return false;
    search::PathList dirs, volumes;
    // The size test comes first, sparing the set building when the counts already differ.
    if (!dirs.Load(search::JoinPath(lists, "DIRLIST")) || dirs.size() != folders_.size()) return false;
    std::set<std::string> listed;
    for (const search::PathItem& item : dirs.items()) listed.insert(item.Path());
    if (listed != folders_) return false;
    if (!volumes.Load(search::JoinPath(lists, "WINVOLLIST")) || volumes.size() != volumes_.size()) return false;
    // Numbers are read back from WINVOLLIST itself, so the names decide.
    std::set<std::string> named, known;
    for (const search::PathItem& item : volumes.items()) named.insert(item.Path());
    for (const VolumeRoot& v : volumes_) known.insert(v.name);
    return named == known;
}

// The generation is read before the documents and stored only after every file is saved, so a
// failure or a kill in between leaves ListedGeneration behind and the lists are written again next
// time.
bool IndexServer::WriteLists(std::string* error, bool force) {
    const std::string lists = search::JoinPath(root_, search::kListsFolder);
    auto fail = [error](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    if (!force && ListsCurrent()) return true;
    const std::uint64_t generation = index_.Generation();
    const std::string mark = search::JoinPath(lists, "MACVOLLIST");
    std::error_code ec;
    // MACVOLLIST is written, empty, only when missing: ListsCurrent needs it to exist and nothing
    // here fills it.
    if (!fs::exists(mark, ec) && !search::PathList().Save(mark)) return fail("cannot write MACVOLLIST");

    search::PathList volumes, dirs, by_time, by_name;
    for (const VolumeRoot& v : volumes_) volumes.Add(v.name, std::uint32_t(v.number), 0, v.number);
    for (const std::string& d : folders_) dirs.Add(d, 0, 0);
    const std::vector<IndexHit> all = index_.All();
    for (const IndexHit& h : all) {
        // Both lists get the same records and differ only in their sort order.
        by_time.Add(h.list_path, h.stamp, h.type, std::int32_t(h.id));
        by_name.Add(h.list_path, h.stamp, h.type, std::int32_t(h.id));
    }
    // Sorted once at the end: a sorted list inserts each record in place,
    // which moves half the list per record. The sort is stable, so the order
    // is the one those insertions give.
    by_time.Sort(search::kPathListByTime);
    by_name.Sort(search::kPathListByName);
    std::string why;
    if (!volumes.Save(search::JoinPath(lists, "WINVOLLIST"), 0, &why)) return fail("WINVOLLIST: " + why);
    if (!dirs.Save(search::JoinPath(lists, "DIRLIST"), 0, &why)) return fail("DIRLIST: " + why);
    if (!by_time.Save(search::JoinPath(lists, "TIMELIST"), 0, &why)) return fail("TIMELIST: " + why);
    if (!by_name.Save(search::JoinPath(lists, "CHARLIST"), 0, &why)) return fail("CHARLIST: " + why);
    // 1200 documents give "[INDEXINFO]\nTOTALFILES=1200\n".
    const std::string info = "[INDEXINFO]\nTOTALFILES=" + std::to_string(all.size()) + "\n";
    if (!WriteAtomic(search::IndexInfoPath(root_), info)) return fail("cannot write INDEXINFO.INI");
    return index_.SetListedGeneration(generation, error);
}

// Lists the search folder once. Query requests, then save-text (.PRF) requests, are answered in
// name order, and .PRG or .ipt files older than a week are deleted. Each save-text request counts
// as answered whether it worked or not, because SaveText deletes the request in both cases.
int IndexServer::AnswerPending() {
    std::vector<std::string> names, save_texts;
    std::error_code ec;
    const std::time_t now = std::time(nullptr);
    for (const auto& e : fs::directory_iterator(SearchFolder(), ec)) {
        std::string name = e.path().filename().string();
        // A name of four characters or fewer has no extension here, so ".PRF" alone is no
        // save-text request.
        const std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : std::string();
        if (RequestKindOf(name) != RequestKind::kNone) {
            names.push_back(name);
        } else if (ext == ".PRF" && PlainFileName(name)) {
            save_texts.push_back(name);
        } else if (ext == ".PRG" || ext == ".ipt") {
            struct stat st {};
            if (::lstat(e.path().c_str(), &st) == 0 && now - st.st_mtime > kOrphanSeconds) ::unlink(e.path().c_str());
        }
    }
    std::sort(names.begin(), names.end());
    int answered = 0;
    for (const std::string& n : names) answered += Answer(n) ? 1 : 0;
    std::sort(save_texts.begin(), save_texts.end());
    for (const std::string& n : save_texts) {
        std::string error;
        if (!SaveText(n, &error)) std::fprintf(stderr, "kavio-indexd: %s: %s\n", n.c_str(), error.c_str());
        ++answered;
    }
    return answered;
}

// True only when an answer was written. False leaves a request still being written for a later
// pass, or drops a repeat of an answered query.
bool IndexServer::Answer(const std::string& name) {
    std::string base;
    const RequestKind kind = RequestKindOf(name, &base);
    if (kind == RequestKind::kNone) return false;
    const std::string folder = SearchFolder();
    const std::string request_path = search::JoinPath(folder, name);
    const std::string hit_path = search::JoinPath(folder, base + ".HIT");
    struct stat st {};
    if (::lstat(request_path.c_str(), &st) != 0) return false;
    const std::size_t size = kind == RequestKind::kQuery ? search::QueryRequest::kSize : search::QuickRequest::kSize;
    // A query written again while its answer was on the way is the same request.
    struct stat hit {};
    // A .HIT at least one list header long means this base was already answered, so the repeat is
    // deleted unanswered.
    if (kind == RequestKind::kQuery && ::lstat(hit_path.c_str(), &hit) == 0 &&
        std::size_t(hit.st_size) >= search::kListHeaderSize) {
        ::unlink(request_path.c_str());
        return false;
    }
    std::string bytes;
    PreparedRequest request;
    // A request that is not a regular file (a link or a folder) gets a bad-request answer instead
    // of being read.
    if (!S_ISREG(st.st_mode)) {
        request.kind = kind;
        request.error = kAnswerBadRequest;
    } else {
        // A query file shorter than its size and changed 3 s ago waits; 10 s after its last change
        // it is read as it is and PrepareRequest judges it.
        if (std::size_t(st.st_size) < size && std::time(nullptr) - st.st_mtime < kStaleRequestSeconds)
            return false;  // still being written
        // One byte beyond the fixed size is read, so PrepareRequest can see a request that is too
        // long.
        if (!ReadPrefix(request_path, bytes, size + 1)) return false;
        request = PrepareRequest(kind, bytes);
    }
    // A count of -1 stays in the .PRG until WriteHits writes the number found.
    WriteAtomic(search::JoinPath(folder, base + ".PRG"), Int32Bytes(-1), false);
    // When WriteHits cannot write its answer, a failure answer is written in its place, so the
    // client still gets a .HIT.
    if (!WriteHits(base, request)) WriteAtomic(hit_path, ErrorAnswer(kAnswerIndexFailed), false);
    ::unlink(request_path.c_str());
    return true;
}

// SYNONYMS.TXT is loaded again only when its inode, size or modification time changes; a missing
// file has the key "none", so it is loaded once it appears.
const SynonymList& IndexServer::Synonyms() {
    const std::string path = search::JoinPath(search::JoinPath(root_, search::kClientFolder), "SYNONYMS.TXT");
    struct stat st {};
    std::string key = "none";
    if (::stat(path.c_str(), &st) == 0)
        key = std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) +
              "." + std::to_string(st.st_mtim.tv_nsec);
    if (key != synonyms_key_) {
        // An unreadable list searches without synonyms rather than failing the search.
        synonyms_.Load(path);
        synonyms_key_ = key;
    }
    return synonyms_;
}

// Builds the answer: an optional within list limits hits to its paths, an optional add list is
// copied into the result first, and new hits are added until request.max_hits of them are in. The
// .PRG gets the number newly added, the .HIT the serialised list.
bool IndexServer::WriteHits(const std::string& base, const PreparedRequest& request) {
    const std::string folder = SearchFolder();
    const std::string hit_path = search::JoinPath(folder, base + ".HIT");
    if (request.error != 0) return WriteAtomic(hit_path, ErrorAnswer(request.error), false);

    // The list to search within and the result to add to.
    std::unordered_set<std::string> within;
    search::PathList result;
    if (!request.within.empty()) {
        search::PathList list;
        if (!list.Load(search::JoinPath(folder, request.within)))
            return WriteAtomic(hit_path, ErrorAnswer(kAnswerBadList), false);
        for (const search::PathItem& item : list.items()) within.insert(item.Path());
    }
    // The order is set while the result is still empty, so every record added afterwards, from the
    // add list or the search, goes in that order.
    if (request.order == 1) result.Sort(search::kPathListByTime);
    if (request.order == 2) result.Sort(search::kPathListByName);
    if (!request.add.empty()) {
        search::PathList previous;
        if (!previous.Load(search::JoinPath(folder, request.add)))
            return WriteAtomic(hit_path, ErrorAnswer(kAnswerBadList), false);
        for (const search::PathItem& item : previous.items())
            result.Add(item.Path(), item.stamp, item.type, item.sequence);
    }

    std::vector<IndexHit> hits;
    std::string error;
    ArchiveIndex::SearchOptions options;
    // The search asks for as many hits as a list can hold; request.max_hits applies only while
    // adding, after the within filter and duplicates are skipped, so a smaller search limit could
    // leave too few.
    options.max_hits = search::PathList::kCapacity;
    options.stemming = request.stemming;
    options.phonetic = request.phonetic;
    options.fuzziness = request.fuzziness;
    if (request.synonyms) options.synonyms = &Synonyms();
    bool ok;
    if (request.natural) {
        ok = index_.SearchNatural(request.natural_words, options, hits, &error);
    } else {
        QueryNode query = request.query;
        // age_days adds an AND with a range on FQYFD from the date that many days back to
        // 99999999, the top of the YYYYMMDD range.
        if (request.age_days > 0) {
            QueryNode age;
            age.field = "FQYFD";
            age.range = true;
            age.low = std::to_string(DateNumber(std::time(nullptr) - std::time_t(request.age_days) * 86400));
            age.high = "99999999";
            QueryNode both;
            both.kind = NodeKind::kAnd;
            both.children = {std::move(query), std::move(age)};
            query = std::move(both);
        }
        ok = index_.Search(query, options, hits, &error);
    }
    if (!ok) return WriteAtomic(hit_path, ErrorAnswer(kAnswerBadQuery), false);
    std::int32_t found = 0;
    for (const IndexHit& h : hits) {
        if (std::size_t(found) >= request.max_hits) break;
        // A within list that loaded but was empty keeps no hit, since request.within is still set.
        if (!within.empty() || !request.within.empty())
            if (!within.count(h.list_path)) continue;
        // A hit already in the result by path and stamp, for example from the add list, is neither
        // added again nor counted.
        if (result.Find(h.list_path, h.stamp)) continue;
        if (result.Add(h.list_path, h.stamp, h.type, std::int32_t(h.id))) ++found;
    }
    WriteAtomic(search::JoinPath(folder, base + ".PRG"), Int32Bytes(found), false);
    // Answers can always be asked for again: the rename keeps them whole, a sync would only slow them.
    return WriteAtomic(hit_path, result.Serialise(found), false);
}

}  // namespace kavio::indexd

namespace kavio::indexd {
namespace {

// Save-text requests are small INI files; anything larger is not one.
constexpr std::size_t kMaxSaveTextRequest = 16 * 1024;
// 1 << 20 = 1,048,576 bytes at most for the caption stream of a save-text request.
constexpr std::size_t kMaxCaptionStream = 1 << 20;

// The keys of the [PRF] section, names upper-cased.
std::map<std::string, std::string> PrfKeys(std::string_view text) {
    // Lines split at '\n' and are trimmed of leading spaces and trailing spaces and '\r'. A line
    // starting with '[' switches the section, compared upper-cased, so keys outside [PRF] are
    // ignored. Keys are trimmed on the right and upper-cased, while values keep all text after the
    // first '='. A repeated key keeps its first value, as emplace does not overwrite.
    std::map<std::string, std::string> out;
    bool in_section = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without '\n' is still read.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        if (!line.empty() && line.front() == '[') {
            std::string section(line);
            for (char& c : section) c = char(std::toupper(static_cast<unsigned char>(c)));
            in_section = section == "[PRF]";
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!in_section || eq == std::string_view::npos) continue;
        std::string key(line.substr(0, eq));
        while (!key.empty() && key.back() == ' ') key.pop_back();
        for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
        out.emplace(std::move(key), std::string(line.substr(eq + 1)));
    }
    return out;
}

}  // namespace

// Backslashes become slashes, then every PDF is checked: its path below the root (volume folder
// name plus the list path after its two digits) must end the client path at a '/' boundary, and
// the longest match wins. Client "share\VOL\a\doc.pdf" and PDF "03a/doc.pdf" on volume 3 named VOL
// give rel "VOL/a/doc.pdf", which matches.
std::optional<std::string> IndexServer::DocumentForClientPath(std::string client_path) const {
    for (char& c : client_path)
        if (c == '\\') c = '/';
    std::optional<std::string> best;
    std::size_t best_size = 0;
    for (const IndexHit& h : index_.All()) {
        if (h.type != core::MakeFileType("PDF") || h.list_path.size() < 2) continue;
        // The first two characters are the volume number: "03" gives 3.
        const int number = (h.list_path[0] - '0') * 10 + (h.list_path[1] - '0');
        auto volume =
            std::find_if(volumes_.begin(), volumes_.end(), [&](const VolumeRoot& v) { return v.number == number; });
        if (volume == volumes_.end()) continue;
        // The document's path below the archive root must end the client's
        // path at a folder boundary; the longest such path wins.
        const std::string rel = volume->name + "/" + h.list_path.substr(2);
        // A rel no longer than the best so far cannot win, and a client path shorter than rel
        // cannot end with it.
        if (rel.size() <= best_size || client_path.size() < rel.size()) continue;
        if (client_path.compare(client_path.size() - rel.size(), rel.size(), rel) != 0) continue;
        // A client path equal to rel matches; otherwise the character before rel must be '/', so
        // "myVOL/a/doc.pdf" does not match "VOL/a/doc.pdf".
        if (client_path.size() > rel.size() && client_path[client_path.size() - rel.size() - 1] != '/') continue;
        best = search::JoinPath(root_, rel);
        best_size = rel.size();
    }
    return best;
}

bool IndexServer::SaveText(const std::string& name, std::string* error) {
    const std::string folder = SearchFolder();
    const std::string request_path = search::JoinPath(folder, name);
    std::string ipt_name;
    auto fail = [&](const std::string& why) {
        // A refused request is removed with its text, or it would be refused again at every pass.
        ::unlink(request_path.c_str());
        if (!ipt_name.empty()) ::unlink(search::JoinPath(folder, ipt_name).c_str());
        if (error) *error = why;
        return false;
    };
    struct stat st {};
    // lstat sees a symlink as itself, so a link in place of the request is refused.
    if (::lstat(request_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a request file");
    std::string text;
    if (!ReadPrefix(request_path, text, kMaxSaveTextRequest + 1) || text.size() > kMaxSaveTextRequest)
        return fail("the request is unreadable or too large");
    const auto keys = PrfKeys(text);
    auto key = [&](const char* k) {
        auto it = keys.find(k);
        return it == keys.end() ? std::string() : it->second;
    };
    const std::string text_name = key("TEXTFILENAME");
    // ipt_name is set before the type test, so a request of another PROCESSTYPE still has its
    // named .ipt deleted by fail.
    if (PlainFileName(text_name) && text_name.size() > 4 && text_name.substr(text_name.size() - 4) == ".ipt")
        ipt_name = text_name;
    if (key("PROCESSTYPE") != "PRF_SAVETEXT") return fail("not a save-text request");
    if (ipt_name.empty()) return fail("the text file is not a plain .ipt name");
    const std::string ipt_path = search::JoinPath(folder, ipt_name);
    struct stat ipt_st {};
    // A link in place of the .ipt file is refused like a missing one.
    if (::lstat(ipt_path.c_str(), &ipt_st) != 0 || !S_ISREG(ipt_st.st_mode)) return fail("the text file is missing");
    std::string stream;
    if (!ReadPrefix(ipt_path, stream, kMaxCaptionStream + 1) || stream.size() > kMaxCaptionStream)
        return fail("the text file is unreadable or too large");
    metadata::IptcRecord caption;
    if (!metadata::IptcLoadStream(caption, stream)) return fail("the text file holds no caption");
    const std::optional<std::string> target = DocumentForClientPath(key("SAVEFILENAME"));
    if (!target) return fail("SAVEFILENAME names no indexed PDF document");
    struct stat pdf {};
    // Checked on disk again, since the index may still hold a path deleted after the last walk.
    if (::lstat(target->c_str(), &pdf) != 0 || !S_ISREG(pdf.st_mode)) return fail("the document is gone");
    std::string why;
    if (!WritePdfCaption(*target, caption, &why)) return fail(*target + ": " + why);
    ::unlink(request_path.c_str());
    ::unlink(ipt_path.c_str());
    // The document is indexed again at once, so a search finds the new caption.
    ScanReport report;
    // Returns the result of the commit after the walk: a caption that was written but whose walk
    // failed to commit still reports false.
    return ScanFolders({fs::path(*target).parent_path().string()}, report, error);
}

}  // namespace kavio::indexd
