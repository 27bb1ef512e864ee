#include "thumbcache/thumbnail_loads.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "browse/file_helpers.h"
#include "imaging/jpeg_codec.h"
#include "imaging/open_image.h"
#include "imaging/picture_source.h"
#include "imaging/resample.h"
#include "metadata/caption_file.h"
#include "platform/atomic_file.h"
#include "platform/file_io.h"
#include "thumbcache/cache_entry.h"
#include "thumbcache/store_in_image.h"
#include "thumbcache/store_journal.h"

namespace kavio::thumbcache {

namespace fs = std::filesystem;
using imaging::DecodedImage;
using imaging::kNoImage;
using imaging::MemoryAccount;

namespace {

// Decodes the picture of an entry file at the wanted size.
bool DecodeEntryPicture(const CacheEntry& entry, int want, Pixels& out) {
    if (entry.kind == EntryKind::RawBitmap) return PixelsFromRawBitmap(entry.picture, out);
    if (entry.kind == EntryKind::Sound) return false;
    MemoryAccount mem;
    std::string jpeg = entry.picture;
    bool ok = false;
    DecodedImage img = imaging::DecodeJpeg(mem, reinterpret_cast<std::uint8_t*>(jpeg.data()), jpeg.size(),
                                           std::min(want, kMaxEntryDecode), nullptr, &ok);
    if (!ok || !img.block || img.channels == 4) return false;
    if (std::max(img.width, img.height) > 1.2 * want) imaging::ScaleBlockToFit(mem, img, want);
    out = PixelsFromDecoded(img);
    return true;
}

// Reads an entry file into a result; false when the entry cannot serve.
bool FromEntryFile(const std::string& entry_path, int want, bool need_pixels, ThumbnailResult& r) {
    std::string bytes;
    if (!platform::ReadWholeFile(entry_path, bytes, kMaxEntryBytes)) return false;
    CacheEntry entry;
    if (!DecodeCacheEntry(bytes, entry)) return false;
    ThumbnailResult got;
    got.type = r.type;
    if (entry.kind == EntryKind::StoredBlock && entry.type != 0) got.type = entry.type;
    if (entry.settings) {
        got.info = InfoFromSettings(*entry.settings);
        got.info_known = got.info.width > 0;
    }
    if (!entry.caption.empty()) metadata::IptcLoadStream(got.caption, entry.caption);
    got.caption.source_path = r.caption.source_path;
    if (entry.kind == EntryKind::Sound) {
        got.sound = true;
    } else if (need_pixels || !got.info_known) {
        if (!DecodeEntryPicture(entry, want, got.pixels)) return false;
        if (!got.info_known) {
            got.info.width = got.pixels.width;
            got.info.height = got.pixels.height;
            got.info.channels = got.pixels.channels;
            got.info_known = true;
        }
        if (!need_pixels) got.pixels = {};
    }
    got.ok = true;
    got.source = Source::CacheEntry;
    r = std::move(got);
    return true;
}

// An entry path that names the picture itself (a cache folder chosen as the
// pictures' own folder) would overwrite the picture with its thumbnail.
bool IsPictureItself(const std::string& entry_path, const std::string& picture) {
    if (entry_path.empty()) return false;
    struct stat a {
    }, b{};
    if (::stat(entry_path.c_str(), &a) == 0 && ::stat(picture.c_str(), &b) == 0)
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    std::error_code ec;
    return fs::weakly_canonical(entry_path, ec) == fs::weakly_canonical(picture, ec);
}

Source SourceOf(int open_source) {
    switch (open_source) {
        case imaging::kSourceAppendedBlock:
        case imaging::kSourceForkThumbnail: return Source::StoredBlock;
        case imaging::kSourceNone: return Source::None;
        default: return Source::Decoded;
    }
}

// Opens the picture through the engine's pipeline at want, on an engine of its own.
// The opened file stays with the result, so writing the entry reuses the
// stored block the open already read.
struct Opened {
    std::unique_ptr<imaging::ImagingEngine> engine;
    std::shared_ptr<imaging::PictureSource> file;
    imaging::OpenResult result;
};
Opened OpenPicture(const std::string& path, int want, int preview_size,
                   const std::shared_ptr<const imaging::DecodeServices>& services, bool thumbnail_fallback = true,
                   std::shared_ptr<imaging::PictureSource> file = nullptr) {
    Opened o;
    o.engine = std::make_unique<imaging::ImagingEngine>();
    o.engine->services = services;
    o.engine->preview_size = preview_size;
    o.engine->thumbnail_fallback = thumbnail_fallback;
    o.file = std::move(file);
    if (!o.file) {
        Result<std::unique_ptr<imaging::PictureSource>> opened = imaging::PictureSource::Open(path);
        if (!opened) return o;
        o.file = std::move(opened).value();
    }
    o.result = imaging::OpenImage(*o.engine, *o.file, imaging::SizeRequest::FromPacked(want));
    return o;
}

// The entry file for a freshly opened picture: a stored block copied unchanged,
// else the shrunk picture as JPEG, with the caption and description behind it.
bool WriteEntryFor(const std::string& entry_path, core::FileType type, FileStamp stamp, int want, int preview_size,
                   const Opened& o, const Pixels& pixels) {
    CacheEntry entry;
    entry.caption = CaptionStream(o.result.caption);
    entry.settings = SettingsFromInfo(o.result.info);
    bool have = false;
    if (o.result.source == imaging::kSourceAppendedBlock) {
        const std::optional<std::string>* blk =
            &o.file->Block(want < preview_size ? metadata::kBlockThumbnail : metadata::kBlockPreview);
        if (!*blk && want >= preview_size) blk = &o.file->Block(metadata::kBlockThumbnail);
        if (*blk) {
            entry.kind = EntryKind::StoredBlock;
            entry.type = type;
            entry.picture = **blk;
            have = true;
        }
    }
    if (!have) {
        entry.kind = EntryKind::Jpeg;
        if (!EncodePixels(pixels, o.result.info.resolution, kEntryQuality, &entry.picture)) {
            entry.kind = EntryKind::RawBitmap;
            if (pixels.empty() || pixels.channels == 4) return false;
            entry.picture = EncodeRawBitmap(pixels.rows.data(), pixels.width, pixels.height, pixels.channels);
        }
    }
    return WriteCacheEntryFile(entry_path, EncodeCacheEntry(entry), stamp);
}

}  // namespace

int ClampThumbnailSize(int size) { return std::clamp(size, 100, 300); }
int ClampPreviewSize(int size) { return std::clamp(size, 400, 900); }

ThumbnailResult LoadThumbnail(const ThumbnailRequest& request) {
    // A store into the picture that a crash interrupted is settled before anything reads it.
    StoreJournal().RecoverPath(request.path);
    ThumbnailRequest rq = request;
    if (IsPictureItself(rq.cache_path, rq.path)) rq.cache_path.clear();
    ThumbnailResult r;
    r.type = rq.type ? rq.type : core::TypeFromPath(rq.path);
    r.caption.source_path = rq.path;
    const FileStamp stamp = rq.stamp ? rq.stamp : platform::FileStampOf(rq.path);
    const int want = std::clamp(rq.size, 1, 999);

    if (CacheEntryValid(rq.cache_path, stamp, rq.path) && FromEntryFile(rq.cache_path, want, rq.keep_pixels, r))
        return r;

    if (core::IsSoundType(r.type) && !core::HasPicture(r.type)) {
        // Sounds have no picture; their entry only says the file was seen.
        if (!browse::FileExists(rq.path)) return r;
        r.ok = true;
        r.sound = true;
        r.source = Source::Decoded;
        if (!rq.cache_path.empty()) {
            CacheEntry e;
            e.kind = EntryKind::Sound;
            e.settings = metadata::EditSettings{};
            r.entry_written = WriteCacheEntryFile(rq.cache_path, EncodeCacheEntry(e), stamp);
        }
        return r;
    }

    Opened o = OpenPicture(rq.path, want, rq.preview_size, rq.services);
    if (o.result.handle == kNoImage) return r;
    r.source = SourceOf(o.result.source);
    r.info = o.result.info;
    r.info_known = r.info.width > 0;
    Pixels pixels = PixelsFromTable(o.engine->table, o.result.handle);
    r.damaged = o.result.damaged;
    if (!rq.cache_path.empty() && !r.damaged)
        r.entry_written = WriteEntryFor(rq.cache_path, r.type, stamp, want, rq.preview_size, o, pixels);
    if (r.source == Source::Decoded && rq.store_in_image && !r.damaged && MayStoreInImage(rq.path, r.type)) {
        std::string jpeg;
        if (EncodePixels(pixels, r.info.resolution, kStoredThumbnailQuality, &jpeg))
            r.stored_in_image = StoreThumbnailInImage(rq.path, r.type, jpeg, SettingsFromInfo(r.info),
                                                      CaptionStream(o.result.caption)) == kStored;
    }
    r.caption = std::move(o.result.caption);
    if (rq.keep_pixels) r.pixels = std::move(pixels);
    r.ok = true;
    return r;
}

ThumbnailResult LoadPreview(const PreviewRequest& request) {
    StoreJournal().RecoverPath(request.path);
    PreviewRequest rq = request;
    if (IsPictureItself(rq.cache_path, rq.path)) rq.cache_path.clear();
    ThumbnailResult r;
    r.type = rq.type ? rq.type : core::TypeFromPath(rq.path);
    r.caption.source_path = rq.path;
    const FileStamp stamp = rq.stamp ? rq.stamp : platform::FileStampOf(rq.path);
    const int want = std::clamp(rq.size, 1, 999);

    if (CacheEntryValid(rq.cache_path, stamp, rq.path) && FromEntryFile(rq.cache_path, want, true, r)) return r;

    // A stored thumbnail is far too small for a preview: without a stored
    // preview the picture itself is decoded, and the thumbnail serves only
    // when that fails.
    Opened o = OpenPicture(rq.path, want, want, rq.services, false);
    if (o.result.handle == kNoImage && o.file)
        o = OpenPicture(rq.path, std::clamp(rq.thumbnail_size, 1, 999), want, rq.services, true, o.file);
    if (o.result.handle == kNoImage) {
        // The picture cannot be opened at all: an older entry is better than nothing.
        if (!rq.cache_path.empty()) FromEntryFile(rq.cache_path, want, true, r);
        return r;
    }
    r.source = SourceOf(o.result.source);
    r.info = o.result.info;
    r.info_known = r.info.width > 0;
    Pixels pixels = PixelsFromTable(o.engine->table, o.result.handle);
    r.damaged = o.result.damaged;
    const bool store =
        r.source == Source::Decoded && rq.store_in_image && !r.damaged && MayStoreInImage(rq.path, r.type);
    // A preview shrunk from the full picture looks soft; the one kept in the
    // picture is sharpened once, and the cache entry and the screen show the same.
    if (store) SharpenPreview(pixels);
    if (!rq.cache_path.empty() && !r.damaged)
        r.entry_written = WriteEntryFor(rq.cache_path, r.type, stamp, want, want, o, pixels);
    if (store) {
        std::string jpeg;
        if (EncodePixels(pixels, r.info.resolution, kStoredPreviewQuality, &jpeg))
            r.stored_in_image = StorePreviewInImage(rq.path, r.type, jpeg, SettingsFromInfo(r.info),
                                                    CaptionStream(o.result.caption)) == kStored;
    }
    r.caption = std::move(o.result.caption);
    r.pixels = std::move(pixels);
    r.ok = true;
    return r;
}

}  // namespace kavio::thumbcache
