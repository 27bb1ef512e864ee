#include "writers/rotate_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "imaging/file_readers.h"
#include "imaging/jpeg_codec.h"
#include "imaging/open_image.h"
#include "imaging/resample.h"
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

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool RotateTiff(imaging::ImagingEngine& engine, const std::string& path, const struct stat& st, int angle,
                const std::string& history_owner, ErrorOut error) {
    imaging::OpenResult open = imaging::OpenImage(engine, path, imaging::SizeRequest::Full());
    SlotGuard guard{engine.table, open.handle};
    if (open.handle == imaging::kNoImage) {
        if (open.error.code != ErrorCode::kNone) return error.Fail(open.error);
        return error.Fail(ErrorCode::kDecode, path);
    }
    // A picture whose data stopped early would be written back short of its pixels.
    if (open.damaged) return error.Fail(ErrorCode::kDamaged, path);
    const int channels = open.info.channels;
    if (channels != 1 && channels != 3)
        return error.Fail(ErrorCode::kNotSupported, path, "only gray and RGB TIFF pictures can be turned on disk");
    if (!imaging::RotateImage(engine.table, open.handle, angle)) return error.Fail(ErrorCode::kNoMemory, path);

    EditedPicture picture;
    picture.table = &engine.table;
    picture.handle = open.handle;
    picture.mode = channels == 1 ? kModeGray : kModeRgb;
    picture.info = open.info;
    if (angle != 180) std::swap(picture.info.width, picture.info.height);
    const CropPercent crop =
        TurnCrop({open.info.crop_left, open.info.crop_top, open.info.crop_right, open.info.crop_bottom}, angle);
    picture.info.crop_left = crop.left;
    picture.info.crop_top = crop.top;
    picture.info.crop_right = crop.right;
    picture.info.crop_bottom = crop.bottom;
    picture.caption = open.caption;

    SaveSettings settings;
    settings.folder = FolderOf(path);
    settings.format = SaveFormat::Tiff;
    SaveEnvironment env;
    env.history_owner = history_owner;
    // A hidden name of our own beside the picture, so the rename is atomic and
    // no file of the user's is ever overwritten on the way.
    std::string temp;
    for (int n = 0; n < 1000; ++n) {
        temp = settings.folder + "/.kavio-turn-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tif";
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
    if (sniff.type != imaging::kTypeTiff || !NamedTiff(path))
        return error.Fail(ErrorCode::kNotSupported, path,
                          "only JPEG and TIFF pictures can be turned on disk; turn it on screen instead");
    if (!RotateTiff(engine, path, st, angle, history_owner, error)) return false;
    imaging::StampTwoSecondsLater(path, st);
    return true;
}

}  // namespace kavio::writers
