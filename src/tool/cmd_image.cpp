// Image engine commands: thumbnails, picture information and on-disk rotation.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_types.h"
#include "core/error_text.h"
#include "imaging/file_readers.h"
#include "imaging/jpeg_codec.h"
#include "imaging/open_image.h"
#include "platform/atomic_file.h"
#include "tool/command.h"
#include "tool/text_pages.h"
#include "tool/tool_text.h"

namespace {

using namespace kavio::imaging;

// Unknown source codes print as "none".
const char* SourceName(int source) {
    switch (source) {
        case kSourceAppendedBlock: return "appended-block";
        case kSourceForkThumbnail: return "fork-thumbnail";
        case kSourceForkPict: return "fork-pict";
        case kSourceDecoder: return "decoder";
        case kSourceEpsPreview: return "eps-preview";
        default: return "none";
    }
}

// Thumbnails can always be made again, so they are written without waiting
// for the disk: a temporary file beside the target, renamed over it.
kavio::Status WriteThumbnail(const std::string& target, const std::string& bytes) {
    kavio::platform::ReplaceOptions options;
    options.keep_xattrs = false;
    options.sync = false;
    return kavio::platform::ReplaceFile(target, bytes, options);
}

// The thumbnail holds JPEG bytes whatever the source was, so its name says so:
// "scan.tif" gives "scan.jpg".
std::string ThumbnailName(const std::string& path) {
    // Only the last path part is kept, and only its last extension is removed: "a.b.tif" gives
    // "a.b.jpg". A leading dot is not an extension, so ".x" gives ".x.jpg".
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name + ".jpg";
}

// A text file opens as a drawn page; the drawer is loaded the first time one comes.
void UseTextPages(ImagingEngine& engine, const std::string& path) {
    // Once loaded, the drawer serves every later text file. After a failed load, the next text
    // file tries again.
    if (engine.text_page || !kavio::tool::IsTextFile(path)) return;
    std::string error;
    engine.text_page = kavio::tool::LoadTextPages(&error);
    if (!engine.text_page) std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
}

int Thumb(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    int size = 200;
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--size" && i + 1 < args.size()) {
            // A size that is not a number reads as 0 and is refused below. Any word other than
            // these two options, even one starting with '-', is taken as a file.
            size = std::atoi(args[++i].c_str());
        } else if (args[i] == "--out" && i + 1 < args.size()) {
            out = args[++i];
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.empty() || out.empty() || size < 1 || size > 999) {
        std::fprintf(stderr, "usage: kavio-tool thumb FILE... --size N --out DIR   (N 1..999)\n");
        return 2;
    }
    if (!kavio::platform::MakeFolders(out)) {
        kavio::tool::PrintError(kavio::Error::FromErrno(kavio::ErrorCode::kCreateFolder, out));
        return 1;
    }
    ImagingEngine engine;
    int failed = 0;
    for (const std::string& file : files) {
        UseTextPages(engine, file);
        // Each picture is opened already scaled to fit the requested longest side.
        OpenResult r = OpenImage(engine, file, SizeRequest::LongestSide(size));
        if (r.handle < 0) {
            std::printf("%s: cannot open: %s\n", file.c_str(), kavio::core::ErrorText(r.error).c_str());
            ++failed;
            continue;
        }
        std::string jpeg;
        int32_t w = 0, h = 0;
        int bits = 0;
        // The thumbnail's own size, printed when the file is written.
        engine.table.GetImageSize(r.handle, &w, &h, &bits);
        const std::string target = out + "/" + ThumbnailName(file);
        // Starts as a failure, so a picture that cannot be encoded reports this text.
        kavio::Status written(kavio::ErrorCode::kInvalid, target, "the picture cannot be encoded as JPEG");
        if (EncodeJpegToMemory(engine.table, r.handle, 90, r.info.resolution, &jpeg))
            written = WriteThumbnail(target, jpeg);
        if (!written) {
            std::printf("%s: %s\n", file.c_str(), kavio::core::ErrorText(written.error()).c_str());
            ++failed;
            continue;
        }
        std::printf("%s: %dx%d source %d (%s)%s\n", file.c_str(), w, h, r.source, SourceName(r.source),
                    r.damaged ? " damaged" : "");
    }
    // One failed file gives status 1, but every other file is still made.
    return failed ? 1 : 0;
}

int Info(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: kavio-tool info FILE\n");
        return 2;
    }
    ImagingEngine engine;
    // The sniffed type is printed even when the picture cannot be opened.
    const SniffResult sn = FileSniff(args[0]);
    UseTextPages(engine, args[0]);
    OpenResult r = OpenImage(engine, args[0], SizeRequest::Full());
    std::printf("type: %s\n", kavio::core::FileTypeText(sn.type).c_str());
    if (r.handle < 0) {
        std::printf("cannot open\n");
        kavio::tool::PrintError(r.error);
        return 1;
    }
    const ImageInfo& i = r.info;
    std::printf("width: %d\nheight: %d\nchannels: %d\nresolution: %.2f\nrotation: %.1f\n", i.width, i.height,
                i.channels, i.resolution, i.rotation);
    std::printf("crop: %.3f %.3f %.3f %.3f\nsource: %d (%s)\n", i.crop_left, i.crop_top, i.crop_right, i.crop_bottom,
                r.source, SourceName(r.source));
    // Only a file whose data stopped early gets the line, so scripts see it.
    if (r.damaged) std::printf("damaged: yes\n");
    return 0;
}

int Rotate(const std::vector<std::string>& args) {
    // Only 90, 180 or 270 are accepted. atoi also reads "90x" as 90.
    const int angle = args.size() == 2 ? std::atoi(args[1].c_str()) : 0;
    if (args.size() != 2 || (angle != 90 && angle != 180 && angle != 270)) {
        std::fprintf(stderr, "usage: kavio-tool rotate FILE 90|180|270   (counter-clockwise)\n");
        return 2;
    }
    kavio::Error error;
    if (!RotateFileOnDisk(args[0], angle, &error)) {
        kavio::tool::PrintError(error);
        return 1;
    }
    return 0;
}

}  // namespace

KAVIO_TOOL_COMMAND(thumb, "thumb", "thumb FILE... --size N --out DIR   JPEG thumbnails (quality 90) named NAME.jpg",
                   Thumb);
KAVIO_TOOL_COMMAND(info, "info",
                   "info FILE   picture size, channels, resolution, rotation, crop and type (and \"damaged: yes\" for "
                   "data that stops early)",
                   Info);
KAVIO_TOOL_COMMAND(rotate, "rotate", "rotate FILE 90|180|270   turn a JPEG on disk without recompressing", Rotate);
