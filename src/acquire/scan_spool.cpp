/*
 * Stores scanned pages as numbered spool files and reads them back. EncodeSpoolPage writes a
 * little-endian header of width, height, bits per pixel, the resolution's 64-bit pattern in two
 * halves and a palette byte count. A gray page then gets its 256-entry ramp, and the rows follow
 * unchanged. DecodeSpoolPage checks every header field and the exact length before copying the
 * rows. ScanSpool names files SC0, SC1, … by count_: Queue writes at count_, and Take reads from
 * count_ - 1 downwards.
 */
#include "acquire/scan_spool.h"

#include <dirent.h>
#include <unistd.h>

#include <bit>
#include <cctype>
#include <cstring>

#include "imaging/image_table.h"
#include "platform/atomic_file.h"

namespace kavio::acquire {

namespace {

// width, height, bits per pixel, resolution (a double), palette bytes.
constexpr std::size_t kHeaderSize = 4 + 4 + 4 + 8 + 4;
// The palette has 256 entries of four bytes each, 1024 in all.
constexpr std::size_t kGrayPaletteBytes = 256 * 4;
// Larger than any scanner page, small enough that a bad header cannot ask for absurd memory.
constexpr uint32_t kMaxSide = 1u << 17;

// Bytes are written lowest first, so 0x01020304 becomes 04 03 02 01.
void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char(v >> (8 * i));
}

// The caller must ensure that at + 4 is within in. DecodeSpoolPage reads only header offsets after
// checking for kHeaderSize bytes.
uint32_t Get32(const std::string& in, std::size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(in[at + i])) << (8 * i);
    return v;
}

// The name must be "SC" followed by one or more digits. "SC12" matches; "SC", "SCx" and "SC1a" do
// not.
bool IsSpoolName(const char* name) {
    if (std::strncmp(name, "SC", 2) != 0 || name[2] == '\0') return false;
    for (const char* p = name + 2; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    return true;
}

}  // namespace

std::string EncodeSpoolPage(const ScannedPage& page) {
    std::string out;
    const bool gray = page.channels == 1;
    Put32(out, uint32_t(page.width));
    Put32(out, uint32_t(page.height));
    Put32(out, gray ? 8 : 24);
    // bit_cast copies the exact bit pattern, so the resolution comes back identical, with no
    // rounding through text or integers.
    const uint64_t res = std::bit_cast<uint64_t>(page.resolution);
    Put32(out, uint32_t(res));
    Put32(out, uint32_t(res >> 32));
    Put32(out, gray ? uint32_t(kGrayPaletteBytes) : 0);
    // Gray pages carry their ramp (B, G, R, 0 per entry) as the bitmap would.
    if (gray)
        for (int i = 0; i < 256; ++i) out += std::string{char(i), char(i), char(i), '\0'};
    out.append(reinterpret_cast<const char*>(page.rows.data()), page.rows.size());
    return out;
}

std::optional<ScannedPage> DecodeSpoolPage(const std::string& bytes) {
    if (bytes.size() < kHeaderSize) return std::nullopt;
    const uint32_t width = Get32(bytes, 0), height = Get32(bytes, 4), bits = Get32(bytes, 8);
    // The low half is at offset 12 and the high half at 16, mirroring EncodeSpoolPage.
    const double resolution = std::bit_cast<double>(uint64_t(Get32(bytes, 12)) | uint64_t(Get32(bytes, 16)) << 32);
    const uint32_t palette = Get32(bytes, 20);
    // kMaxSide bounds both sides before stride × height is computed, so a bad header cannot
    // request enormous rows.
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
    if (bits != 8 && bits != 24) return std::nullopt;
    if (palette != (bits == 8 ? kGrayPaletteBytes : 0)) return std::nullopt;
    // The comparison is negated so that a NaN resolution, which fails every comparison, is refused
    // too.
    if (!(resolution > 0 && resolution < 1e6)) return std::nullopt;
    ScannedPage page;
    page.width = int32_t(width);
    page.height = int32_t(height);
    page.channels = bits == 8 ? 1 : 3;
    page.resolution = resolution;
    // The product is computed in 64 bits so that large sides cannot wrap around.
    const uint64_t row_bytes = uint64_t(page.stride()) * height;
    // The length must match exactly: trailing bytes or missing rows both refuse the file.
    if (bytes.size() - kHeaderSize - palette != row_bytes) return std::nullopt;
    const auto* rows = reinterpret_cast<const uint8_t*>(bytes.data()) + kHeaderSize + palette;
    page.rows.assign(rows, rows + row_bytes);
    return page;
}

ScanSpool::ScanSpool(std::string folder) : folder_(std::move(folder)) {
    // If the folder cannot be opened, nothing is deleted and the spool starts empty anyway.
    if (DIR* dir = ::opendir(folder_.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (IsSpoolName(e->d_name)) ::unlink((folder_ + "/" + e->d_name).c_str());
        ::closedir(dir);
    }
}

std::string ScanSpool::PathOf(int index) const { return folder_ + "/SC" + std::to_string(index); }

Status ScanSpool::Queue(const ScannedPage& page) {
    if ((page.channels != 1 && page.channels != 3) || page.width <= 0 || page.height <= 0 ||
        page.rows.size() != page.stride() * std::size_t(page.height))
        return Status(ErrorCode::kInvalid, PathOf(count_), "not a scanned page");
    // The count is advanced only after a successful write, so a failed Queue leaves no gap in the
    // numbering.
    Status written =
        platform::ReplaceFile(PathOf(count_), EncodeSpoolPage(page), {.keep_xattrs = false, .sync = false});
    if (written) ++count_;
    return written;
}

std::optional<ScannedPage> ScanSpool::Take() {
    while (count_ > 0) {
        // The index is decremented before use, so count_ always names the next free slot. The file
        // is unlinked whether or not it read and decoded, so a damaged file cannot block the older
        // ones beneath it.
        const std::string path = PathOf(--count_);
        std::string bytes;
        const bool read = platform::ReadWholeFile(path, bytes);
        ::unlink(path.c_str());
        if (!read) continue;
        if (std::optional<ScannedPage> page = DecodeSpoolPage(bytes)) return page;
    }
    return std::nullopt;
}

// Pages are deleted from the newest down, which leaves count_ at zero.
void ScanSpool::Clear() {
    while (count_ > 0) ::unlink(PathOf(--count_).c_str());
}

}  // namespace kavio::acquire
