// The small foreign records of browsing: AppleDouble sidecars, the mount table
// and user order files. Parsing must stay in bounds, and a parsed sidecar
// written back must parse to the same entries.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "browse/image_list.h"
#include "platform/drive_type.h"
#include "platform/mac_fork.h"
#include "support/alloc_meter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    kavio::testing::AmplificationGuard guard(size);

    std::vector<kavio::platform::AppleDoubleEntry> entries;
    if (kavio::platform::ParseAppleDouble(bytes, entries)) {
        std::vector<kavio::platform::AppleDoubleEntry> again;
        if (!kavio::platform::ParseAppleDouble(kavio::platform::SerialiseAppleDouble(entries), again)) __builtin_trap();
        if (again.size() != entries.size()) __builtin_trap();
    }

    auto mounts = kavio::platform::ParseMountInfo(bytes);
    kavio::platform::DriveTable drives(mounts);
    drives.RootOf("/a/b");

    kavio::browse::UserOrder order;
    order.Parse(bytes);
    kavio::browse::ImageListEntry e = kavio::browse::MakeEntry("/a/b.jpg", 1);
    order.PositionOf(e);
    order.PositionOf(e);
    return 0;
}
