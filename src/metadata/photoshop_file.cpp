#include "metadata/photoshop_file.h"

#include "metadata/byte_order.h"
#include "metadata/photoshop_resources.h"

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
    std::uint64_t at = kHeaderSize + 4 + std::uint64_t(Get32BE(b, kHeaderSize));
    if (!src.Read(at, 4, b)) return false;
    l.resources_at = at;
    l.resources_len = Get32BE(b, 0);
    return l.resources_len <= src.Size() - at - 4;
}

}  // namespace

bool IsPhotoshopFile(std::string_view head) {
    return head.size() >= 6 && head.substr(0, 4) == "8BPS" && Byte(head, 4) == 0 && (Byte(head, 5) == 1 || Byte(head, 5) == 2);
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
    while (ResourceAt(r, pos, b) && b.end > pos) {
        if (b.id == kResCaption && b.data + 2 <= r.size() && Byte(r, b.data) == 0x1C &&
            (Byte(r, b.data + 1) == 2 || Byte(r, b.data + 1) == 1)) {
            return IptcLoadStream(record, r.substr(b.data, std::min(b.size, r.size() - b.data)));
        }
        pos = b.end;
    }
    return false;
}

bool RewritePhotoshopCaption(std::string_view file, const IptcRecord& record, std::string& out, std::string* error) {
    MemorySource src(file);
    Layout l;
    if (!ReadLayout(src, l)) {
        if (error) *error = "the Photoshop file structure is damaged";
        return false;
    }
    IptcRecord r = record;
    r.resources.assign(file.substr(static_cast<std::size_t>(l.resources_at + 4), l.resources_len));
    std::string res;
    if (r.resources.empty() && r.HasCaption()) {
        IptcSetVersion2(r.stream);
        res = CaptionResourceBlock(IptcFileStream(r), false);
    } else {
        res = ResourcesForWriting(r);
    }
    out.assign(file.substr(0, static_cast<std::size_t>(l.resources_at)));
    Put32BE(out, static_cast<std::uint32_t>(res.size()));
    out += res;
    out.append(file.substr(static_cast<std::size_t>(l.resources_at + 4 + l.resources_len)));
    return true;
}

}  // namespace kavio::metadata
