/*
 * Keeps one level of undo for the editor: Save records the picture's pixels with its mode, info,
 * caption and curves, and Undo writes them back and drops them. The memory probe picks the route
 * for the pixels: a slot snapshot in memory when twice the undo need is free, else the rows in an
 * unlinked temporary file held open in fd_. Save calls Clear first, so each Save discards the
 * previous snapshot.
 */
#include "editor/undo_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace kavio::editor {

const char* const kNoMemoryForEditText =
    "There is not enough memory to use all tools in Edit\nSome tools will be disabled.";
const char* const kNoMemoryForUndoText = "There is not enough memory to use the Undo function\nUndo is disabled.";

// Example: a 1000 by 1000 colour picture has 1,000,000 pixels, so edit is 8,500,000 and undo
// 10,000,000 bytes; a negative side counts as 0, leaving the fixed 4000000.
MemoryNeeds EditMemoryNeeds(int32_t width, int32_t height, bool gray) {
    const uint64_t pixels = static_cast<uint64_t>(std::max(0, width)) * static_cast<uint64_t>(std::max(0, height));
    // x 4.5 and x 6 for colour, x 1.5 and x 2 for gray, in halves to stay integral.
    return gray ? MemoryNeeds{pixels * 3 / 2 + 4000000, pixels * 2 + 4000000}
                : MemoryNeeds{pixels * 9 / 2 + 4000000, pixels * 6 + 4000000};
}

uint64_t AvailableMemory() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t value = 0;
    std::string unit;
    // Each line is read as key, number and the rest; the loop ends at end of file or at the first
    // line whose second field is not a number, and 1024 turns the kB value into bytes.
    while (in >> key >> value) {
        std::getline(in, unit);
        if (key == "MemAvailable:") return value * 1024;
    }
    return 0;
}

namespace {

bool WriteAll(int fd, const uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// pread reads at explicit offsets, so the descriptor's position does not matter; end of file
// before size bytes counts as failure.
bool ReadAll(int fd, uint8_t* data, std::size_t size, off_t at) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

}  // namespace

void UndoStore::Clear() {
    saved_ = false;
    memory_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Status UndoStore::Save(const writers::EditedPicture& picture) {
    Clear();
    imaging::ImageTable* table = picture.table;
    if (!table || !table->InUse(picture.handle)) return Error(ErrorCode::kInvalid, {}, "no picture to keep for undo");
    int32_t w = 0, h = 0;
    int bits = 0;
    table->GetImageSize(picture.handle, &w, &h, &bits);
    const MemoryNeeds needs = EditMemoryNeeds(w, h, bits == 8);
    const uint64_t available = available_ ? available_() : 0;
    // Example: with undo at 10,000,000 bytes the pixels stay in memory only when 20,000,000 or
    // more are available; with no probe, available is 0 and the file route is taken.
    if (available >= 2 * needs.undo) {
        memory_ = imaging::TakeSnapshot(*table, picture.handle);
        if (!memory_) return Error(ErrorCode::kNoMemory, {}, "no memory for undo");
    } else {
        std::string path = TempFolder() + "/KVEDIT1XXXXXX";
        const int fd = ::mkstemp(path.data());
        if (fd < 0) return Error::FromErrno(ErrorCode::kWrite, path);
        // Unlinked at once: the copy lives only as long as the descriptor.
        ::unlink(path.c_str());
        const uint8_t* header = table->GetImageHeader(picture.handle);
        const uint8_t* rows = table->GetImageBits(picture.handle);
        // The file holds only the rows, RowStride bytes for each of h rows; Undo reads back
        // exactly this many bytes from offset 0.
        const std::size_t bytes = imaging::RowStride(w, bits / 8) * static_cast<std::size_t>(h);
        const bool written = rows && WriteAll(fd, rows, bytes);
        // errno is taken before ReleaseImageBits so the error reported is the write's.
        const int err = errno;
        table->ReleaseImageBits(picture.handle);
        if (!written) {
            ::close(fd);
            return Error::FromErrno(ErrorCode::kWrite, path, err);
        }
        fd_ = fd;
        // Four header bytes from offset 24, least significant first, are kept for StoreImage in
        // Undo; without a header the value is 0.
        pixels_per_metre_ = header ? static_cast<int32_t>(header[24] | header[25] << 8 | header[26] << 16 |
                                                          static_cast<uint32_t>(header[27]) << 24)
                                   : 0;
    }
    // saved_ is set last, so every early return leaves CanUndo false after the Clear above.
    width_ = w;
    height_ = h;
    channels_ = bits / 8;
    mode_ = picture.mode;
    info_ = picture.info;
    caption_ = picture.caption;
    curves_ = picture.curves;
    saved_ = true;
    return {};
}

Status UndoStore::Undo(writers::EditedPicture& picture) {
    if (!saved_) return Error(ErrorCode::kInvalid, {}, "nothing to undo");
    imaging::ImageTable* table = picture.table;
    if (!table || !table->InUse(picture.handle)) return Error(ErrorCode::kInvalid, {}, "no picture to undo into");
    if (memory_) {
        if (Status s = imaging::RestoreSnapshot(*table, picture.handle, *memory_); !s) return s;
    } else {
        imaging::DecodedImage image;
        image.block = imaging::AllocPixelBlock(table->memory(), width_, height_, channels_);
        if (!image.block) return Error(ErrorCode::kNoMemory, {}, "no memory to undo");
        image.width = width_;
        image.height = height_;
        image.channels = channels_;
        // On a failed read or allocation the snapshot is kept, so Undo can be tried again.
        if (!ReadAll(fd_, image.rows(), image.stride() * static_cast<std::size_t>(height_), 0))
            return Error::FromErrno(ErrorCode::kRead, "undo file");
        const imaging::PixelMode mode = channels_ == 1   ? imaging::PixelMode::Gray
                                        : channels_ == 4 ? imaging::PixelMode::Cmyk
                                                         : imaging::PixelMode::Rgb;
        const imaging::ImageHandle n =
            table->StoreImage(std::move(image.block), imaging::kHeadRoom, width_, height_, mode, pixels_per_metre_);
        if (n < 0) return Error(ErrorCode::kNoMemory, {}, "the image table is full");
        table->ReplaceImage(picture.handle, n);
    }
    picture.mode = mode_;
    picture.info = info_;
    picture.caption = caption_;
    picture.curves = curves_;
    // Clear runs only after a full restore, which also closes and frees the file.
    Clear();
    return {};
}

}  // namespace kavio::editor
