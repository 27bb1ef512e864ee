// The JPEG decoder at full size and with DCT scaling (strict, and showing
// cut-off data), memory accounted; the end-of-image walk and the trailer
// carried through a rotation over the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "imaging/jpeg_codec.h"
#include "imaging/jpeg_trailer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kavio::imaging;
    MemoryAccount mem;
    for (int want : {0, 16}) {
        std::string copy(reinterpret_cast<const char*>(data), size);
        ImageInfo info;
        DecodeJpeg(mem, reinterpret_cast<uint8_t*>(copy.data()), copy.size(), want, &info);
        copy.assign(reinterpret_cast<const char*>(data), size);
        bool damaged = false;
        DecodeJpeg(mem, reinterpret_cast<uint8_t*>(copy.data()), copy.size(), want, &info, nullptr, nullptr, &damaged);
    }
    if (mem.live_blocks() != 0) __builtin_trap();
    MpfImageCount(data, size, 0);
    const std::size_t end = JpegImageEnd(data, size, 0);
    if (end != kNoImageEnd) {
        if (end > size) __builtin_trap();
        std::string out, error;
        const std::string_view trailer(reinterpret_cast<const char*>(data) + end, size - end);
        CarryTrailer(trailer, end, end + 7, 90, 16, 8, &out, &error);
    }
    return 0;
}
