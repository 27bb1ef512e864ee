// The "AXS!" trailer another program appends after a file's content: a
// 12-byte header (marker, version, entry count, checksum), a directory of
// 12-byte entries (tag, size, absolute offset of the data), the data, and a
// 12-byte end record (marker, absolute offset of the header, checksum). Its
// offsets count from the start of the file, so a caption save that changes
// the length of the content before it must write it anew.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/appended_blocks.h"

namespace kavio::metadata {

struct ForeignTrailer {
    std::uint64_t start = 0;  // offset of the header
    std::uint64_t end = 0;    // offset after the end record
    bool big_endian = true;   // "AXS!"; "AXS*" is little-endian
    std::string version;      // the two version bytes, kept
    struct Entry {
        std::string tag;  // four characters
        std::uint32_t size = 0;
        std::uint32_t offset = 0;
    };
    std::vector<Entry> entries;
};

// kUnsafe: a trailer in the standard form whose directory points outside it
// or at shared data, or whose end record does not lead to its header; it cannot be moved
// without breaking it further. kLoose: an end record that the caption reader
// accepts but that is not the file's last 12 bytes, which other tools do not
// look for; it is left where it is.
enum class TrailerScan { kNone, kFound, kUnsafe, kLoose };

// Looks for the trailer that ends at `end` (the file size, or where our own
// block chain begins).
TrailerScan FindForeignTrailer(const ByteSource& source, std::uint64_t end, ForeignTrailer& trailer);

// The trailer written anew at offset `new_start`: its entries in their order
// with their data, the "IPTC" entry's data replaced by `iptc` (the entry is
// dropped when `iptc` is empty), every offset pointing at the new place and
// the checksums 0, as other writers leave them. None when its data cannot be read.
std::optional<std::string> RebuildForeignTrailer(const ByteSource& source, const ForeignTrailer& trailer,
                                                 std::uint64_t new_start, std::string_view iptc);

}  // namespace kavio::metadata
