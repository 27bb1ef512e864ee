// The own TIFF strip reader at full size and at a thumbnail size, and the
// header probe over the same directory code.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "imaging/tiff_reader.h"
#include "metadata/appended_blocks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kavio::imaging;
    kavio::metadata::MemorySource src(std::string_view(reinterpret_cast<const char*>(data), size));
    MemoryAccount mem;
    for (int want : {0, 20}) {
        ImageInfo info;
        RawCaption caption;
        ReadTiffStrips(mem, src, want, &info, &caption);
    }
    ImageInfo header;
    ReadTiffInfo(src, &header);
    if (mem.live_blocks() != 0) __builtin_trap();
    return 0;
}
