/*
 * Builds uncompressed, single-strip TIFF files. BuildTiffHeader fills a fixed header area with the
 * IFD, the resolution rationals and the bits-per-sample array. It follows them with the IPTC,
 * Photoshop resource and ICC blocks, and points the strip offset past them. TiffWriter writes that
 * header, then turns rows from WriteRows into file form, and Finish appends a tail and commits;
 * any failure aborts the file. WriteTiffFile drives the writer over a bottom-up buffer with
 * progress, and PaletteTiff builds a whole 8-bit palette file in memory.
 */
#include "writers/tiff_writer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "imaging/pixel_order.h"
#include "metadata/byte_order.h"
#include "metadata/photoshop_resources.h"
#include "metadata/tiff_caption.h"

namespace kavio::writers {

using metadata::Put16;
using metadata::Put32;
using metadata::Set32;

namespace {

// Field type codes from the TIFF standard.
constexpr uint16_t kByte = 1, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7;
// Offsets inside the header area of the two 8-byte resolution rationals and of the bits-per-sample
// array; IFD entries point at them.
constexpr std::size_t kXResAt = 290, kYResAt = 298, kBitsAt = 306;
constexpr uint16_t kTagIcc = 34675;

struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    // Each field is 12 bytes: 2-byte tag, 2-byte type, 4-byte count, 4-byte value or offset.
    uint32_t value;  // SHORT values sit in the first two bytes of the field
};

// Writes the entry count, the entries and a zero next-IFD offset, so the file holds one image. A
// single SHORT is left-justified in its 4-byte field, as TIFF requires in either byte order.
void PutEntries(std::string& out, const std::vector<Entry>& entries, bool big) {
    Put16(out, static_cast<uint16_t>(entries.size()), big);
    for (const Entry& e : entries) {
        Put16(out, e.tag, big);
        Put16(out, e.type, big);
        Put32(out, e.count, big);
        if (e.type == kShort && e.count == 1) {
            Put16(out, static_cast<uint16_t>(e.value), big);
            Put16(out, 0, big);
        } else {
            Put32(out, e.value, big);
        }
    }
    Put32(out, 0, big);
}

void PutRational(std::string& out, std::size_t at, double dpi, bool big) {
    // Stored as dpi × 10000 over 10000; the clamp to 400000 keeps the numerator within 32 bits.
    // For example, 300 dpi becomes 3000000/10000.
    const double scaled = std::round(std::clamp(dpi, 0.0, 400000.0) * 10000.0);
    Set32(out, at, static_cast<uint32_t>(scaled), big);
    Set32(out, at + 4, 10000, big);
}

void PadTo(std::string& out, std::size_t multiple) {
    while (out.size() % multiple) out.push_back('\0');
}

std::string JobProfile(const TiffJob& job) {
    // An in-memory profile wins, and one larger than kMaxTiffProfile is dropped, not cut.
    // Otherwise the file at profile_path is read with the same cap, and a failed read means no
    // profile.
    if (!job.profile.empty()) return job.profile.size() <= kMaxTiffProfile ? job.profile : std::string();
    std::string bytes;
    if (job.profile_path.empty() || !platform::ReadWholeFile(job.profile_path, bytes, kMaxTiffProfile)) return {};
    return bytes;
}

}  // namespace

bool BuildTiffHeader(const TiffJob& job, std::string& out, std::string* error) {
    auto fail = [&](const char* what) {
        if (error) *error = what;
        return false;
    };
    if (job.width <= 0 || job.height <= 0) return fail("the picture has no pixels");
    if (job.channels != 1 && job.channels != 3 && job.channels != 4) return fail("unsupported number of channels");
    // Big-endian unless the Intel flag is set. "MM" or "II" is followed by 42 in the low byte of
    // that order.
    const bool big = !(job.flags & kTiffIntelOrder);
    const metadata::IptcRecord* caption = job.caption && job.caption->HasCaption() ? job.caption : nullptr;

    out.assign(kTiffHeaderArea, '\0');
    out[0] = out[1] = big ? 'M' : 'I';
    out[big ? 3 : 2] = 42;
    // The single IFD starts at offset 8, right after the 8-byte header.
    Set32(out, 4, 8, big);

    // Blocks after the header area. The IPTC stream is padded to whole LONGs,
    // as its count says, so the resources never overlap its last word.
    std::string blocks;
    std::string iptc, resources;
    if (caption && !(job.flags & kTiffNoCaptionBlocks)) {
        iptc = metadata::IptcFileStream(*caption);
        PadTo(iptc, 4);
        if (!caption->resources.empty()) {
            resources = metadata::ResourcesForWriting(*caption);
            metadata::SetResolution(resources, job.resolution);
        }
    }
    const std::string profile = JobProfile(job);
    std::vector<Entry> tail;
    std::size_t at = kTiffHeaderArea;
    if (!iptc.empty()) {
        // The count is in LONGs, which is why the stream was padded to 4; a 10-byte stream becomes
        // 12 bytes with a count of 3.
        tail.push_back({metadata::kTagIptc, kLong, static_cast<uint32_t>(iptc.size() / 4), static_cast<uint32_t>(at)});
        blocks += iptc;
    }
    if (!resources.empty()) {
        tail.push_back({metadata::kTagPhotoshop, kByte, static_cast<uint32_t>(resources.size()),
                        static_cast<uint32_t>(at + blocks.size())});
        blocks += resources;
        // Padding to an even size keeps the next block's offset on a word boundary.
        PadTo(blocks, 2);
    }
    if (!profile.empty()) {
        tail.push_back(
            {kTagIcc, kUndefined, static_cast<uint32_t>(profile.size()), static_cast<uint32_t>(at + blocks.size())});
        blocks += profile;
        PadTo(blocks, 2);
    }
    const uint64_t strip_at = kTiffHeaderArea + blocks.size();
    const uint64_t strip_bytes = uint64_t(job.width) * uint64_t(job.height) * uint64_t(job.channels);
    // The strip and its end must fit a 32-bit LONG. For example, 20000 × 20000 × 4 is 1.6e9 bytes
    // and passes, but 40000 × 40000 × 3 is 4.8e9 and fails.
    if (strip_bytes > std::numeric_limits<uint32_t>::max() ||
        strip_at + strip_bytes > std::numeric_limits<uint32_t>::max())
        return fail("the picture is too large for a TIFF file (over 4 GB)");

    // TIFF photometric values: 1 for gray, 5 for separated CMYK, 8 for CIELab, 2 for RGB.
    uint16_t photometric = job.channels == 1 ? 1 : job.channels == 4 ? 5 : job.lab ? 8 : 2;
    std::vector<Entry> entries = {
        {254, kLong, 1, 0},
        {256, kLong, 1, static_cast<uint32_t>(job.width)},
        {257, kLong, 1, static_cast<uint32_t>(job.height)},
        {258, kShort, static_cast<uint32_t>(job.channels), job.channels == 1 ? 8u : static_cast<uint32_t>(kBitsAt)},
        {259, kShort, 1, 1},
        {262, kShort, 1, photometric},
        {273, kLong, 1, static_cast<uint32_t>(strip_at)},
        {277, kShort, 1, static_cast<uint32_t>(job.channels)},
        // Baseline readers require RowsPerStrip; one strip holds every row.
        {278, kLong, 1, static_cast<uint32_t>(job.height)},
        {279, kLong, 1, static_cast<uint32_t>(strip_bytes)},
        {282, kRational, 1, static_cast<uint32_t>(kXResAt)},
        {283, kRational, 1, static_cast<uint32_t>(kYResAt)},
        {284, kShort, 1, 1},
        {296, kShort, 1, 2},
    };
    if (caption && !(job.flags & kTiffNoLegacyText)) {
        const std::string legacy = metadata::LegacyCaptionArea(*caption);
        // A replace of equal length overwrites header bytes in place, so the header area keeps its
        // size.
        out.replace(kTiffLegacyOffset, legacy.size(), legacy);
        entries.push_back({metadata::kTagLegacyOffset, kLong, 1, static_cast<uint32_t>(kTiffLegacyOffset)});
        entries.push_back({metadata::kTagLegacySize, kLong, 1, static_cast<uint32_t>(legacy.size())});
    }
    // Block entries go last, after the main and legacy tags.
    entries.insert(entries.end(), tail.begin(), tail.end());

    std::string ifd;
    PutEntries(ifd, entries, big);
    // The IFD overwrites the zeroed area from offset 8; the fixed rational and bits offsets depend
    // on it ending before kXResAt.
    out.replace(8, ifd.size(), ifd);
    PutRational(out, kXResAt, job.resolution, big);
    // Without a vertical resolution, Y uses the horizontal one.
    PutRational(out, kYResAt, job.vertical_resolution > 0 ? job.vertical_resolution : job.resolution, big);
    if (job.channels > 1) {
        std::string bits;
        for (int c = 0; c < job.channels; ++c) Put16(bits, 8, big);
        out.replace(kBitsAt, bits.size(), bits);
    }
    out += blocks;
    return true;
}

// Gray and Lab rows are copied, as are rows flagged rgb_rows. Four-channel bytes are inverted,
// since the rows hold inverted CMYK, and other three-channel rows are swapped from B,G,R to R,G,B.
void TiffFileRow(const TiffJob& job, const uint8_t* s, uint8_t* o) {
    const std::size_t w = static_cast<std::size_t>(job.width);
    if (job.channels == 1) {
        std::copy(s, s + w, o);
    } else if (job.channels == 4) {
        for (std::size_t i = 0; i < 4 * w; ++i) o[i] = static_cast<uint8_t>(255 - s[i]);
    } else if (job.lab || job.rgb_rows) {
        // Lab pictures keep L, a, b (a and b signed) as CIELab files do.
        std::copy(s, s + 3 * w, o);
    } else {
        imaging::SwapRedBlue(s, o, w);
    }
}

bool TiffWriter::Fail(std::string what) {
    error_ = std::move(what);
    // Aborting drops the partly written file.
    file_.Abort();
    return false;
}

// Resets rows_done_, so a writer can be opened again. A header that cannot be built fails before
// any file is opened.
bool TiffWriter::Open(const std::string& path, const TiffJob& job) {
    job_ = job;
    rows_done_ = 0;
    std::string header;
    if (!BuildTiffHeader(job_, header, &error_)) return false;
    if (!file_.Open(path)) return Fail(file_.error());
    if (!file_.Write(header)) return Fail(file_.error());
    return true;
}

bool TiffWriter::WriteRows(const uint8_t* first, std::ptrdiff_t step, int32_t count) {
    // A negative count, or more rows than remain, aborts the file.
    if (count < 0 || count > job_.height - rows_done_) return Fail("more rows than the picture holds");
    const std::size_t row_bytes = static_cast<std::size_t>(job_.width) * static_cast<std::size_t>(job_.channels);
    const bool file_form = job_.channels == 1 || (job_.channels == 3 && (job_.lab || job_.rgb_rows));
    // Rows already in file form and packed back to back are written straight from the caller's
    // memory, with no buffer.
    if (file_form && step == static_cast<std::ptrdiff_t>(row_bytes)) {
        if (count && !file_.Write(first, row_bytes * static_cast<std::size_t>(count))) return Fail(file_.error());
        rows_done_ += count;
        return true;
    }
    constexpr std::size_t kChunk = std::size_t(1) << 20;
    // Aims at about 1 MiB a write, between 1 and 4096 rows. For example, 1000 RGB pixels are 3000
    // bytes a row, giving 349 rows.
    const int32_t rows_per_chunk = static_cast<int32_t>(std::clamp<std::size_t>(kChunk / row_bytes, 1, 4096));
    const std::size_t wanted = static_cast<std::size_t>(std::min(rows_per_chunk, count)) * row_bytes;
    if (buffer_.size() < wanted) buffer_.resize(wanted);
    for (int32_t i = 0; i < count;) {
        const int32_t n = std::min(rows_per_chunk, count - i);
        auto* out = reinterpret_cast<uint8_t*>(buffer_.data());
        // step may be negative, walking a bottom-up buffer from the top row.
        for (int32_t k = 0; k < n; ++k) TiffFileRow(job_, first + step * (i + k), out + row_bytes * std::size_t(k));
        if (!file_.Write(buffer_.data(), row_bytes * std::size_t(n))) return Fail(file_.error());
        i += n;
    }
    rows_done_ += count;
    return true;
}

bool TiffWriter::Finish(std::string_view tail) {
    // All rows must have been written. The tail lands after the strip, so it never shifts the
    // strip offset.
    if (rows_done_ != job_.height) return Fail("the picture was not written whole");
    if (!tail.empty() && !file_.Write(tail)) return Fail(file_.error());
    if (!file_.Commit()) return Fail(file_.error());
    return true;
}

bool WriteTiffFile(const std::string& path, const TiffJob& job, const uint8_t* rows, std::size_t stride,
                   std::string* error, const imaging::ProgressFn* progress) {
    TiffWriter writer;
    bool ok = writer.Open(path, job);
    const std::ptrdiff_t step = -static_cast<std::ptrdiff_t>(stride);
    constexpr int32_t kBand = 16;
    // Bands of 16 rows from the top; top is stored row height-1-y, and the negative step moves
    // down the picture.
    for (int32_t y = 0; ok && y < job.height; y += kBand) {
        const int32_t n = std::min(kBand, job.height - y);
        const uint8_t* top = rows + stride * static_cast<std::size_t>(job.height - 1 - y);
        ok = writer.WriteRows(top, step, n);
        // A progress callback returning false stops the save; Finish is skipped.
        if (ok && progress && *progress && !(*progress)(y + n, job.height)) {
            ok = false;
        }
    }
    // Without Finish the writer's temporary file is removed and the target kept.
    if (ok) ok = writer.Finish();
    // A cancel leaves the writer's error empty, so the cancel text is reported instead.
    if (!ok && error) *error = writer.error().empty() ? "the save was cancelled" : writer.error();
    return ok;
}

// Builds the whole file in memory: a zeroed area of kPaletteTiffPixels bytes for the header, IFD,
// rationals at 194 and 202, and the colour map at kMapAt, then width × height index bytes in the
// order given.
std::string PaletteTiff(int32_t width, int32_t height, const uint8_t* pixels, const uint8_t (*palette)[3],
                        double resolution, bool motorola) {
    const bool big = motorola;
    constexpr std::size_t kMapAt = 3574;
    std::string out(kPaletteTiffPixels, '\0');
    out[0] = out[1] = big ? 'M' : 'I';
    out[big ? 3 : 2] = 42;
    Set32(out, 4, 8, big);
    const std::vector<Entry> entries = {
        {254, kLong, 1, 0},
        {256, kLong, 1, static_cast<uint32_t>(width)},
        {257, kLong, 1, static_cast<uint32_t>(height)},
        {258, kShort, 1, 8},
        {259, kShort, 1, 1},
        {262, kShort, 1, 3},
        {273, kLong, 1, static_cast<uint32_t>(kPaletteTiffPixels)},
        {277, kShort, 1, 1},
        {278, kLong, 1, static_cast<uint32_t>(height)},
        {279, kLong, 1, static_cast<uint32_t>(width) * static_cast<uint32_t>(height)},
        {282, kRational, 1, 194},
        {283, kRational, 1, 202},
        {284, kShort, 1, 1},
        {296, kShort, 1, 2},
        {320, kShort, 768, static_cast<uint32_t>(kMapAt)},
    };
    std::string ifd;
    PutEntries(ifd, entries, big);
    out.replace(8, ifd.size(), ifd);
    PutRational(out, 194, resolution, big);
    PutRational(out, 202, resolution, big);
    std::string map;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) Put16(map, static_cast<uint16_t>(palette[i][c] * 257), big);
    out.replace(kMapAt, map.size(), map);
    out.append(reinterpret_cast<const char*>(pixels),
               static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    return out;
}

}  // namespace kavio::writers
