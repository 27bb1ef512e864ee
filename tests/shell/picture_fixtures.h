// Small captioned JPEGs for the shell tests that need real pictures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../core/app_test_util.h"
#include "imaging/jpeg_codec.h"
#include "metadata/caption_file.h"
#include "metadata/iptc_record.h"

namespace kavio::testing {

// A 320 x 240 JPEG in a colour of its own (by seed) with a headline, a
// caption and any further datasets.
inline void WriteCaptionedJpeg(const std::string& path, int seed, const std::string& headline,
                               const std::string& caption, const std::vector<std::pair<int, std::string>>& more = {}) {
    const int w = 320, h = 240;
    const std::size_t stride = imaging::RowStride(w, 3);
    std::vector<std::uint8_t> rows(stride * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = &rows[stride * std::size_t(y) + 3 * std::size_t(x)];
            px[0] = std::uint8_t(seed * 60 + x / 4);
            px[1] = std::uint8_t(y);
            px[2] = std::uint8_t(255 - seed * 50);
        }
    std::string jpeg;
    ASSERT_TRUE(imaging::EncodeJpeg(rows.data(), w, h, 3, 72, 85, {}, &jpeg));
    WriteFile(path, jpeg);
    metadata::IptcRecord record;
    metadata::IptcSetField(record, 105, headline);
    metadata::IptcSetField(record, 120, caption);
    for (const auto& [dataset, text] : more) metadata::IptcAddValue(record, dataset, text);
    std::string error;
    ASSERT_TRUE(metadata::TextSave(path, record, {}, &error)) << error;
}

// A 64 x 48 JPEG of one grey level holding the given caption.
inline void WriteJpegWithCaption(const std::string& path, std::uint8_t grey, const metadata::IptcRecord& caption) {
    const int w = 64, h = 48;
    std::vector<std::uint8_t> rows(imaging::RowStride(w, 3) * h, grey);
    std::string jpeg;
    ASSERT_TRUE(imaging::EncodeJpeg(rows.data(), w, h, 3, 72, 85, {}, &jpeg));
    WriteFile(path, jpeg);
    std::string error;
    ASSERT_TRUE(metadata::TextSave(path, caption, {}, &error)) << error;
}

}  // namespace kavio::testing
