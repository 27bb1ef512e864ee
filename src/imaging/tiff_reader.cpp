/*
 * Reads TIFF pictures into pixel blocks by two routes. ReadTiffStrips parses the first directory
 * by hand from a ByteSource and handles only uncompressed strips: gray, RGB, palette, CMYK and
 * Lab. It converts each row to gray, BGR or inverted CMYK and passes it to a RowSink, which either
 * stores the row or feeds a resampler, so a small request shrinks while decoding. ReadOpenTiff
 * uses libtiff, opened from a path or from memory callbacks, and shrinks after the decode.
 * ReadTiffFile tries the strip reader first and falls back to libtiff unless the user cancelled.
 */
#include "imaging/tiff_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <tiffio.h>

#include "imaging/pixel_order.h"
#include "imaging/resample.h"
#include "metadata/exif.h"
#include "platform/byte_reader.h"

namespace kavio::imaging {

namespace {

// Kind chooses the row conversion. Gray8 is the one-sample, 8-bit gray case that can skip
// per-sample decoding. OtherGray covers other depths, extra samples, and photometric 2 with fewer
// than 3 samples.
enum class Kind { Gray8, OtherGray, Rgb, Palette, Cmyk, Lab, Unreadable };

struct Tag {
    uint16_t type = 0;
    uint32_t count = 0;
    // This offset is absolute, with the header's base already added, so Value, Array, Rational and
    // Bytes read src_ at it directly. Read, by contrast, adds base_ itself.
    uint64_t value_at = 0;  // file offset of the value bytes
};

class Tiff {
public:
    Tiff(const metadata::ByteSource& src, uint64_t base, bool be) : src_(src), base_(base), be_(be) {}
    bool Read(uint64_t off, std::size_t n, std::string& out) const { return src_.Read(base_ + off, n, out); }
    // Counts the bytes from the TIFF start to the end of the source, or 0 when the source is
    // shorter than the base.
    uint64_t size() const { return src_.Size() > base_ ? src_.Size() - base_ : 0; }

    // Value k of a SHORT or LONG tag.
    bool Value(const Tag& t, uint32_t k, uint32_t* v) const {
        // SHORT (3) takes 2 bytes, LONG (4) takes 4, and BYTE (1) or UNDEFINED (7) take 1. Any
        // other type, and any k at or past count, returns false.
        const unsigned sz = t.type == 3 ? 2 : t.type == 4 ? 4 : t.type == 1 || t.type == 7 ? 1 : 0;
        if (!sz || k >= t.count) return false;
        std::string b;
        if (!src_.Read(t.value_at + static_cast<uint64_t>(k) * sz, sz, b)) return false;
        platform::ByteReader r(b, be_);
        *v = sz == 2 ? r.U16() : sz == 4 ? r.U32() : r.U8();
        return r.ok();
    }
    bool Array(const Tag& t, std::vector<uint32_t>* out, uint32_t max) const {
        // A count of zero or above max is refused before anything is read, so a huge count cannot
        // size the buffer.
        if (t.count == 0 || t.count > max) return false;
        const unsigned sz = t.type == 3 ? 2 : t.type == 4 ? 4 : 0;
        if (!sz) return false;
        std::string b;
        if (!src_.Read(t.value_at, static_cast<std::size_t>(t.count) * sz, b)) return false;
        out->resize(t.count);
        platform::ByteReader r(b, be_);
        for (uint32_t k = 0; k < t.count; ++k) (*out)[k] = sz == 2 ? r.U16() : r.U32();
        return r.ok();
    }
    double Rational(const Tag& t) const {
        std::string b;
        // Reads only the first RATIONAL. It returns 0 for a wrong type, a failed read or a zero
        // denominator.
        if (t.type != 5 || t.count < 1 || !src_.Read(t.value_at, 8, b)) return 0;
        platform::ByteReader r(b, be_);
        const uint32_t num = r.U32();
        const uint32_t den = r.U32();
        return r && den ? static_cast<double>(num) / den : 0;
    }
    bool Bytes(const Tag& t, std::string* out) const {
        // Types other than LONG and SHORT count one byte per value, and reads are capped at 16
        // MiB.
        const unsigned sz = t.type == 4 ? 4 : t.type == 3 ? 2 : 1;
        const uint64_t n = static_cast<uint64_t>(t.count) * sz;
        if (n > (16u << 20)) return false;
        return src_.Read(t.value_at, static_cast<std::size_t>(n), *out);
    }

private:
    const metadata::ByteSource& src_;
    uint64_t base_;
    bool be_;
};

// 8-bit value of sample i of a packed row.
inline uint8_t Sample(const uint8_t* row, uint32_t i, unsigned bps, bool be) {
    // Scales each depth to 0..255. At 16 bits it takes the high byte, which comes first in
    // big-endian. At 1 bit it gives 0 or 255, at 2 bits it multiplies by 85 (3 → 255), and at 4
    // bits by 17 (15 → 255). Packed bits are read from the most significant end, so pixel 0 sits
    // in bit 7.
    switch (bps) {
        case 8: return row[i];
        case 16: return be ? row[2 * i] : row[2 * i + 1];
        case 1: return (row[i >> 3] >> (7 - (i & 7)) & 1) ? 255 : 0;
        case 2: return static_cast<uint8_t>((row[i >> 2] >> (6 - 2 * (i & 3)) & 3) * 85);
        case 4: return static_cast<uint8_t>((row[i >> 1] >> (4 - 4 * (i & 1)) & 15) * 17);
        default: return 0;
    }
}

// Same bit layout as Sample but unscaled, so a palette index keeps its real value.
inline uint32_t RawSample(const uint8_t* row, uint32_t i, unsigned bps, bool be) {
    switch (bps) {
        case 8: return row[i];
        case 16: return be ? Be16(row + 2 * i) : Le16(row + 2 * i);
        case 1: return row[i >> 3] >> (7 - (i & 7)) & 1;
        case 2: return row[i >> 2] >> (6 - 2 * (i & 3)) & 3;
        case 4: return row[i >> 1] >> (4 - 4 * (i & 1)) & 15;
        default: return 0;
    }
}

// The inverse of the CIE Lab f function: a cube above 6/29, a straight line below it.
double LabF(double t) { return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29); }
uint8_t Srgb(double v) {
    // sRGB companding of a linear value, then scaling and clamping to a byte.
    v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::clamp(std::lround(v * 255), 0L, 255L));
}

// Hands finished top-down rows either straight into the output or through the resampler.
class RowSink {
public:
    // The block is allocated at the output size. A resampler is made only when the sizes differ;
    // with scale 0, CreateResampler keeps out_w and out_h as given. False means the caller must
    // retry at full size.
    bool Init(MemoryAccount& account, int32_t w, int32_t h, int channels, int32_t out_w, int32_t out_h) {
        img_.block = AllocPixelBlock(account, out_w, out_h, channels);
        if (!img_.block) return false;
        img_.width = out_w;
        img_.height = out_h;
        img_.channels = channels;
        if (out_w != w || out_h != h) {
            ResamplerResult r = CreateResampler(w, h, &out_w, &out_h, 0, kHighQuality, channels);
            if (!r.state) return false;
            rs_ = std::move(r.state);
            wanted_ = rs_->first_wanted();
        }
        return true;
    }
    // Next source row the sink wants (rows before it may be skipped).
    int32_t wanted() const { return rs_ ? wanted_ : next_; }
    bool done() const { return produced_ >= img_.height; }
    // Where the next row can be converted in place, or nullptr when it goes through the resampler.
    uint8_t* Direct() { return rs_ ? nullptr : img_.top_row(next_); }
    void Put(const uint8_t* row) {
        if (!rs_) {
            uint8_t* to = img_.top_row(next_++);
            if (row != to) std::memcpy(to, row, RowStride(img_.width, img_.channels));
            produced_ = next_;
            return;
        }
        // The resampler may ask for the same row again to emit several rows.
        for (;;) {
            bool produced = false;
            const int32_t cur = wanted_;
            // The destination index is clamped to the last row, so a call after all rows are
            // produced still points into the block. The loop feeds the same source row again while
            // the resampler keeps asking for it, and stops on a new row, completion or a negative
            // answer.
            wanted_ = rs_->ResampleRow(row, img_.top_row(std::min(produced_, img_.height - 1)), &produced);
            if (produced) ++produced_;
            if (wanted_ != cur || done() || wanted_ < 0) break;
        }
    }
    // Hands over the block only when every output row exists; otherwise the result is empty.
    DecodedImage Take() { return done() ? std::move(img_) : DecodedImage{}; }

private:
    DecodedImage img_;
    std::unique_ptr<Resampler> rs_;
    int32_t wanted_ = 0, next_ = 0, produced_ = 0;
};

// Tells progress of rows done every 32 rows and at the end; false when cancelled.
bool ReportRows(const ProgressFn* progress, uint32_t done, uint32_t total) {
    // Reports nothing without a callback or at 0 rows. With 100 rows it reports at 32, 64, 96 and
    // 100.
    if (!progress || !*progress || done == 0 || (done % 32 != 0 && done != total)) return true;
    return (*progress)(static_cast<int32_t>(done), static_cast<int32_t>(total));
}

}  // namespace

// L is stored as 0..255 and mapped to 0..100, while a and b are signed. The value goes through XYZ
// (D65) and the linear sRGB matrix, then companding, and is written in B, G, R order. For white,
// L8 = 255 and a = b = 0 give fy = 1, so r, g and b ≈ 1.0, which is 255 each.
void LabToBgr(uint8_t L8, int8_t a, int8_t b, uint8_t* bgr) {
    const double L = L8 * 100.0 / 255.0;
    const double fy = (L + 16) / 116, fx = fy + a / 500.0, fz = fy - b / 200.0;
    // D65 white.
    const double X = 0.95047 * LabF(fx), Y = LabF(fy), Z = 1.08883 * LabF(fz);
    const double r = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
    const double g = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
    const double bl = 0.0557 * X - 0.2040 * Y + 1.0570 * Z;
    bgr[0] = Srgb(bl);
    bgr[1] = Srgb(g);
    bgr[2] = Srgb(r);
}

namespace {

// These names index both FirstIfd::tags and kIds, so the two must stay in the same order.
enum { W, H, Bps, Comp, Photo, Spp, Offsets, Rps, Planar, XRes, Unit, Ink, Iptc, Psd, Map, kTagCount };

// Where the TIFF starts (some files carry a header in front of it), its byte
// order and the tags of its first directory that the readers use.
struct FirstIfd {
    uint64_t base = 0;
    bool be = false;
    Tag tags[kTagCount];
};

bool ReadFirstIfd(const metadata::ByteSource& src, FirstIfd& out) {
    std::string head;
    // The header is searched for within the first 2048 bytes; a source under 8 bytes is refused.
    const std::size_t head_len = static_cast<std::size_t>(std::min<uint64_t>(2048, src.Size()));
    if (head_len < 8 || !src.Read(0, head_len, head)) return false;
    const auto* h = reinterpret_cast<const uint8_t*>(head.data());
    uint64_t base = 0;
    bool be = false, found = false;
    // The first "II*\0" (little-endian) or "MM\0*" (big-endian) marks the TIFF start, and all
    // offsets that follow are relative to it.
    for (std::size_t i = 0; i + 8 <= head_len && !found; ++i) {
        if (h[i] == 'I' && h[i + 1] == 'I' && h[i + 2] == 42 && h[i + 3] == 0) base = i, be = false, found = true;
        else if (h[i] == 'M' && h[i + 1] == 'M' && h[i + 2] == 0 && h[i + 3] == 42) base = i, be = true, found = true;
    }
    if (!found) return false;
    Tiff t(src, base, be);
    std::string b;
    if (!t.Read(4, 4, b)) return false;
    const uint32_t ifd = platform::ByteReader(b, be).U32();
    if (!t.Read(ifd, 2, b)) return false;
    const unsigned count = platform::ByteReader(b, be).U16();
    // Limiting the count to 1..333 keeps the directory read under 4008 bytes.
    if (count == 0 || count >= 334 || !t.Read(ifd + 2, count * 12u, b)) return false;
    platform::ByteReader dir(b, be);

    static constexpr uint16_t kIds[kTagCount] = {256, 257, 258, 259, 262,   277,   273, 278,
                                                 284, 282, 296, 332, 33723, 34377, 320};
    for (unsigned k = 0; k < count; ++k) {
        // Each entry is 12 bytes: tag id, type, value count, then the value itself or an offset to
        // it.
        platform::ByteReader e = dir.Sub(12);
        const uint16_t id = e.U16(), type = e.U16();
        const uint32_t n_values = e.U32(), value = e.U32();
        // When a tag occurs twice, the later entry overwrites the earlier.
        for (int n = 0; n < kTagCount; ++n) {
            if (kIds[n] != id) continue;
            Tag& tag = out.tags[n];
            tag.type = type;
            tag.count = n_values;
            const uint64_t bytes = static_cast<uint64_t>(tag.count) * metadata::ExifTypeSize(tag.type);
            // Values of 4 bytes or fewer sit in the entry's last 4 bytes, at base + ifd + 2 + 12k
            // + 8. Longer values live at the offset, measured from base.
            tag.value_at = bytes <= 4 ? base + ifd + 2 + 12 * k + 8 : base + value;
        }
    }
    out.base = base;
    out.be = be;
    return true;
}

// Dots per inch from the resolution tags, 0 when they say nothing usable.
double TiffDpi(const Tiff& t, const Tag* tags, uint32_t unit) {
    // Unit 2 is inches and 3 is centimetres, so 118.11 px/cm gives ≈ 300 dpi. Unit 1 (none) or a
    // missing XResolution gives 0.
    const double xres = t.Rational(tags[XRes]);
    if (xres > 0 && unit == 2) return xres;
    if (xres > 0 && unit == 3) return xres * 2.54;
    return 0;
}

}  // namespace

bool ReadTiffInfo(const metadata::ByteSource& src, ImageInfo* info) {
    FirstIfd first;
    if (!ReadFirstIfd(src, first)) return false;
    Tiff t(src, first.base, first.be);
    const Tag* tags = first.tags;
    uint32_t width = 0, height = 0, photo = 99, spp = 1, unit = 2, ink = 1;
    // Only width and height are required. A missing photometric tag stays at 99, which falls
    // through to the 3-or-1 channel rule below.
    if (!t.Value(tags[W], 0, &width) || !t.Value(tags[H], 0, &height) || width == 0 || height == 0) return false;
    t.Value(tags[Photo], 0, &photo);
    t.Value(tags[Spp], 0, &spp);
    t.Value(tags[Unit], 0, &unit);
    t.Value(tags[Ink], 0, &ink);
    // Sides are capped at 2^30 so that they fit int32_t.
    info->width = static_cast<int32_t>(std::min<uint32_t>(width, 1u << 30));
    info->height = static_cast<int32_t>(std::min<uint32_t>(height, 1u << 30));
    // CMYK with ink set 1 and at least 4 samples gives 4 channels. Palette, or photometric 2 and
    // above with at least 3 samples, gives 3. Everything else gives 1.
    info->channels = photo == 5 && ink == 1 && spp >= 4 ? 4 : photo == 3 || (photo >= 2 && spp >= 3) ? 3 : 1;
    if (const double dpi = TiffDpi(t, tags, unit); dpi > 0) info->resolution = dpi;
    return true;
}

DecodedImage ReadTiffStrips(MemoryAccount& account, const metadata::ByteSource& src, int want, ImageInfo* info,
                            RawCaption* caption, const ProgressFn* progress) {
    FirstIfd first;
    if (!ReadFirstIfd(src, first)) return {};
    Tiff t(src, first.base, first.be);
    const Tag* tags = first.tags;
    const bool be = first.be;
    uint32_t width = 0, height = 0, bps = 1, comp = 1, photo = 99, spp = 1, rps = 0xFFFFFFFF, planar = 1, unit = 2,
             ink = 1;
    // Unlike ReadTiffInfo, this path needs the photometric tag to choose a conversion.
    if (!t.Value(tags[W], 0, &width) || !t.Value(tags[H], 0, &height) || !t.Value(tags[Photo], 0, &photo)) return {};
    t.Value(tags[Bps], 0, &bps);
    t.Value(tags[Comp], 0, &comp);
    t.Value(tags[Spp], 0, &spp);
    t.Value(tags[Rps], 0, &rps);
    t.Value(tags[Planar], 0, &planar);
    t.Value(tags[Unit], 0, &unit);
    t.Value(tags[Ink], 0, &ink);
    // Only uncompressed data with 1, 2, 4, 8 or 16 bits per sample is handled here; anything else
    // is left to libtiff.
    if (comp != 1 || bps > 16 || !(bps == 1 || bps == 2 || bps == 4 || bps == 8 || bps == 16)) return {};
    if (width == 0 || height == 0 || width > static_cast<uint32_t>(kMaxTiffSide) ||
        height > static_cast<uint32_t>(kMaxTiffSide) || static_cast<uint64_t>(width) * height > kMaxTiffPixels)
        return {};
    // rps == 0 is refused because it divides the strip count below.
    if (spp == 0 || spp > 8 || rps == 0) return {};

    Kind kind = Kind::Unreadable;
    if (photo == 0 || photo == 1) kind = bps == 8 && spp == 1 ? Kind::Gray8 : Kind::OtherGray;
    else if (photo == 2) kind = spp >= 3 ? Kind::Rgb : Kind::OtherGray;
    else if (photo == 3) kind = Kind::Palette;
    else if (photo == 5 && ink == 1 && spp >= 4) kind = Kind::Cmyk;
    else if (photo == 8 && spp >= 3) kind = Kind::Lab;
    if (kind == Kind::Unreadable || (kind == Kind::Gray8 && width > 19999)) return {};
    if ((kind == Kind::Cmyk || kind == Kind::Lab) && bps != 8) return {};
    // Separate planes are decoded only for RGB and Lab, or for a single sample.
    if (planar == 2 && kind != Kind::Rgb && kind != Kind::Lab && spp > 1) return {};

    // Layout: bytes per row of each plane, and strips per plane.
    const uint32_t samples_per_row_plane = planar == 2 ? width : width * spp;
    // Rows are padded to whole bytes: 10 pixels at 1 bit take 2 bytes.
    const uint64_t row_bytes = (static_cast<uint64_t>(samples_per_row_plane) * bps + 7) / 8;
    const uint32_t rows_per_strip = std::min(rps, height);
    // Ceiling division: 100 rows at 32 per strip is 4 strips.
    const uint32_t strips_per_plane = (height + rows_per_strip - 1) / rows_per_strip;
    // At most 3 planes are read; further planes, such as alpha, are never fetched.
    const uint32_t planes = planar == 2 ? std::min<uint32_t>(spp, 3) : 1;
    std::vector<uint32_t> offsets;
    if (!t.Array(tags[Offsets], &offsets, 1u << 20)) return {};
    // There must be an offset for every strip of every plane, even planes that are not read.
    if (offsets.size() < static_cast<std::size_t>(strips_per_plane) * (planar == 2 ? spp : 1)) return {};
    // The pixel data must be in the file before anything is allocated for it.
    if (row_bytes * height * planes > t.size()) return {};

    std::vector<uint32_t> palette;
    if (kind == Kind::Palette) {
        // The map holds 2^bps reds, then as many greens, then as many blues: 768 values at 8 bits.
        const uint32_t entries = 1u << std::min<uint32_t>(bps, 16);
        if (bps > 8 || !t.Array(tags[Map], &palette, 3 * 65536) || palette.size() < 3 * entries) return {};
    }
    const int channels = kind == Kind::Gray8 || kind == Kind::OtherGray ? 1 : kind == Kind::Cmyk ? 4 : 3;

    int32_t out_w = static_cast<int32_t>(width), out_h = static_cast<int32_t>(height);
    const int32_t longest = static_cast<int32_t>(std::max(width, height));
    // Shrinking starts once the longest side exceeds want, but for Lab only when it exceeds twice
    // want.
    if (IsSmallRequest(want) && (longest > 2 * want || (kind != Kind::Lab && longest > want)))
        FitSize(want, want, static_cast<int32_t>(width), static_cast<int32_t>(height), &out_w, &out_h);
    RowSink sink;
    if (!sink.Init(account, static_cast<int32_t>(width), static_cast<int32_t>(height), channels, out_w, out_h)) {
        // Too small to resample: keep the full size.
        sink = RowSink{};
        if (!sink.Init(account, static_cast<int32_t>(width), static_cast<int32_t>(height), channels,
                       static_cast<int32_t>(width), static_cast<int32_t>(height)))
            return {};
    }

    const uint32_t entries = palette.size() / 3;
    // This row buffer is used only when rows go through the resampler, and it is sized for the
    // full source width.
    std::vector<uint8_t> out_row(RowStride(static_cast<int32_t>(width), channels));
    std::string plane[3];
    // Stops early once the sink holds all output rows, so trailing rows are never read.
    for (uint32_t y = 0; y < height && !sink.done(); ++y) {
        // Progress is checked before each row; a cancel returns an empty image.
        if (!ReportRows(progress, y, height)) return {};
        if (static_cast<int32_t>(y) < sink.wanted()) continue;  // rows the resampler skips are never read
        const uint32_t strip = y / rows_per_strip;
        // The byte offset of row y inside its strip.
        const uint64_t within = static_cast<uint64_t>(y % rows_per_strip) * row_bytes;
        for (uint32_t p = 0; p < planes; ++p) {
            // The strips of plane p follow all strips of plane p-1, so the index is p ×
            // strips_per_plane + strip.
            const uint32_t s = p * strips_per_plane + strip;
            if (!t.Read(offsets[s] + within, static_cast<std::size_t>(row_bytes), plane[p])) return {};
        }
        const auto* r0 = reinterpret_cast<const uint8_t*>(plane[0].data());
        uint8_t* o = sink.Direct() ? sink.Direct() : out_row.data();
        switch (kind) {
            case Kind::Gray8:
            case Kind::OtherGray:
                // Photometric 1 (min-is-black) at 8 bits and one sample is already the output
                // layout.
                if (kind == Kind::Gray8 && photo == 1) {
                    std::memcpy(o, r0, width);
                    break;
                }
                // One sample per pixel counts here; further samples (alpha) are skipped.
                for (uint32_t x = 0; x < width; ++x) {
                    const uint8_t v = Sample(r0, x * spp, bps, be);
                    // Photometric 0 is white-is-zero, so the value is inverted.
                    o[x] = photo == 0 ? static_cast<uint8_t>(255 - v) : v;
                }
                break;
            case Kind::Rgb:
            case Kind::Lab:
                if (kind == Kind::Rgb && bps == 8 && planar != 2) {
                    // The common 8-bit chunky layout, without the per-sample decoding.
                    if (spp == 3) {
                        // Three samples need only a red/blue swap into BGR. Extra samples below
                        // are stepped over by spp.
                        SwapRedBlue(r0, o, width);
                        break;
                    }
                    const uint8_t* s = r0;
                    for (uint32_t x = 0; x < width; ++x, s += spp) {
                        o[3 * x] = s[2];
                        o[3 * x + 1] = s[1];
                        o[3 * x + 2] = s[0];
                    }
                    break;
                }
                for (uint32_t x = 0; x < width; ++x) {
                    uint8_t c[3];
                    for (int k = 0; k < 3; ++k)
                        c[k] = planar == 2 ? Sample(reinterpret_cast<const uint8_t*>(plane[k].data()), x, bps, be)
                                           : Sample(r0, x * spp + k, bps, be);
                    if (kind == Kind::Lab) {
                        // Lab a and b are stored as signed bytes, which is why Lab is limited to 8
                        // bits.
                        LabToBgr(c[0], static_cast<int8_t>(c[1]), static_cast<int8_t>(c[2]), o + 3 * x);
                    } else {
                        o[3 * x] = c[2];
                        o[3 * x + 1] = c[1];
                        o[3 * x + 2] = c[0];
                    }
                }
                break;
            case Kind::Palette:
                for (uint32_t x = 0; x < width; ++x) {
                    // Out-of-range indices are clamped to the last entry, so the map is never read
                    // past its end.
                    const uint32_t i = std::min(RawSample(r0, x * spp, bps, be), entries - 1);
                    // With two samples, a zero second sample is drawn white.
                    if (spp == 2 && Sample(r0, x * spp + 1, bps, be) == 0) {
                        o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = 255;
                        continue;
                    }
                    // Map values are 16 bits wide; the high byte of the blue, green and red
                    // entries is written in that order.
                    o[3 * x] = static_cast<uint8_t>(palette[2 * entries + i] >> 8);
                    o[3 * x + 1] = static_cast<uint8_t>(palette[entries + i] >> 8);
                    o[3 * x + 2] = static_cast<uint8_t>(palette[i] >> 8);
                }
                break;
            case Kind::Cmyk:
                for (uint32_t x = 0; x < width; ++x)
                    for (int k = 0; k < 4; ++k) o[4 * x + k] = static_cast<uint8_t>(255 - r0[x * spp + k]);
                break;
            case Kind::Unreadable: return {};
        }
        // A directly converted row is already in place; otherwise Put copies it or feeds it to the
        // resampler.
        sink.Put(o);
    }
    DecodedImage img = sink.Take();
    if (!img.block || !ReportRows(progress, height, height)) return {};
    if (info) {
        // info receives the source size, not the size of the possibly shrunken block.
        info->width = static_cast<int32_t>(width);
        info->height = static_cast<int32_t>(height);
        info->channels = channels;
        if (const double dpi = TiffDpi(t, tags, unit); dpi > 0) info->resolution = dpi;
    }
    if (caption) {
        std::string bytes;
        // IPTC comes from its own tag first. The Photoshop resources supply IPTC only when that
        // tag gave none.
        if (tags[Iptc].count && t.Bytes(tags[Iptc], &bytes)) caption->iptc = bytes;
        if (tags[Psd].count && t.Bytes(tags[Psd], &bytes)) {
            RawCaption fromPsd;
            SetFromResources(fromPsd, bytes);
            caption->resources = fromPsd.resources;
            if (caption->iptc.empty()) caption->iptc = fromPsd.iptc;
        }
    }
    return img;
}

// ---- libtiff --------------------------------------------------------------

namespace {

// Swallows libtiff's errors and warnings so that nothing is printed.
int QuietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct MemFile {
    std::string_view bytes;
    uint64_t pos = 0;
};
// Copies up to n bytes from the current position; at or past the end it returns 0.
tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemFile*>(h);
    if (n < 0 || m->pos >= m->bytes.size()) return 0;
    const auto k = static_cast<tmsize_t>(std::min<uint64_t>(static_cast<uint64_t>(n), m->bytes.size() - m->pos));
    std::memcpy(buf, m->bytes.data() + m->pos, static_cast<std::size_t>(k));
    m->pos += static_cast<uint64_t>(k);
    return k;
}
// Writes are refused (-1), since the memory file is only read.
tmsize_t MemWrite(thandle_t, void*, tmsize_t) { return -1; }
// The position is not bounded, so a seek past the end makes later reads return 0.
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemFile*>(h);
    uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->bytes.size();
    m->pos = base + off;
    return m->pos;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemFile*>(h)->bytes.size(); }
// Returning 0 means no mapping, so libtiff reads through MemRead.
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}

TIFFOpenOptions* QuietOptions() {
    TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(o, QuietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(o, QuietHandler, nullptr);
    // libtiff refuses any single allocation above 512 MiB.
    TIFFOpenOptionsSetMaxSingleMemAlloc(o, 512 << 20);
    return o;
}

// Ends a libtiff RGBA read on every path.
struct RgbaReader {
    TIFFRGBAImage img{};
    bool begun = false;
    ~RgbaReader() {
        if (begun) TIFFRGBAImageEnd(&img);
    }
};

DecodedImage ReadOpenTiff(MemoryAccount& account, TIFF* tif, int want, ImageInfo* info, RawCaption* caption,
                          const ProgressFn* progress) {
    uint32_t w = 0, h = 0;
    uint16_t bps = 1, spp = 1, photo = 1, planar = 1, unit = 2;
    float xres = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h)) return {};
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    // Without a photometric tag, 3 or more samples are taken as RGB and anything less as
    // min-is-black.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photo)) photo = spp >= 3 ? 2 : 1;
    if (w == 0 || h == 0 || w > static_cast<uint32_t>(kMaxTiffSide) || h > static_cast<uint32_t>(kMaxTiffSide) ||
        static_cast<uint64_t>(w) * h > kMaxTiffPixels)
        return {};
    // Only 8-bit, chunky, untiled CMYK with at least 4 samples stays 4-channel. Other CMYK goes
    // through the RGBA interface as 3 channels.
    const bool cmyk =
        photo == PHOTOMETRIC_SEPARATED && spp >= 4 && bps == 8 && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tif);
    // Gray needs exactly one sample; gray with alpha is read as 3 channels.
    const bool gray = (photo == PHOTOMETRIC_MINISBLACK || photo == PHOTOMETRIC_MINISWHITE) && spp == 1;
    const int channels = cmyk ? 4 : gray ? 1 : 3;
    DecodedImage img;
    img.block = AllocPixelBlock(account, static_cast<int32_t>(w), static_cast<int32_t>(h), channels);
    if (!img.block) return {};
    img.width = static_cast<int32_t>(w);
    img.height = static_cast<int32_t>(h);
    img.channels = channels;
    if (cmyk) {
        const tmsize_t line = TIFFScanlineSize(tif);
        // Each scanline must hold spp bytes per pixel, or the indexing below would overrun it.
        if (line < static_cast<tmsize_t>(w) * spp) return {};
        PixelBlock buf = AllocBlock(account, static_cast<std::size_t>(line));
        if (!buf) return {};
        for (uint32_t y = 0; y < h; ++y) {
            if (TIFFReadScanline(tif, buf.data(), y, 0) < 0) return {};
            uint8_t* o = img.top_row(static_cast<int32_t>(y));
            for (uint32_t x = 0; x < w; ++x)
                for (int k = 0; k < 4; ++k) o[4 * x + k] = static_cast<uint8_t>(255 - buf.data()[x * spp + k]);
            // Progress is reported every 32 rows and at the end, counting rows done as y + 1.
            if (!ReportRows(progress, y + 1, h)) return {};
        }
    } else {
        // Whole strips at a time (at least 32 rows), so each strip is decoded
        // once, progress can be told between them, and the 4-byte raster
        // never needs the whole picture.
        uint32_t chunk = h;
        uint32_t rps = 0;
        if (!TIFFIsTiled(tif) && TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps) && rps > 0 && rps < h)
            chunk = std::min(h, (31 / rps + 1) * rps);
        RgbaReader rgba;
        char emsg[1024] = {};
        if (!TIFFRGBAImageOK(tif, emsg) || !TIFFRGBAImageBegin(&rgba.img, tif, 0, emsg)) return {};
        rgba.begun = true;
        // Top-left orientation makes raster row 0 the top row of each chunk.
        rgba.img.req_orientation = ORIENTATION_TOPLEFT;
        PixelBlock raster = AllocBlock(account, static_cast<std::size_t>(w) * chunk * 4);
        if (!raster) return {};
        auto* px = reinterpret_cast<uint32_t*>(raster.data());
        for (uint32_t y = 0; y < h; ++y) {
            // At each chunk boundary, row_offset tells libtiff which rows to decode into the
            // raster.
            if (y % chunk == 0) {
                const uint32_t n = std::min(chunk, h - y);
                rgba.img.row_offset = static_cast<int>(y);
                rgba.img.col_offset = 0;
                if (!TIFFRGBAImageGet(&rgba.img, px, w, n)) return {};
                if (progress && *progress && !(*progress)(static_cast<int32_t>(y + n), static_cast<int32_t>(h)))
                    return {};
            }
            uint8_t* o = img.top_row(static_cast<int32_t>(y));
            // Picks row y's place inside the current chunk.
            const uint32_t* s = px + static_cast<std::size_t>(y % chunk) * w;
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t p = s[x];
                if (channels == 1) {
                    // The R component serves as the gray value for one-channel output.
                    o[x] = static_cast<uint8_t>(TIFFGetR(p));
                } else {
                    o[3 * x] = static_cast<uint8_t>(TIFFGetB(p));
                    o[3 * x + 1] = static_cast<uint8_t>(TIFFGetG(p));
                    o[3 * x + 2] = static_cast<uint8_t>(TIFFGetR(p));
                }
            }
        }
    }
    if (info) {
        info->width = img.width;
        info->height = img.height;
        info->channels = channels;
        if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) && xres > 0)
            info->resolution = unit == RESUNIT_CENTIMETER ? xres * 2.54 : unit == RESUNIT_INCH ? xres : 72.0;
    }
    if (caption) {
        uint32_t n = 0;
        void* data = nullptr;
        if (TIFFGetField(tif, TIFFTAG_PHOTOSHOP, &n, &data) && data && n)
            SetFromResources(*caption, std::string_view(static_cast<const char*>(data), n));
        uint32_t* iptc = nullptr;
        // This tag holds 4-byte values, so n values take n × 4 bytes.
        if (caption->iptc.empty() && TIFFGetField(tif, TIFFTAG_RICHTIFFIPTC, &n, &iptc) && iptc && n)
            caption->iptc.assign(reinterpret_cast<const char*>(iptc), static_cast<std::size_t>(n) * 4);
    }
    // This path decodes at full size first. If shrinking fails, the full-size block is returned.
    if (IsSmallRequest(want) && std::max(img.width, img.height) > want) ScaleBlockToFit(account, img, want);
    return img;
}

}  // namespace

DecodedImage ReadTiffLibrary(MemoryAccount& account, const std::string& path, int want, ImageInfo* info,
                             RawCaption* caption, const ProgressFn* progress) {
    TIFFOpenOptions* opts = QuietOptions();
    TIFF* tif = TIFFOpenExt(path.c_str(), "r", opts);
    TIFFOpenOptionsFree(opts);
    if (!tif) return {};
    DecodedImage img = ReadOpenTiff(account, tif, want, info, caption, progress);
    TIFFClose(tif);
    return img;
}

// Reports the first directory's sample layout and ICC profile, along with the directory count as
// pages.
std::optional<TiffLayout> ReadTiffLayout(const std::string& path) {
    TIFFOpenOptions* opts = QuietOptions();
    TIFF* tif = TIFFOpenExt(path.c_str(), "r", opts);
    TIFFOpenOptionsFree(opts);
    if (!tif) return std::nullopt;
    TiffLayout layout;
    uint16_t bps = 1, spp = 1, extra = 0;
    uint16_t* extra_kinds = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extra_kinds);
    layout.bits = bps;
    layout.samples = spp;
    layout.extra = extra;
    uint32_t icc_size = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &icc_size, &icc) && icc != nullptr)
        layout.icc.assign(static_cast<const char*>(icc), icc_size);
    layout.pages = TIFFNumberOfDirectories(tif);
    TIFFClose(tif);
    return layout;
}

DecodedImage ReadTiffLibraryMemory(MemoryAccount& account, std::string_view bytes, int want, ImageInfo* info,
                                   RawCaption* caption, const ProgressFn* progress) {
    // mf must outlive the TIFF handle, since libtiff reads through it until TIFFClose. The "m" in
    // the mode disables memory mapping.
    MemFile mf{bytes, 0};
    TIFFOpenOptions* opts = QuietOptions();
    TIFF* tif =
        TIFFClientOpenExt("memory", "rm", &mf, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap, opts);
    TIFFOpenOptionsFree(opts);
    if (!tif) return {};
    DecodedImage img = ReadOpenTiff(account, tif, want, info, caption, progress);
    TIFFClose(tif);
    return img;
}

DecodedImage ReadTiffFile(MemoryAccount& account, const std::string& path, int want, ImageInfo* info,
                          RawCaption* caption, const ProgressFn* progress) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    // A read the user cancelled is not started again by the second reader.
    bool cancelled = false;
    ProgressFn watch;
    if (progress && *progress)
        watch = [&](int32_t done, int32_t total) { return (*progress)(done, total) || (cancelled = true, false); };
    DecodedImage img;
    {
        metadata::FdSource src(fd);
        // The source lives in its own scope so it is gone before the descriptor is closed.
        img = ReadTiffStrips(account, src, want, info, caption, watch ? &watch : nullptr);
    }
    ::close(fd);
    // Any other failure of the strip reader falls back to libtiff, which reopens the file by path
    // with the caller's own progress.
    if (img.block || cancelled) return img;
    return ReadTiffLibrary(account, path, want, info, caption, progress);
}

}  // namespace kavio::imaging
