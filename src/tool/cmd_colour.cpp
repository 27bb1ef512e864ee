// Colour commands: tone curves, filters and auto-adjust settings (adjust) and
// conversions between RGB, gray, CMYK and Lab (colour). Both write JPEG.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "colour/auto_adjust.h"
#include "colour/convert.h"
#include "colour/curves.h"
#include "colour/filters.h"
#include "colour/icc_monitor.h"
#include "colour/lab_filter.h"
#include "colour/monitor.h"
#include "core/ini_store.h"
#include "core/startup.h"
#include "imaging/jpeg_codec.h"
#include "imaging/open_image.h"
#include "platform/atomic_file.h"
#include "tool/command.h"
#include "writers/save_image.h"

namespace {

using namespace kavio::colour;
using kavio::imaging::ImagingEngine;
using kavio::imaging::OpenImage;
using kavio::imaging::OpenResult;

// Splits text at commas, and each part must be a whole base-10 number with nothing after it. An
// empty part fails, so "1,,2", "1,2," and "" are rejected. The result counts only when exactly
// count values were read: "10,20,5" with count 3 gives {10,20,5}, while "10,20" gives false.
bool ParseInts(const std::string& text, std::vector<int>* out, std::size_t count) {
    out->clear();
    std::size_t at = 0;
    // Using <= lets a trailing comma leave at equal to size, so the next pass sees an empty part
    // and fails.
    while (at <= text.size()) {
        const std::size_t comma = text.find(',', at);
        const std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        char* end = nullptr;
        const long v = std::strtol(part.c_str(), &end, 10);
        if (part.empty() || *end) return false;
        out->push_back(static_cast<int>(v));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out->size() == count;
}

// The whole string must be a number: "0.5" passes, "0.5x" and "" fail. *v is written even when the
// result is false.
bool ParseDouble(const std::string& text, double* v) {
    char* end = nullptr;
    *v = std::strtod(text.c_str(), &end);
    return !text.empty() && !*end;
}

// A non-empty --work value is used as given. Otherwise the folder is chosen from the current
// directory, or "." if getcwd fails.
std::string WorkFolder(const std::string& given) {
    if (!given.empty()) return given;
    char cwd[4096];
    return kavio::core::ChooseWorkFolder(::getcwd(cwd, sizeof cwd) ? cwd : ".", kavio::core::DefaultDataFolder());
}

// Channels are bits/8, so 24 bits give 3 and 8 bits give 1. The stride comes from RowStride for
// that width. Null bits give an empty view.
PictureView ViewOf(ImagingEngine& engine, kavio::imaging::ImageHandle h) {
    int32_t w = 0, hh = 0;
    int bits = 0;
    uint8_t* rows = engine.table.GetImageBits(h, &w, &hh, &bits);
    engine.table.ReleaseImageBits(h);
    if (!rows) return {};
    return {rows, w, hh, bits / 8, kavio::imaging::RowStride(w, bits / 8)};
}

// Output options shared by both commands, as kavio-tool save takes them.
struct OutputOptions {
    // The JPEG quality index; OutputOption accepts 0..5.
    int quality_index = 1;
    bool replace = false;
};

// The extension is lowercased first, so "OUT.JPG" and "out.Tiff" are accepted. Any other
// extension, or none, gives false, and callers turn that into exit 2.
bool OutputFormat(const std::string& path, kavio::writers::SaveFormat* format) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".jpg" || ext == ".jpeg") {
        *format = kavio::writers::SaveFormat::Jpeg;
    } else if (ext == ".tif" || ext == ".tiff") {
        *format = kavio::writers::SaveFormat::Tiff;
    } else if (ext == ".eps") {
        *format = kavio::writers::SaveFormat::Eps;
    } else {
        return false;
    }
    return true;
}

// Writes the picture through the editor's save path (thumbnail, caption and
// colour record included), in the format its name asks for. mode says what the
// rows hold; curves still to be baked in (the gray flag) go along.
int Save(ImagingEngine& engine, const OpenResult& r, const std::string& out, const char* cmd, int mode,
         const CurveSet& curves, const OutputOptions& options, const std::string& work) {
    using namespace kavio::writers;
    SaveSettings settings;
    // Both callers check the extension before they get here, so this return is only a guard.
    if (!OutputFormat(out, &settings.format)) return 2;
    settings.quality_index = options.quality_index;
    settings.colour_format = kColourRgb;  // the conversions are made already
    EditedPicture picture;
    picture.table = &engine.table;
    picture.handle = r.handle;
    picture.mode = mode;
    picture.info = r.info;
    picture.caption = r.caption;
    picture.curves = curves;
    SaveEnvironment env;
    env.work_folder = work;
    env.replace_confirmed = options.replace;
    // The picture, caption and curves go to the shared save path. The returned status picks the
    // exit code below.
    const SaveResult result = SaveEditedImage(out, settings, picture, env);
    switch (result.status) {
        case SaveStatus::kSaved:
            // The name actually written can differ from the one asked for, so it is printed for
            // scripts to pick up.
            if (result.path != out) std::printf("%s\n", result.path.c_str());
            return 0;
        // An existing OUT without --replace is refused with exit 1, and nothing is written.
        case SaveStatus::kNeedsConfirmation:
            std::fprintf(stderr, "%s: %s %s (--replace to replace it)\n", cmd, result.path.c_str(), kAlreadyExistsText);
            return 1;
        case SaveStatus::kInvalidName:
            std::fprintf(stderr, "%s: %s %s\n", cmd, result.path.c_str(), kNotValidNameText);
            return 2;
        // Any other status is reported with its error text and exit 1.
        default:
            std::fprintf(stderr, "%s: cannot write %s: %s\n", cmd, result.path.c_str(), result.error.c_str());
            return 1;
    }
}

// --quality and --replace; true when args[i] was one of them.
bool OutputOption(const std::vector<std::string>& args, std::size_t& i, OutputOptions& o, bool* bad) {
    // Both options may appear anywhere after OUT. A false return lets the caller try its own
    // options.
    if (args[i] == "--replace") {
        o.replace = true;
        return true;
    }
    // --quality without a following argument returns false, so the caller reports it as an unknown
    // option.
    if (args[i] == "--quality" && i + 1 < args.size()) {
        char* end = nullptr;
        const long q = std::strtol(args[++i].c_str(), &end, 10);
        // "7", "-1" or "3x" set *bad but are still stored and consumed. Each caller checks *bad
        // straight away and stops with exit 2.
        if (*end || q < 0 || q > 5) *bad = true;
        o.quality_index = static_cast<int>(q);
        return true;
    }
    return false;
}

const char* const kAdjustUsage =
    "usage: kavio-tool adjust IN OUT.jpg|.tif|.eps [options]   (in this order: --aas, filters, --hsl, --gray, --auto, "
    "droppers, "
    "curves)\n"
    "  --curves CH:B,S,M,H,W   CH red|green|blue|all; black, shadows, midtones, highlights, white (-100..100)\n"
    "  --auto                  automatic black and white points first\n"
    "  --neutral L,T,R,B       neutral dropper over that rectangle (fractions, top left 0,0)\n"
    "  --neutral-ends L,T,R,B  the same through the end points (the Alt dropper)\n"
    "  --white-point L,T,R,B   white-point dropper\n"
    "  --gray                  gray output\n"
    "  --sharpen A,R,T         amount, radius (tenths: 10 = two passes), threshold\n"
    "  --noise P,S,E           passes (x5), start and end level of the dark-area noise removal\n"
    "  --lab GROUP:VALUES      Lab-channel filter; groups: lblur:PASSES  lunsharp:RADIUS,STRENGTH\n"
    "                          ablur:RADIUS,STRENGTH  bblur:RADIUS,STRENGTH  adust:PASSES  bdust:PASSES\n"
    "  --hsl H,S,L             hue (degrees), saturation and lightness (percent)\n"
    "  --aas FILE              apply an auto-adjust setting file\n"
    "  --work DIR              working folder (monitor description, Lab profile)\n"
    "  --quality 0..5 --replace  as kavio-tool save: JPEG quality index, replace an existing OUT\n";

// args[0] is IN, args[1] is OUT, and options start at index 2. However the options are ordered,
// they are applied in one fixed order: setting file, sharpen, noise, Lab filter, HSL, gray flag,
// auto points, droppers, curves.
int Adjust(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        std::fputs(kAdjustUsage, stderr);
        return 2;
    }
    const std::string in = args[0], out = args[1];
    CurveSet curves;
    bool curves_given = false, auto_first = false, gray = false, use_lab = false;
    std::vector<std::pair<std::string, AnalysisRegion>> droppers;
    std::vector<int> sharpen, noise, hsl;
    LabFilterParams lab;
    std::string aas, work_arg;
    // Prints what was wrong, followed by the full usage, and gives exit 2 for the caller to
    // return.
    auto bad = [](const std::string& what) {
        std::fprintf(stderr, "adjust: bad %s\n%s", what.c_str(), kAdjustUsage);
        return 2;
    };
    OutputOptions output;
    bool bad_output = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has = i + 1 < args.size();
        // Output options are tried first, so --quality and --replace never reach the adjust
        // options below.
        if (OutputOption(args, i, output, &bad_output)) {
            if (bad_output) return bad("--quality (0..5)");
        } else if (a == "--curves" && has) {
            const std::string v = args[++i];
            const std::size_t colon = v.find(':');
            std::vector<int> n;
            if (colon == std::string::npos || !ParseInts(v.substr(colon + 1), &n, 5)) return bad("--curves " + v);
            const std::string ch = v.substr(0, colon);
            const ChannelCurve c{n[0], n[1], n[2], n[3], n[4]};
            for (int k : n)
                if (k < -100 || k > 100) return bad("--curves value (-100..100) " + v);
            // The values land before the channel name is checked, but an unknown name returns at
            // once, so they are never used. "all" sets all three channels.
            if (ch == "red" || ch == "all") curves.channel[0] = c;
            if (ch == "green" || ch == "all") curves.channel[1] = c;
            if (ch == "blue" || ch == "all") curves.channel[2] = c;
            if (ch != "red" && ch != "green" && ch != "blue" && ch != "all") return bad("--curves channel " + ch);
            curves_given = true;
        } else if (a == "--auto") {
            auto_first = true;
        } else if ((a == "--neutral" || a == "--neutral-ends" || a == "--white-point") && has) {
            double f[4];
            std::string v = args[++i];
            std::size_t at = 0;
            int n = 0;
            for (; n < 4; ++n) {
                const std::size_t comma = v.find(',', at);
                if (!ParseDouble(v.substr(at, comma == std::string::npos ? std::string::npos : comma - at), &f[n]) ||
                    f[n] < 0 || f[n] > 1)
                    break;
                // The last part has no comma after it, so it is counted here before the loop ends.
                if (comma == std::string::npos) {
                    ++n;
                    break;
                }
                at = comma + 1;
            }
            if (n != 4) return bad(a + " " + v);
            // Droppers are kept in command-line order and run in that order later, each adjusting
            // the curves left by the one before.
            droppers.push_back({a, AnalysisRegion{f[0], f[1], f[2], f[3]}});
        } else if (a == "--gray") {
            gray = true;
        } else if (a == "--sharpen" && has) {
            // These three options each need exactly three integers. Repeating one replaces its
            // earlier values.
            if (!ParseInts(args[++i], &sharpen, 3)) return bad("--sharpen " + args[i]);
        } else if (a == "--noise" && has) {
            if (!ParseInts(args[++i], &noise, 3)) return bad("--noise " + args[i]);
        } else if (a == "--hsl" && has) {
            if (!ParseInts(args[++i], &hsl, 3)) return bad("--hsl " + args[i]);
        } else if (a == "--aas" && has) {
            aas = args[++i];
        } else if (a == "--work" && has) {
            work_arg = args[++i];
        } else if (a == "--lab" && has) {
            // GROUP:VALUES. "lblur:3" sets three L-blur passes, and "ablur:1.5,40" sets a-channel
            // radius 1.5 with strength 40. Several --lab options fill the same parameter set, so
            // each group can be given once.
            const std::string v = args[++i];
            const std::size_t colon = v.find(':');
            const std::string group = v.substr(0, colon == std::string::npos ? v.size() : colon);
            const std::string values = colon == std::string::npos ? "" : v.substr(colon + 1);
            std::vector<int> n;
            double radius = 0;
            const std::size_t comma = values.find(',');
            // pair holds for a number, a comma and one integer. The radius may be fractional, but
            // lunsharp truncates it to an int: 2.7 becomes 2.
            const bool pair = comma != std::string::npos && ParseDouble(values.substr(0, comma), &radius) &&
                              ParseInts(values.substr(comma + 1), &n, 1);
            // The one-value groups reparse the whole of values, so "lblur:3,4" fails, because
            // ParseInts wants exactly one value.
            if (group == "lblur" && ParseInts(values, &n, 1)) {
                lab.l_blur_passes = n[0];
            } else if (group == "adust" && ParseInts(values, &n, 1)) {
                lab.a_dust_passes = n[0];
            } else if (group == "bdust" && ParseInts(values, &n, 1)) {
                lab.b_dust_passes = n[0];
            } else if (group == "lunsharp" && pair) {
                lab.l_rank_radius = static_cast<int>(radius);
                lab.l_rank_strength = n[0];
            } else if (group == "ablur" && pair) {
                lab.a_blur_radius = radius;
                lab.a_blur_strength = n[0];
            } else if (group == "bblur" && pair) {
                lab.b_blur_radius = radius;
                lab.b_blur_strength = n[0];
            } else {
                return bad("--lab " + v);
            }
            use_lab = true;
        } else {
            return bad("option " + a);
        }
    }
    // The output name is checked before anything is loaded or opened, so a wrong extension costs
    // no work.
    kavio::writers::SaveFormat format;
    if (!OutputFormat(out, &format)) {
        std::fprintf(stderr, "adjust: %s: output is JPEG (.jpg), TIFF (.tif) or EPS (.eps)\n", out.c_str());
        return 2;
    }
    const std::string work = WorkFolder(work_arg);
    AutoAdjustSetting setting;
    // The setting file is read before the picture is opened, so a bad file exits without decoding
    // any image.
    if (!aas.empty()) {
        kavio::core::IniStore ini;
        if (!LoadAutoAdjustFile(ini, aas, &setting)) {
            std::fprintf(stderr, "adjust: %s: not an auto-adjust setting\n", aas.c_str());
            return 1;
        }
    }
    ImagingEngine engine;
    OpenResult r = OpenImage(engine, in, 0);
    if (r.handle < 0) {
        std::fprintf(stderr, "adjust: %s: cannot open\n", in.c_str());
        return 1;
    }
    const PictureView pic = ViewOf(engine, r.handle);
    const bool rgb = pic.channels == 3;
    // The Lab filter and HSL shift need three channels, whether they were asked for on the command
    // line or in the setting file.
    if ((use_lab || !hsl.empty() || setting.filter == kFilterLab || setting.hsl_enabled) && !rgb) {
        std::fprintf(stderr, "adjust: %s: the Lab filter and --hsl need an RGB picture\n", in.c_str());
        return 1;
    }
    // Starts as the default curve set and gathers points from the setting file, the gray flag,
    // --auto and the droppers, in that order.
    CurveSet current;
    if (!aas.empty()) {
        // A non-zero code is reported as a Lab filter failure and gives exit 1.
        const AdjustResult ar = ApplyAutoAdjustSetting(pic, setting, current, work);
        if (ar.code) {
            std::fprintf(stderr, "adjust: Lab filter failed (code %d)\n", ar.code);
            return 1;
        }
    }
    // A false return from Sharpen or RemoveNoise gives exit 1 without a message.
    if (!sharpen.empty() && !Sharpen(pic, sharpen[0], sharpen[1], sharpen[2])) return 1;
    if (!noise.empty() && !RemoveNoise(pic, noise[0], noise[1], noise[2])) return 1;
    if (use_lab) {
        const int code = LabFilter(pic, lab, work);
        if (code) {
            std::fprintf(stderr, "adjust: Lab filter failed (code %d)\n", code);
            return 1;
        }
    }
    if (!hsl.empty()) ShiftHueSaturationLightness(pic, hsl[0], hsl[1], hsl[2]);
    if (gray) current.gray = true;
    // Sets the black and white points in current from the picture as it is now, after the filters
    // above.
    if (auto_first) AutoCorrect(pic, current, {});
    for (const auto& [kind, region] : droppers) {
        if (kind == "--white-point") {
            WhiteDropper(pic, region, current);
        } else {
            NeutralDropper(pic, region, kind == "--neutral-ends", current);
        }
    }
    // Every channel is rebuilt from curves, so channels that --curves did not name take the
    // untouched defaults in curves. When --auto ran, a zero black or white point keeps the
    // automatic value. For example, auto black 12 with --curves all:0,5,0,0,-3 gives black 12,
    // shadows 5 and white -3.
    if (curves_given)
        for (int c = 0; c < 3; ++c) {
            ChannelCurve& k = current.channel[c];
            const ChannelCurve& g = curves.channel[c];
            k = {auto_first && g.black == 0 ? k.black : g.black, g.shadows, g.midtones, g.highlights,
                 auto_first && g.white == 0 ? k.white : g.white};
        }
    CurveApplication app;
    // The tables are built from current. app.gray holds only for an RGB picture, because a picture
    // with one channel is gray already.
    app.tables = BuildCurveTables(current);
    app.gray = current.gray && rgb;
    // ApplyCurves runs only when current differs from the default set. If it returns false, the
    // exit is 1.
    if (current != CurveSet{} && !ApplyCurves(pic, app)) return 1;
    // The curves are in the pixels now; the save only makes a gray picture gray.
    CurveSet rest;
    // Only the gray flag goes on to the save, so the curves are not applied a second time.
    rest.gray = current.gray && rgb;
    return Save(engine, r, out, "adjust", rgb ? kavio::writers::kModeRgb : kavio::writers::kModeGray, rest, output,
                work);
}

const char* const kColourUsage =
    "usage: kavio-tool colour IN OUT.jpg|.tif|.eps --to rgb[:TABLE]|lab|cmyk:TABLE|gray [--monitor "
    "FILE.ams|FILE.icc|screen] "
    "[--work DIR]\n"
    "  TABLE is a separation table file; a CMYK picture needs one to become RGB\n"
    "  --monitor screen takes the X11 root window's ICC profile\n"
    "  --quality 0..5 --replace  as kavio-tool save: JPEG quality index, replace an existing OUT\n";

// args[0] is IN and args[1] is OUT. Any option that isn't recognised, or that lacks its value,
// prints the usage and gives exit 2.
int Colour(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        std::fputs(kColourUsage, stderr);
        return 2;
    }
    std::string to, monitor, work_arg;
    OutputOptions output;
    bool bad_output = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (OutputOption(args, i, output, &bad_output)) {
            if (bad_output) {
                std::fputs(kColourUsage, stderr);
                return 2;
            }
        } else if (args[i] == "--to" && i + 1 < args.size()) {
            to = args[++i];
        } else if (args[i] == "--monitor" && i + 1 < args.size()) {
            monitor = args[++i];
        } else if (args[i] == "--work" && i + 1 < args.size()) {
            work_arg = args[++i];
        } else {
            std::fputs(kColourUsage, stderr);
            return 2;
        }
    }
    // "cmyk:sep.tbl" gives kind "cmyk" and table "sep.tbl". Without a colon the table is empty,
    // and without --to the kind is empty, which the check below rejects.
    const std::size_t colon = to.find(':');
    const std::string kind = to.substr(0, colon), table = colon == std::string::npos ? "" : to.substr(colon + 1);
    kavio::writers::SaveFormat format;
    const bool known_format = OutputFormat(args[1], &format);
    // Lab output must be a TIFF file and must not name a table. This is checked before the general
    // check, so this message wins.
    if (kind == "lab" && (!known_format || format != kavio::writers::SaveFormat::Tiff || !table.empty())) {
        std::fprintf(stderr, "colour: Lab pictures are written as TIFF (.tif)\n");
        return 2;
    }
    // The kind must be one of the four. cmyk requires a table, gray takes none, and for rgb the
    // table is optional.
    if ((kind != "rgb" && kind != "cmyk" && kind != "gray" && kind != "lab") || (kind == "cmyk" && table.empty()) ||
        (kind == "gray" && !table.empty())) {
        std::fputs(kColourUsage, stderr);
        return 2;
    }
    if (!known_format) {
        std::fprintf(stderr, "colour: %s: output is JPEG (.jpg), TIFF (.tif) or EPS (.eps)\n", args[1].c_str());
        return 2;
    }
    std::string work = WorkFolder(work_arg);
    std::filesystem::path private_work;
    if (!monitor.empty()) {
        // A monitor description given for one run must not replace the user's.
        // Either a monitor description file or the screen's ICC profile.
        std::string bytes;
        if (monitor == "screen") {
            bytes = ScreenIccProfile();
        } else {
            // Files are read up to 64 MiB. Whatever comes back is judged only by the decode below.
            kavio::platform::ReadWholeFile(monitor, bytes, 64u << 20);
        }
        MonitorCheck check = MonitorCheck::kBadHeader;
        MonitorDescription m = DecodeMonitorDescription(bytes, &check);
        // The ICC reading is tried only when the native decode failed and the byte count differs
        // from kMonitorFileSize. A file of exactly that size that fails its check is therefore
        // rejected, not read as ICC.
        if (check != MonitorCheck::kOk && bytes.size() != kMonitorFileSize && MonitorFromIccProfile(bytes, &m))
            check = MonitorCheck::kOk;
        if (check != MonitorCheck::kOk) {
            std::fprintf(stderr, "colour: %s: not a usable monitor description or ICC display profile\n",
                         monitor.c_str());
            return 1;
        }
        // The folder name carries the process id, so runs that happen at the same time get
        // separate folders. All later conversions use this folder as the work folder.
        private_work = std::filesystem::temp_directory_path() / ("kavio-colour-" + std::to_string(::getpid()));
        work = private_work.string();
        std::string error;
        if (!SaveMonitorDescription(work, m, &error)) {
            std::fprintf(stderr, "colour: %s\n", error.c_str());
            return 1;
        }
    }
    // Removes the private folder on every return from here on, and ignores any removal errors.
    // When no --monitor was given the path is empty and nothing is removed.
    struct Cleanup {
        std::filesystem::path p;
        ~Cleanup() {
            std::error_code ec;
            if (!p.empty()) std::filesystem::remove_all(p, ec);
        }
    } cleanup{private_work};

    ImagingEngine engine;
    OpenResult r = OpenImage(engine, args[0], 1000);  // editor size keeps CMYK as CMYK
    if (r.handle < 0) {
        std::fprintf(stderr, "colour: %s: cannot open\n", args[0].c_str());
        return 1;
    }
    int bits = 0;
    // The bit count decides the path: 32 is handled as CMYK, 24 as RGB and 8 as gray, matching the
    // save mode chosen at the end.
    engine.table.GetImageSize(r.handle, nullptr, nullptr, &bits);
    int code = 0;
    // A CMYK picture first becomes RGB through the named table, whatever the target is. cmyk:T
    // therefore converts to RGB and back with T.
    if (bits == 32) {
        // With no table given, the run lists the tables found in the work folder, or says there
        // are none, and exits 1 without converting.
        if (table.empty()) {
            const std::vector<std::string> tables = ListSeparationTables(work);
            if (tables.empty()) {
                std::fprintf(stderr, "colour: %s%s\n", kNoSeparationTable, SeparationTablesFolder(work).c_str());
            } else {
                std::fprintf(stderr, "colour: %s: name one with --to rgb:TABLE\n", kChooseSeparationTable);
                for (const std::string& t : tables)
                    std::fprintf(stderr, "  %s/%s\n", SeparationTablesFolder(work).c_str(), t.c_str());
            }
            return 1;
        }
        code = ConvertToRgb(engine.table, r.handle, work, table);
        // The depth is read again because the conversion changes the picture, and the steps below
        // test the new value.
        engine.table.GetImageSize(r.handle, nullptr, nullptr, &bits);
    }
    // Only a 24-bit picture is converted, so a picture that is already 8-bit gray passes through
    // untouched.
    if (!code && kind == "gray" && bits == 24) code = ConvertToGray(engine.table, r.handle);
    if (!code && kind == "cmyk") {
        if (bits != 24) {
            std::fprintf(stderr, "colour: %s: only RGB pictures separate into CMYK\n", args[0].c_str());
            return 1;
        }
        code = ConvertToCmyk(engine.table, r.handle, work, table);
    }
    const bool lab = kind == "lab";
    if (!code && lab) {
        if (bits != 24) {
            std::fprintf(stderr, "colour: %s: only RGB pictures convert to Lab\n", args[0].c_str());
            return 1;
        }
        // Works on the pixels in place through the view, so the picture's depth stays at 24 bits.
        code = ConvertToLab(ViewOf(engine, r.handle), work);
    }
    if (code) {
        // Any non-zero code from the steps above ends here with exit 1. The missing-setting code
        // adds a hint about the table.
        std::fprintf(stderr, "colour: conversion failed (code %d%s)\n", code,
                     code == kTransformSettingMissing ? ": separation table missing or not 252,331 bytes" : "");
        return 1;
    }
    engine.table.GetImageSize(r.handle, nullptr, nullptr, &bits);
    // Lab is known only from the target, because its pixels keep the RGB depth. The other modes
    // follow the final bit count.
    const int mode = lab ? kavio::writers::kModeLab
                         : (bits == 8 ? kavio::writers::kModeGray
                                      : (bits == 32 ? kavio::writers::kModeCmyk : kavio::writers::kModeRgb));
    // Curves play no part in conversion, so an empty set goes to the save.
    return Save(engine, r, args[1], "colour", mode, CurveSet{}, output, work);
}

}  // namespace

KAVIO_TOOL_COMMAND(
    adjust, "adjust",
    "adjust IN OUT.jpg|.tif|.eps [--curves CH:B,S,M,H,W]... [--auto] [--neutral|--neutral-ends|--white-point "
    "L,T,R,B] [--gray] [--sharpen A,R,T] [--noise P,S,E] "
    "[--lab GROUP:...] [--hsl H,S,L] [--aas FILE]   colour adjustment and filters",
    Adjust);
KAVIO_TOOL_COMMAND(
    colour, "colour",
    "colour IN OUT.jpg|.tif|.eps --to rgb[:TABLE]|lab|cmyk:TABLE|gray [--monitor FILE.ams]   colour conversion",
    Colour);
