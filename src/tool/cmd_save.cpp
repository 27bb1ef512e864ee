// save: writes a picture as JPEG, TIFF or EPS through the editor's save
// pipeline, with its caption, thumbnail and colour conversion.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "colour/convert.h"
#include "core/startup.h"
#include "imaging/open_image.h"
#include "tool/command.h"
#include "writers/save_image.h"

namespace {

using namespace kavio::writers;

// SaveCommand takes IN and OUT as its first two arguments and reads the options after them into
// SaveSettings and a gray flag. It then opens IN through the imaging engine and wraps the handle
// in an EditedPicture, whose mode comes from the picture's bit depth. SaveEditedImage does the
// writing, with the working folder and the replace permission passed in a SaveEnvironment. Its
// status sets the exit code: 0 when saved, 3 when an existing file needs --replace, 1 for an
// invalid name, an unopenable or damaged input, or a failed write, and 2 for command-line
// mistakes.
const char* const kUsage =
    "usage: kavio-tool save IN OUT --format jpeg|tiff|eps [--colour rgb|gray|lab|cmyk:TABLE] [--quality 0..5]\n"
    "                       [--eps-encoding binary|hex|jpeg] [--preview] [--clip] [--replace] [--work DIR]\n"
    "  the extension of OUT follows the format; an existing file is replaced only with --replace\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int SaveCommand(const std::vector<std::string>& args) {
    // IN and OUT are positional and must come first, so option parsing starts at index 2.
    if (args.size() < 2) return Usage();
    SaveSettings settings;
    std::string colour = "rgb", work, format;
    bool replace = false, preview = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--format" && has_value) format = args[++i];
        else if (a == "--colour" && has_value) colour = args[++i];
        else if (a == "--work" && has_value) work = args[++i];
        else if (a == "--quality" && has_value) {
            char* end = nullptr;
            const long q = std::strtol(args[++i].c_str(), &end, 10);
            // *end rejects trailing text such as "3x". An empty value leaves end at the terminator
            // and passes as 0.
            if (*end || q < 0 || q > 5) return Usage();
            settings.quality_index = static_cast<int>(q);
        } else if (a == "--eps-encoding" && has_value) {
            const std::string& e = args[++i];
            if (e == "binary") settings.eps_encoding = EpsEncoding::kBinary;
            else if (e == "hex") settings.eps_encoding = EpsEncoding::kHex;
            else if (e == "jpeg") settings.eps_encoding = EpsEncoding::kJpeg;
            else return Usage();
        } else if (a == "--preview") preview = true;
        else if (a == "--clip") settings.eps_clip = true;
        else if (a == "--replace") replace = true;
        else return Usage();
    }
    // Without --format, format stays empty and the command ends in Usage. "jpg" and "tif" are
    // accepted as the same formats as "jpeg" and "tiff".
    if (format == "jpeg" || format == "jpg") settings.format = SaveFormat::Jpeg;
    else if (format == "tiff" || format == "tif") settings.format = SaveFormat::Tiff;
    else if (format == "eps") settings.format = SaveFormat::Eps;
    else return Usage();
    // The preview flag is recorded whatever the format.
    settings.eps_preview = preview;
    bool gray = false;
    // "gray" leaves colour_format at its default and sets curves.gray instead. For "cmyk:TABLE"
    // the text after the five-character prefix becomes the separation table, so "cmyk:press" gives
    // "press", while "cmyk:" alone fails the size check.
    if (colour == "rgb") settings.colour_format = kColourRgb;
    else if (colour == "lab") settings.colour_format = kColourLab;
    else if (colour == "gray") gray = true;
    else if (colour.rfind("cmyk:", 0) == 0 && colour.size() > 5) {
        settings.colour_format = kColourCmykFirst;
        settings.separation_table = colour.substr(5);
    } else return Usage();
    if (work.empty()) {
        char cwd[4096];
        work = kavio::core::ChooseWorkFolder(::getcwd(cwd, sizeof cwd) ? cwd : ".", kavio::core::DefaultDataFolder());
    }

    kavio::imaging::ImagingEngine engine;
    kavio::imaging::OpenResult opened = kavio::imaging::OpenImage(engine, args[0], 1000);  // CMYK stays CMYK
    if (opened.handle == kavio::imaging::kNoImage) {
        std::fprintf(stderr, "save: cannot open %s\n", args[0].c_str());
        return 1;
    }
    // A picture that opened but is marked damaged is refused as a source.
    if (opened.damaged) {
        std::fprintf(stderr, "save: %s is damaged; it is not saved from\n", args[0].c_str());
        return 1;
    }
    int bits = 0;
    // Only the bit depth is wanted, so width and height are passed as null.
    engine.table.GetImageSize(opened.handle, nullptr, nullptr, &bits);
    EditedPicture picture;
    picture.table = &engine.table;
    picture.handle = opened.handle;
    // 8 bits gives gray, 32 gives CMYK, and any other depth, for example 24, gives RGB.
    picture.mode = bits == 8 ? kModeGray : bits == 32 ? kModeCmyk : kModeRgb;
    picture.info = opened.info;
    picture.caption = opened.caption;
    picture.curves.gray = gray;
    SaveEnvironment env;
    env.work_folder = work;
    env.replace_confirmed = replace;
    const SaveResult r = SaveEditedImage(args[1], settings, picture, env);
    // kFailed breaks out to the shared error report below, as does any status this switch does not
    // list.
    switch (r.status) {
        case SaveStatus::kSaved: std::printf("%s\n", r.path.c_str()); return 0;
        // Exit code 3 sets an existing file that needs --replace apart from real failures.
        case SaveStatus::kNeedsConfirmation:
            std::fprintf(stderr, "save: %s %s\n%s (give --replace)\n", r.path.c_str(), kAlreadyExistsText,
                         kReplaceQuestion);
            return 3;
        case SaveStatus::kInvalidName:
            std::fprintf(stderr, "save: %s %s\n", r.path.c_str(), kNotValidNameText);
            return 1;
        case SaveStatus::kFailed: break;
    }
    std::fprintf(stderr, "save: %s: %s\n%s\n", r.path.c_str(), r.error.c_str(), kSaveFailedText);
    return 1;
}

}  // namespace

// Registers SaveCommand under the name "save" together with its help text.
KAVIO_TOOL_COMMAND(save, "save",
                   "save IN OUT --format jpeg|tiff|eps [--colour rgb|gray|lab|cmyk:TABLE] [--quality N] "
                   "[--eps-encoding binary|hex|jpeg] [--preview] [--clip] [--replace]   "
                   "save as the editor does",
                   SaveCommand);
