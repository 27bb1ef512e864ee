/*
 * Builds offline archives and finds the originals behind them. For each picture in a source folder
 * it writes a small copy under the resource folder of the cleaned title: a fixed stub followed by
 * encoded preview, thumbnail, caption and geometry blocks. Beside the copies it writes a
 * fixed-size binary record. Planning and creation share one walk (CollectPictures) and one path
 * mapping (PathBelowRoot), so a plan's counts match what creation will meet. Listing, removal and
 * lookup take the record's path from where the file lies, not from its stored field. SourceFinder
 * keeps its last folder and the learnt move of the medium across calls, and can rewrite a record's
 * source_path when the medium moved as a whole.
 */
#include "collections/offline.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

#include "core/file_types.h"
#include "core/ini_store.h"
#include "fileops/history.h"
#include "metadata/appended_blocks.h"
#include "metadata/caption_file.h"
#include "platform/atomic_file.h"
#include "platform/drive_type.h"
#include "platform/file_times.h"
#include "search/le_bytes.h"
#include "thumbcache/thumbnail_loads.h"
#include "thumbcache/thumbnail_pixels.h"

namespace kavio::collections {
namespace fs = std::filesystem;

namespace {

using search::GetText;
using search::GetU32;
using search::SetText;
using search::SetU32;

// Byte offsets in the 2272-byte record. Source at 0 (256 wide), data at 256 (256), storage at 512
// (256), title at 1280 (128), added_by at 1408 (64), location at 1472 (256), description at 1728
// (128), then eight 4-byte ints at 1856..1887. Bytes 768..1279 and 1888..2271 are never written
// and stay zero.
constexpr std::size_t kOffData = 256, kOffStorage = 512, kOffTitle = 1280, kOffAddedBy = 1408, kOffLocation = 1472,
                      kOffDescription = 1728, kOffInts = 1856;

// True only for an existing regular file; stat follows symlinks, so a link to a regular file also
// counts.
bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Splits a lexically normalised path into its names, dropping the root and the empty tail of a
// trailing slash: "/a/./b/" gives {"a","b"}.
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> out;
    for (const fs::path& part : fs::path(path).lexically_normal()) {
        std::string s = part.string();
        if (!s.empty() && s != "/") out.push_back(s);
    }
    return out;
}

// Joins parts[from, to) with "/", clamped to the vector's size and with no leading slash; callers
// prepend "/" where they need an absolute path.
std::string Join(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to && i < parts.size(); ++i) out += (out.empty() ? "" : "/") + parts[i];
    return out;
}

// Drops trailing slashes but keeps a lone "/": "/a//" becomes "/a", and "/" stays "/".
std::string StripSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Captions written on a Mac hold Mac Roman text; the copy gets Windows-1252.
// The table maps byte for byte, so every dataset keeps its length.
void ConvertMacCaption(std::string& stream) {
    // Offsets are gathered first and the bytes changed afterwards, so the stream is not altered
    // while IptcForEach walks it.
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    metadata::IptcForEach(stream, [&](int record, int dataset, std::string_view value) {
        if (record == 2 && dataset != 0 && dataset != 240)
            ranges.emplace_back(std::size_t(value.data() - stream.data()), value.size());
        return true;
    });
    for (const auto& [at, n] : ranges)
        for (std::size_t k = at; k < at + n; ++k)
            stream[k] = char(fileops::MacToWindowsByte(static_cast<unsigned char>(stream[k])));
}

// Makes one offline copy in memory: the stub, then preview, thumbnail,
// caption and geometry blocks in the order a caption save writes them.
std::string MakeCopyBytes(const std::string& source, bool with_preview, bool mac_text, bool& read_anything) {
    // A 512-byte zero block with the stub text at its start; the bytes after the text stay zero.
    std::string out(kOfflineStubSize, '\0');
    std::memcpy(out.data(), kOfflineStubText, std::strlen(kOfflineStubText));
    read_anything = false;
    thumbcache::ThumbnailRequest request;
    request.path = source;
    // read_anything becomes true only when the thumbnail encodes or a caption is read; the copy is
    // still built and returned when neither works.
    thumbcache::ThumbnailResult thumb = thumbcache::LoadThumbnail(request);
    std::string preview_jpeg, thumb_jpeg;
    if (thumb.ok && !thumb.pixels.empty() && !thumb.damaged &&
        thumbcache::EncodePixels(thumb.pixels, thumb.info.resolution, 75, &thumb_jpeg)) {
        read_anything = true;
        // A preview is only tried after a usable thumbnail, and it is encoded with the thumbnail's
        // resolution. If encoding fails, preview_jpeg stays empty and no preview block is added.
        if (with_preview) {
            thumbcache::PreviewRequest p;
            p.path = source;
            thumbcache::ThumbnailResult preview = thumbcache::LoadPreview(p);
            if (preview.ok && !preview.pixels.empty() && !preview.damaged)
                thumbcache::EncodePixels(preview.pixels, thumb.info.resolution, 75, &preview_jpeg);
        }
    }
    metadata::IptcRecord caption;
    const bool has_caption = metadata::ReadCaption(source, caption);
    read_anything = read_anything || has_caption;
    // Each block is appended only when it has content, in the order preview, thumbnail, caption,
    // settings.
    if (!preview_jpeg.empty()) out += metadata::EncodeBlock(metadata::kBlockPreview, preview_jpeg);
    if (!thumb_jpeg.empty()) out += metadata::EncodeBlock(metadata::kBlockThumbnail, thumb_jpeg);
    std::string stream = has_caption ? thumbcache::CaptionStream(caption) : std::string();
    if (mac_text && !metadata::IptcIsUtf8(caption)) ConvertMacCaption(stream);
    if (!stream.empty()) out += metadata::EncodeBlock(metadata::kBlockCaption, stream);
    // Geometry is written whenever the loader knows it, even if the thumbnail could not be
    // encoded. Values become fixed-point ints, truncated toward zero: resolution 72.0 gives 72000,
    // rotation 90.5 gives 9050, crop 0.25 gives 250.
    if (thumb.ok && thumb.info_known) {
        metadata::EditSettings s;
        s.width = thumb.info.width;
        s.height = thumb.info.height;
        s.channels = thumb.info.channels;
        s.resolution_milli = std::int32_t(thumb.info.resolution * 1000.0);
        s.rotation_centi = std::int32_t(thumb.info.rotation * 100.0);
        s.crop_left = std::int32_t(thumb.info.crop_left * 1000.0);
        s.crop_top = std::int32_t(thumb.info.crop_top * 1000.0);
        s.crop_right = std::int32_t(thumb.info.crop_right * 1000.0);
        s.crop_bottom = std::int32_t(thumb.info.crop_bottom * 1000.0);
        out += metadata::EncodeBlock(metadata::kBlockSettings, metadata::EncodeEditSettings(s));
    }
    return out;
}

// Appends showable regular files, each folder's entries sorted by path. A subfolder is walked at
// its sorted position, so the output is depth-first. Directory links are not followed, temporary
// names are skipped, and a read error ends that folder's listing but keeps what was read.
void CollectPictures(const std::string& folder, bool recurse, std::vector<std::string>& out) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& e : entries) {
        std::error_code e2;
        std::string path = e.path().string();
        if (e.is_directory(e2) && !e.is_symlink(e2)) {
            if (recurse) CollectPictures(path, recurse, out);
        } else if (e.is_regular_file(e2) && !platform::IsTemporaryName(e.path().filename().string()) &&
                   core::IsShowable(core::TypeFromPath(path))) {
            out.push_back(path);
        }
    }
}

}  // namespace

// Builds the fixed-size record at the offsets above. The ints round-trip through uint32, so a
// negative value such as -1 reads back as -1.
std::string SerialiseOfflineRecord(const OfflineRecord& r) {
    std::string out(kOfflineRecordSize, '\0');
    SetText(out, 0, 256, r.source_path);
    SetText(out, kOffData, 256, r.data_path);
    SetText(out, kOffStorage, 256, r.storage_root);
    SetText(out, kOffTitle, 128, r.title);
    SetText(out, kOffAddedBy, 64, r.added_by);
    SetText(out, kOffLocation, 256, r.location);
    SetText(out, kOffDescription, 128, r.description);
    const std::int32_t ints[] = {r.include_subfolders, r.store_preview, r.images_made,     r.images_found,
                                 r.from_cdrom,         r.read_only,     r.text_conversion, r.update};
    for (std::size_t k = 0; k < 8; ++k) SetU32(out, kOffInts + 4 * k, std::uint32_t(ints[k]));
    return out;
}

bool ParseOfflineRecord(std::string_view b, OfflineRecord& r) {
    // Shorter input is refused; longer input is accepted and its extra bytes are ignored.
    if (b.size() < kOfflineRecordSize) return false;
    // Resets the record first, so no value from the caller's earlier record survives.
    r = OfflineRecord{};
    r.source_path = GetText(b, 0, 256);
    r.data_path = GetText(b, kOffData, 256);
    r.storage_root = GetText(b, kOffStorage, 256);
    r.title = GetText(b, kOffTitle, 128);
    r.added_by = GetText(b, kOffAddedBy, 64);
    r.location = GetText(b, kOffLocation, 256);
    r.description = GetText(b, kOffDescription, 128);
    std::int32_t* ints[] = {&r.include_subfolders, &r.store_preview, &r.images_made,     &r.images_found,
                            &r.from_cdrom,         &r.read_only,     &r.text_conversion, &r.update};
    for (std::size_t k = 0; k < 8; ++k) *ints[k] = std::int32_t(GetU32(b, kOffInts + 4 * k));
    return true;
}

std::string OfflineStorageFolder(const std::string& work_folder) {
    return (fs::path(work_folder) / kOfflineStorageName).string();
}

// A plain, case-sensitive substring test anywhere in the path, not a match on whole components.
bool IsOfflinePath(std::string_view path) { return path.find(kOfflineStorageName) != std::string_view::npos; }

// Bytes of 0x80 and above are kept, because of the unsigned cast: "A/B: c?" becomes "A_B_ c_".
std::string CleanOfflineTitle(std::string_view title) {
    std::string out(title);
    for (char& c : out)
        if (std::uint8_t(c) < 0x20 || std::strchr("\"*/:<>?\\|", c) != nullptr) c = '_';
    return out;
}

std::string OfflineResourceFolder(const std::string& storage, std::string_view title) {
    std::string clean = CleanOfflineTitle(title);
    // An empty storage path is refused too, so the result is never a relative "OffLine/..." path.
    if (clean.empty() || clean == "." || clean == ".." || storage.empty()) return {};
    return (fs::path(storage) / kOfflineFolderName / clean).string();
}

// Example: with root "/media/cd", "/media/cd/photos/a.jpg" gives "photos/a.jpg". With root "/"
// nothing is stripped except the leading slash, so "/home/x/a.jpg" gives "home/x/a.jpg".
std::string PathBelowRoot(const std::string& path, const platform::DriveTable& drives) {
    std::string p = fs::path(path).lexically_normal().string();
    std::string root = StripSlash(drives.RootOf(p));
    if (root != "/" && p.compare(0, root.size(), root) == 0) p = p.substr(root.size());
    while (!p.empty() && p.front() == '/') p.erase(p.begin());
    return p;
}

// Runs the same title and source checks and the same walk as CreateOfflineResource, but writes
// nothing. existing is only counted when the resource folder is already there.
bool PlanOfflineResource(const OfflineRecord& record, const std::string& storage, const platform::DriveTable& drives,
                         OfflinePlan& plan, std::string* error) {
    plan = {};
    plan.folder = OfflineResourceFolder(storage, record.title);
    if (plan.folder.empty()) {
        if (error) *error = "the title \"" + record.title + "\" cannot name a folder";
        return false;
    }
    std::error_code ec;
    if (!fs::is_directory(record.source_path, ec)) {
        if (error) *error = record.source_path + " is not a folder";
        return false;
    }
    plan.folder_exists = fs::exists(plan.folder, ec);
    plan.from_cdrom = drives.TypeOf(record.source_path) == platform::DriveKind::CdRom;
    CollectPictures(StripSlash(record.source_path), record.include_subfolders != 0, plan.files);
    if (plan.folder_exists)
        for (const std::string& file : plan.files)
            if (fs::exists(fs::path(plan.folder) / PathBelowRoot(file, drives), ec)) ++plan.existing;
    return true;
}

// Steps run in this order: check the title, check the source, refuse an existing folder unless
// updating, collect the files, create the folder, write each copy, then write the record. Any
// write failure returns at once, and no record is written.
bool CreateOfflineResource(OfflineRecord& record, const std::string& storage, const platform::DriveTable& drives,
                           const OfflineProgress& progress, OfflineCreateResult& result) {
    result = {};
    const std::string folder = OfflineResourceFolder(storage, record.title);
    if (folder.empty()) {
        result.error = "the title \"" + record.title + "\" cannot name a folder";
        return false;
    }
    std::error_code ec;
    if (!fs::is_directory(record.source_path, ec)) {
        result.error = record.source_path + " is not a folder";
        return false;
    }
    // Another title that cleans up to the same folder would mix two media.
    if (fs::exists(folder, ec) && !record.update) {
        result.error = "an offline archive named " + fs::path(folder).filename().string() + " exists already";
        return false;
    }
    std::vector<std::string> files;
    CollectPictures(StripSlash(record.source_path), record.include_subfolders != 0, files);
    record.from_cdrom = drives.TypeOf(record.source_path) == platform::DriveKind::CdRom ? 1 : 0;
    if (!platform::MakeFolders(folder)) {
        result.error = "cannot create " + folder;
        return false;
    }
    int done = 0;
    for (const std::string& file : files) {
        // step is called before each file with the count done so far; for three files it sees
        // (0,3), (1,3) and (2,3), and never (3,3).
        if (progress.step && !progress.step(done, int(files.size()))) {
            result.cancelled = true;
            result.error = "cancelled";
            return false;
        }
        ++done;
        const std::string copy = (fs::path(folder) / PathBelowRoot(file, drives)).string();
        if (record.update && fs::exists(copy, ec)) {
            ++result.skipped;
            continue;
        }
        bool read_anything = false;
        std::string bytes = MakeCopyBytes(file, record.store_preview != 0, record.text_conversion == 1, read_anything);
        // An unreadable picture still gets a copy, holding the stub and any geometry, so it is
        // counted in both failed and made.
        if (!read_anything) ++result.failed;
        platform::ReplaceOptions options;
        options.create_folders = true;
        options.sync = false;  // a copy can always be made again from the medium
        std::string err;
        if (!platform::ReplaceFileContents(copy, bytes, options, &err)) {
            result.error = copy + ": " + err;
            return false;
        }
        platform::FileTimes times;
        // The copy takes the original's file times when they can be read; a failure to set them is
        // not reported.
        if (platform::GetFileTimes(file, times)) platform::SetFileTimes(copy, times);
        if (record.read_only) platform::SetWriteProtection(copy);
        ++result.made;
    }
    record.images_found = std::int32_t(files.size());
    // Copies kept from an earlier run count as made, so a full update with nothing new gives
    // images_made equal to images_found.
    record.images_made = std::int32_t(result.made + result.skipped);
    // storage_root and data_path are set before serialising, so the written record holds them.
    record.storage_root = storage;
    record.data_path = (fs::path(folder) / kOfflineDataName).string();
    std::string err;
    if (!platform::ReplaceFileContents(record.data_path, SerialiseOfflineRecord(record), {}, &err)) {
        result.error = record.data_path + ": " + err;
        return false;
    }
    const std::string offline = (fs::path(storage) / kOfflineFolderName).string();
    platform::SetFileStamp(offline, platform::FolderStampOf(offline) + 4);
    return true;
}

// Only direct children of storage named "OffLine" (compared with IniEqual) are searched. Several
// such folders differing in case are each read, in directory order, with their resources sorted by
// path. A record that cannot be read or parsed is skipped silently.
std::vector<OfflineRecord> ListOfflineResources(const std::string& storage) {
    std::vector<OfflineRecord> out;
    std::error_code ec;
    for (fs::directory_iterator top(storage, ec); !ec && top != fs::directory_iterator(); top.increment(ec)) {
        if (!top->is_directory() || !core::IniEqual(top->path().filename().string(), kOfflineFolderName)) continue;
        std::error_code e2;
        std::vector<fs::path> folders;
        for (fs::directory_iterator it(top->path(), e2); !e2 && it != fs::directory_iterator(); it.increment(e2))
            if (it->is_directory()) folders.push_back(it->path());
        std::sort(folders.begin(), folders.end());
        for (const fs::path& f : folders) {
            std::string bytes;
            std::string data = (f / kOfflineDataName).string();
            OfflineRecord r;
            if (!platform::ReadWholeFile(data, bytes, kOfflineRecordSize * 2) || !ParseOfflineRecord(bytes, r))
                continue;
            // data_path is taken from where the record was found, replacing the stored value.
            r.data_path = data;
            out.push_back(std::move(r));
        }
    }
    return out;
}

bool UpdateOfflineRecord(const OfflineRecord& record, std::string* error) {
    // Refuses a missing record, so an update never creates a new OffLineData.
    if (!IsFile(record.data_path)) {
        if (error) *error = record.data_path + " does not exist";
        return false;
    }
    platform::ReplaceOptions options;
    options.keep_times = true;  // a new title is no new content of the archive
    return platform::ReplaceFileContents(record.data_path, SerialiseOfflineRecord(record), options, error);
}

bool RemoveOfflineResource(const OfflineRecord& record, std::string* error) {
    // The folder comes from where the record was found, never from its
    // stored fields, and must be one resource inside an "OffLine" folder.
    fs::path data = fs::path(record.data_path);
    fs::path folder = data.parent_path();
    const std::string leaf = folder.filename().string();
    // Example: "/s/Local OL Storage/OffLine/Trip/OffLineData" passes, and the folder removed is
    // ".../OffLine/Trip". A relative path, or one with "." or ".." segments, differs from its
    // normal form and is refused.
    const bool ok = data.is_absolute() && data == data.lexically_normal() && data.filename() == kOfflineDataName &&
                    !leaf.empty() && leaf != "." && leaf != ".." &&
                    core::IniEqual(folder.parent_path().filename().string(), kOfflineFolderName) &&
                    IsFile(record.data_path);
    if (!ok) {
        if (error) *error = record.data_path + " is not the record of an offline archive";
        return false;
    }
    std::error_code ec;
    // Copies may be read-only; that must not stop their removal.
    for (fs::recursive_directory_iterator it(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) platform::RemoveWriteProtection(it->path().string());
    // Errors from the protection pass above are ignored; only a failure of remove_all is reported.
    fs::remove_all(folder, ec);
    if (ec) {
        if (error) *error = folder.string() + ": " + ec.message();
        return false;
    }
    return true;
}

namespace {

// Splits a path inside a resource into the resource folder and the components
// below it; false when the path lies in no resource.
bool SplitCopyPath(const std::string& path, std::string& folder, std::vector<std::string>& below) {
    const std::vector<std::string> parts = Components(fs::absolute(path).string());
    std::size_t at = parts.size();
    for (std::size_t i = parts.size(); i-- > 0;)
        if (core::IniEqual(parts[i], kOfflineFolderName)) {
            at = i;
            break;
        }
    if (at + 2 >= parts.size()) return false;
    folder = "/" + Join(parts, 0, at + 2);
    below.assign(parts.begin() + std::ptrdiff_t(at + 2), parts.end());
    return true;
}

// path with its leading folder from replaced by to; false when path does not
// lie at or below from.
bool ReplacePrefix(const std::string& path, const std::string& from, const std::string& to, std::string& out) {
    if (from.empty() || path.compare(0, from.size(), from) != 0) return false;
    if (from == "/") {
        // With from "/", every absolute path matches and to is put in front: "/x/a" with to "/m"
        // gives "/m/x/a".
        out = StripSlash(to) == "/" ? path : StripSlash(to) + path;
        return true;
    }
    if (path.size() > from.size() && path[from.size()] != '/') return false;
    out = (StripSlash(to) == "/" && path.size() > from.size() ? std::string() : to) + path.substr(from.size());
    return true;
}

bool ReadRecordIn(const std::string& folder, OfflineRecord& record) {
    std::string bytes;
    if (!platform::ReadWholeFile(folder + "/" + kOfflineDataName, bytes, kOfflineRecordSize * 2) ||
        !ParseOfflineRecord(bytes, record))
        return false;
    // As in listing, data_path is set to where the record was read.
    record.data_path = folder + "/" + kOfflineDataName;
    return true;
}

}  // namespace

std::optional<OfflineRecord> OfflineRecordOf(const std::string& copy_path) {
    std::string folder;
    std::vector<std::string> below;
    OfflineRecord record;
    if (!SplitCopyPath(copy_path, folder, below) || !ReadRecordIn(folder, record)) return std::nullopt;
    return record;
}

std::optional<std::string> SourceFinder::Find(const std::string& path, bool allow_ask) {
    std::string folder;
    std::vector<std::string> rel;
    if (!SplitCopyPath(path, folder, rel)) return path;  // not inside a resource: its own original
    OfflineRecord record;
    if (!ReadRecordIn(folder, record)) return std::nullopt;
    const std::vector<std::string> src = Components(record.source_path);
    // The recorded source folder ends with the first components of the copy's
    // path; what comes before them is the medium's root.
    std::size_t root_len = src.size();
    // k stops short of the copy's file name, and rel always has at least one element, so
    // rel.size() - 1 cannot wrap. Example: rel {photos, 2001, a.jpg} and source "/media/cd/photos"
    // match at k=1, giving root "/media/cd" and expected "/media/cd/photos/2001/a.jpg". With no
    // match the whole source folder is taken as the root.
    for (std::size_t k = std::min(src.size(), rel.size() - 1); k > 0; --k)
        if (std::equal(src.end() - std::ptrdiff_t(k), src.end(), rel.begin())) {
            root_len = src.size() - k;
            break;
        }
    const std::string root = "/" + Join(src, 0, root_len);
    const std::string rel_path = Join(rel, 0, rel.size());
    // rest drops the copy's first component, so a last_folder of "/mnt/cd/photos" and rel {photos,
    // b.jpg} try "/mnt/cd/photos/b.jpg".
    const std::string rest = Join(rel, 1, rel.size());
    const std::string expected = StripSlash(root) == "/" ? "/" + rel_path : root + "/" + rel_path;
    if (IsFile(expected)) return expected;
    std::string found;
    // Where the medium was found last time: the same move applies to its other pictures.
    if (std::string there; ReplacePrefix(expected, moved_from, moved_to, there) && IsFile(there)) found = there;
    if (found.empty() && !last_folder.empty() && IsFile(last_folder + "/" + rest)) found = last_folder + "/" + rest;
    // Asks again while the given path is no file. Cancel ends this lookup only; CancelAll also
    // stops asking in later calls on this finder.
    while (found.empty() && allow_ask && ask && !cancel_all) {
        std::string answer = expected;
        Answer a = ask(record, answer);
        if (a == Answer::CancelAll) cancel_all = true;
        if (a != Answer::Use) return std::nullopt;
        if (IsFile(answer)) found = fs::path(answer).lexically_normal().string();
    }
    if (found.empty()) return std::nullopt;
    // Reached only when the original was not at its expected place, so a lookup that succeeds at
    // once leaves last_folder and the learnt move unchanged.
    last_folder = fs::path(found).parent_path().string();
    // The parts the expected and the found path share at their ends were
    // carried along; what differs before them is how the medium moved.
    const std::vector<std::string> e = Components(expected), f = Components(found);
    // Example: expected "/media/cd/photos/2001/a.jpg" and found "/mnt/usb/photos/2001/a.jpg" share
    // 3 trailing names, giving moved_from "/media/cd" and moved_to "/mnt/usb". When the file names
    // differ, tail is 0 and no move is learnt.
    std::size_t tail = 0;
    while (tail < e.size() && tail < f.size() && e[e.size() - 1 - tail] == f[f.size() - 1 - tail]) ++tail;
    if (tail > 0 && e.size() > tail) {
        moved_from = "/" + Join(e, 0, e.size() - tail);
        moved_to = "/" + Join(f, 0, f.size() - tail);
        // Later lookups, in this run and the next, start where the medium is
        // now. The record can say so only when the medium moved as a whole:
        // the copies' paths keep the folders below its old root.
        std::string new_root, source;
        // new_root is only checked, not used. The source "/media/cd/photos" becomes
        // "/mnt/usb/photos" and is written back to the record file it was read from.
        if (ReplacePrefix(StripSlash(root), moved_from, moved_to, new_root) &&
            ReplacePrefix(StripSlash(record.source_path), moved_from, moved_to, source) &&
            source != StripSlash(record.source_path)) {
            record.source_path = source;
            UpdateOfflineRecord(record);
        }
    }
    return found;
}

}  // namespace kavio::collections
