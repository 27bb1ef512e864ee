/*
 * Keeps a ring of numbered TIFF substitutes and writes them. QuickDropRing::Next makes the folder
 * and reads the counter file on its first call only. It then hands out 1-based numbers that wrap
 * after kQuickDropFiles, and writes the used 0-based index back each time. FilePath turns a number
 * into a three-digit file name. MakeQuickDropFile loads the picture's preview and shrinks it with
 * Shrink when it holds more than 72 pixels per inch of print size, then writes it as a TIFF. The
 * counter file is the only state kept across runs.
 */
#include "output/drop_quick.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/file_names.h"
#include "platform/atomic_file.h"
#include "thumbcache/thumbnail_loads.h"
#include "writers/tiff_writer.h"

namespace kavio::output {

namespace {

// The counter file: the 0-based index of the last number used, 32-bit little-endian.
std::optional<int> ReadCounter(const std::string& path) {
    // With O_NOFOLLOW a link at the counter path fails to open, which counts as no counter, so the
    // ring starts again at 0.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    unsigned char b[4] = {};
    const ssize_t n = ::read(fd, b, sizeof b);
    ::close(fd);
    // A short file or a read error also counts as no counter.
    if (n != 4) return std::nullopt;
    // The bytes are joined low byte first, whatever the host's byte order. Next sets any value
    // that falls outside the ring back to 0.
    return static_cast<int>(static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                            (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24));
}

bool WriteCounter(const std::string& path, int value, std::string* error) {
    // The value is written as its 32-bit pattern, low byte first; for example 299 becomes 2B 01 00
    // 00.
    const auto u = static_cast<std::uint32_t>(value);
    const char b[4] = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                       static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 24) & 0xFF)};
    // Small and made again at every drop: the rename alone keeps it whole.
    return platform::ReplaceFileContents(path, std::string_view(b, 4), {.keep_xattrs = false, .sync = false}, error);
}

// Area average of a bottom-up bitmap with rows padded to 4 bytes.
thumbcache::Pixels Shrink(const thumbcache::Pixels& src, std::int32_t w, std::int32_t h) {
    thumbcache::Pixels out;
    out.width = w;
    out.height = h;
    out.channels = src.channels;
    const auto c = static_cast<std::size_t>(src.channels);
    // Rows are padded up to a multiple of 4 bytes. For example, 5 pixels of 3 channels take 15
    // bytes and are stored in 16.
    const std::size_t src_stride = (static_cast<std::size_t>(src.width) * c + 3) & ~std::size_t{3};
    const std::size_t out_stride = (static_cast<std::size_t>(w) * c + 3) & ~std::size_t{3};
    out.rows.assign(out_stride * static_cast<std::size_t>(h), 0);
    for (std::int32_t y = 0; y < h; ++y) {
        // Each output row averages the source rows from y0 up to y1, using 64-bit products. For
        // example, shrinking 10 rows to 4 gives output row 1 the source rows 2 to 4. The max with
        // y0 + 1 keeps at least one row when enlarging, so n is never 0.
        const std::int32_t y0 = static_cast<std::int32_t>(static_cast<std::int64_t>(y) * src.height / h);
        const std::int32_t y1 =
            std::max(y0 + 1, static_cast<std::int32_t>(static_cast<std::int64_t>(y + 1) * src.height / h));
        for (std::int32_t x = 0; x < w; ++x) {
            const std::int32_t x0 = static_cast<std::int32_t>(static_cast<std::int64_t>(x) * src.width / w);
            const std::int32_t x1 =
                std::max(x0 + 1, static_cast<std::int32_t>(static_cast<std::int64_t>(x + 1) * src.width / w));
            for (std::size_t k = 0; k < c; ++k) {
                std::uint64_t sum = 0;
                for (std::int32_t yy = y0; yy < y1; ++yy)
                    for (std::int32_t xx = x0; xx < x1; ++xx)
                        sum +=
                            src.rows[static_cast<std::size_t>(yy) * src_stride + static_cast<std::size_t>(xx) * c + k];
                const auto n = static_cast<std::uint64_t>(y1 - y0) * static_cast<std::uint64_t>(x1 - x0);
                // Adding half the count before dividing rounds to nearest; a sum of 7 over 2
                // pixels gives 4.
                out.rows[static_cast<std::size_t>(y) * out_stride + static_cast<std::size_t>(x) * c + k] =
                    static_cast<std::uint8_t>((sum + n / 2) / n);
            }
        }
    }
    return out;
}

}  // namespace

std::string QuickDropFolder(const std::string& thumbnail_folder) {
    return core::JoinPath(thumbnail_folder, kQuickDropFolderName);
}

std::string QuickDropRing::FilePath(int number) const {
    char name[16];
    // Numbers are printed with at least three digits, so 7 gives 007.tif.
    std::snprintf(name, sizeof name, "%03d.tif", number);
    return core::JoinPath(folder_, name);
}

std::optional<int> QuickDropRing::Next(std::string* error) {
    std::error_code ec;
    // An existing folder is not an error here; only a failure to create it stops the call.
    std::filesystem::create_directories(folder_, ec);
    if (ec) {
        if (error) *error = folder_ + ": " + ec.message();
        return std::nullopt;
    }
    const std::string counter = core::JoinPath(folder_, kQuickDropCounterName);
    // After the first read, next_ in memory decides the numbers, so a change to the file by
    // someone else is not seen by this object.
    if (!loaded_) {
        const std::optional<int> last = ReadCounter(counter);
        next_ = last ? *last + 1 : 0;
        loaded_ = true;
    }
    if (next_ < 0 || next_ >= kQuickDropFiles) next_ = 0;
    const int index = next_;
    // For example, index 299 sets next_ back to 0 and returns 300.
    next_ = index + 1 >= kQuickDropFiles ? 0 : index + 1;
    std::string unused;
    // A failed counter write does not withhold the number; the error is reported only when the
    // caller passed a string for it.
    WriteCounter(counter, index, error ? error : &unused);
    return index + 1;
}

bool MakeQuickDropFile(const std::string& picture, double resolution, int width, const std::string& target,
                       std::string* error) {
    thumbcache::PreviewRequest request;
    request.path = picture;
    const thumbcache::ThumbnailResult r = thumbcache::LoadPreview(request);
    // Only 1-channel or 3-channel previews are taken, since Shrink and the TIFF job use the
    // channel count as it stands.
    if (!r.ok || r.pixels.empty() || (r.pixels.channels != 1 && r.pixels.channels != 3)) {
        if (error) *error = picture + ": no preview can be made";
        return false;
    }
    thumbcache::Pixels pixels = r.pixels;
    const double res = resolution > 0 ? resolution : 72.0;
    const int picture_width = width > 0 ? width : (r.info.width > 0 ? r.info.width : pixels.width);
    const double inches = picture_width / res;
    // For example, a 3000-pixel picture at 300 ppi is 10 inches wide. A 1024-pixel preview is then
    // 102.4 ppi, so it is shrunk to 720 pixels wide with its height scaled to match. A 512-pixel
    // preview is 51.2 ppi and is written as it is.
    double out_res = inches > 0 ? pixels.width / inches : 72.0;
    if (out_res > 72.0 && inches > 0) {
        const auto w = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(inches * 72.0)));
        const auto h = std::max<std::int32_t>(
            1, static_cast<std::int32_t>(std::lround(static_cast<double>(pixels.height) * w / pixels.width)));
        pixels = Shrink(pixels, w, h);
        out_res = 72.0;
    }
    writers::TiffJob job;
    job.width = pixels.width;
    job.height = pixels.height;
    job.channels = pixels.channels;
    job.resolution = out_res;
    job.flags = writers::kTiffNoCaptionBlocks | writers::kTiffNoLegacyText;
    // The stride follows the same 4-byte row padding as the Pixels rows filled by the loader and
    // by Shrink.
    const std::size_t stride =
        (static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.channels) + 3) & ~std::size_t{3};
    return writers::WriteTiffFile(target, job, pixels.rows.data(), stride, error);
}

}  // namespace kavio::output
