// A checked reader over untrusted bytes, and the matching append helpers for
// writers. Every read past the end fails, returns zeros and leaves the reader
// failed for good, so a parser reads a whole header and checks ok() once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace kavio::platform {

class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const std::uint8_t> bytes, bool big_endian = true)
        : bytes_(bytes), big_(big_endian) {}
    explicit ByteReader(std::string_view bytes, bool big_endian = true)
        : bytes_(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), big_(big_endian) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    // Marks the reader failed, for values the caller finds impossible.
    void Fail() { ok_ = false; }

    std::size_t size() const { return bytes_.size(); }
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return bytes_.size() - pos_; }
    bool big_endian() const { return big_; }
    void set_big_endian(bool big) { big_ = big; }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

    // Whether n more bytes are there, without failing the reader.
    bool Has(std::size_t n) const { return ok_ && n <= remaining(); }

    std::uint8_t U8() {
        const std::uint8_t* p = Take(1);
        return p ? p[0] : 0;
    }
    std::uint16_t U16BE() {
        const std::uint8_t* p = Take(2);
        return p ? static_cast<std::uint16_t>((p[0] << 8) | p[1]) : 0;
    }
    std::uint16_t U16LE() {
        const std::uint8_t* p = Take(2);
        return p ? static_cast<std::uint16_t>(p[0] | (p[1] << 8)) : 0;
    }
    std::uint32_t U24BE() {
        const std::uint8_t* p = Take(3);
        return p ? (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2] : 0;
    }
    std::uint32_t U32BE() {
        const std::uint8_t* p = Take(4);
        return p ? (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3] : 0;
    }
    std::uint32_t U32LE() {
        const std::uint8_t* p = Take(4);
        return p ? (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0] : 0;
    }
    std::uint64_t U64LE() {
        const std::uint64_t lo = U32LE();
        return (std::uint64_t(U32LE()) << 32) | lo;
    }
    // In the reader's byte order (TIFF and Exif say theirs in the header).
    std::uint16_t U16() { return big_ ? U16BE() : U16LE(); }
    std::uint32_t U32() { return big_ ? U32BE() : U32LE(); }

    // The next n bytes; empty (and the reader failed) when they are not all there.
    std::span<const std::uint8_t> Bytes(std::size_t n) {
        const std::uint8_t* p = Take(n);
        return p ? std::span<const std::uint8_t>(p, n) : std::span<const std::uint8_t>();
    }
    std::string_view Text(std::size_t n) {
        const std::uint8_t* p = Take(n);
        return p ? std::string_view(reinterpret_cast<const char*>(p), n) : std::string_view();
    }
    // Everything from the position to the end.
    std::string_view Rest() { return Text(remaining()); }
    void Skip(std::size_t n) { Take(n); }
    // Moves to an absolute position; past the end fails.
    void Seek(std::size_t pos) {
        if (!ok_ || pos > bytes_.size()) {
            Fail();
            return;
        }
        pos_ = pos;
    }

    // A reader over the next n bytes, which this one skips. Failed (both) when
    // they are not all there.
    ByteReader Sub(std::size_t n) {
        const std::uint8_t* p = Take(n);
        ByteReader sub(p ? bytes_.subspan(pos_ - n, n) : std::span<const std::uint8_t>(), big_);
        sub.ok_ = p != nullptr;
        return sub;
    }
    // A reader over [offset, offset + n) of the whole range, leaving this one
    // as it is; failed when the range does not lie inside.
    ByteReader At(std::uint64_t offset, std::uint64_t n) const {
        ByteReader sub(std::span<const std::uint8_t>(), big_);
        sub.ok_ = ok_ && offset <= bytes_.size() && n <= bytes_.size() - offset;
        if (sub.ok_) sub.bytes_ = bytes_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(n));
        return sub;
    }
    // A reader from offset to the end of the whole range.
    ByteReader From(std::uint64_t offset) const {
        return At(offset, offset <= bytes_.size() ? bytes_.size() - offset : 0);
    }

private:
    const std::uint8_t* Take(std::size_t n) {
        if (!ok_ || n > bytes_.size() - pos_) {
            ok_ = false;
            return nullptr;
        }
        const std::uint8_t* p = bytes_.data() + pos_;
        pos_ += n;
        return p;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
    bool big_ = true;
};

inline std::string_view AsText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// ---- writing: appends to a byte string in an explicit order ----

inline void PutU8(std::string& out, std::uint8_t v) { out.push_back(static_cast<char>(v)); }
inline void PutU16BE(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}
inline void PutU16LE(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
}
inline void PutU24BE(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}
inline void PutU32BE(std::string& out, std::uint32_t v) {
    PutU16BE(out, static_cast<std::uint16_t>(v >> 16));
    PutU16BE(out, static_cast<std::uint16_t>(v));
}
inline void PutU32LE(std::string& out, std::uint32_t v) {
    PutU16LE(out, static_cast<std::uint16_t>(v));
    PutU16LE(out, static_cast<std::uint16_t>(v >> 16));
}
inline void PutU64LE(std::string& out, std::uint64_t v) {
    PutU32LE(out, static_cast<std::uint32_t>(v));
    PutU32LE(out, static_cast<std::uint32_t>(v >> 32));
}
inline void PutU16(std::string& out, std::uint16_t v, bool big) { big ? PutU16BE(out, v) : PutU16LE(out, v); }
inline void PutU32(std::string& out, std::uint32_t v, bool big) { big ? PutU32BE(out, v) : PutU32LE(out, v); }

// Overwrites bytes already in place (lengths and offsets filled in afterwards).
// The caller guarantees at + 2 (or 4) <= out.size().
inline void SetU16BE(std::string& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<char>(v >> 8);
    out[at + 1] = static_cast<char>(v);
}
inline void SetU32(std::string& out, std::size_t at, std::uint32_t v, bool big) {
    for (int k = 0; k < 4; ++k) out[at + k] = static_cast<char>(v >> (big ? 24 - 8 * k : 8 * k));
}

}  // namespace kavio::platform
