#include "acquire/scan_page.h"

#include <cstring>

#include "imaging/image_table.h"

namespace kavio::acquire {

std::size_t ScannedPage::stride() const { return imaging::RowStride(width, channels); }

bool PageAssembler::Fail(std::string message) {
    error_ = std::move(message);
    frames_.clear();
    held_ = 0;
    return false;
}

namespace {
std::string TooLarge(uint64_t bytes, uint64_t limit) {
    return "Scan too large: " + std::to_string(bytes) + " bytes needed, the limit is " + std::to_string(limit);
}
}  // namespace

bool PageAssembler::BeginFrame(const FrameFormat& format, int32_t lines) {
    if (format.pixels_per_line <= 0 || format.bytes_per_line <= 0) return Fail("Bad Scan!");
    if (format.depth != 1 && format.depth != 8 && format.depth != 16)
        return Fail("Unsupported scan depth " + std::to_string(format.depth));
    const uint64_t samples = format.kind == FrameKind::Rgb ? 3 : 1;
    const uint64_t need_bits = uint64_t(format.pixels_per_line) * samples * uint64_t(format.depth);
    if (uint64_t(format.bytes_per_line) * 8 < need_bits) return Fail("Bad Scan!");
    if (lines > 0) {
        const uint64_t bytes = uint64_t(format.bytes_per_line) * uint64_t(lines);
        if (held_ + bytes > max_bytes_) return Fail(TooLarge(held_ + bytes, max_bytes_));
    }
    Frame frame;
    frame.format = format;
    if (lines > 0) frame.bytes.reserve(std::size_t(format.bytes_per_line) * std::size_t(lines));
    frames_.push_back(std::move(frame));
    return true;
}

bool PageAssembler::Append(const uint8_t* data, std::size_t size) {
    if (frames_.empty()) return Fail("Bad Scan!");
    // Hand-scanner frames have no known length, so the limit is checked as they grow.
    if (held_ + size > max_bytes_) return Fail(TooLarge(held_ + size, max_bytes_));
    auto& bytes = frames_.back().bytes;
    bytes.insert(bytes.end(), data, data + size);
    held_ += size;
    return true;
}

bool PageAssembler::EndFrame() {
    if (frames_.empty()) return Fail("Bad Scan!");
    Frame& f = frames_.back();
    const std::size_t whole =
        f.bytes.size() / std::size_t(f.format.bytes_per_line) * std::size_t(f.format.bytes_per_line);
    held_ -= f.bytes.size() - whole;
    f.bytes.resize(whole);
    return true;
}

namespace {
// One sample of a line as 8 bits. 16-bit samples come in host byte order and
// keep their high byte; 1-bit samples are 1 = black in gray frames and
// 1 = full intensity in colour frames.
inline uint8_t Sample(const uint8_t* line, int32_t index, int depth, bool one_is_black) {
    switch (depth) {
        case 1: {
            const bool set = (line[index >> 3] >> (7 - (index & 7))) & 1;
            return set == one_is_black ? 0 : 255;
        }
        case 16: {
            uint16_t v;
            std::memcpy(&v, line + std::size_t(index) * 2, 2);
            return uint8_t(v >> 8);
        }
        default: return line[index];
    }
}
}  // namespace

bool PageAssembler::Finish(ScannedPage* page) {
    if (frames_.empty()) return Fail("Bad Scan!");
    const FrameFormat& first = frames_.front().format;
    const int32_t width = first.pixels_per_line;
    int32_t height = int32_t(frames_.front().bytes.size() / std::size_t(first.bytes_per_line));
    const Frame* planes[3] = {nullptr, nullptr, nullptr};  // red, green, blue passes
    int channels = 1;
    if (first.kind == FrameKind::Rgb) {
        channels = 3;
    } else if (first.kind != FrameKind::Gray) {
        channels = 3;
        for (const Frame& f : frames_) {
            if (f.format.kind == FrameKind::Gray || f.format.kind == FrameKind::Rgb ||
                f.format.pixels_per_line != width)
                return Fail("Bad Scan!");
            const int k = f.format.kind == FrameKind::Red ? 0 : f.format.kind == FrameKind::Green ? 1 : 2;
            planes[k] = &f;
            const int32_t h = int32_t(f.bytes.size() / std::size_t(f.format.bytes_per_line));
            if (h < height) height = h;  // a short pass limits the page rather than reading past it
        }
        if (!planes[0] || !planes[1] || !planes[2]) return Fail("Bad Scan!");
    }
    if (height <= 0) return Fail("Bad Scan!");
    const uint64_t stride = (uint64_t(width) * uint64_t(channels) + 3) & ~uint64_t(3);
    const uint64_t total = stride * uint64_t(height);
    if (total > max_bytes_) return Fail(TooLarge(total, max_bytes_));

    page->width = width;
    page->height = height;
    page->channels = channels;
    page->rows.assign(std::size_t(total), 0);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* out = page->rows.data() + std::size_t(height - 1 - y) * std::size_t(stride);
        if (channels == 1) {
            const uint8_t* line = frames_.front().bytes.data() + std::size_t(y) * std::size_t(first.bytes_per_line);
            for (int32_t x = 0; x < width; ++x) out[x] = Sample(line, x, first.depth, true);
        } else if (!planes[0]) {
            const uint8_t* line = frames_.front().bytes.data() + std::size_t(y) * std::size_t(first.bytes_per_line);
            for (int32_t x = 0; x < width; ++x) {
                out[3 * x + 2] = Sample(line, 3 * x, first.depth, false);
                out[3 * x + 1] = Sample(line, 3 * x + 1, first.depth, false);
                out[3 * x + 0] = Sample(line, 3 * x + 2, first.depth, false);
            }
        } else {
            for (int k = 0; k < 3; ++k) {
                const Frame& f = *planes[k];
                const uint8_t* line = f.bytes.data() + std::size_t(y) * std::size_t(f.format.bytes_per_line);
                for (int32_t x = 0; x < width; ++x) out[3 * x + (2 - k)] = Sample(line, x, f.format.depth, false);
            }
        }
    }
    frames_.clear();
    held_ = 0;
    return true;
}

const char* ReceiptProblem(const ScannedPage* page) {
    if (!page || page->rows.empty()) return "Bad Scan!";
    if (page->width < 32 || page->height < 32) return "Image too small!";
    return nullptr;
}

}  // namespace kavio::acquire
