// The JPEG decoder at full size and with DCT scaling, memory accounted.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/jpeg_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kavio::imaging;
    MemoryAccount mem;
    for (int want : {0, 16}) {
        std::string copy(reinterpret_cast<const char*>(data), size);
        ImageInfo info;
        DecodeJpeg(mem, reinterpret_cast<uint8_t*>(copy.data()), copy.size(), want, &info);
    }
    if (mem.live_blocks() != 0) __builtin_trap();
    return 0;
}
