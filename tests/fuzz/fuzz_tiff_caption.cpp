// TIFF caption tags: read, then rewrite with a new caption and read again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "metadata/tiff_caption.h"
#include "support/alloc_meter.h"

// The input's caption is read and then replaced with a 120 value. Only a successful rewrite is
// read back. DecodeLegacyRecord then runs on the raw bytes into the already edited record.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kavio::metadata;
    if (size > 65536) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    kavio::testing::AmplificationGuard guard(size);
    IptcRecord r;
    ReadTiffCaption(MemorySource(bytes), r);
    IptcSetField(r, 120, "fuzz");
    std::string out;
    if (RewriteTiffCaption(bytes, r, out, nullptr)) {
        IptcRecord back;
        ReadTiffCaption(MemorySource(out), back);
    }
    DecodeLegacyRecord(bytes, r);
    return 0;
}
