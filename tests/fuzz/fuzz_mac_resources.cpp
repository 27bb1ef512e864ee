// Resource-fork files: parse, read the caption both ways, write and parse again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "metadata/mac_resources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kavio::metadata;
    if (size > 65536) return 0;
    ResourceFile file;
    if (!ParseResourceFile(std::string_view(reinterpret_cast<const char*>(data), size), file)) return 0;
    IptcRecord r;
    CaptionFromResourceFile(file, r, false);
    CaptionFromResourceFile(file, r, true);
    EditSettings s;
    if (const MacResource* info = file.First(ResType("kvT2"))) DecodeImageInfo64(info->data, s);
    IptcAddValue(r, 120, "fuzz");
    PutCaptionResources(file, r, &s);
    ResourceFile again;
    if (!ParseResourceFile(SerialiseResourceFile(file), again)) std::abort();  // what we write must parse
    return 0;
}
