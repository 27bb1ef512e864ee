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
    using kavio::core::ConfigurationRecord;
    if (size < 4) return 0;
    std::uint32_t where;
    std::memcpy(&where, data, 4);
    data += 4;
    size -= 4;

    static const std::vector<std::uint8_t> base =
        kavio::core::EncodeConfigurationRecord(*kavio::core::DefaultConfigurationRecord());
    std::vector<std::uint8_t> bytes = base;
    const std::size_t at = where % ConfigurationRecord::kSize;
    std::memcpy(bytes.data() + at, data, std::min(size, bytes.size() - at));

    auto first = kavio::core::DecodeConfigurationRecord(bytes);
    if (!first) __builtin_trap();
    const auto once = kavio::core::EncodeConfigurationRecord(*first);
    const auto twice = kavio::core::EncodeConfigurationRecord(*kavio::core::DecodeConfigurationRecord(once));
    if (once.size() != ConfigurationRecord::kSize || once != twice) __builtin_trap();
    if (kavio::core::DecodeConfigurationRecord(std::span(bytes.data(), bytes.size() - 1)) != nullptr) __builtin_trap();

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const kavio::core::NamedSize named = kavio::core::ParseNamedSize(text);
    (void)kavio::core::FormatNamedSize(named);
    const char sep = kavio::core::ParseSeparator(text);
    if (kavio::core::ParseSeparator(kavio::core::FormatSeparator(sep)) != sep) __builtin_trap();
    if (auto user = kavio::core::ParseUserValue("u", text)) (void)kavio::core::FormatUserValue(*user);
    return 0;
}
