// Feeds arbitrary bytes into a configuration record (at an offset the input
// chooses, over a valid record) and into the settings value parsers. The
// record must decode, and re-encoding a decoded record must be stable.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/configuration.h"
#include "core/quick_lists.h"
#include "core/user_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kavio::ConfigurationRecord;
    if (size < 4) return 0;
    std::uint32_t where;
    std::memcpy(&where, data, 4);
    data += 4;
    size -= 4;

    static const std::vector<std::uint8_t> base =
        kavio::EncodeConfigurationRecord(*kavio::DefaultConfigurationRecord());
    std::vector<std::uint8_t> bytes = base;
    const std::size_t at = where % ConfigurationRecord::kSize;
    std::memcpy(bytes.data() + at, data, std::min(size, bytes.size() - at));

    auto first = kavio::DecodeConfigurationRecord(bytes);
    if (!first) __builtin_trap();
    const auto once = kavio::EncodeConfigurationRecord(*first);
    const auto twice = kavio::EncodeConfigurationRecord(*kavio::DecodeConfigurationRecord(once));
    if (once.size() != ConfigurationRecord::kSize || once != twice) __builtin_trap();
    if (kavio::DecodeConfigurationRecord(std::span(bytes.data(), bytes.size() - 1)) != nullptr) __builtin_trap();

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const kavio::NamedSize named = kavio::ParseNamedSize(text);
    (void)kavio::FormatNamedSize(named);
    const char sep = kavio::ParseSeparator(text);
    if (kavio::ParseSeparator(kavio::FormatSeparator(sep)) != sep) __builtin_trap();
    if (auto user = kavio::ParseUserValue("u", text)) (void)kavio::FormatUserValue(*user);
    return 0;
}
