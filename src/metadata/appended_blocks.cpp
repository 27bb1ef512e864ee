/*
 * Reads and rewrites the chain of typed blocks appended after a file's content, plus a read-only
 * foreign caption trailer. WalkChain steps backwards from the end of a ByteSource footer by
 * footer, collecting block positions nearest the end first. ReadAppendedBlock picks data out of
 * such a chain, with MaxBlockLength capping what readers will load. RebuildChain and the encoders
 * produce new chain bytes, which ReplaceFileTail writes behind the kept content through an atomic
 * file, while RemoveAppendedBlocks truncates the chain away.
 */
#include "metadata/appended_blocks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/byte_reader.h"
#include "platform/file_io.h"

namespace kavio::metadata {

namespace {

// A chain of more blocks than this is damage, not something we wrote.
constexpr std::size_t kMaxBlocks = 4096;

// Looks only at the 4 bytes just before end, so a walk can test each earlier block boundary
// without reading its footer.
bool EndsWithMagic(const ByteSource& src, std::uint64_t end) {
    std::string m;
    return end >= 4 && src.Read(end - 4, 4, m) && platform::ByteReader(m).U32BE() == kBlockMagic;
}

// Closes the descriptor when the holder leaves scope, so every early return in the file functions
// below releases it.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::uint64_t MaxBlockLength(std::uint16_t type) {
    switch (type) {
        case kBlockCaption: return 1u << 20;
        case kBlockSettings: return kEditSettingsSize;
        case kBlockThumbnail: return 1u << 20;
        case kBlockPreview: return 4u << 20;
        case kBlockColour: return 20;
        // Types without a case get no cap.
        default: return UINT64_MAX;
    }
}

bool MemorySource::Read(std::uint64_t offset, std::size_t n, std::string& out) const {
    // Comparing offset first keeps size - offset from wrapping; for example, 10 bytes with offset
    // 8 and n 3 fail because only 2 remain.
    if (offset > bytes_.size() || bytes_.size() - offset < n) return false;
    out.assign(bytes_.substr(static_cast<std::size_t>(offset), n));
    return true;
}

FdSource::FdSource(int fd) : fd_(fd) {
    struct stat st {};
    // When fstat fails, the fd is negative or the file is empty, size_ stays 0, so any read of one
    // or more bytes fails.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0) size_ = static_cast<std::uint64_t>(st.st_size);
}

bool FdSource::Read(std::uint64_t offset, std::size_t n, std::string& out) const {
    if (offset > size_ || size_ - offset < n) return false;
    // The size was checked above, so a short read means the file shrank meanwhile.
    return platform::ReadAt(fd_, offset, n, out) && out.size() == n;
}

Chain WalkChain(const ByteSource& src) {
    Chain chain;
    std::uint64_t end = src.Size();
    chain.start = end;
    std::string footer;
    // Requires at least 11 bytes before end; the walk stops at kMaxBlocks or where the magic is
    // missing, leaving chain.start at the last good boundary.
    while (chain.blocks.size() < kMaxBlocks && end >= kFooterSize + 1 && EndsWithMagic(src, end)) {
        if (!src.Read(end - kFooterSize, kFooterSize, footer)) break;
        platform::ByteReader r(footer);
        const std::uint16_t type = r.U16BE();
        const std::uint32_t total = r.U32BE();
        // A total shorter than a footer or longer than the bytes before it cannot be a block; the
        // blocks found so far are kept.
        if (total < kFooterSize || total > end) {
            chain.inconsistent = true;
            break;
        }
        // Worked example: end 100 with total 30 gives data at 70 of length 20, and the next footer
        // is sought ending at 70.
        std::uint64_t start = end - total;
        chain.blocks.push_back({type, start, total - kFooterSize});
        end = start;
        chain.start = start;
    }
    return chain;
}

std::optional<std::string> ReadForeignTrailer(const ByteSource& src) {
    std::uint64_t size = src.Size();
    if (size < 8) return std::nullopt;
    // Only the last 34 bytes, or the whole file when shorter, are searched for the marker.
    std::uint64_t from = size >= 34 ? size - 34 : 0;
    std::string tail;
    if (!src.Read(from, static_cast<std::size_t>(size - from), tail)) return std::nullopt;
    // The marker starts between 34 and 7 bytes before the end and is followed by 4 offset bytes.
    for (std::size_t i = 0; i + 8 <= tail.size() && from + i + 7 <= size; ++i) {
        if (tail.compare(i, 4, "AXS!") != 0) continue;
        const std::uint64_t header = platform::ByteReader(tail).From(i + 4).U32BE();
        std::string head;
        // Reads at most 200 header bytes, fewer when the header offset lies near the end; std::min
        // keeps size - header from wrapping.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(200, size - std::min(header, size)));
        // The header must lie before the marker and begin with the same marker; the first marker
        // found decides the result.
        if (header >= from + i || !src.Read(header, n, head) || head.compare(0, 4, "AXS!") != 0) return std::nullopt;
        for (std::size_t k = 4; k + 12 <= head.size(); ++k) {
            if (head.compare(k, 4, "IPTC") != 0) continue;
            platform::ByteReader entry = platform::ByteReader(head).From(k + 4);
            const std::uint32_t length = entry.U32BE();
            const std::uint32_t offset = entry.U32BE();
            std::string stream;
            // The stream's first byte is tested only after length 0 is excluded, so stream[0]
            // always exists here.
            if (length == 0 || length > MaxBlockLength(kBlockCaption) || !src.Read(offset, length, stream) ||
                stream[0] != '\x1C')
                return std::nullopt;
            return stream;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> ReadAppendedBlock(const ByteSource& src, std::uint16_t type) {
    return ReadAppendedBlock(src, WalkChain(src), type);
}

std::optional<std::string> ReadAppendedBlock(const ByteSource& src, const Chain& chain, std::uint16_t type) {
    for (const ChainBlock& b : chain.blocks) {
        if (b.type != type) continue;
        // Only the block of the type nearest the end is considered; when it is empty or too long,
        // the result is none rather than an older block of that type.
        if (b.length == 0 || b.length > MaxBlockLength(type)) return std::nullopt;
        std::string data;
        if (!src.Read(b.start, static_cast<std::size_t>(b.length), data)) return std::nullopt;
        return data;
    }
    // The foreign trailer is consulted only when no chain exists at all, so a chain without a
    // caption hides it.
    if (chain.blocks.empty() && type == kBlockCaption) return ReadForeignTrailer(src);
    return std::nullopt;
}

std::optional<std::string> ReadAppendedBlockFile(const std::string& path, std::uint16_t type) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return std::nullopt;
    return ReadAppendedBlock(FdSource(f.fd), type);
}

std::string EncodeBlock(std::uint16_t type, std::string_view data) {
    std::string out(data);
    platform::PutU16BE(out, type);
    // The total covers data plus the 10-byte footer; 5 data bytes give a 15-byte block whose total
    // field reads 15.
    platform::PutU32BE(out, static_cast<std::uint32_t>(data.size() + kFooterSize));
    platform::PutU32BE(out, kBlockMagic);
    return out;
}

std::string EncodeEditSettings(const EditSettings& s) {
    std::string out;
    // Crop values are stored only when the right or bottom edge is nonzero; otherwise the mark and
    // all four crop words are written as zero.
    bool crop = s.crop_right != 0 || s.crop_bottom != 0;
    for (std::int32_t v : {s.width, s.height, s.channels, s.resolution_milli, s.rotation_centi})
        platform::PutU32BE(out, static_cast<std::uint32_t>(v));
    platform::PutU32BE(out, crop ? kCropValidMark : 0);
    for (std::int32_t v : {s.crop_left, s.crop_top, s.crop_right, s.crop_bottom})
        platform::PutU32BE(out, crop ? static_cast<std::uint32_t>(v) : 0);
    return out;
}

bool DecodeEditSettings(std::string_view b, EditSettings& s) {
    if (b.size() < kEditSettingsSize) return false;
    platform::ByteReader r(b);
    auto next = [&] { return static_cast<std::int32_t>(r.U32BE()); };
    s.width = next();
    s.height = next();
    s.channels = next();
    s.resolution_milli = next();
    s.rotation_centi = next();
    if (r.U32BE() == kCropValidMark) {
        s.crop_left = next();
        s.crop_top = next();
        s.crop_right = next();
        s.crop_bottom = next();
    } else {
        s.crop_left = s.crop_top = 0;
        s.crop_right = s.crop_bottom = 100000;
    }
    return true;
}

std::string RebuildChain(const ByteSource& src, const Chain& chain, std::string_view caption,
                         const EditSettings* settings, bool limit_pictures) {
    constexpr std::size_t kMaxKeptPreview = 200000;
    constexpr std::size_t kMaxKeptThumbnail = 100000;
    std::optional<std::string> preview, thumbnail, old_settings;
    std::string others;
    // From the start of the chain towards the end, so the block nearest the end wins.
    for (auto it = chain.blocks.rbegin(); it != chain.blocks.rend(); ++it) {
        std::string data;
        if (!src.Read(it->start, static_cast<std::size_t>(it->length), data)) continue;
        // A block too long for its type is none of ours to interpret, but it is
        // not ours to drop either (old captions are replaced all the same).
        const bool picture = it->type == kBlockPreview || it->type == kBlockThumbnail;
        // With limit_pictures an oversized picture is not passed through; it falls to the switch
        // and then to the size limits below.
        if (it->length > MaxBlockLength(it->type) && it->type != kBlockCaption && !(limit_pictures && picture)) {
            others += EncodeBlock(it->type, data);
            continue;
        }
        switch (it->type) {
            case kBlockPreview: preview = std::move(data); break;
            case kBlockThumbnail: thumbnail = std::move(data); break;
            case kBlockSettings: old_settings = std::move(data); break;
            // Old captions are dropped here; the given caption is appended after the pictures
            // instead.
            case kBlockCaption: break;
            default: others += EncodeBlock(it->type, data);
        }
    }
    if (limit_pictures && preview && preview->size() >= kMaxKeptPreview) preview.reset();
    if (limit_pictures && thumbnail && thumbnail->size() >= kMaxKeptThumbnail) thumbnail.reset();
    // Passed-through blocks come first in their original order, so preview, thumbnail, caption and
    // settings end up nearest the end.
    std::string out = others;
    if (preview) out += EncodeBlock(kBlockPreview, *preview);
    if (thumbnail) out += EncodeBlock(kBlockThumbnail, *thumbnail);
    if (!caption.empty()) out += EncodeBlock(kBlockCaption, caption);
    if (settings) out += EncodeBlock(kBlockSettings, EncodeEditSettings(*settings));
    else if (old_settings) out += EncodeBlock(kBlockSettings, *old_settings);
    return out;
}

bool ReplaceFileTail(const std::string& path, const ByteSource& source, std::uint64_t keep, std::uint64_t patch_at,
                     std::string_view patch, std::string_view tail, ErrorOut error) {
    // Each check avoids unsigned wrap: patch_at is checked against keep before keep - patch_at is
    // taken.
    if (keep > source.Size() || patch_at > keep || patch.size() > keep - patch_at)
        return error.Fail(ErrorCode::kInvalid, path, "the range to rewrite lies outside the file");
    platform::AtomicFile out;
    if (!out.Open(path)) return error.Fail(out.failure());
    // Copied in pieces, so large files (movies) need no buffer of their size.
    constexpr std::size_t kPiece = 1 << 20;
    std::string piece;
    for (std::uint64_t at = 0; at < keep;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, keep - at));
        if (!source.Read(at, n, piece)) return error.FailErrno(ErrorCode::kRead, path);
        // Lay the part of the patch that falls into this piece over it.
        std::uint64_t p0 = std::max(at, patch_at), p1 = std::min(at + n, patch_at + patch.size());
        if (p0 < p1)
            piece.replace(static_cast<std::size_t>(p0 - at), static_cast<std::size_t>(p1 - p0),
                          patch.substr(static_cast<std::size_t>(p0 - patch_at), static_cast<std::size_t>(p1 - p0)));
        if (!out.Write(piece)) return error.Fail(out.failure());
        at += n;
    }
    // Only Commit makes the new file replace the old; every earlier failure returns before it.
    if (!out.Write(tail) || !out.Commit()) return error.Fail(out.failure());
    return true;
}

bool RemoveAppendedBlocks(const std::string& path) {
    Fd f{::open(path.c_str(), O_RDWR | O_CLOEXEC)};
    if (f.fd < 0) return false;
    Chain chain = WalkChain(FdSource(f.fd));
    // A file without a chain counts as done without being opened for change beyond the walk.
    if (chain.blocks.empty()) return true;
    // Cuts at the oldest block's start, removing every block the walk found.
    return ::ftruncate(f.fd, static_cast<off_t>(chain.start)) == 0;
}

}  // namespace kavio::metadata
