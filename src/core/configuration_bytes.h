// Little-endian field access for the fixed-size records of the configuration
// file. Every read and write names its offset, so the stored layout never
// depends on the compiler's struct packing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace kavio::core::config_bytes {

inline std::uint32_t GetU32(std::span<const std::uint8_t> b, std::size_t off) {
    return static_cast<std::uint32_t>(b[off]) | (static_cast<std::uint32_t>(b[off + 1]) << 8) |
           (static_cast<std::uint32_t>(b[off + 2]) << 16) | (static_cast<std::uint32_t>(b[off + 3]) << 24);
}

inline std::int32_t GetI32(std::span<const std::uint8_t> b, std::size_t off) {
    return static_cast<std::int32_t>(GetU32(b, off));
}

inline void PutU32(std::span<std::uint8_t> b, std::size_t off, std::uint32_t v) {
    b[off] = static_cast<std::uint8_t>(v);
    b[off + 1] = static_cast<std::uint8_t>(v >> 8);
    b[off + 2] = static_cast<std::uint8_t>(v >> 16);
    b[off + 3] = static_cast<std::uint8_t>(v >> 24);
}

inline void PutI32(std::span<std::uint8_t> b, std::size_t off, std::int32_t v) {
    PutU32(b, off, static_cast<std::uint32_t>(v));
}

// IEEE 754 double, stored as its 64-bit pattern in little-endian order.
inline double GetF64(std::span<const std::uint8_t> b, std::size_t off) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[off + static_cast<std::size_t>(i)];
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

inline void PutF64(std::span<std::uint8_t> b, std::size_t off, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (std::size_t i = 0; i < 8; ++i) b[off + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// A NUL-terminated text field of `size` bytes; a field without its NUL (foreign
// or damaged data) is read up to its end.
inline std::string GetText(std::span<const std::uint8_t> b, std::size_t off, std::size_t size) {
    std::size_t n = 0;
    while (n < size && b[off + n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(b.data() + off), n);
}

// Writes at most size - 1 bytes and zero-fills the rest, so the field always
// ends with a NUL and no stale bytes survive.
inline void PutText(std::span<std::uint8_t> b, std::size_t off, std::size_t size, std::string_view s) {
    const std::size_t n = s.size() < size ? s.size() : size - 1;
    std::memcpy(b.data() + off, s.data(), n);
    std::memset(b.data() + off + n, 0, size - n);
}

}  // namespace kavio::core::config_bytes
