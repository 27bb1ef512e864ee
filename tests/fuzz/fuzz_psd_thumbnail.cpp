// The stored thumbnail of Photoshop files, including the JPEG decode behind it,
// and the header probe.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "imaging/file_readers.h"
#include "metadata/appended_blocks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kavio::imaging;
    kavio::metadata::MemorySource src(std::string_view(reinterpret_cast<const char*>(data), size));
    MemoryAccount mem;
    ImageInfo info;
    RawCaption caption;
    ReadPhotoshopThumbnail(mem, src, 100, &info, &caption);
    ImageInfo header;
    ReadPhotoshopInfo(src, &header);
    if (mem.live_blocks() != 0) __builtin_trap();
    return 0;
}
