// Times the selection mask of a 6000 x 4000 picture with FEATHER 10 (the
// reduced-copy path) and prints the best wall time of three runs in seconds.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "editor/selection_mask.h"

int main() {
    using namespace kavio::editor;
    // A freehand-like outline: a wobbly ellipse of 2000 points over most of the picture.
    Outline outline;
    for (int i = 0; i < 2000; ++i) {
        const double a = 2 * M_PI * i / 2000;
        const double r = 1.0 + 0.05 * std::sin(a * 23);
        outline.push_back(
            {static_cast<int>(3000 + 2400 * r * std::cos(a)), static_cast<int>(2000 + 1600 * r * std::sin(a))});
    }
    LassoSettings options;
    options.feather = 10;
    double best = 1e9;
    std::size_t set = 0;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const Mask mask = BuildSelectionMask({outline}, 6000, 4000, options);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, seconds);
        set = static_cast<std::size_t>(std::count(mask.bytes.begin(), mask.bytes.end(), uint8_t(255)));
    }
    std::printf("%.3f %zu\n", best, set);
    return 0;
}
