// The appended block chain and the foreign trailer, every block type.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "metadata/appended_blocks.h"
#include "support/alloc_meter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kavio::metadata;
    // Inputs larger than 1 MiB are skipped.
    if (size > (1u << 20)) return 0;
    kavio::testing::AmplificationGuard guard(size);
    kavio::metadata::MemorySource src(std::string_view(reinterpret_cast<const char*>(data), size));
    WalkChain(src);
    // Each of the block types 1, 2, 3, 4 and 6 is read from the same source, and only a type 2
    // block is decoded further as edit settings.
    for (std::uint16_t type : {1, 2, 3, 4, 6}) {
        auto block = ReadAppendedBlock(src, type);
        EditSettings s;
        if (block && type == 2) DecodeEditSettings(*block, s);
    }
    ReadForeignTrailer(src);
    return 0;
}
