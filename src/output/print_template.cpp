/*
 * Reads print layout templates, which are INI files in the working folder's Print folder, into
 * PrintTemplate values, and writes the six built-in templates and a commented sample there.
 * TemplateReader turns each key into a typed value through the IniStore: text, integer, 0/1 flag,
 * length, clamped count, rectangle, or a whole numbered field group. ReadPrintTemplate calls it
 * section by section and then flushes the store, so any defaults seeded into the file are written
 * back. Path helpers compare the ".plt" extension in any case. A separate quality setting in
 * PrintExtra.ini is turned into a dpi value.
 */
#include "output/print_template.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "core/file_names.h"
#include "platform/atomic_file.h"

namespace kavio::output {

namespace {

// Section names shared by ReadPrintTemplate and TemplateReader::LabelImage; they must match the
// bracketed headers in the built-in texts and the sample.
constexpr std::string_view kPage = "PAGE_LAYOUT";
constexpr std::string_view kLabel = "LABEL_LAYOUT";
constexpr std::string_view kInfo = "INFO";

// Lengths beyond this many units (kilometres of paper) are hostile, not layouts.
constexpr double kMaxLength = 1.0e5;

// Strips spaces, tabs, CR and LF from both ends and returns a narrower view of the same
// characters. An all-blank input gives an empty view.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// atoi: optional sign and leading digits, 0 for anything else; held to the
// range of long long instead of overflowing.
long long ParseInt(std::string_view text) {
    // Examples: " -12abc" gives -12, "abc" gives 0, "+" gives 0. Digits stop being read once the
    // value passes 2^50, so one more multiply by ten still fits in long long.
    text = Trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        if (value > (1LL << 50)) break;  // already far beyond every limit
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// atof in the C locale: the leading number, 0 for none; infinities, NaN and
// absurd magnitudes become 0 so they never reach pixel arithmetic.
double ParseDouble(std::string_view text) {
    // std::from_chars takes neither leading whitespace nor a '+', so both are removed first; a '-'
    // is still accepted. " 2.5cm" gives 2.5, "x" gives 0, and "1e6" gives 0 because it exceeds
    // kMaxLength.
    text = Trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    if (ec != std::errc() || !std::isfinite(value) || std::fabs(value) > kMaxLength) return 0;
    return value;
}

// Reads up to three comma-separated integers into red, green and blue, each clamped to -1..255.
// Parts that are missing keep 0: "128,128" gives 128,128,0, and "300" gives 255,0,0. Text after a
// third comma is ignored.
Rgb ParseRgb(std::string_view text) {
    Rgb c;
    std::array<int*, 3> parts{&c.red, &c.green, &c.blue};
    std::size_t i = 0;
    while (i < parts.size()) {
        const std::size_t comma = text.find(',');
        *parts[i] = static_cast<int>(std::clamp<long long>(ParseInt(text.substr(0, comma)), -1, 255));
        ++i;
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return c;
}

// Typed access to one template file through the store. It holds references to the caller's store
// and path, so it must not outlive them. Every getter goes through the store, so a key that is
// read can also be seeded into the file.
class TemplateReader {
public:
    TemplateReader(core::IniStore& store, const std::string& path) : store_(store), path_(path) {}

    // Per the header of ReadPrintTemplate, a missing or empty key returns def, and def is also
    // written back into the file.
    std::string Text(std::string_view section, const std::string& key, std::string_view def) {
        return store_.IniGetOrSeed(section, key, def, path_);
    }
    // Paths keep their backslashes: they are folder separators, not line breaks.
    std::string Raw(std::string_view section, const std::string& key, std::string_view def) {
        // An empty stored value counts as missing. The default is written with IniSetString and
        // then returned, even when the default is empty.
        std::string value = store_.IniGetString(section, key, "", path_);
        if (!value.empty()) return value;
        store_.IniSetString(section, key, def, path_);
        return std::string(def);
    }
    // The default is given as text and parsed like a stored value, so "-1" and "1" behave the same
    // whether they come from the file or the code.
    long long Int(std::string_view section, const std::string& key, std::string_view def) {
        return ParseInt(Text(section, key, def));
    }
    // Only exactly 1 is true; "2", "-1" or "yes" read as false.
    bool Flag(std::string_view section, const std::string& key, std::string_view def) {
        return Int(section, key, def) == 1;
    }
    double Length(std::string_view section, const std::string& key) { return ParseDouble(Text(section, key, "0")); }
    // Negative counts become 0 and large ones become limit; the callers' loops run from 1 to the
    // returned value.
    int Count(std::string_view section, const std::string& key, int limit) {
        return static_cast<int>(std::clamp<long long>(Int(section, key, "0"), 0, limit));
    }
    // Reads PREFIX_LEFT, _TOP, _RIGHT and _BOTTOM as lengths. A missing key is seeded as "0", and
    // non-finite or oversized values also read as 0.
    TemplateRect Rect(std::string_view section, const std::string& prefix) {
        return {Length(section, prefix + "_LEFT"), Length(section, prefix + "_TOP"), Length(section, prefix + "_RIGHT"),
                Length(section, prefix + "_BOTTOM")};
    }

    // Reads DRAWRECTi_* from the given section. For i = 1 the keys are DRAWRECT1_LEFT,
    // DRAWRECT1_THICKNESS, and so on.
    TemplateDrawRect DrawRect(std::string_view section, int i) {
        const std::string p = "DRAWRECT" + std::to_string(i);
        TemplateDrawRect r;
        r.rect = Rect(section, p);
        // Thickness defaults to 1 and is held to 0..1000 before the cast, so a huge value cannot
        // overflow int.
        r.thickness = static_cast<int>(std::clamp<long long>(Int(section, p + "_THICKNESS", "1"), 0, 1000));
        r.dotted = Flag(section, p + "_ISDOTTED", "0");
        r.colour = ParseRgb(Text(section, p + "_RGBCOLOR", "0,0,0"));
        return r;
    }

    // Reads TEXT_FIELDi_* for either the page or the label section; the content is read through
    // Text like every other string key.
    TemplateTextField TextField(std::string_view section, int i) {
        const std::string p = "TEXT_FIELD" + std::to_string(i);
        TemplateTextField t;
        t.content = Text(section, p + "_CONTENT", "");
        t.rect = Rect(section, p);
        t.multiline = Flag(section, p + "_MULTILINE", "0");
        // Clamped to -1..2, so any out-of-range alignment is kept as -1 or 2.
        t.align = static_cast<int>(std::clamp<long long>(Int(section, p + "_ALIGN", "-1"), -1, 2));
        t.font_name = Text(section, p + "_FONT_NAME", "");
        // The value has the form "size,italic,bold". "10,0,1" gives 10 points, not italic, bold.
        // "12" alone gives 12 points with both flags false, because the code reads past the size
        // only when a comma exists.
        const std::string font = Text(section, p + "_FONT_SIZE_ITALIC_BOLD", "");
        const std::size_t c1 = font.find(',');
        t.font_points = std::clamp(ParseDouble(font.substr(0, c1)), 0.0, 2000.0);
        if (c1 != std::string::npos) {
            const std::size_t c2 = font.find(',', c1 + 1);
            // When there is no second comma, c2 is npos and the substr length wraps to a huge
            // number; substr clamps it to the end of the text.
            t.italic = ParseInt(std::string_view(font).substr(c1 + 1, c2 - c1 - 1)) != 0;
            if (c2 != std::string::npos) t.bold = ParseInt(std::string_view(font).substr(c2 + 1)) != 0;
        }
        t.colour = ParseRgb(Text(section, p + "_COLOR", "0,0,0"));
        t.background = ParseRgb(Text(section, p + "_BKGCOLOR", "-1,-1,-1"));
        return t;
    }

    // Label image field i, or the unnumbered keys (i = 0).
    TemplateLabelImage LabelImage(int i) {
        // Field 0 uses the unnumbered IMAGE_* keys, used when IMAGE_FIELDS is 0; field i uses
        // IMAGE_FIELDi_*.
        const std::string p = i == 0 ? std::string("IMAGE") : "IMAGE_FIELD" + std::to_string(i);
        TemplateLabelImage f;
        f.real_size = Flag(kLabel, p + "_USE_REAL_SIZE", "1");
        f.auto_rotate = Flag(kLabel, p + "_AUTO_ROTATE", "0");
        f.use_crop = Flag(kLabel, p + "_USE_CROP", "0");
        f.rect = Rect(kLabel, p);
        // A negative resolution reads as 0. Per the header, 0 leaves the resolution to be chosen
        // at print time.
        f.resolution = std::max(0.0, ParseDouble(Text(kLabel, p + "_RESOLUTION", "0")));
        return f;
    }

private:
    // Both references are borrowed from ReadPrintTemplate's parameters for the life of one read.
    core::IniStore& store_;
    const std::string& path_;
};

// The name must be longer than the extension, so ".plt" by itself is not a template name. The
// comparison goes through IniEqual, so "A.PLT" and "A.Plt" both count.
bool IsTemplateName(const std::string& name) {
    return name.size() > kTemplateExtension.size() &&
           core::IniEqual(std::string_view(name).substr(name.size() - kTemplateExtension.size()), kTemplateExtension);
}

// stat follows links, and only regular files count. A folder named "x.plt" is therefore reported
// as missing.
bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The six templates that ship with the program. Templates 2 and 3 repeat keys
// further down in [LABEL_LAYOUT]; the first occurrence decides, so those
// later lines change nothing (they stay as users' copies have them).
constexpr std::array<std::string_view, kBuiltInTemplates> kBuiltInNames = {
    "OndoLayout1.Plt", "OndoLayout2.Plt", "OndoLayout3.Plt", "OndoLayout4.Plt", "OndoLayout5.Plt", "OndoLayout6.Plt"};
// Indexed in parallel with kBuiltInNames and kBuiltInTexts; entry n-1 belongs to built-in template
// n.
constexpr std::array<std::string_view, kBuiltInTemplates> kBuiltInCaptions = {
    "1 Image,\nFull Page", "1 Image,\n2 times",  "1 Image,\n4 times",
    "2 Images\nper Page",  "4 Images\nper Page", "CD Cover\n6x6 Images"};

constexpr std::string_view kLayout1 =
    "[INFO]\r\nDESCRIPTION=1 Image,\\Full Page\r\n"
    "[PAGE_LAYOUT]\r\nCOLUMNS=1\r\nROWS=1\r\nUNITISINCH=0\r\nUSE_PRINTAREA_MARGIN=1\r\nAUTOSCALE=1\r\n"
    "LEFT_MARGIN=0.5\r\nTOP_MARGIN=0.5\r\nCOLUMN_SPACE=0\r\nROW_SPACE=0\r\nIMAGE_FIELDS=0\r\nDRAW_RECTS=0\r\n"
    "TEXT_FIELDS=0\r\n"
    "[LABEL_LAYOUT]\r\nWIDTH=20\r\nHEIGHT=27\r\nFRAME_LABEL=0\r\nSHOW_IMAGE=1\r\nFRAME_IMAGE=1\r\nIMAGE_FIELDS=0\r\n"
    "IMAGE_USE_REAL_SIZE=0\r\nIMAGE_AUTO_ROTATE=1\r\nIMAGE_USE_CROP=1\r\nIMAGE_LEFT=0\r\nIMAGE_TOP=0\r\n"
    "IMAGE_RIGHT=20\r\nIMAGE_BOTTOM=27\r\nIMAGE_RESOLUTION=60\r\nTEXT_FIELDS=0\r\nDRAW_RECTS=0\r\n";

constexpr std::string_view kLayout2 =
    "[INFO]\r\nDESCRIPTION=1 Image,\\2 times\r\n"
    "[PAGE_LAYOUT]\r\nCOLUMNS=1\r\nROWS=1\r\nUNITISINCH=0\r\nUSE_PRINTAREA_MARGIN=1\r\nAUTOSCALE=1\r\n"
    "LEFT_MARGIN=0.5\r\nTOP_MARGIN=0.5\r\nCOLUMN_SPACE=0\r\nROW_SPACE=0\r\nIMAGE_FIELDS=0\r\nDRAW_RECTS=0\r\n"
    "TEXT_FIELDS=0\r\n"
    "[LABEL_LAYOUT]\r\nWIDTH=20\r\nHEIGHT=27\r\nFRAME_LABEL=0\r\nSHOW_IMAGE=1\r\nFRAME_IMAGE=1\r\nIMAGE_FIELDS=2\r\n"
    "IMAGE_FIELD1_USE_REAL_SIZE=0\r\nIMAGE_FIELD1_AUTO_ROTATE=1\r\nIMAGE_FIELD1_USE_CROP=1\r\n"
    "IMAGE_FIELD1_LEFT=0\r\nIMAGE_FIELD1_TOP=0\r\nIMAGE_FIELD1_RIGHT=20\r\nIMAGE_FIELD1_BOTTOM=13\r\n"
    "IMAGE_FIELD1_RESOLUTION=0\r\n"
    "IMAGE_FIELD2_USE_REAL_SIZE=0\r\nIMAGE_FIELD2_AUTO_ROTATE=1\r\nIMAGE_FIELD2_USE_CROP=1\r\n"
    "IMAGE_FIELD2_LEFT=0\r\nIMAGE_FIELD2_TOP=14\r\nIMAGE_FIELD2_RIGHT=20\r\nIMAGE_FIELD2_BOTTOM=27\r\n"
    "IMAGE_FIELD2_RESOLUTION=0\r\nTEXT_FIELDS=0\r\nDRAW_RECTS=0\r\n"
    "IMAGE_FIELDS=0\r\nCOLUMNS=0\r\n";

constexpr std::string_view kLayout3 =
    "[INFO]\r\nDESCRIPTION=1 Image,\\4 times\r\n"
    "[PAGE_LAYOUT]\r\nCOLUMNS=1\r\nROWS=1\r\nUNITISINCH=0\r\nUSE_PRINTAREA_MARGIN=1\r\nAUTOSCALE=1\r\n"
    "LEFT_MARGIN=0\r\nTOP_MARGIN=0\r\nCOLUMN_SPACE=0\r\nROW_SPACE=0\r\nIMAGE_FIELDS=0\r\nDRAW_RECTS=0\r\n"
    "TEXT_FIELDS=0\r\n"
    "[LABEL_LAYOUT]\r\nWIDTH=21\r\nHEIGHT=29\r\nFRAME_LABEL=0\r\nSHOW_IMAGE=1\r\nFRAME_IMAGE=1\r\nIMAGE_FIELDS=4\r\n"
    "IMAGE_FIELD1_USE_REAL_SIZE=0\r\nIMAGE_FIELD1_AUTO_ROTATE=1\r\nIMAGE_FIELD1_LEFT=0\r\nIMAGE_FIELD1_TOP=0\r\n"
    "IMAGE_FIELD1_RIGHT=10\r\nIMAGE_FIELD1_BOTTOM=14\r\nIMAGE_FIELD1_RESOLUTION=0\r\n"
    "IMAGE_FIELD2_USE_REAL_SIZE=0\r\nIMAGE_FIELD2_AUTO_ROTATE=1\r\nIMAGE_FIELD2_LEFT=11\r\nIMAGE_FIELD2_TOP=0\r\n"
    "IMAGE_FIELD2_RIGHT=21\r\nIMAGE_FIELD2_BOTTOM=14\r\nIMAGE_FIELD2_RESOLUTION=0\r\n"
    "IMAGE_FIELD3_USE_REAL_SIZE=0\r\nIMAGE_FIELD3_AUTO_ROTATE=1\r\nIMAGE_FIELD3_LEFT=0\r\nIMAGE_FIELD3_TOP=15\r\n"
    "IMAGE_FIELD3_RIGHT=10\r\nIMAGE_FIELD3_BOTTOM=29\r\nIMAGE_FIELD3_RESOLUTION=0\r\n"
    "IMAGE_FIELD4_USE_REAL_SIZE=0\r\nIMAGE_FIELD4_AUTO_ROTATE=1\r\nIMAGE_FIELD4_LEFT=11\r\nIMAGE_FIELD4_TOP=15\r\n"
    "IMAGE_FIELD4_RIGHT=21\r\nIMAGE_FIELD4_BOTTOM=29\r\nIMAGE_FIELD4_RESOLUTION=0\r\n"
    "TEXT_FIELDS=0\r\nDRAW_RECTS=0\r\n"
    "IMAGE_FIELDS=0\r\nCOLUMNS=0\r\n";

constexpr std::string_view kLayout4 =
    "[INFO]\r\nDESCRIPTION=2 Images\\per Page\r\n"
    "[PAGE_LAYOUT]\r\nCOLUMNS=1\r\nROWS=2\r\nUNITISINCH=0\r\nUSE_PRINTAREA_MARGIN=1\r\nAUTOSCALE=1\r\n"
    "LEFT_MARGIN=0.5\r\nTOP_MARGIN=0.5\r\nCOLUMN_SPACE=0\r\nROW_SPACE=1\r\nIMAGE_FIELDS=0\r\nDRAW_RECTS=0\r\n"
    "TEXT_FIELDS=0\r\n"
    "[LABEL_LAYOUT]\r\nWIDTH=20\r\nHEIGHT=13\r\nFRAME_LABEL=0\r\nSHOW_IMAGE=1\r\nFRAME_IMAGE=0\r\nIMAGE_FIELDS=0\r\n"
    "IMAGE_USE_REAL_SIZE=0\r\nIMAGE_AUTO_ROTATE=1\r\nIMAGE_USE_CROP=1\r\nIMAGE_LEFT=0\r\nIMAGE_TOP=0\r\n"
    "IMAGE_RIGHT=20\r\nIMAGE_BOTTOM=13\r\nIMAGE_RESOLUTION=0\r\nTEXT_FIELDS=0\r\nDRAW_RECTS=0\r\n";

constexpr std::string_view kLayout5 =
    "[INFO]\r\nDESCRIPTION=4 Images\\per Page\r\n"
    "[PAGE_LAYOUT]\r\nCOLUMNS=2\r\nROWS=2\r\nUNITISINCH=0\r\nUSE_PRINTAREA_MARGIN=1\r\nAUTOSCALE=1\r\n"
    "LEFT_MARGIN=0.5\r\nTOP_MARGIN=0.5\r\nCOLUMN_SPACE=0\r\nROW_SPACE=1\r\nIMAGE_FIELDS=0\r\nDRAW_RECTS=0\r\n"
    "TEXT_FIELDS=0\r\n"
    "[LABEL_LAYOUT]\r\nWIDTH=10\r\nHEIGHT=13\r\nFRAME_LABEL=0\r\nSHOW_IMAGE=1\r\nFRAME_IMAGE=0\r\nIMAGE_FIELDS=0\r\n"
    "IMAGE_USE_REAL_SIZE=0\r\nIMAGE_AUTO_ROTATE=1\r\nIMAGE_USE_CROP=1\r\nIMAGE_LEFT=0.2\r\nIMAGE_TOP=0\r\n"
    "IMAGE_RIGHT=9.8\r\nIMAGE_BOTTOM=13\r\nIMAGE_RESOLUTION=0\r\nTEXT_FIELDS=0\r\nDRAW_RECTS=0\r\n";

constexpr std::string_view kLayout6 =
    "[INFO]\r\nDESCRIPTION=CD Cover\\6x6 Images\r\n"
    "[PAGE_LAYOUT]\r\nCOLUMNS=6\r\nROWS=6\r\nUNITISINCH=0\r\nUSE_PRINTAREA_MARGIN=1\r\nAUTOSCALE=0\r\n"
    "LEFT_MARGIN=1\r\nTOP_MARGIN=1\r\nCOLUMN_SPACE=0\r\nROW_SPACE=0\r\nIMAGE_FIELDS=0\r\nDRAW_RECTS=1\r\n"
    "DRAWRECT1_LEFT=0.9\r\nDRAWRECT1_TOP=0.9\r\nDRAWRECT1_RIGHT=13.1\r\nDRAWRECT1_BOTTOM=13.1\r\n"
    "DRAWRECT1_THICKNESS=2\r\nDRAWRECT1_ISDOTTED=0\r\nDRAWRECT1_RGBCOLOR=0,0,0\r\nTEXT_FIELDS=0\r\n"
    "[LABEL_LAYOUT]\r\nWIDTH=2\r\nHEIGHT=2\r\nFRAME_LABEL=0\r\nSHOW_IMAGE=1\r\nFRAME_IMAGE=0\r\nIMAGE_FIELDS=0\r\n"
    "IMAGE_USE_REAL_SIZE=0\r\nIMAGE_AUTO_ROTATE=0\r\nIMAGE_USE_CROP=1\r\nIMAGE_LEFT=0\r\nIMAGE_TOP=0\r\n"
    "IMAGE_RIGHT=2\r\nIMAGE_BOTTOM=2\r\nIMAGE_RESOLUTION=0\r\nTEXT_FIELDS=0\r\nDRAW_RECTS=0\r\n";

// Order matches kBuiltInNames, so BuiltInTemplateText(n) is the content written to
// BuiltInTemplateFileName(n).
constexpr std::array<std::string_view, kBuiltInTemplates> kBuiltInTexts = {kLayout1, kLayout2, kLayout3,
                                                                           kLayout4, kLayout5, kLayout6};

// The text that WriteSampleTemplate writes. Its "**" lines explain the keys to users, and every
// key that ReadPrintTemplate reads is given a value here.
constexpr std::string_view kSample =
    "** This is a sample layout template. Lines that are not sections or KEY=VALUE\r\n"
    "** lines are ignored. Lengths are in centimetres (UNITISINCH=1: inches), measured\r\n"
    "** from the printable area (USE_PRINTAREA_MARGIN=1) or the paper edge (0).\r\n"
    "** Page texts know #PCU (this page), #PTO (pages), #DAT, #TIM, #FNA, #TIT, #UNA;\r\n"
    "** label texts are caption templates (#120 is the caption).\r\n"
    "\r\n"
    "[INFO]\r\nDESCRIPTION=Sample: one picture per page at its real size with its caption\r\n"
    "\r\n"
    "[PAGE_LAYOUT]\r\nCOLUMNS=1\r\nROWS=1\r\nUNITISINCH=0\r\nUSE_PRINTAREA_MARGIN=1\r\nAUTOSCALE=0\r\n"
    "LEFT_MARGIN=1.5\r\nTOP_MARGIN=2.5\r\nCOLUMN_SPACE=0\r\nROW_SPACE=0\r\n"
    "** A logo beside the template: put LOGO.TIF into the print folder.\r\n"
    "IMAGE_FIELDS=1\r\nIMAGE_FIELD1_NAME=LOGO.TIF\r\nIMAGE_FIELD1_LEFT=1.5\r\nIMAGE_FIELD1_TOP=0.5\r\n"
    "IMAGE_FIELD1_RIGHT=5\r\nIMAGE_FIELD1_BOTTOM=2\r\nIMAGE_FIELD1_FRAME=0\r\n"
    "DRAW_RECTS=1\r\nDRAWRECT1_LEFT=1\r\nDRAWRECT1_TOP=0.3\r\nDRAWRECT1_RIGHT=19.5\r\nDRAWRECT1_BOTTOM=28\r\n"
    "DRAWRECT1_THICKNESS=1\r\nDRAWRECT1_ISDOTTED=1\r\nDRAWRECT1_RGBCOLOR=128,128,128\r\n"
    "TEXT_FIELDS=1\r\nTEXT_FIELD1_CONTENT=Page #PCU of #PTO\r\nTEXT_FIELD1_LEFT=12\r\nTEXT_FIELD1_TOP=26.8\r\n"
    "TEXT_FIELD1_RIGHT=19\r\nTEXT_FIELD1_BOTTOM=27.8\r\nTEXT_FIELD1_MULTILINE=0\r\nTEXT_FIELD1_ALIGN=1\r\n"
    "TEXT_FIELD1_FONT_NAME=Sans Serif\r\nTEXT_FIELD1_FONT_SIZE_ITALIC_BOLD=10,0,0\r\nTEXT_FIELD1_COLOR=0,0,0\r\n"
    "TEXT_FIELD1_BKGCOLOR=-1,-1,-1\r\n"
    "\r\n"
    "[LABEL_LAYOUT]\r\nWIDTH=18\r\nHEIGHT=24\r\nFRAME_LABEL=0\r\nSHOW_IMAGE=1\r\nFRAME_IMAGE=1\r\n"
    "IMAGE_FIELDS=0\r\nIMAGE_USE_REAL_SIZE=1\r\nIMAGE_AUTO_ROTATE=0\r\nIMAGE_USE_CROP=1\r\n"
    "IMAGE_LEFT=0\r\nIMAGE_TOP=0\r\nIMAGE_RIGHT=18\r\nIMAGE_BOTTOM=20\r\nIMAGE_RESOLUTION=0\r\n"
    "TEXT_FIELDS=1\r\nTEXT_FIELD1_CONTENT=Caption: #120\r\nTEXT_FIELD1_LEFT=0\r\nTEXT_FIELD1_TOP=20.5\r\n"
    "TEXT_FIELD1_RIGHT=18\r\nTEXT_FIELD1_BOTTOM=24\r\nTEXT_FIELD1_MULTILINE=1\r\nTEXT_FIELD1_ALIGN=-1\r\n"
    "TEXT_FIELD1_FONT_NAME=Sans Serif\r\nTEXT_FIELD1_FONT_SIZE_ITALIC_BOLD=11,0,0\r\nTEXT_FIELD1_COLOR=0,0,0\r\n"
    "TEXT_FIELD1_BKGCOLOR=-1,-1,-1\r\n"
    "DRAW_RECTS=0\r\n";

}  // namespace

// Example: 6 columns and 6 rows give 36. A zero or negative side gives 0.
long long PrintTemplate::CellsPerPage() const {
    if (columns <= 0 || rows <= 0) return 0;
    // Both are below 2^51, so the product is checked before it can overflow.
    if (columns > (1LL << 62) / rows) return 1LL << 62;
    // Result of the check above: when the product would pass 2^62, that cap is returned instead.
    return columns * rows;
}

// Reads keys in a fixed order: page settings, then page fields, label settings, label fields, and
// finally the description.
Result<PrintTemplate> ReadPrintTemplate(core::IniStore& store, const std::string& path) {
    // Checked before any read, because each read can seed defaults into the store, and those
    // defaults would otherwise be flushed to a file that did not exist.
    if (!FileExists(path)) return Error(ErrorCode::kNotFound, path, std::string(kNoTemplateText));
    TemplateReader in(store, path);
    PrintTemplate t;
    t.path = path;
    t.columns = in.Int(kPage, "COLUMNS", "0");
    t.rows = in.Int(kPage, "ROWS", "0");
    t.unit_is_inch = in.Flag(kPage, "UNITISINCH", "0");
    t.use_print_area_margin = in.Flag(kPage, "USE_PRINTAREA_MARGIN", "0");
    // Mapping: 1 means autoscale, 2 means autoscale keeping the aspect ratio, and any other value,
    // including 0, means fixed size.
    const long long autoscale = in.Int(kPage, "AUTOSCALE", "0");
    t.autoscale = autoscale == 1 ? kAutoscale : autoscale == 2 ? kAutoscaleKeepAspect : kFixedSize;
    t.left_margin = in.Length(kPage, "LEFT_MARGIN");
    t.top_margin = in.Length(kPage, "TOP_MARGIN");
    t.column_space = in.Length(kPage, "COLUMN_SPACE");
    t.row_space = in.Length(kPage, "ROW_SPACE");

    // Page image fields are numbered from 1; IMAGE_FIELDS=3 reads IMAGE_FIELD1_* through
    // IMAGE_FIELD3_*.
    const int page_images = in.Count(kPage, "IMAGE_FIELDS", kMaxPageImageFields);
    for (int i = 1; i <= page_images; ++i) {
        const std::string p = "IMAGE_FIELD" + std::to_string(i);
        TemplatePageImage f;
        // The name goes through Raw so its folder separators are kept as they are.
        f.name = in.Raw(kPage, p + "_NAME", "");
        f.rect = in.Rect(kPage, p);
        f.frame = in.Flag(kPage, p + "_FRAME", "0");
        t.page_images.push_back(std::move(f));
    }
    const int page_rects = in.Count(kPage, "DRAW_RECTS", kMaxPageRects);
    for (int i = 1; i <= page_rects; ++i) t.page_rects.push_back(in.DrawRect(kPage, i));
    const int page_texts = in.Count(kPage, "TEXT_FIELDS", kMaxPageTextFields);
    for (int i = 1; i <= page_texts; ++i) t.page_texts.push_back(in.TextField(kPage, i));

    t.label_width = in.Length(kLabel, "WIDTH");
    t.label_height = in.Length(kLabel, "HEIGHT");
    t.frame_label = in.Flag(kLabel, "FRAME_LABEL", "0");
    t.show_image = in.Flag(kLabel, "SHOW_IMAGE", "0");
    t.frame_image = in.Flag(kLabel, "FRAME_IMAGE", "0");
    const int label_images = in.Count(kLabel, "IMAGE_FIELDS", kMaxLabelImageFields);
    // With no numbered label images, the unnumbered IMAGE_* keys describe one image. As a result,
    // label_images always holds at least one entry.
    if (label_images == 0) {
        t.label_images.push_back(in.LabelImage(0));
    } else {
        for (int i = 1; i <= label_images; ++i) t.label_images.push_back(in.LabelImage(i));
    }
    const int label_texts = in.Count(kLabel, "TEXT_FIELDS", kMaxLabelTextFields);
    for (int i = 1; i <= label_texts; ++i) t.label_texts.push_back(in.TextField(kLabel, i));
    const int label_rects = in.Count(kLabel, "DRAW_RECTS", kMaxLabelRects);
    for (int i = 1; i <= label_rects; ++i) t.label_rects.push_back(in.DrawRect(kLabel, i));

    t.description = in.Text(kInfo, "DESCRIPTION", "");
    // Writes back any defaults seeded during the reads above. It runs only on the success path,
    // after every key has been read.
    store.FlushIniFile();
    return t;
}

std::string PrintFolder(const std::string& work_folder) { return core::JoinPath(work_folder, "Print"); }

// Finds an existing file whose stem equals name exactly and whose extension is ".plt" in any case.
// For example, "Cards" finds "Cards.PLT" when that file is present.
std::string TemplatePath(const std::string& work_folder, std::string_view name) {
    const std::string folder = PrintFolder(work_folder);
    // The built-ins are spelt ".Plt": any case of the extension names the same template.
    std::error_code ec;
    // The error_code overload does not throw. A missing or unreadable folder simply yields no
    // entries, and the path with the lowercase extension is returned.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string file = entry.path().filename().string();
        if (IsTemplateName(file) && file.size() == name.size() + kTemplateExtension.size() &&
            file.compare(0, name.size(), name) == 0)
            return core::JoinPath(folder, file);
    }
    // No match was found, so the path is built with the lowercase extension; it may not exist yet.
    return core::JoinPath(folder, std::string(name) + std::string(kTemplateExtension));
}

// Lists template stems, such as "Cards" for "Cards.PLT", taken from regular files in the print
// folder.
std::vector<std::string> ListTemplates(const std::string& work_folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(PrintFolder(work_folder), ec)) {
        const std::string file = entry.path().filename().string();
        if (IsTemplateName(file) && entry.is_regular_file(ec))
            names.push_back(file.substr(0, file.size() - kTemplateExtension.size()));
    }
    // std::sort compares bytes, so uppercase names sort before lowercase ones.
    std::sort(names.begin(), names.end());
    return names;
}

// n runs from 1 to kBuiltInTemplates; any other value gives an empty view. The same rule holds for
// the two functions below.
std::string_view BuiltInTemplateFileName(int n) {
    return n >= 1 && n <= kBuiltInTemplates ? kBuiltInNames[static_cast<std::size_t>(n - 1)] : std::string_view();
}
std::string_view BuiltInTemplateCaption(int n) {
    return n >= 1 && n <= kBuiltInTemplates ? kBuiltInCaptions[static_cast<std::size_t>(n - 1)] : std::string_view();
}
std::string_view BuiltInTemplateText(int n) {
    return n >= 1 && n <= kBuiltInTemplates ? kBuiltInTexts[static_cast<std::size_t>(n - 1)] : std::string_view();
}

// Creates the print folder if needed, then writes each built-in template that is missing. Files
// that already exist are skipped, so a user's edits survive.
Status WriteBuiltInTemplates(const std::string& work_folder) {
    const std::string folder = PrintFolder(work_folder);
    if (!platform::MakeFolders(folder)) return Error::FromErrno(ErrorCode::kCreateFolder, folder);
    for (int n = 1; n <= kBuiltInTemplates; ++n) {
        const std::string path = core::JoinPath(folder, BuiltInTemplateFileName(n));
        if (FileExists(path)) continue;
        Status s = platform::ReplaceFile(path, BuiltInTemplateText(n), {.keep_xattrs = false});
        // Stops at the first failed write. Templates written before the failure remain on disk.
        if (!s) return s;
    }
    return {};
}

std::string_view SampleTemplateText() { return kSample; }

Result<std::string> WriteSampleTemplate(const std::string& work_folder, std::string_view name) {
    // Rejects empty names, names containing '/', "." and "..", so the file stays directly inside
    // the print folder.
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
        return Error(ErrorCode::kInvalid, std::string(name), "not a template name");
    const std::string folder = PrintFolder(work_folder);
    if (!platform::MakeFolders(folder)) return Error::FromErrno(ErrorCode::kCreateFolder, folder);
    // TemplatePath matches the extension in any case, so an existing "NAME.PLT" is found here and
    // the write is refused.
    const std::string path = TemplatePath(work_folder, name);
    if (FileExists(path)) return Error(ErrorCode::kInvalid, path, "the template exists already");
    Status s = platform::ReplaceFile(path, kSample, {.keep_xattrs = false});
    if (!s) return s.error();
    return path;
}

std::string PrintExtraPath(const std::string& work_folder) {
    return core::JoinPath(core::JoinPath(work_folder, "LocalSettings"), "PrintExtra.ini");
}

std::vector<std::string> QualityChoices() {
    return {std::string(kQualityAutomatic),
            std::string(kQualityHigh),
            std::string(kQualityNormal),
            std::string(kQualityDraft),
            "300 dpi",
            "200 dpi",
            "100 dpi"};
}

// Maps a quality text to dpi. "300 dpi" gives 300. "High Quality" gives 300, the normal text gives
// 200, the draft text gives 100. The automatic text and unknown texts give 0.
int QualityResolution(std::string_view text, std::string* normalised) {
    const std::string_view t = Trim(text);
    int dpi = 0;
    // Text that starts with a digit takes its leading number, capped at 100000. "0 dpi" gives 0,
    // so it is normalised to the automatic choice. A leading '-' is not a digit, so such text
    // falls through to the name checks and gives 0.
    if (!t.empty() && t.front() >= '0' && t.front() <= '9') {
        dpi = static_cast<int>(std::min<long long>(ParseInt(t), 100000));
    } else if (core::IniEqual(t, kQualityHigh)) {
        dpi = 300;
    } else if (core::IniEqual(t, kQualityNormal)) {
        dpi = 200;
    } else if (core::IniEqual(t, kQualityDraft)) {
        dpi = 100;
    }
    // A text that is kept is the trimmed input, not a canonical spelling.
    if (normalised) *normalised = dpi > 0 ? std::string(t) : std::string(kQualityAutomatic);
    return dpi;
}

int ReadQualityResolution(core::IniStore& store, const std::string& work_folder, std::string* text) {
    const std::string path = PrintExtraPath(work_folder);
    // When the key is missing, it is seeded with the draft text, so the default resolution is 100
    // dpi. The flush then writes that seed back to PrintExtra.ini.
    const std::string value = store.IniGetOrSeed(kPrintOptionsSection, kQualityKey, kQualityDraft, path);
    store.FlushIniFile();
    return QualityResolution(value, text);
}

}  // namespace kavio::output
