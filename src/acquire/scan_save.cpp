#include "acquire/scan_save.h"

#include <sys/stat.h>

#include <cstdio>

#include "imaging/jpeg_codec.h"

namespace kavio::acquire {

std::string NextScanName(const std::string& folder, const std::string& stem, int* counter) {
    for (;; ++*counter) {
        char number[16];
        std::snprintf(number, sizeof number, "%04d", *counter);
        std::string path = folder + "/" + stem + number + ".jpg";
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return path;
    }
}

std::string SaveScannedPage(const ScannedPage& page, const ScanActions& actions, const std::string& folder,
                            int* counter, std::string* error) {
    const int quality = imaging::JpegQualityForIndex(imaging::ClampQualityIndex(actions.jpeg_quality));
    const std::string stem = actions.file_name.empty() ? std::string(kDefaultScanName) : actions.file_name;
    std::string path = NextScanName(folder, stem, counter);
    if (!imaging::SaveJpeg(path, page.rows.data(), page.width, page.height, page.channels, page.resolution, quality, {},
                           error))
        return {};
    ++*counter;
    return path;
}

}  // namespace kavio::acquire
