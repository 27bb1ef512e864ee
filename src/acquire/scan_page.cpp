#include "acquire/scan_page.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "imaging/image_table.h"
#include "imaging/pixel_order.h"

namespace kavio::acquire {

std::size_t ScannedPage::stride() const { return imaging::RowStride(width, channels); }

bool PageAssembler::Fail(std::string message) {
    *this = PageAssembler(max_bytes_, std::move(message));
    return false;
}

namespace {
std::string TooLarge(uint64_t bytes, uint64_t limit) {
    return "Scan too large: " + std::to_string(bytes) + " bytes needed, the limit is " + std::to_string(limit);
}

bool IsPass(FrameKind k) { return k == FrameKind::Red || k == FrameKind::Green || k == FrameKind::Blue; }

// Which colour a pass carries: 0 red, 1 green, 2 blue.
int PassIndex(FrameKind k) { return k == FrameKind::Red ? 0 : k == FrameKind::Green ? 1 : 2; }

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

// Writes samples first, first + step, ... of a line to out, out + out_step, ...
// The common 8-bit cases get loops of their own: they are most of every scan.
inline void Spread(const uint8_t* line, int32_t count, int depth, bool one_is_black, int32_t first, int32_t step,
                   uint8_t* out, int out_step) {
    if (depth == 8) {
        const uint8_t* in = line + first;
        for (int32_t x = 0; x < count; ++x, in += step, out += out_step) *out = *in;
        return;
    }
    for (int32_t x = 0; x < count; ++x, out += out_step) *out = Sample(line, first + x * step, depth, one_is_black);
}
// A page of several megabytes costs a page fault per 4 KiB as it is first
// written; asking the kernel to provide the pages in one call is cheaper.
// Kernels before 5.14 refuse the request and the faults happen as before.
void Prefault(uint8_t* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = (std::uintptr_t(data) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (std::uintptr_t(data) + size) & ~(page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}
}  // namespace

bool PageAssembler::BeginFrame(const FrameFormat& format, int32_t lines) {
    if (open_) EndFrame();
    if (format.pixels_per_line <= 0 || format.bytes_per_line <= 0) return Fail("Bad Scan!");
    if (format.depth != 1 && format.depth != 8 && format.depth != 16)
        return Fail("Unsupported scan depth " + std::to_string(format.depth));
    const uint64_t samples = format.kind == FrameKind::Rgb ? 3 : 1;
    const uint64_t need_bits = uint64_t(format.pixels_per_line) * samples * uint64_t(format.depth);
    if (uint64_t(format.bytes_per_line) * 8 < need_bits) return Fail("Bad Scan!");
    if (lines > 0) {
        const uint64_t bytes = uint64_t(format.bytes_per_line) * uint64_t(lines);
        if (received_ + bytes > max_bytes_) return Fail(TooLarge(received_ + bytes, max_bytes_));
    }
    if (!started_) {
        first_ = format;
        channels_ = format.kind == FrameKind::Gray ? 1 : 3;
        stride_ = std::size_t(imaging::RowStride(format.pixels_per_line, channels_));
        if (lines > 0) {
            const uint64_t pixels = uint64_t(format.pixels_per_line) * uint64_t(channels_) * uint64_t(lines);
            if (pixels > max_bytes_) return Fail(TooLarge(pixels, max_bytes_));
            rows_.reserve(stride_ * std::size_t(lines));
            Prefault(rows_.data(), rows_.capacity());
            rows_.resize(stride_ * std::size_t(lines));
            slots_ = lines;
        }
        started_ = true;
    } else {
        // Only the colour passes of a three-pass scanner add frames to a page,
        // each colour once and all of the same width.
        if (!IsPass(first_.kind) || !IsPass(format.kind) || format.pixels_per_line != first_.pixels_per_line ||
            (passes_ & (1u << PassIndex(format.kind))))
            return Fail("Bad Scan!");
    }
    if (IsPass(format.kind)) passes_ |= 1u << PassIndex(format.kind);
    format_ = format;
    line_ = 0;
    partial_.clear();
    open_ = true;
    return true;
}

bool PageAssembler::Reserve(int32_t y) {
    if (y < slots_) return true;
    const uint64_t pixel_row = uint64_t(first_.pixels_per_line) * uint64_t(channels_);
    const uint64_t most = max_bytes_ / pixel_row;
    if (uint64_t(y) + 1 > most) return Fail(TooLarge((uint64_t(y) + 1) * pixel_row, max_bytes_));
    const int64_t grown = std::min<int64_t>(std::max<int64_t>({int64_t(y) + 1, int64_t(slots_) * 2, 64}),
                                            std::min<int64_t>(int64_t(most), INT32_MAX));
    const std::size_t old_bytes = rows_.size();
    rows_.resize(stride_ * std::size_t(grown));
    // Slots count from the bottom: the lines so far move up to the new end.
    std::memmove(rows_.data() + rows_.size() - old_bytes, rows_.data(), old_bytes);
    slots_ = int32_t(grown);
    return true;
}

bool PageAssembler::ConvertLine(const uint8_t* line) {
    const int32_t y = line_++;
    if (passes_ == 0 || format_.kind == first_.kind) {
        if (!Reserve(y)) return false;
    } else if (y >= slots_) {
        return true;  // a later pass longer than the first has no other colours to join
    }
    uint8_t* out = rows_.data() + std::size_t(slots_ - 1 - y) * stride_;
    const int32_t w = format_.pixels_per_line;
    const int depth = format_.depth;
    switch (format_.kind) {
        case FrameKind::Gray:
            if (depth == 8) std::memcpy(out, line, std::size_t(w));
            else Spread(line, w, depth, true, 0, 1, out, 1);
            break;
        case FrameKind::Rgb:
            if (depth == 8) {
                imaging::SwapRedBlue(line, out, std::size_t(w));
            } else {
                for (int k = 0; k < 3; ++k) Spread(line, w, depth, false, k, 3, out + (2 - k), 3);
            }
            break;
        default: Spread(line, w, depth, false, 0, 1, out + (2 - PassIndex(format_.kind)), 3); break;
    }
    return true;
}

bool PageAssembler::Append(const uint8_t* data, std::size_t size) {
    if (!open_) return Fail("Bad Scan!");
    // Hand-scanner frames have no known length, so the limit is checked as they grow.
    if (received_ + size > max_bytes_) return Fail(TooLarge(received_ + size, max_bytes_));
    received_ += size;
    const std::size_t bpl = std::size_t(format_.bytes_per_line);
    if (!partial_.empty()) {
        const std::size_t take = std::min(bpl - partial_.size(), size);
        partial_.insert(partial_.end(), data, data + take);
        data += take;
        size -= take;
        if (partial_.size() < bpl) return true;
        if (!ConvertLine(partial_.data())) return false;
        partial_.clear();
    }
    for (; size >= bpl; data += bpl, size -= bpl)
        if (!ConvertLine(data)) return false;
    partial_.assign(data, data + size);
    return true;
}

bool PageAssembler::EndFrame() {
    if (!open_) return Fail("Bad Scan!");
    const int32_t lines = std::min(line_, slots_);
    height_ = height_ < 0 ? lines : std::min(height_, lines);
    partial_.clear();
    open_ = false;
    return true;
}

bool PageAssembler::Finish(ScannedPage* page) {
    if (open_) EndFrame();
    if (!started_ || height_ <= 0) return Fail("Bad Scan!");
    if (IsPass(first_.kind) && passes_ != 7u) return Fail("Bad Scan!");
    const std::size_t bytes = std::size_t(height_) * stride_;
    // A page shorter than its slots sits at their end.
    if (height_ < slots_) std::memmove(rows_.data(), rows_.data() + rows_.size() - bytes, bytes);
    rows_.resize(bytes);
    page->width = first_.pixels_per_line;
    page->height = height_;
    page->channels = channels_;
    page->rows = std::move(rows_);
    *this = PageAssembler(max_bytes_);
    return true;
}

const char* ReceiptProblem(const ScannedPage* page) {
    if (!page || page->rows.empty()) return "Bad Scan!";
    if (page->width < 32 || page->height < 32) return "Image too small!";
    return nullptr;
}

}  // namespace kavio::acquire
