/*
 * Parses, builds and edits a stream of Photoshop image-resource blocks kept as raw bytes.
 * ResourceAt decodes one block header, and the walkers step from block to block through its
 * clamped end, stopping when no further block parses. Caption edits replace or insert the 0x0404
 * block and then rewrite every 0x0425 digest to match the new caption data, so the digest step
 * must run after the block is in place. New files get a caption block followed by the default
 * resources. EPS files carry the same bytes as hex lines between %BeginPhotoshop and
 * %EndPhotoshop.
 */
#include "metadata/photoshop_resources.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>

#include <nettle/md5.h>

#include "metadata/byte_order.h"
#include "platform/byte_reader.h"

namespace kavio::metadata {

namespace {

// ReplaceCaptionResource refuses any result of this many bytes or more.
constexpr std::size_t kMaxSyncedResources = 10000;

// Default resources: resolution 72 dpi, and the print settings a file gets
// with its first resource block.
constexpr unsigned char kDefaultResources[292] = {
    // 0x03ED resolution, 72 by 72 pixels per inch
    '8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 16, 0x00, 0x48, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x48, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x02,
    // 0x03F3
    '8', 'B', 'I', 'M', 0x03, 0xF3, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0x2710
    '8', 'B', 'I', 'M', 0x27, 0x10, 0, 0, 0, 0, 0, 10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
    // 0x03F5
    '8', 'B', 'I', 'M', 0x03, 0xF5, 0, 0, 0, 0, 0, 72, 0x00, 0x2F, 0x66, 0x66, 0x00, 0x01, 0x00, 0x6C, 0x66, 0x66, 0x00,
    0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x2F, 0x66, 0x66, 0x00, 0x01, 0x00, 0xA1, 0x99, 0x9A, 0x00, 0x06,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x32, 0x00, 0x00, 0x00, 0x01, 0x00, 0x5A, 0x00, 0x00, 0x00, 0x06, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x35, 0x00, 0x00, 0x00, 0x01, 0x00, 0x2D, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x01,
    // 0x03F8
    '8', 'B', 'I', 'M', 0x03, 0xF8, 0, 0, 0, 0, 0, 112, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x00,
    // 0x0406
    '8', 'B', 'I', 'M', 0x04, 0x06, 0, 0, 0, 0, 0, 2, 0x00, 0x02};
static_assert(sizeof(kDefaultResources) == 292);

bool IsSignature(std::string_view s, std::size_t pos) { return s.substr(pos, 4) == "8BIM"; }

}  // namespace

bool ResourceAt(std::string_view r, std::size_t pos, ResourceBlock& b) {
    platform::ByteReader in = platform::ByteReader(r).From(pos);
    if (in.Text(4) != "8BIM") return false;
    const std::uint16_t id = in.U16BE();
    const std::size_t name_len = in.U8();
    // The name is a length byte plus text, padded to an even total: an empty name takes 2 bytes,
    // and the 7-byte "Caption" takes 8.
    const std::size_t name_size = (1 + name_len + 1) & ~std::size_t(1);
    // The length byte has already been read.
    in.Skip(name_size - 1);
    // Only the low 16 bits count, which is what every writer of these blocks relies on.
    in.Skip(2);
    const std::size_t size = in.U16BE();
    // A read past the bytes held fails the whole header, so a truncated header gives false rather
    // than a partial block.
    if (!in) return false;
    b.start = pos;
    b.id = id;
    b.named = name_len > 0;
    b.name_size = name_size;
    b.size = size;
    // For an unnamed block the data follows 12 header bytes: the signature, the id, the 2-byte
    // name field and the 4-byte size.
    b.data = pos + in.position();
    // Data is padded to an even length, so a 5-byte block ends 6 bytes after its data. Clamping
    // lets split resources still be walked and keeps end at or after data.
    std::size_t end = b.data + b.size + (b.size & 1);
    b.end = std::min(end, r.size());
    return true;
}

std::optional<ResourceBlock> FindResource(std::string_view r, std::uint16_t id) {
    std::size_t pos = 0;
    ResourceBlock b;
    while (ResourceAt(r, pos, b)) {
        if (b.id == id) return b;
        // A block that does not advance would otherwise repeat forever.
        if (b.end <= pos) break;
        pos = b.end;
    }
    return std::nullopt;
}

std::string CaptionResourceBlock(std::string_view stream, bool named) {
    // Each header ends with the two zero high bytes of the 4-byte size. The named form carries the
    // 8-byte name field for "Caption", and the unnamed form carries 2 zero bytes.
    std::string out = named ? std::string(
                                  "8BIM\x04\x04\x07"
                                  "Caption\0\0\0",
                                  16)
                            : std::string("8BIM\x04\x04\0\0\0\0", 10);
    // The declared size is the stream length rounded up to even, so a 5-byte stream is declared as
    // 6 and followed by one zero byte. Only the low 16 bits are stored, which is all ResourceAt
    // reads back.
    std::size_t even = (stream.size() + 1) & ~std::size_t(1);
    platform::PutU16BE(out, static_cast<std::uint16_t>(even & 0xFFFF));
    out.append(stream);
    if (stream.size() & 1) out.push_back('\0');
    return out;
}

std::string_view DefaultResources() {
    return {reinterpret_cast<const char*>(kDefaultResources), sizeof(kDefaultResources)};
}

std::string CaptionDigest(std::string_view data) {
    std::string digest(16, '\0');
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
    md5_digest(&ctx, 16, reinterpret_cast<std::uint8_t*>(digest.data()));
    return digest;
}

std::vector<std::size_t> DigestOffsets(std::string_view r) {
    std::vector<std::size_t> out;
    std::size_t pos = 0;
    ResourceBlock b;
    while (ResourceAt(r, pos, b)) {
        // A digest block of another size, or one cut off by the end of the bytes, is left alone.
        if (b.id == kResCaptionDigest && b.size == 16 && b.data + 16 <= r.size()) out.push_back(b.data);
        if (b.end <= pos) break;
        pos = b.end;
    }
    return out;
}

void UpdateCaptionDigest(std::string& resources) {
    auto caption = FindResource(resources, kResCaption);
    if (!caption) return;
    // The caption data is clamped to the bytes held, so the hash covers what is stored, including
    // any pad counted in the declared size.
    std::size_t n = std::min(caption->size, resources.size() - std::min(caption->data, resources.size()));
    std::string digest =
        CaptionDigest(std::string_view(resources).substr(std::min(caption->data, resources.size()), n));
    // Every digest block, not only the first: a reader may check any of them.
    for (std::size_t at : DigestOffsets(resources)) resources.replace(at, 16, digest);
}

void PutCaptionBlock(std::string& resources, std::string_view file_stream) {
    if (auto b = FindResource(resources, kResCaption)) {
        // The named flag is carried over, so a block that had the "Caption" name keeps it.
        resources.replace(b->start, b->end - b->start, CaptionResourceBlock(file_stream, b->named));
    } else {
        // Any bytes ahead of the first block stay in front of the inserted caption block.
        std::size_t first = resources.find("8BIM");
        resources.insert(first == std::string::npos ? 0 : first, CaptionResourceBlock(file_stream, false));
    }
    UpdateCaptionDigest(resources);
}

bool ReplaceCaptionResource(std::string& resources, std::string_view stream) {
    // Resources that do not start with a block are left alone.
    if (!IsSignature(resources, 0)) return false;
    // Edits go to a copy, so a refused result leaves the caller's bytes untouched.
    std::string out = resources;
    if (auto b = FindResource(resources, kResCaption)) {
        out.replace(b->start, b->end - b->start, CaptionResourceBlock(stream, b->named));
    } else {
        out.insert(0, CaptionResourceBlock(stream, false));
    }
    // The digest update keeps the length, so checking the size before it is enough.
    if (out.size() >= kMaxSyncedResources) return false;
    UpdateCaptionDigest(out);
    resources = std::move(out);
    return true;
}

void SyncCaptionResource(IptcRecord& record) {
    if (record.resources.empty()) return;
    // The result is ignored: a refused replacement leaves the kept resources as they were.
    ReplaceCaptionResource(record.resources, IptcFileStream(record));
}

void ResourceSync(IptcRecord& record, std::string_view new_stream) {
    if (new_stream.empty()) return;
    // A 10-byte new stream does not replace a stored 40-byte stream, but it does replace a stored
    // 12-byte one.
    if (new_stream.size() <= 12 && record.stream.size() > 12) return;
    record.stream.assign(new_stream);
    SyncCaptionResource(record);
}

bool CaptionFromResources(IptcRecord& record) {
    auto b = FindResource(record.resources, kResCaption);
    if (!b) return false;
    // ResourceAt keeps data within the bytes held, so the subtraction cannot wrap. The size is
    // clamped for a block cut off at the end.
    std::string_view data =
        std::string_view(record.resources).substr(b->data, std::min(b->size, record.resources.size() - b->data));
    platform::ByteReader head(data);
    const std::uint8_t marker = head.U8(), record_number = head.U8();
    // Only data that opens with the dataset marker 0x1C and record number 1 or 2 is loaded as a
    // caption stream.
    if (!head || marker != 0x1C || (record_number != 2 && record_number != 1)) return false;
    return IptcLoadStream(record, data);
}

std::string ResourcesForWriting(const IptcRecord& record) {
    if (!record.resources.empty()) {
        // Writers replace the caption block whatever the size of the resources,
        // so the file never carries a stale caption.
        std::string r = record.resources;
        if (record.HasCaption()) {
            PutCaptionBlock(r, IptcFileStream(record));
        } else if (auto b = FindResource(r, kResCaption)) {
            // Without a caption, any old caption block is removed so that it cannot be read back.
            r.erase(b->start, b->end - b->start);
        }
        return r;
    }
    // A block built here is new to the file, so its record claims the version we write.
    IptcRecord built = record;
    if (built.HasCaption()) IptcSetVersion2(built.stream);
    // With no caption, the blank caption stream still gives the new file a 0x0404 block.
    std::string stream = built.HasCaption() ? IptcFileStream(built) : std::string(kIptcBlankCaption);
    return CaptionResourceBlock(stream, false) + std::string(DefaultResources());
}

double GetResolution(std::string_view resources) {
    auto b = FindResource(resources, kResResolution);
    if (!b) return 0;
    platform::ByteReader r = platform::ByteReader(resources).From(b->data);
    // The first 4 data bytes are the horizontal resolution in 16.16 fixed point: 0x012C0000 /
    // 65536 gives 300.
    const std::uint32_t fixed = r.U32BE();
    return r ? fixed / 65536.0 : 0;
}

void EncodeFixed16(char* out, double value) {
    // Clamping keeps the product within 32 bits, since 65535 * 65536 = 4294901760.
    if (value < 0) value = 0;
    if (value > 65535) value = 65535;
    // The fraction is kept in hexadecimal digits, each one truncated.
    auto fixed = static_cast<std::uint32_t>(std::floor(value * 65536.0));
    out[0] = static_cast<char>(fixed >> 24);
    out[1] = static_cast<char>(fixed >> 16);
    out[2] = static_cast<char>(fixed >> 8);
    out[3] = static_cast<char>(fixed);
}

bool SetResolution(std::string& resources, double dpi) {
    auto b = FindResource(resources, kResResolution);
    // The horizontal resolution sits at data offset 0 and the vertical at offset 8, so 12 data
    // bytes must be held. The unit fields between them are left as they are.
    if (!b || b->data + 12 > resources.size()) return false;
    EncodeFixed16(&resources[b->data], dpi);
    EncodeFixed16(&resources[b->data + 8], dpi);
    return true;
}

std::string WriteEpsResourceBlock(const IptcRecord& record) {
    std::string r = ResourcesForWriting(record);
    char line[64];
    // The count is the number of resource bytes, not of hex characters.
    std::snprintf(line, sizeof line, "%s  %i\n", "%BeginPhotoshop:", static_cast<int>(r.size()));
    std::string out = line;
    static const char kHex[] = "0123456789ABCDEF";
    // Each line holds up to 32 bytes as 64 hex digits after '%', so 70 bytes give lines of 32, 32
    // and 6.
    for (std::size_t i = 0; i < r.size(); i += 32) {
        out.push_back('%');
        for (std::size_t k = i; k < std::min(r.size(), i + 32); ++k) {
            const auto byte = static_cast<unsigned char>(r[k]);
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        }
        out.push_back('\n');
    }
    out += "%EndPhotoshop\n";
    return out;
}

bool ReadEpsResourceBlock(std::string_view text, IptcRecord& record) {
    std::size_t begin = text.find("%BeginPhotoshop:");
    if (begin == std::string_view::npos) return false;
    // Lines end in CR (Mac files), LF or CR LF.
    auto next_line = [&](std::size_t from) {
        std::size_t eol = text.find_first_of("\r\n", from);
        // With no line ending there is no next line, and npos ends the reading loop.
        if (eol == std::string_view::npos) return eol;
        // CR LF counts as a single line ending.
        if (text[eol] == '\r' && eol + 1 < text.size() && text[eol + 1] == '\n') ++eol;
        return eol + 1;
    };
    std::string bytes;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    // Reading starts on the line after the marker. The count on the marker line is not used: bytes
    // are taken until %EndPhotoshop or the end of the text.
    for (std::size_t pos = next_line(begin); pos < text.size(); pos = next_line(pos)) {
        std::size_t eol = text.find_first_of("\r\n", pos);
        std::string_view line = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        if (line.starts_with("%EndPhotoshop")) break;
        std::size_t i = 0;
        while (i < line.size() && (line[i] == '%' || line[i] == ' ')) ++i;
        while (i + 1 < line.size() && line[i] >= '0' && line[i + 1] >= '0') {
            int hi = hex(line[i]), lo = hex(line[i + 1]);
            // A space or any other non-hex character ends the line's bytes, and an odd final digit
            // is dropped.
            if (hi < 0 || lo < 0) break;
            bytes.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        }
    }
    // Text with no hex bytes gives false. Otherwise the bytes are kept even when no caption loads
    // from them.
    if (bytes.empty()) return false;
    record.resources = std::move(bytes);
    CaptionFromResources(record);
    return true;
}

std::string TurnPathResources(std::string_view resources, int angle, bool mirror) {
    // An unsupported angle, or 0 without mirroring, returns the bytes unchanged.
    if (angle != 90 && angle != 180 && angle != 270 && (angle != 0 || !mirror)) return std::string(resources);
    std::string out(resources);
    constexpr int64_t kOne = int64_t(1) << 24;  // path points are 8.24 fractions of the picture's sides
    // A point as (vertical, horizontal) goes where the pixel under it goes.
    auto turn = [angle, mirror](int64_t& v, int64_t& h) {
        // Mirroring comes first. With angle 90, a point at v = kOne/4, h = 3*kOne/4 moves to v =
        // kOne/4, h = kOne/4.
        if (mirror) h = kOne - h;
        const int64_t ov = v, oh = h;
        if (angle == 90) v = kOne - oh, h = ov;
        else if (angle == 180) v = kOne - ov, h = kOne - oh;
        else if (angle == 270) v = oh, h = kOne - ov;
    };
    // Coordinates are signed 32-bit values, widened so that kOne minus a value cannot overflow.
    auto get = [&out](std::size_t at) { return int64_t(int32_t(Get32BE(out, at))); };
    auto put = [&out](std::size_t at, int64_t value) {
        // Only the low 32 bits are written back, big-endian.
        const auto v = static_cast<uint32_t>(static_cast<int32_t>(value));
        for (int i = 0; i < 4; ++i) out[at + std::size_t(i)] = static_cast<char>(v >> (24 - 8 * i));
    };
    // Each path record is a 2-byte selector followed by 24 bytes of fields.
    constexpr std::size_t kRecord = 26;
    for (std::size_t at = 0; at < resources.size();) {
        ResourceBlock block;
        // The walk stops at the first block that does not parse or does not advance.
        if (!ResourceAt(resources, at, block) || block.end <= at) break;
        // Only a path held whole is turned: half a turned path would outline nothing sensible.
        if (block.id >= 2000 && block.id <= 2998 && block.data + block.size <= resources.size()) {
            const std::size_t end = block.data + block.size;
            // The block structure is parsed from resources, while values are read from and written
            // to out. The two hold the same bytes at each field until that field is changed.
            for (std::size_t r = block.data; r + kRecord <= end; r += kRecord) {
                const uint16_t selector = Get16BE(out, r);
                // Records with any other selector stay unchanged.
                if (selector == 1 || selector == 2 || selector == 4 || selector == 5) {
                    // A knot: the control point before it, the anchor, the control point after it.
                    for (std::size_t p = r + 2; p < r + 2 + 24; p += 8) {
                        int64_t v = get(p), h = get(p + 4);
                        turn(v, h);
                        put(p, v);
                        put(p + 4, h);
                    }
                } else if (selector == 7) {
                    // The clipboard rectangle: top, left, bottom, right.
                    int64_t t = get(r + 2), l = get(r + 6), b = get(r + 10), rt = get(r + 14);
                    turn(t, l);
                    turn(b, rt);
                    // Turning can swap the corners, so min and max put top-left before
                    // bottom-right again. At 180 a rectangle from 0 to kOne turns to kOne and 0,
                    // and is written back as 0 to kOne.
                    put(r + 2, std::min(t, b));
                    put(r + 6, std::min(l, rt));
                    put(r + 10, std::max(t, b));
                    put(r + 14, std::max(l, rt));
                }
            }
        }
        at = block.end;
    }
    return out;
}

}  // namespace kavio::metadata
