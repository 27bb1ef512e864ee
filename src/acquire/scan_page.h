// Turns the frames a scanner sends (top-down lines, gray or R,G,B, one or three
// passes, 1, 8 or 16 bits) into our picture layout: bottom-up rows padded to
// four bytes, 8-bit gray or B,G,R.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kavio::acquire {

// The parts of a frame's parameters the assembly needs (decoupled from SANE so
// the conversion can be tested on its own).
enum class FrameKind { Gray, Rgb, Red, Green, Blue };

struct FrameFormat {
    FrameKind kind = FrameKind::Gray;
    int32_t bytes_per_line = 0;
    int32_t pixels_per_line = 0;
    int32_t depth = 8;  // 1, 8 or 16 bits per sample
};

struct ScannedPage {
    int32_t width = 0;
    int32_t height = 0;
    int channels = 0;           // 1 gray, 3 B,G,R
    double resolution = 72.0;   // dots per inch
    std::vector<uint8_t> rows;  // bottom-up, stride RowStride(width, channels)
    std::size_t stride() const;
};

// Collects the frames of one page, converting each line into the page as it
// arrives so a page is held once, not as raw frames plus a copy. Sizes are
// counted in 64 bits and refused above max_bytes (raw bytes received, and
// pixel bytes of the page), so a device reporting absurd geometry cannot
// overflow or exhaust memory.
class PageAssembler {
public:
    explicit PageAssembler(uint64_t max_bytes) : max_bytes_(max_bytes) {}

    // Starts a frame; lines is -1 for a hand scanner whose length is unknown.
    bool BeginFrame(const FrameFormat& format, int32_t lines);
    // Appends raw bytes of the current frame.
    bool Append(const uint8_t* data, std::size_t size);
    // Closes the current frame (a partial last line is dropped).
    bool EndFrame();
    // Hands over the page built from the frames received; false with error()
    // set when the frames do not fit together.
    bool Finish(ScannedPage* page);

    const std::string& error() const { return error_; }

private:
    bool Fail(std::string message);
    // Makes room for line y of the first frame, growing the slots when a
    // device sends more lines than it announced (or announced none).
    bool Reserve(int32_t y);
    bool ConvertLine(const uint8_t* line);
    PageAssembler(uint64_t max_bytes, std::string error) : max_bytes_(max_bytes), error_(std::move(error)) {}

    uint64_t max_bytes_;
    uint64_t received_ = 0;  // raw bytes of this page
    bool started_ = false;
    bool open_ = false;  // a frame is being received
    FrameFormat format_;
    FrameFormat first_;
    int channels_ = 0;
    unsigned passes_ = 0;  // bit per colour pass received (red 1, green 2, blue 4)
    // Lines are placed bottom-up as they arrive: line y of the page lives in
    // slot slots_ - 1 - y, so a page whose length was announced right needs no
    // move at the end.
    std::vector<uint8_t> rows_;
    std::size_t stride_ = 0;
    int32_t slots_ = 0;
    int32_t line_ = 0;              // next line of the current frame
    int32_t height_ = -1;           // lines every frame so far delivered (-1 before the first ends)
    std::vector<uint8_t> partial_;  // a line split across reads
    std::string error_;
};

// The two receipt checks made before a scan is used: nullptr when the page is
// usable, else the text to show ("Bad Scan!", "Image too small!").
const char* ReceiptProblem(const ScannedPage* page);

}  // namespace kavio::acquire
