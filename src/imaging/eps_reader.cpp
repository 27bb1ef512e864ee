/*
 * Reads EPS files. PostScriptOf finds the PostScript section, and comment parsers give size,
 * channels, resolution, caption and ICC profile. ReadEpsImage decodes pixels by one of three
 * routes: JPEG-in-EPS files known by their Creator comment; DCS files, whose four gray plates are
 * read through ReadEpsImage again and merged into CMYK; and the %ImageData description with
 * binary, hex or Ascii85-wrapped JPEG data. ReadEpsFile reads the whole file, supplies the folder
 * for DCS 1 plates and turns Lab results into B,G,R.
 */
#include "imaging/eps_reader.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "imaging/jpeg_codec.h"
#include "imaging/resample.h"
#include "imaging/tiff_reader.h"
#include "metadata/byte_order.h"
#include "metadata/photoshop_resources.h"
#include "platform/atomic_file.h"

namespace kavio::imaging {

namespace {

// Comment searches in ReadEpsInfoBytes, the caption read and the DCS check stop at this many
// bytes, and ReadEpsInfo reads no more than this from disk.
constexpr std::size_t kInfoWindow = 65536;
constexpr int32_t kMaxSide = 65535;
// Caps the pixel count before a block is allocated: 65535 by 65535 passes kMaxSide but not this.
constexpr uint64_t kMaxPixels = 400'000'000;
// 2 GB, the most ReadWholeFile is asked for, for an EPS file or a DCS 1 plate.
constexpr uint64_t kMaxFile = uint64_t(2) << 30;

// The PostScript section: after a binary header when there is one.
std::string_view PostScriptOf(std::string_view bytes) {
    // With a binary header, the words at 4 and 8 give the section's offset and length. The length
    // is cut to what the buffer holds, and an offset past the end gives an empty view, which
    // callers treat as nothing to read.
    if (bytes.size() >= 30 && metadata::Get32(bytes, 0, false) == 0xC6D3D0C5u) {
        const uint64_t at = metadata::Get32(bytes, 4, false), len = metadata::Get32(bytes, 8, false);
        if (at >= bytes.size()) return {};
        bytes = bytes.substr(at, std::min<uint64_t>(len, bytes.size() - at));
    }
    if (bytes.substr(0, 4) != "%!PS") return {};
    return bytes;
}

// Numbers after a comment keyword, up to the end of its line (CR or LF).
int ScanInts(std::string_view text, std::size_t at, int* out, int count) {
    std::size_t end = text.find_first_of("\r\n", at);
    // Copied so the text is NUL-terminated and strtol stops at the end of this line.
    std::string line(text.substr(at, (end == std::string_view::npos ? text.size() : end) - at));
    int n = 0;
    const char* p = line.c_str();
    // strtol skips leading blanks and stops at the first non-number, so " 0 0 612 792" gives 4 and
    // " (atend)" gives 0; the clamp keeps the int cast in range.
    while (n < count) {
        char* next = nullptr;
        const long v = std::strtol(p, &next, 10);
        if (next == p) break;
        out[n++] = static_cast<int>(std::clamp<long>(v, -2000000000L, 2000000000L));
        p = next;
    }
    return n;
}

double ScanHiResWidth(std::string_view text, std::size_t at) {
    std::size_t end = text.find_first_of("\r\n", at);
    std::string line(text.substr(at, (end == std::string_view::npos ? text.size() : end) - at));
    double v[4];
    // Fewer than four numbers give 0, which ResolutionOf ignores; "0.5 0 300.5 400" gives 300.
    if (std::sscanf(line.c_str(), "%lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]) != 4) return 0;
    return v[2] - v[0];
}

struct ImageData {
    int width = 0, height = 0, bits = 0, mode = 0, pad = 0, block = 0, encoding = 0;
    std::string keyword;
    std::size_t line_end = 0;
};

bool ParseImageData(std::string_view ps, ImageData& d) {
    const std::size_t at = ps.find("%ImageData:");
    if (at == std::string_view::npos) return false;
    // A second PostScript header before it is an embedded file, not ours to read.
    const std::size_t nested = ps.find("%!PS", 1);
    if (nested != std::string_view::npos && nested < at) return false;
    // npos from a last line with no line end becomes the end of the text.
    const std::size_t end = std::min(ps.find_first_of("\r\n", at), ps.size());
    std::string line(ps.substr(at + 11, end - at - 11));
    char keyword[64] = {};
    // 11 is the length of "%ImageData:"; %i also takes 0x and leading-0 numbers. The keyword marks
    // where the data starts; quotes around it are removed, and an empty keyword makes the
    // description unusable.
    if (std::sscanf(line.c_str(), "%i %i %i %i %i %i %i %63s", &d.width, &d.height, &d.bits, &d.mode, &d.pad, &d.block,
                    &d.encoding, keyword) != 8)
        return false;
    d.keyword = keyword;
    if (d.keyword.size() >= 2 && d.keyword.front() == '"' && d.keyword.back() == '"')
        d.keyword = d.keyword.substr(1, d.keyword.size() - 2);
    d.line_end = end;
    return !d.keyword.empty();
}

double ResolutionOf(std::string_view text, int width, double fallback) {
    double res = fallback;
    int box[4];
    const std::size_t bb = text.find("%%BoundingBox:");
    // The box is in points, 72 to the inch, so a 600-pixel-wide picture in a 300-point box gives
    // 144. A HiResBoundingBox with a positive width overrides it, and the fallback stays when
    // neither gives a width; 14 and 19 are the keyword lengths.
    if (bb != std::string_view::npos && ScanInts(text, bb + 14, box, 4) == 4 && box[2] > box[0])
        res = width * 72.0 / (double(box[2]) - box[0]);
    const std::size_t hb = text.find("%%HiResBoundingBox:");
    if (hb != std::string_view::npos) {
        const double w = ScanHiResWidth(text, hb + 19);
        if (w > 0) res = width * 72.0 / w;
    }
    return res;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string HexDecode(std::string_view s, std::size_t limit) {
    std::string out;
    int high = -1;
    // Pairs of digits make bytes. Blanks and line ends are skipped, any other character ends the
    // data, output stops at limit, and an unpaired last digit is dropped.
    for (char c : s) {
        if (out.size() >= limit) break;
        const int v = HexValue(c);
        if (v < 0) {
            if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
            break;
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

std::string Ascii85Decode(std::string_view s) {
    std::string out;
    uint32_t group[5];
    int n = 0;
    // A short group of count characters is padded with 'u' (84) and gives count - 1 bytes, so
    // three characters give two bytes; a group worth more than 32 bits fails.
    auto flush = [&](int count) {
        uint64_t v = 0;
        for (int i = 0; i < 5; ++i) v = v * 85 + (i < count ? group[i] : 84);
        if (v > 0xFFFFFFFFu) return false;
        for (int i = 0; i < count - 1; ++i) out.push_back(static_cast<char>(v >> (24 - 8 * i)));
        return true;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // '~' starts the end marker. 'z' stands for four zero bytes only at the start of a group,
        // and characters outside '!'..'u', such as line ends, are skipped.
        if (c == '~') break;
        if (c == 'z' && n == 0) {
            out.append(4, '\0');
            continue;
        }
        if (c < '!' || c > 'u') continue;
        group[n++] = static_cast<uint32_t>(c - '!');
        if (n == 5) {
            // On an overflowing group, the bytes decoded so far are returned.
            if (!flush(5)) return out;
            n = 0;
        }
    }
    // A lone trailing character carries no whole byte and is dropped.
    if (n > 1) flush(n);
    return out;
}

DecodedImage DecodeJpegBytes(MemoryAccount& account, std::string jpeg, int want, ImageInfo* info) {
    ImageInfo local;
    // The JPEG is taken by value so the decoder gets a writable buffer of its own; a local
    // ImageInfo is passed when info is null.
    return DecodeJpeg(account, reinterpret_cast<uint8_t*>(jpeg.data()), jpeg.size(), want, info ? info : &local);
}

// The JPEG-in-EPS files of two pre-press creators.
bool IsJpegCreator(std::string_view head) {
    for (const char* c :
         {"Creator: Storm Technology PicturePress", "Creator: Storm PicturePress", "Creator: PhotoFlash"})
        if (head.find(c) != std::string_view::npos) return true;
    return false;
}

// One line of a comment, without its end.
std::string_view LineAt(std::string_view text, std::size_t at) {
    const std::size_t end = text.find_first_of("\r\n", at);
    return text.substr(at, (end == std::string_view::npos ? text.size() : end) - at);
}

constexpr const char* kInks[4] = {"Cyan", "Magenta", "Yellow", "Black"};

bool NamesAllInks(std::string_view ps) {
    const std::size_t pc = ps.find("%%DocumentProcessColors:");
    if (pc == std::string_view::npos) return false;
    // The line from the keyword on is searched, so all four ink names must appear on it.
    const std::string_view colours = LineAt(ps, pc);
    for (const char* ink : kInks)
        if (colours.find(ink) == std::string_view::npos) return false;
    return true;
}

// Four gray plates, each the same size, become one stored CMYK picture: a
// plate's gray is the paper left by its ink, which is the stored convention.
DecodedImage CombinePlates(MemoryAccount& account, const DecodedImage (&plates)[4]) {
    // Every plate must be decoded, single-channel and the size of the first, or nothing is made.
    // Plate c becomes channel c in Cyan, Magenta, Yellow, Black order, with no inversion.
    for (const DecodedImage& p : plates)
        if (!p.block || p.channels != 1 || p.width != plates[0].width || p.height != plates[0].height) return {};
    DecodedImage img;
    img.block = AllocPixelBlock(account, plates[0].width, plates[0].height, 4);
    if (!img.block) return {};
    img.width = plates[0].width;
    img.height = plates[0].height;
    img.channels = 4;
    for (int32_t y = 0; y < img.height; ++y) {
        uint8_t* o = img.top_row(y);
        for (int c = 0; c < 4; ++c) {
            const uint8_t* s = plates[c].top_row(y);
            for (int32_t x = 0; x < img.width; ++x) o[4 * x + c] = s[x];
        }
    }
    return img;
}

// DCS 2: "%%PlateFile: (Cyan) EPS Local offset length" for each ink, the
// plates inside this very file.
bool ReadDcs2(MemoryAccount& account, std::string_view bytes, std::string_view ps, DecodedImage (&plates)[4]) {
    for (int c = 0; c < 4; ++c) {
        // The key includes the bracketed ink, e.g. "%%PlateFile: (Cyan)", and only the text after
        // it on that line is read.
        const std::string key = std::string("%%PlateFile: (") + kInks[c] + ")";
        const std::size_t at = ps.find(key);
        if (at == std::string_view::npos) return false;
        const std::string line(LineAt(ps, at + key.size()));
        // The offset and length are the first two numbers after the name.
        uint64_t v[2];
        int found = 0;
        std::size_t i = 0;
        while (found < 2 && i < line.size()) {
            // A number counts only at the line's start or after a blank, so digits inside a word
            // are passed over: "EPS Local 4096 20000" gives offset 4096 and length 20000.
            // Accumulation stops at 2^40, and the digits left over follow a digit, so they start
            // no new number.
            if (line[i] >= '0' && line[i] <= '9' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
                std::size_t end = i;
                uint64_t n = 0;
                while (end < line.size() && line[end] >= '0' && line[end] <= '9' && n < (uint64_t(1) << 40))
                    n = n * 10 + uint64_t(line[end++] - '0');
                v[found++] = n;
                i = end;
            } else {
                ++i;
            }
        }
        // The length is compared with what is left after the offset, so offset plus length cannot
        // overflow.
        if (found < 2 || v[0] >= bytes.size() || v[1] > bytes.size() - v[0]) return false;
        const std::string_view plate = bytes.substr(v[0], v[1]);
        // A plate that is itself a DCS file would recurse without end.
        if (plate.find("%%PlateFile") != std::string_view::npos) return false;
        // No DcsPlates is passed, so a plate that names DCS 1 plates is not read either.
        plates[c] = ReadEpsImage(account, plate, 0, nullptr, nullptr);
        if (!plates[c].block) return false;
    }
    return true;
}

// DCS 1: "%%CyanPlate: name" and so on, each plate a file beside this one.
bool ReadDcs1(MemoryAccount& account, std::string_view ps, const DcsPlates& where, DecodedImage (&plates)[4]) {
    std::string names[4];
    for (int c = 0; c < 4; ++c) {
        const std::string key = std::string("%") + kInks[c] + "Plate:";
        const std::size_t at = ps.find(key);
        if (at == std::string_view::npos) return false;
        std::string name(LineAt(ps, at + key.size()));
        name.erase(0, name.find_first_not_of(" \t("));
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == ')')) name.pop_back();
        // Only the name counts: a path in the comment must not lead out of the folder.
        for (const char sep : {'/', '\\', ':'})
            if (const std::size_t cut = name.rfind(sep); cut != std::string::npos) name.erase(0, cut + 1);
        // Everything up to the last '/', '\\' or ':' has been cut, so "../x/Cyan.eps" becomes
        // "Cyan.eps"; an empty name, ".", or ".." fails the whole read.
        if (name.empty() || name == "." || name == "..") return false;
        names[c] = name;
    }
    auto read_plate = [&](int c) {
        // The name is tried as written, then upper case, then lower case. The first one that can
        // be read decides, even when its decode fails.
        std::string upper = names[c], lower = names[c];
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (const std::string& n : {names[c], upper, lower}) {
            std::string bytes;
            if (!platform::ReadWholeFile(where.folder + "/" + n, bytes, kMaxFile)) continue;
            plates[c] = ReadEpsImage(account, bytes, 0, nullptr, nullptr);
            return static_cast<bool>(plates[c].block);
        }
        return false;
    };
    // From 1 to 60 rounds. Before each round after the first, cancelled is asked, then pause runs,
    // or else one second passes.
    const int tries = std::clamp(where.tries, 1, 60);
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (attempt > 0) {
            if (where.cancelled && where.cancelled()) return false;
            if (where.pause) where.pause();
            else std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        bool all = true;
        // Plates from earlier rounds are kept, so a round reads only the missing ones, and the
        // first one that cannot be read ends the round.
        for (int c = 0; c < 4 && all; ++c) all = plates[c].block || read_plate(c);
        if (all) return true;
    }
    return false;
}

}  // namespace

bool ReadEpsInfoBytes(std::string_view bytes, ImageInfo* info, metadata::IptcRecord* caption) {
    std::string_view ps = PostScriptOf(bytes);
    if (ps.empty()) return false;
    // Only the first 64 KB of the section are searched.
    ps = ps.substr(0, std::min(ps.size(), kInfoWindow));
    ImageInfo out;
    ImageData d;
    if (ParseImageData(ps, d)) {
        out.width = d.width;
        out.height = d.height;
        const bool plates =
            ps.find("%%PlateFile") != std::string_view::npos || ps.find("%CyanPlate:") != std::string_view::npos;
        // Plate comments make it CMYK whatever the mode; mode 2 is reported as 3 channels, as
        // ReadEpsImage makes it.
        out.channels = plates ? 4 : d.mode == 2 ? 3 : d.mode;
        // 180 when no bounding box gives a resolution.
        out.resolution = ResolutionOf(ps, d.width, 180.0);
    } else {
        int box[4];
        const std::size_t bb = ps.find("%%BoundingBox:");
        // Without an %ImageData description, the bounding box in points is taken as the size in
        // pixels at 72 per inch.
        if (bb == std::string_view::npos || ScanInts(ps, bb + 14, box, 4) != 4) return false;
        // Corners are any ints a file cares to write: their difference may not fit an int.
        const int64_t width = int64_t(box[2]) - box[0];
        const int64_t height = int64_t(box[3]) - box[1];
        if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
        out.width = int32_t(width);
        out.height = int32_t(height);
        const std::size_t pc = ps.find("%%DocumentProcessColors:");
        const std::string_view colours =
            pc == std::string_view::npos ? std::string_view() : ps.substr(pc, ps.find_first_of("\r\n", pc) - pc);
        // Magenta among the process colours means 4 channels and "Red Green Blue" means 3;
        // anything else, or no such comment, means 1.
        out.channels = colours.find("Magenta") != std::string_view::npos          ? 4
                       : colours.find("Red Green Blue") != std::string_view::npos ? 3
                                                                                  : 1;
        out.resolution = 72.0;
    }
    // Checked again for the %ImageData route, whose sizes come straight from the file.
    if (out.width <= 0 || out.height <= 0 || out.width > kMaxSide || out.height > kMaxSide) return false;
    // Any other mode value, such as 0 or 5, is reported as 3 channels.
    if (out.channels != 1 && out.channels != 3 && out.channels != 4) out.channels = 3;
    if (caption) metadata::ReadEpsResourceBlock(ps, *caption);
    if (info) *info = out;
    return true;
}

bool ReadEpsInfo(const std::string& path, ImageInfo* info, metadata::IptcRecord* caption) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::string head(kInfoWindow, '\0');
    head.resize(std::fread(head.data(), 1, head.size(), f));
    // With a binary header, the first 64 KB of the PostScript section are read from its own offset
    // instead. A failed seek leaves the text empty, and ReadEpsInfoBytes then returns false.
    if (head.size() >= 30 && metadata::Get32(head, 0, false) == 0xC6D3D0C5u) {
        // Read the PostScript section's own first 64 KB, wherever it starts.
        const uint32_t at = metadata::Get32(head, 4, false), len = metadata::Get32(head, 8, false);
        std::string section(std::min<std::size_t>(len, kInfoWindow), '\0');
        if (std::fseek(f, static_cast<long>(at), SEEK_SET) != 0) section.clear();
        else section.resize(std::fread(section.data(), 1, section.size(), f));
        // The section has no binary header, so PostScriptOf takes it as plain PostScript.
        head = section;
    }
    std::fclose(f);
    return ReadEpsInfoBytes(head, info, caption);
}

DecodedImage ReadEpsImage(MemoryAccount& account, std::string_view bytes, int want, ImageInfo* info,
                          metadata::IptcRecord* caption, bool* lab, const DcsPlates* dcs) {
    // Cleared first, since only the %ImageData route sets it.
    if (lab) *lab = false;
    const std::string_view ps = PostScriptOf(bytes);
    if (ps.empty()) return {};
    if (caption) metadata::ReadEpsResourceBlock(ps.substr(0, std::min(ps.size(), kInfoWindow)), *caption);
    ImageInfo out;
    DecodedImage img;
    // Known by its Creator comment in the first 8 KB. The JPEG must start within 100 bytes after
    // "BeginBinary" and is decoded from there to the end of the section; want goes to the decoder,
    // and nothing is scaled afterwards.
    if (IsJpegCreator(ps.substr(0, std::min<std::size_t>(ps.size(), 8192)))) {
        const std::size_t bb = ps.find("BeginBinary");
        if (bb == std::string_view::npos) return {};
        const std::size_t soi = ps.find("\xFF\xD8", bb);
        if (soi == std::string_view::npos || soi - bb > 100) return {};
        img = DecodeJpegBytes(account, std::string(ps.substr(soi)), want, &out);
        if (!img.block) return {};
        out.resolution = ResolutionOf(ps, img.width, 72.0);
        if (info) *info = out;
        return img;
    }
    const std::string_view comments = ps.substr(0, std::min(ps.size(), kInfoWindow));
    // DCS 2 wins when both kinds of plate comment appear. DCS 1 needs dcs, for the folder, or
    // nothing is read.
    const bool dcs2 = comments.find("%%PlateFile:") != std::string_view::npos;
    const bool dcs1 = !dcs2 && comments.find("%CyanPlate:") != std::string_view::npos;
    if (dcs1 || dcs2) {
        if (!NamesAllInks(comments)) return {};
        DecodedImage plates[4];
        if (dcs2 ? !ReadDcs2(account, bytes, comments, plates) : !dcs || !ReadDcs1(account, comments, *dcs, plates))
            return {};
        img = CombinePlates(account, plates);
        if (!img.block) return {};
        out.width = img.width;
        out.height = img.height;
        out.channels = 4;
        // The composite's own header, not a plate's comments further on.
        out.resolution = ResolutionOf(comments.substr(0, comments.find("%%EndComments")), img.width, 72.0);
        if (IsSmallRequest(want)) ScaleBlockToFit(account, img, want);
        if (info) *info = out;
        return img;
    }
    ImageData d;
    if (!ParseImageData(ps, d)) return {};
    // Only 8-bit samples are read, whatever the mode.
    if (d.bits != 8 || d.width <= 0 || d.height <= 0 || d.width > kMaxSide || d.height > kMaxSide) return {};
    // 65535 by 65535 passes the side check but not this one.
    if (uint64_t(d.width) * uint64_t(d.height) > kMaxPixels) return {};
    int channels = 0;
    // Mode 1 is read with no pad and encoding 1, 2, 4 or 5, and mode 2 only with no pad. Modes 3
    // and 4 take pad 0 or 1 and give 3 or 4 channels; any other combination is not read.
    if (d.mode == 1 && d.pad == 0 && (d.encoding == 1 || d.encoding == 2 || d.encoding == 4 || d.encoding == 5))
        channels = 1;
    else if (d.mode == 2 && d.pad == 0) channels = 3;
    else if ((d.mode == 3 || d.mode == 4) && (d.pad == 0 || d.pad == 1)) channels = d.mode == 3 ? 3 : 4;
    if (!channels) return {};
    // The data follows the first BeginBinary after the description, then the keyword's line. A CR
    // LF pair or a single CR or LF ending that line is skipped, so after "beginimage\r\n" the data
    // starts past the \n.
    const std::size_t binary = ps.find("BeginBinary", d.line_end);
    if (binary == std::string_view::npos) return {};
    const std::size_t key = ps.find(d.keyword, binary);
    if (key == std::string_view::npos) return {};
    std::size_t start = ps.find_first_of("\r\n", key + d.keyword.size());
    if (start == std::string_view::npos) return {};
    start += (ps[start] == '\r' && start + 1 < ps.size() && ps[start + 1] == '\n') ? 2 : 1;
    std::string_view data = ps.substr(start);
    out.resolution = ResolutionOf(ps.substr(0, std::min(ps.size(), kInfoWindow)), d.width, 72.0);

    // Read as Ascii85 text around a JPEG: mode and pad play no part here, and the decoder's size
    // and channel count are reported.
    if (d.encoding == 4 || d.encoding == 5) {
        img = DecodeJpegBytes(account, Ascii85Decode(data), want, nullptr);
        if (!img.block) return {};
        if (img.channels == 4)
            for (int32_t y = 0; y < img.height; ++y)  // ink amounts back to the stored convention
                for (std::size_t i = 0; i < std::size_t(img.width) * 4; ++i)
                    img.top_row(y)[i] = 255 - img.top_row(y)[i];
        out.width = img.width;
        out.height = img.height;
        out.channels = img.channels;
        if (info) *info = out;
        return img;
    }
    // Interleaved rows keep each pixel's samples together; otherwise a row holds each channel's
    // width samples in turn. Pad 1 adds one more plane, counted in the row length but never read,
    // so a 100-wide CMYK row with pad 1 is 500 bytes.
    const bool interleaved = d.pad == 0 && d.block == 1 && channels > 1;
    const int planes = channels == 1 ? 1 : d.pad == 1 ? channels + 1 : channels;
    const std::size_t row_bytes = std::size_t(d.width) * std::size_t(planes);
    std::string decoded;
    if (d.encoding == 2) {
        // Decoded no further than the bytes the picture needs.
        decoded = HexDecode(data, row_bytes * std::size_t(d.height));
        data = decoded;
    } else if (d.encoding != 1) {
        return {};
    }
    // Only the rows the data holds are made.
    const int32_t rows = static_cast<int32_t>(std::min<std::size_t>(std::size_t(d.height), data.size() / row_bytes));
    // A partial last row is dropped: 10,000 bytes of 300-byte rows make 33 rows, and less than one
    // row gives nothing.
    if (rows <= 0) return {};
    img.block = AllocPixelBlock(account, d.width, rows, channels);
    if (!img.block) return {};
    img.width = d.width;
    img.height = rows;
    img.channels = channels;
    const std::size_t w = std::size_t(d.width);
    for (int32_t y = 0; y < rows; ++y) {
        const auto* s = reinterpret_cast<const uint8_t*>(data.data()) + row_bytes * std::size_t(y);
        uint8_t* o = img.top_row(y);
        for (std::size_t x = 0; x < w; ++x) {
            // Channel c of pixel x from this row, in either layout.
            auto sample = [&](int c) { return interleaved ? s[x * channels + c] : s[std::size_t(c) * w + x]; };
            if (channels == 1) {
                o[x] = sample(0);
            } else if (d.mode == 2) {
                o[3 * x] = sample(0);
                // a and b are stored offset by 128; flipping the top bit makes them two's
                // complement, so 0x90 reads as 16 and 0x70 as -16 through int8_t.
                o[3 * x + 1] = static_cast<uint8_t>(sample(1) ^ 0x80);
                o[3 * x + 2] = static_cast<uint8_t>(sample(2) ^ 0x80);
            } else if (channels == 3) {
                // R, G, B data is stored reversed as B, G, R.
                o[3 * x] = sample(2);
                o[3 * x + 1] = sample(1);
                o[3 * x + 2] = sample(0);
            } else {
                // CMYK samples are inverted to the stored convention.
                for (int c = 0; c < 4; ++c) o[4 * x + c] = static_cast<uint8_t>(255 - sample(c));
            }
        }
    }
    if (lab) *lab = d.mode == 2;
    out.width = img.width;
    out.height = img.height;
    out.channels = channels;
    // info reports the decoded size, since out was filled before this scaling.
    if (IsSmallRequest(want)) ScaleBlockToFit(account, img, want);
    if (info) *info = out;
    return img;
}

DecodedImage ReadEpsFile(MemoryAccount& account, const std::string& path, int want, ImageInfo* info,
                         metadata::IptcRecord* caption, const DcsPlates* wait) {
    std::string bytes;
    if (!platform::ReadWholeFile(path, bytes, kMaxFile)) return {};
    // A copy of wait, or one try by default, with the folder taken from path: no slash gives "."
    // and a file in the root gives "/".
    DcsPlates plates = wait ? *wait : DcsPlates{};
    const std::size_t slash = path.rfind('/');
    plates.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    bool lab = false;
    DecodedImage img = ReadEpsImage(account, bytes, want, info, caption, &lab, &plates);
    // Converted in place to B,G,R; a and b are read back as signed bytes, which the XOR in
    // ReadEpsImage made them.
    if (img.block && lab) {
        for (int32_t y = 0; y < img.height; ++y) {
            uint8_t* p = img.top_row(y);
            for (int32_t x = 0; x < img.width; ++x, p += 3)
                LabToBgr(p[0], static_cast<int8_t>(p[1]), static_cast<int8_t>(p[2]), p);
        }
    }
    return img;
}

bool ReadEpsIccProfile(std::string_view bytes, std::string* icc) {
    icc->clear();
    std::string_view ps = PostScriptOf(bytes);
    // Binary picture data could hold the keyword by chance: only the code ahead of it is looked at.
    ps = ps.substr(0, std::min(ps.find("%%BeginBinary"), ps.size()));
    constexpr std::string_view kBegin = "%%BeginICCProfile:", kEnd = "%%EndICCProfile";
    std::size_t at = 0;
    // Only a keyword at the start of a line counts, and the search goes on one past each other
    // hit. No hit returns true with icc empty.
    for (;; ++at) {
        at = ps.find(kBegin, at);
        if (at == std::string_view::npos) return true;
        if (at == 0 || ps[at - 1] == '\n' || ps[at - 1] == '\r') break;
    }
    // npos becomes the end of the text.
    auto line_end = [&](std::size_t from) { return std::min(ps.find_first_of("\r\n", from), ps.size()); };
    std::size_t end = line_end(at);
    // "(name) count [type]": the type is Hex when left out; Binary and ASCII data are not read here.
    const std::string_view header = ps.substr(at + kBegin.size(), end - at - kBegin.size());
    // Words are counted after the last ')', so a name with blanks is skipped. "(name) 3144" is one
    // word and "(name) 3144 Hex" is two, while "(name) 3144 Binary" fails.
    const std::size_t close = header.rfind(')');
    std::string_view rest = header.substr(close == std::string_view::npos ? 0 : close + 1);
    std::vector<std::string_view> words;
    for (std::size_t i = 0; i < rest.size();) {
        const std::size_t w = rest.find_first_not_of(" \t", i);
        if (w == std::string_view::npos) break;
        const std::size_t e = std::min(rest.find_first_of(" \t", w), rest.size());
        words.push_back(rest.substr(w, e - w));
        i = e;
    }
    if (words.size() > 2 || (words.size() == 2 && words[1] != "Hex")) return false;
    std::string out;
    int high = -1;
    for (;;) {
        std::size_t start = end;
        // One CR, then one LF, is skipped between lines; running out of text before the end line
        // fails.
        if (start < ps.size() && ps[start] == '\r') ++start;
        if (start < ps.size() && ps[start] == '\n') ++start;
        if (start >= ps.size()) return false;
        end = line_end(start);
        const std::string_view line = ps.substr(start, end - start);
        if (line.starts_with(kEnd)) break;
        // Each data line must start with '%' and hold only hex digits, blanks and tabs. A byte's
        // two digits may fall on two lines, since high carries over.
        if (line.empty() || line[0] != '%') return false;
        for (char c : line.substr(1)) {
            if (c == ' ' || c == '\t') continue;
            const int digit = HexValue(c);
            if (digit < 0) return false;
            if (high < 0) {
                high = digit;
            } else {
                out.push_back(static_cast<char>(high << 4 | digit));
                high = -1;
            }
        }
    }
    // An odd digit left over, or a profile with no bytes, fails.
    if (high >= 0 || out.empty()) return false;
    *icc = std::move(out);
    return true;
}

}  // namespace kavio::imaging
