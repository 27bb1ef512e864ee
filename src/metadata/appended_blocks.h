// Our own blocks appended after a file's content: each block is its data
// followed by a 10-byte big-endian footer (type, total length, magic A1 B2 C3 D4).
// Also the read-only foreign "AXS!" caption trailer.
#pragma once

#include "platform/error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavio::metadata {

enum BlockType : std::uint16_t {
    kBlockCaption = 1,
    kBlockSettings = 2,
    kBlockThumbnail = 3,
    kBlockPreview = 4,
    kBlockColour = 6,
};

inline constexpr std::uint32_t kBlockMagic = 0xA1B2C3D4;
inline constexpr std::size_t kFooterSize = 10;
inline constexpr std::size_t kEditSettingsSize = 40;
inline constexpr std::uint32_t kCropValidMark = 0x11222211;

// The most data a block of the type legitimately holds (a caption stream, the
// 40 settings bytes, a JPEG thumbnail of at most 300 pixels, a JPEG preview of
// at most 900, the 20-byte colour record). A longer block is damage: readers
// ignore it, so a forged length cannot make a browse load the whole file;
// rewrites carry it along untouched. Other types have no cap.
std::uint64_t MaxBlockLength(std::uint16_t type);

// Random access to a file's bytes, so the same readers serve files and memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Reads exactly n bytes at offset; false when they are not all there.
    virtual bool Read(std::uint64_t offset, std::size_t n, std::string& out) const = 0;
};

class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    bool Read(std::uint64_t offset, std::size_t n, std::string& out) const override;

private:
    std::string_view bytes_;
};

class FdSource : public ByteSource {
public:
    explicit FdSource(int fd);
    std::uint64_t Size() const override { return size_; }
    bool Read(std::uint64_t offset, std::size_t n, std::string& out) const override;

private:
    int fd_;
    std::uint64_t size_ = 0;
};

struct ChainBlock {
    std::uint16_t type = 0;
    std::uint64_t start = 0;   // offset of the block's data
    std::uint64_t length = 0;  // data bytes (total length minus the footer)
};

struct Chain {
    std::vector<ChainBlock> blocks;  // nearest the end first
    std::uint64_t start = 0;         // where the chain begins (file size when there is none)
    bool inconsistent = false;       // a footer pointed before the file start
};

// Walks the footers from the end of the file. Stops where the bytes before a
// block do not end with the magic, or at an impossible total length.
Chain WalkChain(const ByteSource& source);
// Data of the block of that type nearest the end; for the caption also the
// foreign trailer when the file has no chain. None when absent, unreadable or
// longer than MaxBlockLength.
std::optional<std::string> ReadAppendedBlock(const ByteSource& source, std::uint16_t type);
// The same through a chain already walked, so several blocks cost one walk.
std::optional<std::string> ReadAppendedBlock(const ByteSource& source, const Chain& chain, std::uint16_t type);
std::optional<std::string> ReadAppendedBlockFile(const std::string& path, std::uint16_t type);
// Caption stream of a foreign "AXS!" trailer, when the file ends with one.
std::optional<std::string> ReadForeignTrailer(const ByteSource& source);

// Block bytes: data and footer.
std::string EncodeBlock(std::uint16_t type, std::string_view data);

// Stored form of the image geometry record carried by block type 2.
struct EditSettings {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t channels = 0;
    std::int32_t resolution_milli = 0;  // dpi x 1000
    std::int32_t rotation_centi = 0;    // degrees x 100
    std::int32_t crop_left = 0;         // percent x 1000
    std::int32_t crop_top = 0;
    std::int32_t crop_right = 100000;
    std::int32_t crop_bottom = 100000;
};
std::string EncodeEditSettings(const EditSettings& settings);
// False when fewer than 40 bytes are given.
bool DecodeEditSettings(std::string_view bytes, EditSettings& out);

// The chain written back after a caption save: blocks of other types in their
// order, then preview, thumbnail, caption (when not empty) and settings (the
// given ones, else the file's own). With limit_pictures, a preview of 200000
// bytes or more and a thumbnail of 100000 or more are dropped.
std::string RebuildChain(const ByteSource& source, const Chain& chain, std::string_view caption,
                         const EditSettings* settings, bool limit_pictures);

// Writes the file anew through a temporary file beside it and an atomic
// rename: its first `keep` bytes, with `patch` laid over them at `patch_at`
// (nothing when empty), followed by `tail`. Permissions and extended
// attributes are kept. A chain that changes size cannot be rewritten in place
// without a moment in which the footer walk from the end finds nothing, so
// every chain rewrite takes this route. False with error set; the file is
// then unchanged.
bool ReplaceFileTail(const std::string& path, const ByteSource& source, std::uint64_t keep, std::uint64_t patch_at,
                     std::string_view patch, std::string_view tail, ErrorOut error);

// Cuts the file where its chain begins; true when it holds no chain afterwards.
bool RemoveAppendedBlocks(const std::string& path);

}  // namespace kavio::metadata
