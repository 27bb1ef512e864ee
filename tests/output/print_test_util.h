// Fixtures of the print tests: solid-colour JPEGs with a caption and a chosen
// resolution, and templates written from key lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/jpeg_codec.h"
#include "metadata/caption_file.h"
#include "metadata/iptc_record.h"
#include "output/output_test_util.h"

namespace kavio::testing {

struct Colour {
    int r, g, b;
};

// Nine colours far apart, also in gray (luminance steps of at least 15).
inline const std::vector<Colour>& NineColours() {
    static const std::vector<Colour> colours = {{255, 0, 0},   {0, 200, 0},   {0, 0, 255},
                                                {255, 255, 0}, {0, 255, 255}, {255, 0, 255},
                                                {255, 128, 0}, {128, 0, 255}, {64, 64, 64}};
    return colours;
}

// A w x h JPEG of one colour at dpi (0 writes a picture that claims none),
// with "Caption N" in dataset 2:120 when caption is not empty.
inline std::string MakePicture(const std::string& path, int w, int h, Colour c, double dpi,
                               const std::string& caption) {
    const std::size_t stride = (static_cast<std::size_t>(w) * 3 + 3) & ~std::size_t{3};
    std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = rows.data() + stride * static_cast<std::size_t>(y) + 3 * static_cast<std::size_t>(x);
            p[0] = static_cast<std::uint8_t>(c.b), p[1] = static_cast<std::uint8_t>(c.g);
            p[2] = static_cast<std::uint8_t>(c.r);
        }
    std::string jpeg;
    EXPECT_TRUE(imaging::EncodeJpeg(rows.data(), w, h, 3, dpi > 0 ? dpi : 72, 90, {}, &jpeg));
    if (dpi <= 0 && jpeg.size() > 18 && jpeg.compare(6, 5, std::string("JFIF\0", 5)) == 0)
        jpeg.replace(14, 4, std::string(4, '\0'));  // the JFIF densities (bytes 14..17) claim nothing
    WriteFile(path, jpeg);
    if (!caption.empty()) {
        metadata::IptcRecord record;
        const std::string value = caption;
        record.stream = std::string{char(0x1C), 2, 0, 0, 2, 0, 4} +
                        std::string{char(0x1C), 2, 120, char(value.size() >> 8), char(value.size() & 0xFF)} + value;
        std::string error;
        EXPECT_TRUE(metadata::TextSave(path, record, {}, &error)) << error;
    }
    return path;
}

// A template file made of INI lines joined with CR LF.
inline std::string WriteTemplate(const std::string& path, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    WriteFile(path, text);
    return path;
}

}  // namespace kavio::testing
