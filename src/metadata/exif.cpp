/*
 * Parses a TIFF-structured Exif block, given directly or found in a JPEG APP1 segment, and turns
 * it into a text summary, a GPS line and side results: pixel size, X resolution and an embedded
 * JPEG thumbnail. ParseExifTiff copies the bytes into an ExifBlock and walks its IFDs
 * breadth-first through a work queue, following the IFD0 chain and the Exif, GPS and Interop
 * pointers. Entry values keep their raw bytes, and Formatter decodes them later in the block's
 * byte order. FormatExifSummary and FormatGpsLine both stop growing at kExifSummaryLimit.
 * ReadExifFile reads only the header segments from disk and passes SOI plus the Exif segment to
 * ReadExifFromJpeg.
 */
#include "metadata/exif.h"
#include "platform/byte_reader.h"
#include "platform/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace kavio::metadata {

namespace {

// Guards against hostile chains: real files have at most five IFDs.
constexpr std::size_t kMaxIfds = 32;

// True when [offset, offset+length) lies inside a block of size bytes. It subtracts instead of
// adding, so a huge offset or length cannot wrap around: size 10, offset 8 fits length 2 but not
// length 3.
bool InBlock(std::size_t size, std::uint64_t offset, std::uint64_t length) {
    return offset <= size && length <= size - offset;
}

// Only ASCII a–z are folded to upper case; every other byte must match exactly.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i], b = prefix[i];
        if (a >= 'a' && a <= 'z') a = char(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z') b = char(b - 'a' + 'A');
        if (a != b) return false;
    }
    return true;
}

}  // namespace

// Byte size of one value of each TIFF type. Type 0 and types 14 and above give 0, which makes an
// entry's length 0, so no value bytes are read for it.
unsigned ExifTypeSize(unsigned type) {
    static constexpr unsigned kSizes[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < 14 ? kSizes[type] : 0;
}

std::uint16_t ExifBlock::U16(std::string_view at) const { return platform::ByteReader(at, big_endian).U16(); }

std::uint32_t ExifBlock::U32(std::string_view at) const { return platform::ByteReader(at, big_endian).U32(); }

// Returns the first IFD of that kind in parse order, or nullptr when there is none.
const ExifIfd* ExifBlock::Find(ExifIfdKind kind) const {
    for (const ExifIfd& ifd : ifds)
        if (ifd.kind == kind) return &ifd;
    return nullptr;
}

// Every later view (entry values, thumbnail) points into out.bytes, not into the caller's buffer.
// Returns false on a bad byte-order mark or a header too short for the first offset; otherwise
// true if at least one IFD was read. The 42 magic is skipped without being checked.
bool ParseExifTiff(std::string_view tiff, ExifBlock& out) {
    out.bytes.assign(tiff);
    out.ifds.clear();
    out.damaged = false;
    const std::string_view b = out.bytes;
    platform::ByteReader block(b);
    const std::string_view order = block.Text(2);
    if (order == "MM") out.big_endian = true;
    else if (order == "II") out.big_endian = false;
    else return false;
    block.set_big_endian(out.big_endian);
    block.Skip(2);  // 42
    // All offsets in the block, this one included, count from the byte-order mark at the start of
    // b.
    const std::uint32_t first = block.U32();
    if (!block) return false;

    struct Pending {
        std::uint32_t offset;
        ExifIfdKind kind;
        int chain_index;  // position in the IFD0 chain, -1 for sub-IFDs
    };
    // The queue grows while it is walked, so the loop uses an index and copies each Pending (p)
    // before any push_back can reallocate the vector.
    std::vector<Pending> queue{{first, ExifIfdKind::kMain, 0}};
    // Entry tables already read: a directory that shares bytes with one of them
    // is a loop or a forgery, and reading it would only repeat entries.
    struct Table {
        std::uint64_t begin, end;
    };
    std::vector<Table> tables;
    for (std::size_t q = 0; q < queue.size(); ++q) {
        const Pending p = queue[q];
        platform::ByteReader dir = block.From(p.offset);
        const std::size_t count = dir.U16();
        // When the count cannot be read, or 32 IFDs are already stored, the directory is skipped
        // but the loop goes on. Skipped directories add nothing to the queue, so the queue still
        // runs out.
        if (out.ifds.size() >= kMaxIfds || !dir) {
            out.damaged = true;
            continue;
        }
        // The span covers the 2-byte count plus 12 bytes per entry, clipped to the block: offset 8
        // with 10 entries gives [8, 130). The overlap test on the next line treats spans as
        // half-open.
        const Table table{p.offset, std::min<std::uint64_t>(b.size(), p.offset + 2 + 12 * std::uint64_t(count))};
        bool shared = false;
        for (const Table& t : tables) shared = shared || (table.begin < t.end && t.begin < table.end);
        if (shared) {
            out.damaged = true;
            continue;
        }
        tables.push_back(table);
        ExifIfd ifd;
        ifd.kind = p.kind;
        ifd.offset = p.offset;
        for (std::size_t i = 0; i < count; ++i) {
            // Each entry has 12 bytes: tag, type, count, then a 4-byte field that holds either the
            // value or its offset.
            platform::ByteReader entry = dir.Sub(12);
            ExifEntry e;
            e.tag = entry.U16();
            e.type = entry.U16();
            e.count = entry.U32();
            if (!entry) {
                out.damaged = true;
                break;
            }
            // The product is taken in 64 bits, so a count near 2^32 times 8 cannot overflow. Four
            // bytes or fewer sit inline: SHORT with count 2 is inline, while one RATIONAL (8
            // bytes) is read from an offset. A length of 0 leaves the value empty.
            const std::uint64_t length = std::uint64_t(e.count) * ExifTypeSize(e.type);
            if (length > 0 && length <= 4) {
                e.value = platform::AsText(entry.Bytes(static_cast<std::size_t>(length)));
            } else if (length > 4) {
                // A value that reaches past the block leaves e.value empty and marks the block
                // damaged, but the entry is still kept.
                const platform::ByteReader value = block.At(entry.U32(), length);
                if (value) e.value = platform::AsText(value.bytes());
                else out.damaged = true;
            }
            // A pointer needs at least 4 decoded bytes, read in block order by out.U32. Interop is
            // followed only from the Exif IFD. Sub-IFDs get chain_index -1, so their next-IFD
            // links are never followed.
            const bool pointer = (e.type == kExifLong || e.type == kExifIfdType) && e.count >= 1 && e.value.size() >= 4;
            if (pointer && e.tag == kExifTagExifIfd) queue.push_back({out.U32(e.value), ExifIfdKind::kExif, -1});
            else if (pointer && e.tag == kExifTagGpsIfd) queue.push_back({out.U32(e.value), ExifIfdKind::kGps, -1});
            else if (pointer && e.tag == kExifTagInteropIfd && p.kind == ExifIfdKind::kExif)
                queue.push_back({out.U32(e.value), ExifIfdKind::kInterop, -1});
            ifd.entries.push_back(e);
        }
        // A broken entry ends the loop early. The reader is then not positioned at the next-IFD
        // link, which is why that link is read only for complete IFDs.
        const bool complete = ifd.entries.size() == count;
        out.ifds.push_back(std::move(ifd));
        // Only complete IFDs of the main chain say where the next one is.
        if (p.chain_index < 0 || !complete) continue;
        // The 4-byte link to the next IFD follows directly after the last entry.
        const std::uint32_t next = dir.U32();
        if (!dir) {
            out.damaged = true;
            continue;
        }
        if (next == 0) continue;
        // The IFD after IFD0 is taken as the thumbnail IFD, and any later ones as kChained. A
        // chain that loops back is stopped by the overlap check or by the 32-IFD cap.
        queue.push_back(
            {next, p.chain_index == 0 ? ExifIfdKind::kThumbnail : ExifIfdKind::kChained, p.chain_index + 1});
    }
    return !out.ifds.empty();
}

// Returns a view into jpeg that starts at the TIFF header, six bytes into the payload ("Exif" plus
// two unchecked bytes). It returns empty for a non-JPEG, on reaching start of scan or end of
// image, or on a bad length.
std::string_view FindExifInJpeg(std::string_view jpeg) {
    auto u = [&](std::size_t i) { return static_cast<unsigned char>(jpeg[i]); };
    if (jpeg.size() < 4 || u(0) != 0xFF || u(1) != 0xD8) return {};
    std::size_t pos = 2;
    // Four bytes are needed: the marker pair and the 16-bit length.
    while (pos + 4 <= jpeg.size()) {
        if (u(pos) != 0xFF) return {};
        const unsigned char marker = u(pos + 1);
        if (marker == 0xFF) {  // fill byte before a marker
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return {};             // start of scan, end of image
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without length
            pos += 2;
            continue;
        }
        // The big-endian length counts its own two bytes but not the marker: length 16 gives a
        // 14-byte payload at pos+4, and the next marker at pos+18.
        const std::size_t length = platform::ByteReader(jpeg).From(pos + 2).U16BE();
        if (length < 2) return {};
        // A cut-off Exif segment still yields the part that is there.
        const std::string_view payload = jpeg.substr(pos + 4, length - 2);
        if (marker == 0xE1 && payload.size() >= 6 && payload.substr(0, 4) == "Exif") return payload.substr(6);
        // Segments other than Exif must fit completely before the walk steps past them.
        if (!InBlock(jpeg.size(), pos + 2, length)) return {};
        pos += 2 + length;
    }
    return {};
}

// ---- formatting ----

namespace {

// One summary row: the tag and the label its line is printed under.
struct TagRow {
    std::uint16_t tag;
    const char* label;  // empty: the value belongs to the GPS line and is not printed
};

// The order of the summary lines within an IFD. 37386 stands twice and is
// printed twice, both times under the label of its first row.
constexpr TagRow kTagTable[] = {
    {1, "GPS Latitude"},
    {2, ""},
    {3, "GPS Longitude"},
    {4, ""},
    {5, "Altitude"},
    {6, ""},
    {269, "Document Name"},
    {270, "Image Description"},
    {272, "Model"},
    {36867, "Date and Time"},
    {33434, "Exposure Time"},
    {37500, "MakerNote"},
    {33437, "Aperture"},
    {37385, "Flash"},
    {37122, "Quality"},
    {37386, "Zoom Length"},
    {305, "Software"},
    {315, "Artist"},
    {33423, "Battery Level"},
    {33432, "Copyright"},
    {34850, "Exposure Program"},
    {34853, "GPS Info"},
    {34855, "ISO Speed"},
    {37377, "Shutter Speed"},
    {37378, "Aperture"},
    {37379, "Brightness"},
    {37380, "Exposure Bias"},
    {37382, "Subject Distance"},
    {37383, "Metering Mode"},
    {37384, "Light Source"},
    {37386, "Focal Length"},
};

// Returns the label of the first matching row, so 37386 is always labelled "Zoom Length". Unknown
// tags give an empty label.
const char* LabelOf(std::uint16_t tag) {
    for (const TagRow& row : kTagTable)
        if (row.tag == tag) return row.label;
    return "";
}

// Column the values start at: the widest label, its " :" and some room.
constexpr std::size_t kValueColumn = 22;

// A negative index or one past the list gives the fallback; otherwise the indexed entry.
const char* Lookup(long index, std::initializer_list<const char*> table, const char* fallback) {
    if (index < 0 || std::size_t(index) >= table.size()) return fallback;
    return table.begin()[index];
}

// Values 0–8 index the list; any other value reads "Unknown".
const char* ExposureProgram(long v) {
    return Lookup(v,
                  {"Unknown", "Manual", "Normal", "Aperture prio", "Shutter prio", "Creative (depth)", "Action (Speed)",
                   "Portrait", "Landscape"},
                  "Unknown");
}

// Values 0–6 index the list; 255 and every other value read "Unknown".
const char* MeteringMode(long v) {
    return Lookup(v, {"Unknown", "Average", "Center average", "Spot", "Multispot", "Pattern", "Partial"}, "Unknown");
}

// Any value not listed, 0 included, reads "Unknown".
const char* LightSource(long v) {
    switch (v) {
        case 1: return "Daylight";
        case 2: return "Flourescent";
        case 3: return "Tungsten";
        case 17: return "Std light A";
        case 18: return "Std light B";
        case 19: return "Std light C";
        case 20: return "D55";
        case 21: return "D65";
        case 22: return "D75";
        default: return "Unknown";
    }
}

// Both 4 and 24 read "Very High".
const char* Quality(long v) {
    switch (v) {
        case 1: return "Low";
        case 2: return "Normal";
        case 3: return "High";
        case 4:
        case 24: return "Very High";
        default: return "Unknown";
    }
}

// APEX values are logarithms that cameras store as e.g. 7.966 for 1/250 s, so
// the table index is rounded to the nearest step rather than cut.
long ApexIndex(double v, bool valid, double shift) {
    // Shutter value 7.966 with shift 5 gives lround(12.966) = 13, which is "1/250". Invalid,
    // non-finite or huge values give -1, which callers treat as out of range so nothing is
    // printed. The size check keeps lround within long.
    if (!valid || !std::isfinite(v) || std::fabs(v) > 1e6) return -1;
    return std::lround(v + shift);
}

// A zero denominator gives 0 instead of a division result.
struct Rational {
    double n = 0, d = 0;
    double Value() const { return d == 0 ? 0 : n / d; }
};

// snprintf returns the length it would have written, so the min keeps the copy within the 128-byte
// buffer: longer text is cut to 127 characters. A failed or empty format appends nothing.
void Append(std::string& out, const char* format, auto... args) {
    char buffer[128];
    int n = std::snprintf(buffer, sizeof buffer, format, args...);
    if (n > 0) out.append(buffer, std::min<std::size_t>(std::size_t(n), sizeof buffer - 1));
}

// Text of an ASCII value up to its terminator, with control characters made
// spaces so a value cannot break the line structure of the summary.
std::string AsciiText(std::string_view value) {
    // The text ends at the first NUL; a value with no NUL is taken whole.
    std::string text(value.substr(0, value.find('\0')));
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return text;
}

class Formatter {
public:
    explicit Formatter(const ExifBlock& block) : block_(block) {}

    // Value i is 8 bytes at i*8: numerator, then denominator. For SRATIONAL both words are read as
    // signed 32-bit numbers.
    Rational RationalAt(const ExifEntry& e, std::size_t i) const {
        std::string_view v = e.value.substr(i * 8, 8);
        if (e.type == kExifSRational)
            return {double(std::int32_t(block_.U32(v))), double(std::int32_t(block_.U32(v.substr(4))))};
        return {double(block_.U32(v)), double(block_.U32(v.substr(4)))};
    }

    // Integer value i of a BYTE/SHORT/LONG (signed or not) entry.
    long long IntegerAt(const ExifEntry& e, std::size_t i) const {
        switch (e.type) {
            case kExifByte:
            case kExifUndefined: return static_cast<unsigned char>(e.value[i]);
            case kExifSByte: return static_cast<signed char>(e.value[i]);
            case kExifShort: return block_.U16(e.value.substr(i * 2, 2));
            case kExifSShort: return std::int16_t(block_.U16(e.value.substr(i * 2, 2)));
            case kExifLong:
            case kExifIfdType: return block_.U32(e.value.substr(i * 4, 4));
            case kExifSLong: return std::int32_t(block_.U32(e.value.substr(i * 4, 4)));
            default: return 0;
        }
    }

    // The bits of a FLOAT or DOUBLE are copied as they are into the floating type. In II order the
    // first 32-bit word of a DOUBLE is its low half, hence the swap before the two halves are
    // joined.
    double FloatAt(const ExifEntry& e, std::size_t i) const {
        if (e.type == kExifFloat) {
            std::uint32_t bits = block_.U32(e.value.substr(i * 4, 4));
            float f;
            std::memcpy(&f, &bits, 4);
            return f;
        }
        std::string_view v = e.value.substr(i * 8, 8);
        std::uint64_t hi = block_.U32(v), lo = block_.U32(v.substr(4));
        if (!block_.big_endian) std::swap(hi, lo);
        std::uint64_t bits = (hi << 32) | lo;
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }

    // The values of one entry as they stand on its summary line.
    std::string Values(const ExifEntry& e) const {
        std::string out;
        const std::size_t n = e.value.size() / std::max(1u, ExifTypeSize(e.type));
        if (e.type == kExifAscii) return AsciiText(e.value);
        for (std::size_t i = 0; i < n && out.size() < kExifSummaryLimit; ++i) {
            if (e.type == kExifRational || e.type == kExifSRational) FormatRational(out, e.tag, RationalAt(e, i));
            else if (e.type == kExifFloat || e.type == kExifDouble) Append(out, "%.3f ", FloatAt(e, i));
            else FormatInteger(out, e.tag, IntegerAt(e, i));
        }
        return out;
    }

private:
    // Chooses a reading for the tags it knows; any other rational prints as a decimal number with
    // three places.
    static void FormatRational(std::string& out, std::uint16_t tag, Rational r) {
        const bool valid = r.d != 0;
        switch (tag) {
            // 10/2500 fails the test 20 > 2500, so it prints 1/trunc(250) = "1/250 Sec". 3/2
            // passes (6 > 2) and prints 1.5 rounded to tenths: "1.5 Sec".
            case 33434:  // exposure time
                // Up to half a second the reciprocal reads as usual ("1/250 Sec");
                // longer exposures would all come out as "1/1" or "1/0", so they
                // are printed as seconds.
                if (r.n > 0 && valid && r.n * 2 > r.d) Append(out, "%g Sec", std::round(r.Value() * 10) / 10);
                else Append(out, "1/%lld Sec", r.n == 0 ? 0LL : (long long)std::trunc(r.d / r.n));
                return;
            // 28/10 prints "1:2.8"; a zero denominator prints "1:0.0".
            case 33437: Append(out, "1:%.1f", r.Value()); return;
            // Focal length is cut to whole millimetres, not rounded.
            case 37386: FormatFocal(out, (long long)std::trunc(r.Value())); return;
            // Only the numerator is used; a zero denominator gives -1, which reads "Unknown".
            case 37122: out += Quality(valid ? long(r.n) : -1); return;
            case 37377: {
                static const char* const kShutter[] = {"30",    "15",    "8",     "4",      "2",     "1",
                                                       "1/2",   "1/4",   "1/8",   "1/15",   "1/30",  "1/60",
                                                       "1/125", "1/250", "1/500", "1/1000", "1/2000"};
                long i = ApexIndex(r.Value(), valid, 5);
                if (i >= 0 && i <= 16) Append(out, "%s Sec", kShutter[i]);
                return;
            }
            case 37378: {
                static const char* const kAperture[] = {"1", "1.4", "2",  "2.8", "4", "5.6",
                                                        "8", "11",  "16", "22",  "32"};
                // Av 3 selects "2.8". Indexes outside 0–10 print nothing.
                long i = ApexIndex(r.Value(), valid, 0);
                if (i >= 0 && i <= 10) out += kAperture[i];
                return;
            }
            case 37379: {
                static const char* const kBrightness[] = {"1/4", "1/2", "1", "2", "4", "8", "15", "30"};
                // The shift of 2 maps Bv -2 to "1/4" and Bv 0 to "1".
                long i = ApexIndex(r.Value(), valid, 2);
                if (i >= 0 && i <= 7) out += kBrightness[i];
                return;
            }
            default: Append(out, "%.3f ", r.Value()); return;
        }
    }

    // Zero means no focal length is known, so it prints "-".
    static void FormatFocal(std::string& out, long long mm) {
        if (mm == 0) out += "-";
        else Append(out, "%lld mm", mm);
    }

    // The default keeps a trailing space, so the values of an entry with several integers stay
    // apart.
    static void FormatInteger(std::string& out, std::uint16_t tag, long long v) {
        switch (tag) {
            case 34850: out += ExposureProgram(long(v)); return;
            case 37383: out += MeteringMode(long(v)); return;
            case 37384: out += LightSource(long(v)); return;
            // Bit 0 says whether the flash fired; the other bits describe its mode,
            // so "flash off" (16) is not a flash.
            case 37385: out += (v & 1) ? "Yes" : "No"; return;
            case 37386: FormatFocal(out, v); return;
            default: Append(out, "%lld ", v); return;
        }
    }

    const ExifBlock& block_;
};

// "Model :" is 7 characters, so 15 spaces pad it to column 22. A tab, the values and CR LF follow.
void AppendLine(std::string& summary, std::string_view label, std::string_view values) {
    std::string line(label);
    line += " :";
    if (line.size() < kValueColumn) line.append(kValueColumn - line.size(), ' ');
    line += '\t';
    line.append(values);
    line += "\r\n";
    // A line that does not fit is left out whole rather than cut.
    if (summary.size() + line.size() <= kExifSummaryLimit) summary += line;
}

}  // namespace

// Walks the main, chained and Exif IFDs in parse order. Within an IFD, lines follow kTagTable
// order, not entry order, and each duplicate entry gets its own line. vavir_model carries over to
// later IFDs, and inside one IFD the Model row comes before the MakerNote row, so Model is seen
// first.
std::string FormatExifSummary(const ExifBlock& block) {
    Formatter f(block);
    std::string summary;
    bool vavir_model = false;
    for (const ExifIfd& ifd : block.ifds) {
        if (ifd.kind != ExifIfdKind::kMain && ifd.kind != ExifIfdKind::kChained && ifd.kind != ExifIfdKind::kExif)
            continue;
        for (const TagRow& row : kTagTable) {
            if (row.label[0] == '\0' || row.tag == kExifTagGpsIfd) continue;
            for (const ExifEntry& e : ifd.entries) {
                if (e.tag != row.tag || e.value.empty()) continue;
                if (e.tag == kExifTagMakerNote) {
                    // One maker note is understood: the ISO speed of the D1 camera.
                    if (vavir_model && e.value.size() >= 26)
                        AppendLine(summary, "ISO Speed", std::to_string(block.U16(e.value.substr(24, 2))) + " ");
                    continue;
                }
                std::string values = f.Values(e);
                // AsciiText turns control characters into spaces, so a description starting with a
                // space or with a control character is left out.
                if (e.tag == 270 && e.type == kExifAscii && !values.empty() && values[0] == ' ') continue;
                if (e.tag == kExifTagModel && e.type == kExifAscii && StartsWithNoCase(values, "VAVIR D1"))
                    vavir_model = true;
                AppendLine(summary, LabelOf(e.tag), values);
            }
        }
    }
    return summary;
}

// Reads only the first GPS IFD. Following Exif, tags 1–4 are the latitude and longitude references
// and values and tag 6 is the altitude. Tag 5 only sets the sign. "GPS: " appears only if a
// latitude reference entry exists.
std::string FormatGpsLine(const ExifBlock& block) {
    const ExifIfd* gps = block.Find(ExifIfdKind::kGps);
    if (!gps) return {};
    Formatter f(block);
    // Only a BYTE reference whose first byte is 1 makes the altitude negative.
    bool below_sea = false;
    for (const ExifEntry& e : gps->entries)
        if (e.tag == kExifTagGpsAltitudeRef && e.type == kExifByte && !e.value.empty() && e.value[0] == 1)
            below_sea = true;

    std::string line;
    for (std::uint16_t tag : {1, 2, 3, 4, 6}) {
        for (const ExifEntry& e : gps->entries) {
            if (e.tag != tag || e.value.empty()) continue;
            std::string piece = tag == kExifTagGpsLatitudeRef ? "GPS: " : "";
            const bool rational = e.type == kExifRational || e.type == kExifSRational;
            if (e.type == kExifAscii) {
                piece += AsciiText(e.value) + " ";
            } else if (rational && (tag == kExifTagGpsLatitude || tag == kExifTagGpsLongitude)) {
                // The whole position counts: degrees, minutes and seconds may each
                // carry fractions, and cameras put the seconds in the third value.
                double degrees = 0;
                const std::size_t n = std::min<std::size_t>(3, e.value.size() / 8);
                // 48/1, 51/1 and 2964/100 give 48 + 0.85 + 0.00823 = 48.85823, which rounds to
                // 175890 seconds and prints "48 51.30". The seconds are not zero-padded, so 5
                // seconds prints "51.5".
                for (std::size_t i = 0; i < n; ++i) degrees += f.RationalAt(e, i).Value() / std::pow(60.0, double(i));
                if (!std::isfinite(degrees) || std::fabs(degrees) > 1e6) degrees = 0;
                const long long seconds = std::llround(std::fabs(degrees) * 3600);
                Append(piece, "%s%lld %lld.%lld   ", degrees < 0 ? "-" : "", seconds / 3600, seconds / 60 % 60,
                       seconds % 60);
            } else if (rational && tag == kExifTagGpsAltitude) {
                // The altitude is cut to whole metres before the feet are computed: 1234.7 gives
                // "1234 m  4048 feet".
                double metres = std::trunc(f.RationalAt(e, 0).Value());
                if (!std::isfinite(metres) || std::fabs(metres) > 1e9) metres = 0;
                if (below_sea) metres = -metres;
                Append(piece, "%lld m  %lld feet", (long long)metres, (long long)std::trunc(metres * 3.2808398950131));
            } else {
                piece += f.Values(e);
            }
            // Repeated entries of a hostile block must not grow the line without end.
            if (line.size() + piece.size() <= kExifSummaryLimit) line += piece;
        }
    }
    return line;
}

// ---- whole files ----

namespace {

// Pixel sizes come from SHORT or LONG entries in the Exif IFD, and resolution from a RATIONAL in
// IFD0. When an entry appears more than once, the last one wins.
void SideResults(const ExifBlock& block, ExifInfo& info) {
    Formatter f(block);
    for (const ExifIfd& ifd : block.ifds) {
        for (const ExifEntry& e : ifd.entries) {
            if (e.value.empty()) continue;
            const bool integer = e.type == kExifShort || e.type == kExifLong;
            if (ifd.kind == ExifIfdKind::kExif && integer && e.tag == kExifTagPixelXDimension)
                info.width = std::uint32_t(f.IntegerAt(e, 0));
            else if (ifd.kind == ExifIfdKind::kExif && integer && e.tag == kExifTagPixelYDimension)
                info.height = std::uint32_t(f.IntegerAt(e, 0));
            else if (ifd.kind == ExifIfdKind::kMain && e.tag == kExifTagXResolution && e.type == kExifRational)
                info.resolution = f.RationalAt(e, 0).Value();
        }
    }

    const ExifIfd* thumb = block.Find(ExifIfdKind::kThumbnail);
    if (!thumb) return;
    long long compression = -1, offset = -1, length = -1;
    for (const ExifEntry& e : thumb->entries) {
        if (e.value.empty() || (e.type != kExifShort && e.type != kExifLong)) continue;
        if (e.tag == kExifTagCompression) compression = f.IntegerAt(e, 0);
        if (e.tag == kExifTagJpegOffset) offset = f.IntegerAt(e, 0);
        if (e.tag == kExifTagJpegLength) length = f.IntegerAt(e, 0);
    }
    // Compression 6 is the TIFF code for JPEG data, the only thumbnail kind taken.
    if (compression != 6) return;
    const std::string_view b = block.bytes;
    // The thumbnail's own offset and length are exact; files that lack them get
    // everything from the first SOI after IFD1 to the end of the block.
    if (offset >= 0 || length >= 0) {
        // A thumbnail said to run past the block is cut off: none is better.
        if (offset >= 0 && length > 0 && InBlock(b.size(), std::uint64_t(offset), std::uint64_t(length)))
            info.thumbnail.assign(b.substr(std::size_t(offset), std::size_t(length)));
        return;
    }
    // The search starts at the thumbnail IFD's own offset, so an FF D8 before it is never taken.
    const std::size_t soi = b.find("\xFF\xD8", thumb->offset);
    if (soi != std::string_view::npos) info.thumbnail.assign(b.substr(soi));
}

}  // namespace

// When parsing fails, the result carries kNotExifData as its summary and has_exif stays false.
ExifInfo ReadExifFromTiff(std::string_view tiff) {
    ExifInfo info;
    ExifBlock block;
    if (!ParseExifTiff(tiff, block)) {
        info.summary = kNotExifData;
        return info;
    }
    info.has_exif = true;
    info.damaged = block.damaged;
    info.summary = FormatExifSummary(block);
    info.gps_line = FormatGpsLine(block);
    SideResults(block, info);
    return info;
}

// No Exif segment gives the same result as a block that fails to parse.
ExifInfo ReadExifFromJpeg(std::string_view jpeg) {
    const std::string_view tiff = FindExifInJpeg(jpeg);
    if (tiff.empty()) {
        ExifInfo info;
        info.summary = kNotExifData;
        return info;
    }
    return ReadExifFromTiff(tiff);
}

// Returns false only when the file cannot be opened or read. A file that is not a JPEG, or has no
// Exif, returns true with the kNotExifData summary. The error text ends with strerror of errno.
bool ReadExifFile(const std::string& path, ExifInfo& out, std::string* error) {
    out = ExifInfo{};
    out.summary = kNotExifData;
    auto fail = [&](const std::string& what) {
        if (error) *error = path + ": " + what + ": " + std::strerror(errno);
        return false;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open");
    // Reads exactly n bytes at offset; short only at the end of the file.
    auto read_at = [fd](std::uint64_t offset, std::size_t n, std::string& buf) {
        return platform::ReadAt(fd, offset, n, buf);
    };

    // Walk the header segments one at a time so a large picture is never read
    // whole; the in-memory walk then runs over SOI and the Exif segment alone.
    std::string head;
    // When the file does not start with FF D8, the loop never runs and the result is true with no
    // Exif.
    bool ok = read_at(0, 2, head);
    std::uint64_t pos = 2;
    std::string seg;
    // Real headers have a handful of segments; a file of fill bytes or empty
    // segments must not cost one read per byte.
    constexpr int kMaxSteps = 4096;
    int steps = 0;
    // steps is counted on every pass, fill bytes and markers without length included.
    while (ok && head.size() == 2 && static_cast<unsigned char>(head[0]) == 0xFF &&
           static_cast<unsigned char>(head[1]) == 0xD8 && ++steps <= kMaxSteps) {
        // Fewer than 4 bytes at the end of the file end the walk with ok still true.
        if (!(ok = read_at(pos, 4, seg)) || seg.size() < 4) break;
        auto u = [&](std::size_t i) { return static_cast<unsigned char>(seg[i]); };
        if (u(0) != 0xFF) break;
        if (u(1) == 0xFF) {
            ++pos;
            continue;
        }
        if (u(1) == 0xDA || u(1) == 0xD9) break;
        if (u(1) == 0x01 || (u(1) >= 0xD0 && u(1) <= 0xD7)) {
            pos += 2;
            continue;
        }
        const std::size_t length = platform::ByteReader(seg).From(2).U16BE();
        if (length < 2) break;
        // The whole APP1, marker included, is read at pos. Joined after SOI, it forms a small JPEG
        // that FindExifInJpeg can walk. An APP1 that is not Exif is stepped over.
        if (u(1) == 0xE1) {
            std::string segment;
            if (!(ok = read_at(pos, 2 + length, segment))) break;
            std::string jpeg = head + segment;
            if (!FindExifInJpeg(jpeg).empty()) {
                // The first Exif segment found replaces out, and the walk ends there.
                out = ReadExifFromJpeg(jpeg);
                break;
            }
        }
        pos += 2 + length;
    }
    // close may change errno, so the value from the failed read is kept for the message built by
    // fail.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (!ok) return fail("cannot read");
    return true;
}

}  // namespace kavio::metadata
