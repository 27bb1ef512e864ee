#include "metadata/mac_resources.h"

#include <algorithm>
#include <cstring>

#include "browse/file_types.h"
#include "metadata/byte_order.h"
#include "platform/mac_fork.h"

namespace kavio::metadata {

namespace {

constexpr std::uint32_t kANPA = ResType("ANPA");
constexpr std::uint32_t kTEXT = ResType("TEXT");
constexpr std::uint32_t kSTRList = ResType("STR#");
constexpr std::uint32_t kETXT = ResType("ETXT");
constexpr std::uint32_t kKvT2 = ResType("kvT2");
constexpr std::size_t kMapHeader = 28;
constexpr std::size_t kDataStart = 256;  // resource data conventionally starts here

struct KeyField {
    std::string_view key;
    int dataset;
};
// Keys of the key=value caption text, in the order the stream gets them.
constexpr KeyField kKeyFields[] = {
    {"objectName=", 5},  {"category=", 15},     {"suppCategory=", 20},  {"createDate=", 30},
    {"createTime=", 35}, {"byline=", 80},       {"city=", 90},          {"countryName=", 101},
    {"origReference=", 103}, {"headLine=", 105}, {"credit=", 110},      {"captionWriter=", 122},
};

std::string CombineTextResources(const ResourceFile& file, bool picture_file) {
    const MacResource* caption = file.Find(kTEXT, 5000);
    std::string stream(kIptcVersionDataset);
    auto add = [&](int dataset, std::string_view value) {
        if (value.empty()) return;
        std::string ds = "\x1C\x02";
        ds.push_back(static_cast<char>(dataset));
        Put16BE(ds, static_cast<std::uint16_t>(std::min<std::size_t>(value.size(), 0x7FFF)));
        ds.append(value.substr(0, 0x7FFF));
        stream += ds;
    };
    if (caption) add(120, std::string_view(caption->data).substr(0, picture_file ? kPictureTextLimit : std::string_view::npos));
    if (const MacResource* kv = file.Find(kTEXT, 5004)) {
        std::string_view text = kv->data;
        for (const KeyField& k : kKeyFields) {
            std::size_t pos = 0;
            while (pos < text.size()) {
                std::size_t eol = text.find_first_of("\r\n", pos);
                std::string_view line = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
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
    return stream.size() > kIptcVersionDataset.size() ? stream : std::string();
}

void PutLE32(std::string& s, std::uint32_t v) { Put32(s, v, false); }
void PutLEDouble(std::string& s, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(bits >> (8 * i)));
}
double GetLEDouble(std::string_view s, std::size_t i) {
    std::uint64_t bits = 0;
    for (int k = 7; k >= 0; --k) bits = (bits << 8) | Byte(s, i + k);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

}  // namespace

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

bool ParseResourceFile(std::string_view b, ResourceFile& out) {
    out = {};
    if (b.size() < 16) return false;
    std::size_t data_off = Get32BE(b, 0), map_off = Get32BE(b, 4);
    std::size_t data_len = Get32BE(b, 8), map_len = Get32BE(b, 12);
    if (data_off > b.size() || data_len > b.size() - data_off) return false;
    if (map_off > b.size() || map_len > b.size() - map_off || map_len < kMapHeader) return false;
    std::string_view map = b.substr(map_off, map_len);
    std::string_view data = b.substr(data_off, data_len);
    out.map_attributes = Get16BE(map, 22);
    std::size_t tl = Get16BE(map, 24), nl = Get16BE(map, 26);
    if (tl + 2 > map.size()) return false;
    std::size_t types = (Get16BE(map, tl) + 1) & 0xFFFF;
    if (tl + 2 + types * 8 > map.size()) return false;
    for (std::size_t i = 0; i < types; ++i) {
        std::size_t e = tl + 2 + i * 8;
        std::uint32_t type = Get32BE(map, e);
        std::size_t count = Get16BE(map, e + 4) + std::size_t(1);
        std::size_t refs = tl + Get16BE(map, e + 6);
        if (refs > map.size() || count * 12 > map.size() - refs) return false;
        for (std::size_t j = 0; j < count; ++j) {
            std::size_t r = refs + j * 12;
            MacResource res;
            res.type = type;
            res.id = static_cast<std::int16_t>(Get16BE(map, r));
            std::uint16_t name_off = Get16BE(map, r + 2);
            res.attributes = static_cast<std::uint8_t>(Byte(map, r + 4));
            std::size_t off = (std::size_t(Byte(map, r + 5)) << 16) | (std::size_t(Byte(map, r + 6)) << 8) | Byte(map, r + 7);
            if (off > data.size() || data.size() - off < 4) return false;
            std::size_t len = Get32BE(data, off);
            if (len > data.size() - off - 4) return false;
            res.data.assign(data.substr(off + 4, len));
            if (name_off != 0xFFFF) {
                std::size_t n = nl + name_off;
                if (n >= map.size() || Byte(map, n) > map.size() - n - 1) return false;
                res.name = std::string(map.substr(n + 1, Byte(map, n)));
            }
            out.resources.push_back(std::move(res));
        }
    }
    return true;
}

std::string SerialiseResourceFile(const ResourceFile& file) {
    std::vector<std::uint32_t> types;
    for (const MacResource& r : file.resources)
        if (std::find(types.begin(), types.end(), r.type) == types.end()) types.push_back(r.type);

    std::string data, names, reflists;
    std::string typelist;
    Put16BE(typelist, static_cast<std::uint16_t>(types.size() - 1));  // 0xFFFF for none
    std::size_t reflist_base = 2 + types.size() * 8;
    for (std::uint32_t t : types) {
        std::size_t count = 0;
        std::size_t ref_start = reflist_base + reflists.size();
        for (const MacResource& r : file.resources) {
            if (r.type != t) continue;
            ++count;
            Put16BE(reflists, static_cast<std::uint16_t>(r.id));
            if (r.name) {
                Put16BE(reflists, static_cast<std::uint16_t>(names.size()));
                std::size_t n = std::min<std::size_t>(r.name->size(), 255);
                names.push_back(static_cast<char>(n));
                names.append(*r.name, 0, n);
            } else {
                Put16BE(reflists, 0xFFFF);
            }
            std::size_t off = data.size();
            reflists.push_back(static_cast<char>(r.attributes));
            reflists.push_back(static_cast<char>(off >> 16));
            reflists.push_back(static_cast<char>(off >> 8));
            reflists.push_back(static_cast<char>(off));
            Put32BE(reflists, 0);  // handle, unused on disk
            Put32BE(data, static_cast<std::uint32_t>(r.data.size()));
            data += r.data;
        }
        Put32BE(typelist, t);
        Put16BE(typelist, static_cast<std::uint16_t>(count - 1));
        Put16BE(typelist, static_cast<std::uint16_t>(ref_start));
    }
    std::string map(16, '\0');
    Put32BE(map, 0);  // next map handle
    Put16BE(map, 0);  // file reference
    Put16BE(map, file.map_attributes);
    Put16BE(map, static_cast<std::uint16_t>(kMapHeader));
    Put16BE(map, static_cast<std::uint16_t>(kMapHeader + typelist.size() + reflists.size()));
    map += typelist + reflists + names;

    std::string header;
    Put32BE(header, static_cast<std::uint32_t>(kDataStart));
    Put32BE(header, static_cast<std::uint32_t>(kDataStart + data.size()));
    Put32BE(header, static_cast<std::uint32_t>(data.size()));
    Put32BE(header, static_cast<std::uint32_t>(map.size()));
    map.replace(0, 16, header);
    std::string out = header;
    out.resize(kDataStart, '\0');
    out += data;
    out += map;
    return out;
}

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
            if (picture_file && text->id == 5000) value = value.substr(0, kPictureTextLimit);
            IptcAddValue(record, kIptcCaption, value);
        }
    if (IptcCountValues(record, kIptcKeywords) == 0) {
        if (const MacResource* list = file.First(kSTRList); list && list->data.size() >= 2) {
            std::string_view d = list->data;
            std::size_t n = Get16BE(d, 0);
            std::size_t take = (n >= 1 && n <= 128) ? n : 1;
            std::size_t pos = 2;
            for (std::size_t i = 0; i < take && pos < d.size(); ++i) {
                std::size_t len = Byte(d, pos);
                if (len > d.size() - pos - 1) break;
                IptcAddValue(record, kIptcKeywords, d.substr(pos + 1, len));
                pos += 1 + len;
            }
        }
    }
    if (const MacResource* etxt = file.First(kETXT)) IptcAddValue(record, kIptcMovieUserData, etxt->data);
    return record.HasCaption();
}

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

bool DecodeImageInfo64(std::string_view b, EditSettings& s) {
    if (b.size() < 64) return false;
    s.width = static_cast<std::int32_t>(Get32(b, 0, false));
    s.height = static_cast<std::int32_t>(Get32(b, 4, false));
    s.channels = static_cast<std::int32_t>(Get32(b, 8, false));
    if (s.height == 0 || s.channels == 0) return false;
    auto fixed = [&](std::size_t at, double scale) {
        double v = GetLEDouble(b, at) * scale;
        if (!(v > -2e9 && v < 2e9)) return 0;  // NaN and overflow read as 0
        return static_cast<std::int32_t>(v);
    };
    s.resolution_milli = fixed(16, 1000);
    s.rotation_centi = fixed(24, 100);
    s.crop_left = fixed(32, 1000);
    s.crop_top = fixed(40, 1000);
    s.crop_right = fixed(48, 1000);
    s.crop_bottom = fixed(56, 1000);
    return true;
}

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
    return CaptionFromResourceFile(file, record, false, TypeFromPath(path) == MakeFileType("PICT"));
}

bool WriteMacCaption(const std::string& path, const IptcRecord& record, const EditSettings* settings,
                     std::string* error) {
    std::string fork;
    ResourceFile file;
    if (platform::ReadResourceFork(path, fork) && !fork.empty() && !ParseResourceFile(fork, file)) {
        if (error) *error = "the resource fork of " + path + " is damaged; it was left unchanged";
        return false;
    }
    PutCaptionResources(file, record, settings);
    if (!platform::WriteResourceFork(path, SerialiseResourceFile(file))) {
        if (error) *error = "cannot write the resource fork of " + path;
        return false;
    }
    return true;
}

}  // namespace kavio::metadata
