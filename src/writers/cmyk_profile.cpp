#include "writers/cmyk_profile.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "colour/separation.h"
#include "core/file_names.h"

namespace kavio::writers {

namespace {

// Grid points of the two lookup tables: enough for smooth printing
// conditions, small enough to keep the profile near 80 KB.
constexpr int kLabGrid = 17;
constexpr int kInkGrid = 9;

struct Blocks {
    const uint8_t* a;  // 33^3 Lab nodes of C, M, Y, K, 0 = full ink
    const uint8_t* b;  // 33^3 C, M, Y nodes of L x 2.55, a + 128, b + 128
    const uint8_t* c;  // 256 black levels (ink k at 255 - k), same layout
};

// Trilinear interpolation in a 33 x 33 x 33 grid of n-byte nodes at
// fractional node coordinates.
void Interpolate(const uint8_t* grid, int n, double u, double v, double w, double* out) {
    auto split = [](double t, int& lo, double& f) {
        t = std::clamp(t, 0.0, 32.0);
        lo = std::min(static_cast<int>(t), 31);
        f = t - lo;
    };
    int i, j, k;
    double fu, fv, fw;
    split(u, i, fu);
    split(v, j, fv);
    split(w, k, fw);
    for (int c = 0; c < n; ++c) out[c] = 0;
    for (int d = 0; d < 8; ++d) {
        const int di = d >> 2, dj = (d >> 1) & 1, dk = d & 1;
        const double weight = (di ? fu : 1 - fu) * (dj ? fv : 1 - fv) * (dk ? fw : 1 - fw);
        const uint8_t* node = grid + (((i + di) * 33 + (j + dj)) * 33 + (k + dk)) * n;
        for (int c = 0; c < n; ++c) out[c] += weight * node[c];
    }
}

// Lab (v4 16-bit encoding) to ink amounts (0 = no ink).
cmsInt32Number SampleSeparation(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    const Blocks& t = *static_cast<const Blocks*>(cargo);
    const double l = in[0] * 100.0 / 65535.0, a = in[1] * 255.0 / 65535.0 - 128.0, b = in[2] * 255.0 / 65535.0 - 128.0;
    double inks[4];
    Interpolate(t.a, 4, l * 0.32, (a + 128.0) / 8.0, (b + 128.0) / 8.0, inks);
    for (int c = 0; c < 4; ++c) out[c] = static_cast<cmsUInt16Number>(std::lround((255.0 - inks[c]) * 257.0));
    return 1;
}

// Ink amounts to Lab: the chromatic inks' colour darkened by black alone's
// lightness, its hue carried over as the black ink's own tint.
cmsInt32Number SampleColour(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    const Blocks& t = *static_cast<const Blocks*>(cargo);
    double cmy[3];
    // Block B is indexed as pictures keep inks: node 0 is full ink.
    auto node = [](cmsUInt16Number ink) { return (65535 - ink) * 32.0 / 65535.0; };
    Interpolate(t.b, 3, node(in[0]), node(in[1]), node(in[2]), cmy);
    const double k = in[3] * 255.0 / 65535.0;
    const int k0 = std::min(static_cast<int>(k), 254);
    const double fk = k - k0;
    double black[3];
    for (int c = 0; c < 3; ++c) black[c] = t.c[(255 - k0) * 3 + c] * (1 - fk) + t.c[(255 - k0 - 1) * 3 + c] * fk;
    const double l_cmy = cmy[0] / 2.55, l_black = black[0] / 2.55;
    const double paper = std::max(1.0, t.c[255 * 3] / 2.55);  // black level 0: the paper
    const double share = std::clamp(l_black / paper, 0.0, 1.0);
    const double l = l_cmy * share;
    const double a = (cmy[1] - 128.0) * share + (black[1] - 128.0) * (1 - share);
    const double b = (cmy[2] - 128.0) * share + (black[2] - 128.0) * (1 - share);
    out[0] = static_cast<cmsUInt16Number>(std::lround(std::clamp(l, 0.0, 100.0) * 655.35));
    out[1] = static_cast<cmsUInt16Number>(std::lround(std::clamp(a + 128.0, 0.0, 255.0) * 257.0));
    out[2] = static_cast<cmsUInt16Number>(std::lround(std::clamp(b + 128.0, 0.0, 255.0) * 257.0));
    return 1;
}

struct Context {
    cmsContext ctx = cmsCreateContext(nullptr, nullptr);
    ~Context() {
        if (ctx) cmsDeleteContext(ctx);
    }
};

// A pipeline holding a sampled lookup table, or null. The identity curves
// around it give the A-curves, table, B-curves shape the profile's lookup
// tags are stored in.
cmsPipeline* Lut(cmsContext ctx, int grid, int ins, int outs, cmsSAMPLER16 sampler, Blocks& blocks) {
    const auto in_n = static_cast<cmsUInt32Number>(ins), out_n = static_cast<cmsUInt32Number>(outs);
    cmsPipeline* lut = cmsPipelineAlloc(ctx, in_n, out_n);
    if (!lut) return nullptr;
    cmsStage* clut = cmsStageAllocCLut16bit(ctx, static_cast<cmsUInt32Number>(grid), in_n, out_n, nullptr);
    bool ok = clut && cmsStageSampleCLut16bit(clut, sampler, &blocks, 0);
    ok = ok && cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(ctx, in_n, nullptr));
    ok = ok && cmsPipelineInsertStage(lut, cmsAT_END, clut);
    if (!ok) {
        if (clut && cmsPipelineStageCount(lut) < 2) cmsStageFree(clut);
        cmsPipelineFree(lut);
        return nullptr;
    }
    if (!cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(ctx, out_n, nullptr))) {
        cmsPipelineFree(lut);
        return nullptr;
    }
    return lut;
}

}  // namespace

std::string CmykIccProfile(const std::string& table_path) {
    std::vector<uint8_t> table;
    if (table_path.empty() || colour::LoadSeparationTable(table_path, &table) != colour::kTransformReady ||
        table.size() != colour::kEmbeddedSize)
        return {};
    Blocks blocks{table.data(), table.data() + colour::kBlockASize,
                  table.data() + colour::kBlockASize + colour::kBlockBSize};
    Context c;
    if (!c.ctx) return {};
    cmsHPROFILE p = cmsCreateProfilePlaceholder(c.ctx);
    if (!p) return {};
    std::string out;
    cmsSetProfileVersion(p, 4.3);
    cmsSetDeviceClass(p, cmsSigOutputClass);
    cmsSetColorSpace(p, cmsSigCmykData);
    cmsSetPCS(p, cmsSigLabData);
    cmsSetHeaderRenderingIntent(p, INTENT_RELATIVE_COLORIMETRIC);
    cmsMLU* desc = cmsMLUalloc(c.ctx, 1);
    const std::string name = core::FileNameOf(table_path);
    cmsMLUsetASCII(desc, "en", "US", name.c_str());
    cmsPipeline* to_cmyk = Lut(c.ctx, kLabGrid, 3, 4, SampleSeparation, blocks);
    cmsPipeline* to_lab = Lut(c.ctx, kInkGrid, 4, 3, SampleColour, blocks);
    bool ok = desc && to_cmyk && to_lab && cmsWriteTag(p, cmsSigProfileDescriptionTag, desc) &&
              cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    ok = ok && cmsWriteTag(p, cmsSigBToA0Tag, to_cmyk);
    ok = ok && cmsWriteTag(p, cmsSigAToB0Tag, to_lab);
    // Every intent the printing condition is asked for gets the same tables.
    ok = ok && cmsLinkTag(p, cmsSigBToA1Tag, cmsSigBToA0Tag) && cmsLinkTag(p, cmsSigBToA2Tag, cmsSigBToA0Tag) &&
         cmsLinkTag(p, cmsSigAToB1Tag, cmsSigAToB0Tag) && cmsLinkTag(p, cmsSigAToB2Tag, cmsSigAToB0Tag);
    cmsUInt32Number size = 0;
    const bool saved = ok && cmsSaveProfileToMem(p, nullptr, &size);
    if (saved && size > 0) {
        out.resize(size);
        if (!cmsSaveProfileToMem(p, out.data(), &size)) out.clear();
    }
    if (desc) cmsMLUfree(desc);
    if (to_cmyk) cmsPipelineFree(to_cmyk);
    if (to_lab) cmsPipelineFree(to_lab);
    cmsCloseProfile(p);
    return out;
}

}  // namespace kavio::writers
