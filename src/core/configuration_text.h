// Small, locale-independent text conversions for settings values.
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace kavio::core::config_text {

inline std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A decimal integer with optional sign and surrounding blanks; anything after
// the digits is ignored, as settings readers always did. Values beyond the
// 32-bit range are clamped; no digits at all gives nullopt.
inline std::optional<std::int32_t> ParseInt(std::string_view s) {
    s = TrimBlanks(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        if (v < (std::int64_t{1} << 40)) v = v * 10 + (c - '0');
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<std::int32_t>::max()) v = std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) v = std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

inline std::int32_t ParseIntOr(std::string_view s, std::int32_t def) { return ParseInt(s).value_or(def); }

// A decimal number ("12.5"), the prefix that parses; nullopt when none does.
inline std::optional<double> ParseDouble(std::string_view s, std::size_t* used = nullptr) {
    std::size_t lead = 0;
    while (lead < s.size() && (s[lead] == ' ' || s[lead] == '\t')) ++lead;
    std::size_t start = lead;
    if (start < s.size() && s[start] == '+') ++start;  // from_chars takes no '+'
    double v = 0;
    auto [ptr, ec] = std::from_chars(s.data() + start, s.data() + s.size(), v, std::chars_format::fixed);
    if (ec != std::errc()) return std::nullopt;
    if (used) *used = static_cast<std::size_t>(ptr - s.data());
    return v;
}

// "%.3f" without the locale's decimal comma.
inline std::string FormatFixed3(double v) {
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    if (ec != std::errc()) return "0.000";
    return std::string(buf, ptr);
}

}  // namespace kavio::core::config_text
