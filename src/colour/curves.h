// Tone curves: five numbers per channel turned into a 256-entry table, applied
// to pictures (optionally blended by a selection mask), and the automatic
// black/white point and neutral-balance search over a picture's histogram.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "colour/picture.h"

namespace kavio::colour {

using ToneTable = std::array<uint8_t, 256>;

// Each value -100..100.
struct ChannelCurve {
    int black = 0;  // <= 0 raises the input black point to -black; > 0 lifts the output black
    int shadows = 0;
    int midtones = 0;
    int highlights = 0;
    int white = 0;  // >= 0 lowers the input white point to 255 - white; < 0 lowers the output white
    bool operator==(const ChannelCurve&) const = default;
};

struct CurveSet {
    ChannelCurve channel[3];  // red, green, blue
    bool gray = false;
    bool operator==(const CurveSet&) const = default;
};

ToneTable IdentityTable();
ToneTable BuildCurveTable(const ChannelCurve& curve);

// The three tables of a set, in the order red, green, blue.
struct CurveTables {
    ToneTable red, green, blue;
};
CurveTables BuildCurveTables(const CurveSet& set);

// Applies the tables (B from blue, G from green, R from red; gray pictures use
// red). With a mask, a pixel takes (outside[v] * (255 - m) + inside[v] * m) / 255.
// With gray, the result is (B*11 + G*59 + R*30) / 100 on all three bytes.
// progress is asked every 32 rows; when it says stop, every row already
// changed is put back and false is returned, so a stopped run changes nothing.
struct CurveApplication {
    CurveTables tables;  // inside the mask, or everywhere without one
    bool gray = false;
    const MaskView* mask = nullptr;
    CurveTables outside;  // with a mask: the tables outside it
    Progress progress;    // empty: the run cannot be stopped (inside a save)
};
bool ApplyCurves(const PictureView& picture, const CurveApplication& application);

// Flags of AutoAnalyse.
enum AutoFlags : int {
    kAutoBlackPoints = 1,
    kAutoWhitePoints = 2,
    kAutoNeutralMidtones = 4,
    kAutoNeutralEndPoints = 8,
};

// The analysed region as fractions of the picture (top measured from the top);
// the optional crop rectangle (percent, as ImageInfo keeps it) narrows the
// frame the fractions refer to.
struct AnalysisRegion {
    double left = 0.05, top = 0.05, right = 0.9, bottom = 0.9;
    double crop_left = 0.0, crop_top = 0.0, crop_right = 100.0, crop_bottom = 100.0;
};

// Updates set from the region's histogram after its current tables; clip is
// in per mille. Gray pictures count their one channel three times.
void AutoAnalyse(const PictureView& picture, const AnalysisRegion& region, int clip_per_mille, int flags,
                 CurveSet& set);

// The automatic correction and the droppers of the editor.
void AutoCorrect(const PictureView& picture, CurveSet& set, const AnalysisRegion& crop = {});
// A rectangle or point the user picked, as fractions; neutral_end_points for the Alt dropper.
void NeutralDropper(const PictureView& picture, const AnalysisRegion& picked, bool neutral_end_points, CurveSet& set);
void WhiteDropper(const PictureView& picture, const AnalysisRegion& picked, CurveSet& set);

// The hint shown the first time the neutral dropper is chosen.
extern const char* const kNeutralDropperHint;

}  // namespace kavio::colour
