#include "thumbcache/store_in_image.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "browse/file_helpers.h"
#include "imaging/file_readers.h"
#include "imaging/open_image.h"
#include "metadata/caption_file.h"
#include "metadata/mac_resources.h"
#include "platform/file_io.h"
#include "platform/file_times.h"
#include "platform/mac_fork.h"
#include "thumbcache/cache_entry.h"
#include "thumbcache/store_journal.h"
#include "thumbcache/thumbnail_pixels.h"

namespace kavio::thumbcache {

namespace fs = std::filesystem;
using imaging::ImageHandle;
using imaging::ImageInfo;

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

constexpr std::uint32_t kForkThumbnail = metadata::ResType("kvT3");
constexpr std::uint32_t kForkPreview = metadata::ResType("kvT4");
constexpr std::uint32_t kForkDescription = metadata::ResType("kvT2");
// Id of the resources we add, the one the caption writer gives its own.
constexpr std::int16_t kForkResourceId = 10000;

metadata::EditSettings KeepSavedView(metadata::EditSettings fresh, const std::optional<metadata::EditSettings>& saved) {
    if (!saved || HasSavedView(fresh)) return fresh;
    fresh.rotation_centi = saved->rotation_centi;
    fresh.crop_left = saved->crop_left;
    fresh.crop_top = saved->crop_top;
    fresh.crop_right = saved->crop_right;
    fresh.crop_bottom = saved->crop_bottom;
    return fresh;
}

// Files that carry a resource fork keep their stored pictures there.
int StoreInFork(const std::string& path, std::optional<std::string_view> thumbnail,
                std::optional<std::string_view> preview, const std::optional<metadata::EditSettings>& settings,
                std::string_view caption, std::string* error) {
    std::string fork;
    metadata::ResourceFile file;
    // A fork we cannot parse is never overwritten.
    if (!platform::ReadResourceFork(path, fork) || !metadata::ParseResourceFile(fork, file)) return kStoreExcluded;
    auto put = [&](std::uint32_t type, std::string_view data) {
        if (metadata::MacResource* r = file.First(type)) {
            r->data = std::string(data);
            return;
        }
        metadata::MacResource r;
        r.type = type;
        r.id = kForkResourceId;
        r.name = std::string();
        r.data = std::string(data);
        file.resources.push_back(std::move(r));
    };
    if (thumbnail) put(kForkThumbnail, *thumbnail);
    if (preview) put(kForkPreview, *preview);
    metadata::IptcRecord record;
    if (!caption.empty()) metadata::IptcLoadStream(record, caption);
    const bool with_settings = settings && settings->width > 0;
    std::optional<metadata::EditSettings> saved;
    if (const metadata::MacResource* d = file.First(kForkDescription)) {
        metadata::EditSettings es;
        if (metadata::DecodeImageInfo64(d->data, es)) saved = es;
    }
    const metadata::EditSettings merged = with_settings ? KeepSavedView(*settings, saved) : metadata::EditSettings{};
    metadata::PutCaptionResources(file, record, with_settings ? &merged : nullptr);
    const std::optional<std::string> bytes = metadata::SerialiseResourceFile(file);
    if (!bytes || !platform::WriteResourceFork(path, *bytes)) {
        if (error) *error = "cannot write the resource fork of " + path;
        return kStoreExcluded;
    }
    return kStored;
}

// Opens the picture for writing and takes its lock, so one store runs at a
// time across threads and processes (recovery takes the same lock). A store
// that compacted the picture renamed a new file over it while we waited, so
// the lock must be on the file the path names now. -1 when it cannot be had.
int LockPicture(const std::string& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat held {
        }, named{};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    return -1;
}

// The complete chain a store appends: the live blocks of the old chain with
// the new pictures, caption and settings, in the caption writer's order.
std::string NewChain(const metadata::ByteSource& src, const metadata::Chain& chain,
                     std::optional<std::string_view> thumbnail, std::optional<std::string_view> preview,
                     const std::optional<metadata::EditSettings>& settings, std::string_view caption, bool* ok) {
    std::string old_tail;
    *ok = src.Read(chain.start, std::size_t(src.Size() - chain.start), old_tail);
    if (!*ok) return {};

    // The new pictures go behind the old chain, where the block nearest the
    // end wins, and the caption writer's rebuild puts everything in its order.
    std::string combined = old_tail;
    if (preview) combined += metadata::EncodeBlock(metadata::kBlockPreview, *preview);
    if (thumbnail) combined += metadata::EncodeBlock(metadata::kBlockThumbnail, *thumbnail);
    const metadata::MemorySource blocks(combined);
    metadata::Chain all = metadata::WalkChain(blocks);
    // Earlier stores left whole older chains in front of the newest one; the
    // rebuild keeps every block of other types, so the copies they repeat are
    // dropped here or they would multiply with each store.
    std::vector<std::pair<std::uint16_t, std::string>> others;
    std::erase_if(all.blocks, [&](const metadata::ChainBlock& b) {
        if (b.type >= metadata::kBlockCaption && b.type <= metadata::kBlockPreview) return false;
        std::string data;
        if (!blocks.Read(b.start, std::size_t(b.length), data)) return false;
        for (const auto& [type, seen] : others)
            if (type == b.type && seen == data) return true;
        others.emplace_back(b.type, std::move(data));
        return false;
    });
    std::string kept_caption;
    if (caption.empty()) {
        for (const metadata::ChainBlock& b : all.blocks) {
            if (b.type != metadata::kBlockCaption) continue;
            blocks.Read(b.start, std::size_t(b.length), kept_caption);
            break;
        }
    }
    std::optional<metadata::EditSettings> saved;
    for (const metadata::ChainBlock& b : all.blocks) {
        std::string data;
        metadata::EditSettings es;
        if (b.type != metadata::kBlockSettings || !blocks.Read(b.start, std::size_t(b.length), data)) continue;
        if (metadata::DecodeEditSettings(data, es)) saved = es;
        break;
    }
    const bool new_settings = settings && settings->width > 0;
    const metadata::EditSettings merged = new_settings ? KeepSavedView(*settings, saved) : metadata::EditSettings{};
    return metadata::RebuildChain(blocks, all, caption.empty() ? kept_caption : caption,
                                  new_settings ? &merged : nullptr, false);
}

// Appends the new chain behind the old one, guarded by the store journal, so
// the picture's own bytes and its old chain are never written over: a crash
// leaves the old chain valid, and a torn new one is cut off before the picture
// is next used. When the hidden old chains grow too large (or the journal
// cannot be written) the file is instead written anew through a temporary
// file and a rename, which drops them.
int StoreInChain(const std::string& path, int fd, const metadata::FdSource& src, const metadata::Chain& chain,
                 StoreJournal& journal, std::optional<std::string_view> thumbnail,
                 std::optional<std::string_view> preview, const std::optional<metadata::EditSettings>& settings,
                 std::string_view caption, std::string* error) {
    bool ok = false;
    const std::string tail = NewChain(src, chain, thumbnail, preview, settings, caption, &ok);
    if (!ok) return kStoreExcluded;
    const std::uint64_t old_size = src.Size();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return kStoreExcluded;
    ChainStoreRecord record;
    record.old_size = old_size;
    record.new_size = old_size + tail.size();
    record.device = st.st_dev;
    record.inode = st.st_ino;
    record.mtime_sec = st.st_mtim.tv_sec;
    record.mtime_nsec = st.st_mtim.tv_nsec;
    record.atime_sec = st.st_atim.tv_sec;
    record.atime_nsec = st.st_atim.tv_nsec;
    record.path = path;

    // Copying the picture costs its whole length, so a large one (a movie)
    // may carry hidden chains up to an eighth of it before it is compacted.
    const std::uint64_t hidden_allowed = std::max<std::uint64_t>(tail.size(), old_size / 8);
    if (old_size - chain.start > hidden_allowed || !journal.Begin(record)) {
        std::string why;
        if (metadata::ReplaceFileTail(path, src, chain.start, 0, {}, tail, &why)) return kStored;
        if (error) *error = std::string(kPositionErrorText) + ": " + why;
        return kStorePositionError;
    }
    if (platform::WriteAllAt(fd, tail, old_size) && ::fsync(fd) == 0) {
        journal.End(record);
        return kStored;
    }
    // Cut the partial chain off again; should even that fail, the entry stays
    // and the next use of the picture does it.
    if (::ftruncate(fd, off_t(old_size)) == 0 && ::fsync(fd) == 0) journal.End(record);
    if (error) *error = std::string(kPositionErrorText);
    return kStorePositionError;
}

int StoreBlocks(const std::string& path, core::FileType type, std::optional<std::string_view> thumbnail,
                std::optional<std::string_view> preview, const std::optional<metadata::EditSettings>& settings,
                std::string_view caption, std::string* error) {
    if (!MayStoreInImage(path, type)) return kStoreExcluded;
    platform::FileTimes file_times, folder_times;
    std::string folder = fs::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    const bool have_folder_times = platform::GetFileTimes(folder, folder_times);

    int result = kStoreExcluded;
    {
        Fd f{LockPicture(path)};
        // Read-only files and media are skipped silently; the entry file still serves.
        if (f.fd < 0) return kStoreExcluded;
        StoreJournal journal;
        journal.Recover(f.fd);
        if (!platform::GetFileTimes(path, file_times)) return kStoreExcluded;
        const metadata::FdSource src(f.fd);
        const metadata::Chain chain = metadata::WalkChain(src);
        // A chain that claims to reach before the file start cannot tell us
        // where the picture ends, so nothing is cut or written.
        if (chain.inconsistent) return kStoreExcluded;
        if (!chain.blocks.empty() || (!platform::HasResourceFork(path) && core::HasCaptionBlock(type)))
            result = StoreInChain(path, f.fd, src, chain, journal, thumbnail, preview, settings, caption, error);
        else if (platform::HasResourceFork(path))
            result = StoreInFork(path, thumbnail, preview, settings, caption, error);
        // Else there is neither a chain nor a fork to carry the blocks: the cache entry serves.
    }
    platform::SetFileTimes(path, file_times);
    if (have_folder_times) platform::SetFileTimes(folder, folder_times);
    return result;
}

}  // namespace

// A store brings a new copy of the picture, not new viewing state: settings
// that carry no rotation and no crop keep the ones the picture already has,
// so a thumbnail made without them never wipes out a saved turn or crop.
bool HasSavedView(const metadata::EditSettings& s) {
    return s.rotation_centi != 0 || s.crop_left != 0 || s.crop_top != 0 || s.crop_right != 100000 ||
           s.crop_bottom != 100000;
}

// Drops the stored pictures and description from a fork; other resources stay.
void RemoveForkPictures(const std::string& path) {
    std::string fork;
    metadata::ResourceFile file;
    if (!platform::ReadResourceFork(path, fork) || !metadata::ParseResourceFile(fork, file)) return;
    const std::size_t before = file.resources.size();
    std::erase_if(file.resources, [](const metadata::MacResource& r) {
        return r.type == kForkThumbnail || r.type == kForkPreview || r.type == kForkDescription;
    });
    if (file.resources.size() == before) return;
    // Fewer resources always fit where more did.
    if (const std::optional<std::string> bytes = metadata::SerialiseResourceFile(file))
        platform::WriteResourceFork(path, *bytes);
}

bool MayStoreInImage(const std::string& path, core::FileType type) {
    if (type == imaging::kTypeText) return false;
    if (type == imaging::kTypeJpeg && browse::FileSize(path) < kSmallJpegLimit) {
        Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
        if (f.fd < 0) return false;
        return !metadata::WalkChain(metadata::FdSource(f.fd)).blocks.empty();
    }
    return true;
}

int StoreThumbnailInImage(const std::string& path, core::FileType type, std::string_view jpeg,
                          const std::optional<metadata::EditSettings>& settings, std::string_view caption,
                          std::string* error) {
    return StoreBlocks(path, type, jpeg, std::nullopt, settings, caption, error);
}

int StorePreviewInImage(const std::string& path, core::FileType type, std::string_view jpeg,
                        const std::optional<metadata::EditSettings>& settings, std::string_view caption,
                        std::string* error) {
    return StoreBlocks(path, type, std::nullopt, jpeg, settings, caption, error);
}

int StoreThumbnailInImage(const std::string& path, core::FileType type, imaging::ImageTable& table, ImageHandle h,
                          const ImageInfo& info, const metadata::IptcRecord& caption) {
    std::string jpeg;
    if (!EncodePixels(PixelsFromTable(table, h), info.resolution, kStoredThumbnailQuality, &jpeg))
        return kStoreExcluded;
    return StoreThumbnailInImage(path, type, jpeg, SettingsFromInfo(info), CaptionStream(caption));
}

int StorePreviewInImage(const std::string& path, core::FileType type, imaging::ImageTable& table, ImageHandle h,
                        const ImageInfo& info, const metadata::IptcRecord& caption) {
    std::string jpeg;
    if (!EncodePixels(PixelsFromTable(table, h), info.resolution, kStoredPreviewQuality, &jpeg)) return kStoreExcluded;
    return StorePreviewInImage(path, type, jpeg, SettingsFromInfo(info), CaptionStream(caption));
}

}  // namespace kavio::thumbcache
