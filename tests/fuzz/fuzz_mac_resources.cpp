// Resource forks as a share keeps them (an AppleDouble sidecar) or bare: parse,
// read the caption both ways, write and parse again. No input may make the
// parser hold many times its own size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "metadata/mac_resources.h"
#include "platform/mac_fork.h"
#include "support/alloc_meter.h"

namespace {

void Fork(std::string_view bytes) {
    using namespace kavio::metadata;
    ResourceFile file;
    if (!ParseResourceFile(bytes, file)) return;
    IptcRecord r;
    CaptionFromResourceFile(file, r, false);
    CaptionFromResourceFile(file, r, true);
    EditSettings s;
    if (const MacResource* info = file.First(ResType("kvT2"))) DecodeImageInfo64(info->data, s);
    IptcAddValue(r, 120, "fuzz");
    PutCaptionResources(file, r, &s);
    ResourceFile again;
    if (const auto written = SerialiseResourceFile(file))
        if (!ParseResourceFile(*written, again)) std::abort();  // what we write must parse
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    kavio::testing::AmplificationGuard guard(size);
    std::vector<kavio::platform::AppleDoubleEntry> entries;
    if (kavio::platform::ParseAppleDouble(bytes, entries)) {
        for (const auto& e : entries)
            if (e.id == 2) Fork(e.data);
    } else {
        Fork(bytes);
    }
    return 0;
}
