/*
 * Finds the trailer that ends at a given offset, checks it, and writes it out again for another
 * start offset. FindForeignTrailer reads the 12-byte end record, follows its offset to the header
 * and directory, and accepts the trailer only when every piece lies inside it.
 * RebuildForeignTrailer reads each kept entry's data through the same ByteSource and lays out
 * header, directory, data and end record back to back. When the last 12 bytes hold no marker, a
 * nearby loose marker is reported instead.
 */
#include "metadata/foreign_trailer.h"

#include <algorithm>

#include "platform/byte_reader.h"

namespace kavio::metadata {

namespace {

constexpr std::size_t kRecordSize = 12;  // header, directory entry and end record alike

// The fourth byte gives the byte order: '!' is big-endian and '*' is little-endian.
bool IsMarker(std::string_view b, std::size_t at) {
    return b.size() >= at + 4 && b.compare(at, 3, "AXS") == 0 && (b[at + 3] == '!' || b[at + 3] == '*');
}

// A marker in the place where the caption reader also accepts one (34 to 7
// bytes before the end) that points at a header with the same marker.
bool LooseMarker(const ByteSource& src, std::uint64_t end) {
    // For end 1000 the search covers bytes 966 to 999, so a marker may start anywhere from 966 to
    // 992.
    std::uint64_t from = end >= 34 ? end - 34 : 0;
    std::string tail, head;
    if (end < 8 || !src.Read(from, static_cast<std::size_t>(end - from), tail)) return false;
    for (std::size_t i = 0; i + 8 <= tail.size() && from + i + 7 <= end; ++i) {
        if (!IsMarker(tail, i)) continue;
        std::uint64_t header = platform::ByteReader(tail, tail[i + 3] == '!').From(i + 4).U32();
        // The header must lie before the marker and begin with the same four bytes, so bytes that
        // merely spell the marker do not count on their own.
        if (header < from + i && src.Read(header, 4, head) && head == tail.substr(i, 4)) return true;
    }
    return false;
}

}  // namespace

TrailerScan FindForeignTrailer(const ByteSource& src, std::uint64_t end, ForeignTrailer& t) {
    std::string record;
    if (end > src.Size() || end < 2 * kRecordSize || !src.Read(end - kRecordSize, kRecordSize, record) ||
        !IsMarker(record, 0))
        return LooseMarker(src, end) ? TrailerScan::kLoose : TrailerScan::kNone;
    t = {};
    t.big_endian = record[3] == '!';
    t.end = end;
    t.start = platform::ByteReader(record, t.big_endian).From(4).U32();
    std::uint64_t record_at = end - kRecordSize;
    std::string header, dir;
    // The header must end before the end record and repeat its marker, byte order included.
    if (t.start + kRecordSize > record_at || !src.Read(t.start, kRecordSize, header) ||
        header.compare(0, 4, record, 0, 4) != 0)
        return TrailerScan::kUnsafe;
    t.version = header.substr(4, 2);
    std::size_t count = platform::ByteReader(header, t.big_endian).From(6).U16();
    // For start 100 and two entries the directory ends at 136, and that must not pass the end
    // record.
    std::uint64_t dir_end = t.start + kRecordSize * (1 + count);
    if (dir_end > record_at || !src.Read(t.start + kRecordSize, kRecordSize * count, dir)) return TrailerScan::kUnsafe;
    std::uint64_t total = 0;
    platform::ByteReader entries(dir, t.big_endian);
    for (std::size_t i = 0; i < count; ++i) {
        ForeignTrailer::Entry e;
        e.tag = entries.Text(4);
        e.size = entries.U32();
        e.offset = entries.U32();
        // Data outside the trailer would not move with it.
        if (e.offset < dir_end || std::uint64_t(e.offset) + e.size > record_at) return TrailerScan::kUnsafe;
        // Entries sharing their data would be copied once each.
        total += e.size;
        // For example, two 20-byte entries in 30 bytes of data space sum to 40 and are turned
        // away.
        if (total > record_at - dir_end) return TrailerScan::kUnsafe;
        t.entries.push_back(std::move(e));
    }
    return TrailerScan::kFound;
}

std::optional<std::string> RebuildForeignTrailer(const ByteSource& src, const ForeignTrailer& t,
                                                 std::uint64_t new_start, std::string_view iptc) {
    const std::string marker = t.big_endian ? "AXS!" : "AXS*";
    std::vector<std::pair<const ForeignTrailer::Entry*, std::string>> kept;
    for (const ForeignTrailer::Entry& e : t.entries) {
        std::string data;
        if (e.tag == "IPTC") {
            if (iptc.empty()) continue;
            data.assign(iptc);
        } else if (!src.Read(e.offset, e.size, data)) {
            return std::nullopt;
        }
        kept.emplace_back(&e, std::move(data));
    }
    // This is the offset of the first data byte, after the new header and one 12-byte directory
    // entry per kept entry; for new_start 5000 and two entries it is 5036.
    std::uint64_t at = new_start + kRecordSize * (1 + kept.size());
    std::uint64_t total = at + kRecordSize;
    for (const auto& k : kept) total += k.second.size();
    // total is the offset just after the new end record, because every offset is written as 32
    // bits and the count as 16. With sizes 10 and 20 it is 5036 + 12 + 30 = 5078.
    if (total > 0xFFFFFFFFu || kept.size() > 0xFFFF) return std::nullopt;

    std::string out = marker + t.version;
    platform::PutU16(out, static_cast<std::uint16_t>(kept.size()), t.big_endian);
    platform::PutU32(out, 0, t.big_endian);
    std::string data;
    for (const auto& [e, bytes] : kept) {
        out += e->tag;
        platform::PutU32(out, static_cast<std::uint32_t>(bytes.size()), t.big_endian);
        platform::PutU32(out, static_cast<std::uint32_t>(at + data.size()), t.big_endian);
        data += bytes;
    }
    out += data;
    out += marker;
    platform::PutU32(out, static_cast<std::uint32_t>(new_start), t.big_endian);
    platform::PutU32(out, 0, t.big_endian);
    return out;
}

}  // namespace kavio::metadata
