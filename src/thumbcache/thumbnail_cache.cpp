#include "thumbcache/thumbnail_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "browse/file_helpers.h"
#include "browse/file_names.h"
#include "browse/folder_reader.h"
#include "core/configuration.h"
#include "core/folder_record.h"
#include "imaging/file_readers.h"
#include "imaging/jpeg_codec.h"
#include "imaging/open_image.h"
#include "imaging/resample.h"
#include "metadata/caption_file.h"
#include "metadata/mac_resources.h"
#include "platform/atomic_file.h"
#include "platform/mac_fork.h"
#include "platform/file_io.h"

namespace kavio::thumbcache {

namespace fs = std::filesystem;
using imaging::DecodedImage;
using imaging::ImageHandle;
using imaging::ImageInfo;
using imaging::kNoImage;
using imaging::MemoryAccount;

namespace {

// Entry files are small; anything bigger is not ours.
constexpr std::size_t kMaxEntryBytes = std::size_t(64) << 20;
// The JPEG start of a plain entry lies within its first bytes.
constexpr std::size_t kJpegStartWindow = 256;

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

void PutBe32(std::string& out, std::uint32_t v) {
    out.push_back(char(v >> 24));
    out.push_back(char(v >> 16));
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}
void PutLe32(std::string& out, std::uint32_t v) {
    out.push_back(char(v));
    out.push_back(char(v >> 8));
    out.push_back(char(v >> 16));
    out.push_back(char(v >> 24));
}
void PutLe16(std::string& out, std::uint16_t v) {
    out.push_back(char(v));
    out.push_back(char(v >> 8));
}
std::uint32_t Be32At(std::string_view s, std::size_t at) {
    return imaging::Be32(reinterpret_cast<const std::uint8_t*>(s.data() + at));
}
std::uint32_t Le32At(std::string_view s, std::size_t at) {
    return imaging::Le32(reinterpret_cast<const std::uint8_t*>(s.data() + at));
}
std::uint16_t Le16At(std::string_view s, std::size_t at) {
    return imaging::Le16(reinterpret_cast<const std::uint8_t*>(s.data() + at));
}

// Parses a raw entry bitmap into padded bottom-up rows.
bool PixelsFromRawBitmap(std::string_view bmp, Pixels& out) {
    if (bmp.size() < imaging::kBitmapHeaderSize || Le32At(bmp, 0) != imaging::kBitmapHeaderSize) return false;
    const std::int32_t w = std::int32_t(Le32At(bmp, 4));
    const std::int32_t h = std::int32_t(Le32At(bmp, 8));
    const int bits = Le16At(bmp, 14);
    if (w <= 0 || h <= 0 || w > 30000 || h > 30000 || (bits != 8 && bits != 24)) return false;
    const int channels = bits / 8;
    const std::size_t palette = bits == 8 ? imaging::kPaletteSize : 0;
    const std::size_t size = imaging::RowStride(w, channels) * std::size_t(h);
    const std::size_t at = imaging::kBitmapHeaderSize + palette;
    if (bmp.size() < at || bmp.size() - at < size) return false;
    out.width = w;
    out.height = h;
    out.channels = channels;
    out.rows.assign(bmp.begin() + std::ptrdiff_t(at), bmp.begin() + std::ptrdiff_t(at + size));
    return true;
}

Pixels PixelsFromDecoded(const DecodedImage& img) {
    Pixels p;
    p.width = img.width;
    p.height = img.height;
    p.channels = img.channels;
    const std::size_t size = img.stride() * std::size_t(img.height);
    p.rows.assign(img.rows(), img.rows() + size);
    return p;
}

Pixels PixelsFromTable(imaging::ImageTable& table, ImageHandle h) {
    Pixels p;
    std::int32_t w = 0, hh = 0;
    int bits = 0;
    std::uint8_t* rows = table.GetImageBits(h, &w, &hh, &bits);
    if (!rows) return p;
    p.width = w;
    p.height = hh;
    p.channels = bits / 8;
    const std::size_t size = imaging::RowStride(w, p.channels) * std::size_t(hh);
    p.rows.assign(rows, rows + size);
    table.ReleaseImageBits(h);
    return p;
}

bool EncodePixels(const Pixels& p, double resolution, int quality, std::string* out) {
    if (p.empty() || p.channels == 4) return false;
    return imaging::EncodeJpeg(p.rows.data(), p.width, p.height, p.channels, resolution, quality, {}, out);
}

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
    struct stat a{}, b{};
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

std::string CaptionStream(const metadata::IptcRecord& rec) {
    return rec.HasCaption() ? metadata::IptcFileStream(rec) : std::string();
}

// Opens the picture through the engine's pipeline at want, on an engine of its own.
struct Opened {
    std::unique_ptr<imaging::ImagingEngine> engine;
    imaging::OpenResult result;
};
Opened OpenPicture(const std::string& path, int want, int preview_size, bool thumbnail_fallback = true) {
    Opened o;
    o.engine = std::make_unique<imaging::ImagingEngine>();
    o.engine->preview_size = preview_size;
    o.engine->thumbnail_fallback = thumbnail_fallback;
    o.result = imaging::OpenImage(*o.engine, path, want);
    return o;
}

// The entry file for a freshly opened picture: a stored block copied unchanged,
// else the shrunk picture as JPEG, with the caption and description behind it.
bool WriteEntryFor(const std::string& entry_path, const std::string& path, FileType type, FileStamp stamp,
                   int want, int preview_size, const Opened& o, const Pixels& pixels) {
    CacheEntry entry;
    entry.caption = CaptionStream(o.result.caption);
    entry.settings = SettingsFromInfo(o.result.info);
    bool have = false;
    if (o.result.source == imaging::kSourceAppendedBlock) {
        std::optional<std::string> blk = metadata::ReadAppendedBlockFile(
            path, want < preview_size ? metadata::kBlockThumbnail : metadata::kBlockPreview);
        if (!blk && want >= preview_size) blk = metadata::ReadAppendedBlockFile(path, metadata::kBlockThumbnail);
        if (blk) {
            entry.kind = EntryKind::StoredBlock;
            entry.type = type;
            entry.picture = std::move(*blk);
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

constexpr std::uint32_t kForkThumbnail = metadata::ResType("kvT3");
constexpr std::uint32_t kForkPreview = metadata::ResType("kvT4");
constexpr std::uint32_t kForkDescription = metadata::ResType("kvT2");
// Id of the resources we add, the one the caption writer gives its own.
constexpr std::int16_t kForkResourceId = 10000;

// A store brings a new copy of the picture, not new viewing state: settings
// that carry no rotation and no crop keep the ones the picture already has,
// so a thumbnail made without them never wipes out a saved turn or crop.
bool HasView(const metadata::EditSettings& s) {
    return s.rotation_centi != 0 || s.crop_left != 0 || s.crop_top != 0 || s.crop_right != 100000 ||
           s.crop_bottom != 100000;
}
metadata::EditSettings KeepSavedView(metadata::EditSettings fresh, const std::optional<metadata::EditSettings>& saved) {
    if (!saved || HasView(fresh)) return fresh;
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
    if (!platform::WriteResourceFork(path, metadata::SerialiseResourceFile(file))) {
        if (error) *error = "cannot write the resource fork of " + path;
        return kStoreExcluded;
    }
    return kStored;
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
    if (file.resources.size() != before) platform::WriteResourceFork(path, metadata::SerialiseResourceFile(file));
}

// Writes the new chain from where the old one began; the picture's own bytes
// in front of it are never written, whatever happens during the write.
int StoreInChain(int fd, const metadata::FdSource& src, const metadata::Chain& chain,
                 std::optional<std::string_view> thumbnail, std::optional<std::string_view> preview,
                 const std::optional<metadata::EditSettings>& settings, std::string_view caption, std::string* error) {
    std::string old_tail;
    const std::uint64_t old_size = src.Size();
    if (!src.Read(chain.start, std::size_t(old_size - chain.start), old_tail)) return kStoreExcluded;

    // The new pictures go behind the old chain, where the block nearest the
    // end wins, and the caption writer's rebuild puts everything in its order.
    std::string combined = old_tail;
    if (preview) combined += metadata::EncodeBlock(metadata::kBlockPreview, *preview);
    if (thumbnail) combined += metadata::EncodeBlock(metadata::kBlockThumbnail, *thumbnail);
    const metadata::MemorySource blocks(combined);
    const metadata::Chain all = metadata::WalkChain(blocks);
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
    const std::string tail = metadata::RebuildChain(blocks, all, caption.empty() ? kept_caption : caption,
                                                    new_settings ? &merged : nullptr, false);

    if (platform::WriteAllAt(fd, tail, chain.start) && ::ftruncate(fd, off_t(chain.start + tail.size())) == 0 &&
        ::fsync(fd) == 0)
        return kStored;
    // Put the old chain back as well as we can.
    platform::WriteAllAt(fd, old_tail, chain.start);
    if (::ftruncate(fd, off_t(old_size)) != 0) {
        // Nothing more to try: the picture itself is intact either way.
    }
    if (error) *error = std::string(kPositionErrorText);
    return kStorePositionError;
}

int StoreBlocks(const std::string& path, FileType type, std::optional<std::string_view> thumbnail,
                std::optional<std::string_view> preview, const std::optional<metadata::EditSettings>& settings,
                std::string_view caption, std::string* error) {
    if (!MayStoreInImage(path, type)) return kStoreExcluded;
    platform::FileTimes file_times, folder_times;
    std::string folder = fs::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    if (!platform::GetFileTimes(path, file_times)) return kStoreExcluded;
    const bool have_folder_times = platform::GetFileTimes(folder, folder_times);

    int result = kStoreExcluded;
    {
        Fd f{::open(path.c_str(), O_RDWR | O_CLOEXEC)};
        // Read-only files and media are skipped silently; the entry file still serves.
        if (f.fd < 0) return kStoreExcluded;
        const metadata::FdSource src(f.fd);
        const metadata::Chain chain = metadata::WalkChain(src);
        // A chain that claims to reach before the file start cannot tell us
        // where the picture ends, so nothing is cut or written.
        if (chain.inconsistent) return kStoreExcluded;
        if (!chain.blocks.empty() || (!platform::HasResourceFork(path) && HasCaptionBlock(type)))
            result = StoreInChain(f.fd, src, chain, thumbnail, preview, settings, caption, error);
        else if (platform::HasResourceFork(path))
            result = StoreInFork(path, thumbnail, preview, settings, caption, error);
        // Else there is neither a chain nor a fork to carry the blocks: the cache entry serves.
    }
    platform::SetFileTimes(path, file_times);
    if (have_folder_times) platform::SetFileTimes(folder, folder_times);
    return result;
}

ImageHandle StorePixels(imaging::ImagingEngine& engine, const Pixels& p) {
    if (p.empty()) return kNoImage;
    DecodedImage img;
    img.block = imaging::AllocPixelBlock(engine.memory, p.width, p.height, p.channels);
    if (!img.block) return kNoImage;
    img.width = p.width;
    img.height = p.height;
    img.channels = p.channels;
    std::memcpy(img.rows(), p.rows.data(), std::min(p.rows.size(), img.stride() * std::size_t(p.height)));
    const imaging::PixelMode mode = p.channels == 1   ? imaging::PixelMode::Gray
                                    : p.channels == 4 ? imaging::PixelMode::CmykToRgb
                                                      : imaging::PixelMode::Rgb;
    return engine.table.StoreImage(std::move(img), mode);
}

}  // namespace

int ClampThumbnailSize(int size) { return std::clamp(size, 100, 300); }
int ClampPreviewSize(int size) { return std::clamp(size, 400, 900); }

std::string MapToCacheFolder(const std::string& root, const std::string& folder, bool create) {
    std::string r = root;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    // A folder given relative, or with ".." in it, must still land under the root.
    std::error_code ec;
    fs::path abs = fs::path(folder).is_absolute() ? fs::path(folder) : fs::absolute(folder, ec);
    std::string rest = abs.lexically_normal().string();
    std::string out = r + "/";
    for (char c : rest) {
        if (c == '/' && out.back() == '/') continue;
        out.push_back(c);
    }
    while (out.size() > r.size() + 1 && out.back() == '/') out.pop_back();
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    if (create) platform::MakeFolders(out);
    return out;
}

std::string CacheEntryPath(const std::string& root, const std::string& image_path) {
    // Without a root the mapping would name the picture's own folder.
    if (root.empty()) return {};
    const fs::path p(image_path);
    return JoinPath(MapToCacheFolder(root, p.parent_path().string(), false), p.filename().string());
}

std::string EncodeRawBitmap(const std::uint8_t* rows, std::int32_t width, std::int32_t height, int channels) {
    std::string out;
    const std::size_t size = imaging::RowStride(width, channels) * std::size_t(height);
    PutLe32(out, std::uint32_t(imaging::kBitmapHeaderSize));
    PutLe32(out, std::uint32_t(width));
    PutLe32(out, std::uint32_t(height));
    PutLe16(out, 1);
    PutLe16(out, std::uint16_t(channels * 8));
    PutLe32(out, 0);  // uncompressed
    PutLe32(out, std::uint32_t(size));
    PutLe32(out, 7087);  // 180 dpi in pixels per metre
    PutLe32(out, 7087);
    PutLe32(out, channels == 1 ? 256 : 0);
    PutLe32(out, 0);
    if (channels == 1)
        for (int i = 0; i < 256; ++i) PutLe32(out, std::uint32_t(i) * 0x010101u);
    out.append(reinterpret_cast<const char*>(rows), size);
    return out;
}

std::string EncodeCacheEntry(const CacheEntry& e) {
    std::string out;
    switch (e.kind) {
    case EntryKind::Jpeg: out = e.picture; break;
    case EntryKind::StoredBlock:
        out.append(kStoredBlockTag);
        PutBe32(out, e.type);
        out += e.picture;
        break;
    case EntryKind::RawBitmap:
        out.append(kRawBitmapTag);
        PutBe32(out, std::uint32_t(e.picture.size()));
        out += e.picture;
        break;
    case EntryKind::Sound: out.assign(kSoundPlaceholderSize, '\0'); break;
    }
    if (!e.caption.empty()) out += metadata::EncodeBlock(metadata::kBlockCaption, e.caption);
    metadata::EditSettings s = e.settings.value_or(metadata::EditSettings{});
    out += metadata::EncodeBlock(metadata::kBlockSettings, metadata::EncodeEditSettings(s));
    return out;
}

namespace {

// Takes the caption and settings blocks from the chain at the end of bytes;
// returns where the chain begins.
std::size_t ReadEntryChain(std::string_view bytes, CacheEntry& out, bool& have_settings) {
    metadata::MemorySource src(bytes);
    const metadata::Chain chain = metadata::WalkChain(src);
    for (auto it = chain.blocks.rbegin(); it != chain.blocks.rend(); ++it) {
        std::string data;
        if (!src.Read(it->start, std::size_t(it->length), data)) continue;
        if (it->type == metadata::kBlockCaption) out.caption = std::move(data);
        if (it->type == metadata::kBlockSettings) {
            metadata::EditSettings s;
            if (metadata::DecodeEditSettings(data, s)) {
                out.settings = s;
                have_settings = true;
            }
        }
    }
    return std::size_t(std::min<std::uint64_t>(chain.start, bytes.size()));
}

}  // namespace

bool DecodeCacheEntry(std::string_view bytes, CacheEntry& out) {
    out = CacheEntry{};
    bool have_settings = false;
    // A raw bitmap carries its length, so pixels that happen to end like a
    // block footer are never taken for the chain.
    if (bytes.size() >= 8 && bytes.substr(0, 4) == kRawBitmapTag) {
        const std::uint32_t n = Be32At(bytes, 4);
        if (n > bytes.size() - 8) return false;
        ReadEntryChain(bytes.substr(8 + std::size_t(n)), out, have_settings);
        out.kind = EntryKind::RawBitmap;
        out.picture = std::string(bytes.substr(8, n));
        Pixels check;
        return PixelsFromRawBitmap(out.picture, check);
    }
    const std::string_view head = bytes.substr(0, ReadEntryChain(bytes, out, have_settings));
    if (head.size() >= 8 && head.substr(0, 4) == kStoredBlockTag) {
        out.kind = EntryKind::StoredBlock;
        out.type = Be32At(head, 4);
        const std::string_view jpeg = head.substr(8);
        if (jpeg.size() < 2 || std::uint8_t(jpeg[0]) != 0xFF || std::uint8_t(jpeg[1]) != 0xD8) return false;
        out.picture = std::string(jpeg);
        return true;
    }
    const std::size_t window = std::min(head.size(), kJpegStartWindow);
    for (std::size_t i = 0; i + 1 < window; ++i) {
        if (std::uint8_t(head[i]) == 0xFF && std::uint8_t(head[i + 1]) == 0xD8) {
            out.kind = EntryKind::Jpeg;
            out.picture = std::string(head.substr(i));
            return true;
        }
    }
    if (head.size() == kSoundPlaceholderSize && have_settings) {
        out.kind = EntryKind::Sound;
        return true;
    }
    return false;
}

bool WriteCacheEntryFile(const std::string& entry_path, std::string_view bytes, FileStamp stamp) {
    if (entry_path.empty()) return false;
    // Entries can always be made again, so they are not synced to disk (a sync
    // per entry costs more than decoding a thumbnail): the temporary file and
    // the rename still keep readers from ever seeing half an entry, and an
    // entry a crash left empty does not parse and is rebuilt.
    platform::ReplaceOptions options;
    options.keep_xattrs = false;
    options.create_folders = true;
    options.sync = false;
    if (!platform::ReplaceFileContents(entry_path, bytes, options)) return false;
    return platform::SetFileStamp(entry_path, stamp);
}

bool CacheEntryValid(const std::string& entry_path, FileStamp stamp) {
    return !entry_path.empty() && FileExists(entry_path) && platform::FileStampOf(entry_path) == stamp;
}

bool MayStoreInImage(const std::string& path, FileType type) {
    if (type == imaging::kTypeText) return false;
    if (type == imaging::kTypeJpeg && FileSize(path) < kSmallJpegLimit) {
        Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
        if (f.fd < 0) return false;
        return !metadata::WalkChain(metadata::FdSource(f.fd)).blocks.empty();
    }
    return true;
}

int StoreThumbnailInImage(const std::string& path, FileType type, std::string_view jpeg,
                          const std::optional<metadata::EditSettings>& settings, std::string_view caption,
                          std::string* error) {
    return StoreBlocks(path, type, jpeg, std::nullopt, settings, caption, error);
}

int StorePreviewInImage(const std::string& path, FileType type, std::string_view jpeg,
                        const std::optional<metadata::EditSettings>& settings, std::string_view caption,
                        std::string* error) {
    return StoreBlocks(path, type, std::nullopt, jpeg, settings, caption, error);
}

bool WriteCacheEntry(imaging::ImageTable& table, ImageHandle h, const std::string& entry_path,
                     const metadata::IptcRecord& caption, const ImageInfo& info, EntryKind kind, FileStamp stamp) {
    const Pixels p = PixelsFromTable(table, h);
    if (p.empty() || p.channels == 4) return false;
    CacheEntry e;
    e.kind = kind == EntryKind::RawBitmap ? EntryKind::RawBitmap : EntryKind::Jpeg;
    if (e.kind == EntryKind::RawBitmap)
        e.picture = EncodeRawBitmap(p.rows.data(), p.width, p.height, p.channels);
    else if (!EncodePixels(p, info.resolution, kEntryQuality, &e.picture))
        return false;
    e.caption = CaptionStream(caption);
    e.settings = SettingsFromInfo(info);
    return WriteCacheEntryFile(entry_path, EncodeCacheEntry(e), stamp);
}

int StoreThumbnailInImage(const std::string& path, FileType type, imaging::ImageTable& table, ImageHandle h,
                          const ImageInfo& info, const metadata::IptcRecord& caption) {
    std::string jpeg;
    if (!EncodePixels(PixelsFromTable(table, h), info.resolution, kStoredThumbnailQuality, &jpeg))
        return kStoreExcluded;
    return StoreThumbnailInImage(path, type, jpeg, SettingsFromInfo(info), CaptionStream(caption));
}

int StorePreviewInImage(const std::string& path, FileType type, imaging::ImageTable& table, ImageHandle h,
                        const ImageInfo& info, const metadata::IptcRecord& caption) {
    std::string jpeg;
    if (!EncodePixels(PixelsFromTable(table, h), info.resolution, kStoredPreviewQuality, &jpeg))
        return kStoreExcluded;
    return StorePreviewInImage(path, type, jpeg, SettingsFromInfo(info), CaptionStream(caption));
}

ThumbnailResult LoadThumbnail(const ThumbnailRequest& request) {
    ThumbnailRequest rq = request;
    if (IsPictureItself(rq.cache_path, rq.path)) rq.cache_path.clear();
    ThumbnailResult r;
    r.type = rq.type ? rq.type : TypeFromPath(rq.path);
    r.caption.source_path = rq.path;
    const FileStamp stamp = rq.stamp ? rq.stamp : platform::FileStampOf(rq.path);
    const int want = std::clamp(rq.size, 1, 999);

    if (CacheEntryValid(rq.cache_path, stamp) && FromEntryFile(rq.cache_path, want, rq.keep_pixels, r)) return r;

    if (IsSoundType(r.type) && !HasPicture(r.type)) {
        // Sounds have no picture; their entry only says the file was seen.
        if (!FileExists(rq.path)) return r;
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

    Opened o = OpenPicture(rq.path, want, rq.preview_size);
    if (o.result.handle == kNoImage) return r;
    r.source = SourceOf(o.result.source);
    r.info = o.result.info;
    r.info_known = r.info.width > 0;
    Pixels pixels = PixelsFromTable(o.engine->table, o.result.handle);
    if (!rq.cache_path.empty())
        r.entry_written = WriteEntryFor(rq.cache_path, rq.path, r.type, stamp, want, rq.preview_size, o, pixels);
    if (r.source == Source::Decoded && rq.store_in_image && MayStoreInImage(rq.path, r.type)) {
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
    PreviewRequest rq = request;
    if (IsPictureItself(rq.cache_path, rq.path)) rq.cache_path.clear();
    ThumbnailResult r;
    r.type = rq.type ? rq.type : TypeFromPath(rq.path);
    r.caption.source_path = rq.path;
    const FileStamp stamp = rq.stamp ? rq.stamp : platform::FileStampOf(rq.path);
    const int want = std::clamp(rq.size, 1, 999);

    if (CacheEntryValid(rq.cache_path, stamp) && FromEntryFile(rq.cache_path, want, true, r)) return r;

    // A stored thumbnail is far too small for a preview: without a stored
    // preview the picture itself is decoded, and the thumbnail serves only
    // when that fails.
    Opened o = OpenPicture(rq.path, want, want, false);
    if (o.result.handle == kNoImage) o = OpenPicture(rq.path, std::clamp(rq.thumbnail_size, 1, 999), want);
    if (o.result.handle == kNoImage) {
        // The picture cannot be opened at all: an older entry is better than nothing.
        if (!rq.cache_path.empty()) FromEntryFile(rq.cache_path, want, true, r);
        return r;
    }
    r.source = SourceOf(o.result.source);
    r.info = o.result.info;
    r.info_known = r.info.width > 0;
    Pixels pixels = PixelsFromTable(o.engine->table, o.result.handle);
    if (!rq.cache_path.empty())
        r.entry_written = WriteEntryFor(rq.cache_path, rq.path, r.type, stamp, want, want, o, pixels);
    if (r.source == Source::Decoded && rq.store_in_image && MayStoreInImage(rq.path, r.type)) {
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

CacheSettings CacheSettings::FromConfiguration(const ConfigurationRecord& c) {
    CacheSettings s;
    s.thumbnail_size = ClampThumbnailSize(c.thumbnail_size);
    s.preview_size = ClampPreviewSize(c.preview_size);
    s.thumbnail_folder = c.thumbnail_folder;
    s.preview_folder = c.preview_folder;
    s.thumbnails_in_cache_folder = (c.options & ConfigurationRecord::kThumbnailsInCacheFolder) != 0;
    s.previews_in_cache_folder = (c.options & ConfigurationRecord::kPreviewsInCacheFolder) != 0;
    s.background_preload = (c.options & kBackgroundPreloadOption) != 0;
    return s;
}

ViewLoadStep NextViewLoad(const ImageList& list, int first, int last, int after) {
    first = std::max(first, 0);
    last = std::min(last, list.count());
    auto needs = [&](int i) {
        const ImageListEntry& e = list[i];
        return e.thumbnail < 0 && e.colour_mode != ColourMode::Other;
    };
    for (int i = std::max(after + 1, first); i < last; ++i)
        if (needs(i)) return {i, 1};
    for (int i = first; i < std::min(after + 1, last); ++i)
        if (needs(i)) return {-1, 10000};
    return {-1, 0};
}

int NextPreloadEntry(const ImageList& list, int after) {
    const int n = list.count();
    if (n == 0) return -1;
    const int start = after < 0 || after >= n ? n - 1 : after;
    for (int k = 1; k <= n; ++k) {
        const int i = (start + k) % n;
        const ImageListEntry& e = list[i];
        if (e.thumbnail < 0 && e.width == 0 && e.colour_mode != ColourMode::Other && !e.thumb_cache_path.empty())
            return i;
    }
    return -1;
}

bool PreloadAllowed(const CacheSettings& s, bool reading, bool loading) {
    return s.background_preload && s.thumbnails_in_cache_folder && !reading && !loading;
}

ThumbnailCache::ThumbnailCache(imaging::ImagingEngine& engine, CacheSettings s) : settings(std::move(s)), engine_(engine) {}

void ThumbnailCache::UpdateStoreInImages(const FolderRecord& record, platform::DriveKind kind) {
    store_in_images = !(record.flags & FolderRecord::kReadOnly) && kind != platform::DriveKind::CdRom;
}

std::function<std::string(const std::string&)> ThumbnailCache::ThumbnailFolderHook() const {
    return [this](const std::string& folder) {
        if (settings.thumbnail_folder.empty()) return std::string();
        return MapToCacheFolder(settings.thumbnail_folder, folder, false);
    };
}

ThumbnailRequest ThumbnailCache::RequestFor(const ImageListEntry& entry, bool allow_store) const {
    ThumbnailRequest rq;
    rq.path = entry.path;
    rq.cache_path = entry.thumb_cache_path;
    rq.type = entry.type;
    rq.stamp = entry.stamp;
    rq.size = ClampThumbnailSize(settings.thumbnail_size);
    rq.preview_size = ClampPreviewSize(settings.preview_size);
    rq.store_in_image = store_in_images && allow_store;
    return rq;
}

bool ThumbnailCache::Apply(ThumbnailResult&& r, ImageListEntry& entry, bool keep_image) {
    switch (r.source) {
    case Source::Decoded: ++decodes_; break;
    case Source::CacheEntry: ++entry_hits_; break;
    case Source::StoredBlock: ++stored_hits_; break;
    case Source::None: break;
    }
    if (entry.thumbnail >= 0) engine_.table.FreeImage(entry.thumbnail);
    entry.thumbnail = kNoImage;
    entry.state_flags &= std::uint8_t(~ImageListEntry::kThumbnailLoaded);
    entry.caption = {};
    if (!r.ok) {
        entry.colour_mode = ColourMode::Other;
        return false;
    }
    if (r.type != 0) entry.type = r.type;
    entry.caption.stream = r.caption.stream;
    entry.caption.resources = r.caption.resources;
    entry.caption.envelope = r.caption.envelope;
    entry.caption.trailer = r.caption.trailer;
    entry.caption.read = true;
    if (r.sound) {
        entry.colour_mode = ColourMode::Other;
        return true;
    }
    const ImageInfo& i = r.info;
    entry.width = i.width;
    entry.height = i.height;
    entry.colour_mode = i.channels == 1   ? ColourMode::Gray
                        : i.channels == 3 ? ColourMode::Rgb
                        : i.channels == 4 ? ColourMode::Cmyk
                                          : ColourMode::Other;
    entry.resolution = i.resolution < 10 ? 180.0 : std::min(i.resolution, 2000.0);
    entry.crop = {i.crop_left, i.crop_top, i.crop_right, i.crop_bottom};
    if (!keep_image) return true;
    const ImageHandle h = StorePixels(engine_, r.pixels);
    if (h == kNoImage) {
        entry.colour_mode = ColourMode::Other;
        return false;
    }
    const int angle = int(std::lround(i.rotation));
    if (angle == 90 || angle == 180 || angle == 270 || angle == -180) imaging::RotateImage(engine_.table, h, angle);
    imaging::ApplyCropShade(engine_.table, h, i, true);
    entry.thumbnail = h;
    entry.state_flags |= ImageListEntry::kThumbnailLoaded;
    return true;
}

bool ThumbnailCache::LoadThumbnail(ImageListEntry& entry, bool allow_store) {
    return Apply(thumbcache::LoadThumbnail(RequestFor(entry, allow_store)), entry);
}

bool ThumbnailCache::Prepare(ImageListEntry& entry) {
    ThumbnailRequest rq = RequestFor(entry, false);
    rq.keep_pixels = false;
    return Apply(thumbcache::LoadThumbnail(rq), entry, false);
}

ThumbnailCache::Preview ThumbnailCache::LoadPreview(const ImageListEntry& entry) {
    PreviewRequest rq;
    rq.path = entry.path;
    rq.type = entry.type;
    rq.stamp = entry.stamp;
    rq.size = ClampPreviewSize(settings.preview_size);
    rq.thumbnail_size = ClampThumbnailSize(settings.thumbnail_size);
    if (settings.previews_in_cache_folder && !settings.preview_folder.empty())
        rq.cache_path = CacheEntryPath(settings.preview_folder, entry.path);
    rq.store_in_image = store_in_images;
    ThumbnailResult r = thumbcache::LoadPreview(rq);
    Preview p;
    p.source = r.source;
    if (r.source == Source::Decoded) ++decodes_;
    if (!r.ok) return p;
    p.info = r.info;
    p.handle = StorePixels(engine_, r.pixels);
    return p;
}

bool ThumbnailCache::Regenerate(ImageListEntry& entry) {
    const std::string& path = entry.path;
    // A folder browsed read-only (or a CD) keeps its pictures as they are:
    // only the cache entry is made again.
    if (!store_in_images) {
        if (!entry.thumb_cache_path.empty()) ::unlink(entry.thumb_cache_path.c_str());
        return LoadThumbnail(entry, false);
    }
    metadata::IptcRecord caption;
    metadata::CaptionSource where = metadata::CaptionSource::kNone;
    metadata::ReadCaption(path, caption, &where);
    std::optional<metadata::EditSettings> old_settings;
    if (auto s = metadata::ReadAppendedBlockFile(path, metadata::kBlockSettings)) {
        metadata::EditSettings es;
        if (metadata::DecodeEditSettings(*s, es)) old_settings = es;
    }
    platform::FileTimes times;
    const bool have_times = platform::GetFileTimes(path, times);

    if (!metadata::RemoveAppendedBlocks(path)) return false;
    if (platform::HasResourceFork(path)) RemoveForkPictures(path);
    if (have_times) platform::SetFileTimes(path, times);

    // The camera summary is built again from the Exif data; a caption that
    // lived only in the chain just cut off is written back so it is not lost,
    // and so is a saved turn or crop, which the new decode cannot know.
    const bool exif = (imaging::FileSniff(path).flags & imaging::kSniffExif) != 0;
    bool rewrite = where == metadata::CaptionSource::kAppended && caption.HasCaption();
    if (exif && metadata::IptcDeleteField(caption, 232)) rewrite = true;
    if (old_settings && HasView(*old_settings) && caption.HasCaption()) rewrite = true;
    if (rewrite) {
        metadata::TextSaveOptions o;
        if (old_settings) o.settings = &*old_settings;
        std::string error;
        metadata::TextSave(path, caption, o, &error);
    }
    if (!entry.thumb_cache_path.empty()) ::unlink(entry.thumb_cache_path.c_str());
    entry.stamp = platform::FileStampOf(path);
    return LoadThumbnail(entry, true);
}

void ThumbnailCache::PrepareScratch(const ImageListEntry& entry) {
    if (entry.thumb_cache_path.empty() || !FileExists(entry.thumb_cache_path)) return;
    if (!CacheEntryValid(entry.thumb_cache_path, entry.stamp)) ::unlink(entry.thumb_cache_path.c_str());
}

MakeThumbnailsReport ThumbnailCache::MakeThumbnails(const MakeThumbnailsOptions& options, const ProgressFn& progress) {
    MakeThumbnailsReport report;
    std::string root;
    if (options.entries == MakeThumbnailsOptions::Entries::Mapped) root = settings.thumbnail_folder;
    if (options.entries == MakeThumbnailsOptions::Entries::Chosen) root = options.chosen_folder;
    auto within = [](const std::string& p, const std::string& folder) {
        std::string f = fs::path(folder).lexically_normal().string();
        while (f.size() > 1 && f.back() == '/') f.pop_back();
        return p.compare(0, f.size(), f) == 0 && (p.size() == f.size() || p[f.size()] == '/' || f == "/");
    };
    // Entry files inside the walked tree are not pictures to make thumbnails
    // of; a root that holds the source folder itself cannot be told apart, and
    // there entries never replace pictures anyway (IsPictureItself).
    const bool skip_root = !root.empty() && !within(fs::path(options.folder).lexically_normal().string(), root);
    auto inside_root = [&](const std::string& p) { return skip_root && within(p, root); };
    std::vector<std::string> files;
    ForEachFile(options.folder, options.recurse, [&](const WalkEntry& e) {
        if (IsProgramDataFile(e.name) || inside_root(e.path)) return kWalkContinue;
        const FileType t = TypeFromPath(e.path);
        if (IsShowable(t) || IsSoundType(t)) files.push_back(e.path);
        return kWalkContinue;
    });
    report.total = int(files.size());

    const bool saved_store = store_in_images;
    store_in_images = options.store_in_images;
    for (const std::string& path : files) {
        if (progress && !progress(report.done, report.total)) {
            report.cancelled = true;
            break;
        }
        ThumbnailRequest rq;
        rq.path = path;
        rq.size = ClampThumbnailSize(settings.thumbnail_size);
        rq.preview_size = ClampPreviewSize(settings.preview_size);
        rq.store_in_image = store_in_images;
        rq.keep_pixels = false;
        if (options.entries == MakeThumbnailsOptions::Entries::Mapped && !root.empty())
            rq.cache_path = CacheEntryPath(root, path);
        else if (options.entries == MakeThumbnailsOptions::Entries::Chosen && !root.empty())
            rq.cache_path = JoinPath(root, fs::path(path).filename().string());
        ThumbnailResult r = thumbcache::LoadThumbnail(rq);
        if (r.source == Source::Decoded) ++decodes_;
        if (!r.ok) ++report.failed;
        ++report.done;
    }
    if (progress && !report.cancelled) progress(report.done, report.total);
    store_in_images = saved_store;
    return report;
}

}  // namespace kavio::thumbcache
