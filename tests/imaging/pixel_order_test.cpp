#include "imaging/pixel_order.h"

#include <gtest/gtest.h>

#include <vector>

namespace kavio::imaging {
namespace {

// Every length around the five-pixel steps, copied and in place: the last
// pixels and the byte after the picture are where a wide swap goes wrong.
TEST(PixelOrder, SwapsRedAndBlueOfEveryPixelAndNothingElse) {
    for (std::size_t n = 0; n <= 41; ++n) {
        std::vector<uint8_t> in(3 * n + 1), want(3 * n + 1);
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7 + 1);
        want = in;
        for (std::size_t x = 0; x < n; ++x) std::swap(want[3 * x], want[3 * x + 2]);

        std::vector<uint8_t> out(3 * n + 1, 0xEE);
        SwapRedBlue(in.data(), out.data(), n);
        EXPECT_TRUE(std::equal(out.begin(), out.end() - 1, want.begin())) << n;
        EXPECT_EQ(out.back(), 0xEE) << n;

        std::vector<uint8_t> same = in;
        SwapRedBlue(same.data(), same.data(), n);
        EXPECT_EQ(same, want) << n;
    }
}

}  // namespace
}  // namespace kavio::imaging
