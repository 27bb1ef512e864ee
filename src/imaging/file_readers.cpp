/*
 * Identifies a file's type from its first and last bytes and its name, and reads two formats
 * without a full decoder: the header, resolution and embedded JPEG thumbnail of Photoshop files,
 * and the uncompressed lower packs of Photo CD images. FileSniff gathers at most 16 bytes from
 * each end and passes them to SniffBytes. The Photoshop readers share PhotoshopHeader and search
 * no more than the first 64 KB. The Photo CD reader picks a pack through PhotoCdLevel and
 * PhotoCdResolution, converts it to BGR and turns it upright.
 */
#include "imaging/file_readers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "imaging/jpeg_codec.h"
#include "imaging/resample.h"
#include "platform/byte_reader.h"

namespace kavio::imaging {

// Content signatures decide first; only a head matching none of them keeps the name's type, while
// still picking up the cached-bitmap and BinHex flags.
SniffResult SniffBytes(std::string_view head, std::string_view tail, core::FileType by_name, bool name_is_raw) {
    SniffResult r;
    auto starts = [&](std::string_view sig) { return head.substr(0, sig.size()) == sig; };
    if (starts("\xFF\xD8")) {
        r.type = kTypeJpeg;
        // The Exif flag needs bytes 6 to 9 of the head, so a head shorter than 10 bytes never sets
        // it.
        if (head.size() >= 10 && head.substr(6, 4) == "Exif") r.flags |= kSniffExif;
    } else if (starts("II") || starts("MM")) {
        r.type = name_is_raw ? kTypeNef : kTypeTiff;
    } else if (starts("%!PS")) {
        r.type = kTypeEps;
        r.flags |= kSniffPostScript;
    } else if (starts("\xC5\xD0\xD3\xC6")) {
        r.type = kTypeEps;
    } else if (starts("8BPS")) {
        r.type = kTypePhotoshop;
    } else {
        if (starts("MDIB")) r.flags |= kSniffRawBitmap;
        if (starts("This")) r.flags |= kSniffBinHex;
        r.type = by_name;
    }
    // Skipped for plain PostScript and run only for caption-carrying types or BinHex text; it
    // looks for the marker in the last four bytes or the tag anywhere in the tail.
    if (!(r.flags & kSniffPostScript) && (core::HasCaptionBlock(r.type) || (r.flags & kSniffBinHex))) {
        const bool marker = tail.size() >= 4 && tail.substr(tail.size() - 4) == "\xA1\xB2\xC3\xD4";
        if (marker || tail.find("AXS!") != std::string_view::npos) r.flags |= kSniffAppended;
    }
    return r;
}

SniffResult FileSniff(const std::string& path) {
    char head[16] = {}, tail[16] = {};
    ssize_t got_head = 0, got_tail = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        got_head = ::pread(fd, head, sizeof head, 0);
        const off_t end = ::lseek(fd, 0, SEEK_END);
        // A file shorter than 16 bytes has its tail read whole from offset 0, so head and tail
        // overlap; an empty file reads no tail.
        if (end > 0)
            got_tail =
                ::pread(fd, tail, static_cast<std::size_t>(std::min<off_t>(end, 16)), std::max<off_t>(0, end - 16));
        ::close(fd);
    }
    // Compares the last four characters case-insensitively, so photo.nef and PHOTO.NEF both count
    // as raw; a shorter path is compared whole and cannot match.
    std::string upper = path.size() >= 4 ? path.substr(path.size() - 4) : path;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return SniffBytes(std::string_view(head, got_head > 0 ? static_cast<std::size_t>(got_head) : 0),
                      std::string_view(tail, got_tail > 0 ? static_cast<std::size_t>(got_tail) : 0),
                      core::TypeFromPath(path), upper == ".NEF");
}

namespace {

// Size and channels of a Photoshop file from its 26-byte header.
bool PhotoshopHeader(std::string_view head, ImageInfo* info) {
    if (head.size() < 26 || head.compare(0, 4, "8BPS") != 0) return false;
    platform::ByteReader r(head);
    r.Skip(14);  // signature, version, reserved bytes, channels
    const uint32_t height = r.U32BE();
    const uint32_t width = r.U32BE();
    r.Skip(2);  // depth
    const uint16_t mode = r.U16BE();
    // Width and height are clamped to 1 << 30 to fit int32_t; info is written even when a zero
    // dimension makes the result false.
    info->width = static_cast<int32_t>(std::min<uint32_t>(width, 1u << 30));
    info->height = static_cast<int32_t>(std::min<uint32_t>(height, 1u << 30));
    info->channels = mode == 0 || mode == 1 || mode == 8 ? 1 : mode == 2 || mode == 3 ? 3 : 4;
    return width > 0 && height > 0;
}

}  // namespace

bool ReadPhotoshopInfo(const metadata::ByteSource& src, ImageInfo* info) {
    std::string head;
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(65536, src.Size()));
    if (n < 26 || !src.Read(0, n, head) || !PhotoshopHeader(head, info)) return false;
    // The resolution resource (1005): horizontal resolution as 16.16 fixed point
    // and its unit (1 per inch, 2 per cm; stored per inch either way).
    static constexpr char kResolution[] = {'8', 'B', 'I', 'M', '\x03', '\xED'};
    const std::size_t at = head.find(std::string_view(kResolution, sizeof kResolution));
    if (at != std::string::npos) {
        platform::ByteReader res = platform::ByteReader(head).From(at + 6);
        const std::size_t name = res.U8();
        // Example: a zero-length name gives padded 2; its length byte was already read, so Skip(1)
        // passes the pad byte and reaches the data length.
        const std::size_t padded = (name + 2) & ~std::size_t(1);  // the Pascal name with its length byte, even
        res.Skip(padded - 1);
        const uint32_t length = res.U32BE();
        const uint32_t fixed = res.U32BE();
        // The value divides by 65536, so 72 << 16 gives 72.0; a data length under 16 or a zero
        // value leaves the resolution as it was.
        if (res && length >= 16 && fixed > 0) info->resolution = fixed / 65536.0;
    }
    return true;
}

DecodedImage ReadPhotoshopThumbnail(MemoryAccount& account, const metadata::ByteSource& src, int want, ImageInfo* info,
                                    RawCaption* caption) {
    std::string head;
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(65536, src.Size()));
    if (n < 26 || !src.Read(0, n, head) || head.compare(0, 4, "8BPS") != 0) return {};
    ImageInfo full;
    PhotoshopHeader(head, &full);
    platform::ByteReader r(head);
    r.Skip(26);
    // Colour mode data, then the image resources.
    if (caption) {
        // The colour mode data length follows the 26-byte header, and the resources section is
        // taken from offset 30 + mode_len.
        const uint64_t mode_len = r.U32BE();
        platform::ByteReader resources = r.From(30 + mode_len);
        const uint64_t res_len = resources.U32BE();
        // Only what the head holds is looked at; the caption resource comes early.
        if (r && resources) SetFromResources(*caption, resources.Rest().substr(0, static_cast<std::size_t>(res_len)));
    }
    static constexpr char kThumb[] = {'8', 'B', 'I', 'M', '\x04', '\x0C'};
    const std::size_t at = head.find(std::string_view(kThumb, sizeof kThumb));
    if (at == std::string::npos || at + 12 > n) return {};
    // The read length is the field's low 16 bits plus 16384, and the JPEG is taken from 40 bytes
    // past the tag; both are clipped to the file end below.
    const uint64_t size = (platform::ByteReader(head).From(at + 8).U32BE() & 0xFFFF) + 16384;
    const uint64_t jpeg_at = at + 40;
    if (jpeg_at >= src.Size()) return {};
    std::string jpeg;
    if (!src.Read(jpeg_at, static_cast<std::size_t>(std::min<uint64_t>(size, src.Size() - jpeg_at)), jpeg)) return {};
    ImageInfo thumb_info;
    // thumb_info is discarded; info, when given, receives the full picture's header size and
    // channels, and only after the decode succeeds.
    DecodedImage img = DecodeJpeg(account, reinterpret_cast<uint8_t*>(jpeg.data()), jpeg.size(), want, &thumb_info);
    if (!img.block) return {};
    if (info) {
        info->width = full.width;
        info->height = full.height;
        info->channels = full.channels;
    }
    return img;
}

// ---- Photo CD -----------------------------------------------------------------

const PhotoCdPack* PhotoCdPacks() {
    static constexpr PhotoCdPack kPacks[3] = {
        {1, 192, 128, 0x2000},
        {2, 384, 256, 0xB800},
        {3, 768, 512, 0x30000},
    };
    return kPacks;
}

// Each pack holds 1.5 bytes per pixel, so pack 1 ends at 0x2000 + 192 * 128 * 3 / 2 = 45056.
static uint64_t PackEnd(const PhotoCdPack& p) { return p.offset + static_cast<uint64_t>(p.width) * p.height * 3 / 2; }

// A pack counts only when the file reaches its end; a file of 45056 bytes that stops short of pack
// 2's end yields just 0x01.
uint32_t PhotoCdAvailable(uint64_t file_size) {
    uint32_t flags = 0;
    if (file_size >= PackEnd(PhotoCdPacks()[0])) flags |= 0x01;
    if (file_size >= PackEnd(PhotoCdPacks()[1])) flags |= 0x04;
    if (file_size >= PackEnd(PhotoCdPacks()[2])) flags |= 0x08;
    return flags;
}

int PhotoCdLevel(int want) {
    if (want >= 1 && want <= 499) return 1;
    if (want >= 500 && want <= 799) return 2;
    if (want >= 800 && want <= 999) return 3;
    return 5;
}

// Picks the highest available code the level allows. Example: want 600 gives level 2, and with all
// three packs present (0x0D) returns 3; want 300 gives level 1 and code 2.
int PhotoCdResolution(int level, uint32_t available) {
    if ((available & 0x40) && level >= 5) return 6;
    if ((available & 0x20) && level >= 4) return 5;
    if ((available & 0x10) && level >= 3) return 4;
    if ((available & 0x08) && level >= 2) return 3;
    if ((available & 0x04) && level >= 1) return 2;
    return 1;
}

DecodedImage ReadPhotoCd(MemoryAccount& account, const metadata::ByteSource& src, int want, ImageInfo* info) {
    std::string sig, rot;
    if (!src.Read(kPhotoCdSignatureAt, 7, sig) || sig != "PCD_IPI" || !src.Read(kPhotoCdRotationAt, 1, rot)) return {};
    const uint32_t available = PhotoCdAvailable(src.Size());
    if (!(available & 0x01)) return {};
    const int code = PhotoCdResolution(PhotoCdLevel(want), available);
    if (code > 3) return {};  // the packs above Base are compressed and not read here
    const PhotoCdPack& pack = PhotoCdPacks()[code - 1];
    DecodedImage img;
    img.block = AllocPixelBlock(account, pack.width, pack.height, 3);
    if (!img.block) return {};
    img.width = pack.width;
    img.height = pack.height;
    img.channels = 3;
    // Pairs of luma rows followed by one row of each chroma at half width.
    const std::size_t w = static_cast<std::size_t>(pack.width);
    std::string rows;
    for (int32_t y = 0; y < pack.height; y += 2) {
        // Each pair of output rows uses 3w file bytes: 2w luma bytes, then w/2 of each chroma.
        const uint64_t at = pack.offset + static_cast<uint64_t>(y / 2) * w * 3;
        if (!src.Read(at, w * 3, rows)) return {};
        const auto* yy = reinterpret_cast<const uint8_t*>(rows.data());
        const uint8_t* c1 = yy + 2 * w;
        const uint8_t* c2 = c1 + w / 2;
        for (int k = 0; k < 2; ++k) {
            uint8_t* o = img.top_row(y + k);
            for (std::size_t x = 0; x < w; ++x) {
                // Each chroma sample serves two horizontal neighbours (x / 2) and both rows of the
                // pair; results are clamped to 0..255 and stored blue first.
                const double L = 1.3584 * yy[k * w + x];
                const double C1 = 2.2179 * (c1[x / 2] - 156.0), C2 = 1.8215 * (c2[x / 2] - 137.0);
                const double r = L + C2, g = L - 0.194 * C1 - 0.509 * C2, b = L + C1;
                o[3 * x] = static_cast<uint8_t>(std::clamp(b, 0.0, 255.0));
                o[3 * x + 1] = static_cast<uint8_t>(std::clamp(g, 0.0, 255.0));
                o[3 * x + 2] = static_cast<uint8_t>(std::clamp(r, 0.0, 255.0));
            }
        }
    }
    // Quarter turns stored with the image: turn the pixels so the picture stands upright.
    const int turns = static_cast<uint8_t>(rot[0]) & 3;
    if (turns) {
        DecodedImage turned = RotateBlock(account, img, turns * 90);
        if (!turned.block) return {};
        img = std::move(turned);
    }
    if (info) {
        info->width = img.width;
        info->height = img.height;
        info->channels = 3;
        info->resolution = 180.0;
    }
    return img;
}

}  // namespace kavio::imaging
