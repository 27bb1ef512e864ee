// Edits of a picture in the image table, each with its undo beside it. The
// editor's tools (rotation, crop, colour adjustment, retouching) plug in as
// ImageOperations; EditHistory applies them to one picture and walks back.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/image_table.h"
#include "platform/error.h"

namespace kavio::imaging {

class ImageOperation {
public:
    virtual ~ImageOperation() = default;
    // A short English name for the undo menu and logs.
    virtual std::string name() const = 0;
    // Changes the slot in place (the handle stays valid); on failure the slot
    // is unchanged.
    virtual Status Apply(ImageTable& table, ImageHandle h) = 0;
    // Brings the slot back to what Apply found; called only after a
    // successful Apply, and Apply may be called again after it (redo).
    virtual Status Undo(ImageTable& table, ImageHandle h) = 0;
};

// The pixels and header data of a slot, copied so they can be put back.
struct SlotSnapshot {
    DecodedImage pixels;
    int32_t pixels_per_metre = 0;
};
std::optional<SlotSnapshot> TakeSnapshot(ImageTable& table, ImageHandle h);
// Stores a copy of the snapshot in the slot (the snapshot stays for a redo).
Status RestoreSnapshot(ImageTable& table, ImageHandle h, const SlotSnapshot& snapshot);

// For operations without an exact inverse: Apply keeps the pixels it
// replaces, Undo puts them back. Subclasses write Change().
class SnapshotOperation : public ImageOperation {
public:
    Status Apply(ImageTable& table, ImageHandle h) final;
    Status Undo(ImageTable& table, ImageHandle h) final;

protected:
    virtual Status Change(ImageTable& table, ImageHandle h) = 0;

private:
    std::optional<SlotSnapshot> before_;
};

// A quarter, half or three-quarter turn counter-clockwise (90, 180, 270), or
// a left-right mirror (-180). Exactly invertible, so it keeps no copy.
class RotateOperation : public ImageOperation {
public:
    explicit RotateOperation(int angle) : angle_(angle) {}
    std::string name() const override;
    Status Apply(ImageTable& table, ImageHandle h) override;
    Status Undo(ImageTable& table, ImageHandle h) override;

private:
    int angle_;
};

// Cuts the picture to a rectangle given in percent of its width and height.
class CropOperation : public SnapshotOperation {
public:
    CropOperation(double left, double top, double right, double bottom)
        : left_(left), top_(top), right_(right), bottom_(bottom) {}
    std::string name() const override { return "crop"; }

protected:
    Status Change(ImageTable& table, ImageHandle h) override;

private:
    double left_, top_, right_, bottom_;
};

// The edits made to one picture, newest last. Applying a new edit drops the
// ones undone before it; the history holds the picture while it lives.
class EditHistory {
public:
    explicit EditHistory(ImageRef image) : image_(std::move(image)) {}

    const ImageRef& image() const { return image_; }
    Status Apply(std::unique_ptr<ImageOperation> op);
    Status Undo();
    Status Redo();
    bool CanUndo() const { return done_ > 0; }
    bool CanRedo() const { return done_ < ops_.size(); }
    // Name of the edit Undo would take back; empty when there is none.
    std::string UndoName() const { return CanUndo() ? ops_[done_ - 1]->name() : std::string(); }

private:
    ImageRef image_;
    std::vector<std::unique_ptr<ImageOperation>> ops_;
    std::size_t done_ = 0;  // ops_[0, done_) are applied
};

}  // namespace kavio::imaging
