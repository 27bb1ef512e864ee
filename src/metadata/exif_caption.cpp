#include <optional>
#include <string>
#include <string_view>

#include "metadata/exif.h"
#include "metadata/iptc_record.h"

namespace kavio::metadata {

namespace {

// Dataset 2:103 carries the GPS line.
constexpr int kIptcGpsLine = 103;
// Camera information of this length or more was stored by an earlier open.
constexpr std::size_t kCameraInfoKept = 50;

bool IsUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        if (c < 0x80) n = 0;
        else if (c >= 0xC2 && c <= 0xDF) n = 1;
        else if ((c & 0xF0) == 0xE0) n = 2;
        else if (c >= 0xF0 && c <= 0xF4) n = 3;
        else return false;
        if (s.size() - i - 1 < n) return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

// The value is stored in the record's own character set.
std::string ForRecord(const IptcRecord& record, std::string_view exif_text) {
    const std::string utf8 = ExifTextToUtf8(exif_text);
    if (IptcIsUtf8(record)) return utf8;
    std::string cp1252;
    Utf8ToCp1252(utf8, cp1252);  // characters without a Windows form become '?'
    return cp1252;
}

}  // namespace

std::string ExifTextToUtf8(std::string_view text) { return IsUtf8(text) ? std::string(text) : Cp1252ToUtf8(text); }

bool FillCaptionFromExif(IptcRecord& record, const ExifInfo& info) {
    if (!info.has_exif) return false;
    const std::optional<std::string> camera = IptcGetField(record, kIptcCameraInfo);
    if (camera && camera->size() >= kCameraInfoKept) return false;
    bool changed = false;
    if (!info.summary.empty()) {
        IptcSetField(record, kIptcCameraInfo, ForRecord(record, info.summary));
        changed = true;
    }
    if (!info.gps_line.empty()) {
        const std::optional<std::string> reference = IptcGetField(record, kIptcGpsLine);
        if (!reference || reference->rfind("GPS:", 0) == 0) {
            IptcSetField(record, kIptcGpsLine, ForRecord(record, info.gps_line));
            changed = true;
        }
    }
    return changed;
}

bool FillCaptionFromMovie(IptcRecord& record, std::string_view user_data) {
    if (user_data.empty() || IptcCountValues(record, kIptcMovieUserData) > 0) return false;
    IptcSetField(record, kIptcMovieUserData, ForRecord(record, user_data));
    return true;
}

std::string CameraInfoForDisplay(const IptcRecord& record, const std::string& path) {
    // The whole first value: a summary may be longer than the editor's 4000-byte cut.
    std::optional<std::string_view> stored;
    IptcForEach(record.stream, [&](int rec, int dataset, std::string_view value) {
        if (rec == 2 && dataset == kIptcCameraInfo) stored = value;
        return !stored;
    });
    if (stored) return IptcValueToUtf8(record, *stored);
    ExifInfo info;
    ReadExifFile(path, info);  // an unreadable file shows as having no Exif data
    return ExifTextToUtf8(info.summary);
}

}  // namespace kavio::metadata
