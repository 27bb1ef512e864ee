/*
 * Fills a ProbeResult from a picture's headers by file type, decoding no pixels. The settings
 * saved with the picture then supply its rotation and, where the header gave no size, its size and
 * resolution. JPEG reads grow from 64 KB to 1 MB until a frame header is found.
 */
#include "imaging/image_probe.h"

#include <cmath>

#include "imaging/eps_reader.h"
#include "imaging/file_readers.h"
#include "imaging/jpeg_codec.h"
#include "imaging/open_image.h"
#include "imaging/picture_source.h"
#include "imaging/tiff_reader.h"

namespace kavio::imaging {
namespace {

// Enough for the frame header behind large Exif and colour-profile segments.
constexpr std::size_t kJpegHeadBytes = 64 * 1024;
constexpr std::size_t kJpegLongHeadBytes = 1024 * 1024;
constexpr std::size_t kEpsHeadBytes = 64 * 1024;

bool ProbeJpeg(const metadata::ByteSource& bytes, ProbeResult* out) {
    std::string head;
    JpegHeader h;
    const uint8_t* data = nullptr;
    bool found = false;
    // Most frame headers lie in the first 64 KB; large Exif or profile segments push them further.
    for (std::size_t want : {kJpegHeadBytes, kJpegLongHeadBytes}) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(want, bytes.Size()));
        if (!bytes.Read(0, n, head)) return false;
        data = reinterpret_cast<const uint8_t*>(head.data());
        found = ReadJpegHeader(data, head.size(), &h) && h.width > 0 && h.height > 0;
        // A 300 KB file fails at 64 KB, then is read whole; once the whole file has been tried, a
        // longer read would add nothing.
        if (found || n == bytes.Size()) break;
    }
    if (!found) return false;
    out->info.width = h.width;
    out->info.height = h.height;
    out->info.channels = h.components;
    if (h.dpi > 0) {
        out->info.resolution = h.dpi;
        out->has_resolution = true;
    }
    // Orientation is searched only within the bytes already read for the frame header.
    out->exif_orientation = JpegOrientation(data, head.size());
    return true;
}

}  // namespace

bool ProbeResult::Portrait() const {
    // Orientations 5 to 8 swap width and height, and a saved turn near 90 or 270 swaps them again.
    // Example: orientation 6 with rotation 90 cancels out, so 3000x2000 is landscape; -180 gives
    // fmod 0 and changes nothing.
    bool turned = exif_orientation >= 5 && exif_orientation <= 8;
    const double quarter = std::fmod(std::fabs(rotation), 180.0);
    if (std::fabs(quarter - 90.0) < 1.0) turned = !turned;
    return turned ? info.width > info.height : info.height > info.width;
}

bool ProbeImage(PictureSource& src, ProbeResult* out) {
    *out = ProbeResult{};
    const metadata::ByteSource& bytes = src.bytes();
    bool sized = false;
    switch (src.sniff().type) {
        case kTypeJpeg: sized = ProbeJpeg(bytes, out); break;
        case kTypeTiff:
            sized = ReadTiffInfo(bytes, &out->info);
            // A resolution counts as stated only when it differs from ImageInfo's default, so a
            // file declaring exactly that value reads as unstated.
            out->has_resolution = sized && out->info.resolution != ImageInfo().resolution;
            break;
        case kTypePhotoshop:
            sized = ReadPhotoshopInfo(bytes, &out->info);
            out->has_resolution = sized && out->info.resolution != ImageInfo().resolution;
            break;
        case kTypeEps: {
            std::string head;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kEpsHeadBytes, bytes.Size()));
            sized = bytes.Read(0, n, head) && ReadEpsInfoBytes(head, &out->info, nullptr);
            // An EPS file counts as stating its resolution whenever it is sized.
            out->has_resolution = sized;
            break;
        }
        default: break;
    }
    // The settings saved with the picture describe it when its own header
    // cannot be read here (raw files, movies), and always give its turn.
    if (const std::optional<metadata::EditSettings> saved = SavedSettings(src)) {
        const ImageInfo s = InfoFromSettings(*saved);
        // The saved rotation applies whether or not the header gave a size.
        out->rotation = s.rotation;
        if (!sized && s.width > 0 && s.height > 0) {
            out->info.width = s.width;
            out->info.height = s.height;
            out->info.channels = s.channels;
            out->info.resolution = s.resolution;
            out->has_resolution = saved->resolution_milli > 0;
            sized = true;
        }
    }
    return sized;
}

bool ProbeImageFile(const std::string& path, ProbeResult* out) {
    Result<std::unique_ptr<PictureSource>> src = PictureSource::Open(path);
    return src && ProbeImage(**src, out);
}

}  // namespace kavio::imaging
