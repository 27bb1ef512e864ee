/*
 * Reads and writes captions kept in a classic Macintosh resource fork. ParseResourceFile turns
 * fork bytes into a ResourceFile, and SerialiseResourceFile lays one back out as header, data area
 * and map. CaptionFromResourceFile fills an IptcRecord from ANPA resources or falls back to TEXT,
 * STR# and ETXT resources. PutCaptionResources stores the record as ANPA and the edit settings as
 * kvT2. ReadMacCaption and WriteMacCaption join these steps to the platform's fork reader and
 * writer.
 */
#include "metadata/mac_resources.h"

#include <algorithm>
#include <cstring>

#include "core/file_types.h"
#include "platform/byte_reader.h"
#include "platform/mac_fork.h"

namespace kavio::metadata {

namespace {

constexpr std::uint32_t kANPA = ResType("ANPA");
constexpr std::uint32_t kTEXT = ResType("TEXT");
constexpr std::uint32_t kSTRList = ResType("STR#");
constexpr std::uint32_t kETXT = ResType("ETXT");
constexpr std::uint32_t kKvT2 = ResType("kvT2");
// The fixed map header, as SerialiseResourceFile writes it: a 16-byte copy of the file header, a
// 4-byte next map handle, a 2-byte file reference, 2 attribute bytes, then 2-byte type list and
// name list offsets, 16+4+2+2+2+2 = 28.
constexpr std::size_t kMapHeader = 28;
constexpr std::size_t kDataStart = 256;  // resource data conventionally starts here
// One reference: id 2, name offset 2, attributes 1, data offset 3, handle 4, so 12 bytes.
constexpr std::size_t kRefSize = 12;

// A half-open byte range [begin, end).
struct Span {
    std::size_t begin, end;
};
// Whether any two of the ranges share a byte.
bool Overlapping(std::vector<Span>& spans) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].begin < spans[i - 1].end) return true;
    return false;
}

struct KeyField {
    std::string_view key;
    int dataset;
};
// Keys of the key=value caption text, in the order the stream gets them.
constexpr KeyField kKeyFields[] = {
    {"objectName=", 5},      {"category=", 15},  {"suppCategory=", 20}, {"createDate=", 30},
    {"createTime=", 35},     {"byline=", 80},    {"city=", 90},         {"countryName=", 101},
    {"origReference=", 103}, {"headLine=", 105}, {"credit=", 110},      {"captionWriter=", 122},
};

// Builds an IPTC stream from TEXT 5000, as the caption, and from the key=value lines of TEXT 5004.
// Each value becomes 1C 02, the dataset number, a big-endian length capped at 0x7FFF, then the
// value cut to that length; city=Paris gives 1C 02 5A 00 05 Paris. Empty values are skipped.
std::string CombineTextResources(const ResourceFile& file, bool picture_file) {
    const MacResource* caption = file.Find(kTEXT, 5000);
    std::string stream(kIptcVersionDataset);
    auto add = [&](int dataset, std::string_view value) {
        if (value.empty()) return;
        std::string ds = "\x1C\x02";
        ds.push_back(static_cast<char>(dataset));
        platform::PutU16BE(ds, static_cast<std::uint16_t>(std::min<std::size_t>(value.size(), 0x7FFF)));
        ds.append(value.substr(0, 0x7FFF));
        stream += ds;
    };
    if (caption)
        add(120, std::string_view(caption->data).substr(0, picture_file ? kPictureTextLimit : std::string_view::npos));
    if (const MacResource* kv = file.Find(kTEXT, 5004)) {
        std::string_view text = kv->data;
        // The outer loop runs over the table, so the stream follows kKeyFields order rather than
        // the text's, and only the first line with a key counts. Lines split at CR or LF, so a
        // CRLF pair yields an empty line that matches nothing.
        for (const KeyField& k : kKeyFields) {
            std::size_t pos = 0;
            while (pos < text.size()) {
                std::size_t eol = text.find_first_of("\r\n", pos);
                std::string_view line =
                    text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
                if (line.starts_with(k.key)) {
                    std::string_view value = line.substr(k.key.size());
                    while (!value.empty() && static_cast<unsigned char>(value.back()) <= ' ') value.remove_suffix(1);
                    add(k.dataset, value);
                    break;
                }
                if (eol == std::string_view::npos) break;
                pos = eol + 1;
            }
        }
    }
    // Empty when only the version dataset was written, which callers read as no text caption.
    return stream.size() > kIptcVersionDataset.size() ? stream : std::string();
}

void PutLE32(std::string& s, std::uint32_t v) { platform::PutU32LE(s, v); }
// The double's bits are copied unchanged and stored little-endian.
void PutLEDouble(std::string& s, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    platform::PutU64LE(s, bits);
}
double GetLEDouble(platform::ByteReader& r) {
    const std::uint64_t bits = r.U64LE();
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

}  // namespace

// Returns the first resource of the type in list order, whatever its id.
const MacResource* ResourceFile::First(std::uint32_t type) const {
    for (const MacResource& r : resources)
        if (r.type == type) return &r;
    return nullptr;
}
MacResource* ResourceFile::First(std::uint32_t type) {
    for (MacResource& r : resources)
        if (r.type == type) return &r;
    return nullptr;
}
const MacResource* ResourceFile::Find(std::uint32_t type, std::int16_t id) const {
    for (const MacResource& r : resources)
        if (r.type == type && r.id == id) return &r;
    return nullptr;
}

// The header holds four big-endian words: data offset, map offset, data length, map length. out is
// cleared first and filled only at the end, so every false return leaves it empty.
bool ParseResourceFile(std::string_view bytes, ResourceFile& out) {
    out = {};
    platform::ByteReader head(bytes);
    const std::uint32_t data_off = head.U32BE(), map_off = head.U32BE();
    const std::uint32_t data_len = head.U32BE(), map_len = head.U32BE();
    const platform::ByteReader data = head.At(data_off, data_len);
    platform::ByteReader map = head.At(map_off, map_len);
    // Rejects the fork when the header or either region could not be read, or when the map is too
    // short for its fixed header.
    if (!head || !data || !map || map_len < kMapHeader) return false;
    // Offset 22 of the map is the attribute word, after the header copy, next map handle and file
    // reference.
    map.Seek(22);
    out.map_attributes = map.U16BE();
    const std::size_t type_list = map.U16BE(), name_list = map.U16BE();
    platform::ByteReader types = map.From(type_list);
    // The type count is stored less one; adding one and masking makes 0xFFFF mean zero types.
    const std::size_t type_count = (types.U16BE() + 1u) & 0xFFFF;

    // Every reference copies its data, so references that share map entries or
    // data would let a small fork cost memory without end: each type's list,
    // and each resource's data, must have bytes of its own.
    struct TypeEntry {
        std::uint32_t type;
        std::size_t refs, count;
    };
    std::vector<TypeEntry> entries;
    // Each type entry takes 8 bytes, so the reservation never exceeds what the type list could
    // hold, whatever count it claims.
    entries.reserve(std::min<std::size_t>(type_count, types.remaining() / 8));
    std::vector<Span> lists;
    for (std::size_t i = 0; i < type_count; ++i) {
        const std::uint32_t type = types.U32BE();
        const std::size_t count = types.U16BE() + std::size_t(1);
        // Reference list offsets count from the start of the type list.
        const std::size_t refs = type_list + types.U16BE();
        if (!types || !map.At(refs, count * kRefSize)) return false;
        entries.push_back({type, refs, count});
        lists.push_back({refs, refs + count * kRefSize});
    }
    // This sorts lists but not entries, so the references are still read in type-list order.
    if (Overlapping(lists)) return false;

    struct Ref {
        std::uint32_t type;
        std::int16_t id;
        std::uint8_t attributes;
        std::uint16_t name;
        std::size_t data, length;  // after the length word
    };
    std::vector<Ref> refs;
    std::vector<Span> used;
    std::size_t total = 0;
    for (const Span& l : lists) total += (l.end - l.begin) / kRefSize;
    refs.reserve(total);
    used.reserve(total);
    for (const TypeEntry& t : entries) {
        platform::ByteReader r = map.At(t.refs, t.count * kRefSize);
        for (std::size_t j = 0; j < t.count; ++j) {
            Ref ref{t.type, static_cast<std::int16_t>(r.U16BE()), 0, 0, 0, 0};
            ref.name = r.U16BE();
            ref.attributes = r.U8();
            // A 24-bit offset into the data area, where a 4-byte length word precedes each
            // resource's bytes.
            const std::size_t off = r.U24BE();
            r.Skip(4);  // handle, unused on disk
            platform::ByteReader body = data.From(off);
            ref.length = body.U32BE();
            ref.data = off + 4;
            if (!r || !body || !body.Has(ref.length)) return false;
            used.push_back({off, ref.data + ref.length});
            refs.push_back(ref);
        }
    }
    // The spans include the length word, so two references pointing at the same data are refused.
    if (Overlapping(used)) return false;

    // Names may be shared, but together they never hold more than the map.
    std::size_t name_bytes = 0;
    out.resources.reserve(refs.size());
    for (const Ref& ref : refs) {
        MacResource res;
        res.type = ref.type;
        res.id = ref.id;
        res.attributes = ref.attributes;
        res.data.assign(data.At(ref.data, ref.length).Rest());
        // 0xFFFF marks a reference without a name. Shared names are allowed, but the running total
        // must stay within map_len, so sharing cannot multiply the memory used.
        if (ref.name != 0xFFFF) {
            platform::ByteReader n = map.From(name_list + std::size_t(ref.name));
            const std::size_t length = n.U8();
            res.name = std::string(n.Text(length));
            name_bytes += 1 + length;
            if (!n || name_bytes > map_len) {
                out = {};
                return false;
            }
        }
        out.resources.push_back(std::move(res));
    }
    return true;
}

// Writes the header at 0, pads with zeros to kDataStart, then the data and the map. Types follow
// the order in which they first appear, resources keep file order within a type. Returns nullopt
// when a count, offset or length would not fit its field.
std::optional<std::string> SerialiseResourceFile(const ResourceFile& file) {
    std::vector<std::uint32_t> types;
    for (const MacResource& r : file.resources)
        if (std::find(types.begin(), types.end(), r.type) == types.end()) types.push_back(r.type);
    // The type count is stored less one in 16 bits, with 0xFFFF meaning none.
    if (types.size() > 0xFFFF) return std::nullopt;

    std::string data, names, reflists;
    std::string typelist;
    platform::PutU16BE(typelist, static_cast<std::uint16_t>(types.size() - 1));  // 0xFFFF for none
    // Reference list offsets count from the type list start, which begins with the 2-byte count;
    // with 3 types the first list starts at 2 + 3*8 = 26.
    const std::size_t reflist_base = 2 + types.size() * 8;
    for (std::uint32_t t : types) {
        std::size_t count = 0;
        const std::size_t ref_start = reflist_base + reflists.size();
        for (const MacResource& r : file.resources) {
            if (r.type != t) continue;
            ++count;
            platform::PutU16BE(reflists, static_cast<std::uint16_t>(r.id));
            if (r.name) {
                // Name offsets have 16 bits (0xFFFF is "no name") and names one length byte.
                if (names.size() >= 0xFFFF || r.name->size() > 255) return std::nullopt;
                platform::PutU16BE(reflists, static_cast<std::uint16_t>(names.size()));
                names.push_back(static_cast<char>(r.name->size()));
                names += *r.name;
            } else {
                platform::PutU16BE(reflists, 0xFFFF);
            }
            // Data offsets have 24 bits and data lengths 32.
            if (data.size() > 0xFFFFFF || r.data.size() > 0xFFFFFFFFu - 4) return std::nullopt;
            platform::PutU8(reflists, r.attributes);
            platform::PutU24BE(reflists, static_cast<std::uint32_t>(data.size()));
            platform::PutU32BE(reflists, 0);  // handle, unused on disk
            platform::PutU32BE(data, static_cast<std::uint32_t>(r.data.size()));
            data += r.data;
        }
        // Counts are stored less one, so up to 0x10000 fit; the list offset has 16 bits.
        if (count > 0x10000 || ref_start > 0xFFFF) return std::nullopt;
        platform::PutU32BE(typelist, t);
        platform::PutU16BE(typelist, static_cast<std::uint16_t>(count - 1));
        platform::PutU16BE(typelist, static_cast<std::uint16_t>(ref_start));
    }
    // Offsets from the map start: 28 header bytes, type list, reference lists, then names.
    const std::size_t name_list = kMapHeader + typelist.size() + reflists.size();
    const std::size_t map_size = name_list + names.size();
    if (name_list > 0xFFFF || kDataStart + data.size() + map_size > 0xFFFFFFFFu) return std::nullopt;

    std::string header;
    platform::PutU32BE(header, static_cast<std::uint32_t>(kDataStart));
    platform::PutU32BE(header, static_cast<std::uint32_t>(kDataStart + data.size()));
    platform::PutU32BE(header, static_cast<std::uint32_t>(data.size()));
    platform::PutU32BE(header, static_cast<std::uint32_t>(map_size));
    std::string out = header;
    out.resize(kDataStart, '\0');
    out += data;
    out += header;               // the map starts with a copy of the header
    platform::PutU32BE(out, 0);  // next map handle
    platform::PutU16BE(out, 0);  // file reference
    platform::PutU16BE(out, file.map_attributes);
    platform::PutU16BE(out, static_cast<std::uint16_t>(kMapHeader));
    platform::PutU16BE(out, static_cast<std::uint16_t>(name_list));
    out += typelist;
    out += reflists;
    out += names;
    return out;
}

// Outside the thumbnail reader the largest ANPA resource is used, with the combined TEXT resources
// only when it is absent or fails to load. The thumbnail reader loads the first ANPA and then
// fills a missing caption or missing keywords from the first TEXT or STR#, adding any ETXT.
bool CaptionFromResourceFile(const ResourceFile& file, IptcRecord& record, bool thumbnail_reader, bool picture_file) {
    record.stream.clear();
    if (!thumbnail_reader) {
        const MacResource* largest = nullptr;
        for (const MacResource& r : file.resources)
            if (r.type == kANPA && (!largest || r.data.size() > largest->data.size())) largest = &r;
        if (largest && IptcLoadStream(record, largest->data)) return true;
        std::string combined = CombineTextResources(file, picture_file);
        return !combined.empty() && IptcLoadStream(record, combined);
    }
    if (const MacResource* anpa = file.First(kANPA)) IptcLoadStream(record, anpa->data);
    if (!IptcGetField(record, kIptcCaption))
        if (const MacResource* text = file.First(kTEXT)) {
            std::string_view value = text->data;
            // Only TEXT 5000 is shortened for picture files; any other TEXT id is taken whole.
            if (picture_file && text->id == 5000) value = value.substr(0, kPictureTextLimit);
            IptcAddValue(record, kIptcCaption, value);
        }
    if (IptcCountValues(record, kIptcKeywords) == 0) {
        if (const MacResource* list = file.First(kSTRList); list && list->data.size() >= 2) {
            platform::ByteReader d(list->data);
            const std::size_t n = d.U16BE();
            // A count outside 1..128 reads just one string: n = 0 or n = 200 gives one keyword.
            const std::size_t take = (n >= 1 && n <= 128) ? n : 1;
            for (std::size_t i = 0; i < take; ++i) {
                const std::size_t len = d.U8();
                const std::string_view keyword = d.Text(len);
                // Stops at the first string that runs past the data; keywords already read are
                // kept.
                if (!d) break;
                IptcAddValue(record, kIptcKeywords, keyword);
            }
        }
    }
    if (const MacResource* etxt = file.First(kETXT)) IptcAddValue(record, kIptcMovieUserData, etxt->data);
    return record.HasCaption();
}

// 64 bytes: width, height and channels as little-endian 32-bit words, 4 zero bytes, then six
// little-endian doubles from the fixed-point fields; resolution_milli 72000 is stored as 72.0.
std::string EncodeImageInfo64(const EditSettings& s) {
    std::string out;
    PutLE32(out, static_cast<std::uint32_t>(s.width));
    PutLE32(out, static_cast<std::uint32_t>(s.height));
    PutLE32(out, static_cast<std::uint32_t>(s.channels));
    PutLE32(out, 0);
    PutLEDouble(out, s.resolution_milli / 1000.0);
    PutLEDouble(out, s.rotation_centi / 100.0);
    PutLEDouble(out, s.crop_left / 1000.0);
    PutLEDouble(out, s.crop_top / 1000.0);
    PutLEDouble(out, s.crop_right / 1000.0);
    PutLEDouble(out, s.crop_bottom / 1000.0);
    return out;
}

// Width, height and channels are assigned before the check, so a false return can still have
// changed them. Zero width is accepted, zero height or channels is not.
bool DecodeImageInfo64(std::string_view b, EditSettings& s) {
    if (b.size() < 64) return false;
    platform::ByteReader r(b);
    s.width = static_cast<std::int32_t>(r.U32LE());
    s.height = static_cast<std::int32_t>(r.U32LE());
    s.channels = static_cast<std::int32_t>(r.U32LE());
    if (s.height == 0 || s.channels == 0) return false;
    r.Skip(4);
    auto fixed = [&](double scale) {
        double v = GetLEDouble(r) * scale;
        // The cast truncates toward zero: 1.9995 * 1000 = 1999.5 gives 1999.
        if (!(v > -2e9 && v < 2e9)) return 0;  // NaN and overflow read as 0
        return static_cast<std::int32_t>(v);
    };
    s.resolution_milli = fixed(1000);
    s.rotation_centi = fixed(100);
    s.crop_left = fixed(1000);
    s.crop_top = fixed(1000);
    s.crop_right = fixed(1000);
    s.crop_bottom = fixed(1000);
    return true;
}

// An existing resource of the type keeps its id and name and only gets new data. A new one takes
// id 10000 when settings are given, else 256, and an empty name, so it is written with a
// zero-length name instead of 0xFFFF. Without a caption any ANPA resource is left as it was.
void PutCaptionResources(ResourceFile& file, const IptcRecord& record, const EditSettings* settings) {
    std::int16_t new_id = settings ? 10000 : 256;
    auto put = [&](std::uint32_t type, std::string data) {
        if (MacResource* r = file.First(type)) {
            r->data = std::move(data);
            return;
        }
        MacResource r;
        r.type = type;
        r.id = new_id;
        r.name = std::string();
        r.data = std::move(data);
        file.resources.push_back(std::move(r));
    };
    if (settings) put(kKvT2, EncodeImageInfo64(*settings));
    if (record.HasCaption()) put(kANPA, IptcFileStream(record));
}

bool ReadMacCaption(const std::string& path, IptcRecord& record) {
    std::string fork;
    ResourceFile file;
    if (!platform::ReadResourceFork(path, fork) || !ParseResourceFile(fork, file)) return false;
    // A PICT file limits the TEXT 5000 caption to kPictureTextLimit.
    return CaptionFromResourceFile(file, record, false, core::TypeFromPath(path) == core::MakeFileType("PICT"));
}

// A fork that cannot be read or is empty starts as an empty resource file. Only a fork that exists
// but fails to parse is refused. Serialising before writing means an oversized result fails before
// the fork is touched.
bool WriteMacCaption(const std::string& path, const IptcRecord& record, const EditSettings* settings, ErrorOut error) {
    std::string fork;
    ResourceFile file;
    if (platform::ReadResourceFork(path, fork) && !fork.empty() && !ParseResourceFile(fork, file)) {
        error.Fail(ErrorCode::kDamaged, path, "the resource fork is damaged; it was left unchanged");
        return false;
    }
    PutCaptionResources(file, record, settings);
    const std::optional<std::string> bytes = SerialiseResourceFile(file);
    if (!bytes) {
        error.Fail(ErrorCode::kTooLarge, path,
                   "the resource fork would grow beyond what a resource file can hold; it was left unchanged");
        return false;
    }
    if (!platform::WriteResourceFork(path, *bytes)) {
        error.FailErrno(ErrorCode::kWrite, path);
        return false;
    }
    return true;
}

}  // namespace kavio::metadata
