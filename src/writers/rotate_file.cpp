#include "writers/rotate_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <utility>

#include "imaging/eps_reader.h"
#include "imaging/file_readers.h"
#include "imaging/jpeg_codec.h"
#include "imaging/open_image.h"
#include "imaging/resample.h"
#include "imaging/tiff_reader.h"
#include "metadata/photoshop_resources.h"
#include "platform/atomic_file.h"
#include "writers/save_image.h"

namespace kavio::writers {

CropPercent TurnCrop(const CropPercent& c, int angle) {
    switch (angle) {
        case 90: return {c.top, 100 - c.right, c.bottom, 100 - c.left};
        case 180: return {100 - c.right, 100 - c.bottom, 100 - c.left, 100 - c.top};
        case 270: return {100 - c.bottom, c.left, 100 - c.top, c.right};
        default: return c;
    }
}

namespace {

// Frees the slot whatever way the turn ends.
struct SlotGuard {
    imaging::ImageTable& table;
    imaging::ImageHandle handle;
    ~SlotGuard() {
        if (handle != imaging::kNoImage) table.FreeImage(handle);
    }
};

// Raw camera files are TIFF inside too; only a file named as a TIFF is written back as one.
bool NamedTiff(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "tif" || ext == "tiff";
}

uint32_t Get32LE(std::string_view s, std::size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

// How an EPS file holds its picture, read from its own comments, so a turned
// copy is written the same way.
struct EpsLayout {
    bool found = false;  // a "%ImageData:" line we can write again
    int width = 0, height = 0, mode = 0, encoding = 0;
    bool dcs = false;      // plates inside the file or beside it
    bool preview = false;  // a screen preview behind a binary header
    bool clipped = false;  // the picture is drawn through a clipping path
};

EpsLayout ReadEpsLayout(std::string_view bytes) {
    EpsLayout layout;
    std::string_view ps = bytes;
    if (bytes.size() >= 32 && bytes.substr(0, 4) == "\xC5\xD0\xD3\xC6") {
        const uint64_t offset = Get32LE(bytes, 4), length = Get32LE(bytes, 8);
        if (offset + length > bytes.size()) return layout;
        ps = bytes.substr(offset, length);
        layout.preview = Get32LE(bytes, 24) > 0;  // a TIFF preview; we write no metafile
    }
    layout.dcs = ps.find("%%PlateFile") != std::string_view::npos || ps.find("%CyanPlate:") != std::string_view::npos;
    const std::size_t at = ps.find("%ImageData:");
    if (at == std::string_view::npos) return layout;
    const std::size_t end = std::min(ps.find_first_of("\r\n", at), ps.size());
    const std::string line(ps.substr(at + 11, end - at - 11));
    int bits = 0, pad = 0, block = 0;
    if (std::sscanf(line.c_str(), "%i %i %i %i %i %i %i", &layout.width, &layout.height, &bits, &layout.mode, &pad,
                    &block, &layout.encoding) != 7 ||
        bits != 8)
        return layout;
    // The clip is set in the procedure ahead of the data, never inside the data.
    const std::string_view code = ps.substr(0, std::min(ps.find("%%BeginBinary", at), ps.size()));
    layout.clipped = code.find("eoclip") != std::string_view::npos || code.find(" clip\n") != std::string_view::npos ||
                     code.find(" clip ") != std::string_view::npos;
    layout.found = true;
    return layout;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Opens the picture at full size, turns its pixels and writes it back in the
// format settings name, with its caption, clipping path and crop turned along.
bool RotateAndRewrite(imaging::ImagingEngine& engine, const std::string& path, const struct stat& st, int angle,
                      const std::string& history_owner, SaveSettings settings, const EpsLayout* eps, ErrorOut error) {
    // The editor's size keeps CMYK as CMYK; a full-size open would hand back RGB.
    imaging::OpenResult open = imaging::OpenImage(engine, path, imaging::SizeRequest::Editor());
    SlotGuard guard{engine.table, open.handle};
    if (open.handle == imaging::kNoImage) {
        if (open.error.code != ErrorCode::kNone) return error.Fail(open.error);
        return error.Fail(ErrorCode::kDecode, path);
    }
    // A picture whose data stopped early would be written back short of its pixels,
    // and a preview or stored thumbnail must never replace the picture itself.
    if (open.damaged || open.source != imaging::kSourceDecoder) return error.Fail(ErrorCode::kDamaged, path);
    int32_t width = 0, height = 0;
    int bits = 0;
    if (!engine.table.GetImageSize(open.handle, &width, &height, &bits)) return error.Fail(ErrorCode::kDecode, path);
    if (eps != nullptr && (width != eps->width || height != eps->height)) return error.Fail(ErrorCode::kDamaged, path);
    const int channels = bits / 8;
    if (channels != 1 && channels != 3 && channels != 4)
        return error.Fail(ErrorCode::kNotSupported, path, "only gray, RGB and CMYK pictures can be turned on disk");
    if (!imaging::RotateImage(engine.table, open.handle, angle)) return error.Fail(ErrorCode::kNoMemory, path);

    EditedPicture picture;
    picture.table = &engine.table;
    picture.handle = open.handle;
    picture.mode = channels == 1 ? kModeGray : channels == 4 ? kModeCmyk : kModeRgb;
    picture.info = open.info;
    picture.info.channels = channels;
    if (angle != 180) std::swap(picture.info.width, picture.info.height);
    const CropPercent crop =
        TurnCrop({open.info.crop_left, open.info.crop_top, open.info.crop_right, open.info.crop_bottom}, angle);
    picture.info.crop_left = crop.left;
    picture.info.crop_top = crop.top;
    picture.info.crop_right = crop.right;
    picture.info.crop_bottom = crop.bottom;
    picture.caption = open.caption;
    picture.caption.resources = metadata::TurnPathResources(open.caption.resources, angle);

    settings.folder = FolderOf(path);
    // No separation table is known for a picture that arrived as CMYK: it gets no invented profile.
    if (channels == 4 && !settings.own_profile) settings.embed_profile = false;
    SaveEnvironment env;
    env.history_owner = history_owner;
    // A hidden name of our own beside the picture, so the rename is atomic and
    // no file of the user's is ever overwritten on the way.
    const char* extension = settings.format == SaveFormat::Eps ? ".eps" : ".tif";
    std::string temp;
    for (int n = 0; n < 1000; ++n) {
        temp = settings.folder + "/.kavio-turn-" + std::to_string(::getpid()) + "-" + std::to_string(n) + extension;
        if (::access(temp.c_str(), F_OK) != 0) break;
    }
    const SaveResult saved = SaveEditedImage(temp, settings, picture, env);
    if (saved.status != SaveStatus::kSaved) {
        ::unlink(saved.path.c_str());
        return error.Fail(ErrorCode::kWrite, path, saved.error);
    }
    ::chmod(saved.path.c_str(), st.st_mode & 07777);
    if (::rename(saved.path.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(saved.path.c_str());
        return error.FailErrno(ErrorCode::kWrite, path, err);
    }
    return true;
}

}  // namespace

bool RotatePictureOnDisk(imaging::ImagingEngine& engine, const std::string& path, int angle,
                         const std::string& history_owner, ErrorOut error) {
    if (angle != 90 && angle != 180 && angle != 270)
        return error.Fail(ErrorCode::kInvalid, path, "the angle must be 90, 180 or 270");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return error.FailErrno(ErrorCode::kRead, path);
    // The write bits, not access(): a file marked read-only stays untouched even for root.
    if (!(st.st_mode & S_IWUSR) || ::access(path.c_str(), W_OK) != 0)
        return error.FailErrno(ErrorCode::kWrite, path, EACCES);

    const imaging::SniffResult sniff = imaging::FileSniff(path);
    if (sniff.type == imaging::kTypeJpeg) return imaging::RotateFileOnDisk(path, angle, error);
    SaveSettings settings;
    EpsLayout eps;
    if (sniff.type == imaging::kTypeTiff && NamedTiff(path)) {
        settings.format = SaveFormat::Tiff;
        // The writer makes one page of 8-bit samples: anything more would be lost on the way.
        const std::optional<imaging::TiffLayout> layout = imaging::ReadTiffLayout(path);
        if (!layout) return error.Fail(ErrorCode::kDamaged, path);
        if (layout->bits != 8 || layout->extra != 0 || layout->pages != 1)
            return error.Fail(ErrorCode::kNotSupported, path,
                              layout->bits != 8 ? "only TIFF files of 8-bit samples can be turned on disk; turn it on "
                                                  "screen instead"
                              : layout->extra != 0
                                  ? "a TIFF file with an alpha or extra channel cannot be turned on "
                                    "disk; turn it on screen instead"
                                  : "a TIFF file of several pages cannot be turned on disk; turn it on "
                                    "screen instead");
        // The file keeps the profile it had, or stays without one.
        settings.own_profile = layout->icc;
    } else if (sniff.type == imaging::kTypeEps) {
        std::string bytes;
        if (!platform::ReadWholeFile(path, bytes)) return error.FailErrno(ErrorCode::kRead, path);
        eps = ReadEpsLayout(bytes);
        // Plates are separate pictures (or separate files) that one write cannot turn together,
        // and a Lab picture would come back as RGB.
        if (eps.dcs || !eps.found || eps.mode == 2 || eps.mode > 4)
            return error.Fail(ErrorCode::kNotSupported, path,
                              "this EPS file cannot be written back as it is; turn it on screen instead");
        // The file keeps the profile it had, or stays without one; a profile we
        // cannot read would be lost, so that file is left as it is.
        std::string icc;
        if (!imaging::ReadEpsIccProfile(bytes, &icc))
            return error.Fail(ErrorCode::kNotSupported, path,
                              "the colour profile of this EPS file cannot be written back; turn it on screen instead");
        settings.own_profile = std::move(icc);
        settings.format = SaveFormat::Eps;
        // The data is written as it was coded; JPEG data is coded again at the highest quality.
        settings.eps_encoding = eps.encoding == 2                        ? EpsEncoding::kHex
                                : eps.encoding == 4 || eps.encoding == 5 ? EpsEncoding::kJpeg
                                                                         : EpsEncoding::kBinary;
        settings.quality_index = 0;
        settings.eps_preview = eps.preview;
        settings.eps_clip = eps.clipped;
    } else {
        return error.Fail(ErrorCode::kNotSupported, path,
                          "only JPEG, TIFF and EPS pictures can be turned on disk; turn it on screen instead");
    }
    if (!RotateAndRewrite(engine, path, st, angle, history_owner, settings,
                          settings.format == SaveFormat::Eps ? &eps : nullptr, error))
        return false;
    imaging::StampTwoSecondsLater(path, st);
    return true;
}

}  // namespace kavio::writers
