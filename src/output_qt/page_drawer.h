// Puts a page plan on any Qt paint device: a printer, a PDF or a bitmap.
#pragma once

#include <QPainter>

#include "output/print_plan.h"

namespace kavio::output_qt {

// Draws the items in order; coordinates are the plan's device pixels.
void DrawPagePlan(QPainter& painter, const output::PagePlan& page);

}  // namespace kavio::output_qt
