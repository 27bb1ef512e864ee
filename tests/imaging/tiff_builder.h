// Builds small uncompressed TIFF files field by field for the reader tests,
// with optional sub-IFDs (tag 330) as camera raw files hold them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kavio::imaging::testing {

struct TiffSpec {
    uint32_t width = 4, height = 3;
    uint16_t bps = 8, spp = 1, photometric = 1, planar = 1, compression = 1;
    uint32_t rows_per_strip = 2;
    bool big_endian = false;
    std::size_t prefix = 0;  // bytes of wrapper in front of the TIFF
    std::string pixels;      // packed rows (all planes one after another when planar = 2)
    std::map<uint16_t, std::vector<uint32_t>> extra_short;  // additional SHORT tags
    uint32_t xres = 0;                                      // pixels per unit when set
    uint16_t unit = 2;
    std::string iptc;                         // tag 33723 as UNDEFINED
    std::map<uint16_t, std::string> ascii;    // ASCII tags (Make, Model), NUL added
    std::map<uint16_t, uint32_t> extra_long;  // additional single LONG tags
    std::vector<TiffSpec> sub_ifds;           // written after this IFD's data, linked by tag 330
};

namespace detail {

// One IFD with its values and strips, laid out from ifd_at (an offset from
// the TIFF start); sub_at are the offsets its sub-IFDs will be written at.
inline std::string BuildIfd(const TiffSpec& s, uint32_t ifd_at, const std::vector<uint32_t>& sub_at) {
    auto put16 = [&](std::string& b, uint32_t v) {
        if (s.big_endian) {
            b += char(v >> 8);
            b += char(v);
        } else {
            b += char(v);
            b += char(v >> 8);
        }
    };
    auto put32 = [&](std::string& b, uint32_t v) {
        if (s.big_endian) {
            put16(b, v >> 16);
            put16(b, v & 0xFFFF);
        } else {
            put16(b, v & 0xFFFF);
            put16(b, v >> 16);
        }
    };
    // Data area after the IFD; offsets are relative to the TIFF start.
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        std::string value;
    };
    std::vector<Entry> entries;
    auto shorts = [&](uint16_t tag, std::vector<uint32_t> v) {
        std::string b;
        for (uint32_t x : v) put16(b, x);
        entries.push_back({tag, 3, static_cast<uint32_t>(v.size()), b});
    };
    auto longs = [&](uint16_t tag, std::vector<uint32_t> v) {
        std::string b;
        for (uint32_t x : v) put32(b, x);
        entries.push_back({tag, 4, static_cast<uint32_t>(v.size()), b});
    };
    longs(256, {s.width});
    longs(257, {s.height});
    shorts(258, std::vector<uint32_t>(s.spp, s.bps));
    shorts(259, {s.compression});
    shorts(262, {s.photometric});
    shorts(277, {s.spp});
    longs(278, {s.rows_per_strip});
    shorts(284, {s.planar});
    for (const auto& [tag, v] : s.extra_short) shorts(tag, v);
    if (s.xres) {
        std::string b;
        put32(b, s.xres);
        put32(b, 1);
        entries.push_back({282, 5, 1, b});
        shorts(296, {s.unit});
    }
    if (!s.iptc.empty()) entries.push_back({33723, 7, static_cast<uint32_t>(s.iptc.size()), s.iptc});
    for (const auto& [tag, text] : s.ascii)
        entries.push_back({tag, 2, static_cast<uint32_t>(text.size() + 1), text + '\0'});
    for (const auto& [tag, v] : s.extra_long) longs(tag, {v});
    if (!sub_at.empty()) longs(330, sub_at);
    // Strip offsets: filled once the data offset is known.
    const uint32_t planes = s.planar == 2 ? s.spp : 1;
    const uint32_t row_bytes = ((s.planar == 2 ? s.width : s.width * s.spp) * s.bps + 7) / 8;
    const uint32_t strips = (s.height + s.rows_per_strip - 1) / s.rows_per_strip;
    entries.push_back({273, 4, strips * planes, std::string()});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    const uint32_t ifd_size = 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    uint32_t data_at = ifd_at + ifd_size;
    // Big values first, then pixels.
    std::string data;
    std::vector<uint32_t> value_at(entries.size(), 0);
    const uint32_t strip_array_bytes = strips * planes * 4;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t len = entries[i].tag == 273 ? strip_array_bytes : entries[i].value.size();
        if (len > 4) {
            value_at[i] = data_at + static_cast<uint32_t>(data.size());
            data += std::string(len + (len & 1), '\0');
        }
    }
    const uint32_t pixels_at = data_at + static_cast<uint32_t>(data.size());
    std::string strip_values;
    for (uint32_t p = 0; p < planes; ++p)
        for (uint32_t k = 0; k < strips; ++k)
            put32(strip_values, pixels_at + (p * s.height + k * s.rows_per_strip) * row_bytes);
    std::string ifd;
    put16(ifd, static_cast<uint32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Entry& e = entries[i];
        if (e.tag == 273) e.value = strip_values;
        put16(ifd, e.tag);
        put16(ifd, e.type);
        put32(ifd, e.count);
        if (e.value.size() <= 4) {
            std::string v = e.value;
            v.resize(4, '\0');
            ifd += v;
        } else {
            put32(ifd, value_at[i]);
            data.replace(value_at[i] - data_at, e.value.size(), e.value);
        }
    }
    put32(ifd, 0);
    return ifd + data + s.pixels;
}

}  // namespace detail

inline std::string BuildTiff(const TiffSpec& s) {
    std::string out(s.prefix, '\x55');
    out += s.big_endian ? std::string("MM\0*\0\0\0\x08", 8) : std::string("II*\0\x08\0\0\0", 8);
    // The main IFD's length does not depend on where its sub-IFDs go, so a
    // first layout with placeholder offsets tells where the first one starts.
    std::vector<uint32_t> sub_at(s.sub_ifds.size(), 0);
    std::string main_ifd = detail::BuildIfd(s, 8, sub_at);
    uint32_t at = 8 + static_cast<uint32_t>(main_ifd.size());
    std::string subs;
    for (std::size_t i = 0; i < s.sub_ifds.size(); ++i) {
        at += at & 1;
        subs.resize(at - 8 - main_ifd.size(), '\0');
        sub_at[i] = at;
        TiffSpec sub = s.sub_ifds[i];
        sub.big_endian = s.big_endian;
        subs += detail::BuildIfd(sub, at, {});
        at = 8 + static_cast<uint32_t>(main_ifd.size() + subs.size());
    }
    if (!s.sub_ifds.empty()) main_ifd = detail::BuildIfd(s, 8, sub_at);
    return out + main_ifd + subs;
}

}  // namespace kavio::imaging::testing
