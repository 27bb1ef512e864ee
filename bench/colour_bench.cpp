// kavio-bench-colour: the colour engine on uncompressed TIFF files, so the
// benchmark script can time whole runs (read, work, write) against peers that
// read and write the same files.
//   make OUT.tif W H          a smooth colourful RGB picture
//   gray IN.tif OUT.tif       its first channel as a one-band picture
//   lut OUT.tif M             the curve table of midtones M, as a 256 x 1 picture
//   curves IN OUT M           tone curves with midtones M on all channels
//   sharpen IN OUT A,R,T      unsharp masking
//   hsl IN OUT H,S,L          hue/saturation/lightness shift
//   rank IN OUT R,S           both rank passes on a one-band picture
//   cmyk IN OUT WORK TABLE    RGB to CMYK through a separation table (cached tables)
//   build WORK TABLE          builds the RGB to CMYK tables afresh, prints seconds
//   table OUT.sep CMYK.icc    a separation table from a CMYK ICC profile
//   monitor OUT.icc           the default monitor description as an ICC profile
#include <tiffio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "colour/convert.h"
#include "colour/curves.h"
#include "colour/filters.h"
#include "colour/icc_monitor.h"
#include "colour/lab_filter.h"
#include "platform/atomic_file.h"

namespace {

using namespace kavio::colour;

// Bottom-up rows padded to 4 bytes, B,G,R (or one band), as the engine keeps them.
struct Image {
    int w = 0, h = 0, c = 0;
    std::size_t stride = 0;
    std::vector<uint8_t> px;
    PictureView view() { return {px.data(), w, h, c, stride}; }
    uint8_t* top(int y) { return px.data() + stride * static_cast<std::size_t>(h - 1 - y); }
};

bool Read(const char* path, Image& im) {
    TIFF* t = TIFFOpen(path, "r");
    if (!t) return false;
    uint32_t w = 0, h = 0;
    uint16_t spp = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    if ((spp != 1 && spp != 3) || TIFFScanlineSize(t) != static_cast<tmsize_t>(w) * spp) {
        TIFFClose(t);
        return false;
    }
    im.w = static_cast<int>(w);
    im.h = static_cast<int>(h);
    im.c = spp;
    im.stride = (static_cast<std::size_t>(w) * spp + 3) & ~std::size_t(3);
    im.px.assign(im.stride * h, 0);
    std::vector<uint8_t> line(static_cast<std::size_t>(w) * spp);
    for (uint32_t y = 0; y < h; ++y) {
        TIFFReadScanline(t, line.data(), y, 0);
        uint8_t* row = im.top(static_cast<int>(y));
        if (spp == 1) {
            std::copy(line.begin(), line.end(), row);
        } else {
            for (uint32_t x = 0; x < w; ++x) {
                row[x * 3] = line[x * 3 + 2];
                row[x * 3 + 1] = line[x * 3 + 1];
                row[x * 3 + 2] = line[x * 3];
            }
        }
    }
    TIFFClose(t);
    return true;
}

// Writes top-down rows: 1 band, R,G,B, or C,M,Y,K ink amounts.
bool Write(const char* path, Image& im, int out_channels, bool cmyk_from_inverted) {
    TIFF* t = TIFFOpen(path, "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, im.w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, im.h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, out_channels);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(
        t, TIFFTAG_PHOTOMETRIC,
        out_channels == 1 ? PHOTOMETRIC_MINISBLACK : (out_channels == 4 ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64);
    std::vector<uint8_t> line(static_cast<std::size_t>(im.w) * out_channels);
    bool ok = true;
    for (int y = 0; y < im.h && ok; ++y) {
        const uint8_t* row = im.top(y);
        if (out_channels == 1) {
            std::copy(row, row + im.w, line.begin());
        } else if (out_channels == 3) {
            for (int x = 0; x < im.w; ++x) {
                line[x * 3] = row[x * 3 + 2];
                line[x * 3 + 1] = row[x * 3 + 1];
                line[x * 3 + 2] = row[x * 3];
            }
        } else {
            for (std::size_t i = 0; i < line.size(); ++i)
                line[i] = cmyk_from_inverted ? static_cast<uint8_t>(255 - row[i]) : row[i];
        }
        ok = TIFFWriteScanline(t, line.data(), static_cast<uint32_t>(y), 0) >= 0;
    }
    TIFFClose(t);
    return ok;
}

bool Ints(const char* text, int n, int* out) {
    for (int i = 0; i < n; ++i) {
        char* end;
        out[i] = static_cast<int>(std::strtol(text, &end, 10));
        if (end == text) return false;
        text = *end == ',' ? end + 1 : end;
    }
    return true;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: kavio-bench-colour make|gray|lut|curves|sharpen|hsl|rank|cmyk|build ... (see source)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string op = argv[1];
    if (op == "make" && argc == 5) {
        Image im;
        im.w = std::atoi(argv[3]);
        im.h = std::atoi(argv[4]);
        im.c = 3;
        im.stride = (static_cast<std::size_t>(im.w) * 3 + 3) & ~std::size_t(3);
        im.px.assign(im.stride * im.h, 0);
        unsigned seed = 1;
        for (int y = 0; y < im.h; ++y) {
            uint8_t* row = im.top(y);
            for (int x = 0; x < im.w; ++x) {
                seed = seed * 1103515245u + 12345u;
                const int noise = static_cast<int>((seed >> 16) % 9) - 4;
                row[x * 3] = static_cast<uint8_t>(std::clamp((x * 255) / im.w + noise, 0, 255));
                row[x * 3 + 1] = static_cast<uint8_t>(std::clamp((y * 255) / im.h + noise, 0, 255));
                row[x * 3 + 2] = static_cast<uint8_t>(std::clamp(((x + y) * 255) / (im.w + im.h) + noise, 0, 255));
            }
        }
        return Write(argv[2], im, 3, false) ? 0 : 1;
    }
    if (op == "lut" && argc == 4) {
        const ToneTable t = BuildCurveTable({0, 0, std::atoi(argv[3]), 0, 0});
        Image im;
        im.w = 256;
        im.h = 1;
        im.c = 3;
        im.stride = 768;
        im.px.resize(768);
        for (int i = 0; i < 256; ++i) im.px[i * 3] = im.px[i * 3 + 1] = im.px[i * 3 + 2] = t[i];
        return Write(argv[2], im, 3, false) ? 0 : 1;
    }
    if (op == "table" && argc == 4) {
        std::string icc;
        std::string table;
        if (kavio::platform::ReadWholeFile(argv[3], icc)) table = SeparationTableFromIcc(icc);
        return !table.empty() && kavio::platform::ReplaceFileContents(argv[2], table) ? 0 : 1;
    }
    if (op == "monitor") return kavio::platform::ReplaceFileContents(argv[2], BuildMonitorIccProfile({})) ? 0 : 1;
    if (op == "build" && argc == 4) {
        std::filesystem::remove(
            TableFileName(ProfilePath(argv[2], SeparationProfileName(argv[3])), 0, kKindRgb, kTargetCmyk));
        ColourTransform t;
        const auto start = std::chrono::steady_clock::now();
        const int code = OpenSeparation(t, argv[2], argv[3], kKindRgb, kTargetCmyk);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%.3f\n", s);
        return code;
    }
    if (argc < 4) return Usage();
    Image im;
    if (!Read(argv[2], im)) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    int v[3] = {};
    if (op == "gray") {
        Image g;
        g.w = im.w;
        g.h = im.h;
        g.c = 1;
        g.stride = (static_cast<std::size_t>(im.w) + 3) & ~std::size_t(3);
        g.px.assign(g.stride * g.h, 0);
        for (int y = 0; y < im.h; ++y)
            for (int x = 0; x < im.w; ++x) g.top(y)[x] = im.top(y)[x * 3 + 1];
        return Write(argv[3], g, 1, false) ? 0 : 1;
    }
    if (argc < 5) return Usage();
    if (op == "curves") {
        const ChannelCurve c{0, 0, std::atoi(argv[4]), 0, 0};
        CurveApplication a;
        a.tables = BuildCurveTables({{c, c, c}, false});
        ApplyCurves(im.view(), a);
    } else if (op == "sharpen" && Ints(argv[4], 3, v)) {
        Sharpen(im.view(), v[0], v[1], v[2]);
    } else if (op == "hsl" && Ints(argv[4], 3, v)) {
        ShiftHueSaturationLightness(im.view(), v[0], v[1], v[2]);
    } else if (op == "rank" && Ints(argv[4], 2, v) && im.c == 1) {
        // One plane as the Lab filter holds it: unpadded rows.
        std::vector<uint8_t> plane(static_cast<std::size_t>(im.w) * im.h);
        for (int y = 0; y < im.h; ++y)
            std::copy(im.top(y), im.top(y) + im.w, plane.begin() + static_cast<std::ptrdiff_t>(y) * im.w);
        RankFilterPlane(plane.data(), im.w, im.h, v[0], v[1]);
        for (int y = 0; y < im.h; ++y)
            std::copy(plane.begin() + static_cast<std::ptrdiff_t>(y) * im.w,
                      plane.begin() + static_cast<std::ptrdiff_t>(y + 1) * im.w, im.top(y));
    } else if (op == "cmyk" && argc == 6) {
        ColourTransform t;
        if (OpenSeparation(t, argv[4], argv[5], kKindRgb, kTargetCmyk) != 0) return 1;
        Image out;
        out.w = im.w;
        out.h = im.h;
        out.c = 4;
        out.stride = static_cast<std::size_t>(im.w) * 4;
        out.px.resize(out.stride * out.h);
        ConvertPicture(t, im.view(), out.view());
        return Write(argv[3], out, 4, true) ? 0 : 1;
    } else {
        return Usage();
    }
    return Write(argv[3], im, im.c, false) ? 0 : 1;
}
