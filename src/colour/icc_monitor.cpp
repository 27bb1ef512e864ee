/*
 * Converts between the monitor description and ICC profiles through lcms, reads the screen's
 * profile over X11, and builds a separation table from a CMYK output profile. Each function opens
 * its own Context and holds profiles in Profile handles, so every early return closes what was
 * opened. Building runs description check, then a tone curve of gamma × 0.925, then an RGB or gray
 * profile with a description tag, then the bytes saved in two calls. Reading runs the other way:
 * it undoes the D50 adaptation and divides the estimated gamma by 0.925, so a description read and
 * rebuilt gets about the same curve. ScreenIccProfile loads libxcb only while it runs and asks
 * only screen 0's root window.
 */
#include "colour/icc_monitor.h"

#include <dlfcn.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace kavio::colour {

namespace {

// Deleter for Profile, so the lcms handle is closed whenever the unique_ptr leaves scope,
// including on every early return.
struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// lcms reports errors through a context; a per-call context keeps them from
// reaching any process-wide handler.
struct Context {
    // Created on construction and deleted by the destructor only when creation gave a context.
    cmsContext ctx = cmsCreateContext(nullptr, nullptr);
    ~Context() {
        if (ctx) cmsDeleteContext(ctx);
    }
};

}  // namespace

// Returns empty on any failure: unusable values, no curve, no profile, or a failed save.
std::string BuildMonitorIccProfile(const MonitorDescription& m) {
    if (CheckMonitorValues(m) != MonitorCheck::kOk) return {};
    Context c;
    const cmsCIExyY white{m.white_x, m.white_y, 1.0};
    const cmsCIExyYTRIPLE prim{{m.red_x, m.red_y, 1}, {m.green_x, m.green_y, 1}, {m.blue_x, m.blue_y, 1}};
    // Example: a description gamma of 2.4 gives a curve exponent of 2.22.
    cmsToneCurve* curve = cmsBuildGamma(c.ctx, m.gamma * 0.925);
    if (!curve) return {};
    // One curve serves all three channels; the profile holds its own copies, which is why the
    // curve can be freed right after creation.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Profile p(cmsCreateRGBProfileTHR(c.ctx, &white, &prim, curves));
    cmsFreeToneCurve(curve);
    if (!p) return {};
    cmsMLU* desc = cmsMLUalloc(c.ctx, 1);
    // The first entry of names becomes the profile description, or "Monitor" when that entry is
    // empty.
    cmsMLUsetASCII(desc, "en", "US", m.names[0].empty() ? "Monitor" : m.names[0].c_str());
    cmsWriteTag(p.get(), cmsSigProfileDescriptionTag, desc);
    cmsMLUfree(desc);
    cmsUInt32Number size = 0;
    // The first save with a null buffer only reports the size; the second writes into out, and
    // resize trims to the size it reports.
    if (!cmsSaveProfileToMem(p.get(), nullptr, &size) || size == 0) return {};
    std::string out(size, '\0');
    if (!cmsSaveProfileToMem(p.get(), out.data(), &size)) return {};
    out.resize(size);
    return out;
}

// Same steps as BuildMonitorIccProfile with one curve and no primaries; the description text is
// fixed.
std::string BuildGrayIccProfile(const MonitorDescription& m) {
    if (CheckMonitorValues(m) != MonitorCheck::kOk) return {};
    Context c;
    const cmsCIExyY white{m.white_x, m.white_y, 1.0};
    cmsToneCurve* curve = cmsBuildGamma(c.ctx, m.gamma * 0.925);
    if (!curve) return {};
    Profile p(cmsCreateGrayProfileTHR(c.ctx, &white, curve));
    cmsFreeToneCurve(curve);
    if (!p) return {};
    cmsMLU* desc = cmsMLUalloc(c.ctx, 1);
    cmsMLUsetASCII(desc, "en", "US", "Monitor Gray");
    cmsWriteTag(p.get(), cmsSigProfileDescriptionTag, desc);
    cmsMLUfree(desc);
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(p.get(), nullptr, &size) || size == 0) return {};
    std::string out(size, '\0');
    if (!cmsSaveProfileToMem(p.get(), out.data(), &size)) return {};
    out.resize(size);
    return out;
}

// out is written before the gamma and final checks, so a false return from those checks can still
// leave it changed.
bool MonitorFromIccProfile(const std::string& icc, MonitorDescription* out, std::string* error) {
    // Sets error only when a pointer was given, and returns false so each check stays one line.
    auto fail = [error](const char* why) {
        if (error) *error = why;
        return false;
    };
    Context c;
    Profile p(cmsOpenProfileFromMemTHR(c.ctx, icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (!p) return fail("not an ICC profile");
    // LUT-based and non-RGB profiles are rejected here; only matrix/shaper data is read below.
    if (cmsGetColorSpace(p.get()) != cmsSigRgbData || !cmsIsMatrixShaper(p.get()))
        return fail("not an RGB matrix/shaper profile");
    const auto* r = static_cast<const cmsCIEXYZ*>(cmsReadTag(p.get(), cmsSigRedColorantTag));
    const auto* g = static_cast<const cmsCIEXYZ*>(cmsReadTag(p.get(), cmsSigGreenColorantTag));
    const auto* b = static_cast<const cmsCIEXYZ*>(cmsReadTag(p.get(), cmsSigBlueColorantTag));
    // Only the green curve is read; its gamma stands for all three channels.
    const auto* trc = static_cast<const cmsToneCurve*>(cmsReadTag(p.get(), cmsSigGreenTRCTag));
    if (!r || !g || !b || !trc) return fail("the profile lacks colorants or a tone curve");
    // The white is the sum of the colorants taken back from D50 by the
    // profile's adaptation: through its chad tag when present, else Bradford
    // from the media white point.
    cmsCIEXYZ white_d50{r->X + g->X + b->X, r->Y + g->Y + b->Y, r->Z + g->Z + b->Z};
    // The media white point is used only on the path without a chad tag; with one, the white is
    // rebuilt from the colorants.
    const auto* media = static_cast<const cmsCIEXYZ*>(cmsReadTag(p.get(), cmsSigMediaWhitePointTag));
    const auto* chad = static_cast<const double*>(cmsReadTag(p.get(), cmsSigChromaticAdaptationTag));
    cmsCIEXYZ screen_white = media ? *media : white_d50;
    if (chad) {
        // chad maps the screen white to D50; invert it for the white and colorants.
        const double* M = chad;
        // Determinant by cofactor expansion along the first row of the row-major 3x3 matrix.
        const double det = M[0] * (M[4] * M[8] - M[5] * M[7]) - M[1] * (M[3] * M[8] - M[5] * M[6]) +
                           M[2] * (M[3] * M[7] - M[4] * M[6]);
        if (std::abs(det) < 1e-12) return fail("the profile's adaptation matrix has no inverse");
        // The inverse is the adjugate divided by the determinant.
        const double inv[9] = {
            (M[4] * M[8] - M[5] * M[7]) / det, (M[2] * M[7] - M[1] * M[8]) / det, (M[1] * M[5] - M[2] * M[4]) / det,
            (M[5] * M[6] - M[3] * M[8]) / det, (M[0] * M[8] - M[2] * M[6]) / det, (M[2] * M[3] - M[0] * M[5]) / det,
            (M[3] * M[7] - M[4] * M[6]) / det, (M[1] * M[6] - M[0] * M[7]) / det, (M[0] * M[4] - M[1] * M[3]) / det};
        auto apply = [&inv](const cmsCIEXYZ& v) {
            return cmsCIEXYZ{inv[0] * v.X + inv[1] * v.Y + inv[2] * v.Z, inv[3] * v.X + inv[4] * v.Y + inv[5] * v.Z,
                             inv[6] * v.X + inv[7] * v.Y + inv[8] * v.Z};
        };
        // Example: with an identity chad tag the white and colorants stay as stored.
        screen_white = apply(white_d50);
        cmsCIEXYZ cols[3] = {apply(*r), apply(*g), apply(*b)};
        cmsCIExyY xy[4];
        cmsXYZ2xyY(&xy[0], &screen_white);
        for (int i = 0; i < 3; ++i) cmsXYZ2xyY(&xy[i + 1], &cols[i]);
        out->white_x = xy[0].x, out->white_y = xy[0].y;
        out->red_x = xy[1].x, out->red_y = xy[1].y;
        out->green_x = xy[2].x, out->green_y = xy[2].y;
        out->blue_x = xy[3].x, out->blue_y = xy[3].y;
    } else {
        // Each colorant is moved from D50 to the screen white, which is the media white or,
        // without that tag, the colorant sum.
        cmsCIEXYZ cols[3];
        for (int i = 0; i < 3; ++i)
            cmsAdaptToIlluminant(&cols[i], cmsD50_XYZ(), &screen_white, i == 0 ? r : (i == 1 ? g : b));
        cmsCIExyY xy[4];
        cmsXYZ2xyY(&xy[0], &screen_white);
        for (int i = 0; i < 3; ++i) cmsXYZ2xyY(&xy[i + 1], &cols[i]);
        out->white_x = xy[0].x, out->white_y = xy[0].y;
        out->red_x = xy[1].x, out->red_y = xy[1].y;
        out->green_x = xy[2].x, out->green_y = xy[2].y;
        out->blue_x = xy[3].x, out->blue_y = xy[3].y;
    }
    // A non-positive or NaN estimate fails the check below.
    const double gamma = cmsEstimateGamma(trc, 0.01);
    if (!(gamma > 0)) return fail("the profile's tone curve has no gamma");
    // Example: an estimated 2.22 is stored as 2.4, so BuildMonitorIccProfile gives 2.22 again.
    out->gamma = gamma / 0.925;
    if (CheckMonitorValues(*out) != MonitorCheck::kOk) return fail("the profile describes no usable screen");
    return true;
}

// Returns empty whenever DISPLAY is unset or empty, the library or a symbol is missing, the
// connection fails, or the property is absent.
std::string ScreenIccProfile() {
    // libxcb is loaded only here, so nothing else of the engine needs a display library.
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return {};
    // RTLD_LOCAL keeps the library's symbols out of the global namespace; it is closed at the end
    // on every path after a successful open.
    void* lib = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!lib) return {};
    // Layouts of the xcb records read below; their fields must match libxcb's in order and size
    // for the reads to land on the right bytes.
    struct Cookie {
        unsigned int sequence;
    };
    struct InternReply {
        uint8_t response_type, pad0;
        uint16_t sequence;
        uint32_t length, atom;
    };
    struct PropReply {
        uint8_t response_type, format;
        uint16_t sequence;
        uint32_t length, type, bytes_after, value_len;
        uint8_t pad0[12];
    };
    struct Screen {
        uint32_t root;
    };
    struct ScreenIterator {
        Screen* data;
        int rem, index;
    };
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    using GetSetup = const void* (*)(void*);
    using RootsIterator = ScreenIterator (*)(const void*);
    using InternAtom = Cookie (*)(void*, uint8_t, uint16_t, const char*);
    using InternAtomReply = InternReply* (*)(void*, Cookie, void**);
    using GetProperty = Cookie (*)(void*, uint8_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
    using GetPropertyReply = PropReply* (*)(void*, Cookie, void**);
    using GetPropertyValue = void* (*)(const PropReply*);
    using GetPropertyValueLength = int (*)(const PropReply*);
    // Each symbol is checked for null before any call is made.
    auto sym = [lib](const char* name) { return ::dlsym(lib, name); };
    auto connect = reinterpret_cast<Connect>(sym("xcb_connect"));
    auto has_error = reinterpret_cast<HasError>(sym("xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(sym("xcb_disconnect"));
    auto get_setup = reinterpret_cast<GetSetup>(sym("xcb_get_setup"));
    auto roots = reinterpret_cast<RootsIterator>(sym("xcb_setup_roots_iterator"));
    auto intern = reinterpret_cast<InternAtom>(sym("xcb_intern_atom"));
    auto intern_reply = reinterpret_cast<InternAtomReply>(sym("xcb_intern_atom_reply"));
    auto get_prop = reinterpret_cast<GetProperty>(sym("xcb_get_property"));
    auto get_prop_reply = reinterpret_cast<GetPropertyReply>(sym("xcb_get_property_reply"));
    auto prop_value = reinterpret_cast<GetPropertyValue>(sym("xcb_get_property_value"));
    auto prop_length = reinterpret_cast<GetPropertyValueLength>(sym("xcb_get_property_value_length"));
    std::string icc;
    if (connect && has_error && disconnect && get_setup && roots && intern && intern_reply && get_prop &&
        get_prop_reply && prop_value && prop_length) {
        int screen_number = 0;
        // A null name makes xcb use DISPLAY, and screen_number receives that display's default
        // screen.
        void* conn = connect(nullptr, &screen_number);
        if (conn && !has_error(conn)) {
            // Screens are variable-length records; the property of screen 0 is the one
            // named _ICC_PROFILE, so only that screen is asked.
            ScreenIterator it = roots(get_setup(conn));
            // A default screen other than 0, or a setup with no screens, clears data so no
            // property is asked for.
            if (screen_number != 0 || it.rem < 1) it.data = nullptr;
            // only_if_exists is 1, so no atom is created; 12 is the length of the name, and atom 0
            // means the property name is unknown.
            InternReply* atom = intern_reply(conn, intern(conn, 1, 12, "_ICC_PROFILE"), nullptr);
            if (atom && atom->atom && it.data) {
                // At most 16 MB (4M 32-bit units) of profile.
                PropReply* reply =
                    get_prop_reply(conn, get_prop(conn, 0, it.data->root, atom->atom, 0, 0, 4u << 20), nullptr);
                if (reply) {
                    const int n = prop_length(reply);
                    // The value is copied as raw bytes; an empty property leaves icc empty.
                    if (n > 0) icc.assign(static_cast<const char*>(prop_value(reply)), static_cast<std::size_t>(n));
                    // xcb replies are malloc'd, hence std::free; freeing a null atom is harmless.
                    std::free(reply);
                }
            }
            std::free(atom);
        }
        // The connection is released even when has_error reported a failure.
        if (conn) disconnect(conn);
    }
    ::dlclose(lib);
    return icc;
}

}  // namespace kavio::colour

namespace kavio::colour {

// Sets error and returns empty for bytes that are no CMYK profile or a profile lcms cannot
// transform with.
std::string SeparationTableFromIcc(const std::string& icc, std::string* error) {
    Context c;
    Profile cmyk(cmsOpenProfileFromMemTHR(c.ctx, icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (!cmyk || cmsGetColorSpace(cmyk.get()) != cmsSigCmykData) {
        if (error) *error = "not a CMYK ICC profile";
        return {};
    }
    // A Lab v4 profile with the default D50 white is the other end of both transforms.
    Profile lab(cmsCreateLab4ProfileTHR(c.ctx, nullptr));
    // sep separates Lab to CMYK; print maps CMYK back to Lab; both relative colorimetric.
    cmsHTRANSFORM sep =
        cmsCreateTransformTHR(c.ctx, lab.get(), TYPE_Lab_DBL, cmyk.get(), TYPE_CMYK_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHTRANSFORM print =
        cmsCreateTransformTHR(c.ctx, cmyk.get(), TYPE_CMYK_8, lab.get(), TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    // When only one transform was built it is deleted before returning.
    if (!sep || !print) {
        if (sep) cmsDeleteTransform(sep);
        if (print) cmsDeleteTransform(print);
        if (error) *error = "the profile cannot separate or print";
        return {};
    }
    // Four header bytes, then blocks of 33³×4, 33³×3 and 256×3 bytes: 4 + 143,748 + 107,811 + 768
    // = 252,331, the reserved size.
    std::string out("\x01\x2C\x01\x00", 4);
    out.reserve(252331);
    std::vector<cmsCIELab> labs(33 * 33 * 33);
    for (int l = 0; l < 33; ++l)
        for (int a = 0; a < 33; ++a)
            for (int b = 0; b < 33; ++b) labs[(l * 33 + a) * 33 + b] = {l * 100.0 / 32, a * 8.0 - 128, b * 8.0 - 128};
    std::vector<uint8_t> inks(labs.size() * 4);
    cmsDoTransform(sep, labs.data(), inks.data(), static_cast<cmsUInt32Number>(labs.size()));
    for (uint8_t v : inks) out += static_cast<char>(255 - v);  // stored with 0 = full ink
    // L scaled to 0..255 and a, b shifted by 128, all rounded and clamped; example a = -3.4 gives
    // floor(125.1) = 125.
    auto put = [&out](const cmsCIELab& v) {
        auto clamp = [](double x) {
            return static_cast<char>(static_cast<uint8_t>(std::max(0.0, std::min(255.0, x))));
        };
        out += clamp(v.L * 2.55 + 0.5);
        out += clamp(std::floor(v.a + 128.5));
        out += clamp(std::floor(v.b + 128.5));
    };
    // Block B: node index i of each chromatic ink is the stored byte i x 255 / 32 (0 = full ink).
    std::vector<uint8_t> amounts(labs.size() * 4, 0);
    // Cyan varies slowest and yellow fastest; black stays 0 from the vector's initial zeros.
    for (int ci = 0; ci < 33; ++ci)
        for (int mi = 0; mi < 33; ++mi)
            for (int yi = 0; yi < 33; ++yi) {
                uint8_t* p = amounts.data() + static_cast<std::size_t>((ci * 33 + mi) * 33 + yi) * 4;
                // Example: ci = 16 gives stored byte 16×255/32 = 127, so the ink sent to print is
                // 128.
                p[0] = static_cast<uint8_t>(255 - ci * 255 / 32);
                p[1] = static_cast<uint8_t>(255 - mi * 255 / 32);
                p[2] = static_cast<uint8_t>(255 - yi * 255 / 32);
            }
    std::vector<cmsCIELab> printed(labs.size());
    cmsDoTransform(print, amounts.data(), printed.data(), static_cast<cmsUInt32Number>(labs.size()));
    for (const cmsCIELab& v : printed) put(v);
    // Block C: black ink k at position 255 - k.
    for (int pos = 0; pos < 256; ++pos) {
        // pos 0 is full black ink, pos 255 none.
        const uint8_t k[4] = {0, 0, 0, static_cast<uint8_t>(255 - pos)};
        cmsCIELab v;
        cmsDoTransform(print, k, &v, 1);
        put(v);
    }
    cmsDeleteTransform(sep);
    cmsDeleteTransform(print);
    return out;
}

}  // namespace kavio::colour
