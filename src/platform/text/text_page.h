// A page of plain text drawn into a bitmap, for showing text files among the
// pictures: word wrap, expanded tabs, black on white.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kavio::platform {

// Draws text inside the rectangle margin..width-margin x margin..height-margin
// of a white width x height page, into top-down B,G,R rows of the given stride.
// Text that is not valid UTF-8 is read as Windows-1252. False when no GUI
// application object exists (fonts cannot be loaded without one).
bool DrawTextPage(std::string_view text, int width, int height, int margin, uint8_t* bgr_rows, std::size_t stride);

}  // namespace kavio::platform
