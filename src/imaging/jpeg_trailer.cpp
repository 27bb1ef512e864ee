#include "imaging/jpeg_trailer.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "imaging/caption_blocks.h"
#include "imaging/image_table.h"
#include "imaging/jpeg_codec.h"
#include "imaging/resample.h"
#include "metadata/appended_blocks.h"
#include "metadata/foreign_trailer.h"

namespace kavio::imaging {

namespace {

// Quality of the stored pictures we write again after turning them; the same
// as when they are first stored.
constexpr int kThumbnailQuality = 80;
constexpr int kPreviewQuality = 70;

uint32_t Get32(const uint8_t* p, bool big) { return big ? Be32(p) : Le32(p); }
uint16_t Get16(const uint8_t* p, bool big) { return big ? Be16(p) : static_cast<uint16_t>(p[0] | p[1] << 8); }

// The bytes after the image as a source at their offsets in the old file, so
// the absolute offsets of a foreign trailer read as they were written.
class TrailerSource : public metadata::ByteSource {
public:
    TrailerSource(std::string_view trailer, std::uint64_t at) : trailer_(trailer), at_(at) {}
    std::uint64_t Size() const override { return at_ + trailer_.size(); }
    bool Read(std::uint64_t offset, std::size_t n, std::string& out) const override {
        if (offset < at_ || offset - at_ > trailer_.size() || n > trailer_.size() - (offset - at_)) return false;
        out.assign(trailer_.substr(static_cast<std::size_t>(offset - at_), n));
        return true;
    }

private:
    std::string_view trailer_;
    std::uint64_t at_;
};

// Another program's "AXS!" trailer ending the foreign bytes (which began at
// old_end and now begin at new_end), written anew with its offsets moved; the
// other foreign bytes are kept. False when it cannot be moved without breaking it.
bool MoveAxsTrailer(std::string_view trailer, std::size_t foreign_size, std::uint64_t old_end, std::uint64_t new_end,
                    std::string* foreign, std::string* error) {
    const TrailerSource src(trailer, old_end);
    metadata::ForeignTrailer t;
    switch (metadata::FindForeignTrailer(src, old_end + foreign_size, t)) {
        case metadata::TrailerScan::kNone: *foreign = std::string(trailer.substr(0, foreign_size)); return true;
        case metadata::TrailerScan::kFound: break;
        case metadata::TrailerScan::kUnsafe:
        case metadata::TrailerScan::kLoose:
            if (error) *error = "another program's trailer after the image cannot be moved with it";
            return false;
    }
    std::string iptc;
    for (const metadata::ForeignTrailer::Entry& e : t.entries)
        if (e.tag == "IPTC" && !src.Read(e.offset, e.size, iptc)) break;
    const std::uint64_t lead = t.start - old_end;  // foreign bytes in front of the trailer
    const std::optional<std::string> moved =
        t.start < old_end ? std::nullopt : metadata::RebuildForeignTrailer(src, t, new_end + lead, iptc);
    if (!moved) {
        if (error) *error = "another program's trailer after the image cannot be moved with it";
        return false;
    }
    *foreign = std::string(trailer.substr(0, static_cast<std::size_t>(lead))) + *moved;
    return true;
}

// A stored picture turned like the image; empty when it does not decode.
std::string TurnStoredPicture(std::string_view jpeg, int angle, int quality) {
    MemoryAccount mem;
    std::string bytes(jpeg);
    ImageInfo info;
    bool ok = false;
    DecodedImage img = DecodeJpeg(mem, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), 0, &info, &ok);
    if (!ok || !img.block || img.channels == 4) return {};
    DecodedImage turned = RotateBlock(mem, img, angle);
    if (!turned.block) return {};
    std::string out;
    if (!EncodeJpeg(turned.rows(), turned.width, turned.height, turned.channels, info.resolution, quality, {}, &out))
        return {};
    return out;
}

// The crop rectangle (percent x 1000) turned counter-clockwise with the picture.
void TurnCrop(metadata::EditSettings& s, int angle) {
    constexpr std::int32_t kFull = 100000;
    const std::int32_t l = s.crop_left, t = s.crop_top, r = s.crop_right, b = s.crop_bottom;
    switch (angle) {
        case 90: s.crop_left = t, s.crop_top = kFull - r, s.crop_right = b, s.crop_bottom = kFull - l; break;
        case 180:
            s.crop_left = kFull - r, s.crop_top = kFull - b, s.crop_right = kFull - l, s.crop_bottom = kFull - t;
            break;
        case 270: s.crop_left = kFull - b, s.crop_top = l, s.crop_right = kFull - t, s.crop_bottom = r; break;
        default: break;
    }
}

}  // namespace

std::size_t JpegImageEnd(const uint8_t* d, std::size_t n, std::size_t start) {
    if (start + 2 > n || d[start] != 0xFF || d[start + 1] != 0xD8) return kNoImageEnd;
    std::size_t i = start + 2;
    for (;;) {
        if (i >= n || d[i] != 0xFF) return kNoImageEnd;
        while (i < n && d[i] == 0xFF) ++i;  // fill bytes
        if (i >= n) return kNoImageEnd;
        const uint8_t m = d[i++];
        if (m == 0xD9) return i;
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
        if (i + 2 > n) return kNoImageEnd;
        const std::size_t len = Be16(d + i);
        if (len < 2 || len > n - i) return kNoImageEnd;
        i += len;
        if (m != 0xDA) continue;
        // Entropy-coded data runs to the first marker that is neither a
        // stuffed zero nor a restart.
        for (;;) {
            if (i + 1 >= n) return kNoImageEnd;
            if (d[i] != 0xFF) {
                ++i;
                continue;
            }
            const uint8_t k = d[i + 1];
            if (k == 0x00 || (k >= 0xD0 && k <= 0xD7)) {
                i += 2;
            } else if (k == 0xFF) {
                ++i;
            } else {
                break;
            }
        }
    }
}

int MpfImageCount(const uint8_t* d, std::size_t n, std::size_t start) {
    if (start + 2 > n) return 0;
    std::size_t i = start + 2;
    while (i + 4 <= n && d[i] == 0xFF) {
        const uint8_t m = d[i + 1];
        if (m == 0xDA || m == 0xD9) break;
        const std::size_t len = Be16(d + i + 2);
        if (len < 2 || len > n - i - 2) break;
        const uint8_t* p = d + i + 4;
        const std::size_t pn = len - 2;
        if (m == 0xE2 && pn >= 16 && std::memcmp(p, "MPF\0", 4) == 0) {
            const uint8_t* t = p + 4;
            const std::size_t tn = pn - 4;
            const bool big = t[0] == 'M';
            const std::size_t ifd = Get32(t + 4, big);
            if (ifd + 2 > tn) return 0;
            const std::size_t count = Get16(t + ifd, big);
            for (std::size_t k = 0; k < count && ifd + 2 + 12 * (k + 1) <= tn; ++k) {
                const uint8_t* e = t + ifd + 2 + 12 * k;
                const uint16_t tag = Get16(e, big);
                if (tag == 0xB001) return static_cast<int>(std::min<uint32_t>(Get32(e + 8, big), 1u << 16));
                if (tag == 0xB002) return static_cast<int>(std::min<uint32_t>(Get32(e + 4, big) / 16, 1u << 16));
            }
            return 0;
        }
        i += 2 + len;
    }
    return 0;
}

bool XmpListsFurtherImages(const uint8_t* d, std::size_t n, std::size_t start) {
    static constexpr std::string_view kXmp("http://ns.adobe.com/xap/1.0/\0", 29);
    if (start + 2 > n) return false;
    std::size_t i = start + 2;
    while (i + 4 <= n && d[i] == 0xFF) {
        const uint8_t m = d[i + 1];
        if (m == 0xDA || m == 0xD9) break;
        const std::size_t len = Be16(d + i + 2);
        if (len < 2 || len > n - i - 2) break;
        const std::string_view payload(reinterpret_cast<const char*>(d + i + 4), len - 2);
        if (m == 0xE1 && payload.substr(0, kXmp.size()) == kXmp &&
            (payload.find("Container:Directory") != std::string_view::npos))
            return true;
        i += 2 + len;
    }
    return false;
}

bool CarryTrailer(std::string_view trailer, std::uint64_t old_end, std::uint64_t new_end, int angle,
                  std::int32_t new_width, std::int32_t new_height, std::string* out, std::string* error) {
    out->clear();
    if (trailer.empty()) return true;
    const metadata::MemorySource src(trailer);
    const metadata::Chain chain = metadata::WalkChain(src);
    // A chain that claims bytes before the trailer is not one we can rebuild;
    // its bytes go along unchanged.
    const bool ours = !chain.blocks.empty() && !chain.inconsistent;
    const std::size_t foreign_size = ours ? static_cast<std::size_t>(chain.start) : trailer.size();
    if (!MoveAxsTrailer(trailer, foreign_size, old_end, new_end, out, error)) return false;
    if (!ours) return true;

    // Oldest block first, as they were written; of the blocks that stand for
    // the picture only the copy the readers take (nearest the end) is kept.
    bool seen_thumbnail = false, seen_preview = false, seen_settings = false;
    std::vector<std::string> blocks;
    for (const metadata::ChainBlock& b : chain.blocks) {
        std::string data;
        if (!src.Read(b.start, static_cast<std::size_t>(b.length), data)) {
            if (error) *error = "the blocks appended to the picture cannot be read";
            return false;
        }
        std::string block;
        switch (b.type) {
            case metadata::kBlockThumbnail:
            case metadata::kBlockPreview: {
                bool& seen = b.type == metadata::kBlockThumbnail ? seen_thumbnail : seen_preview;
                if (seen) break;
                seen = true;
                // A stored picture that does not decode is only a copy; it is made again later.
                const std::string turned = TurnStoredPicture(
                    data, angle, b.type == metadata::kBlockThumbnail ? kThumbnailQuality : kPreviewQuality);
                if (!turned.empty()) block = metadata::EncodeBlock(b.type, turned);
                break;
            }
            case metadata::kBlockSettings: {
                if (seen_settings) break;
                seen_settings = true;
                metadata::EditSettings s;
                if (!metadata::DecodeEditSettings(data, s)) {
                    block = metadata::EncodeBlock(b.type, data);
                    break;
                }
                if (s.width > 0) {
                    s.width = new_width;
                    s.height = new_height;
                }
                // A mirrored view turns the other way.
                TurnCrop(s, s.rotation_centi == -18000 ? 360 - angle : angle);
                block = metadata::EncodeBlock(b.type, metadata::EncodeEditSettings(s));
                break;
            }
            default: block = metadata::EncodeBlock(b.type, data); break;
        }
        blocks.push_back(std::move(block));
    }
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) *out += *it;
    return true;
}

}  // namespace kavio::imaging
