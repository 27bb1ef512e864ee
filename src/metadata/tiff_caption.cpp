/*
 * Finds and replaces the caption data held in the first IFD of a TIFF file. ReadIfd0 parses the
 * header and the first IFD into entries that keep their 12 raw bytes; ReadTiffCaption takes the
 * caption from the IPTC tag, from the Photoshop resources tag, or, when neither gives one, from
 * the fixed-slot legacy record at the offset in tag 33579. RewriteTiffCaption keeps the old bytes,
 * trimming a tail that matches its own layout, appends new caption data and a rebuilt first IFD,
 * and then points the header at that IFD. EncodeLegacyRecord and DecodeLegacyRecord map chosen
 * datasets to 34-byte slots and a caption area.
 */
#include "metadata/tiff_caption.h"

#include <algorithm>
#include <vector>

#include "metadata/exif.h"
#include "metadata/photoshop_resources.h"
#include "platform/byte_reader.h"

namespace kavio::metadata {

namespace {

// An IFD claiming more entries than this is treated as unreadable rather than read at up to 65535
// × 12 bytes.
constexpr std::size_t kMaxEntries = 4096;
constexpr std::uint16_t kTypeByte = 1;
constexpr std::uint16_t kTypeLong = 4;

struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    // Kept whole so that entries carried over are copied byte for byte; bytes 8 to 11 are the
    // value word.
    std::string raw;  // the 12 stored bytes
};

struct Ifd {
    bool big = false;
    std::uint32_t offset = 0;
    std::vector<Entry> entries;
    // The next-IFD offset, written unchanged at the end of the rebuilt IFD.
    std::uint32_t next = 0;
};

bool ReadIfd0(const ByteSource& src, Ifd& ifd) {
    std::string b;
    if (!src.Read(0, 8, b) || !IsTiff(b)) return false;
    // "MM" marks big-endian byte order; IsTiff has already checked the four magic bytes.
    ifd.big = b[0] == 'M';
    ifd.offset = platform::ByteReader(b, ifd.big).From(4).U32();
    if (!src.Read(ifd.offset, 2, b)) return false;
    const std::size_t n = platform::ByteReader(b, ifd.big).U16();
    // One read covers n entries of 12 bytes plus the 4-byte next-IFD offset; zero entries also
    // fail.
    if (n == 0 || n > kMaxEntries || !src.Read(ifd.offset + 2, n * 12 + 4, b)) return false;
    platform::ByteReader r(b, ifd.big);
    for (std::size_t i = 0; i < n; ++i) {
        Entry e;
        platform::ByteReader fields = r.Sub(12);
        e.raw.assign(platform::AsText(fields.bytes()));
        e.tag = fields.U16();
        e.type = fields.U16();
        e.count = fields.U32();
        ifd.entries.push_back(std::move(e));
    }
    ifd.next = r.U32();
    return r.ok();
}

// The last four bytes of an entry: its value, or the offset of its values.
std::uint32_t ValueWord(const Ifd& ifd, const Entry& e) { return platform::ByteReader(e.raw, ifd.big).From(8).U32(); }

// The value bytes of an entry, bounded by the file.
bool EntryData(const ByteSource& src, const Ifd& ifd, const Entry& e, std::string& out) {
    // Done in 64 bits so type size times count cannot wrap; values of up to 4 bytes lie inside the
    // entry, larger ones at the offset in the value word.
    std::uint64_t size = std::uint64_t(ExifTypeSize(e.type)) * e.count;
    if (size == 0 || size > src.Size()) return false;
    if (size <= 4) {
        out = e.raw.substr(8, static_cast<std::size_t>(size));
        return true;
    }
    return src.Read(ValueWord(ifd, e), static_cast<std::size_t>(size), out);
}

// Tag 34377 holding an IPTC dataset stream instead of resource blocks.
bool IsRawIptc(std::string_view data) { return !data.empty() && data[0] == '\x1C'; }

// Whether every entry of the IFD can be carried over as it is: a known type
// and values inside the file. Readers give up on an IFD whose entries make no
// sense, so such a file is not rewritten.
bool SoundIfd(const Ifd& ifd, std::uint64_t file_size) {
    for (const Entry& e : ifd.entries) {
        std::uint64_t size = std::uint64_t(ExifTypeSize(e.type)) * e.count;
        // An unknown type (size 0) or values reaching past the file end make the IFD unsound.
        if (ExifTypeSize(e.type) == 0) return false;
        if (size > 4 && std::uint64_t(ValueWord(ifd, e)) + size > file_size) return false;
    }
    return true;
}

std::uint32_t EntryNumber(const Ifd& ifd, const Entry& e) {
    platform::ByteReader value = platform::ByteReader(e.raw, ifd.big).From(8);
    // Type 3 is the 16-bit TIFF SHORT, read from the start of the value field; every other type is
    // read as 32 bits.
    return e.type == 3 ? value.U16() : value.U32();
}

struct LegacyField {
    std::size_t offset;
    int dataset;
    std::size_t read_chars;
};
// Slots of the legacy record and how many characters each dataset takes back.
constexpr LegacyField kLegacyFields[] = {
    {512, 115, 32}, {546, 90, 32}, {580, 55, 8},   {614, 110, 32}, {648, 15, 3},
    {682, 5, 33},   {716, 80, 32}, {750, 122, 32}, {784, 103, 32}, {818, 40, 33},
};
// The caption area runs from 1024 for up to 2048 bytes, ending exactly at the 3072-byte record
// size.
constexpr std::size_t kLegacyCaption = 1024;
constexpr std::size_t kLegacyCaptionMax = 2048;

bool AllBlank(std::string_view s) {
    // The encoder pads slots with spaces and the record may be NUL-filled, so both count as empty.
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\0'; });
}

std::string Cut(std::string_view s) {
    // No NUL keeps the whole slice, as find returns npos.
    std::size_t nul = s.find('\0');
    return std::string(s.substr(0, nul));
}

}  // namespace

bool IsTiff(std::string_view head) {
    return head.size() >= 4 &&
           (head.substr(0, 4) == std::string_view("II*\0", 4) || head.substr(0, 4) == std::string_view("MM\0*", 4));
}

bool ReadTiffCaption(const ByteSource& src, IptcRecord& record) {
    // Cleared first so a failed read leaves none of an earlier record's parts behind.
    record.stream.clear();
    record.resources.clear();
    record.envelope.clear();
    record.trailer.clear();
    Ifd ifd;
    if (!ReadIfd0(src, ifd)) return false;
    std::optional<std::uint32_t> legacy;
    for (const Entry& e : ifd.entries) {
        std::string data;
        if (e.tag == kTagIptc && EntryData(src, ifd, e, data)) IptcLoadStream(record, data);
        if (e.tag == kTagPhotoshop && EntryData(src, ifd, e, data)) {
            // Some writers store the bare IPTC stream in this tag.
            if (IsRawIptc(data)) {
                // A bare stream in the resources tag is used only when no earlier entry already
                // gave a caption.
                if (!record.HasCaption()) IptcLoadStream(record, data);
            } else {
                record.resources = std::move(data);
            }
        }
        if (e.tag == kTagLegacyOffset && (e.type == 3 || e.type == 4) && e.count == 1) legacy = EntryNumber(ifd, e);
    }
    if (!record.HasCaption() && !record.resources.empty()) CaptionFromResources(record);
    if (!record.HasCaption() && record.resources.empty() && legacy) {
        // The record starts 128 bytes past the stored offset, matching the 128-byte prefix of
        // LegacyCaptionArea; the read is cut at the file end, and DecodeLegacyRecord ignores fewer
        // than 1024 bytes.
        std::uint64_t at = std::uint64_t(*legacy) + 128;
        if (at < src.Size()) {
            std::string bytes;
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kLegacyRecordSize, src.Size() - at));
            if (src.Read(at, n, bytes)) DecodeLegacyRecord(bytes, record);
        }
    }
    return record.HasCaption();
}

std::string EncodeLegacyRecord(const IptcRecord& record) {
    std::string out(kLegacyRecordSize, '\0');
    // Bytes 0 to 1023 are spaces carrying a five-byte marker and the slots; the caption area from
    // 1024 on stays NUL-filled.
    std::fill(out.begin(), out.begin() + kLegacyCaption, ' ');
    out.replace(0, 5, "Kavio");
    for (const LegacyField& f : kLegacyFields) {
        std::string value = IptcGetField(record, f.dataset).value_or("");
        // Pads with spaces or cuts to 33 bytes, and byte 34 is a CR, so slots repeat every 34
        // bytes: 512 to 544, CR at 545, next slot at 546.
        value.resize(33, ' ');
        out.replace(f.offset, 33, value);
        out[f.offset + 33] = '\r';
    }
    std::string caption = IptcGetField(record, kIptcCaption).value_or("");
    if (caption.size() > kLegacyCaptionMax) caption.resize(kLegacyCaptionMax);
    out.replace(kLegacyCaption, caption.size(), caption);
    return out;
}

std::string LegacyCaptionArea(const IptcRecord& record) {
    std::string legacy = EncodeLegacyRecord(record);
    std::string area(128, ' ');
    // The 34 bytes at 512 are the dataset 115 slot with its CR; the rest of the 128-byte area
    // stays spaces.
    area.replace(0, 34, legacy.substr(512, 34));
    return area + legacy;
}

void DecodeLegacyRecord(std::string_view b, IptcRecord& record) {
    if (b.size() < kLegacyCaption) return;
    // The record is cleared only once the bytes are long enough to hold a caption area.
    IptcClear(record);
    IptcAddValue(record, kIptcCaption, Cut(b.substr(kLegacyCaption, kLegacyCaptionMax)));
    auto slot = [&](std::size_t offset, std::size_t chars) { return Cut(b.substr(offset, chars)); };
    // Sets the order in which datasets are added; 55 is left out, so its slot at 580 is handled
    // only by the date step below.
    const int order[] = {122, 80, 110, 115, 90, 103, 40, 5, 15};
    for (int dataset : order) {
        for (const LegacyField& f : kLegacyFields) {
            if (f.dataset != dataset) continue;
            std::size_t chars = dataset == 15 ? 3 : f.read_chars;
            std::string v = slot(f.offset, chars);
            if (!AllBlank(v)) IptcAddValue(record, dataset, v);
        }
    }
    // The dataset 5 slot is added a second time as a keyword, and the date slot fills both
    // datasets 30 and 55.
    std::string keywords = slot(682, 33);
    if (!AllBlank(keywords)) IptcAddValue(record, kIptcKeywords, keywords);
    std::string date = slot(580, 8);
    if (!AllBlank(date)) {
        IptcAddValue(record, 30, date);
        IptcAddValue(record, 55, date);
    }
}

bool RewriteTiffCaption(std::string_view tiff, const IptcRecord& record, std::string& out, ErrorOut error) {
    MemorySource src(tiff);
    Ifd ifd;
    // Unknown types or values outside the file are refused before anything is built, so no
    // half-valid IFD is carried over.
    if (!ReadIfd0(src, ifd) || !SoundIfd(ifd, tiff.size())) {
        error.Fail(ErrorCode::kDamaged, {}, "the TIFF structure is damaged");
        return false;
    }
    // The entries keep the file's order, also where it is not sorted; the
    // caption tags are added in front of the first higher tag.
    std::vector<Entry> entries;
    IptcRecord rec = record;
    for (const Entry& e : ifd.entries) {
        // A record without kept resources must not cost the file its own; a
        // bare IPTC stream in the resources tag is the caption, written anew.
        std::string data;
        // The file's own resource blocks are kept only when the record brings none and the tag
        // does not hold a bare IPTC stream; both caption tags are then left out of the list and
        // rebuilt below.
        if (e.tag == kTagPhotoshop && rec.resources.empty() && EntryData(src, ifd, e, data) && !IsRawIptc(data))
            rec.resources = std::move(data);
        if (e.tag != kTagIptc && e.tag != kTagPhotoshop) entries.push_back(e);
    }

    // A first IFD at the very end, preceded only by its caption data (what
    // this writer leaves), is cut off and written again, so files do not grow
    // with every save.
    std::size_t keep = tiff.size();
    // The end of the IFD is offset + 2 + 12n + 4. Photoshop is tested before IPTC because this
    // writer places IPTC data, then resources, then the IFD: resources at 1000 of 50 bytes end
    // aligned at 1052 = IFD start, so start becomes 1000; IPTC at 900 of 100 bytes then moves it
    // to 900.
    std::uint64_t ifd_end = std::uint64_t(ifd.offset) + 2 + 12 * ifd.entries.size() + 4;
    if (ifd_end == tiff.size()) {
        std::uint64_t start = ifd.offset;
        for (std::uint16_t tag : {kTagPhotoshop, kTagIptc}) {
            for (const Entry& e : ifd.entries) {
                std::uint64_t size = std::uint64_t(ExifTypeSize(e.type)) * e.count;
                if (e.tag != tag || size <= 4) continue;
                std::uint64_t at = ValueWord(ifd, e);
                if (at < start && ((at + size + 3) & ~std::uint64_t(3)) == start) start = at;
            }
        }
        keep = static_cast<std::size_t>(start);
    }
    out.assign(tiff.substr(0, keep));
    auto align = [&](std::size_t to) {
        while (out.size() % to) out.push_back('\0');
    };
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        Entry e;
        e.tag = tag;
        e.type = type;
        e.count = count;
        platform::PutU16(e.raw, tag, ifd.big);
        platform::PutU16(e.raw, type, ifd.big);
        platform::PutU32(e.raw, count, ifd.big);
        platform::PutU32(e.raw, value, ifd.big);
        // Inserting before the first higher tag keeps the rest of the entries in their old order
        // even when it is unsorted.
        auto at = std::find_if(entries.begin(), entries.end(), [&](const Entry& x) { return x.tag > tag; });
        entries.insert(at, std::move(e));
    };
    // New tag data and the new IFD start on 4-byte boundaries.
    align(4);
    if (rec.HasCaption()) {
        std::string iptc = IptcFileStream(rec);
        while (iptc.size() % 4) iptc.push_back('\0');
        std::uint32_t at = static_cast<std::uint32_t>(out.size());
        out += iptc;
        // The stream is padded to whole 32-bit words and stored as LONG with count size / 4.
        entry(kTagIptc, kTypeLong, static_cast<std::uint32_t>(iptc.size() / 4), at);
    }
    if (!rec.resources.empty()) {
        std::string res = ResourcesForWriting(rec);
        std::uint32_t at = static_cast<std::uint32_t>(out.size());
        out += res;
        align(4);
        // Stored as BYTE with its exact length; the alignment padding after it is not counted.
        entry(kTagPhotoshop, kTypeByte, static_cast<std::uint32_t>(res.size()), at);
    }
    std::uint32_t ifd_at = static_cast<std::uint32_t>(out.size());
    platform::PutU16(out, static_cast<std::uint16_t>(entries.size()), ifd.big);
    for (const Entry& e : entries) out += e.raw;
    platform::PutU32(out, ifd.next, ifd.big);
    // Checked only after the whole output is built; on failure the header has not been repointed.
    if (out.size() > 0xFFFFFFF0u) {
        error.Fail(ErrorCode::kTooLarge, {}, "the TIFF file would exceed 4 GB");
        return false;
    }
    // The header's offset at byte 4 is changed last; the old IFD stays in the kept bytes but is no
    // longer referenced.
    platform::SetU32(out, 4, ifd_at, ifd.big);
    return true;
}

}  // namespace kavio::metadata
