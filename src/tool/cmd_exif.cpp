// kavio-tool exif: the camera information summary and GPS line of a JPEG, as
// the caption of an opened file would receive them.
#include <cstdio>
#include <string>
#include <vector>

#include "metadata/exif.h"
#include "platform/atomic_file.h"
#include "tool/command.h"

namespace kavio::tool {
namespace {

// Terminal output: UTF-8 and plain line feeds.
std::string ForTerminal(const std::string& text) {
    // The text goes through ExifTextToUtf8 first, and only then are the carriage returns dropped.
    const std::string out = metadata::ExifTextToUtf8(text);
    std::string lines;
    // Every carriage return is dropped, so "a\r\nb" becomes "a\nb".
    for (char c : out)
        if (c != '\r') lines += c;
    // A final line feed is added only to non-empty text, so an empty summary prints nothing.
    if (!lines.empty() && lines.back() != '\n') lines += '\n';
    return lines;
}

int RunExif(const std::vector<std::string>& args) {
    std::string path, thumbnail_path;
    // The first word that does not start with '-' is the file. A second file, any other option, or
    // a "--thumbnail" with no value after it ends the command with status 2.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--thumbnail" && i + 1 < args.size()) {
            thumbnail_path = args[++i];
        } else if (path.empty() && !args[i].empty() && args[i][0] != '-') {
            path = args[i];
        } else {
            std::fprintf(stderr, "kavio-tool exif: unexpected argument '%s'\n", args[i].c_str());
            return 2;
        }
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: kavio-tool exif FILE [--thumbnail OUT.jpg]\n");
        return 2;
    }
    metadata::ExifInfo info;
    std::string error;
    // When the Exif data cannot be read, nothing goes to standard output and the status is 1.
    if (!metadata::ReadExifFile(path, info, &error)) {
        std::fprintf(stderr, "kavio-tool exif: %s\n", error.c_str());
        return 1;
    }
    std::fputs(ForTerminal(info.summary).c_str(), stdout);
    if (!info.gps_line.empty()) std::fputs(ForTerminal(info.gps_line).c_str(), stdout);
    // Damaged data is only a warning: the summary shown up to the fault still counts as success.
    if (info.damaged)
        std::fprintf(stderr, "kavio-tool exif: %s: the Exif data is damaged; shown up to the fault\n", path.c_str());
    if (!thumbnail_path.empty()) {
        // Asking for a thumbnail that the file lacks gives status 1, even though the summary was
        // already printed.
        if (info.thumbnail.empty()) {
            std::fprintf(stderr, "kavio-tool exif: %s: no embedded thumbnail\n", path.c_str());
            return 1;
        }
        // The thumbnail bytes are written through ReplaceFileContents with default options.
        if (!platform::ReplaceFileContents(thumbnail_path, info.thumbnail, {}, &error)) {
            std::fprintf(stderr, "kavio-tool exif: %s: %s\n", thumbnail_path.c_str(), error.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

KAVIO_TOOL_COMMAND(exif, "exif", "exif FILE [--thumbnail OUT.jpg]   camera information and GPS line", RunExif);

}  // namespace kavio::tool
