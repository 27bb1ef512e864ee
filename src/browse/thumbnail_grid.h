// The grid of a thumbnail page: a table of up to 20 zoom steps (column and row
// counts) computed from the view's usable size, the square cell of a step and
// where each entry of the page goes.
#pragma once

#include <array>
#include <cstdint>

namespace kavio::browse {

inline constexpr int kGridSteps = 20;
inline constexpr int kGridGap = 5;
inline constexpr int kDefaultGridStep = 2;

struct GridStep {
    std::uint8_t columns = 0;
    std::uint8_t rows = 0;
    bool empty() const { return columns == 0 || rows == 0; }
};

// Steps for a usable width and height in pixels (the view's client area less
// 17 pixels on each axis and less the panels above the grid). Steps that do
// not exist are empty; a view too small for one cell has no steps at all.
std::array<GridStep, kGridSteps> ComputeGridSteps(int width, int height);

struct PageLayout {
    int step = 0;  // the step actually used (lowered while empty)
    int columns = 0;
    int rows = 0;
    int cell = 0;   // side of the square cell
    int first = 0;  // first entry shown
    int end = 0;    // one past the last entry shown
};

// The page for a wished step, the first visible entry and the list's count.
PageLayout LayoutPage(int width, int height, int step, int first_visible, int count);

struct CellPosition {
    int x = 0;
    int y = 0;
};
// Top-left corner of the cell of page position p, given the view's margins.
CellPosition CellOf(const PageLayout& page, int p, int left, int top);

}  // namespace kavio::browse
