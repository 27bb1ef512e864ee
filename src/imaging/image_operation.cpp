/*
 * Runs undoable edits on an image-table slot and the history that orders them. Rotations undo by
 * turning back. Other edits go through SnapshotOperation, which copies the slot's pixels and
 * resolution before Change and restores them through a freshly stored slot swapped into the same
 * handle. EditHistory keeps ops_[0, done_) applied and moves done_ only when Apply, Undo or Redo
 * succeeds.
 */
#include "imaging/image_operation.h"

#include <cstring>

#include "imaging/caption_blocks.h"
#include "imaging/resample.h"

namespace kavio::imaging {

namespace {

PixelMode ModeForBits(int bits) { return bits == 8 ? PixelMode::Gray : bits == 32 ? PixelMode::Cmyk : PixelMode::Rgb; }

Error NoPicture(ImageHandle h) { return Error(ErrorCode::kInvalid, {}, "no picture in slot " + std::to_string(h)); }

}  // namespace

std::optional<SlotSnapshot> TakeSnapshot(ImageTable& table, ImageHandle h) {
    int32_t w = 0, ht = 0;
    int bits = 0;
    const uint8_t* header = table.GetImageHeader(h);
    const uint8_t* rows = table.GetImageBits(h, &w, &ht, &bits);
    if (!rows || !header) return std::nullopt;
    SlotSnapshot s;
    s.pixels.block = AllocPixelBlock(table.memory(), w, ht, bits / 8);
    if (!s.pixels.block) {
        table.ReleaseImageBits(h);
        return std::nullopt;
    }
    s.pixels.width = w;
    s.pixels.height = ht;
    s.pixels.channels = bits / 8;
    std::memcpy(s.pixels.rows(), rows, s.pixels.stride() * static_cast<std::size_t>(ht));
    table.ReleaseImageBits(h);
    // Pixels per metre come from offset 24 of the slot's bitmap header, where StoreImage writes
    // the horizontal value.
    s.pixels_per_metre = static_cast<int32_t>(Le32(header + 24));
    return s;
}

Status RestoreSnapshot(ImageTable& table, ImageHandle h, const SlotSnapshot& snapshot) {
    if (!table.InUse(h)) return NoPicture(h);
    const DecodedImage& src = snapshot.pixels;
    PixelBlock copy = AllocPixelBlock(table.memory(), src.width, src.height, src.channels);
    if (!copy) return Error(ErrorCode::kNoMemory, {}, "no memory to undo");
    // Rows go past kHeadRoom so StoreImage finds room for the header in front of them.
    std::memcpy(copy.data() + kHeadRoom, src.rows(), src.stride() * static_cast<std::size_t>(src.height));
    const ImageHandle n = table.StoreImage(std::move(copy), kHeadRoom, src.width, src.height,
                                           ModeForBits(src.channels * 8), snapshot.pixels_per_metre);
    if (n < 0) return Error(ErrorCode::kNoMemory, {}, "the image table is full");
    // The new slot's contents move into h and the new slot is freed, so h stays the handle callers
    // hold; this needs one free slot.
    table.ReplaceImage(h, n);
    return {};
}

Status SnapshotOperation::Apply(ImageTable& table, ImageHandle h) {
    std::optional<SlotSnapshot> before = TakeSnapshot(table, h);
    // A failed snapshot means no memory when the slot is in use; no edit is attempted then.
    if (!before) return table.InUse(h) ? Status(Error(ErrorCode::kNoMemory, {}, "no memory for undo")) : NoPicture(h);
    Status changed = Change(table, h);
    // before_ is replaced only after Change succeeds, so a failed reapply keeps the earlier
    // snapshot.
    if (changed) before_ = std::move(before);
    return changed;
}

Status SnapshotOperation::Undo(ImageTable& table, ImageHandle h) {
    if (!before_) return Error(ErrorCode::kInvalid, {}, "nothing to undo");
    return RestoreSnapshot(table, h, *before_);
}

std::string RotateOperation::name() const { return angle_ == -180 ? "mirror" : "rotate " + std::to_string(angle_); }

Status RotateOperation::Apply(ImageTable& table, ImageHandle h) {
    if (angle_ != 90 && angle_ != 180 && angle_ != 270 && angle_ != -180)
        return Error(ErrorCode::kInvalid, {}, "the angle must be 90, 180, 270 or -180");
    if (!table.InUse(h)) return NoPicture(h);
    if (!RotateImage(table, h, angle_))
        return Error(ErrorCode::kNoMemory, {}, "the turned picture does not fit in memory");
    return {};
}

Status RotateOperation::Undo(ImageTable& table, ImageHandle h) {
    // 90 and 270 undo each other; 180 and the -180 mirror are their own inverses.
    const int inverse = angle_ == 90 ? 270 : angle_ == 270 ? 90 : angle_;
    if (!table.InUse(h)) return NoPicture(h);
    if (!RotateImage(table, h, inverse))
        return Error(ErrorCode::kNoMemory, {}, "the turned picture does not fit in memory");
    return {};
}

Status CropOperation::Change(ImageTable& table, ImageHandle h) {
    // A comparison with NaN is false, so NaN edges are rejected as empty too.
    if (!(left_ < right_ && top_ < bottom_)) return Error(ErrorCode::kInvalid, {}, "the crop rectangle is empty");
    if (!CropImage(table, h, left_, top_, right_, bottom_))
        return Error(ErrorCode::kNoMemory, {}, "the cropped picture does not fit in memory");
    return {};
}

Status EditHistory::Apply(std::unique_ptr<ImageOperation> op) {
    if (!image_) return NoPicture(kNoImage);
    Status applied = op->Apply(*image_.table(), image_.handle());
    if (!applied) return applied;
    // Drops any undone edits past done_ before adding the new one; a failed Apply has already
    // returned and leaves the history untouched.
    ops_.resize(done_);
    ops_.push_back(std::move(op));
    done_ = ops_.size();
    return {};
}

Status EditHistory::Undo() {
    if (!CanUndo()) return Error(ErrorCode::kInvalid, {}, "nothing to undo");
    Status undone = ops_[done_ - 1]->Undo(*image_.table(), image_.handle());
    // done_ moves only on success, so a failed undo or redo can be retried.
    if (undone) --done_;
    return undone;
}

Status EditHistory::Redo() {
    if (!CanRedo()) return Error(ErrorCode::kInvalid, {}, "nothing to redo");
    Status applied = ops_[done_]->Apply(*image_.table(), image_.handle());
    if (applied) ++done_;
    return applied;
}

}  // namespace kavio::imaging
