// The Lab-channel filter: dark-area blur and unsharp rank steps on L, dust
// removal and blur on a and b, done plane by plane in Lab.
#pragma once

#include <string>

#include "colour/picture.h"

namespace kavio::colour {

struct LabFilterParams {
    int l_blur_passes = 0;     // "L Channel Blur": masked blur passes x 5
    int l_rank_radius = 0;     // "L Channel Unsharp Mask": window radius 0..14
    int l_rank_strength = 0;   // percent
    int a_dust_passes = 0;     // "a Channel Dust filter"
    int b_dust_passes = 0;     // "b Channel Dust filter"
    double a_blur_radius = 0;  // "a Channel Blur"
    int a_blur_strength = 0;
    double b_blur_radius = 0;  // "b Channel Blur"
    int b_blur_strength = 0;
};

// Weight of the masked blur by L byte: full in deep shadows, none from 80.
int LabMaskWeight(int l_byte);

// One plane of bytes (width x height, rows of stride bytes): the masked 3x3
// blur weighted by the L plane, and the two-pass rank filter.
void MaskedBlurPlane(uint8_t* plane, const uint8_t* l_plane, int32_t width, int32_t height);
// radius is clamped to 0..14 and strength to 0..100; rows and columns within
// half a window of the border are left as they are.
bool RankFilterPlane(uint8_t* plane, int32_t width, int32_t height, double radius, int strength);

// Converts a 24-bit picture to Lab through the working folder's Lab profile,
// filters it and converts it back. 0 or a colour engine code.
int LabFilter(const PictureView& picture, const LabFilterParams& params, const std::string& work_folder,
              const Progress& progress = {});

}  // namespace kavio::colour
