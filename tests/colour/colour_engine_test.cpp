/*
 * Tests the colour engine, which converts pictures through lookup tables built on node grids. It
 * covers the grid's node and level mapping, cache file names, gray weights, and RGB to CMYK
 * plates. It also checks the monitor description file, the Lab tables against an independent
 * formula and lcms, and separation tables made from a CMYK ICC profile. The Separation fixture
 * writes a separation table from the Ghostscript CMYK profile, and its tests open transforms that
 * read or build cached tables under the test folder. Rows pass through ConvertRow in B, G, R byte
 * order, and CMYK output uses 255 for no ink.
 */
#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "colour/colour_transform.h"
#include "colour/convert.h"
#include "colour/icc_monitor.h"
#include "colour/monitor.h"
#include "colour/separation.h"
#include "colour_test_util.h"
#include "imaging/image_table.h"
#include "platform/atomic_file.h"
#include "support/run_command.h"

namespace kavio::colour {
namespace {

using testing::Picture;
using testing::TempDir;

// Returns an empty string when the file cannot be read.
std::string Read(const std::string& path) {
    std::string s;
    platform::ReadWholeFile(path, s);
    return s;
}

TEST(ColourGrid, NodesLevelsAndTheLabAxis) {
    // MajorNode spreads 128 levels across the byte range and MinorNode spreads 64, and each level
    // maps back through its nearest node.
    for (int i = 0; i < 128; ++i) EXPECT_EQ(MajorLevel(MajorNode(i)), i);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(MinorLevel(MinorNode(i)), i);
    EXPECT_EQ(MinorNode(63), 255);
    EXPECT_EQ(static_cast<int8_t>(MinorNode(32)), -126);  // byte 130
    EXPECT_EQ(static_cast<int8_t>(MinorNode(63)), -1);    // byte 255
    // Byte 128 is a = -128: its nearest node is -126, not +125 across the wrap.
    EXPECT_EQ(MinorLevel(128), 31);
    // The signed form reads byte 128 as -128, so its nearest node is level 32 at byte 130, while
    // byte 127 stays at level 31.
    EXPECT_EQ(SignedMinorLevel(128), 32);
    EXPECT_EQ(SignedMinorLevel(127), 31);
    // Halfway between two nodes takes the lower.
    EXPECT_EQ(MajorLevel(1), 0);
    EXPECT_EQ(MajorLevel(2), 1);
}

TEST(ColourGrid, TableFileNames) {
    // The cache name is the setting path with ".PGP" removed, then "CT" and the value (1.25 gives
    // 12), then a suffix for the source and target kinds. Here FC4 is RGB to CMYK, LR3 Lab to RGB,
    // RL3 RGB to Lab, and FS3 CMYK to gray.
    EXPECT_EQ(TableFileName("/w/Edit/Profiles/Coated.PGP", 0, kKindRgb, kTargetCmyk), "/w/Edit/Profiles/CoatedCT0.FC4");
    EXPECT_EQ(TableFileName("/w/a.b/Lab", 0, kKindLab, kTargetRgb), "/w/a.b/LabCT0.LR3");
    EXPECT_EQ(TableFileName("/w/x.long", 1.25, kKindRgb, kTargetLab), "/w/x.longCT12.RL3");
    EXPECT_EQ(TableFileName("/w/x.PGP", 0, kKindCmyk, kTargetGray), "/w/xCT0.FS3");
}

TEST(ConvertToGray, Weights) {
    imaging::MemoryAccount memory;
    imaging::ImageTable table(memory);
    imaging::DecodedImage d;
    d.block = imaging::AllocPixelBlock(memory, 4, 1, 3);
    d.width = 4;
    d.height = 1;
    d.channels = 3;
    // The pixels are pure red, green, blue and white in B, G, R byte order. Their grays of 77, 150
    // and 28 add up to 255, so white stays at 255.
    const uint8_t bgr[12] = {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255};
    std::copy(bgr, bgr + 12, d.rows());
    const imaging::ImageHandle h = table.StoreImage(std::move(d), imaging::PixelMode::Rgb);
    ASSERT_GE(h, 0);
    ASSERT_EQ(ConvertToGray(table, h), kTransformReady);
    int32_t w, hh;
    int bits;
    const uint8_t* g = table.GetImageBits(h, &w, &hh, &bits);
    ASSERT_EQ(bits, 8);
    EXPECT_EQ(g[0], 77);
    EXPECT_EQ(g[1], 150);
    EXPECT_EQ(g[2], 28);
    EXPECT_EQ(g[3], 255);
    table.ReleaseImageBits(h);
}

TEST(ColourTransform, PlatesMatchTheFourColourSeparation) {
    // Without a setting: gray-component replacement, K from the 65,536-entry table.
    ColourTransform four;
    four.source = kKindRgb;
    four.target = kTargetCmyk;
    // Each single-plate target must give the matching channel of the four-colour result. The index
    // target minus kTargetCyanPlate relies on the plate targets running cyan, magenta, yellow,
    // black in a row.
    ASSERT_EQ(OpenColourTransform(four), kTransformReady);
    EXPECT_EQ(four.black.size(), kBlackTable);
    uint8_t px[3 * 200];
    unsigned seed = 3;
    for (uint8_t& v : px) v = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    uint8_t cmyk[4 * 200];
    ConvertRow(four, px, cmyk, 200);
    for (int target = kTargetCyanPlate; target <= kTargetBlackPlate; ++target) {
        ColourTransform plate;
        plate.source = kKindRgb;
        plate.target = target;
        ASSERT_EQ(OpenColourTransform(plate), kTransformReady) << target;
        uint8_t one[200];
        ConvertRow(plate, px, one, 200);
        for (int i = 0; i < 200; ++i) ASSERT_EQ(one[i], cmyk[i * 4 + target - kTargetCyanPlate]) << target << " @" << i;
    }
    // Neutrals go to black ink (the nearest nodes of mid gray are a trace off
    // neutral, hence a trace of colour); white takes no ink.
    const uint8_t grays[6] = {128, 128, 128, 255, 255, 255};
    uint8_t out[8];
    ConvertRow(four, grays, out, 2);
    // Mid gray gets almost no cyan (255 is no ink) and half black. White gets no ink on any plate.
    EXPECT_GE(out[0], 250);
    EXPECT_EQ(out[3], 128);
    for (int i = 4; i < 8; ++i) EXPECT_EQ(out[i], 255);
}

TEST(MonitorDescription, FileRulesAndRefusals) {
    TempDir dir("monitor");
    MonitorCheck check;
    // A missing file yields the built-in defaults.
    const MonitorDescription missing = LoadMonitorDescription(dir.str(), &check);
    EXPECT_EQ(missing.gamma, 1.8);
    EXPECT_EQ(missing.white_x, 0.3324);
    EXPECT_EQ(missing.blue_y, 0.07);

    ASSERT_TRUE(SaveMonitorDescription(dir.str(), MonitorDescription{}));
    const std::string bytes = Read(MonitorFilePath(dir.str()));
    // The saved file is 536 bytes. It starts with version 2 in two bytes, then each value as a
    // big-endian 16-bit number: gamma in hundredths (1.8 is 180) and chromaticities in
    // ten-thousandths (0.3324 is 3324).
    ASSERT_EQ(bytes.size(), 536u);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 2);
    EXPECT_EQ((static_cast<uint8_t>(bytes[2]) << 8) | static_cast<uint8_t>(bytes[3]), 180);
    EXPECT_EQ((static_cast<uint8_t>(bytes[4]) << 8) | static_cast<uint8_t>(bytes[5]), 3324);
    EXPECT_TRUE(std::filesystem::exists(ProfilePath(dir.str(), "CurrMonitorProfile")));

    struct Case {
        const char* what;
        std::size_t at;
        uint8_t b0, b1;
        MonitorCheck expect;
    } cases[] = {
        {"gamma 3.01", 2, 0x01, 0x2D, MonitorCheck::kBadGamma},
        {"gamma 0.74", 2, 0x00, 0x4A, MonitorCheck::kBadGamma},
        {"white y 0", 6, 0, 0, MonitorCheck::kBadGeometry},
        {"red on the blue-green line", 8, 0x08, 0x02, MonitorCheck::kBadGeometry},
        {"version 3", 0, 0, 3, MonitorCheck::kBadHeader},
    };
    // Each case patches one 16-bit field of a good file. 0x012D is 301 and 0x004A is 74, which put
    // gamma outside the accepted range. Every refusal must return the defaults.
    for (const Case& c : cases) {
        std::string b = bytes;
        b[c.at] = static_cast<char>(c.b0);
        b[c.at + 1] = static_cast<char>(c.b1);
        if (c.at == 8) {  // red x = 0.2050, y = 0.2800: on the line from blue to green
            b[10] = 0x0A;
            b[11] = static_cast<char>(0xF0);
        }
        MonitorCheck got;
        const MonitorDescription m = DecodeMonitorDescription(b, &got);
        EXPECT_EQ(got, c.expect) << c.what;
        EXPECT_EQ(m.gamma, 1.8) << c.what;  // the defaults stand in
    }
    MonitorDescription flat;
    flat.red_y = 0;
    // A red primary with y of 0 cannot be saved, and the failed save leaves the earlier file byte
    // for byte as it was.
    EXPECT_FALSE(SaveMonitorDescription(dir.str(), flat));
    EXPECT_EQ(Read(MonitorFilePath(dir.str())), bytes);
}

// The Lab formulas evaluated independently in double precision.
struct Oracle {
    // m maps linear RGB on a 0 to 100 scale to XYZ. xn and zn are the white's X and Z with Y set
    // to 100.
    double m[3][3], xn, zn, gamma;
    // The gamma uses the same 0.925 factor as the lcms tone curve in the test below.
    explicit Oracle(const MonitorDescription& d) {
        gamma = d.gamma * 0.925;
        const double xw = d.white_x, yw = d.white_y;
        const double xy[3][2] = {{d.red_x, d.red_y}, {d.green_x, d.green_y}, {d.blue_x, d.blue_y}};
        // Solve for the primaries' luminances that add up to the white.
        double P[3][3];
        for (int c = 0; c < 3; ++c) {
            P[0][c] = xy[c][0] / xy[c][1];
            P[1][c] = 1;
            P[2][c] = (1 - xy[c][0] - xy[c][1]) / xy[c][1];
        }
        // With each primary's Y set to 1, the columns of P are the primaries' XYZ and W is the
        // white's XYZ. S holds how much of each primary the white needs.
        const double W[3] = {xw / yw, 1, (1 - xw - yw) / yw};
        const double det = P[0][0] * (P[1][1] * P[2][2] - P[1][2] * P[2][1]) -
                           P[0][1] * (P[1][0] * P[2][2] - P[1][2] * P[2][0]) +
                           P[0][2] * (P[1][0] * P[2][1] - P[1][1] * P[2][0]);
        double S[3];
        for (int c = 0; c < 3; ++c) {
            double Q[3][3];
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 3; ++k) Q[r][k] = k == c ? W[r] : P[r][k];
            // Cramer's rule: S[c] is the determinant of P with column c replaced by W, divided by
            // det(P).
            S[c] =
                (Q[0][0] * (Q[1][1] * Q[2][2] - Q[1][2] * Q[2][1]) - Q[0][1] * (Q[1][0] * Q[2][2] - Q[1][2] * Q[2][0]) +
                 Q[0][2] * (Q[1][0] * Q[2][1] - Q[1][1] * Q[2][0])) /
                det;
        }
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m[r][c] = P[r][c] * S[c];
        xn = 100 * xw / yw;
        zn = 100 * (1 - xw - yw) / yw;
    }
    void Bytes(int R, int G, int B, int out[3]) const {
        const double lin[3] = {100 * std::pow(R / 255.0, gamma), 100 * std::pow(G / 255.0, gamma),
                               100 * std::pow(B / 255.0, gamma)};
        double xyz[3];
        for (int r = 0; r < 3; ++r) xyz[r] = m[r][0] * lin[0] + m[r][1] * lin[1] + m[r][2] * lin[2];
        auto f = [](double t) { return t >= 0.008856452 ? std::cbrt(t) : 7.787037037 * t + 0.137931034; };
        const double fx = f(xyz[0] / xn), fy = f(xyz[1] / 100), fz = f(xyz[2] / zn);
        const double L = std::clamp(116 * fy - 16, 0.0, 100.0);
        // L is stored as L times 2.55 rounded. a and b are clamped, truncated toward zero, and
        // stored as two's-complement bytes, so -128 becomes byte 128.
        const double a = std::clamp(500 * (fx - fy), -128.0, 127.0), b = std::clamp(200 * (fy - fz), -128.0, 127.0);
        out[0] = static_cast<int>(L * 2.55 + 0.5);
        out[1] = static_cast<uint8_t>(static_cast<int8_t>(std::trunc(a)));
        out[2] = static_cast<uint8_t>(static_cast<int8_t>(std::trunc(b)));
    }
};

TEST(LabTables, EveryNodeMatchesTheFormulasAndLcmsAgrees) {
    TempDir dir("lab");
    ColourTransform t;
    // OpenLab builds the RGB to Lab tables under the test folder, using the default monitor
    // description.
    ASSERT_EQ(OpenLab(t, dir.str(), kKindRgb, kTargetLab), kTransformReady);
    const MonitorDescription mon;
    const Oracle o(mon);
    int mismatches = 0;
    for (int i = 0; i < 128; ++i)
        for (int j = 0; j < 64; ++j)
            for (int k = 0; k < 64; ++k) {
                int e[3];
                o.Bytes(MinorNode(j), MajorNode(i), MinorNode(k), e);  // axes G, R, B
                // The tables are indexed with G on the 128-node axis, then R and B on 64 nodes
                // each, so node (i, j, k) sits at i*4096 + j*64 + k.
                const std::size_t at = static_cast<std::size_t>(i) * 4096 + j * 64 + k;
                for (int c = 0; c < 3; ++c) mismatches += t.t[c][at] != e[c];
            }
    EXPECT_EQ(mismatches, 0);

    // White and black.
    uint8_t px[6] = {255, 255, 255, 0, 0, 0}, out[6];
    // Pixel values on the grid ends must come out exactly: white as L 255 with a and b at 0, and
    // black as all zeros.
    ConvertRow(t, px, out, 2);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(out[5], 0);

    // lcms with the same gamma, white and primaries. Its profile adapts the
    // colorants to D50; adapting back to the monitor white gives the screen's
    // own XYZ, and Lab is taken relative to that white.
    const cmsCIExyY white{mon.white_x, mon.white_y, 1.0};
    const cmsCIExyYTRIPLE prim{{mon.red_x, mon.red_y, 1}, {mon.green_x, mon.green_y, 1}, {mon.blue_x, mon.blue_y, 1}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, mon.gamma * 0.925);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE rgb = cmsCreateRGBProfile(&white, &prim, curves);
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    // No optimisation is applied, so lcms evaluates the profile directly. The XYZ output is
    // relative to D50 and is adapted back to the monitor white below.
    cmsHTRANSFORM x =
        cmsCreateTransform(rgb, TYPE_RGB_8, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    ASSERT_NE(x, nullptr);
    cmsCIEXYZ wxyz;
    cmsxyY2XYZ(&wxyz, &white);
    double sum = 0, worst = 0;
    int n = 0;
    for (int i = 0; i < 128; i += 3)
        for (int j = 0; j < 64; j += 3)
            for (int k = 0; k < 64; k += 3) {
                const uint8_t in[3] = {static_cast<uint8_t>(MinorNode(j)), static_cast<uint8_t>(MajorNode(i)),
                                       static_cast<uint8_t>(MinorNode(k))};
                cmsCIEXYZ d50, screen;
                cmsDoTransform(x, in, &d50, 1);
                cmsAdaptToIlluminant(&screen, cmsD50_XYZ(), &wxyz, &d50);
                cmsCIELab ref;
                cmsXYZ2Lab(&wxyz, &ref, &screen);
                if (ref.a < -128 || ref.a > 127 || ref.b < -128 || ref.b > 127) continue;  // outside the stored range
                // lcms took the pixel as R, G, B, and ConvertRow takes B, G, R, so the bytes are
                // reversed.
                const uint8_t bgr[3] = {in[2], in[1], in[0]};
                uint8_t ours[3];
                ConvertRow(t, bgr, ours, 1);
                const double dl = ours[0] / 2.55 - ref.L, da = static_cast<int8_t>(ours[1]) - ref.a,
                             db = static_cast<int8_t>(ours[2]) - ref.b;
                const double de = std::sqrt(dl * dl + da * da + db * db);
                sum += de;
                worst = std::max(worst, de);
                ++n;
            }
    cmsDeleteTransform(x);
    cmsCloseProfile(rgb);
    cmsCloseProfile(xyz);
    cmsFreeToneCurve(curve);
    // Only every third node is compared. The average colour difference must stay within 1 and the
    // worst within 3.
    EXPECT_LE(sum / n, 1.0);
    EXPECT_LE(worst, 3.0);
    std::printf("lab vs lcms: mean dE %.3f max %.3f\n", sum / n, worst);
}

TEST(LabTables, RoundTripAndTheMostNegativeA) {
    TempDir dir("labrgb");
    ColourTransform to, back;
    ASSERT_EQ(OpenLab(to, dir.str(), kKindRgb, kTargetLab), kTransformReady);
    ASSERT_EQ(OpenLab(back, dir.str(), kKindLab, kTargetRgb), kTransformReady);
    // Grays in steps of 17 must survive RGB to Lab and back within 6 per channel.
    for (int v = 0; v < 256; v += 17) {
        const uint8_t g[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)};
        uint8_t lab[3], rgb[3];
        ConvertRow(to, g, lab, 1);
        ConvertRow(back, lab, rgb, 1);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(rgb[c], v, 6) << v;
    }
    // a = -128 is a strong green: it must not come back as the magenta of +125.
    const uint8_t greenish[3] = {150, 128, 0}, magentish[3] = {150, 125, 0};
    uint8_t p[3], q[3];
    // Lab byte 128 is a = -128, and byte 125 is a = +125.
    ConvertRow(back, greenish, p, 1);
    ConvertRow(back, magentish, q, 1);
    EXPECT_GT(p[1], p[2]);  // B,G,R: green above red
    EXPECT_LT(q[1], q[2]);
}

// A separation table made from a CMYK ICC profile through lcms.
std::string MakeSeparationTable(const std::string& icc) {
    // Returns an empty string when the profile cannot be opened.
    cmsHPROFILE cmyk = cmsOpenProfileFromFile(icc.c_str(), "r");
    if (!cmyk) return {};
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM sep = cmsCreateTransform(lab, TYPE_Lab_DBL, cmyk, TYPE_CMYK_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHTRANSFORM print = cmsCreateTransform(cmyk, TYPE_CMYK_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    std::string out;
    // The four header bytes are written exactly as given, followed by three blocks.
    out += "\x01\x2C\x01";
    out += '\0';
    // Block one maps a 33-step Lab grid to four inks: L from 0 to 100, and a and b from -128 in
    // steps of 8. Each ink is stored inverted, so 0 means full ink.
    for (int l = 0; l < 33; ++l)
        for (int a = 0; a < 33; ++a)
            for (int b = 0; b < 33; ++b) {
                const cmsCIELab in{l * 100.0 / 32, a * 8.0 - 128, b * 8.0 - 128};
                uint8_t ink[4];
                cmsDoTransform(sep, &in, ink, 1);
                for (uint8_t v : ink) out += static_cast<char>(255 - v);  // 0 = full ink
            }
    auto put_lab = [&](const cmsCIELab& c) {
        out += static_cast<char>(std::clamp(static_cast<int>(c.L * 2.55 + 0.5), 0, 255));
        out += static_cast<char>(std::clamp(static_cast<int>(std::lround(c.a + 128)), 0, 255));
        out += static_cast<char>(std::clamp(static_cast<int>(std::lround(c.b + 128)), 0, 255));
    };
    // Block two gives the printed Lab of a 33-step cyan, magenta and yellow grid with no black.
    // Step i stores 255 - i*255/32, so step 32 is 0, full ink, and the amount passed to lcms is
    // the inverse again.
    for (int c = 0; c < 33; ++c)
        for (int m = 0; m < 33; ++m)
            for (int y = 0; y < 33; ++y) {
                auto ink = [](int i) { return static_cast<uint8_t>(255 - std::min(255, i * 255 / 32)); };
                const uint8_t in[4] = {ink(c), ink(m), ink(y), 0};  // stored bytes: 0 = full ink
                const uint8_t amount[4] = {static_cast<uint8_t>(255 - in[0]), static_cast<uint8_t>(255 - in[1]),
                                           static_cast<uint8_t>(255 - in[2]), 0};
                cmsCIELab o;
                cmsDoTransform(print, amount, &o, 1);
                put_lab(o);
            }
    // Block three gives the printed Lab of black alone over 256 stored positions. Position 0 is
    // full black.
    for (int pos = 0; pos < 256; ++pos) {
        const uint8_t k[4] = {0, 0, 0, static_cast<uint8_t>(255 - pos)};
        cmsCIELab o;
        cmsDoTransform(print, k, &o, 1);
        put_lab(o);
    }
    cmsDeleteTransform(sep);
    cmsDeleteTransform(print);
    cmsCloseProfile(lab);
    cmsCloseProfile(cmyk);
    return out;
}

constexpr const char* kPsCmyk = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";

class Separation : public ::testing::Test {
protected:
    // The test is skipped when the Ghostscript CMYK profile is not installed. Otherwise the table
    // is written where OpenSeparation expects separation tables.
    void SetUp() override {
        if (!std::filesystem::exists(kPsCmyk)) GTEST_SKIP() << "needs libgs-common (scripts/setup-deps)";
        table_ = dir_.File("Edit/SeparationTables/Press.sep");
        std::filesystem::create_directories(dir_.path / "Edit/SeparationTables");
        const std::string bytes = MakeSeparationTable(kPsCmyk);
        ASSERT_EQ(bytes.size(), kSeparationFileSize);
        ASSERT_TRUE(platform::ReplaceFileContents(table_, bytes));
    }
    TempDir dir_{"sep"};
    std::string table_;
};

TEST_F(Separation, EngineBuildsTheSameTableFromTheProfile) {
    std::string icc, error;
    ASSERT_TRUE(platform::ReadWholeFile(kPsCmyk, icc));
    const std::string ours = SeparationTableFromIcc(icc, &error);
    ASSERT_EQ(ours.size(), kSeparationFileSize) << error;
    const std::string test_made = Read(table_);
    // Only the header and the first block are compared. The engine must build the same Lab to ink
    // block from the profile that lcms produced above.
    EXPECT_EQ(ours.substr(0, 4 + kBlockASize), test_made.substr(0, 4 + kBlockASize));
    // A profile that is not CMYK yields an empty table.
    EXPECT_TRUE(SeparationTableFromIcc(BuildMonitorIccProfile({})).empty());  // an RGB profile
}

TEST_F(Separation, CacheIsBuiltOnceAndReadAfter) {
    ColourTransform first;
    const auto t0 = std::chrono::steady_clock::now();
    // The first open builds the tables and writes the cache named by TableFileName, whose size is
    // fixed by the layout.
    ASSERT_EQ(OpenSeparation(first, dir_.str(), table_, kKindRgb, kTargetCmyk), kTransformReady);
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_FALSE(first.loaded_from_cache);
    const std::string cache = dir_.File("Edit/Profiles/PressCT0.FC4");
    ASSERT_EQ(first.table_file, cache);
    EXPECT_EQ(std::filesystem::file_size(cache), 4 + 968 + 252327 + 8 + 4 * kTable3d);

    ColourTransform second;
    ASSERT_EQ(OpenSeparation(second, dir_.str(), table_, kKindRgb, kTargetCmyk), kTransformReady);
    const auto t2 = std::chrono::steady_clock::now();
    EXPECT_TRUE(second.loaded_from_cache);
    // Reading the cache must take under a fifth of the time that building it took.
    EXPECT_LT((t2 - t1) * 5, t1 - t0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(first.t[i], second.t[i]);

    // A torn cache (cut short) is rebuilt, not read as tables.
    std::string bytes = Read(cache);
    // Cutting 1000 bytes off the cache leaves it short. The next open rebuilds it to full size
    // with the same black table.
    bytes.resize(bytes.size() - 1000);
    ASSERT_TRUE(platform::ReplaceFileContents(cache, bytes));
    ColourTransform third;
    ASSERT_EQ(OpenSeparation(third, dir_.str(), table_, kKindRgb, kTargetCmyk), kTransformReady);
    EXPECT_FALSE(third.loaded_from_cache);
    EXPECT_EQ(third.t[3], first.t[3]);
    EXPECT_EQ(std::filesystem::file_size(cache), 4 + 968 + 252327 + 8 + 4 * kTable3d);
}

TEST_F(Separation, GrayRampStaysNeutralThroughCmyk) {
    ColourTransform to, back;
    ASSERT_EQ(OpenSeparation(to, dir_.str(), table_, kKindRgb, kTargetCmyk), kTransformReady);
    ASSERT_EQ(OpenSeparation(back, dir_.str(), table_, kKindCmyk, kTargetRgb), kTransformReady);
    int worst = 0;
    for (int v = 0; v < 256; v += 5) {
        const uint8_t g[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)};
        uint8_t cmyk[4], rgb[3];
        ConvertRow(to, g, cmyk, 1);
        // The back transform takes 255 as full ink, the opposite of the forward transform's
        // output, so the bytes are inverted in between.
        for (uint8_t& b : cmyk) b = static_cast<uint8_t>(255 - b);  // rows reach the engine with 255 = full ink
        ConvertRow(back, cmyk, rgb, 1);
        worst = std::max(worst, std::max({rgb[0], rgb[1], rgb[2]}) - std::min({rgb[0], rgb[1], rgb[2]}));
    }
    EXPECT_LE(worst, 4);
}

// Writes interleaved 8-bit samples as an uncompressed TIFF.
bool WriteTiff(const std::string& path, const std::vector<uint8_t>& px, int w, int h, int spp, bool cmyk) {
    // The whole image is written as a single strip, one scanline at a time.
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    bool ok = true;
    for (int y = 0; y < h && ok; ++y)
        ok = TIFFWriteScanline(t, const_cast<uint8_t*>(px.data()) + static_cast<std::size_t>(y) * w * spp, y, 0) >= 0;
    TIFFClose(t);
    return ok;
}

// Returns an empty vector unless the file has spp samples per pixel packed at one byte each.
std::vector<uint8_t> ReadTiff(const std::string& path, int spp) {
    std::vector<uint8_t> px;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return px;
    uint32_t w = 0, h = 0;
    uint16_t s = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &s);
    if (s == spp && TIFFScanlineSize(t) == static_cast<tmsize_t>(w) * spp) {
        px.resize(static_cast<std::size_t>(w) * h * spp);
        for (uint32_t y = 0; y < h; ++y) TIFFReadScanline(t, px.data() + static_cast<std::size_t>(y) * w * spp, y, 0);
    }
    TIFFClose(t);
    return px;
}

TEST_F(Separation, RgbToCmykAgreesWithTificc) {
    // Colours on a coarse RGB grid, separated by us and by tificc with the
    // monitor's profile and the same CMYK profile, both printed to Lab.
    std::vector<uint8_t> rgb;
    // The test uses 16 levels per channel (0 to 255 in steps of 17), giving 4096 colours laid out
    // as a one-row image.
    for (int r = 0; r < 256; r += 17)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 17)
                rgb.insert(rgb.end(), {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)});
    const int n = static_cast<int>(rgb.size() / 3);
    const std::string monitor_icc = dir_.File("monitor.icc"), in = dir_.File("in.tif"), out = dir_.File("out.tif");
    ASSERT_TRUE(platform::ReplaceFileContents(monitor_icc, BuildMonitorIccProfile(MonitorDescription{})));
    ASSERT_TRUE(WriteTiff(in, rgb, n, 1, 3, false));
    // tificc converts with the monitor's profile as input and the same CMYK profile as output.
    // Intent 1 is relative colorimetric, which matches the intent used here.
    const auto run =
        kavio::testing::RunCommand("tificc -t 1 -i " + monitor_icc + " -o " + kPsCmyk + " " + in + " " + out + " 2>&1");
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<uint8_t> theirs = ReadTiff(out, 4);
    ASSERT_EQ(theirs.size(), static_cast<std::size_t>(n) * 4);

    ColourTransform t;
    ASSERT_EQ(OpenSeparation(t, dir_.str(), table_, kKindRgb, kTargetCmyk), kTransformReady);
    std::vector<uint8_t> bgr(rgb.size()), ours(static_cast<std::size_t>(n) * 4);
    for (int i = 0; i < n; ++i) {
        bgr[i * 3] = rgb[i * 3 + 2];
        bgr[i * 3 + 1] = rgb[i * 3 + 1];
        bgr[i * 3 + 2] = rgb[i * 3];
    }
    ConvertRow(t, bgr.data(), ours.data(), n);
    for (uint8_t& v : ours) v = static_cast<uint8_t>(255 - v);  // ink amounts, as tificc writes them

    cmsHPROFILE cmyk = cmsOpenProfileFromFile(kPsCmyk, "r");
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM print = cmsCreateTransform(cmyk, TYPE_CMYK_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    std::vector<cmsCIELab> a(n), b(n);
    // Both CMYK results are printed to Lab through the same profile, so the difference is measured
    // as colour rather than as ink.
    cmsDoTransform(print, ours.data(), a.data(), n);
    cmsDoTransform(print, theirs.data(), b.data(), n);
    cmsDeleteTransform(print);
    cmsCloseProfile(lab);
    cmsCloseProfile(cmyk);
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += cmsDeltaE(&a[i], &b[i]);
    std::printf("RGB to CMYK vs tificc: mean dE76 %.2f over %d colours\n", sum / n, n);
    EXPECT_LE(sum / n, 4.0);
}

TEST_F(Separation, RefusalsAndCodes) {
    std::string bytes = Read(table_);
    const std::string cut = dir_.File("cut.sep");
    ASSERT_TRUE(platform::ReplaceFileContents(cut, bytes.substr(0, 3000)));
    ColourTransform t;
    // A table cut short at 3000 bytes, or one with an altered header, is reported as a missing
    // setting.
    EXPECT_EQ(OpenSeparation(t, dir_.str(), cut, kKindRgb, kTargetCmyk), kTransformSettingMissing);
    bytes[1] = 0x2D;
    const std::string bad = dir_.File("bad.sep");
    ASSERT_TRUE(platform::ReplaceFileContents(bad, bytes));
    EXPECT_EQ(OpenSeparation(t, dir_.str(), bad, kKindRgb, kTargetCmyk), kTransformSettingMissing);

    ColourTransform s;
    s.source = kKindRgb;
    s.target = kTargetCmyk;
    s.setting_use = kSettingSeparation;
    s.setting_path = dir_.File("nothing.PGP");
    EXPECT_EQ(OpenColourTransform(s), kTransformSettingMissing);
    ASSERT_EQ(BuildProfileFile(dir_.str(), "Press", kProfileSeparation, table_), kTransformReady);
    s.setting_path = ProfilePath(dir_.str(), "Press");
    s.setting_name = "Other";
    // The profile file exists, but it has no entry named "Other".
    EXPECT_EQ(OpenColourTransform(s), kTransformSettingNotFound);
    std::string pgp = Read(s.setting_path);
    // Byte 36 holds the collection's version and byte 0 holds its entry count.
    pgp[36] = 4;  // the collection's version
    ASSERT_TRUE(platform::ReplaceFileContents(s.setting_path, pgp));
    s.setting_name = "Press";
    EXPECT_EQ(OpenColourTransform(s), kTransformUnknownVersion);
    pgp[36] = 3;
    pgp[0] = 100;  // more entries than the file holds
    ASSERT_TRUE(platform::ReplaceFileContents(s.setting_path, pgp));
    EXPECT_EQ(OpenColourTransform(s), kTransformCannotBuild);

    ColourTransform gray;
    gray.source = kKindGray;
    gray.target = kTargetRgb;
    // Gray to RGB needs no table, and the transform reports that there is nothing to do.
    EXPECT_EQ(OpenColourTransform(gray), kTransformNothingToDo);
}

TEST_F(Separation, FailedCmykToRgbLeavesThePicture) {
    imaging::MemoryAccount memory;
    imaging::ImageTable table(memory);
    imaging::DecodedImage d;
    d.block = imaging::AllocPixelBlock(memory, 5, 2, 4);
    d.width = 5;
    d.height = 2;
    d.channels = 4;
    // Each byte of the 5 by 2 CMYK picture is its index times 6. The bits are fetched twice, once
    // for the start and once for the end of the copy, and so released twice.
    for (std::size_t i = 0; i < 40; ++i) d.rows()[i] = static_cast<uint8_t>(i * 6);
    const imaging::ImageHandle h = table.StoreImage(std::move(d), imaging::PixelMode::Cmyk);
    ASSERT_GE(h, 0);
    std::vector<uint8_t> before(table.GetImageBits(h), table.GetImageBits(h) + 40);
    table.ReleaseImageBits(h);
    table.ReleaseImageBits(h);
    // A failed conversion must leave the picture as 32-bit CMYK with its bytes unchanged.
    EXPECT_EQ(ConvertToRgb(table, h, dir_.str(), dir_.File("missing.sep")), kTransformSettingMissing);
    int bits = 0;
    const uint8_t* now = table.GetImageBits(h, nullptr, nullptr, &bits);
    EXPECT_EQ(bits, 32);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), now));
    table.ReleaseImageBits(h);
    // With the real table, the same picture becomes 24-bit RGB.
    ASSERT_EQ(ConvertToRgb(table, h, dir_.str(), table_), kTransformReady);
    table.GetImageBits(h, nullptr, nullptr, &bits);
    EXPECT_EQ(bits, 24);
    table.ReleaseImageBits(h);
}

}  // namespace
}  // namespace kavio::colour

namespace kavio::colour {
namespace {

TEST(MonitorIcc, ProfileRoundTrip) {
    MonitorDescription m;
    m.gamma = 2.2;
    m.white_x = 0.3127;
    m.white_y = 0.3290;
    // The profile is built from a description with a 2.2 gamma and a different white. Reading it
    // back must give the gamma within 0.01 and each chromaticity within 0.0005.
    const std::string icc = BuildMonitorIccProfile(m);
    ASSERT_FALSE(icc.empty());
    MonitorDescription back;
    std::string error;
    ASSERT_TRUE(MonitorFromIccProfile(icc, &back, &error)) << error;
    EXPECT_NEAR(back.gamma, 2.2, 0.01);
    const double want[8] = {m.white_x, m.white_y, m.red_x, m.red_y, m.green_x, m.green_y, m.blue_x, m.blue_y};
    const double got[8] = {back.white_x, back.white_y, back.red_x,  back.red_y,
                           back.green_x, back.green_y, back.blue_x, back.blue_y};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(got[i], want[i], 0.0005) << i;
    // A profile cut to 100 bytes is refused.
    EXPECT_FALSE(MonitorFromIccProfile(icc.substr(0, 100), &back));
    MonitorDescription flat;
    flat.red_y = 0;
    // A red primary with y of 0 produces no profile.
    EXPECT_TRUE(BuildMonitorIccProfile(flat).empty());
}

}  // namespace
}  // namespace kavio::colour
