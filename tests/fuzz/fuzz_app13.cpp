// JPEG heads: the caption reader, then writing a caption into the same bytes
// and reading it back; a foreign trailer at the end, moved.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "metadata/foreign_trailer.h"
#include "metadata/jpeg_caption.h"
#include "metadata/photoshop_resources.h"
#include "support/alloc_meter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kavio::metadata;
    if (size > 65536) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    kavio::testing::AmplificationGuard guard(size);
    IptcRecord r;
    ReadJpegCaption(bytes, r);
    GetResolution(r.resources);
    WriteEpsResourceBlock(r);
    IptcRecord caption;
    IptcAddValue(caption, 120, "fuzz caption");
    std::string out = WriteCaptionIntoJpeg(bytes, caption, 150);
    IptcRecord back;
    ReadJpegCaption(out + std::string(1000, '\0'), back);
    // Kept resources are written as their own segments.
    r.stream = caption.stream;
    WriteCaptionIntoJpeg(bytes, r, 0);
    // A trailer at the end is moved with a new caption.
    MemorySource src(bytes);
    ForeignTrailer trailer;
    if (FindForeignTrailer(src, bytes.size(), trailer) == TrailerScan::kFound)
        RebuildForeignTrailer(src, trailer, bytes.size() + 100, caption.stream);
    return 0;
}
