/*
 * Writes an edited picture to a JPEG, TIFF or EPS file, followed by the blocks the browser reads.
 * SaveEditedImage locks the editor's slot, and SavePictureRows takes rows the caller holds; both
 * hand over to SaveRows. SaveRows settles the final path and the replace question first. It then
 * bakes curves into a copy when needed and encodes a thumbnail. Finally it lets SavedRows convert
 * rows to CMYK, Lab or RGB band by band as the chosen writer pulls them. A chain of thumbnail,
 * caption, settings and colour blocks follows the image data. Only after a successful write is the
 * cache entry removed and the album callback called.
 */
#include "writers/save_image.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <filesystem>

#include "core/file_names.h"
#include "core/file_types.h"
#include "colour/icc_monitor.h"
#include "colour/convert.h"
#include "fileops/history.h"
#include "imaging/jpeg_codec.h"
#include "imaging/open_image.h"
#include "imaging/resample.h"
#include "metadata/appended_blocks.h"
#include "metadata/byte_order.h"
#include "metadata/jpeg_caption.h"
#include "metadata/photoshop_resources.h"
#include "platform/atomic_file.h"
#include "thumbcache/cache_entry.h"
#include "thumbcache/store_in_image.h"
#include "thumbcache/thumbnail_pixels.h"
#include "writers/cmyk_profile.h"
#include "writers/tiff_writer.h"

namespace kavio::writers {

// Put before the final path in the history line that each save adds to the caption, so the saved
// file records where it was written.
const char* const kSaveEditLogEvent = "Edit Saved as : ";
// The retry text is the failure text plus a closing question, so a caller can offer to pick
// another folder.
const char* const kSaveFailedText =
    "ERROR : The file could not be written.\nThe disk is probably full or the media is write protected.";
const char* const kSaveFailedRetryText =
    "ERROR : The file could not be written.\nThe disk is probably full or the media is write protected.\n\n"
    "Do you want to select a new save location?";
const char* const kSaveTitle = "Save File";
const char* const kAlreadyExistsText = "already exists!";
const char* const kReplaceQuestion = "Do you want to replace it?";
const char* const kNotValidNameText = "is not a valid file name";

namespace {

using imaging::DecodedImage;

// Gives the index where the last path component starts: 0 when there is no slash, else one past
// the last slash. For example, "a/b.jpg" gives 2.
std::size_t LastComponent(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

colour::PictureView ViewOf(const DecodedImage& d) { return {d.rows(), d.width, d.height, d.channels, d.stride()}; }

// A copy of pixels the save may change freely (bake curves into, convert).
DecodedImage CopyRows(imaging::MemoryAccount& memory, const PictureRows& p) {
    DecodedImage out;
    out.block = imaging::AllocPixelBlock(memory, p.width, p.height, p.channels);
    // A failed allocation returns an image with no block and zero size; callers test block, not
    // the size.
    if (!out.block) return out;
    out.width = p.width;
    out.height = p.height;
    out.channels = p.channels;
    // Copies whole strides, padding included, so the copy keeps the bottom-up layout and stride of
    // the source.
    std::memcpy(out.rows(), p.rows, imaging::RowStride(p.width, p.channels) * static_cast<std::size_t>(p.height));
    return out;
}

// The same of a slot of the image table.
DecodedImage CopyPicture(const EditedPicture& p) {
    PictureRows rows;
    int bits = 0;
    // The bits per pixel give the channel count, so 24 bits means 3 channels.
    rows.rows = p.table->GetImageBits(p.handle, &rows.width, &rows.height, &bits);
    if (!rows.rows) return {};
    rows.channels = bits / 8;
    DecodedImage out = CopyRows(p.table->memory(), rows);
    // Released once the copy is made, whether or not the copy got memory.
    p.table->ReleaseImageBits(p.handle);
    return out;
}

// Runs a table-based conversion on a block: the block goes into a slot of the
// table for the call and comes back out as a fresh copy.
int ConvertInTable(imaging::ImageTable& table, DecodedImage& image, imaging::PixelMode mode,
                   const std::function<int(imaging::ImageHandle)>& convert) {
    // The block is moved into a table slot; image is refilled from that slot after the conversion.
    const imaging::ImageHandle h = table.StoreImage(std::move(image), mode);
    // If the table cannot take the block, the caller sees the no-memory code and image is not
    // refilled.
    if (h == imaging::kNoImage) return colour::kTransformNoMemory;
    const int code = convert(h);
    EditedPicture view;
    view.table = &table;
    view.handle = h;
    // The result is copied out before the slot is freed; a failed copy turns even a successful
    // conversion into the no-memory code.
    image = CopyPicture(view);
    table.FreeImage(h);
    return image.block ? code : colour::kTransformNoMemory;
}

// Keeps the path already set in r, so the caller can name the file that failed.
SaveResult Failed(SaveResult r, std::string error) {
    r.status = SaveStatus::kFailed;
    r.error = std::move(error);
    return r;
}

}  // namespace

// A dot before the last slash belongs to a folder, so "a.b/name" has no extension. A trailing dot
// counts, so "name." becomes "name.jpg" rather than "name..jpg".
bool HasReplaceableExtension(std::string_view path) {
    const std::size_t name = LastComponent(path);
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot < name) return false;
    return dot + 1 == path.size() || core::IsPictureExtension(path.substr(dot + 1));
}

// For example, "photo.TIF" saved as JPEG gives "photo.jpg", and "v1.2" saved as TIFF gives
// "v1.2.tif".
std::string PathForFormat(std::string_view path, SaveFormat format) {
    std::string out(path);
    if (HasReplaceableExtension(out)) out.resize(out.rfind('.'));
    out += format == SaveFormat::Eps ? ".eps" : format == SaveFormat::Tiff ? ".tif" : ".jpg";
    return out;
}

// The 255 limit is in bytes, not characters, so a name of multibyte characters reaches it sooner.
bool IsValidFileName(std::string_view name) {
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Walks the resource blocks in order and stops at one that cannot be read or that does not move
// forward, so a damaged stream cannot loop. A path block whose data would run past the end is
// skipped, not cut.
std::string ClipPathResource(std::string_view resources) {
    for (std::size_t at = 0; at < resources.size();) {
        metadata::ResourceBlock block;
        if (!metadata::ResourceAt(resources, at, block) || block.end <= at) break;
        if (block.id >= 2000 && block.id <= 2997 && block.data + block.size <= resources.size())
            return std::string(resources.substr(block.data, block.size));
        at = block.end;
    }
    return {};
}

// Each value is rounded and clamped to 0..65535 after scaling. A gamma of 2.2 becomes 220, a
// chromaticity of 0.3127 becomes 3127, and a negative value becomes 0.
std::string ColourRecord(const colour::MonitorDescription& m) {
    std::string out;
    metadata::Put16BE(out, 2);
    auto put = [&](double v, double scale) {
        metadata::Put16BE(out, static_cast<uint16_t>(std::clamp(std::lround(v * scale), 0L, 65535L)));
    };
    put(m.gamma, 100);
    for (double v : {m.white_x, m.white_y, m.red_x, m.red_y, m.green_x, m.green_y, m.blue_x, m.blue_y}) put(v, 10000);
    return out;
}

std::string JpegWithIccProfile(std::string_view jpeg, std::string_view icc) {
    // The 16 bytes taken off are the 2-byte length, the 12-byte name with its NUL, and the two
    // sequence bytes. For example, a 100000-byte profile needs two segments.
    constexpr std::size_t kChunk = 65519;  // a segment's 65535 bytes less length and name
    const std::size_t chunks = (icc.size() + kChunk - 1) / kChunk;
    // An empty profile, more than 255 segments, or data that does not start with the JPEG
    // start-of-image marker returns the input unchanged.
    if (icc.empty() || chunks > 255 || jpeg.size() < 4 || jpeg.compare(0, 2, "\xFF\xD8") != 0) return std::string(jpeg);
    std::size_t at = 2;
    // The profile follows the JFIF header, which must stay first.
    if (jpeg.size() >= 6 && static_cast<unsigned char>(jpeg[2]) == 0xFF && static_cast<unsigned char>(jpeg[3]) == 0xE0)
        at = std::min<std::size_t>(jpeg.size(), 4 + metadata::Get16BE(jpeg, 4));
    std::string segments;
    for (std::size_t k = 0; k < chunks; ++k) {
        const std::string_view part = icc.substr(k * kChunk, kChunk);
        segments += "\xFF\xE2";
        metadata::Put16BE(segments, static_cast<uint16_t>(2 + 14 + part.size()));
        segments.append("ICC_PROFILE\0", 12);
        // Segments are numbered from 1, and each one carries the total count, so a reader can join
        // the parts in order.
        segments += static_cast<char>(k + 1);
        segments += static_cast<char>(chunks);
        segments += part;
    }
    std::string out(jpeg.substr(0, at));
    out += segments;
    out += jpeg.substr(at);
    return out;
}

std::string SavedPictureProfile(const std::string& work_folder, int channels, bool lab) {
    // Four-channel and Lab output get no profile here; a gray picture gets a gray profile built
    // from the same monitor description.
    if (lab || (channels != 1 && channels != 3)) return {};
    const colour::MonitorDescription monitor = colour::LoadMonitorDescription(work_folder);
    return channels == 1 ? colour::BuildGrayIccProfile(monitor) : colour::BuildMonitorIccProfile(monitor);
}

namespace {

std::size_t StrideOf(const PictureRows& p) { return imaging::RowStride(p.width, p.channels); }

// Rows are stored bottom-up, so top row y is stored row height-1-y. With a height of 100, y = 0 is
// stored row 99.
const uint8_t* TopRow(const PictureRows& p, int32_t y) {
    return p.rows + StrideOf(p) * static_cast<std::size_t>(p.height - 1 - y);
}

PictureRows RowsOf(const DecodedImage& d) { return {d.rows(), d.width, d.height, d.channels}; }

// The rows a file gets, top first: the picture's own, read in place, or
// converted a band at a time when the save changes the colour space, so the
// picture is never held a second time in its new colours.
class SavedRows {
public:
    // Until Convert is called, rows are handed out in place with the source's channel count.
    explicit SavedRows(const PictureRows& source) : source_(source), channels_(source.channels) {}

    // From now on rows pass through transform and come out with channels bytes per pixel.
    void Convert(colour::ColourTransform transform, int channels) {
        transform_ = std::move(transform);
        channels_ = channels;
        converting_ = true;
    }
    bool converting() const { return converting_; }
    int channels() const { return channels_; }
    const PictureRows& source() const { return source_; }

    // Converted rows lie one after the other, width x channels bytes apart,
    // and stay valid until the next call.
    bool Band(int32_t y, int32_t n, const uint8_t** rows) {
        // Without a conversion, the pointers go straight into the source, so they outlive the next
        // call.
        if (!converting_) {
            for (int32_t k = 0; k < n; ++k) rows[k] = TopRow(source_, y + k);
            return true;
        }
        const std::size_t bytes = RowBytes();
        // The buffer only grows, so after the largest band no further allocation happens.
        if (band_.size() < bytes * static_cast<std::size_t>(n)) band_.resize(bytes * static_cast<std::size_t>(n));
        for (int32_t k = 0; k < n; ++k) {
            uint8_t* out = band_.data() + bytes * static_cast<std::size_t>(k);
            // Reads source channels and writes channels_ bytes per pixel; the convert lambda in
            // SaveRows has already checked that the transform's input matches the source channels.
            colour::ConvertRow(transform_, TopRow(source_, y + k), out, source_.width);
            rows[k] = out;
        }
        return true;
    }
    // The callback captures this, so the SavedRows must outlive the encoder or writer that calls
    // it.
    imaging::RowBandFn Source() {
        return [this](int32_t y, int32_t n, const uint8_t** rows) { return Band(y, n, rows); };
    }
    std::size_t RowBytes() const {
        return static_cast<std::size_t>(source_.width) * static_cast<std::size_t>(channels_);
    }

private:
    PictureRows source_;
    int channels_;
    bool converting_ = false;
    colour::ColourTransform transform_;
    std::vector<uint8_t> band_;
};

// Converted TIFF rows go to the writer this many at a time.
constexpr int32_t kTiffBand = 64;

// Unconverted rows go to the writer in one call, starting at the top stored row with a negative
// step that walks the bottom-up buffer. Converted rows go in bands of up to kTiffBand packed rows,
// RowBytes apart.
bool WriteTiffRows(TiffWriter& writer, SavedRows& rows) {
    const PictureRows& source = rows.source();
    if (!rows.converting())
        return writer.WriteRows(TopRow(source, 0), -static_cast<std::ptrdiff_t>(StrideOf(source)), source.height);
    // n never exceeds kTiffBand, so the band array always has room.
    const uint8_t* band[kTiffBand];
    for (int32_t y = 0; y < source.height; y += kTiffBand) {
        const int32_t n = std::min(kTiffBand, source.height - y);
        if (!rows.Band(y, n, band) || !writer.WriteRows(band[0], static_cast<std::ptrdiff_t>(rows.RowBytes()), n))
            return false;
    }
    return true;
}

// Order matters: the name check and the replace question come before any pixel work. A
// kInvalidName or kNeedsConfirmation result therefore writes nothing, and the caller can ask and
// call again with replace_confirmed.
SaveResult SaveRows(const std::string& path, const SaveSettings& settings, const EditedPicture& picture,
                    const PictureRows& pixels, imaging::ImageTable& table, const SaveEnvironment& env) {
    SaveResult result;
    // The extension is set before the replace question, so the question is
    // about the file that would really be replaced.
    result.path = PathForFormat(path, settings.format);
    // Only the final component is checked, so the folder part may hold anything.
    if (!IsValidFileName(std::string_view(result.path).substr(LastComponent(result.path)))) {
        result.status = SaveStatus::kInvalidName;
        return result;
    }
    // Only existence is tested. With replace_confirmed set, an existing file at the final path is
    // overwritten.
    if (!env.replace_confirmed && ::access(result.path.c_str(), F_OK) == 0) {
        result.status = SaveStatus::kNeedsConfirmation;
        return result;
    }
    // Only 1, 3 or 4 channels are written; anything else fails before any memory is spent.
    if (!pixels.rows || pixels.width <= 0 || pixels.height <= 0 ||
        (pixels.channels != 1 && pixels.channels != 3 && pixels.channels != 4))
        return Failed(result, "no picture");
    // The index is clamped to 0..5 before the lookup, so 7 uses index 5. The same quality serves
    // JPEG and the EPS encoder.
    const int quality = imaging::JpegQualityForIndex(std::clamp(settings.quality_index, 0, 5));

    metadata::IptcRecord record = picture.caption;
    // For a base name ending in "_CS", field 65 is cleared first, so "Contact Sheet" becomes its
    // only value.
    if (core::BaseNameOf(result.path).ends_with("_CS")) {
        metadata::IptcDeleteField(record, 65);
        metadata::IptcAddValue(record, 65, "Contact Sheet");
    }
    // The same time goes into the history line and the EPS job.
    const std::time_t now = env.now ? env.now : std::time(nullptr);
    // The history line travels inside the saved file, so it is there exactly
    // when the save succeeded.
    fileops::AddHistoryLine(
        record,
        fileops::EncodeHistoryLine(
            record, fileops::HistoryText(env.history_owner, std::string(kSaveEditLogEvent) + result.path, now)));

    // The pixels are read where they are; only curves need a copy to change.
    PictureRows source = pixels;
    // baked holds the curve copy. source points into it afterwards, so it must live until the file
    // is written.
    DecodedImage baked;
    int mode = picture.mode;
    colour::CurveApplication curves;
    curves.tables = colour::BuildCurveTables(picture.curves);
    const bool colour_picture = mode == kModeRgb && source.channels == 3;
    const bool has_curves = !(picture.curves == colour::CurveSet{});
    // A copy is made for an RGB picture with a gray curve, or for an RGB or gray picture whose
    // curves differ from the default set. CMYK and Lab pictures are written without their curves.
    if ((colour_picture && picture.curves.gray) || ((mode == kModeRgb || mode == kModeGray) && has_curves)) {
        baked = CopyRows(table.memory(), pixels);
        if (!baked.block) return Failed(result, "not enough memory for a copy of the picture");
        if (colour_picture && picture.curves.gray) curves.gray = true;
        colour::ApplyCurves(ViewOf(baked), curves);
        // The gray curve also converts the copy to gray in a table slot. The mode becomes gray, so
        // the RGB-only CMYK and Lab branches below are skipped.
        if (curves.gray) {
            const int code = ConvertInTable(table, baked, imaging::PixelMode::Rgb,
                                            [&](imaging::ImageHandle h) { return colour::ConvertToGray(table, h); });
            if (code) return Failed(result, "the picture could not be made gray");
            mode = kModeGray;
        }
        source = RowsOf(baked);
    }

    // The thumbnail is the picture as it looks, before any ink or Lab conversion.
    std::string thumbnail;
    // Four-channel and Lab pixels get no thumbnail, so their chain has no thumbnail block.
    if (source.channels != 4 && mode != kModeLab) {
        int32_t w = 0, h = 0;
        imaging::FitSize(env.thumbnail_size, env.thumbnail_size, source.width, source.height, &w, &h);
        // When FitSize leaves the size unchanged, the pixels are encoded directly; otherwise they
        // are resampled first.
        if (w == source.width && h == source.height) {
            imaging::EncodeJpeg(source.rows, source.width, source.height, source.channels, picture.info.resolution,
                                thumbcache::kStoredThumbnailQuality, {}, &thumbnail);
        } else {
            const DecodedImage small = imaging::ResampleBlock(
                table.memory(), source.width, source.height, source.channels,
                [&](int32_t y) { return TopRow(source, y); }, w, h, imaging::kAutomatic);
            // A failed resample only leaves the thumbnail out; the save goes on.
            if (small.block)
                imaging::EncodeJpeg(small.rows(), small.width, small.height, small.channels, picture.info.resolution,
                                    thumbcache::kStoredThumbnailQuality, {}, &thumbnail);
        }
    }

    SavedRows rows(source);
    const bool want_cmyk = settings.colour_format >= kColourCmykFirst;
    // Lab files are TIFF only; the other formats get RGB.
    const bool want_lab = settings.colour_format == kColourLab && settings.format == SaveFormat::Tiff;
    // Opens the conversion the rows pass through on their way to the file; 0 or a code.
    auto convert = [&](int code, colour::ColourTransform& t, int channels) {
        // Returns 0 once rows are set to convert. A transform whose input byte count differs from
        // the source's channels is refused with the cannot-build code.
        if (code != colour::kTransformReady) return code;
        if (source.channels != colour::InputBytes(t)) return static_cast<int>(colour::kTransformCannotBuild);
        rows.Convert(std::move(t), channels);
        return 0;
    };
    colour::ColourTransform transform;
    // Only RGB pictures are separated or made Lab, and a Lab picture becomes RGB for JPEG and EPS.
    // Gray, CMYK, and Lab saved as TIFF are written as they are.
    if (mode == kModeRgb && want_cmyk) {
        const int code = convert(colour::OpenSeparation(transform, env.work_folder, settings.separation_table,
                                                        colour::kKindRgb, colour::kTargetCmyk),
                                 transform, 4);
        if (code)
            return Failed(result, "the picture could not be separated into CMYK (code " + std::to_string(code) + ")");
        mode = kModeCmyk;
    } else if (mode == kModeRgb && want_lab) {
        const int code =
            convert(colour::OpenLab(transform, env.work_folder, colour::kKindRgb, colour::kTargetLab), transform, 3);
        if (code)
            return Failed(result, "the picture could not be converted to Lab (code " + std::to_string(code) + ")");
        mode = kModeLab;
    } else if (mode == kModeLab && settings.format != SaveFormat::Tiff) {
        const int code =
            convert(colour::OpenLab(transform, env.work_folder, colour::kKindLab, colour::kTargetRgb), transform, 3);
        if (code)
            return Failed(result, "the Lab picture could not be converted to RGB (code " + std::to_string(code) + ")");
        mode = kModeRgb;
    }

    // Size comes from the source and channels from the rows after conversion, so the settings
    // block describes the file as written.
    imaging::ImageInfo info = picture.info;
    info.width = source.width;
    info.height = source.height;
    info.channels = rows.channels();
    // The order is thumbnail, caption, settings, colour record; each writer appends the chain
    // after its image data.
    std::string chain;
    if (!thumbnail.empty()) chain += metadata::EncodeBlock(metadata::kBlockThumbnail, thumbnail);
    const std::string stream = thumbcache::CaptionStream(record);
    if (!stream.empty()) chain += metadata::EncodeBlock(metadata::kBlockCaption, stream);
    chain +=
        metadata::EncodeBlock(metadata::kBlockSettings, metadata::EncodeEditSettings(imaging::SettingsFromInfo(info)));
    chain +=
        metadata::EncodeBlock(metadata::kBlockColour, ColourRecord(colour::LoadMonitorDescription(env.work_folder)));

    // CMYK files carry the printing condition of the table they were separated with.
    const std::string profile = !settings.embed_profile ? std::string()
                                : settings.own_profile  ? *settings.own_profile
                                : rows.channels() == 4
                                    ? CmykIccProfile(settings.separation_table)
                                    : SavedPictureProfile(env.work_folder, rows.channels(), mode == kModeLab);
    std::string error;
    bool ok = false;
    switch (settings.format) {
        case SaveFormat::Jpeg: {
            std::string jpeg;
            imaging::JpegStreamFormat format;
            format.width = info.width;
            format.height = info.height;
            format.components = rows.channels();
            format.resolution = info.resolution;
            format.quality = quality;
            // The JPEG is built in memory, so the caption and profile can be added before the file
            // is written in one go.
            ok = imaging::EncodeJpegStream(format, rows.Source(), [&](const uint8_t* data, std::size_t size) {
                jpeg.append(reinterpret_cast<const char*>(data), size);
                return true;
            });
            if (!ok) {
                error = "the picture could not be encoded";
                break;
            }
            if (record.HasCaption()) {
                std::string with = metadata::WriteFullCaptionIntoJpeg(jpeg, record, info.resolution);
                // An empty result from the caption writer keeps the JPEG without the caption.
                if (!with.empty()) jpeg.swap(with);
            }
            if (!profile.empty()) jpeg = JpegWithIccProfile(jpeg, profile);
            jpeg += chain;
            // Written whole, only after every piece is ready; error receives the reason on
            // failure.
            ok = platform::ReplaceFileContents(result.path, jpeg, {}, &error);
            break;
        }
        case SaveFormat::Tiff: {
            TiffJob job;
            job.width = info.width;
            job.height = info.height;
            job.channels = rows.channels();
            job.lab = mode == kModeLab;
            job.resolution = info.resolution;
            job.caption = &record;
            job.profile = profile;
            TiffWriter writer;
            // Open, the rows and Finish short-circuit, so error holds the first step that failed.
            ok = writer.Open(result.path, job) && WriteTiffRows(writer, rows) && writer.Finish(chain);
            if (!ok) error = writer.error();
            break;
        }
        case SaveFormat::Eps: {
            EpsJob job;
            job.width = info.width;
            job.height = info.height;
            job.channels = rows.channels();
            job.lab = mode == kModeLab;
            job.resolution = info.resolution;
            job.encoding = settings.eps_encoding;
            job.jpeg_quality = quality;
            job.preview = settings.eps_preview;
            job.caption = &record;
            job.data_folder = env.work_folder;
            job.now = now;
            job.icc_profile = profile;
            // Empty when the caption has no path resource, and not looked up unless eps_clip is
            // set.
            if (settings.eps_clip) job.clip_path = ClipPathResource(record.resources);
            // The chain follows the PostScript and preview, where readers of the
            // binary header never look.
            ok = WriteEpsFile(result.path, job, rows.Source(), &error, chain);
            break;
        }
    }
    if (!ok) return Failed(result, error);

    // Removes the cached thumbnail entry for the path so it is not reused; a failed unlink is
    // ignored.
    if (!env.cache_root.empty()) ::unlink(thumbcache::CacheEntryPath(env.cache_root, result.path).c_str());
    result.status = SaveStatus::kSaved;
    // Only a file that was really written joins the album.
    if (env.add_to_album && !picture.album.empty()) {
        const std::string why = env.add_to_album(picture.album, result.path);
        if (!why.empty())
            result.warning = "The picture was saved, but not added to the album " + picture.album + ": " + why;
    }
    return result;
}

}  // namespace

// Uses a private table and memory account for the curve copy, the gray conversion and thumbnail
// resampling only.
SaveResult SavePictureRows(const std::string& path, const SaveSettings& settings, const EditedPicture& picture,
                           const PictureRows& pixels, const SaveEnvironment& env) {
    imaging::MemoryAccount memory;
    imaging::ImageTable table(memory);
    return SaveRows(path, settings, picture, pixels, table, env);
}

SaveResult SaveEditedImage(const std::string& path, const SaveSettings& settings, const EditedPicture& picture,
                           const SaveEnvironment& env) {
    // Without a table, the empty rows make SaveRows fail with "no picture", after its name and
    // replace checks.
    if (!picture.table) return SavePictureRows(path, settings, picture, {}, env);
    imaging::ImageTable& table = *picture.table;
    PictureRows pixels;
    int bits = 0;
    // The editor's slot stays locked while the file is written from it.
    pixels.rows = table.GetImageBits(picture.handle, &pixels.width, &pixels.height, &bits);
    pixels.channels = bits / 8;
    const SaveResult r = SaveRows(path, settings, picture, pixels, table, env);
    // Released only when the slot gave rows, and only after the whole save.
    if (pixels.rows) table.ReleaseImageBits(picture.handle);
    return r;
}

}  // namespace kavio::writers
