/*
 * Reads and writes setting collections: a 556-byte header with an entry count, a kind name, a
 * version and a table of 33-byte names, followed by each entry's fixed bytes and, when the entry's
 * first byte is nonzero, its embedded separation table. Entries keep their raw bytes, and the
 * accessors read or write the monitor values at kEntryMonitor as little-endian 32-bit words.
 * LoadSettingEntry decodes a file and picks one entry by name. BuildProfileFile assembles a
 * one-entry collection from the saved monitor description and, for a separation profile, from a
 * table file, then writes it into the profiles folder.
 */
#include "colour/separation.h"

#include <cmath>
#include <cstring>

#include "platform/atomic_file.h"

namespace kavio::colour {

namespace {

// Little-endian, unlike the big-endian words of the monitor file.
uint32_t GetU32Le(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void PutU32Le(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A field with no zero byte yields all size bytes as text.
std::string FixedText(const uint8_t* p, std::size_t size) {
    std::size_t n = 0;
    while (n < size && p[n]) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

std::string BaseName(const std::string& path) {
    // Only '/' counts as a separator, so "a/b.tab" gives "b.tab" and a path without one is
    // returned whole.
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Header layout: entry count, kind name, version, the name table.
constexpr std::size_t kHeadCount = 0, kHeadKind = 4, kHeadVersion = 36, kHeadNames = 40, kNameSize = 33;

}  // namespace

MonitorDescription SeparationEntry::monitor() const {
    MonitorDescription m;
    const uint8_t* p = bytes.data() + kEntryMonitor;
    // The words are read as signed, so a stored negative value comes back negative. Gamma is word
    // 0 divided by 100; words 1..8 are the chromaticities divided by 10000.
    m.gamma = static_cast<int32_t>(GetU32Le(p)) / 100.0;
    double* xy[8] = {&m.white_x, &m.white_y, &m.red_x, &m.red_y, &m.green_x, &m.green_y, &m.blue_x, &m.blue_y};
    for (int i = 0; i < 8; ++i) *xy[i] = static_cast<int32_t>(GetU32Le(p + 4 * (i + 1))) / 10000.0;
    return m;
}

void SeparationEntry::set_monitor(const MonitorDescription& m) {
    uint8_t* p = bytes.data() + kEntryMonitor;
    // This mirrors monitor(): white_x 0.3324 is stored as 3324. Only these nine words change; the
    // options and names of the description are not stored in the entry.
    PutU32Le(p, static_cast<uint32_t>(std::lround(m.gamma * 100)));
    const double xy[8] = {m.white_x, m.white_y, m.red_x, m.red_y, m.green_x, m.green_y, m.blue_x, m.blue_y};
    for (int i = 0; i < 8; ++i) PutU32Le(p + 4 * (i + 1), static_cast<uint32_t>(std::lround(xy[i] * 10000)));
}

// BuildProfileFile writes at most 243 bytes into this field of the zeroed array, so a zero byte
// ends the name within the 244 read.
std::string SeparationEntry::table_name() const { return FixedText(bytes.data() + kEntryTableName, 244); }

// The 21 points are percentages at x = i × 255 / 20 in integer division (0, 12, 25, 38, 51, …
// 255). Values between points are interpolated linearly, scaled from percent to 0..255, rounded
// half up and capped at 255.
std::array<uint8_t, 256> ExpandToneCurve(const uint8_t p[21]) {
    std::array<uint8_t, 256> t{};
    auto xi = [](int i) { return i * 255 / 20; };
    for (int i = 0; i < 20; ++i) {
        const int x0 = xi(i), x1 = xi(i + 1);
        for (int x = x0; x < x1; ++x) {
            // For example, with points 0 and 5 and x = 6 (x0 = 0, x1 = 12), v = 255 × 30 / 1200 =
            // 6.375, which is stored as 6.
            const double v = 255.0 * (p[i + 1] * (x - x0) + p[i] * (x1 - x)) / (100.0 * (x1 - x0));
            t[x] = static_cast<uint8_t>(std::min(255.0, std::trunc(v + 0.5)));
        }
    }
    // The last span stops before x1 = 255, so t[255] is set here from the final point in integer
    // arithmetic: 100 gives 255.
    t[255] = static_cast<uint8_t>(std::min(255, 255 * p[20] / 100));
    return t;
}

std::string EncodeSettingCollection(const SettingCollection& c) {
    std::string out(kCollectionHeaderSize, '\0');
    auto* h = reinterpret_cast<uint8_t*>(out.data());
    // The name table holds 15 names, so entries past the fifteenth are dropped.
    const std::size_t count = std::min<std::size_t>(c.entries.size(), kCollectionMaxEntries);
    PutU32Le(h + kHeadCount, static_cast<uint32_t>(count));
    // The kind takes at most 31 bytes of its 32-byte field and each name at most 32 of its 33, so
    // a zero byte always ends them.
    std::memcpy(h + kHeadKind, c.kind.data(), std::min<std::size_t>(c.kind.size(), 31));
    PutU32Le(h + kHeadVersion, static_cast<uint32_t>(c.version));
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(h + kHeadNames + i * kNameSize, c.entries[i].name.data(),
                    std::min<std::size_t>(c.entries[i].name.size(), kNameSize - 1));
    // A version 2 collection writes only the first 636 bytes of each 968-byte entry.
    const std::size_t entry_size = c.version == 2 ? kEntrySizeV2 : kEntrySize;
    for (std::size_t i = 0; i < count; ++i) {
        const SeparationEntry& e = c.entries[i];
        out.append(reinterpret_cast<const char*>(e.bytes.data()), entry_size);
        // Each embedded table follows its own entry directly; the decoder reads them in that same
        // interleaved order.
        if (e.has_embedded()) out.append(reinterpret_cast<const char*>(e.embedded.data()), e.embedded.size());
    }
    return out;
}

int DecodeSettingCollection(const std::string& bytes, SettingCollection* out) {
    // A file shorter than the header gives the same code as an unreadable file.
    if (bytes.size() < kCollectionHeaderSize) return kTransformSettingMissing;
    const auto* h = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint32_t version = GetU32Le(h + kHeadVersion);
    if (version != 2 && version != 3) return kTransformUnknownVersion;
    const std::size_t entry_size = version == 2 ? kEntrySizeV2 : kEntrySize;
    const uint32_t count = GetU32Le(h + kHeadCount);
    // The count is bounded by the name table and by what the file can hold.
    if (count > kCollectionMaxEntries || count > (bytes.size() - kCollectionHeaderSize) / entry_size)
        return kTransformCannotBuild;
    SettingCollection c;
    c.kind = FixedText(h + kHeadKind, 32);
    c.version = static_cast<int>(version);
    std::size_t at = kCollectionHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        // Checked for every entry because embedded tables also use up the remaining bytes.
        if (bytes.size() - at < entry_size) return kTransformCannotBuild;
        SeparationEntry e;
        // A version 2 entry fills only the first 636 bytes; the rest of the 968 stay zero.
        std::memcpy(e.bytes.data(), h + at, entry_size);
        e.name = FixedText(h + kHeadNames + i * kNameSize, kNameSize);
        at += entry_size;
        if (e.has_embedded()) {
            const uint32_t len = GetU32Le(e.bytes.data() + kEntryEmbeddedLength);
            // The stored length must equal kEmbeddedSize and fit in what is left; otherwise
            // decoding stops and *out is not touched.
            if (len != kEmbeddedSize || bytes.size() - at < len) return kTransformCannotBuild;
            e.embedded.assign(h + at, h + at + len);
            at += len;
        }
        c.entries.push_back(std::move(e));
    }
    *out = std::move(c);
    return kTransformReady;
}

int LoadSettingEntry(const std::string& path, const std::string& name, SeparationEntry* out) {
    std::string bytes;
    if (!platform::ReadWholeFile(path, bytes, 64u << 20)) return kTransformSettingMissing;
    SettingCollection c;
    const int code = DecodeSettingCollection(bytes, &c);
    if (code != kTransformReady) return code;
    // With duplicate names, the first matching entry wins.
    for (SeparationEntry& e : c.entries) {
        if (e.name == name) {
            *out = std::move(e);
            return kTransformReady;
        }
    }
    return kTransformSettingNotFound;
}

int LoadSeparationTable(const std::string& path, std::vector<uint8_t>* embedded) {
    std::string bytes;
    // Only a whole table is a table: a shorter file would be read as ink values.
    if (!platform::ReadWholeFile(path, bytes, kSeparationFileSize + 1) || bytes.size() != kSeparationFileSize ||
        static_cast<uint8_t>(bytes[0]) != 0x01 || static_cast<uint8_t>(bytes[1]) != 0x2C ||
        static_cast<uint8_t>(bytes[2]) != 0x01)
        return kTransformSettingMissing;
    // The four header bytes are dropped; the remaining 252,327 bytes are exactly blocks A, B and
    // C, so block_a() and the others find them.
    embedded->assign(bytes.begin() + 4, bytes.end());
    return kTransformReady;
}

std::string ProfilePath(const std::string& work, const std::string& name) {
    return ProfilesFolder(work) + "/" + name + ".PGP";
}

int BuildProfileFile(const std::string& work, const std::string& name, ProfileKind kind, const std::string& table_path,
                     std::string* error) {
    SeparationEntry e;
    // The entry name is cut to 32 bytes to fit the name table, while the profile path below uses
    // the full name.
    e.name = name.substr(0, kNameSize - 1);
    MonitorCheck check;
    // The check result is not used: a missing or refused monitor file stores the default values.
    e.set_monitor(LoadMonitorDescription(work, &check));
    if (kind == kProfileSeparation) {
        const int code = LoadSeparationTable(table_path, &e.embedded);
        if (code != kTransformReady) {
            if (error) *error = "not a separation table (252,331 bytes starting 01 2C 01): " + table_path;
            return code;
        }
        // A nonzero byte 0 marks the entry as carrying a table; without it, neither the encoder
        // nor the decoder handles the embedded bytes.
        e.bytes[0] = 1;
        const std::string file = BaseName(table_path).substr(0, 243);
        std::memcpy(e.bytes.data() + kEntryTableName, file.data(), file.size());
        // DecodeSettingCollection accepts only this exact length.
        PutU32Le(e.bytes.data() + kEntryEmbeddedLength, static_cast<uint32_t>(kEmbeddedSize));
        for (int curve = 0; curve < 4; ++curve)
            for (int i = 0; i <= 20; ++i) e.bytes[kEntryToneCurves + curve * 21 + i] = static_cast<uint8_t>(i * 5);
        // Each of the four tone values is set to the neutral 30.
        for (int i = 0; i < 4; ++i) e.bytes[kEntryToneValues + i] = 30;
    }
    // A kProfileLab entry carries only the monitor values and leaves byte 0 at zero, so no table
    // follows it and table_path is ignored.
    SettingCollection c;
    c.entries.push_back(std::move(e));
    platform::ReplaceOptions options;
    options.create_folders = true;
    if (!platform::ReplaceFileContents(ProfilePath(work, name), EncodeSettingCollection(c), options, error))
        return kTransformCannotBuild;
    return kTransformReady;
}

}  // namespace kavio::colour
