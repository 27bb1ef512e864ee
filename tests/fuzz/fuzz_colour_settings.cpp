// Feeds arbitrary bytes to the readers of colour settings: setting collection
// files (re-encoding what decodes must decode the same), monitor description
// files and ICC display profiles.
#include <cstddef>
#include <cstdint>
#include <string>

#include "colour/icc_monitor.h"
#include "colour/monitor.h"
#include "colour/separation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kavio::colour;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    SettingCollection c;
    if (DecodeSettingCollection(bytes, &c) == kTransformReady) {
        SettingCollection again;
        if (DecodeSettingCollection(EncodeSettingCollection(c), &again) != kTransformReady ||
            again.entries.size() != c.entries.size())
            __builtin_trap();
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            const std::size_t kept = c.version == 2 ? kEntrySizeV2 : kEntrySize;
            if (std::string(c.entries[i].bytes.begin(), c.entries[i].bytes.begin() + kept) !=
                    std::string(again.entries[i].bytes.begin(), again.entries[i].bytes.begin() + kept) ||
                c.entries[i].embedded != again.entries[i].embedded)
                __builtin_trap();
        }
    }
    MonitorCheck check;
    const MonitorDescription m = DecodeMonitorDescription(bytes, &check);
    if (CheckMonitorValues(m) != MonitorCheck::kOk) __builtin_trap();  // refused files give usable defaults
    MonitorDescription from_icc;
    if (MonitorFromIccProfile(bytes, &from_icc) && CheckMonitorValues(from_icc) != MonitorCheck::kOk) __builtin_trap();
    return 0;
}
