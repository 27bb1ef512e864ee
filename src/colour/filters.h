// Filters of the editor and the auto-adjust settings: sharpening, dark-area
// noise removal and the hue/saturation/lightness shift. Each works in place on
// a picture view and leaves it unchanged when it cannot get its working rows.
#pragma once

#include "colour/picture.h"

namespace kavio::colour {

// Status text of the filters while they run.
extern const char* const kStatusApplyingFilter;  // "Applying Filter..."

// Unsharp masking: amount in percent-like units (150 strong), radius in tenths
// of blur passes (5 = one full 3x3 pass), threshold in levels (0: full gain
// everywhere). progress is told of each strip and cannot stop the run.
bool Sharpen(const PictureView& picture, int amount, int radius, int threshold, const Progress& progress = {});

// Every new thumbnail and stored preview when thumbnail sharpening is on.
inline bool SharpenThumbnail(const PictureView& picture) { return Sharpen(picture, 75, 5, 0); }

// The rows a sharpening strip holds: about 5 MB of blurred copy, never fewer
// than three rows, so every strip advances even for very wide pictures.
int SharpenStripRows(std::size_t stride, int32_t height);

// Blurs dark areas: passes / 5 blur passes weighted by level (full below start,
// none above end), then pulls dark colour noise toward neutral.
bool RemoveNoise(const PictureView& picture, int passes, int start, int end, const Progress& progress = {});

// The noise weight of each level.
void NoiseWeights(int start, int end, int w[256]);

// 24-bit pictures only; hue in degrees, saturation and lightness in percent.
bool ShiftHueSaturationLightness(const PictureView& picture, int hue, int saturation, int lightness);

// The 3x3 blur kernel pass (weights 1 2 1 / 2 4 2 / 1 2 1, or the partial
// pass with the given strength in percent) over interleaved bytes, leaving
// the outer rows and columns unchanged. Shared with the Lab filter.
bool BlurPass(const PictureView& picture, int strength_percent);

}  // namespace kavio::colour
