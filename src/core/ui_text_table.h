// Internal: the WINDOWSTRINGS table, kept in its own file because it is long.
#pragma once

#include <cstddef>

#include "core/ui_texts.h"

namespace kavio::core::detail {

extern const UiTextEntry kWindowStrings[];
extern const std::size_t kWindowStringCount;

}  // namespace kavio::core::detail
