/*
 * Turns colour data between gray, RGB, Lab and CMYK pixels, or from RGB to single ink plates,
 * using lookup tables sampled on a 128×64×64 grid. OpenColourTransform loads the separation entry
 * and lets Supported choose a table layout. It then fills byte-to-offset index arrays, so a
 * pixel's table index is the sum of three lookups. The tables are read from a cache file named
 * from the setting and param1; if that fails, Build computes them in parallel and WriteCache
 * stores them. ConvertRow then converts rows from the open tables, and CloseColourTransform frees
 * them.
 */
#include "colour/colour_transform.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

#include "platform/atomic_file.h"

namespace kavio::colour {

// Turns a grid level back into a byte value, rounding to nearest: level 64 gives 64*255/127 =
// 128.50, then +0.5 truncates to 129. MinorNode does the same on 64 levels, so level 63 gives 255.
int MajorNode(int i) { return static_cast<int>(std::trunc(i * 255.0 / 127.0 + 0.5)); }
int MinorNode(int i) { return static_cast<int>(std::trunc(i * 255.0 / 63.0 + 0.5)); }

namespace {

// Finds the nearest grid level for byte v by counting the rounded midpoints between neighbouring
// nodes that lie below v. With 64 levels the first midpoint is trunc(0.5*4.048+0.5) = 2, so v = 2
// stays at level 0 and v = 3 becomes level 1. The result is always in 0..levels-1.
int LevelOf(int v, int levels) {
    const double step = 255.0 / (levels - 1);
    int n = 0;
    for (int c = 1; c < levels; ++c)
        if (static_cast<int>(std::trunc((c - 0.5) * step + 0.5)) < v) ++n;
    return n;
}

}  // namespace

int MajorLevel(int v) { return LevelOf(v, 128); }
int MinorLevel(int v) { return LevelOf(v, 64); }
// Byte 128 is pinned to level 32 whatever the midpoint rounding gives; every other byte uses
// MinorLevel.
int SignedMinorLevel(int v) { return v == 128 ? 32 : MinorLevel(v); }

// Names the cache-file extension for each source/target pair; an empty string means the pair has
// no cache file.
const char* TableExtension(int source, int target) {
    if (source == kKindRgb) {
        switch (target) {
            case kTargetGray: return ".RB3";
            case kTargetRgb: return ".RR3";
            case kTargetCmyk: return ".FC4";
            case kTargetCyanPlate: return ".FCY";
            case kTargetMagentaPlate: return ".FMA";
            case kTargetYellowPlate: return ".FYE";
            case kTargetBlackPlate: return ".FBL";
            case kTargetLab: return ".RL3";
        }
    }
    if (source == kKindCmyk && target == kTargetGray) return ".FS3";
    if (source == kKindCmyk && target == kTargetRgb) return ".FK3";
    if (source == kKindLab && target == kTargetRgb) return ".LR3";
    return "";
}

// Drops an extension of at most three characters, but only when its dot follows the last '/'. It
// then appends "CT", param1 in truncated tenths, and the pair's extension. For example,
// "dir/Print.sep" with param1 1.25 and RGB→CMYK gives "dir/PrintCT12.FC4". The result is empty
// when the pair has no extension or no setting is named.
std::string TableFileName(const std::string& setting, double param1, int source, int target) {
    const char* ext = TableExtension(source, target);
    if (!*ext || setting.empty()) return {};
    std::string base = setting;
    const std::size_t dot = base.find_last_of('.');
    const std::size_t slash = base.find_last_of('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && base.size() - dot - 1 <= 3)
        base.resize(dot);
    return base + "CT" + std::to_string(static_cast<long>(std::trunc(param1 * 10))) + ext;
}

int InputBytes(const ColourTransform& t) { return t.source == kKindGray ? 1 : (t.source == kKindCmyk ? 4 : 3); }

int OutputBytes(const ColourTransform& t) {
    switch (t.target) {
        case kTargetGray:
        case kTargetCyanPlate:
        case kTargetMagentaPlate:
        case kTargetYellowPlate:
        case kTargetBlackPlate: return 1;
        case kTargetCmyk: return 4;
        default: return 3;
    }
}

namespace {

// Which tables a conversion keeps: the number of 3-D tables, the K table of
// 65,536 entries, and the three 256-entry curves.
struct Layout {
    // Each 3-D table is indexed by major*4096 + second*64 + third, which gives at most
    // 127*4096+63*64+63 = 524,287.
    int tables3d = 0;
    bool black65536 = false;
    bool curves = false;
    // False when the tables are too cheap to be worth a cache file; OpenColourTransform then
    // leaves table_file empty.
    bool cached = true;
};

// Fills the layout for the requested pair and returns false for unsupported pairs. Block A, taken
// only from an embedded entry, switches RGB targets to tables interpolated from the setting.
// CMYK→RGB can only run when block A is present.
bool Supported(const ColourTransform& t, Layout* l) {
    const bool block = t.entry.has_embedded() && t.entry.block_a();
    if (t.source == kKindRgb) {
        switch (t.target) {
            case kTargetGray:
                if (block) {
                    l->tables3d = 1;
                } else {
                    l->cached = false;  // three weight tables, nothing worth a file
                }
                return true;
            case kTargetCmyk:
                l->tables3d = block ? 4 : 3;
                l->black65536 = !block;
                return true;
            case kTargetCyanPlate:
            case kTargetMagentaPlate:
            case kTargetYellowPlate: l->tables3d = 1; return true;
            case kTargetBlackPlate:
                l->tables3d = block ? 1 : 0;
                l->black65536 = !block;
                return true;
            case kTargetLab: l->tables3d = 3; return true;
            default: return false;
        }
    }
    if (t.source == kKindLab && t.target == kTargetRgb) {
        l->tables3d = 3;
        return true;
    }
    if (t.source == kKindCmyk && t.target == kTargetRgb && block) {
        l->tables3d = 4;
        l->curves = true;
        return true;
    }
    return false;
}

// Inks of an entry without a separation table: gray component replaced by
// black, in proportion to how neutral the colour is. Returns stored bytes
// (0 = full ink).
void SimpleInks(int r, int g, int b, uint8_t out[4]) {
    // The black amount k grows as the colour gets darker and more neutral. For r = g = b = 100, k
    // = 155*255/255 = 155, every chromatic ink is (255-100-155) = 0, and the stored bytes are 255,
    // 255, 255, 100. The k >= 255 guard covers pure black, where 255-k would be zero.
    const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const int k = (255 - mx) * (255 - (mx - mn)) / 255;
    const int rgb[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
        const int ink = k >= 255 ? 0 : (255 - rgb[c] - k) * 255 / (255 - k);
        out[c] = static_cast<uint8_t>(255 - std::clamp(ink, 0, 255));
    }
    out[3] = static_cast<uint8_t>(255 - k);
}

// Gives the same black as SimpleInks for any colour with this maximum and minimum, so a 256×256
// table indexed by max*256+min can replace the per-pixel computation.
uint8_t SimpleBlack(int mx, int mn) { return static_cast<uint8_t>(255 - (255 - mx) * (255 - (mx - mn)) / 255); }

// One ink of block A interpolated at a Lab colour, in integer steps.
void SeparateLab(const uint8_t* a, const Lab& lab, uint8_t out[4]) {
    // Block A is a 33×33×33 grid with four ink bytes per node. L from 0..100 scales to 0..32, and
    // a and b shift by 128 then scale by 1/8 to 0..31.875. Fractions are kept in hundredths: the
    // code interpolates bilinearly in a and b on the two L planes, then linearly in L, and integer
    // division truncates. L = 50 gives coordinate 16 exactly, so lo = hi = 16 and f = 0.
    const double coord[3] = {lab.L * 0.32, (lab.a + 128) * 0.125, (lab.b + 128) * 0.125};
    int lo[3], hi[3], f[3];
    for (int i = 0; i < 3; ++i) {
        lo[i] = std::clamp(static_cast<int>(std::floor(coord[i])), 0, 32);
        hi[i] = std::clamp(static_cast<int>(std::ceil(coord[i])), 0, 32);
        f[i] = static_cast<int>(std::trunc((coord[i] - lo[i]) * 100 + 0.5));
    }
    auto n = [a](int l, int aa, int bb, int ink) { return static_cast<int>(a[((l * 33 + aa) * 33 + bb) * 4 + ink]); };
    for (int ink = 0; ink < 4; ++ink) {
        int at[2];
        for (int side = 0; side < 2; ++side) {
            const int l = side ? hi[0] : lo[0];
            const int b0 = n(l, lo[1], lo[2], ink) * (100 - f[1]) + n(l, hi[1], lo[2], ink) * f[1];
            const int b1 = n(l, lo[1], hi[2], ink) * (100 - f[1]) + n(l, hi[1], hi[2], ink) * f[1];
            at[side] = (b0 * (100 - f[2]) + b1 * f[2]) / 10000;
        }
        out[ink] = static_cast<uint8_t>((at[1] * f[0] + at[0] * (100 - f[0])) / 100);
    }
}

// The colour printed by chromatic inks (255 = full ink), trilinear in block B.
Lab PrintedColour(const uint8_t* b, int c, int m, int y) {
    // Full ink (255) maps to grid coordinate 0 and no ink maps to 32. lo is capped at 31, so lo+1
    // stays inside the 33-node axis, and at coordinate 32 the weight f is 1.
    const int inks[3] = {c, m, y};
    int lo[3];
    double f[3];
    for (int i = 0; i < 3; ++i) {
        const double coord = (255 - inks[i]) * 32.0 / 255.0;
        lo[i] = std::min(static_cast<int>(coord), 31);
        f[i] = coord - lo[i];
    }
    double v[3] = {0, 0, 0};
    for (int corner = 0; corner < 8; ++corner) {
        double w = 1;
        int idx[3];
        for (int i = 0; i < 3; ++i) {
            const bool up = (corner >> i) & 1;
            idx[i] = lo[i] + up;
            w *= up ? f[i] : 1 - f[i];
        }
        const uint8_t* p = b + ((idx[0] * 33 + idx[1]) * 33 + idx[2]) * 3;
        for (int k = 0; k < 3; ++k) v[k] += w * p[k];
    }
    // Block B stores L scaled to 0..255 and a, b offset by 128, three bytes per node.
    return {v[0] / 2.55, v[1] - 128, v[2] - 128};
}

// Runs fn(major level) for 0..127 on the cores, reporting progress from
// this thread; false when the callback stopped the build.
template <typename Fn>
bool ForEachMajor(const Progress& progress, Fn&& fn) {
    // The workers share an atomic counter that hands out each of the 128 major levels once. One
    // level writes only indices i*4096 to i*4096+4095, so calls never overlap. Only this thread
    // calls progress. Helpers are joined before returning, so fn's captured references outlive
    // every call.
    std::atomic<int> next{0}, done{0};
    std::atomic<bool> stop{false};
    auto work = [&] {
        for (int i; !stop && (i = next++) < 128;) {
            fn(i);
            ++done;
        }
    };
    // The calling thread counts as one worker, so the total is 1 to 8 threads.
    const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> helpers;
    for (unsigned k = 1; k < cores; ++k) helpers.emplace_back(work);
    int reported = -1;
    for (int i; !stop && (i = next++) < 128;) {
        fn(i);
        ++done;
        // done also counts levels finished by helpers. Progress is reported only when the integer
        // percentage changes. A false return sets stop, and each thread quits after its current
        // level.
        const int pct = done * 100 / 128;
        if (progress && pct != reported) {
            reported = pct;
            if (!progress(pct, 100)) stop = true;
        }
    }
    for (std::thread& h : helpers) h.join();
    if (!stop && progress) progress(100, 100);
    return !stop;
}

// Fills the tables the layout asked for by sampling the colour model at every grid node. A false
// return means the pair is unhandled, the monitor did not initialise, or progress stopped the
// build.
bool Build(ColourTransform& t, const Layout& layout) {
    LabSpace space;
    MonitorDescription monitor = t.entry.monitor();
    if (!space.Init(monitor)) return false;
    const uint8_t* block_a = t.entry.block_a();
    auto idx = [](int major, int second, int third) { return major * 4096 + second * 64 + third; };
    uint8_t* T[4] = {};
    for (int i = 0; i < layout.tables3d; ++i) T[i] = t.t[i].data();

    // Each ink table has its own axis order, with the channel the ink depends on most on the
    // 128-level major axis: cyan uses R,G,B, magenta and black use G,B,R, and yellow uses B,G,R.
    // ConvertRow's lookups use the same orders.
    if (t.source == kKindRgb &&
        (t.target == kTargetCmyk || (t.target >= kTargetCyanPlate && t.target <= kTargetBlackPlate))) {
        const bool want_c = t.target == kTargetCmyk || t.target == kTargetCyanPlate;
        const bool want_m = t.target == kTargetCmyk || t.target == kTargetMagentaPlate;
        const bool want_y = t.target == kTargetCmyk || t.target == kTargetYellowPlate;
        const bool want_k3 = block_a && (t.target == kTargetCmyk || t.target == kTargetBlackPlate);
        uint8_t* C = want_c ? T[0] : nullptr;
        // A single plate always keeps its one table in T[0].
        uint8_t* M = t.target == kTargetCmyk ? T[1] : (want_m ? T[0] : nullptr);
        uint8_t* Y = t.target == kTargetCmyk ? T[2] : (want_y ? T[0] : nullptr);
        uint8_t* K = want_k3 ? (t.target == kTargetCmyk ? T[3] : T[0]) : nullptr;
        auto inks = [&](int r, int g, int b, uint8_t out[4]) {
            if (block_a) {
                SeparateLab(block_a, space.RgbToLab(r, g, b), out);
            } else {
                SimpleInks(r, g, b, out);
            }
        };
        // The node's three byte values are handed to inks permuted, so that (i, j, k) is read in
        // the axis order of the table being filled.
        if (!ForEachMajor(t.progress, [&](int i) {
                uint8_t o[4];
                for (int j = 0; j < 64; ++j)
                    for (int k = 0; k < 64; ++k) {
                        const int major = MajorNode(i), second = MinorNode(j), third = MinorNode(k);
                        if (C) {  // R, G, B
                            inks(major, second, third, o);
                            C[idx(i, j, k)] = o[0];
                        }
                        if (M || K) {  // G, B, R
                            inks(third, major, second, o);
                            if (M) M[idx(i, j, k)] = o[1];
                            if (K) K[idx(i, j, k)] = o[3];
                        }
                        if (Y) {  // B, G, R
                            inks(third, second, major, o);
                            Y[idx(i, j, k)] = o[2];
                        }
                    }
            }))
            return false;
        // Only mn <= mx is filled, since ConvertRow always indexes by max*256+min.
        if (layout.black65536)
            for (int mx = 0; mx < 256; ++mx)
                for (int mn = 0; mn <= mx; ++mn) t.black[mx * 256 + mn] = SimpleBlack(mx, mn);
        return true;
    }
    // ConvertRow indexes this table with G as major, B as second and R as third, so Luminance
    // receives R = MinorNode(k). y*2.55 scales the luminance percentage to 0..255.
    if (t.source == kKindRgb && t.target == kTargetGray) {  // with a separation setting: G, B, R
        return ForEachMajor(t.progress, [&](int i) {
            for (int j = 0; j < 64; ++j)
                for (int k = 0; k < 64; ++k) {
                    const double y = space.Luminance(MinorNode(k), MajorNode(i), MinorNode(j));
                    T[0][idx(i, j, k)] = space.Encode(y * 2.55);
                }
        });
    }
    // Lookups put G on the major axis, then R, then B; the three tables hold the L, a and b bytes.
    if (t.source == kKindRgb && t.target == kTargetLab) {  // G, R, B
        return ForEachMajor(t.progress, [&](int i) {
            uint8_t o[3];
            for (int j = 0; j < 64; ++j)
                for (int k = 0; k < 64; ++k) {
                    LabSpace::LabToBytes(space.RgbToLab(MinorNode(j), MajorNode(i), MinorNode(k)), o);
                    for (int c = 0; c < 3; ++c) T[c][idx(i, j, k)] = o[c];
                }
        });
    }
    if (t.source == kKindLab) {  // L, a, b
        return ForEachMajor(t.progress, [&](int i) {
            uint8_t o[3];
            // The a and b node bytes are read as signed int8, and ConvertRow indexes them through
            // second_lab and third_lab.
            const double L = MajorNode(i) * 100.0 / 255.0;
            for (int j = 0; j < 64; ++j)
                for (int k = 0; k < 64; ++k) {
                    space.LabToRgb({L, static_cast<double>(static_cast<int8_t>(MinorNode(j))),
                                    static_cast<double>(static_cast<int8_t>(MinorNode(k)))},
                                   o);
                    for (int c = 0; c < 3; ++c) T[c][idx(i, j, k)] = o[c];
                }
        });
    }
    // The black curve comes from block C read in reverse (255-k), converted from Lab to RGB.
    if (t.source == kKindCmyk) {  // R: C, M, Y; G and F: M, C, Y; B: Y, M, C
        const uint8_t* block_b = t.entry.block_b();
        const uint8_t* block_c = t.entry.block_c();
        uint8_t o[3];
        for (int k = 0; k < 256; ++k) {
            const uint8_t* p = block_c + (255 - k) * 3;
            space.LabToRgb({p[0] / 2.55, p[1] - 128.0, p[2] - 128.0}, o);
            for (int c = 0; c < 3; ++c) t.curve[c][k] = o[c];
        }
        // T[0] holds red (C,M,Y), T[1] green (M,C,Y) and T[2] blue (Y,M,C). T[3] reuses the M,C,Y
        // node's colour: a maximum of 255 gives (25500+127)/255 = 100, and 128 gives 50.
        return ForEachMajor(t.progress, [&](int i) {
            uint8_t rgb[3];
            for (int j = 0; j < 64; ++j)
                for (int k = 0; k < 64; ++k) {
                    const int major = MajorNode(i), second = MinorNode(j), third = MinorNode(k);
                    space.LabToRgb(PrintedColour(block_b, major, second, third), rgb);
                    T[0][idx(i, j, k)] = rgb[0];
                    space.LabToRgb(PrintedColour(block_b, second, major, third), rgb);
                    T[1][idx(i, j, k)] = rgb[1];
                    // The black factor: how much of the paper's light these
                    // inks let through, as a percentage.
                    T[3][idx(i, j, k)] = static_cast<uint8_t>((std::max({rgb[0], rgb[1], rgb[2]}) * 100 + 127) / 255);
                    space.LabToRgb(PrintedColour(block_b, third, second, major), rgb);
                    T[2][idx(i, j, k)] = rgb[2];
                }
        });
    }
    return false;
}

// Bytes are written low byte first whatever the host order, and GetDouble reads them back the same
// way.
void PutDouble(std::string& s, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

double GetDouble(const uint8_t* p) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(p[i]) << (8 * i);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

constexpr uint8_t kCacheMagic[4] = {0x1A, 0x1B, 0x1C, 0x1D};

// The cache holds the magic, the whole entry, any embedded data, param1 as 8 bytes, then the
// tables in layout order. ReadCache and WriteCache both follow this order.
std::size_t CacheSize(const ColourTransform& t, const Layout& l) {
    return 4 + kEntrySize + (t.entry.has_embedded() ? t.entry.embedded.size() : 0) + 8 + l.tables3d * kTable3d +
           (l.black65536 ? kBlackTable : 0) + (l.curves ? 3 * 256 : 0);
}

bool ReadCache(ColourTransform& t, const Layout& l) {
    std::string bytes;
    const std::size_t expected = CacheSize(t, l);
    // A cache of any other length is a torn or foreign file, never tables.
    if (!platform::ReadWholeFile(t.table_file, bytes, expected + 1) || bytes.size() != expected) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    if (std::memcmp(p, kCacheMagic, 4) != 0) return false;
    const uint8_t* e = p + 4;
    // Entry bytes 512..639 are not compared, so entries that differ only there share a cache.
    if (std::memcmp(e, t.entry.bytes.data(), 512) != 0 || std::memcmp(e + 640, t.entry.bytes.data() + 640, 200) != 0)
        return false;
    std::size_t at = 4 + kEntrySize;
    if (t.entry.has_embedded()) {
        if (std::memcmp(p + at, t.entry.embedded.data(), t.entry.embedded.size()) != 0) return false;
        at += t.entry.embedded.size();
    }
    // param1 is matched in truncated tenths, the same as the CT number in the file name, so 1.25
    // and 1.29 share a cache.
    if (std::trunc(GetDouble(p + at) * 10) != std::trunc(t.param1 * 10)) return false;
    at += 8;
    for (int i = 0; i < l.tables3d; ++i, at += kTable3d) std::memcpy(t.t[i].data(), p + at, kTable3d);
    if (l.black65536) {
        std::memcpy(t.black.data(), p + at, kBlackTable);
        at += kBlackTable;
    }
    if (l.curves)
        for (int c = 0; c < 3; ++c, at += 256) std::memcpy(t.curve[c].data(), p + at, 256);
    return true;
}

// Writes the exact layout that CacheSize and ReadCache expect. The result of the replace is not
// checked; when no usable file is left, the next open builds the tables again.
void WriteCache(const ColourTransform& t, const Layout& l) {
    std::string out;
    out.reserve(CacheSize(t, l));
    out.append(reinterpret_cast<const char*>(kCacheMagic), 4);
    out.append(reinterpret_cast<const char*>(t.entry.bytes.data()), kEntrySize);
    if (t.entry.has_embedded())
        out.append(reinterpret_cast<const char*>(t.entry.embedded.data()), t.entry.embedded.size());
    PutDouble(out, t.param1);
    for (int i = 0; i < l.tables3d; ++i) out.append(reinterpret_cast<const char*>(t.t[i].data()), kTable3d);
    if (l.black65536) out.append(reinterpret_cast<const char*>(t.black.data()), kBlackTable);
    if (l.curves)
        for (int c = 0; c < 3; ++c) out.append(reinterpret_cast<const char*>(t.curve[c].data()), 256);
    // The tables can always be built again, so the cache skips the disk sync;
    // the rename still keeps a half-written file from being read.
    platform::ReplaceOptions options;
    options.sync = false;
    options.keep_xattrs = false;
    platform::ReplaceFileContents(t.table_file, out, options);
}

}  // namespace

// Closes first, so an open transform can be reopened with new fields. A gray source is supported
// only to a gray target, through an identity curve.
int OpenColourTransform(ColourTransform& t) {
    CloseColourTransform(t);
    if (t.source == kKindGray) {
        if (t.target != kTargetGray) return kTransformNothingToDo;
        for (int v = 0; v < 256; ++v) t.curve[0][v] = static_cast<uint8_t>(v);
        t.open = true;
        return kTransformReady;
    }
    t.entry = SeparationEntry{};
    // With no setting, the entry gets a default monitor description, and no cache name results
    // because setting_path feeds the file name.
    if (t.setting_use != kSettingNone) {
        const int code = LoadSettingEntry(t.setting_path, t.setting_name, &t.entry);
        if (code != kTransformReady) return code;
    } else {
        t.entry.set_monitor(MonitorDescription{});
    }
    Layout layout;
    if (!Supported(t, &layout)) return kTransformCannotBuild;

    // The scale factors mean a pixel's table offset is major[x] + second[y] + third[z], with no
    // multiply per pixel.
    for (int v = 0; v < 256; ++v) {
        t.major[v] = static_cast<uint32_t>(MajorLevel(v) * 4096);
        t.second[v] = static_cast<uint32_t>(MinorLevel(v) * 64);
        t.third[v] = static_cast<uint32_t>(MinorLevel(v));
        t.second_lab[v] = static_cast<uint32_t>(SignedMinorLevel(v) * 64);
        t.third_lab[v] = static_cast<uint32_t>(SignedMinorLevel(v));
    }
    if (t.source == kKindRgb && t.target == kTargetGray && layout.tables3d == 0) {
        // The weights at 255 are 77, 150 and 28, which sum to 255. The loop guarantees white
        // reaches at least 255, and ConvertRow clamps any sum above 255.
        const int n[3] = {30, 59, 11};
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 256; ++v) t.weights[c][v] = static_cast<uint16_t>((v * n[c] + 50) / 100);
        while (t.weights[0][255] + t.weights[1][255] + t.weights[2][255] < 255) ++t.weights[1][255];
        t.open = true;
        return kTransformReady;
    }
    // Only the layout's tables are allocated; the others stay empty from CloseColourTransform, and
    // ConvertRow uses that emptiness to choose a path.
    try {
        for (int i = 0; i < layout.tables3d; ++i) t.t[i].assign(kTable3d, 0);
        if (layout.black65536) t.black.assign(kBlackTable, 0);
    } catch (const std::bad_alloc&) {
        CloseColourTransform(t);
        return kTransformNoMemory;
    }
    t.table_file = layout.cached ? TableFileName(t.setting_path, t.param1, t.source, t.target) : std::string();
    t.loaded_from_cache = !t.table_file.empty() && ReadCache(t, layout);
    if (!t.loaded_from_cache) {
        if (!Build(t, layout)) {
            CloseColourTransform(t);
            return kTransformCannotBuild;
        }
        if (!t.table_file.empty()) WriteCache(t, layout);
    }
    t.open = true;
    return kTransformReady;
}

// Swapping with empty vectors releases their memory, which clear would keep. With open false,
// ConvertRow does nothing.
void CloseColourTransform(ColourTransform& t) {
    for (auto& v : t.t) std::vector<uint8_t>().swap(v);
    std::vector<uint8_t>().swap(t.black);
    t.open = false;
    t.loaded_from_cache = false;
}

// Source pixels take 1, 3 or 4 bytes and output pixels 1, 3 or 4 bytes, as InputBytes and
// OutputBytes give. input_bgr and output_bgr swap red and blue in RGB data; Lab and CMYK output
// bytes are not swapped.
void ConvertRow(const ColourTransform& t, const uint8_t* in, uint8_t* out, int32_t count) {
    if (!t.open) return;
    const int ib = t.input_bgr ? 2 : 0;  // where red sits in a source pixel
    const int ob = t.output_bgr ? 2 : 0;
    const uint32_t* MA = t.major.data();
    const uint32_t* SE = t.second.data();
    const uint32_t* TH = t.third.data();
    if (t.source == kKindGray) {
        for (int32_t x = 0; x < count; ++x) out[x] = t.curve[0][in[x]];
        return;
    }
    if (t.source == kKindRgb) {
        const uint8_t* T0 = t.t[0].data();
        switch (t.target) {
            case kTargetGray:
                // An empty T[0] means the weight path was chosen, since there was no separation
                // table.
                if (t.t[0].empty()) {
                    for (int32_t x = 0; x < count; ++x, in += 3) {
                        const int g = t.weights[0][in[ib]] + t.weights[1][in[1]] + t.weights[2][in[2 - ib]];
                        out[x] = static_cast<uint8_t>(std::min(g, 255));
                    }
                } else {
                    for (int32_t x = 0; x < count; ++x, in += 3) out[x] = T0[MA[in[1]] + SE[in[2 - ib]] + TH[in[ib]]];
                }
                return;
            case kTargetCmyk: {
                const uint8_t *C = T0, *M = t.t[1].data(), *Y = t.t[2].data();
                // T[3] exists only when block A was present; otherwise the black comes from the
                // max/min table.
                const uint8_t* K3 = t.t[3].empty() ? nullptr : t.t[3].data();
                for (int32_t x = 0; x < count; ++x, in += 3, out += 4) {
                    const int R = in[ib], G = in[1], B = in[2 - ib];
                    const uint8_t c = C[MA[R] + SE[G] + TH[B]];
                    const uint8_t m = M[MA[G] + SE[B] + TH[R]];
                    const uint8_t y = Y[MA[B] + SE[G] + TH[R]];
                    const uint8_t k =
                        K3 ? K3[MA[G] + SE[B] + TH[R]] : t.black[std::max({R, G, B}) * 256 + std::min({R, G, B})];
                    out[0] = c;
                    out[1] = m;
                    out[2] = y;
                    out[3] = k;
                    // invert_output flips every CMYK byte, including black.
                    if (t.invert_output)
                        for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(255 - out[i]);
                }
                return;
            }
            case kTargetCyanPlate:
            case kTargetMagentaPlate:
            case kTargetYellowPlate:
            case kTargetBlackPlate:
                for (int32_t x = 0; x < count; ++x, in += 3) {
                    const int R = in[ib], G = in[1], B = in[2 - ib];
                    uint8_t v;
                    switch (t.target) {
                        case kTargetCyanPlate: v = T0[MA[R] + SE[G] + TH[B]]; break;
                        case kTargetYellowPlate: v = T0[MA[B] + SE[G] + TH[R]]; break;
                        case kTargetMagentaPlate: v = T0[MA[G] + SE[B] + TH[R]]; break;
                        default:
                            // An empty black table means the block-A black was built into T[0].
                            v = t.black.empty() ? T0[MA[G] + SE[B] + TH[R]]
                                                : t.black[std::max({R, G, B}) * 256 + std::min({R, G, B})];
                    }
                    out[x] = t.invert_output ? static_cast<uint8_t>(255 - v) : v;
                }
                return;
            case kTargetLab: {
                const uint8_t *L = T0, *A = t.t[1].data(), *Bt = t.t[2].data();
                for (int32_t x = 0; x < count; ++x, in += 3, out += 3) {
                    const uint32_t i = MA[in[1]] + SE[in[ib]] + TH[in[2 - ib]];
                    out[0] = L[i];
                    out[1] = A[i];
                    out[2] = Bt[i];
                }
                return;
            }
            default: return;
        }
    }
    if (t.source == kKindLab) {
        const uint8_t *R = t.t[0].data(), *G = t.t[1].data(), *B = t.t[2].data();
        const uint32_t* SL = t.second_lab.data();
        const uint32_t* TL = t.third_lab.data();
        for (int32_t x = 0; x < count; ++x, in += 3, out += 3) {
            const uint32_t i = MA[in[0]] + SL[in[1]] + TL[in[2]];
            out[ob] = R[i];
            out[1] = G[i];
            out[2 - ob] = B[i];
        }
        return;
    }
    if (t.source == kKindCmyk) {
        const uint8_t *R = t.t[0].data(), *G = t.t[1].data(), *B = t.t[2].data(), *F = t.t[3].data();
        for (int32_t x = 0; x < count; ++x, in += 4, out += 3) {
            int c = in[0], m = in[1], y = in[2], k = in[3];
            if (t.invert_input) {
                c = 255 - c;
                m = 255 - m;
                y = 255 - y;
                k = 255 - k;
            }
            // f is the percentage of the paper's light the chromatic inks let through. Each
            // channel loses the black curve's shortfall scaled by f: a curve value of 55 with f =
            // 50 subtracts 200*50/100 = 100. Results below zero clamp to 0.
            const int f = F[MA[m] + SE[c] + TH[y]];
            const int r = R[MA[c] + SE[m] + TH[y]] - (255 - t.curve[0][k]) * f / 100;
            const int g = G[MA[m] + SE[c] + TH[y]] - (255 - t.curve[1][k]) * f / 100;
            const int b = B[MA[y] + SE[m] + TH[c]] - (255 - t.curve[2][k]) * f / 100;
            out[ob] = static_cast<uint8_t>(std::max(0, r));
            out[1] = static_cast<uint8_t>(std::max(0, g));
            out[2 - ob] = static_cast<uint8_t>(std::max(0, b));
        }
    }
}

}  // namespace kavio::colour
