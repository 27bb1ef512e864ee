/*
 * Writes a picture as an Encapsulated PostScript file. WriteEpsFile builds the DSC header comments
 * and a PostScript procedure named beginimage, then streams the pixel rows after it as hex, binary
 * or ASCII85-wrapped JPEG data, and closes with a trailer. Rows come through a RowBandFn callback
 * in top-down order; the pointer overload wraps a bottom-up buffer into one. ScreenSetup,
 * ColourSpace, Decode and ImageProcedure assemble the PostScript text from the job's channels, Lab
 * flag and encoding, while ParseClipPath feeds both the PostScript clip and the preview's mask.
 * When a preview or a tail is present, a 30-byte binary header is reserved first and patched with
 * pwrite once the lengths are known, as is the %%BeginBinary count.
 */
#include "writers/eps_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imaging/image_table.h"
#include "imaging/jpeg_codec.h"
#include "imaging/polygon_fill.h"
#include "imaging/resample.h"
#include "metadata/byte_order.h"
#include "metadata/photoshop_resources.h"
#include "platform/atomic_file.h"
#include "writers/tiff_writer.h"

namespace kavio::writers {

namespace {

// The binary header is seven 32-bit fields followed by two bytes written as FF FF: 7 x 4 + 2 = 30.
constexpr std::size_t kBinaryHeaderSize = 30;
// Width of the blank space reserved after %%BeginBinary for the data byte count, which is filled
// in later; a count needing more digits fails the write.
constexpr std::size_t kCountDigits = 10;
const char* const kUnreadRows = "the picture's rows could not be read";
// Previews above this many pixels are shrunk to about a megapixel.
constexpr double kMaxPreviewPixels = 1232896;
constexpr double kPreviewTarget = 1048576;

// snprintf into a 512-byte buffer: output longer than 511 characters is cut at 511, and a negative
// return gives an empty string.
std::string Format(const char* fmt, auto... args) {
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, fmt, args...);
    return std::string(buf, static_cast<std::size_t>(std::clamp(n, 0, int(sizeof buf) - 1)));
}

// The title is the file's name; control characters would end the comment line.
std::string TitleOf(const std::string& path) {
    // Keeps everything after the last slash, or the whole path when it has none; for example
    // "/tmp/a.eps" gives "a.eps".
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '_';
    return name;
}

const char* const kDefaultInkSpot =
    "{abs exch abs 2 copy add .75 le\n{dup mul exch dup mul add 1 exch sub}\n{2 copy add 1.23 le\n"
    "{.85 mul add 1 exch sub}\n{1 sub dup mul exch 1 sub dup mul add 1 sub}\nifelse} ifelse}\nbind";

// Spot function for the gray screen; it is pushed after frequency and angle and before the
// accuracy flag, the order setscreen2 takes its arguments in.
const char* const kRoundDot =
    "{abs exch abs 2 copy add 1 le\n{dup mul exch dup mul add 1 exch sub}\n"
    "{1 sub dup mul exch 1 sub dup mul add 1 sub}\nifelse}\nbind\n";

// setscreen2 takes frequency, angle, spot procedure and the accurate-screens flag. Level 2 packs
// them into a type 1 halftone dictionary through maketype1. Level 1 hands the flag to
// setaccuratescreens when that operator exists, otherwise pops it, then calls setscreen. It tests
// level2, so ImageProcedure defines level2 before this text.
const char* const kSetScreen2 =
    "/maketype1 {\n5 dict begin\n/HalftoneType 1 def\n/AccurateScreens exch def\n/SpotFunction exch def\n"
    "/Angle exch def\n/Frequency exch def\ncurrentdict end} def\n"
    "/setscreen2 {level2 {maketype1 sethalftone}\n"
    "{/setaccuratescreens where {pop setaccuratescreens} {pop} ifelse setscreen} ifelse} bind def\n";

// The four ink screens; the placeholders are filled per job.
const char* const kInkScreenTemplate =
    "/inkscreens [\n[PSV_CSCREEN 65536 div PSV_CANGLE 65536 div]\n[PSV_MSCREEN 65536 div PSV_MANGLE 65536 div]\n"
    "[PSV_YSCREEN 65536 div PSV_YANGLE 65536 div]\n[PSV_KSCREEN 65536 div PSV_KANGLE 65536 div]\n] def\n"
    "/inkspot PSV_SCREENFUNC def\n/accuscreens PSV_ACCUBOOL def\n"
    "/setcolorscreen2 {inkscreens {aload pop /inkspot load} forall setcolorscreen} bind def\n"
    "/setinkscreen {inkscreens exch get aload pop /inkspot load accuscreens setscreen2} bind def\n";

// Searching resumes after each inserted text, so a replacement that contains the key is not
// replaced again.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
}

// Converts hundredths to 16.16 fixed point (65536 / 100 = 655.36): 13300 becomes 8716288, which
// the PostScript divides by 65536 to get 133 again.
int Fixed(int hundredths) { return static_cast<int>(std::lround(hundredths * 655.36)); }

// Returns the halftone setup text, or empty when no screen applies. The gray screen is used for
// one-channel pictures or single-plate output. The ink screens are used only for four-channel
// pictures, and they win when both flags are set.
std::string ScreenSetup(const EpsJob& job) {
    std::string out;
    const bool gray = job.gray_screen && (job.channels == 1 || job.plate != 0);
    const bool inks = job.cmyk_screens && job.channels == 4;
    if (!gray && !inks) return out;
    out += kSetScreen2;
    if (inks) {
        std::string t = kInkScreenTemplate;
        const char* names[4] = {"C", "M", "Y", "K"};
        for (int i = 0; i < 4; ++i) {
            ReplaceAll(t, std::string("PSV_") + names[i] + "ANGLE", std::to_string(Fixed(job.inks[i].angle)));
            ReplaceAll(t, std::string("PSV_") + names[i] + "SCREEN", std::to_string(Fixed(job.inks[i].frequency)));
        }
        ReplaceAll(t, "PSV_ACCUBOOL", job.accurate_screens ? "true" : "false");
        std::string spot;
        // A missing folder, a failed read or an empty file falls back to the built-in spot
        // function; 65536 is the limit passed to ReadWholeFile.
        if (job.data_folder.empty() || !platform::ReadWholeFile(job.data_folder + "/psscreenfunc.txt", spot, 65536) ||
            spot.empty())
            spot = kDefaultInkSpot;
        ReplaceAll(t, "PSV_SCREENFUNC", spot);
        out += t;
        // Plate 0 sets all four screens through setcolorscreen. Plate n selects entry n - 1 of
        // inkscreens, so plate 2 (Magenta in kPlates) uses the second pair.
        out += job.plate == 0 ? "setcolorscreen2\n" : Format("%d setinkscreen\n", job.plate - 1);
    } else {
        // Pushes frequency and then angle, each in fixed point divided back in PostScript,
        // followed by the round-dot procedure and the accuracy flag.
        out += Format("%i 65536 div %i 65536 div\n", Fixed(job.gray.frequency), Fixed(job.gray.angle));
        out += kRoundDot;
        out += job.accurate_screens ? "true\nsetscreen2\n" : "false\nsetscreen2\n";
    }
    return out;
}

// Built with dict and def rather than << >>, which a Level 1 scanner rejects
// before the level test can steer it to the fallback.
const char* const kRgbSpace =
    "[/CIEBasedABC 3 dict begin\n/DecodeLMN [{1.8 exp} bind {1.8 exp} bind {1.8 exp} bind] def\n"
    "/MatrixLMN [0.4497 0.2446 0.0252 0.3163 0.672 0.1412 0.1845 0.0833 0.9227] def\n"
    "/WhitePoint [0.9505 1 1.0891] def\ncurrentdict end] setcolorspace\n";
// Uses the same gamma and form as kRgbSpace but a different matrix and white point; ColourSpace
// picks it for JPEG-encoded RGB.
const char* const kRgbJpegSpace =
    "[/CIEBasedABC 3 dict begin\n/DecodeLMN [{1.8 exp} bind {1.8 exp} bind {1.8 exp} bind] def\n"
    "/MatrixLMN [0.4938 0.2686 0.0276 0.3121 0.6632 0.1393 0.1509 0.0682 0.7547] def\n"
    "/WhitePoint [0.9568 1 0.9217] def\ncurrentdict end] setcolorspace\n";
// L, a, b to XYZ: the cube of each f value, or its linear segment near black.
const char* const kLabSpace =
    "[/CIEBasedABC 5 dict begin\n/RangeABC [0 100 -128 127 -128 127] def\n"
    "/DecodeABC [{16 add 116 div} bind {500 div} bind {200 div} bind] def\n/MatrixABC [1 1 1 1 0 0 0 0 -1] def\n"
    "/DecodeLMN [{dup 6 29 div ge {dup dup mul mul} {4 29 div sub 108 841 div mul} ifelse 0.9505 mul} bind\n"
    "{dup 6 29 div ge {dup dup mul mul} {4 29 div sub 108 841 div mul} ifelse} bind\n"
    "{dup 6 29 div ge {dup dup mul mul} {4 29 div sub 108 841 div mul} ifelse 1.0891 mul} bind] def\n"
    "/WhitePoint [0.9505 1 1.0891] def\ncurrentdict end] setcolorspace\n";

// Gray and CMYK use device spaces. Three-channel pictures use the CIE Lab space when job.lab is
// set, and otherwise one of the two RGB spaces, chosen by encoding.
std::string ColourSpace(const EpsJob& job) {
    if (job.channels == 1) return "/DeviceGray setcolorspace\n";
    if (job.channels == 4) return "/DeviceCMYK setcolorspace\n";
    if (job.lab) return kLabSpace;
    return job.encoding == EpsEncoding::kJpeg ? kRgbJpegSpace : kRgbSpace;
}

// Lab maps its bytes onto 0..100 and -128..127, which matches the a and b planes written offset by
// 0x80. Other modes map each channel to 0..1, so three channels give [0 1 0 1 0 1].
std::string Decode(const EpsJob& job) {
    if (job.lab) return "[0 100 -128 127 -128 127]";
    std::string d = "[";
    for (int c = 0; c < job.channels; ++c) d += c ? " 0 1" : "0 1";
    return d + "]";
}

// Planes per row of uncompressed data: RGB and CMYK repeat their green or
// magenta plane, as readers of this layout expect.
int PlanesOf(const EpsJob& job) { return job.channels == 1 ? 1 : job.lab ? 3 : job.channels + 1; }

// Builds the prolog that defines beginimage: the level2 and hascolor tests, the screens, a scale
// to the picture's size in points, and the optional clip, followed by a procedure with a Level 2
// branch and a Level 1 branch. Every branch reads from currentfile, so the image data must follow
// the beginimage call directly.
std::string ImageProcedure(const EpsJob& job) {
    std::string out = "/level2 /languagelevel where {pop languagelevel 2 ge} {false} ifelse def\n";
    out +=
        "/hascolor /deviceinfo where {pop deviceinfo /Colors known {deviceinfo /Colors get 1 gt} {false} ifelse}\n"
        "{/statusdict where {pop statusdict /processcolors known} {false} ifelse} ifelse def\n";
    out += "/negativetransfer {0 currenttransfer exec 0.5 gt} bind def\n";
    out += ScreenSetup(job);
    out += "gsave\n";
    out += Format("/rows %i def\n/cols %i def\n", job.height, job.width);
    // Resolutions below 72 are raised to 72; 600 pixels at 300 dpi scale to 600 x 72 / 300 = 144
    // points.
    const double res = std::max(job.resolution, 72.0);
    out += Format("%.4f %.4f scale\n", job.width * 72.0 / res, job.height * 72.0 / res);
    // The clip uses a 1 x 1 box because the scale above already maps the unit square onto the
    // picture.
    out += BuildClipPath(job.clip_path, job.flatness, 1.0, 1.0);
    if (job.encoding == EpsEncoding::kJpeg) {
        // Level 2 decodes the JPEG; Level 1 has no filters, so it shows a
        // gray frame with a note and skips the data up to its end mark.
        const double w_pt = job.width * 72.0 / res, h_pt = job.height * 72.0 / res;
        out += "/beginimage level2 {{\n" + ColourSpace(job);
        out +=
            "9 dict begin\n/ImageType 1 def\n/Width cols def\n/Height rows def\n"
            "/ImageMatrix [cols 0 0 rows neg 0 rows] def\n/BitsPerComponent 8 def\n";
        out += "/Decode " + Decode(job) + " def\n";
        // The data passes through ASCII85Decode and then DCTDecode, so the JPEG written after
        // beginimage must end in the ASCII85 end mark ~>.
        out += "/DataSource currentfile /ASCII85Decode filter /DCTDecode filter def\ncurrentdict end image\n}} {{\n";
        out += "gsave 0.9 setgray newpath 0 0 moveto 1 0 lineto 1 1 lineto 0 1 lineto closepath fill\n";
        out += Format("0 setgray /Helvetica findfont [%.6f 0 0 %.6f 0 0] makefont setfont\n", 10.0 / w_pt, 10.0 / h_pt);
        out += "0.05 0.5 moveto (JPEG encoded image needs PostScript Level 2) show grestore\n";
        out += "/skipline 1024 string def\n";
        // Reads and drops lines of up to 1024 characters until one contains ~>. Ascii85Stream
        // breaks its lines at under 70 characters, so each line fits the buffer.
        out += "{currentfile skipline readline {(~>) search {pop pop pop exit} {pop} ifelse} {pop exit} ifelse} loop\n";
        out += "}} ifelse bind def\n";
        return out;
    }
    // Level 2 takes the image dictionary with its colour space; Level 1 has
    // neither, so it gets colorimage on colour devices and a gray image
    // elsewhere. Both branches avoid << >>, which a Level 1 scanner rejects.
    const char* read = job.encoding == EpsEncoding::kHex ? "readhexstring" : "readstring";
    const int planes = PlanesOf(job);
    // Holds one string of cols bytes per plane; readstring fills it exactly, so each call takes
    // one plane of one row.
    for (int p = 1; p <= planes; ++p) out += Format("/picstr%d cols string def\n", p);
    auto plane = [&](int p) { return Format("currentfile picstr%d %s pop", p, read); };
    // The procedure of channel c: reads its plane, and the last one also
    // reads past the extra plane.
    auto source = [&](int c) {
        std::string proc = "{" + plane(c);
        // Only the last channel's procedure also reads the repeated plane and drops it. For RGB
        // (four planes), channel 3 reads picstr3 and then picstr4, so each row consumes all its
        // planes in file order.
        if (c == job.channels && planes > job.channels) proc += " " + plane(planes) + " pop";
        return proc + "}";
    };
    out += "/beginimage level2 {{\n" + ColourSpace(job);
    out +=
        "9 dict begin\n/ImageType 1 def\n/Width cols def\n/Height rows def\n"
        "/ImageMatrix [cols 0 0 rows neg 0 rows] def\n/BitsPerComponent 8 def\n";
    out += "/Decode " + Decode(job) + " def\n";
    if (job.channels == 1) {
        out += "/DataSource " + source(1) + " def\n";
    } else {
        // With multiple sources, each channel's procedure is called once per row in channel order,
        // which matches the order the planes were written.
        out += "/MultipleDataSources true def\n/DataSource [";
        for (int c = 1; c <= job.channels; ++c) out += source(c) + " ";
        out += "] def\n";
    }
    out += "currentdict end image\n}} {{\n";
    const std::string head = "cols rows 8 [cols 0 0 rows neg 0 rows] ";
    // One gray row per call: the gray plane, the lightness of Lab, else the
    // extra plane (green, or magenta ink shown through an inverting transfer).
    std::string gray_row = "{";
    if (job.channels == 1) {
        gray_row += plane(1);
    } else if (job.lab) {
        // Lab keeps L and drops a and b, but both planes must still be read to stay in step with
        // the data.
        gray_row += plane(1) + " " + plane(2) + " pop " + plane(3) + " pop";
    } else {
        // RGB and CMYK drop their channel planes and show the repeated plane: green for RGB,
        // magenta ink for CMYK.
        for (int c = 1; c <= job.channels; ++c) gray_row += plane(c) + " pop ";
        gray_row += plane(planes);
    }
    gray_row += "}";
    std::string gray_image = head + gray_row + " image\n";
    // The repeated CMYK plane holds ink amounts (255 minus the stored value), so the transfer is
    // wrapped with 1 - x to make more ink print darker.
    if (job.channels == 4)
        gray_image = "[{1 exch sub} /exec load currenttransfer /exec load] cvx settransfer\n" + gray_image;
    if (job.channels == 1 || job.lab) {
        out += gray_image;
    } else {
        // The Level 1 colour path needs both a colour device and the colorimage operator;
        // otherwise it uses the gray fallback.
        out += "hascolor /colorimage where {pop true} {false} ifelse and {\n" + head;
        for (int c = 1; c <= job.channels; ++c) out += source(c) + " ";
        out += Format("true %d colorimage\n} {\n", job.channels) + gray_image + "} ifelse\n";
    }
    out += "}} ifelse bind def\n";
    return out;
}

// Buffers the data of the uncompressed sections. Hex turns each byte into two digits with CR LF
// after every 66 bytes; binary copies the bytes as they are. The buffer goes to the file once it
// reaches 1 MiB, and written_ counts every byte flushed, which becomes the %%BeginBinary count.
class Encoder {
public:
    Encoder(platform::AtomicFile& file, EpsEncoding encoding) : file_(file), encoding_(encoding) {}
    bool Put(const uint8_t* p, std::size_t n) {
        if (encoding_ == EpsEncoding::kHex) {
            static const char kHex[] = "0123456789ABCDEF";
            const std::size_t at = buf_.size();
            // Reserves room for the worst case, two digits per byte plus a CR LF per started 66
            // bytes, then shrinks to what was used. For n = 66 that reserves 136 bytes and uses
            // 134.
            buf_.resize(at + 2 * n + 2 * (n / 66 + 1));
            char* o = buf_.data() + at;
            for (std::size_t i = 0; i < n; ++i) {
                o[0] = kHex[p[i] >> 4];
                o[1] = kHex[p[i] & 15];
                o += 2;
                // line_ persists across Put calls, so breaks fall every 66 bytes of the whole
                // stream rather than of each plane.
                if (++line_ == 66) {
                    o[0] = '\r';
                    o[1] = '\n';
                    o += 2;
                    line_ = 0;
                }
            }
            buf_.resize(static_cast<std::size_t>(o - buf_.data()));
        } else {
            buf_.append(reinterpret_cast<const char*>(p), n);
        }
        return buf_.size() < (1u << 20) || Flush();
    }
    bool Finish() {
        // The closing line break ends the last, possibly partial, hex line.
        if (encoding_ == EpsEncoding::kHex) buf_ += "\r\n";
        return Flush();
    }
    bool Flush() {
        written_ += buf_.size();
        const bool ok = file_.Write(buf_);
        buf_.clear();
        return ok;
    }
    uint64_t written() const { return written_; }

private:
    platform::AtomicFile& file_;
    EpsEncoding encoding_;
    std::string buf_;
    int line_ = 0;
    uint64_t written_ = 0;
};

// The 256 preview colours: a 6 x 6 x 6 cube and 40 grays, or a gray ramp.
void PreviewPalette(bool gray, uint8_t (*pal)[3]) {
    for (int i = 0; i < 256; ++i) {
        if (gray) {
            pal[i][0] = pal[i][1] = pal[i][2] = static_cast<uint8_t>(i);
        } else if (i < 216) {
            pal[i][0] = static_cast<uint8_t>(i / 36 * 51);
            pal[i][1] = static_cast<uint8_t>(i / 6 % 6 * 51);
            pal[i][2] = static_cast<uint8_t>(i % 6 * 51);
        } else {
            // The 40 grays run from 0 to 255 across indices 216..255, so index 255 is white in
            // both palettes, which kWhite relies on. Cube index r x 36 + g x 6 + b holds those
            // levels times 51.
            pal[i][0] = pal[i][1] = pal[i][2] = static_cast<uint8_t>((i - 216) * 255 / 39);
        }
    }
}

// One knot of a clipping path: the control point before it, the anchor and
// the control point after it, as fractions of the picture (y from the top).
struct ClipKnot {
    imaging::PointF before, anchor, after;
};

struct ClipSubpath {
    bool closed = false;
    std::vector<ClipKnot> knots;  // at least one
};

// The subpaths of a Photoshop path resource (26-byte records); empty when it
// holds no usable path. Fill-rule, clipboard and initial-fill records carry no
// points; any other unknown record, or a knot beyond its subpath's count,
// makes the whole path unusable.
std::vector<ClipSubpath> ParseClipPath(std::string_view res) {
    constexpr std::size_t kRecord = 26;
    std::vector<ClipSubpath> out;
    // Dividing by 2^24 turns the signed fixed-point values into fractions of the picture. Each
    // point is stored vertical first, so point() swaps the two into x, y.
    auto fixed = [&](std::size_t at) { return static_cast<int32_t>(metadata::Get32BE(res, at)) / 16777216.0; };
    auto point = [&](std::size_t at) { return imaging::PointF{fixed(at + 4), fixed(at)}; };
    int remaining = 0;
    bool closed = false, started = false;
    for (std::size_t at = 0; at + kRecord <= res.size(); at += kRecord) {
        const uint16_t selector = metadata::Get16BE(res, at);
        // Selector 0 opens a closed subpath and selector 3 an open one, with the knot count in the
        // next two bytes. A subpath is created only at its first knot, so a count of zero adds
        // nothing.
        if (selector == 0 || selector == 3) {
            remaining = metadata::Get16BE(res, at + 2);
            closed = selector == 0;
            started = false;
        } else if (selector == 1 || selector == 2 || selector == 4 || selector == 5) {
            // A knot beyond the announced count rejects the whole path.
            if (remaining <= 0) return {};
            --remaining;
            if (!started) {
                out.push_back({closed, {}});
                started = true;
            }
            // Each knot record holds three points at offsets 2, 10 and 18 of its 26 bytes: the
            // control point before, the anchor and the control point after.
            out.back().knots.push_back({point(at + 2), point(at + 10), point(at + 18)});
        } else if (selector < 6 || selector > 8) {
            return {};
        }
    }
    return out;
}

// Walks the Bezier segments of each subpath: start(anchor) opens it, then
// curve(from_after, to_before, to_anchor) for each knot after the first and,
// for a closed subpath, back to the first knot.
template <typename Start, typename Curve>
void WalkClipPath(const std::vector<ClipSubpath>& path, Start start, Curve curve) {
    // Subpaths are created only at their first knot, so knots is never empty here.
    for (const ClipSubpath& sub : path) {
        const ClipKnot& first = sub.knots.front();
        start(first.anchor);
        for (std::size_t k = 1; k < sub.knots.size(); ++k) curve(sub.knots[k - 1], sub.knots[k]);
        // Closing adds a segment from the last knot back to the first; a closed one-knot subpath
        // yields one curve from the knot to itself.
        if (sub.closed) curve(sub.knots.back(), first);
    }
}

// The clipping path as polygons in a w x h picture (y from the top), its
// curves flattened; empty exactly when BuildClipPath gives no clip.
std::vector<imaging::Polygon> ClipPolygons(std::string_view res, int32_t w, int32_t h) {
    std::vector<imaging::Polygon> out;
    auto scale = [&](imaging::PointF p) { return imaging::PointF{p.x * w, p.y * h}; };
    WalkClipPath(
        ParseClipPath(res), [&](imaging::PointF anchor) { out.push_back({scale(anchor)}); },
        [&](const ClipKnot& from, const ClipKnot& to) {
            imaging::FlattenCubic(scale(from.anchor), scale(from.after), scale(to.before), scale(to.anchor),
                                  out.back());
        });
    return out;
}

// The screen preview as a palette TIFF, or "" when it cannot be made.
std::string MakePreview(const EpsJob& job, const imaging::RowBandFn& rows, double res, bool* unread) {
    imaging::MemoryAccount memory;
    // Lab previews show L as gray, so they use the gray palette just as one-channel pictures do.
    const bool gray = job.channels == 1 || job.lab;
    const int bpp = gray ? 1 : 3;
    // A stored row in the preview's colours: gray, or B,G,R over white paper.
    auto convert = [&](const uint8_t* s, uint8_t* o) {
        // Stored colour rows are B, G, R unless rgb_rows is set. For CMYK, each of B, G, R is the
        // opposite stored ink times stored black / 255. Stored C 255, M 0, Y 255, K 255 (magenta
        // only) gives R 255, G 0, B 255.
        for (int32_t x = 0; x < job.width; ++x) {
            if (job.channels == 1) o[x] = s[x];
            else if (job.lab) o[x] = s[3 * x];
            else if (job.channels == 3 && !job.rgb_rows) std::memcpy(o + 3 * x, s + 3 * x, 3);
            else if (job.channels == 3)
                for (int c = 0; c < 3; ++c) o[3 * x + c] = s[3 * x + 2 - c];
            else
                for (int c = 0; c < 3; ++c)  // stored inks are inverted: 255 = no ink
                    o[3 * x + c] = static_cast<uint8_t>(s[4 * x + 2 - c] * s[4 * x + 3] / 255);
        }
    };
    // At 300 dpi, a 3000 x 2000 picture gives 720 x 480, which stays under the cap.
    double pw = std::min<double>(job.width, std::round(job.width * 72.0 / res));
    double ph = std::min<double>(job.height, std::round(job.height * 72.0 / res));
    // A 2000 x 1500 picture at 72 dpi is 3000000 pixels. f = sqrt(1048576 / 3000000), about
    // 0.5912, which gives 1182 x 887.
    if (pw * ph > kMaxPreviewPixels) {
        const double f = std::sqrt(kPreviewTarget / (pw * ph));
        pw = std::round(pw * f);
        ph = std::round(ph * f);
    }
    // Each side is at least one pixel, even for a very thin picture at high resolution.
    const int32_t w = std::max<int32_t>(1, static_cast<int32_t>(pw)),
                  h = std::max<int32_t>(1, static_cast<int32_t>(ph));
    imaging::DecodedImage small;
    // At full size, each row is converted straight into the block with one read per row.
    if (w == job.width && h == job.height) {
        small.block = imaging::AllocPixelBlock(memory, job.width, job.height, bpp);
        if (!small.block) return {};
        small.width = job.width;
        small.height = job.height;
        small.channels = bpp;
        for (int32_t y = 0; y < job.height; ++y) {
            const uint8_t* s = nullptr;
            if (!rows(y, 1, &s)) {
                *unread = true;
                return {};
            }
            convert(s, small.top_row(y));
        }
    } else {
        // Rows take the preview's colours one at a time on their way into the
        // resampler, so the picture is never copied whole for its preview. The
        // source is read in order, skipping no row, as a file being read needs.
        std::vector<uint8_t> line(static_cast<std::size_t>(job.width) * static_cast<std::size_t>(bpp));
        int32_t next = 0;
        bool failed = false;
        const imaging::SourceRows source = [&](int32_t y) -> const uint8_t* {
            // Reads rows in order up to y and converts only row y. After a failure it reads no
            // further. A request for a row already read returns the line as last converted.
            for (; !failed && next <= y; ++next) {
                const uint8_t* s = nullptr;
                if (!rows(next, 1, &s)) failed = true;
                else if (next == y) convert(s, line.data());
            }
            return line.data();
        };
        // failed is checked only after ResampleBlock returns, because the source callback cannot
        // stop it midway.
        small = imaging::ResampleBlock(memory, job.width, job.height, bpp, source, w, h, 2);
        if (failed) {
            *unread = true;
            return {};
        }
    }
    if (!small.block) return {};
    uint8_t palette[256][3];
    PreviewPalette(gray, palette);
    // Outside the clipping path the preview shows the white the page will show.
    std::vector<uint8_t> inside;
    // The mask is built only when the path yields polygons, so a picture without a path keeps
    // every pixel.
    if (const std::vector<imaging::Polygon> clip = ClipPolygons(job.clip_path, w, h); !clip.empty()) {
        inside.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
        imaging::FillEvenOdd(clip, w, h, inside);
    }
    constexpr uint8_t kWhite = 255;  // the last entry of both palettes
    std::vector<uint8_t> index(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = small.top_row(y);
        uint8_t* o = index.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        const uint8_t* in = inside.empty() ? nullptr : inside.data() + static_cast<std::size_t>(y) * std::size_t(w);
        for (int32_t x = 0; x < w; ++x) {
            if (in && !in[x]) {
                o[x] = kWhite;
                continue;
            }
            if (gray) {
                o[x] = s[x];
                continue;
            }
            const int b = s[3 * x], g = s[3 * x + 1], r = s[3 * x + 2];
            if (r == g && g == b) {
                // Grays use the 40-step ramp: r = 128 gives 216 + (4992 + 127) / 255 = 216 + 20 =
                // 236.
                o[x] = static_cast<uint8_t>(216 + (r * 39 + 127) / 255);
            } else {
                // Every other colour rounds each channel to the nearest of six levels: (r, g, b) =
                // (200, 100, 30) gives 4 x 36 + 2 x 6 + 1 = 157.
                o[x] = static_cast<uint8_t>((r + 25) / 51 * 36 + (g + 25) / 51 * 6 + (b + 25) / 51);
            }
        }
    }
    // Written at 72 dpi, which matches one preview pixel per point.
    return PaletteTiff(w, h, index.data(), palette, 72.0, false);
}

}  // namespace

// Gives a side in whole points, rounded up so the box covers the picture. The 1e-6 keeps an exact
// result from rounding up through float error. 600 pixels at 300 dpi give exactly 144; 601 pixels
// give 144.24, which becomes 145.
int BoundingBoxSide(int32_t pixels, double resolution) {
    const double points = pixels * 72.0 / std::max(resolution, 72.0);
    return static_cast<int>(std::ceil(points - 1e-6));
}

// Writes 64 profile bytes per line as 128 hex digits, each line starting with %, so PostScript
// reads them as comments.
std::string IccProfileComment(std::string_view icc) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "%%BeginICCProfile: (Profile) -1 Hex\n";
    for (std::size_t at = 0; at < icc.size(); at += 64) {
        out += '%';
        for (std::size_t i = at; i < std::min(icc.size(), at + 64); ++i) {
            const auto b = static_cast<unsigned char>(icc[i]);
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
        out += '\n';
    }
    return out + "%%EndICCProfile\n";
}

// Produces uppercase hex with CR LF after every 66 input bytes and once at the end, so 66 bytes
// give 132 digits followed by two CR LFs. The reserve allows two characters per 33 bytes for the
// breaks.
std::string HexEncode(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2 + bytes.size() / 33 + 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
        if ((i + 1) % 66 == 0) out += "\r\n";
    }
    out += "\r\n";
    return out;
}

Ascii85Stream::Ascii85Stream(Sink sink) : sink_(std::move(sink)) {}

// Writes five base-85 digits starting at '!', most significant first, or a single z for four zero
// bytes. A line feed follows once the line passes 64 characters.
void Ascii85Stream::Group(uint32_t v, char*& o) {
    if (v == 0) {
        *o++ = 'z';
        line_ += 1;
    } else {
        for (int k = 4; k >= 0; --k) {
            o[k] = static_cast<char>('!' + v % 85);
            v /= 85;
        }
        o += 5;
        line_ += 5;
    }
    if (line_ > 64) {
        *o++ = '\n';
        line_ = 0;
    }
}

// Completes the held group first, then encodes whole groups straight from p, and holds up to three
// leftover bytes for the next call or for Finish. If fewer than four bytes are held in total,
// nothing is encoded.
bool Ascii85Stream::Put(const uint8_t* p, std::size_t n) {
    while (pending_ < 4 && n) {
        held_[pending_++] = *p++;
        --n;
    }
    if (pending_ < 4) return true;
    const std::size_t whole = n / 4 * 4;
    // Six characters at most per group: five and a line feed.
    const std::size_t at = buf_.size();
    // The + 1 is the held group encoded ahead of the whole ones.
    buf_.resize(at + 6 * (whole / 4 + 1));
    char* o = buf_.data() + at;
    Group(uint32_t(held_[0]) << 24 | uint32_t(held_[1]) << 16 | uint32_t(held_[2]) << 8 | held_[3], o);
    for (std::size_t i = 0; i < whole; i += 4)
        Group(uint32_t(p[i]) << 24 | uint32_t(p[i + 1]) << 16 | uint32_t(p[i + 2]) << 8 | p[i + 3], o);
    buf_.resize(static_cast<std::size_t>(o - buf_.data()));
    pending_ = 0;
    for (std::size_t i = whole; i < n; ++i) held_[pending_++] = p[i];
    return buf_.size() < (std::size_t(1) << 20) || Flush();
}

// A partial group of n bytes is padded with zeros and written as n + 1 digits without the z
// shortcut, as ASCII85 requires; two pending bytes give three characters. The ~> mark then ends
// the data.
bool Ascii85Stream::Finish() {
    if (pending_) {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = v << 8 | (k < pending_ ? held_[k] : 0u);
        char group[5];
        for (int k = 4; k >= 0; --k) {
            group[k] = static_cast<char>('!' + v % 85);
            v /= 85;
        }
        buf_.append(group, static_cast<std::size_t>(pending_) + 1);
        pending_ = 0;
    }
    buf_ += "~>";
    return Flush();
}

bool Ascii85Stream::Flush() {
    // written_ counts every character handed to the sink, line feeds and the end mark included.
    written_ += buf_.size();
    const bool ok = buf_.empty() || sink_(buf_);
    buf_.clear();
    return ok;
}

// Builds the whole encoding in memory; the sink never fails, so the results of Put and Finish are
// not checked.
std::string Ascii85Encode(std::string_view bytes) {
    std::string out;
    Ascii85Stream stream([&out](std::string_view part) {
        out += part;
        return true;
    });
    stream.Put(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    stream.Finish();
    return out;
}

// Returns PostScript that sets the path as the even-odd clip, or empty when the resource holds no
// usable path. Coordinates are scaled to a box_w x box_h box with y flipped, and m and c are
// defined as short names for moveto and curveto.
std::string BuildClipPath(std::string_view res, int flatness, double box_w, double box_h) {
    // PostScript counts y from the bottom.
    auto x = [&](imaging::PointF p) { return p.x * box_w; };
    auto y = [&](imaging::PointF p) { return (1.0 - p.y) * box_h; };
    std::string body;
    WalkClipPath(
        ParseClipPath(res), [&](imaging::PointF a) { body += Format("%.6f %.6f m\n", x(a), y(a)); },
        [&](const ClipKnot& from, const ClipKnot& to) {
            body += Format("%.6f %.6f %.6f %.6f %.6f %.6f c\n", x(from.after), y(from.after), x(to.before),
                           y(to.before), x(to.anchor), y(to.anchor));
        });
    if (body.empty()) return {};
    // Flatness is at least 1. When flattenpath eoclip fails, the flatness doubles and the test
    // repeats: starting at 1, the tries run 1, 2, 4 up to 128, and the next value, 256, is at
    // least 200, so the loop stops with that flatness set for the final eoclip.
    return "/m {moveto} bind def\n/c {curveto} bind def\n/n {} bind def\n/N {} bind def\n" +
           Format("%i setflat\nnewpath\n", std::max(flatness, 1)) + body +
           // The mark keeps the loop's flatness values off the caller's stack.
           "mark currentflat dup\n{\n   gsave\n   { flattenpath eoclip } stopped\n   {\n      grestore\n"
           "      2 mul dup setflat\n      dup 200 ge { pop pop exit } if\n   }{\n      grestore setflat\n"
           "      exit\n   } ifelse\n} loop\n"
           // The loop tests the clip inside gsave; the kept clip is set once it is known to work.
           "cleartomark eoclip newpath\n";
}

bool WriteEpsFile(const std::string& path, const EpsJob& job, const uint8_t* rows, std::size_t stride,
                  std::string* error, std::string_view tail) {
    if (!rows) {
        if (error) *error = "the picture has no pixels";
        return false;
    }
    const int32_t height = job.height;
    // Row y, counted from the top, is buffer row height - 1 - y; with height 100, y = 0 reads
    // buffer row 99. The lambda keeps only the pointer, so the buffer must outlive the call.
    const imaging::RowBandFn stored = [=](int32_t y, int32_t n, const uint8_t** out) {
        for (int32_t k = 0; k < n; ++k) out[k] = rows + stride * static_cast<std::size_t>(height - 1 - (y + k));
        return true;
    };
    return WriteEpsFile(path, job, stored, error, tail);
}

bool WriteEpsFile(const std::string& path, const EpsJob& job, const imaging::RowBandFn& rows, std::string* error,
                  std::string_view tail) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    // All checks, and the preview, come before the file is opened, so a failure in them leaves
    // nothing written.
    if (job.width <= 0 || job.height <= 0 || !rows) return fail("the picture has no pixels");
    if (job.channels != 1 && job.channels != 3 && job.channels != 4) return fail("unsupported number of channels");
    // The JPEG encoder would treat L, a, b as colours and mix them.
    if (job.lab && job.encoding == EpsEncoding::kJpeg) return fail("Lab pictures are written uncompressed only");
    const double res = std::max(job.resolution, 72.0);

    std::string preview;
    if (job.preview) {
        bool unread = false;
        // The data loop later requests rows again, so the callback must be able to supply a row
        // more than once.
        preview = MakePreview(job, rows, res, &unread);
        if (unread) return fail(kUnreadRows);
        if (preview.empty()) return fail("not enough memory for the preview");
    }

    std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Norvane Chromaworks\n";
    ps += Format("%sTitle: %s\n", "%%", TitleOf(path).c_str());
    // A nonzero job.now fixes the creation date; otherwise the current time is used.
    const std::time_t now = job.now ? job.now : std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char date[16], clock[16];
    std::strftime(date, sizeof date, "%m/%d/%y", &tm);
    std::strftime(clock, sizeof clock, "%H:%M:%S", &tm);
    ps += Format("%sCreationDate: %s %s\n", "%%", date, clock);
    ps += Format("%sBoundingBox: %i %i %i %i\n", "%%", 0, 0, BoundingBoxSide(job.width, res),
                 BoundingBoxSide(job.height, res));
    ps += Format("%sHiResBoundingBox: %s %s %.4f %.4f\n", "%%", "0", "0", job.width * 72.0 / res,
                 job.height * 72.0 / res);
    ps += "%%SuppressDotGainCompensation\n";
    // Indexed by plate, with out-of-range plates clamped; plate 0 of a gray picture also reads
    // Black.
    static const char* const kPlates[] = {"Black", "Cyan", "Magenta", "Yellow", "Black"};
    if (job.plate == 0 && job.channels == 3) ps += "%%DocumentProcessColors: Red Green Blue\n";
    else if (job.plate == 0 && job.channels == 4) ps += "%%DocumentProcessColors: Cyan Magenta Yellow Black\n";
    else ps += Format("%%%%DocumentProcessColors: %s\n", kPlates[std::clamp(job.plate, 0, 4)]);
    ps += "%%EndComments \n";
    const bool jpeg = job.encoding == EpsEncoding::kJpeg;
    // The ImageData mode is 1 for gray, 2 for Lab, 3 for RGB and 4 for CMYK. The field after the
    // mode is 1 only for modes 3 and 4, and the encoding field is 2 for hex, 1 for binary and 4
    // for JPEG.
    const int mode = job.channels == 1 ? 1 : job.channels == 4 ? 4 : job.lab ? 2 : 3;
    if (jpeg) {
        ps += Format("%sImageData: %i %i %i %i %i %i %i %c%s%c\n", "%", job.width, job.height, 8, job.channels, 0, 1, 4,
                     '"', "beginimage", '"');
    } else {
        ps += Format("%sImageData: %i %i %i %i %i %i %i %c%s%c\n", "%", job.width, job.height, 8, mode,
                     (mode == 3 || mode == 4) ? 1 : 0, job.width, job.encoding == EpsEncoding::kHex ? 2 : 1, '"',
                     "beginimage", '"');
    }
    if (job.caption && job.caption->HasCaption()) ps += metadata::WriteEpsResourceBlock(*job.caption);
    if (!job.icc_profile.empty()) ps += IccProfileComment(job.icc_profile);
    ps += "gsave\n40 dict begin\n";
    ps += ImageProcedure(job);
    // count_at is the offset of the reserved digits within ps; the file offset adds ps_start
    // because the binary header comes first.
    const std::size_t count_at = ps.size() + std::strlen("%%BeginBinary: ");
    ps += "%%BeginBinary: " + std::string(kCountDigits, ' ') + "\n";
    ps += "beginimage\n";

    platform::AtomicFile file;
    if (!file.Open(path)) return fail(file.error());
    // Anything after the PostScript (preview, appended blocks) needs the binary
    // header, which tells interpreters where the PostScript ends.
    const bool binary_header = !preview.empty() || !tail.empty();
    const std::size_t ps_start = binary_header ? kBinaryHeaderSize : 0;
    // Zeros hold the header's place until the lengths are known at the end.
    if (ps_start && !file.Write(std::string(kBinaryHeaderSize, '\0'))) return fail(file.error());
    if (!file.Write(ps)) return fail(file.error());

    uint64_t data_bytes = 0;
    const std::size_t w = static_cast<std::size_t>(job.width);
    if (jpeg) {
        // The JPEG goes to the file through the ASCII85 coder as libjpeg makes
        // it; CMYK goes to the encoder as ink amounts, matching Decode [0 1 ...].
        Ascii85Stream coded([&file](std::string_view part) { return file.Write(part); });
        const imaging::JpegStreamFormat format{job.width,
                                               job.height,
                                               job.channels,
                                               res,
                                               std::clamp(job.jpeg_quality, 1, 100),
                                               job.channels == 4,
                                               job.channels == 3 && job.rgb_rows};
        bool unread = false;
        // Records whether a failure came from reading rows, so it is reported apart from an
        // encoder failure.
        const imaging::RowBandFn counted = [&](int32_t y, int32_t n, const uint8_t** out) {
            unread = !rows(y, n, out);
            return !unread;
        };
        const bool encoded = imaging::EncodeJpegStream(
            format, counted, [&coded](const uint8_t* p, std::size_t n) { return coded.Put(p, n); });
        if (unread) return fail(kUnreadRows);
        if (!encoded || !coded.Finish())
            return fail(file.error().empty() ? "the picture could not be JPEG-encoded" : file.error());
        // The 12 bytes added here count in the %%BeginBinary figure but are taken off again for
        // ps_length, so ps_length covers only what was written.
        data_bytes = coded.written() + 12;
    } else {
        Encoder enc(file, job.encoding);
        const int planes = PlanesOf(job);
        std::vector<uint8_t> plane(w);
        // Stored rows are B, G, R unless rgb_rows is set, so red comes from byte 2 or byte 0.
        const int red = job.rgb_rows ? 0 : 2;
        for (int32_t y = 0; y < job.height; ++y) {
            const uint8_t* row = nullptr;
            if (!rows(y, 1, &row)) return fail(kUnreadRows);
            for (int p = 0; p < planes; ++p) {
                if (job.channels == 1) {
                    std::memcpy(plane.data(), row, w);
                } else if (job.channels == 4) {
                    // CMYK plane 4 repeats magenta (index 1); every plane holds ink amounts, 255
                    // minus the stored value.
                    const int c = p < 4 ? p : 1;
                    for (std::size_t x = 0; x < w; ++x) plane[x] = static_cast<uint8_t>(255 - row[4 * x + c]);
                } else if (job.lab) {
                    // a and b are signed; the Decode range starts at -128.
                    for (std::size_t x = 0; x < w; ++x)
                        plane[x] = static_cast<uint8_t>(p == 0 ? row[3 * x] : row[3 * x + p] ^ 0x80);
                } else {
                    // For stored B, G, R (red = 2), planes 0 to 3 take bytes 2, 1, 0 and then 1
                    // again.
                    const int c = p < 3 ? (p == 1 ? 1 : p == 0 ? red : 2 - red) : 1;  // red, green, blue, green again
                    for (std::size_t x = 0; x < w; ++x) plane[x] = row[3 * x + c];
                }
                if (!enc.Put(plane.data(), w)) return fail(file.error());
            }
        }
        if (!enc.Finish()) return fail(file.error());
        data_bytes = enc.written();
    }
    const std::string trailer = "\r\n%%EndBinary\r\ngrestore end\r\ngrestore\r\n";
    if (!file.Write(trailer)) return fail(file.error());
    const uint64_t ps_length = ps.size() + (data_bytes - (jpeg ? 12 : 0)) + trailer.size();

    const std::string count = Format("%llu", static_cast<unsigned long long>(data_bytes));
    // Ten digits hold any count below 10^10. The count overwrites the leading spaces, and the rest
    // stay as padding.
    if (count.size() > kCountDigits) return fail("the picture is too large for an EPS file");
    // pwrite writes at an absolute offset and leaves the file offset unchanged, so later writes
    // still append after the trailer.
    if (::pwrite(file.fd(), count.data(), count.size(), static_cast<off_t>(ps_start + count_at)) !=
        static_cast<ssize_t>(count.size()))
        return fail("the byte count could not be written");
    if (binary_header) {
        // The header's offsets and lengths are 32-bit fields, so the PostScript plus the preview
        // must stay under this limit.
        if (ps_length > 0xFFFFFFF0u - preview.size()) return fail("the picture is too large for an EPS file");
        if (!preview.empty() && !file.Write(preview)) return fail(file.error());
        std::string header;
        // The preview follows the PostScript directly: a ps_length of 5000 puts it at 30 + 5000 =
        // 5030.
        const uint32_t preview_at = preview.empty() ? 0u : uint32_t(kBinaryHeaderSize + ps_length);
        // The fields, in order: the magic value, the PostScript offset and length, two zero
        // fields, and the preview offset and length.
        for (uint32_t v : {0xC6D3D0C5u, uint32_t(kBinaryHeaderSize), uint32_t(ps_length), 0u, 0u, preview_at,
                           uint32_t(preview.size())})
            metadata::Put32(header, v, false);
        header += "\xFF\xFF";
        if (::pwrite(file.fd(), header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
            return fail("the EPS header could not be written");
    }
    // The tail goes after the preview, outside both ranges the header names.
    if (!tail.empty() && !file.Write(tail)) return fail(file.error());
    // Nothing reaches path until Commit succeeds; every earlier return leaves the write
    // uncommitted.
    if (!file.Commit()) return fail(file.error());
    return true;
}

}  // namespace kavio::writers
