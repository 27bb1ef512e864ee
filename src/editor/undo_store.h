// The editor's one level of undo: the picture, its caption, curves, size,
// colour mode and crop as they were before the last change. The pixels stay
// in memory when there is room for two copies, else they go to an unnamed
// temporary file ("KVEDIT1...", unlinked at once so nothing is left behind).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "imaging/image_operation.h"
#include "platform/error.h"
#include "writers/save_image.h"

namespace kavio::editor {

// Bytes the editor needs for a picture to edit and to keep an undo copy.
struct MemoryNeeds {
    uint64_t edit = 0;
    uint64_t undo = 0;
};
MemoryNeeds EditMemoryNeeds(int32_t width, int32_t height, bool gray);

// MemAvailable of /proc/meminfo in bytes; 0 when it cannot be read.
uint64_t AvailableMemory();

// The memory messages, shown once each.
extern const char* const kNoMemoryForEditText;
extern const char* const kNoMemoryForUndoText;

class UndoStore {
public:
    using MemoryProbe = std::function<uint64_t()>;
    explicit UndoStore(MemoryProbe available = AvailableMemory) : available_(std::move(available)) {}
    UndoStore(const UndoStore&) = delete;
    UndoStore& operator=(const UndoStore&) = delete;
    ~UndoStore() { Clear(); }

    // Replaces the snapshot with the picture's current state.
    Status Save(const writers::EditedPicture& picture);
    // Puts the snapshot back into the picture (same slot) and drops it.
    Status Undo(writers::EditedPicture& picture);
    bool CanUndo() const { return saved_; }
    bool on_file() const { return fd_ >= 0; }
    void Clear();

private:
    MemoryProbe available_;
    bool saved_ = false;
    std::optional<imaging::SlotSnapshot> memory_;
    int fd_ = -1;  // the unlinked file of the file route
    int32_t width_ = 0, height_ = 0;
    int channels_ = 0;
    int32_t pixels_per_metre_ = 0;
    int mode_ = 0;
    imaging::ImageInfo info_;
    metadata::IptcRecord caption_;
    colour::CurveSet curves_;
};

}  // namespace kavio::editor
