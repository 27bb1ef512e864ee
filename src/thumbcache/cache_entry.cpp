/*
 * Builds, parses and validates thumbnail cache entry files. An entry starts with its picture part:
 * a plain JPEG, the XTYP tag with a big-endian type and a JPEG, the MDIB tag with a big-endian
 * length and a raw bitmap, or 512 zero bytes for a sound. After that come an optional caption
 * block and a settings block, both from the metadata block encoder. DecodeCacheEntry reverses
 * EncodeCacheEntry. WriteCacheEntry encodes an image-table slot and writes it through a temporary
 * file, stamped with the picture's time, which CacheEntryValid later compares.
 */
#include "thumbcache/cache_entry.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "browse/file_helpers.h"
#include "core/file_names.h"
#include "imaging/jpeg_codec.h"
#include "imaging/open_image.h"
#include "platform/atomic_file.h"
#include "platform/file_io.h"
#include "thumbcache/thumbnail_pixels.h"

namespace kavio::thumbcache {

namespace fs = std::filesystem;
using imaging::ImageHandle;
using imaging::ImageInfo;

namespace {

// The JPEG start of a plain entry lies within its first bytes.
constexpr std::size_t kJpegStartWindow = 256;

// Tag fields are big-endian and bitmap header fields little-endian; PutBe32(0x01020304) appends 01
// 02 03 04, while PutLe32 appends 04 03 02 01.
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
// These readers check no bounds, so each caller must first ensure that four bytes (two for Le16At)
// exist at the offset.
std::uint32_t Be32At(std::string_view s, std::size_t at) {
    return imaging::Be32(reinterpret_cast<const std::uint8_t*>(s.data() + at));
}
std::uint32_t Le32At(std::string_view s, std::size_t at) {
    return imaging::Le32(reinterpret_cast<const std::uint8_t*>(s.data() + at));
}
std::uint16_t Le16At(std::string_view s, std::size_t at) {
    return imaging::Le16(reinterpret_cast<const std::uint8_t*>(s.data() + at));
}

}  // namespace

// Parses a raw entry bitmap into padded bottom-up rows.
bool PixelsFromRawBitmap(std::string_view bmp, Pixels& out) {
    // The first header field must equal the header size, so other header layouts are rejected.
    // Width, height and bit count are then read at offsets 4, 8 and 14.
    if (bmp.size() < imaging::kBitmapHeaderSize || Le32At(bmp, 0) != imaging::kBitmapHeaderSize) return false;
    const std::int32_t w = std::int32_t(Le32At(bmp, 4));
    const std::int32_t h = std::int32_t(Le32At(bmp, 8));
    const int bits = Le16At(bmp, 14);
    // Only 8-bit bitmaps (which carry a palette) and 24-bit bitmaps are accepted, with each side
    // between 1 and 30000 pixels.
    if (w <= 0 || h <= 0 || w > 30000 || h > 30000 || (bits != 8 && bits != 24)) return false;
    const int channels = bits / 8;
    const std::size_t palette = bits == 8 ? imaging::kPaletteSize : 0;
    const std::size_t size = imaging::RowStride(w, channels) * std::size_t(h);
    const std::size_t at = imaging::kBitmapHeaderSize + palette;
    // Checking bmp.size() against at first lets the subtraction stand in for at + size without
    // overflow. Bytes after the rows are ignored.
    if (bmp.size() < at || bmp.size() - at < size) return false;
    out.width = w;
    out.height = h;
    out.channels = channels;
    // The copied rows keep their padding, matching the stride that EncodeRawBitmap writes.
    out.rows.assign(bmp.begin() + std::ptrdiff_t(at), bmp.begin() + std::ptrdiff_t(at + size));
    return true;
}

std::string MapToCacheFolder(const std::string& root, const std::string& folder, bool create) {
    // Trailing slashes of the root are dropped, but a lone "/" is kept.
    std::string r = root;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    // A folder given relative, or with ".." in it, must still land under the root.
    std::error_code ec;
    fs::path abs = fs::path(folder).is_absolute() ? fs::path(folder) : fs::absolute(folder, ec);
    std::string rest = abs.lexically_normal().string();
    // Slashes are only appended when out does not already end in one, which collapses doubles. For
    // example, root "/cache/" and folder "/home/a/../b" normalize to "/home/b" and give
    // "/cache/home/b".
    std::string out = r + "/";
    for (char c : rest) {
        if (c == '/' && out.back() == '/') continue;
        out.push_back(c);
    }
    while (out.size() > r.size() + 1 && out.back() == '/') out.pop_back();
    // Folder "/" leaves "/cache/" after the loop above, and this step makes it "/cache", so the
    // filesystem root maps to the cache root itself.
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    if (create) platform::MakeFolders(out);
    return out;
}

std::string CacheEntryPath(const std::string& root, const std::string& image_path) {
    // Without a root the mapping would name the picture's own folder.
    if (root.empty()) return {};
    const fs::path p(image_path);
    // With root "/c", the image "/p/a.jpg" maps to "/c/p/a.jpg".
    return core::JoinPath(MapToCacheFolder(root, p.parent_path().string(), false), p.filename().string());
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
    // An 8-bit bitmap declares 256 palette entries; a 24-bit bitmap declares none.
    PutLe32(out, channels == 1 ? 256 : 0);
    PutLe32(out, 0);
    if (channels == 1)
        for (int i = 0; i < 256; ++i) PutLe32(out, std::uint32_t(i) * 0x010101u);
    // rows must hold RowStride(width, channels) * height bytes, the padded size
    // PixelsFromRawBitmap expects.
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
            // The length prefix lets the decoder find the block chain without scanning the pixels.
            PutBe32(out, std::uint32_t(e.picture.size()));
            out += e.picture;
            break;
        case EntryKind::Sound: out.assign(kSoundPlaceholderSize, '\0'); break;
    }
    if (!e.caption.empty()) out += metadata::EncodeBlock(metadata::kBlockCaption, e.caption);
    // A settings block is always written, with defaults when none is set, because DecodeCacheEntry
    // accepts a sound placeholder only when a settings block decodes.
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
    // The walk runs backward and each match overwrites the last one, so of duplicate blocks the
    // one listed first wins. Unreadable blocks are skipped, and settings that fail to decode leave
    // the entry's settings unset.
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
    // Clamping keeps the head that the caller cuts from ever reaching past the bytes.
    return std::size_t(std::min<std::uint64_t>(chain.start, bytes.size()));
}

}  // namespace

bool DecodeCacheEntry(std::string_view bytes, CacheEntry& out) {
    // The output is reset first, so a failed decode leaves no fields from an earlier entry.
    out = CacheEntry{};
    bool have_settings = false;
    // A raw bitmap carries its length, so pixels that happen to end like a
    // block footer are never taken for the chain.
    if (bytes.size() >= 8 && bytes.substr(0, 4) == kRawBitmapTag) {
        const std::uint32_t n = Be32At(bytes, 4);
        // bytes.size() is at least 8 here, so this subtraction cannot wrap, and a length reaching
        // past the end fails.
        if (n > bytes.size() - 8) return false;
        ReadEntryChain(bytes.substr(8 + std::size_t(n)), out, have_settings);
        out.kind = EntryKind::RawBitmap;
        out.picture = std::string(bytes.substr(8, n));
        Pixels check;
        // The parsed pixels are discarded; only a well-formed bitmap header decides success.
        return PixelsFromRawBitmap(out.picture, check);
    }
    const std::string_view head = bytes.substr(0, ReadEntryChain(bytes, out, have_settings));
    if (head.size() >= 8 && head.substr(0, 4) == kStoredBlockTag) {
        out.kind = EntryKind::StoredBlock;
        out.type = Be32At(head, 4);
        const std::string_view jpeg = head.substr(8);
        // The copied picture must begin with the JPEG start marker FF D8.
        if (jpeg.size() < 2 || std::uint8_t(jpeg[0]) != 0xFF || std::uint8_t(jpeg[1]) != 0xD8) return false;
        out.picture = std::string(jpeg);
        return true;
    }
    // A plain JPEG may be preceded by a few bytes; the first FF D8 within 256 bytes is taken, so a
    // marker at offset 10 drops the 10 bytes before it.
    const std::size_t window = std::min(head.size(), kJpegStartWindow);
    for (std::size_t i = 0; i + 1 < window; ++i) {
        if (std::uint8_t(head[i]) == 0xFF && std::uint8_t(head[i + 1]) == 0xD8) {
            out.kind = EntryKind::Jpeg;
            out.picture = std::string(head.substr(i));
            return true;
        }
    }
    // A head that is exactly 512 bytes with a decoded settings block is taken as a sound entry.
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
    // The entry's time is what CacheEntryValid compares, so a failed stamp also reports failure,
    // though the new contents stay on disk.
    return platform::SetFileStamp(entry_path, stamp);
}

bool CacheEntryValid(const std::string& entry_path, FileStamp stamp, const std::string& picture_path) {
    if (entry_path.empty() || !browse::FileExists(entry_path) || platform::FileStampOf(entry_path) != stamp)
        return false;
    if (picture_path.empty()) return true;
    // A caption saved with the modification time kept changes only the inode time:
    // an entry written before that change holds the old caption.
    struct stat entry {
    }, picture{};
    // When either stat fails, only the existence and stamp checks above decide, and the entry
    // counts as valid.
    if (::stat(entry_path.c_str(), &entry) != 0 || ::stat(picture_path.c_str(), &picture) != 0) return true;
    // The comparison is seconds first, then nanoseconds. A picture ctime of 100.5 s against an
    // entry ctime of 100.2 s makes the entry stale.
    return std::tie(picture.st_ctim.tv_sec, picture.st_ctim.tv_nsec) <=
           std::tie(entry.st_ctim.tv_sec, entry.st_ctim.tv_nsec);
}

bool WriteCacheEntry(imaging::ImageTable& table, ImageHandle h, const std::string& entry_path,
                     const metadata::IptcRecord& caption, const ImageInfo& info, EntryKind kind, FileStamp stamp) {
    const Pixels p = PixelsFromTable(table, h);
    // Empty pixels and four-channel pixels are not written as entries.
    if (p.empty() || p.channels == 4) return false;
    CacheEntry e;
    // Any requested kind other than RawBitmap, including StoredBlock and Sound, is written as a
    // JPEG entry.
    e.kind = kind == EntryKind::RawBitmap ? EntryKind::RawBitmap : EntryKind::Jpeg;
    if (e.kind == EntryKind::RawBitmap) e.picture = EncodeRawBitmap(p.rows.data(), p.width, p.height, p.channels);
    else if (!EncodePixels(p, info.resolution, kEntryQuality, &e.picture)) return false;
    e.caption = CaptionStream(caption);
    e.settings = SettingsFromInfo(info);
    return WriteCacheEntryFile(entry_path, EncodeCacheEntry(e), stamp);
}

}  // namespace kavio::thumbcache
