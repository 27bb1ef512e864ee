// Explicit-endian reads and writes over byte strings, kept for the writers that
// still lay out their files with them. Parsers of untrusted bytes use the checked
// reader of platform/byte_reader.h instead; every read here is bounds-checked by
// its caller, these helpers only decode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavio::metadata {

// Decodes and encodes 16- and 32-bit integers at given positions in byte strings, either
// big-endian or in the order chosen by `big`. Get functions read, Put functions append and Set
// functions overwrite in place; none checks bounds, so callers must ensure the indexed bytes
// exist. Byte goes through unsigned char so bytes of 0x80 and above do not sign-extend into the
// shifted results.
inline unsigned Byte(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }
inline std::uint16_t Get16BE(std::string_view s, std::size_t i) {
    return static_cast<std::uint16_t>((Byte(s, i) << 8) | Byte(s, i + 1));
}
inline std::uint32_t Get32BE(std::string_view s, std::size_t i) {
    return (std::uint32_t(Byte(s, i)) << 24) | (std::uint32_t(Byte(s, i + 1)) << 16) |
           (std::uint32_t(Byte(s, i + 2)) << 8) | std::uint32_t(Byte(s, i + 3));
}
inline std::uint16_t Get16(std::string_view s, std::size_t i, bool big) {
    // Little-endian puts the low byte first: bytes 0x34 0x12 read as 0x1234.
    return big ? Get16BE(s, i) : static_cast<std::uint16_t>(Byte(s, i) | (Byte(s, i + 1) << 8));
}
inline std::uint32_t Get32(std::string_view s, std::size_t i, bool big) {
    if (big) return Get32BE(s, i);
    // The first byte lands in the lowest eight bits; 0x78 0x56 0x34 0x12 reads as 0x12345678.
    return std::uint32_t(Byte(s, i)) | (std::uint32_t(Byte(s, i + 1)) << 8) | (std::uint32_t(Byte(s, i + 2)) << 16) |
           (std::uint32_t(Byte(s, i + 3)) << 24);
}
inline void Put16BE(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}
inline void Put32BE(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}
inline void Put16(std::string& out, std::uint16_t v, bool big) {
    // Returning the void call keeps one exit for the big-endian branch.
    if (big) return Put16BE(out, v);
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
}
inline void Put32(std::string& out, std::uint32_t v, bool big) {
    if (big) return Put32BE(out, v);
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 24));
}
// Overwrites two existing bytes, so s must already hold at least i + 2 bytes.
inline void Set16BE(std::string& s, std::size_t i, std::uint16_t v) {
    s[i] = static_cast<char>(v >> 8);
    s[i + 1] = static_cast<char>(v);
}
inline void Set32(std::string& s, std::size_t i, std::uint32_t v, bool big) {
    // Big-endian shifts by 24, 16, 8 and 0 so the high byte comes first; little-endian shifts by
    // 0, 8, 16 and 24.
    for (int k = 0; k < 4; ++k) s[i + k] = static_cast<char>(v >> (big ? 24 - 8 * k : 8 * k));
}

}  // namespace kavio::metadata
