/*
 * Finds the image-resource section of a Photoshop file, whose place follows from the fixed header
 * and the colour-mode data length. It then either loads the caption from the first 0x0404 block
 * that holds a dataset stream, or splices a rebuilt section into a copy of the file bytes.
 * ReadLayout serves both paths and checks the section length against the size of the source.
 */
#include "metadata/photoshop_file.h"

#include "metadata/photoshop_resources.h"
#include "platform/byte_reader.h"

namespace kavio::metadata {

namespace {

constexpr std::size_t kHeaderSize = 26;

struct Layout {
    std::uint64_t resources_at = 0;  // offset of the section's length field
    std::uint32_t resources_len = 0;
};

bool ReadLayout(const ByteSource& src, Layout& l) {
    std::string b;
    if (!src.Read(0, kHeaderSize + 4, b) || !IsPhotoshopFile(b)) return false;
    // The colour-mode data follows the 26-byte header and its own 4-byte length, so a colour-mode
    // length of 768 puts the section's length field at 26 + 4 + 768 = 798.
    const std::uint64_t at = kHeaderSize + 4 + std::uint64_t(platform::ByteReader(b).From(kHeaderSize).U32BE());
    if (!src.Read(at, 4, b)) return false;
    l.resources_at = at;
    l.resources_len = platform::ByteReader(b).U32BE();
    // A section whose declared length runs past the end of the source is rejected.
    return l.resources_len <= src.Size() - at - 4;
}

}  // namespace

bool IsPhotoshopFile(std::string_view head) {
    platform::ByteReader r(head);
    const bool signature = r.Text(4) == "8BPS";
    const std::uint16_t version = r.U16BE();
    return r && signature && (version == 1 || version == 2);
}

bool ReadPhotoshopCaption(const ByteSource& src, IptcRecord& record) {
    record.stream.clear();
    record.resources.clear();
    record.envelope.clear();
    record.trailer.clear();
    Layout l;
    if (!ReadLayout(src, l) || !src.Read(l.resources_at + 4, l.resources_len, record.resources)) return false;
    std::string_view r = record.resources;
    std::size_t pos = 0;
    ResourceBlock b;
    // The walk ends at the first bytes that do not parse as a block, or at a block that does not
    // move the position forward.
    while (ResourceAt(r, pos, b) && b.end > pos) {
        platform::ByteReader data = platform::ByteReader(r).From(b.data);
        const std::uint8_t marker = data.U8(), record_number = data.U8();
        if (b.id == kResCaption && data && marker == 0x1C && (record_number == 2 || record_number == 1)) {
            // The stream length is clamped to the bytes held, in case the declared size runs past
            // the section.
            return IptcLoadStream(record, r.substr(b.data, std::min(b.size, r.size() - b.data)));
        }
        pos = b.end;
    }
    return false;
}

bool RewritePhotoshopCaption(std::string_view file, const IptcRecord& record, std::string& out, ErrorOut error) {
    MemorySource src(file);
    Layout l;
    if (!ReadLayout(src, l)) {
        error.Fail(ErrorCode::kDamaged, {}, "the Photoshop file structure is damaged");
        return false;
    }
    IptcRecord r = record;
    r.resources.assign(file.substr(static_cast<std::size_t>(l.resources_at + 4), l.resources_len));
    std::string res;
    // A file with no section gets only a caption block, without the default resources that
    // ResourcesForWriting appends. When there is no caption either, ResourcesForWriting supplies a
    // blank caption and the defaults.
    if (r.resources.empty() && r.HasCaption()) {
        IptcSetVersion2(r.stream);
        res = CaptionResourceBlock(IptcFileStream(r), false);
    } else {
        res = ResourcesForWriting(r);
    }
    // The bytes before the length field are copied unchanged, the new length replaces the old one,
    // and everything after the old section follows as it was.
    out.assign(file.substr(0, static_cast<std::size_t>(l.resources_at)));
    platform::PutU32BE(out, static_cast<std::uint32_t>(res.size()));
    out += res;
    out.append(file.substr(static_cast<std::size_t>(l.resources_at + 4 + l.resources_len)));
    return true;
}

}  // namespace kavio::metadata
