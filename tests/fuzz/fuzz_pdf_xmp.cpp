// XMP packets of PDF documents come from other users' files. Whatever a
// packet holds, reading it never fails hard, and a caption read from it,
// written as XMP and read again, stays the same from the second round on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "indexd/pdf_caption.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kavio;
    if (size > 65536) return 0;
    metadata::IptcRecord first, second, third;
    if (!indexd::CaptionFromXmp(std::string_view(reinterpret_cast<const char*>(data), size), first)) return 0;
    indexd::CaptionFromXmp(indexd::CaptionXmp(first), second);
    indexd::CaptionFromXmp(indexd::CaptionXmp(second), third);
    if (second.stream != third.stream) std::abort();
    return 0;
}
