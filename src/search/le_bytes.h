// Little-endian integers in the fixed records of the search files; callers
// check bounds before reading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavio::search {

inline std::uint32_t GetU32(std::string_view s, std::size_t i) {
    return std::uint32_t(std::uint8_t(s[i])) | (std::uint32_t(std::uint8_t(s[i + 1])) << 8) |
           (std::uint32_t(std::uint8_t(s[i + 2])) << 16) | (std::uint32_t(std::uint8_t(s[i + 3])) << 24);
}
inline std::int32_t GetI32(std::string_view s, std::size_t i) { return std::int32_t(GetU32(s, i)); }
inline void PutU32(std::string& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(char(v >> (8 * k)));
}
inline void PutI32(std::string& out, std::int32_t v) { PutU32(out, std::uint32_t(v)); }
inline void SetU32(std::string& s, std::size_t i, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) s[i + std::size_t(k)] = char(v >> (8 * k));
}
inline void SetI32(std::string& s, std::size_t i, std::int32_t v) { SetU32(s, i, std::uint32_t(v)); }

// A zero-terminated text in a fixed field: the bytes before the first zero,
// at most the field's size minus one.
inline std::string GetText(std::string_view s, std::size_t i, std::size_t field) {
    std::string_view f = s.substr(i, field);
    std::size_t n = f.find('\0');
    if (n == std::string_view::npos || n > field - 1) n = field - 1;
    return std::string(f.substr(0, n));
}
// Writes text into a fixed field, cut to leave its terminating zero.
inline void SetText(std::string& s, std::size_t i, std::size_t field, std::string_view text) {
    std::size_t n = text.size() < field ? text.size() : field - 1;
    for (std::size_t k = 0; k < field; ++k) s[i + k] = k < n ? text[k] : '\0';
}

}  // namespace kavio::search
