// The colour engine's edits as undoable operations on an image-table slot,
// so the editor and EditHistory treat them like rotation and crop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "colour/auto_adjust.h"
#include "colour/curves.h"
#include "colour/lab_filter.h"
#include "colour/picture.h"
#include "imaging/image_operation.h"

namespace kavio::editor {

// The pixels of a slot as the colour engine takes them; invalid for a bad handle.
colour::PictureView ViewOfSlot(imaging::ImageTable& table, imaging::ImageHandle h);

// Bakes tone tables into the pixels. With a mask (rows bottom-up, width bytes
// each, as BottomUp gives), 255 keeps the unchanged tables and 0 takes the new ones.
std::unique_ptr<imaging::ImageOperation> MakeCurvesOperation(const colour::CurveSet& curves,
                                                             std::vector<uint8_t> mask = {});
// The selection-limited form: where the mask is 255 the kept curves are baked
// in, where it is 0 the changed ones, blended between.
// progress is asked every 32 rows; when it says stop, the picture is left as it was.
std::unique_ptr<imaging::ImageOperation> MakeMaskedCurvesOperation(const colour::CurveSet& kept,
                                                                   const colour::CurveSet& changed,
                                                                   std::vector<uint8_t> mask,
                                                                   colour::Progress progress = {});
std::unique_ptr<imaging::ImageOperation> MakeSharpenOperation(int amount, int radius, int threshold);
std::unique_ptr<imaging::ImageOperation> MakeNoiseOperation(int passes, int start, int end);
std::unique_ptr<imaging::ImageOperation> MakeLabFilterOperation(const colour::LabFilterParams& params,
                                                                std::string work_folder);
std::unique_ptr<imaging::ImageOperation> MakeHslOperation(int hue, int saturation, int lightness);
std::unique_ptr<imaging::ImageOperation> MakeGrayOperation();
// The picture's curves are carried in and out through curves, which must
// outlive the operation; undo puts them back too.
std::unique_ptr<imaging::ImageOperation> MakeAutoAdjustOperation(const colour::AutoAdjustSetting& setting,
                                                                 colour::CurveSet* curves, std::string work_folder);

}  // namespace kavio::editor
