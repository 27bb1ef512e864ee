#include "browse/thumbnail_grid.h"

#include <algorithm>

namespace kavio::browse {

namespace {

constexpr int kMaxCellWidth = 1024;
constexpr int kMinCellWidth = 64;

}  // namespace

std::array<GridStep, kGridSteps> ComputeGridSteps(int width, int height) {
    std::array<GridStep, kGridSteps> steps{};
    const int gx = kGridGap, gy = kGridGap;
    if (width - gx <= 0 || height - gy <= 0) return steps;  // no room for one row or column

    int c = std::max(1, int(double(width - gx) / double(gx + kMaxCellWidth)) + 1);
    // Widen until a cell is no taller than the view. A row pitch that reaches
    // zero means cells cannot shrink further; there is no usable grid then.
    for (;;) {
        int pitch = (width - gx) / c - gx + gy;
        if (pitch <= 0 || c > 255) return steps;
        if ((height - gy) / pitch != 0) break;
        ++c;
    }
    int n = 0;
    for (int j = 0; j < kGridSteps && c <= 255; ++j) {
        steps[std::size_t(j)].columns = std::uint8_t(c);
        ++n;
        ++c;
        if ((width - gx) / c - gx < kMinCellWidth) break;
    }
    for (int j = 0; j < n; ++j) {
        int k = steps[std::size_t(j)].columns;
        int pitch = (width - gx) / k - gx + gy;
        steps[std::size_t(j)].rows = pitch > 0 ? std::uint8_t((height - gy) / pitch) : 0;
        // A view narrower than one gap would give cells of no size.
        if ((width - gx) / k - gx <= 0) steps[std::size_t(j)] = GridStep{};
    }
    for (auto& s : steps)
        if (s.empty()) s = GridStep{};
    return steps;
}

PageLayout LayoutPage(int width, int height, int step, int first_visible, int count) {
    PageLayout page;
    auto steps = ComputeGridSteps(width, height);
    step = std::clamp(step, 0, kGridSteps - 1);
    while (step > 0 && steps[std::size_t(step)].empty()) --step;
    page.step = step;
    const GridStep& s = steps[std::size_t(step)];
    if (s.empty()) {
        page.first = page.end = std::clamp(first_visible, 0, std::max(count, 0));
        return page;
    }
    page.columns = s.columns;
    page.rows = s.rows;
    page.cell = (width - kGridGap) / page.columns - kGridGap;
    page.first = std::clamp(first_visible, 0, std::max(count, 0));
    page.end = std::min(page.first + page.rows * page.columns, count);
    return page;
}

CellPosition CellOf(const PageLayout& page, int p, int left, int top) {
    if (page.columns <= 0) return {left, top};
    return {(p % page.columns) * (page.cell + kGridGap) + kGridGap + left - 2,
            (p / page.columns) * (page.cell + kGridGap) + kGridGap + top - 2};
}

}  // namespace kavio::browse
