// Builds camera raw (NEF) files the way the camera lays them out: a small
// RGB preview in IFD0 and the 16-bit sensor mosaic, uncompressed, in a
// sub-IFD, under the make and model of a camera the raw library knows.
#pragma once

#include <cstdint>
#include <string>

#include "tiff_builder.h"

namespace kavio::imaging::testing {

struct NefSpec {
    uint32_t width = 600, height = 400;  // sensor size
    uint16_t orientation = 1;            // as the camera records it (6: turned right)
    uint32_t preview_side = 160;
};

// The scene: a bright band along the sensor's top edge over a colour ramp, so
// both the colours and which way up the picture came out can be checked.
inline void NefScene(const NefSpec& s, uint32_t x, uint32_t y, uint32_t rgb[3]) {
    const bool band = y < s.height / 5;
    rgb[0] = band ? 230 : 40 + 180 * x / s.width;
    rgb[1] = band ? 230 : 60 + 120 * y / s.height;
    rgb[2] = band ? 230 : 200 - 150 * x / s.width;
}

inline std::string BuildNef(const NefSpec& s) {
    TiffSpec raw;
    raw.width = s.width;
    raw.height = s.height;
    raw.bps = 16;
    raw.spp = 1;
    raw.photometric = 32803;  // colour filter array
    raw.rows_per_strip = s.height;
    raw.extra_long[254] = 0;
    raw.extra_short[33421] = {2, 2};
    raw.pixels.reserve(std::size_t(s.width) * s.height * 2);
    for (uint32_t y = 0; y < s.height; ++y) {
        for (uint32_t x = 0; x < s.width; ++x) {
            uint32_t rgb[3];
            NefScene(s, x, y, rgb);
            // Red, green, green, blue sites; the values stay inside 12 bits.
            const int site = (y & 1) * 2 + (x & 1);
            const uint32_t v = rgb[site == 0 ? 0 : site == 3 ? 2 : 1] * 14;
            raw.pixels += char(v & 0xFF);
            raw.pixels += char(v >> 8);
        }
    }
    TiffSpec main;
    main.width = s.preview_side;
    main.height = s.preview_side * s.height / s.width;
    main.bps = 8;
    main.spp = 3;
    main.photometric = 2;
    main.rows_per_strip = main.height;
    main.extra_long[254] = 1;
    main.extra_short[274] = {s.orientation};
    main.ascii[271] = "NIKON CORPORATION";
    main.ascii[272] = "NIKON D700";
    for (uint32_t y = 0; y < main.height; ++y) {
        for (uint32_t x = 0; x < main.width; ++x) {
            uint32_t rgb[3];
            NefScene(s, x * s.width / main.width, y * s.height / main.height, rgb);
            for (uint32_t c : rgb) main.pixels += char(c);
        }
    }
    main.sub_ifds.push_back(std::move(raw));
    return BuildTiff(main);
}

}  // namespace kavio::imaging::testing
