/*
 * Builds undoable image operations for the editor's colour tools. Most of them wrap a function in
 * PixelOperation, whose Change runs that function on a table slot; undo comes from the snapshot
 * base class. ViewOfSlot turns a slot into the PictureView the colour functions work on. Failures
 * become Status errors, and colour library return codes go through ColourCode. AutoAdjustOperation
 * also keeps the picture's curve set, which it restores on undo.
 */
#include "editor/colour_operations.h"

#include "colour/convert.h"
#include "colour/filters.h"

namespace kavio::editor {

using imaging::ImageHandle;
using imaging::ImageTable;

// Bytes per pixel are bits / 8, so 24 bits give 3. The stride comes from RowStride. When there are
// no bits, an empty view is returned, which callers test with valid().
colour::PictureView ViewOfSlot(ImageTable& table, ImageHandle h) {
    int32_t w = 0, ht = 0;
    int bits = 0;
    uint8_t* rows = table.GetImageBits(h, &w, &ht, &bits);
    table.ReleaseImageBits(h);
    if (!rows) return {};
    return {rows, w, ht, bits / 8, imaging::RowStride(w, bits / 8)};
}

namespace {

// An edit of the pixels in place, undone from the copy SnapshotOperation keeps.
class PixelOperation : public imaging::SnapshotOperation {
public:
    using ChangeFn = std::function<Status(ImageTable&, ImageHandle)>;
    PixelOperation(std::string name, ChangeFn change) : name_(std::move(name)), change_(std::move(change)) {}
    std::string name() const override { return name_; }

protected:
    // Forwards the snapshot's change step to the function given at construction.
    Status Change(ImageTable& table, ImageHandle h) override { return change_(table, h); }

private:
    std::string name_;
    ChangeFn change_;
};

// The function runs on the slot's view; false means the picture was left as it was.
std::unique_ptr<imaging::ImageOperation> OnView(std::string name, std::function<bool(const colour::PictureView&)> fn) {
    return std::make_unique<PixelOperation>(std::move(name), [fn, name](ImageTable& table, ImageHandle h) -> Status {
        const colour::PictureView view = ViewOfSlot(table, h);
        // A slot without a picture is reported as kInvalid. A false from the function is reported
        // as kNoMemory.
        if (!view.valid()) return Error(ErrorCode::kInvalid, {}, "no picture in slot " + std::to_string(h));
        if (!fn(view)) return Error(ErrorCode::kNoMemory, {}, name + " could not run");
        return {};
    });
}

// 0 means success. Any other code becomes kInvalid, with the number in the message.
Status ColourCode(int code, const std::string& what) {
    if (code == 0) return {};
    return Error(ErrorCode::kInvalid, {}, what + " failed with colour code " + std::to_string(code));
}

// Pixels through the snapshot, the picture's curves by hand.
class AutoAdjustOperation : public imaging::ImageOperation {
public:
    AutoAdjustOperation(colour::AutoAdjustSetting s, colour::CurveSet* curves, std::string work)
        : setting_(std::move(s)), curves_(curves), work_(std::move(work)) {
        // The lambda uses this; pixels_ is owned by this operation, so both live equally long.
        pixels_ = std::make_unique<PixelOperation>("auto adjust", [this](ImageTable& table, ImageHandle h) {
            const colour::PictureView view = ViewOfSlot(table, h);
            if (!view.valid() || !curves_) return Status(Error(ErrorCode::kInvalid, {}, "no picture to adjust"));
            // Works on a copy and writes back only on code 0, so a failed adjustment leaves the
            // caller's curves unchanged.
            colour::CurveSet curves = *curves_;
            const colour::AdjustResult r = colour::ApplyAutoAdjustSetting(view, setting_, curves, work_);
            if (r.code != 0) return ColourCode(r.code, "auto adjust");
            *curves_ = curves;
            return Status{};
        });
    }
    std::string name() const override { return "auto adjust"; }
    Status Apply(ImageTable& table, ImageHandle h) override {
        // Captured before applying but stored only on success, so before_ always holds the curves
        // from just before the last successful apply.
        const colour::CurveSet before = curves_ ? *curves_ : colour::CurveSet{};
        Status s = pixels_->Apply(table, h);
        if (s) before_ = before;
        return s;
    }
    Status Undo(ImageTable& table, ImageHandle h) override {
        Status s = pixels_->Undo(table, h);
        // The curves are restored only when the pixel undo succeeded.
        if (s && curves_) *curves_ = before_;
        return s;
    }

private:
    colour::AutoAdjustSetting setting_;
    colour::CurveSet* curves_;
    std::string work_;
    colour::CurveSet before_;
    std::unique_ptr<PixelOperation> pixels_;
};

}  // namespace

std::unique_ptr<imaging::ImageOperation> MakeMaskedCurvesOperation(const colour::CurveSet& kept,
                                                                   const colour::CurveSet& changed,
                                                                   std::vector<uint8_t> mask,
                                                                   colour::Progress progress) {
    // An empty mask means the whole picture is changed.
    const bool masked = !mask.empty();
    return std::make_unique<PixelOperation>(
        "curves",
        [kept, changed, masked, mask = std::move(mask), progress](ImageTable& table, ImageHandle h) -> Status {
            const colour::PictureView view = ViewOfSlot(table, h);
            if (!view.valid()) return Error(ErrorCode::kInvalid, {}, "no picture to change");
            colour::CurveApplication a;
            a.progress = progress;
            colour::MaskView mv;
            if (masked) {
                // The mask needs one byte per pixel. A 640x480 picture needs 307200 bytes.
                if (mask.size() != static_cast<std::size_t>(view.width) * static_cast<std::size_t>(view.height))
                    return Error(ErrorCode::kInvalid, {}, "the selection does not fit the picture");
                mv = {mask.data(), static_cast<std::size_t>(view.width)};
                // ApplyCurves takes its first set at 255 and the outside set at 0.
                a.tables = colour::BuildCurveTables(kept);
                a.outside = colour::BuildCurveTables(changed);
                a.mask = &mv;
            } else {
                a.tables = colour::BuildCurveTables(changed);
                // The gray curve is applied only without a mask.
                a.gray = changed.gray;
            }
            // A false from ApplyCurves is reported as cancelled, since the progress callback can
            // stop it.
            if (!colour::ApplyCurves(view, a)) return Error(ErrorCode::kCancelled, {}, "the curves were stopped");
            return {};
        });
}

std::unique_ptr<imaging::ImageOperation> MakeCurvesOperation(const colour::CurveSet& curves,
                                                             std::vector<uint8_t> mask) {
    // Passes a default-constructed set as kept. That set is used only when the mask is not empty.
    return MakeMaskedCurvesOperation(colour::CurveSet{}, curves, std::move(mask));
}

std::unique_ptr<imaging::ImageOperation> MakeSharpenOperation(int amount, int radius, int threshold) {
    return OnView("sharpen",
                  [=](const colour::PictureView& v) { return colour::Sharpen(v, amount, radius, threshold); });
}

std::unique_ptr<imaging::ImageOperation> MakeNoiseOperation(int passes, int start, int end) {
    return OnView("noise removal",
                  [=](const colour::PictureView& v) { return colour::RemoveNoise(v, passes, start, end); });
}

std::unique_ptr<imaging::ImageOperation> MakeLabFilterOperation(const colour::LabFilterParams& params,
                                                                std::string work_folder) {
    return std::make_unique<PixelOperation>("Lab filter", [params, work_folder](ImageTable& table, ImageHandle h) {
        const colour::PictureView view = ViewOfSlot(table, h);
        if (!view.valid()) return Status(Error(ErrorCode::kInvalid, {}, "no picture to filter"));
        return ColourCode(colour::LabFilter(view, params, work_folder), "the Lab filter");
    });
}

std::unique_ptr<imaging::ImageOperation> MakeHslOperation(int hue, int saturation, int lightness) {
    return OnView("hue/saturation/lightness", [=](const colour::PictureView& v) {
        return colour::ShiftHueSaturationLightness(v, hue, saturation, lightness);
    });
}

std::unique_ptr<imaging::ImageOperation> MakeGrayOperation() {
    // ConvertToGray takes the table and handle directly, not a PictureView, and its code goes
    // through ColourCode.
    return std::make_unique<PixelOperation>("convert to gray", [](ImageTable& table, ImageHandle h) {
        return ColourCode(colour::ConvertToGray(table, h), "conversion to gray");
    });
}

// The curves pointer is not owned and must outlive the operation. A null pointer makes Apply fail
// with kInvalid.
std::unique_ptr<imaging::ImageOperation> MakeAutoAdjustOperation(const colour::AutoAdjustSetting& setting,
                                                                 colour::CurveSet* curves, std::string work_folder) {
    return std::make_unique<AutoAdjustOperation>(setting, curves, std::move(work_folder));
}

}  // namespace kavio::editor
