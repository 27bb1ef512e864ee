/*
 * Lays out the fixed-size drop record and writes it to a file. BuildDropRecord starts from a
 * zeroed buffer and fills it at the drop_offsets positions. Numbers go in as little-endian 32-bit
 * values through PutLe32, and texts as NUL-terminated strings through PutText. The laid-out text
 * is converted by ConvertDropText when asked, then cut to capacity. CroppedHundredthsMm gives the
 * printed size of the cropped area. DropFolder finds a per-user folder, checking its owner and
 * mode, and WriteDropFile replaces the file through the atomic file helper.
 */
#include "output/drop_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "metadata/text_template.h"
#include "platform/atomic_file.h"

namespace kavio::output {

namespace {

void PutLe32(std::string& b, std::size_t at, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

// A NUL-terminated text in a field of `size` bytes, cut to leave the NUL.
void PutText(std::string& b, std::size_t at, std::size_t size, std::string_view text) {
    // The buffer is already zeroed, so the byte after the copy is the NUL; a 36-byte field holds
    // at most 35 characters.
    const std::string_view cut = text.substr(0, std::min(text.size(), size - 1));
    std::memcpy(b.data() + at, cut.data(), cut.size());
}

std::size_t Utf8Cut(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s.size();
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

std::int32_t Hundredths(double percent) {
    const double v = percent * 100.0;
    // Zero, negative and NaN percentages give 0, and huge values saturate; 12.5 percent is stored
    // as 1250.
    if (!(v > 0)) return 0;
    return v >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(v);
}

double UsableResolution(double resolution) { return resolution > 0 ? resolution : 72.0; }

}  // namespace

std::string DropText(const metadata::IptcRecord& caption, std::optional<std::string_view> drop_template,
                     const std::string& file_name) {
    metadata::TemplateContext context;
    context.file_name = file_name;
    return metadata::ExpandTextTemplate(caption, drop_template, context);
}

std::string ConvertDropText(std::string_view text, bool utf8) {
    std::string windows;
    if (utf8) metadata::Utf8ToCp1252(text, windows);
    else windows.assign(text);
    std::string out;
    out.reserve(windows.size() + 16);
    // Each CR LF or LF CR pair becomes one CR LF, while two equal line ends in a row, such as LF
    // LF, give two.
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const char c = windows[i];
        if (c == '\r' || c == '\n') {
            // A pair of different line-end characters is one line end.
            const char other = c == '\r' ? '\n' : '\r';
            if (i + 1 < windows.size() && windows[i + 1] == other) ++i;
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::int32_t CroppedHundredthsMm(int pixels, double from_percent, double to_percent, double resolution, bool direct) {
    // For example, 3000 pixels cropped from 10 to 60 percent is 1500 pixels. At 300 ppi that gives
    // 1500 * 2540 / 300 = 12700, which is 127 mm. A direct drop first truncates a count such as
    // 1500.6 to 1500.
    double count = (to_percent - from_percent) / 100.0 * pixels;
    if (direct) count = std::trunc(count);
    const double v = std::round(count * 2540.0 / UsableResolution(resolution));
    // NaN or out-of-range results give 0 instead of an undefined conversion to int.
    if (!(v > -2147483648.0) || !(v < 2147483647.0)) return 0;
    return static_cast<std::int32_t>(v);
}

std::string BuildDropRecord(const DropPicture& picture, const metadata::IptcRecord& caption, std::string_view text,
                            const DropOptions& options) {
    namespace off = drop_offsets;
    // Fields that are not written, such as kReserved, kTail and the unused part of the text area,
    // stay zero.
    std::string b(kDropRecordSize, '\0');
    if (options.direct) PutText(b, off::kMarker, 36, kDropMarker);
    PutLe32(b, off::kVersion, kDropRecordVersion);
    PutText(b, off::kPlacePath, 256, options.place_path.empty() ? picture.path : options.place_path);
    PutText(b, off::kOwner, 32, options.owner);
    PutText(b, off::kImagePath, 256, picture.path);
    PutText(b, off::kImagePath2, 256, picture.path);
    PutLe32(b, off::kWidth, picture.width);
    PutLe32(b, off::kHeight, picture.height);
    PutLe32(b, off::kCropLeft, Hundredths(picture.crop[0]));
    PutLe32(b, off::kCropTop, Hundredths(picture.crop[1]));
    PutLe32(b, off::kCropRight, Hundredths(picture.crop[2]));
    PutLe32(b, off::kCropBottom, Hundredths(picture.crop[3]));
    PutLe32(b, off::kCroppedWidth,
            CroppedHundredthsMm(picture.width, picture.crop[0], picture.crop[2], picture.resolution, options.direct));
    PutLe32(b, off::kCroppedHeight,
            CroppedHundredthsMm(picture.height, picture.crop[1], picture.crop[3], picture.resolution, options.direct));
    // Stored in hundredths, so 300 ppi becomes 30000, and a missing resolution becomes 7200.
    PutLe32(b, off::kResolution, static_cast<std::int32_t>(std::lround(UsableResolution(picture.resolution) * 100)));

    // The length is that of the text as it is finally stored: converted, then cut.
    const bool utf8 = metadata::IptcIsUtf8(caption);
    // Converted text is single-byte Windows-1252, so only text left as UTF-8 needs the
    // character-boundary cut.
    std::string stored = options.convert_text ? ConvertDropText(text, utf8) : std::string(text);
    const bool stays_utf8 = utf8 && !options.convert_text;
    stored.resize(stays_utf8 ? Utf8Cut(stored, kDropTextCapacity) : std::min(stored.size(), kDropTextCapacity));
    // At most 3999 bytes, so text starting at 912 ends by 4910, and byte 4911 stays zero before
    // kUniqueId at 4912.
    PutLe32(b, off::kTextLength, static_cast<std::int32_t>(stored.size()));
    std::memcpy(b.data() + off::kText, stored.data(), stored.size());

    // Caption fields 187 and 188 fill the two identifier fields; a missing field leaves its field
    // empty.
    PutText(b, off::kUniqueId, 128, metadata::IptcGetField(caption, 187).value_or(""));
    PutText(b, off::kOwnerId, 128, metadata::IptcGetField(caption, 188).value_or(""));
    return b;
}

std::optional<std::string> DropFolder(std::string* error) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset runtime directory, or one that is not an absolute path, falls back to a per-uid
    // folder under /tmp.
    const std::string folder = runtime != nullptr && runtime[0] == '/' ? std::string(runtime) + "/kavio"
                                                                       : "/tmp/kavio-" + std::to_string(::getuid());
    // An existing folder is accepted here and then checked below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = folder + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    // Another user's folder (or a link planted in /tmp) must not receive our files.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0) {
        if (error) *error = folder + ": not a private folder of this user";
        return std::nullopt;
    }
    return folder;
}

bool WriteDropFile(const std::string& path, std::string_view record, std::string* error) {
    return platform::ReplaceFileContents(path, record, {.keep_xattrs = false}, error);
}

}  // namespace kavio::output
