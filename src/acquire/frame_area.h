// The program's view of the helper's shared frame area (see
// helper/scan_wire.h): mapped read-only, kept from page to page while the
// helper keeps the same area, and remapped when the area grows.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "acquire/scan_page.h"

namespace kavio::acquire {

class FrameArea {
public:
    FrameArea() = default;
    FrameArea(const FrameArea&) = delete;
    FrameArea& operator=(const FrameArea&) = delete;
    ~FrameArea() { Release(); }

    // Starts a frame of size bytes at offset in the area behind fd, which it
    // takes over. False when fd is not a sealed area that holds the frame.
    bool BeginFrame(int fd, uint64_t offset, uint64_t size);
    // Hands the bytes placed since the last call (placed counts from the
    // frame's start) to the assembler. False on a count that goes back or past
    // the frame's end; *appended tells whether the assembler took them.
    bool Take(uint64_t placed, PageAssembler& assembler, bool* appended);
    // Ends the current frame; the mapping stays for the next one.
    void EndFrame() { frame_ = false; }
    void Release();

private:
    const uint8_t* data_ = nullptr;
    uint64_t mapped_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool frame_ = false;
    uint64_t start_ = 0, size_ = 0, taken_ = 0;
};

}  // namespace kavio::acquire
