#include "imaging/open_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "core/file_types.h"
#include "imaging/caption_blocks.h"
#include "imaging/eps_reader.h"
#include "imaging/file_readers.h"
#include "imaging/jpeg_codec.h"
#include "imaging/picture_source.h"
#include "imaging/resample.h"
#include "imaging/tiff_reader.h"
#include "metadata/appended_blocks.h"
#include "metadata/exif.h"
#include "metadata/jpeg_caption.h"
#include "metadata/mac_resources.h"
#include "metadata/photoshop_file.h"
#include "metadata/tiff_caption.h"
#include "platform/atomic_file.h"
#include "platform/mac_fork.h"

namespace kavio::imaging {

TextPageRenderer MakeTextPageRenderer(TextPageDrawer draw) {
    return [draw](MemoryAccount& account, std::string_view text) {
        constexpr int32_t kWidth = 600, kHeight = 800, kMargin = 20;
        DecodedImage img;
        img.block = AllocPixelBlock(account, kWidth, kHeight, 3);
        if (!img.block) return DecodedImage{};
        img.width = kWidth;
        img.height = kHeight;
        img.channels = 3;
        if (!draw(text, kWidth, kHeight, kMargin, img.rows(), img.stride())) return DecodedImage{};
        // The page was drawn top-down; the buffer keeps the bottom row first.
        std::vector<uint8_t> tmp(img.stride());
        for (int32_t y = 0; y < kHeight / 2; ++y) {
            uint8_t* a = img.rows() + img.stride() * static_cast<std::size_t>(y);
            uint8_t* b = img.rows() + img.stride() * static_cast<std::size_t>(kHeight - 1 - y);
            std::memcpy(tmp.data(), a, tmp.size());
            std::memcpy(a, b, tmp.size());
            std::memcpy(b, tmp.data(), tmp.size());
        }
        return img;
    };
}

std::shared_ptr<const DecodeServices> ImagingEngine::ShareServices() const {
    auto shared = std::make_shared<DecodeServices>(services ? *services : DecodeServices{});
    if (text_page) shared->text_page = text_page;
    for (const auto& [path, seconds] : movie_times) shared->movie_times[path] = seconds;
    return shared;
}

const TextPageRenderer* ImagingEngine::TextPage() const {
    if (text_page) return &text_page;
    if (services && services->text_page) return &services->text_page;
    return nullptr;
}

std::optional<double> ImagingEngine::MovieTime(const std::string& path) const {
    if (const auto it = movie_times.find(path); it != movie_times.end()) return it->second;
    if (services) {
        if (const auto it = services->movie_times.find(path); it != services->movie_times.end()) return it->second;
    }
    return std::nullopt;
}

MediaImporter& ImagingEngine::importer() {
    if (!importer_) importer_ = CreateMediaImporter();
    return *importer_;
}

NefLibrary& ImagingEngine::nef_library() {
    if (!nef_library_) nef_library_ = std::make_unique<NefLibrary>();
    return *nef_library_;
}

namespace {

constexpr core::FileType kTypeCdr = core::MakeFileType("CDR ");
constexpr core::FileType kTypeWmf = core::MakeFileType("WMF ");
constexpr core::FileType kTypeEmf = core::MakeFileType("EMF ");
constexpr core::FileType kTypePict = core::MakeFileType("PICT");
constexpr std::size_t kMaxTextPage = 64 * 1024;
// Largest file handed to the importer as a copy in memory.
constexpr std::size_t kMaxMemoryCopy = std::size_t(1) << 30;
constexpr uint16_t kPhotoshopCmyk = 4;
constexpr uint16_t kPhotoshopLab = 9;

struct Candidate {
    ImageInfo info;
    metadata::IptcRecord caption;
};

void TakeCaption(const RawCaption& raw, metadata::IptcRecord& out) {
    if (!raw.iptc.empty()) metadata::IptcLoadStream(out, raw.iptc);
    if (!raw.resources.empty()) out.resources = raw.resources;
}

int DatasetCount(const metadata::IptcRecord& r) {
    RawCaption raw;
    raw.iptc = r.stream;
    return raw.DatasetCount();
}

PixelMode ModeFor(int channels, int want) {
    if (channels == 1) return PixelMode::Gray;
    if (channels == 4) return want >= 1000 ? PixelMode::Cmyk : PixelMode::CmykToRgb;
    return PixelMode::Rgb;
}

// Reads the fork's stored thumbnail ("kvT3" small, "kvT4" large) and image description.
DecodedImage ForkThumbnail(MemoryAccount& mem, PictureSource& src, int want, Candidate* cand) {
    const metadata::ResourceFile* fork = src.fork();
    if (!fork) return {};
    const metadata::ResourceFile& rf = *fork;
    if (const metadata::MacResource* d = rf.First(metadata::ResType("kvT2"))) {
        metadata::EditSettings s;
        if (metadata::DecodeImageInfo64(d->data, s) && s.height != 0 && s.channels != 0)
            cand->info = InfoFromSettings(s);
    }
    metadata::CaptionFromResourceFile(rf, cand->caption, true, core::TypeFromPath(src.path()) == kTypePict);
    const metadata::MacResource* r = nullptr;
    if (want <= 249) r = rf.First(metadata::ResType("kvT3"));
    if (!r) r = rf.First(metadata::ResType("kvT4"));
    if (!r) return {};
    std::string jpeg = r->data;
    return DecodeJpeg(mem, reinterpret_cast<uint8_t*>(jpeg.data()), jpeg.size(), want, nullptr);
}

// The TIFF preview inside an EPS file with a binary header. A CMYK preview is
// not shown as it is: the importer renders it instead.
DecodedImage EpsPreview(ImagingEngine& engine, PictureSource& file, int want) {
    MemoryAccount& mem = engine.memory;
    std::string head;
    const std::uint64_t size = file.bytes().Size();
    if (size < 30 || !file.bytes().Read(0, 30, head)) return {};
    const auto* h = reinterpret_cast<const uint8_t*>(head.data());
    const uint64_t at = Le32(h + 20), len = Le32(h + 24);
    // Only the preview is read, not the PostScript around it.
    std::string preview;
    if (len == 0 || len > (std::uint64_t(1) << 30) || at > size || len > size - at ||
        !file.bytes().Read(at, static_cast<std::size_t>(len), preview))
        return {};
    const std::string_view tiff = preview;
    metadata::MemorySource src(tiff);
    DecodedImage img = ReadTiffStrips(mem, src, want, nullptr, nullptr);
    if (!img.block) img = ReadTiffLibraryMemory(mem, tiff, want, nullptr, nullptr);
    if (img.block && img.channels == 4) return engine.importer().DecodeMemory(mem, tiff, want, nullptr);
    return img;
}

DecodedImage TextPage(ImagingEngine& engine, PictureSource& src, ImageInfo* info) {
    const TextPageRenderer* draw = engine.TextPage();
    if (!draw) return {};
    std::string text;
    if (!src.bytes().Read(0, static_cast<std::size_t>(std::min<std::uint64_t>(src.bytes().Size(), kMaxTextPage)), text))
        return {};
    DecodedImage img = (*draw)(engine.memory, text);
    if (img.block && info) {
        info->width = img.width;
        info->height = img.height;
        info->channels = img.channels;
        info->resolution = 72.0;
    }
    return img;
}

// Types the full decoder has something for; drawings and unknown files do not.
bool DecodableHere(core::FileType type) {
    if (type == kTypeCdr || type == kTypeWmf || type == kTypeEmf || type == kTypePict) return false;
    return core::IsShowable(type) || type == kTypeJpeg || type == kTypeTiff || type == kTypeNef || type == kTypeEps ||
           type == kTypePhotoshop || type == kTypePhotoCd || type == kTypeText;
}

// The fork's PICT previews: the largest one, or the first that reaches want,
// given to the importer as a PICT file (512 zero bytes, then the picture).
// For TIFF files a preview is dropped when twice its side is still below want.
DecodedImage ForkPict(ImagingEngine& engine, PictureSource& src, int want, bool tiff) {
    const metadata::ResourceFile* fork = src.fork();
    if (!fork) return {};
    const metadata::ResourceFile& rf = *fork;
    const metadata::MacResource* best = nullptr;
    int32_t best_side = 0;
    for (const metadata::MacResource& r : rf.resources) {
        if (r.type != metadata::ResType("PICT") || r.data.size() < 10) continue;
        // Picture size, then the frame: top, left, bottom, right.
        const auto* p = reinterpret_cast<const uint8_t*>(r.data.data());
        const int32_t height = static_cast<int16_t>(Be16(p + 6)) - static_cast<int16_t>(Be16(p + 2));
        const int32_t width = static_cast<int16_t>(Be16(p + 8)) - static_cast<int16_t>(Be16(p + 4));
        const int32_t side = std::max(width, height);
        if (side > best_side) best = &r, best_side = side;
        if (IsSmallRequest(want) && best_side >= want) break;
    }
    if (!best || (tiff && IsSmallRequest(want) && 2 * best_side < want)) return {};
    std::string file(512, '\0');
    file += best->data;
    return engine.importer().DecodeMemory(engine.memory, file, want, nullptr);
}

// The colour mode field of a Photoshop header, or -1.
int PhotoshopMode(const PictureSource& src) {
    std::string head;
    if (!src.bytes().Read(0, 26, head) || head.size() != 26 || head.compare(0, 4, "8BPS") != 0) return -1;
    return Be16(reinterpret_cast<const uint8_t*>(head.data()) + 24);
}

// The whole file in memory, for the importer's routes that read from memory.
bool WholeFile(const PictureSource& src, std::string& out) {
    const std::uint64_t size = src.bytes().Size();
    return size <= kMaxMemoryCopy && src.bytes().Read(0, static_cast<std::size_t>(size), out);
}

// The importer has no Lab reading: it is given a copy whose header says RGB,
// and the three planes it returns (L, a + 128, b + 128) are converted here.
DecodedImage ImportPhotoshopLab(ImagingEngine& engine, const PictureSource& src, int want, ImageInfo* info) {
    std::string bytes;
    if (!WholeFile(src, bytes) || bytes.size() < 26) return {};
    bytes[24] = 0;
    bytes[25] = 3;
    DecodedImage img = engine.importer().DecodeMemory(engine.memory, bytes, want, info);
    if (!img.block || img.channels != 3) return {};
    for (int32_t y = 0; y < img.height; ++y) {
        uint8_t* p = img.top_row(y);
        for (int32_t x = 0; x < img.width; ++x, p += 3)
            LabToBgr(p[2], static_cast<int8_t>(p[1] - 128), static_cast<int8_t>(p[0] - 128), p);
    }
    return img;
}

// The reason an open found no pixels, told apart by what the file is.
Error WhyNotOpened(const std::string& path, core::FileType type) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error::FromErrno(ErrorCode::kRead, path);
    ::close(fd);
    if (!DecodableHere(type)) return Error(ErrorCode::kNotSupported, path, "no reader for this kind of file");
    return Error(ErrorCode::kDecode, path, "the picture data cannot be decoded");
}

DecodedImage DecodeSource(ImagingEngine& engine, PictureSource& src, int want, ImageInfo* info,
                          metadata::IptcRecord* caption, bool* damaged) {
    MemoryAccount& mem = engine.memory;
    const std::string& path = src.path();
    const core::FileType type = src.sniff().type;
    RawCaption raw;
    DecodedImage img;
    if (core::IsMovieType(type) && type != kTypeGifMovie) {
        const std::optional<double> remembered = engine.MovieTime(path);
        img = !remembered ? engine.importer().Decode(mem, path, want, info, true)
                          : engine.importer().Decode(mem, path, want, info, true, *remembered, true);
        if (info && img.block) info->channels = 3;
        return img;
    }
    if (type == kTypeText) return TextPage(engine, src, info);
    // Drawings have no decoder here; the caller draws its placeholder.
    if (type == kTypeEps) {
        if (want < 1000) return ReadEpsFile(mem, path, want, info, caption);
        DcsPlates wait;
        wait.tries = kDcsPlateTries;
        int tried = 0;
        if (engine.plate_wait) {
            wait.cancelled = [&] { return !engine.plate_wait(++tried, kDcsPlateTries); };
            wait.pause = [] {};  // the hook has waited
        }
        return ReadEpsFile(mem, path, want, info, caption, &wait);
    }
    if (type == kTypeCdr || type == kTypeWmf || type == kTypeEmf || type == kTypePict) return {};
    if (type == kTypePhotoCd) return ReadPhotoCd(mem, src.bytes(), want, info);
    // A cancelled read ends the open: no other route starts after it.
    bool cancelled = false;
    ProgressFn watch;
    if (want >= 1000 && engine.progress)
        watch = [&](int32_t done, int32_t total) { return engine.progress(done, total) || (cancelled = true, false); };
    const ProgressFn* progress = watch ? &watch : nullptr;
    if (type == kTypeJpeg) {
        JpegMarkers mk;
        img = LoadJpegFile(mem, path, want, &raw, info, &mk, progress, damaged);
        // A small request met by a CMYK picture well below the wanted size goes
        // to the importer for its colour rendering; ours stays the fallback.
        if (img.block && img.channels == 4 && IsSmallRequest(want) && img.width <= want - 10 &&
            img.height <= want - 10) {
            ImageInfo imported_info;
            DecodedImage imported = engine.importer().Decode(mem, path, want, &imported_info, false);
            if (imported.block) img = std::move(imported);
        }
        if (img.block) {
            // Shown upright whatever way the camera stored it.
            if (mk.orientation != 1) {
                img = ApplyOrientation(mem, std::move(img), mk.orientation);
                if (info && mk.orientation >= 5) std::swap(info->width, info->height);
            }
            if (caption) {
                if (!metadata::ReadJpegCaption(src.bytes(), *caption)) TakeCaption(raw, *caption);
            }
            return img;
        }
    } else if (type == kTypeNef) {
        // A raw file the library takes is its picture or nothing: the TIFF
        // reader would show the small preview of a damaged one as the picture.
        NefOutcome outcome = NefOutcome::kNotRaw;
        img = DecodeNef(engine.nef_library(), mem, path, want, info, progress, &outcome);
        if (outcome != NefOutcome::kNotRaw) {
            if (img.block && caption) metadata::ReadTiffCaption(src.bytes(), *caption);
            return img;
        }
        img = ReadTiffFile(mem, path, want, info, &raw, progress);
    } else if (type == kTypeTiff) {
        img = ReadTiffFile(mem, path, want, info, &raw, progress);
    } else if (type == kTypePhotoshop && IsSmallRequest(want)) {
        img = ReadPhotoshopThumbnail(mem, src.bytes(), want, info, &raw);
    }
    if (cancelled) return {};
    const int psd_mode = type == kTypePhotoshop ? PhotoshopMode(src) : -1;
    if (!img.block && psd_mode == kPhotoshopLab) {
        img = ImportPhotoshopLab(engine, src, want, info);
    } else if (!img.block && type != kTypeJpeg &&
               (core::IsShowable(type) || type == kTypeTiff || type == kTypePhotoshop)) {
        // JPEG stays with our own decoder: the importer would find any embedded
        // thumbnail in a damaged file and hand it back as the picture.
        img = engine.importer().Decode(mem, path, want, info, false);
        // Some files open only from memory (names the importer reads as
        // protocols, for one); CMYK ones are not retried for small requests.
        const bool cmyk = psd_mode == kPhotoshopCmyk || (info && info->channels == 4);
        if (!img.block && (type == kTypeTiff || type == kTypePhotoshop) && (!IsSmallRequest(want) || !cmyk)) {
            std::string bytes;
            if (WholeFile(src, bytes)) img = engine.importer().DecodeMemory(mem, bytes, want, info);
        }
    }
    if (img.block && caption) {
        TakeCaption(raw, *caption);
        // The importer hands back pixels only: read the caption of these files ourselves.
        if (raw.iptc.empty() && raw.resources.empty() && (type == kTypeTiff || type == kTypePhotoshop)) {
            if (type == kTypePhotoshop) metadata::ReadPhotoshopCaption(src.bytes(), *caption);
            else metadata::ReadTiffCaption(src.bytes(), *caption);
        }
    }
    return img;
}

}  // namespace

// The rotation and crop saved with the picture (its settings block, else the
// fork's stored description), whatever route delivers the pixels: without
// them a first decode would show and store the picture unturned.
std::optional<metadata::EditSettings> SavedSettings(PictureSource& src) {
    if (src.sniff().flags & kSniffAppended) {
        if (const std::optional<std::string>& s = src.Block(metadata::kBlockSettings)) {
            metadata::EditSettings es;
            if (metadata::DecodeEditSettings(*s, es)) return es;
        }
    }
    const metadata::ResourceFile* rf = src.fork();
    if (!rf) return std::nullopt;
    if (const metadata::MacResource* d = rf->First(metadata::ResType("kvT2"))) {
        metadata::EditSettings es;
        if (metadata::DecodeImageInfo64(d->data, es)) return es;
    }
    return std::nullopt;
}

DecodedImage DecodeFile(ImagingEngine& engine, const std::string& path, int want, ImageInfo* info,
                        metadata::IptcRecord* caption, bool* damaged) {
    Result<std::unique_ptr<PictureSource>> src = PictureSource::Open(path);
    if (!src) return {};
    return DecodeSource(engine, **src, want, info, caption, damaged);
}

ImageInfo InfoFromSettings(const metadata::EditSettings& s) {
    ImageInfo i;
    i.width = s.width;
    i.height = s.height;
    i.channels = s.channels;
    if (s.resolution_milli > 0) i.resolution = s.resolution_milli / 1000.0;
    i.rotation = s.rotation_centi / 100.0;
    i.crop_left = s.crop_left / 1000.0;
    i.crop_top = s.crop_top / 1000.0;
    i.crop_right = s.crop_right / 1000.0;
    i.crop_bottom = s.crop_bottom / 1000.0;
    return i;
}

metadata::EditSettings SettingsFromInfo(const ImageInfo& i) {
    metadata::EditSettings s;
    s.width = i.width;
    s.height = i.height;
    s.channels = i.channels;
    s.resolution_milli = std::int32_t(std::lround(std::clamp(i.resolution, 0.0, 2.0e6) * 1000.0));
    s.rotation_centi = std::int32_t(std::lround(i.rotation * 100.0));
    s.crop_left = std::int32_t(std::lround(i.crop_left * 1000.0));
    s.crop_top = std::int32_t(std::lround(i.crop_top * 1000.0));
    s.crop_right = std::int32_t(std::lround(i.crop_right * 1000.0));
    s.crop_bottom = std::int32_t(std::lround(i.crop_bottom * 1000.0));
    return s;
}

OpenResult OpenImage(ImagingEngine& engine, const std::string& path, SizeRequest size, const std::string& cache_path) {
    Result<std::unique_ptr<PictureSource>> src = PictureSource::Open(path);
    if (!src) {
        OpenResult result;
        result.error = src.error();
        return result;
    }
    return OpenImage(engine, **src, size, cache_path);
}

OpenResult OpenImage(ImagingEngine& engine, PictureSource& file, SizeRequest size, const std::string& cache_path) {
    const int want = size.packed();
    const std::string& path = file.path();
    OpenResult result;
    MemoryAccount& mem = engine.memory;
    const SniffResult sn = file.sniff();
    const bool small = IsSmallRequest(want);
    const bool movie = core::IsMovieType(sn.type) && sn.type != kTypeGifMovie;
    std::vector<Candidate> cands(1);
    DecodedImage img;
    int source = kSourceNone;

    if (small && (sn.flags & kSniffAppended) && ((sn.flags & kSniffBinHex) || !movie)) {
        const std::optional<std::string>* blk =
            &file.Block(want < engine.preview_size ? metadata::kBlockThumbnail : metadata::kBlockPreview);
        if (!*blk && want >= engine.preview_size && engine.thumbnail_fallback)
            blk = &file.Block(metadata::kBlockThumbnail);
        if (*blk) {
            // The decoder may change the bytes it is given, and the block stays cached.
            std::string jpeg = **blk;
            img = DecodeJpeg(mem, reinterpret_cast<uint8_t*>(jpeg.data()), jpeg.size(), want, nullptr);
            if (img.block && img.channels == 4) img = DecodedImage{};
        }
        if (img.block) {
            source = kSourceAppendedBlock;
            Candidate c;
            if (const std::optional<std::string>& s = file.Block(metadata::kBlockSettings)) {
                metadata::EditSettings es;
                if (metadata::DecodeEditSettings(*s, es)) c.info = InfoFromSettings(es);
            }
            if (const std::optional<std::string>& cap = file.Block(metadata::kBlockCaption))
                metadata::IptcLoadStream(c.caption, *cap);
            cands.push_back(std::move(c));
        } else if (sn.flags & kSniffBinHex) {
            return result;
        }
    }
    const bool has_fork = file.has_fork();
    if (!img.block && (small || movie) && has_fork) {
        Candidate c;
        img = ForkThumbnail(mem, file, want, &c);
        if (img.block) source = kSourceForkThumbnail;
        cands.push_back(std::move(c));
    }
    // PICT previews come before the decoder only where it is slow or has nothing.
    const bool pict_early =
        small && (sn.type == kTypeTiff || (sn.flags & kSniffPostScript) || (!DecodableHere(sn.type) && !movie));
    if (!img.block && has_fork && pict_early) {
        img = ForkPict(engine, file, want, sn.type == kTypeTiff);
        if (img.block) source = kSourceForkPict;
    }
    if (!img.block && small && sn.type == kTypeEps && !(sn.flags & kSniffPostScript)) {
        img = EpsPreview(engine, file, want);
        if (img.block) source = kSourceEpsPreview;
    }
    if (!img.block) {
        Candidate c;
        img = DecodeSource(engine, file, want, &c.info, &c.caption, &result.damaged);
        if (img.block) {
            source = kSourceDecoder;
            if (small && std::max(img.width, img.height) > 1.2 * want) ScaleBlockToFit(mem, img, want);
        }
        cands.push_back(std::move(c));
    }
    if (!img.block && has_fork && !pict_early) {
        img = ForkPict(engine, file, want, sn.type == kTypeTiff);
        if (img.block) source = kSourceForkPict;
    }
    if (!img.block) {
        result.error = WhyNotOpened(path, sn.type);
        return result;
    }

    // The fullest caption and the largest geometry record win.
    Candidate* best_caption = &cands[0];
    Candidate* best_info = &cands[0];
    for (Candidate& c : cands) {
        if (DatasetCount(c.caption) > DatasetCount(best_caption->caption)) best_caption = &c;
        if (c.info.width > best_info->info.width) best_info = &c;
    }
    result.caption = std::move(best_caption->caption);
    result.info = best_info->info;
    if (result.info.width == 0) {
        result.info.width = img.width;
        result.info.height = img.height;
        result.info.channels = img.channels;
    }
    if (const std::optional<metadata::EditSettings> saved = SavedSettings(file)) {
        const ImageInfo s = InfoFromSettings(*saved);
        result.info.rotation = s.rotation;
        result.info.crop_left = s.crop_left;
        result.info.crop_top = s.crop_top;
        result.info.crop_right = s.crop_right;
        result.info.crop_bottom = s.crop_bottom;
    }
    // Exif often follows a JFIF or XMP segment, so look at every header segment
    // rather than only right after the start marker.
    if (sn.type == kTypeJpeg) {
        metadata::ExifInfo exif;
        if (metadata::ReadExifFile(path, exif) && exif.has_exif) metadata::FillCaptionFromExif(result.caption, exif);
    }
    if (has_fork && !result.caption.HasCaption() && file.fork())
        metadata::CaptionFromResourceFile(*file.fork(), result.caption, false, core::TypeFromPath(path) == kTypePict);
    if (movie) {
        std::string text;
        if (metadata::ReadMovieUserData(path, text) && !text.empty())
            metadata::FillCaptionFromMovie(result.caption, text);
    }
    result.caption.source_path = path;

    const PixelMode mode = ModeFor(img.channels, want);
    const ImageHandle h = engine.table.StoreImage(std::move(img), mode);
    if (h < 0) {  // the block is released here with img
        result.error = Error(ErrorCode::kNoMemory, path, "the image table is full");
        return result;
    }
    int32_t w = 0, ht = 0;
    int bits = 0;
    engine.table.GetImageSize(h, &w, &ht, &bits);
    if (small && std::max(w, ht) > want) ShrinkToFit(engine.table, h, want, true);
    if (!cache_path.empty() && !result.damaged) {
        std::string jpeg;
        if (EncodeJpegToMemory(engine.table, h, 90, result.info.resolution, &jpeg))
            platform::ReplaceFileContents(cache_path, jpeg, {.keep_xattrs = false, .create_folders = true});
    }
    result.image = ImageRef::Adopt(engine.table, h);
    result.handle = h;
    result.source = source;
    return result;
}

}  // namespace kavio::imaging
