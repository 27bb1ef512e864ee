/*
 * Tests the Exif reader, caption filling and movie user-data lister by building their inputs byte
 * by byte rather than loading sample files. TiffWriter turns a Layout of Field lists into a TIFF
 * block in either byte order and works out every directory offset and sub-IFD pointer itself. The
 * JPEG helpers wrap that block in an APP1 segment placed among other header segments. ValuesOf and
 * Labels split the resulting summary into its "label :<pad>\t value\r\n" lines so tests can
 * compare single values. The ByteOrder suite runs each block test once little-endian and once
 * big-endian, and the file fixtures use a private temporary folder that is removed after each
 * test.
 */
#include "metadata/exif.h"
#include "metadata/iptc_record.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kavio::metadata;

namespace {

// ---- building Exif blocks ----

struct Field {
    std::uint16_t tag;
    std::uint16_t type;
    // For rational types each value takes two consecutive numbers, so {10, 2500} is one value.
    std::vector<std::int64_t> numbers;  // integers, or numerator/denominator pairs
    // A non-empty raw string takes precedence over numbers both for the count and for the bytes
    // written.
    std::string raw;                    // ASCII and UNDEFINED bytes
    // Replaces only the count written in the entry; the value bytes still come from numbers or
    // raw. This lets a test claim far more items than the block holds.
    std::optional<std::uint32_t> count_override = std::nullopt;
    // When set, the entry stores this offset and no value bytes are written to the data area, so
    // the offset can point anywhere, including past the block.
    std::optional<std::uint32_t> offset_override = std::nullopt;

    // The count is in items, not bytes. For example, Ascii "Cam" has raw "Cam\0" and gives 4,
    // while a rational {1, 3} gives 1.
    std::uint32_t Count() const {
        if (count_override) return *count_override;
        // An ASCII or UNDEFINED field with empty raw still takes this branch and gets count 0.
        if (!raw.empty() || type == kExifAscii || type == kExifUndefined) return std::uint32_t(raw.size());
        return std::uint32_t(type == kExifRational || type == kExifSRational ? numbers.size() / 2 : numbers.size());
    }
};

// Shorthand builders for each field type. Neither override is set.
Field Short(std::uint16_t tag, std::vector<std::int64_t> v) { return {tag, kExifShort, std::move(v), {}}; }
Field Long(std::uint16_t tag, std::vector<std::int64_t> v) { return {tag, kExifLong, std::move(v), {}}; }
Field Rat(std::uint16_t tag, std::vector<std::int64_t> v) { return {tag, kExifRational, std::move(v), {}}; }
Field SRat(std::uint16_t tag, std::vector<std::int64_t> v) { return {tag, kExifSRational, std::move(v), {}}; }
Field Byte(std::uint16_t tag, std::vector<std::int64_t> v) { return {tag, kExifByte, std::move(v), {}}; }
// Appends the terminating NUL, so the count includes it.
Field Ascii(std::uint16_t tag, const std::string& text) { return {tag, kExifAscii, {}, text + std::string(1, '\0')}; }
Field Undef(std::uint16_t tag, std::string bytes) { return {tag, kExifUndefined, {}, std::move(bytes)}; }

// One list per directory. An empty list means that directory is not written, except that a
// non-empty interop list also forces an Exif directory, because its pointer lives there.
struct Layout {
    std::vector<Field> ifd0, exif, gps, interop, ifd1;
    std::string tail;  // bytes after every IFD and value (a thumbnail)
};

// Writes a TIFF block in the given byte order: header, IFD0, Exif, GPS,
// interoperability and IFD1 directories, then the values that do not fit in
// their entries, then the tail. The sub-IFD pointers are added here.
class TiffWriter {
public:
    explicit TiffWriter(bool big) : big_(big) {}
    // The field type of the sub-IFD pointers: LONG, or 13 (IFD) as some writers use.
    std::uint16_t pointer_type = kExifLong;

    // Takes the layout by value, so the pointer entries it appends never reach the caller's copy.
    // tail_offset receives the offset in the block where the tail starts, which is how a test
    // learns where a thumbnail lands.
    std::string Build(Layout l, std::size_t* tail_offset = nullptr) {
        // Interop alone still needs an Exif directory to hold its pointer.
        const bool has_exif = !l.exif.empty() || !l.interop.empty(), has_gps = !l.gps.empty();
        // Pointer entries are added before any offsets are computed, so each directory's size
        // already counts them. Their value 0 is patched once offsets are known.
        if (has_exif) l.ifd0.push_back({kExifTagExifIfd, pointer_type, {0}, {}});
        if (has_gps) l.ifd0.push_back({kExifTagGpsIfd, pointer_type, {0}, {}});
        if (!l.interop.empty()) l.exif.push_back({kExifTagInteropIfd, pointer_type, {0}, {}});
        // This order fixes the layout: IFD0, Exif, GPS, interop, IFD1. The indices into at below
        // depend on it.
        std::vector<std::vector<Field>*> ifds{&l.ifd0};
        if (has_exif) ifds.push_back(&l.exif);
        if (has_gps) ifds.push_back(&l.gps);
        if (!l.interop.empty()) ifds.push_back(&l.interop);
        if (!l.ifd1.empty()) ifds.push_back(&l.ifd1);
        // Each directory takes 2 bytes of entry count, 12 per entry and 4 for the next pointer.
        // For example, IFD0 with Model plus the Exif pointer starts at 8 and is 30 bytes long, so
        // the Exif directory starts at 38.
        std::vector<std::uint32_t> at;
        std::uint32_t pos = 8;
        for (auto* ifd : ifds) {
            at.push_back(pos);
            pos += std::uint32_t(2 + 12 * ifd->size() + 4);
        }
        // Sets every entry with this tag, so a duplicated tag would get the same pointer.
        auto set_pointer = [&](std::vector<Field>& ifd, std::uint16_t tag, std::uint32_t value) {
            for (Field& f : ifd)
                if (f.tag == tag) f.numbers = {value};
        };
        // k starts at 1 because at[0] is IFD0, and it advances only for directories that were
        // actually pushed, in the same order as above.
        std::size_t k = 1;
        if (has_exif) set_pointer(l.ifd0, kExifTagExifIfd, at[k++]);
        if (has_gps) set_pointer(l.ifd0, kExifTagGpsIfd, at[k++]);
        if (!l.interop.empty()) set_pointer(l.exif, kExifTagInteropIfd, at[k++]);

        // TIFF header: byte-order mark, the number 42, and IFD0's offset 8, directly after the
        // header.
        std::string out = big_ ? "MM" : "II";
        U16(out, 42);
        U32(out, 8);
        std::string data;
        // Values that do not fit in an entry go after the last directory. Their offsets are
        // data_start plus what has been queued so far.
        const std::uint32_t data_start = pos;
        for (std::size_t i = 0; i < ifds.size(); ++i) {
            U16(out, std::uint16_t(ifds[i]->size()));
            for (const Field& f : *ifds[i]) {
                std::string value = Encode(f);
                U16(out, f.tag);
                U16(out, f.type);
                U32(out, f.Count());
                if (f.offset_override) {
                    U32(out, *f.offset_override);
                } else if (value.size() <= 4) {
                    out += value + std::string(4 - value.size(), '\0');
                } else {
                    U32(out, data_start + std::uint32_t(data.size()));
                    data += value;
                    // Each queued value is padded to an even length, so every out-of-line value
                    // starts on a word boundary.
                    if (data.size() % 2) data += '\0';
                }
            }
            // IFD0 chains to IFD1 when there is one; every other chain ends.
            const bool chain = i == 0 && !l.ifd1.empty();
            // at.back() is IFD1's offset, because IFD1 is pushed last whenever it is non-empty.
            U32(out, chain ? at.back() : 0);
        }
        out += data;
        // Taken before the tail is appended, so it is the tail's first byte.
        if (tail_offset) *tail_offset = out.size();
        return out + l.tail;
    }

private:
    // Builds big-endian bytes and swaps them for little-endian. Only the low 16 bits of v are
    // used.
    void U16(std::string& out, std::uint32_t v) const {
        char b[2] = {char(v >> 8), char(v)};
        if (!big_) std::swap(b[0], b[1]);
        out.append(b, 2);
    }
    // Little-endian puts the low half first. Each half then goes through U16, which orders its own
    // two bytes.
    void U32(std::string& out, std::uint32_t v) const {
        if (big_) {
            U16(out, v >> 16);
            U16(out, v & 0xFFFF);
        } else {
            U16(out, v & 0xFFFF);
            U16(out, v >> 16);
        }
    }
    // Rationals are written as numerator and denominator, each as 4 bytes. Other types use their
    // size from ExifTypeSize. A size outside 1, 2 or 4 writes nothing for that number.
    std::string Encode(const Field& f) const {
        if (!f.raw.empty()) return f.raw;
        std::string v;
        for (std::int64_t n : f.numbers) {
            const unsigned size = f.type == kExifRational || f.type == kExifSRational ? 4 : ExifTypeSize(f.type);
            if (size == 1) v += char(n);
            if (size == 2) U16(v, std::uint32_t(n));
            if (size == 4) U32(v, std::uint32_t(n));
        }
        return v;
    }
    // true writes "MM" (big-endian) blocks, false writes "II".
    bool big_;
};

// The smallest baseline JPEG: an 8x8 grey picture whose one block is coded by
// single-code Huffman tables.
std::string TinyJpeg() {
    // The literals are built with explicit lengths because they contain NUL bytes, which would
    // otherwise end the string early.
    std::string j = "\xFF\xD8";
    j += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');
    j += std::string("\xFF\xC0\x00\x0B\x08\x00\x08\x00\x08\x01\x01\x11\x00", 13);
    for (char table : {'\x00', '\x10'})
        j += std::string("\xFF\xC4\x00\x14", 4) + table + '\x01' + std::string(15, '\0') + '\0';
    j += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    j += "\x3F\xFF\xD9";
    return j;
}

// The two-byte length is big-endian and counts itself plus the payload. For example, the 14-byte
// JFIF payload gets length 16.
std::string Segment(unsigned char marker, const std::string& payload) {
    const std::size_t n = payload.size() + 2;
    return std::string{'\xFF', char(marker), char(n >> 8), char(n & 0xFF)} + payload;
}

// The six-byte identifier, with its two NULs, comes before the TIFF block in the APP1 payload.
std::string ExifSegment(const std::string& tiff) { return Segment(0xE1, std::string("Exif\0\0", 6) + tiff); }

const std::string kJfif = Segment(0xE0, std::string("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14));

// Inserts segments right after SOI.
std::string JpegWith(const std::string& segments) { return TinyJpeg().insert(2, segments); }

// The values of the first summary line with this label; none without such a line.
std::optional<std::string> ValuesOf(const std::string& summary, const std::string& label) {
    // getline removes the "\n" but keeps the "\r". For example, "Image Description :   \tBoats\r"
    // yields "Boats".
    std::istringstream in(summary);
    std::string line;
    while (std::getline(in, line)) {
        // The line must start with the label followed by " :", so "Aperture" does not match a line
        // that merely contains it further on.
        if (line.rfind(label + " :", 0) != 0) continue;
        const std::size_t tab = line.find('\t');
        // A line without a tab or without the trailing "\r" returns a marker string, so the test
        // fails with a visible value instead of reading past the layout.
        if (tab == std::string::npos || line.empty() || line.back() != '\r') return "<malformed>";
        return line.substr(tab + 1, line.size() - tab - 2);
    }
    return std::nullopt;
}

// Takes each line's text before " :". A line without " :" is kept whole.
std::vector<std::string> Labels(const std::string& summary) {
    std::vector<std::string> labels;
    std::istringstream in(summary);
    std::string line;
    while (std::getline(in, line)) labels.push_back(line.substr(0, line.find(" :")));
    return labels;
}

// The parameter is the byte order handed to TiffWriter: false for little-endian, true for
// big-endian.
class ByteOrder : public ::testing::TestWithParam<bool> {
protected:
    std::string Block(const Layout& l, std::size_t* tail = nullptr) { return TiffWriter(GetParam()).Build(l, tail); }
};

// The suffixes name each instantiation after its byte order.
INSTANTIATE_TEST_SUITE_P(Exif, ByteOrder, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Motorola" : "Intel"; });

// ---- value formatting ----

struct FormatCase {
    // The single field placed in an otherwise empty layout.
    Field field;
    // Chooses between the Exif directory and IFD0.
    bool in_exif_ifd;
    const char* label;
    const char* values;  // nullptr: no line at all
};

TEST_P(ByteOrder, ValuesAreFormattedByTagAndType) {
    // Each case checks the exact text between the tab and "\r" of the line with that label,
    // trailing spaces included. Fractions are printed in lowest terms, for example 10/2500 as
    // "1/250". An empty expected string means the line is printed with an empty value.
    const FormatCase cases[] = {
        {Rat(33434, {10, 2500}), true, "Exposure Time", "1/250 Sec"},
        {Rat(33434, {1, 3}), true, "Exposure Time", "1/3 Sec"},
        {Rat(33434, {0, 1}), true, "Exposure Time", "1/0 Sec"},
        {Rat(33434, {1, 4000000000}), true, "Exposure Time", "1/4000000000 Sec"},
        // Exposures over half a second would read "1/1 Sec" or "1/0 Sec".
        {Rat(33434, {2, 1}), true, "Exposure Time", "2 Sec"},
        {Rat(33434, {6, 10}), true, "Exposure Time", "0.6 Sec"},
        {Rat(33437, {28, 10}), true, "Aperture", "1:2.8"},
        {Rat(33437, {28, 0}), true, "Aperture", "1:0.0"},
        {SRat(37377, {8, 1}), true, "Shutter Speed", "1/250 Sec"},
        // Cameras store the APEX logarithm, 7.966 for 1/250 s: rounded, not cut.
        {SRat(37377, {7966, 1000}), true, "Shutter Speed", "1/250 Sec"},
        {SRat(37377, {-5, 1}), true, "Shutter Speed", "30 Sec"},
        {SRat(37377, {12, 1}), true, "Shutter Speed", ""},
        {SRat(37377, {8, 0}), true, "Shutter Speed", ""},
        {Rat(37378, {3, 1}), true, "Aperture", "2.8"},
        {Rat(37378, {297, 100}), true, "Aperture", "2.8"},
        {Rat(37378, {11, 1}), true, "Aperture", ""},
        {SRat(37379, {-2, 1}), true, "Brightness", "1/4"},
        {SRat(37379, {5, 1}), true, "Brightness", "30"},
        {SRat(37380, {-1, 3}), true, "Exposure Bias", "-0.333 "},
        {Rat(37122, {3, 1}), true, "Quality", "High"},
        {Rat(37122, {24, 1}), true, "Quality", "Very High"},
        {Rat(37122, {3, 0}), true, "Quality", "Unknown"},
        {Rat(37386, {0, 1}), true, "Zoom Length", "-"},
        {Rat(37386, {505, 10}), true, "Zoom Length", "50 mm"},
        {Short(37386, {35}), true, "Zoom Length", "35 mm"},
        {Short(37384, {21}), true, "Light Source", "D65"},
        {Short(37384, {10}), true, "Light Source", "Unknown"},
        {Short(37384, {2}), true, "Light Source", "Flourescent"},
        {Short(34850, {3}), true, "Exposure Program", "Aperture prio"},
        {Short(34850, {9}), true, "Exposure Program", "Unknown"},
        {Short(37383, {5}), true, "Metering Mode", "Pattern"},
        {Short(37383, {255}), true, "Metering Mode", "Unknown"},
        {Short(37385, {0}), true, "Flash", "No"},
        {Short(37385, {1}), true, "Flash", "Yes"},
        {Short(37385, {25}), true, "Flash", "Yes"},
        // 16 is "flash off, did not fire": bit 0 is what tells.
        {Short(37385, {16}), true, "Flash", "No"},
        {Short(34855, {400}), true, "ISO Speed", "400 "},
        {Short(34855, {100, 200}), true, "ISO Speed", "100 200 "},
        {Long(33423, {4000000000}), true, "Battery Level", "4000000000 "},
        {Rat(37382, {35, 10}), true, "Subject Distance", "3.500 "},
        {Rat(37382, {1, 0}), true, "Subject Distance", "0.000 "},
        {Ascii(272, "Cam\tOne\r\nX"), false, "Model", "Cam One  X"},
        {Ascii(270, "A harbour"), false, "Image Description", "A harbour"},
        {Ascii(270, "   "), false, "Image Description", nullptr},
        {Ascii(270, " leading"), false, "Image Description", nullptr},
        {Ascii(36867, "2024:05:01 10:00:00"), true, "Date and Time", "2024:05:01 10:00:00"},
        {Ascii(305, "Editor 1.0"), false, "Software", "Editor 1.0"},
        {Long(34853, {8}), false, "GPS Info", nullptr},
    };
    // Each case builds its own block, so the cases cannot affect one another.
    for (const FormatCase& c : cases) {
        Layout l;
        (c.in_exif_ifd ? l.exif : l.ifd0).push_back(c.field);
        const ExifInfo info = ReadExifFromTiff(Block(l));
        // Labels the assertion failures below with the case's tag.
        SCOPED_TRACE(std::string(c.label) + " tag " + std::to_string(c.field.tag));
        ASSERT_TRUE(info.has_exif);
        const std::optional<std::string> got = ValuesOf(info.summary, c.label);
        if (c.values == nullptr) {
            EXPECT_FALSE(got.has_value()) << info.summary;
        } else {
            ASSERT_TRUE(got.has_value()) << info.summary;
            EXPECT_EQ(*got, c.values);
        }
    }
}

// The expected order differs from the order of the fields in the layout, so the summary is ordered
// by tag rather than by position. The GPS, interop and IFD1 entries all have printable-looking
// tags, yet none of them appears.
TEST_P(ByteOrder, SummaryFollowsTheTagTableAndSkipsUnprintedDirectories) {
    Layout l;
    l.ifd0 = {Ascii(305, "Editor"), Ascii(272, "Cam"), Ascii(270, "Boats")};
    l.exif = {Short(34855, {200}), Rat(37386, {50, 1}), Rat(33434, {1, 125}), Ascii(36867, "2024:01:02 03:04:05")};
    l.gps = {Ascii(1, "N"), Rat(2, {1, 1, 2, 1, 3, 1})};
    l.interop = {Ascii(1, "R98")};  // same tag number as the GPS latitude reference
    l.ifd1 = {Short(kExifTagCompression, {6}), Ascii(272, "Thumbnail model")};
    const ExifInfo info = ReadExifFromTiff(Block(l));
    const std::vector<std::string> expected{"Image Description", "Model",       "Software",  "Date and Time",
                                            "Exposure Time",     "Zoom Length", "ISO Speed", "Zoom Length"};
    EXPECT_EQ(Labels(info.summary), expected) << info.summary;
    EXPECT_FALSE(info.damaged);
    // Values line up in one column.
    EXPECT_EQ(info.summary.find('\t'), std::string("Image Description :").size() + 3);
    EXPECT_EQ(info.summary.substr(0, info.summary.find('\n') + 1), "Image Description :   \tBoats\r\n");
}

TEST_P(ByteOrder, MakerNoteGivesIsoSpeedOnlyForTheD1) {
    // Two bytes at offsets 24 and 25 hold a 16-bit 200 in the block's byte order. The low byte is
    // at 24 when little-endian and at 25 when big-endian.
    std::string note(30, '\0');
    note[GetParam() ? 25 : 24] = char(200);
    // All three names count as the model, and "Other D1" below does not.
    for (const char* model : {"VAVIR D1 ", "vavir d1x", "VAVIR D100"}) {
        Layout l;
        l.ifd0 = {Ascii(272, model)};
        l.exif = {Undef(kExifTagMakerNote, note)};
        EXPECT_EQ(ValuesOf(ReadExifFromTiff(Block(l)).summary, "ISO Speed"), "200 ") << model;
    }
    Layout other;
    other.ifd0 = {Ascii(272, "Other D1")};
    other.exif = {Undef(kExifTagMakerNote, note)};
    const std::string summary = ReadExifFromTiff(Block(other)).summary;
    EXPECT_FALSE(ValuesOf(summary, "ISO Speed").has_value());
    // The maker note itself is never printed as a line.
    EXPECT_FALSE(ValuesOf(summary, "MakerNote").has_value());

    // 25 bytes end before the second byte of the number.
    Layout short_note;  // a maker note too short to hold the number
    short_note.ifd0 = {Ascii(272, "VAVIR D1")};
    short_note.exif = {Undef(kExifTagMakerNote, std::string(25, '\0'))};
    EXPECT_FALSE(ValuesOf(ReadExifFromTiff(Block(short_note)).summary, "ISO Speed").has_value());
}

TEST_P(ByteOrder, LongSummaryKeepsWholeLinesWithinItsLimit) {
    Layout l;
    // Twelve lines of about 1000 characters each overflow the summary limit. Whole lines are
    // dropped rather than cut.
    for (int i = 0; i < 12; ++i) l.ifd0.push_back(Ascii(305, std::string(1000, char('a' + i))));
    l.exif = {Rat(33437, {28, 10})};
    const std::string summary = ReadExifFromTiff(Block(l)).summary;
    EXPECT_LE(summary.size(), kExifSummaryLimit);
    // The aperture line still appears although its directory comes after IFD0.
    EXPECT_EQ(Labels(summary).size(), 10u);  // nine software lines and the aperture
    EXPECT_EQ(ValuesOf(summary, "Aperture"), "1:2.8");
    EXPECT_EQ(summary.substr(summary.size() - 2), "\r\n");
}

// ---- GPS line ----

TEST_P(ByteOrder, GpsLine) {
    // gps holds the GPS directory's entries. line is the exact gps_line expected, trailing spaces
    // included.
    struct Case {
        std::vector<Field> gps;
        const char* line;
    };
    const Field north = Ascii(1, "N"), east = Ascii(3, "E");
    const Case cases[] = {
        {{north, Rat(2, {52, 1, 30, 1, 30, 1}), east, Rat(4, {13, 1, 24, 1, 0, 1}), Rat(6, {1005, 10})},
         "GPS: N 52 30.30   E 13 24.0   100 m  328 feet"},
        // Minutes with a fraction, as older cameras wrote them.
        {{north, Rat(2, {52, 1, 305, 10, 0, 1})}, "GPS: N 52 30.30   "},
        // Decimal degrees in the first value.
        {{north, Rat(2, {525083333, 10000000, 0, 1, 0, 1})}, "GPS: N 52 30.30   "},
        // Seconds that round up carry into the minutes.
        {{north, Rat(2, {52, 1, 29, 1, 5999, 100})}, "GPS: N 52 30.0   "},
        {{north, Rat(2, {52, 1, 0, 1, 15, 1})}, "GPS: N 52 0.15   "},
        {{north, Rat(2, {52, 0, 30, 1, 0, 1})}, "GPS: N 0 30.0   "},
        {{Byte(5, {1}), Rat(6, {12, 1})}, "-12 m  -39 feet"},
        {{Byte(5, {0}), Rat(6, {12, 1})}, "12 m  39 feet"},
        {{Byte(0, {2, 2, 0, 0})}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        Layout l;
        l.ifd0 = {Ascii(272, "Cam")};
        l.gps = c.gps;
        const ExifInfo info = ReadExifFromTiff(Block(l));
        EXPECT_EQ(info.gps_line, c.line);
        // GPS data goes only to gps_line, never into the summary.
        EXPECT_EQ(info.summary.find("GPS"), std::string::npos) << info.summary;
    }
}

// ---- side results ----

TEST_P(ByteOrder, SizeResolutionAndThumbnail) {
    const std::string thumb = TinyJpeg();
    Layout l;
    l.ifd0 = {Rat(kExifTagXResolution, {300, 1})};
    l.exif = {Short(kExifTagPixelXDimension, {640}), Long(kExifTagPixelYDimension, {480})};
    l.ifd1 = {Short(kExifTagCompression, {6}), Long(kExifTagJpegOffset, {0}), Long(kExifTagJpegLength, {0})};
    l.tail = thumb + "trailing";
    std::size_t tail = 0;
    // Built once only to learn the tail offset. The Long values then set fit in their entries, so
    // the second build keeps the same layout and the offset stays valid.
    Block(l, &tail);
    l.ifd1[1].numbers = {std::int64_t(tail)};
    l.ifd1[2].numbers = {std::int64_t(thumb.size())};
    ExifInfo info = ReadExifFromTiff(Block(l));
    EXPECT_EQ(info.width, 640u);
    EXPECT_EQ(info.height, 480u);
    EXPECT_DOUBLE_EQ(info.resolution, 300.0);
    EXPECT_EQ(info.thumbnail, thumb);

    // Without its offset and length the thumbnail runs from the first SOI after
    // IFD1 to the end of the block.
    l.ifd1.resize(1);
    info = ReadExifFromTiff(Block(l));
    EXPECT_EQ(info.thumbnail, thumb + "trailing");

    // Not a JPEG thumbnail, or a length past the block: nothing.
    l.ifd1 = {Short(kExifTagCompression, {1})};
    EXPECT_TRUE(ReadExifFromTiff(Block(l)).thumbnail.empty());
    l.ifd1 = {Short(kExifTagCompression, {6}), Long(kExifTagJpegOffset, {std::int64_t(tail)}),
              Long(kExifTagJpegLength, {std::int64_t(thumb.size() + 100)})};
    EXPECT_TRUE(ReadExifFromTiff(Block(l)).thumbnail.empty());
}

// ---- hostile blocks ----

TEST_P(ByteOrder, HostileOffsetsEndTheWalkAndKeepWhatWasRead) {
    struct Case {
        const char* name;
        Layout layout;
        const char* kept_label;  // a line that must survive
    };
    // Each broken entry sits beside an intact Model line. The reader must flag the block as
    // damaged yet keep that line.
    Field outside = Rat(33434, {1, 250});
    outside.offset_override = 0xFFFFFFF0u;
    Field huge = Rat(33437, {28, 10});
    // With 8 bytes per rational, 0xFFFFFFFF items would need about 32 GiB, which overflows a
    // 32-bit product.
    huge.count_override = 0xFFFFFFFFu;  // count x size overflows 32 bits
    Field ascii_outside = Ascii(305, "long software name");
    // Past the end of this small block.
    ascii_outside.offset_override = 60000;
    const Case cases[] = {
        {"value offset outside", {{Ascii(272, "Cam")}, {outside}, {}, {}, {}, {}}, "Model"},
        {"count overflows", {{Ascii(272, "Cam")}, {huge}, {}, {}, {}, {}}, "Model"},
        {"text outside", {{Ascii(272, "Cam"), ascii_outside}, {}, {}, {}, {}, {}}, "Model"},
    };
    for (const Case& c : cases) {
        const ExifInfo info = ReadExifFromTiff(Block(c.layout));
        EXPECT_TRUE(info.has_exif) << c.name;
        EXPECT_TRUE(info.damaged) << c.name;
        EXPECT_TRUE(ValuesOf(info.summary, c.kept_label).has_value()) << c.name << "\n" << info.summary;
    }

    // Pointers that loop back, point outside, or claim more entries than fit.
    Layout l;
    // Added by hand because l.gps is empty, so Build adds no GPS pointer of its own. Value 8 is
    // IFD0's offset.
    l.ifd0 = {Ascii(272, "Cam"), Long(kExifTagGpsIfd, {8})};  // the "GPS IFD" is IFD0 again
    std::string block = Block(l);
    ExifInfo info = ReadExifFromTiff(block);
    EXPECT_TRUE(info.damaged);
    EXPECT_EQ(ValuesOf(info.summary, "Model"), "Cam");

    const bool big = GetParam();
    // Writes v at byte at of the block in the block's own byte order. i counts bytes from the
    // lowest address.
    auto put32 = [big](std::string& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = char(v >> (big ? 24 - 8 * i : 8 * i));
    };
    Layout chain;
    chain.ifd0 = {Ascii(272, "Cam")};
    chain.ifd1 = {Short(kExifTagCompression, {6})};
    block = Block(chain);
    // IFD0 has one entry, so its next pointer is at 8 + 2 + 12 = 22.
    put32(block, 8 + 2 + 12, 8);  // IFD0's next pointer back to IFD0
    info = ReadExifFromTiff(block);
    EXPECT_TRUE(info.damaged);
    EXPECT_EQ(ValuesOf(info.summary, "Model"), "Cam");

    block = Block(chain);
    // The entry count is one here. Changing its low byte (offset 8 little-endian, 9 big-endian)
    // gives 0x00FF = 255 entries, about 3 KB of entries in a much shorter block.
    block[big ? 9 : 8] = char(0xFF);  // IFD0 claims 255 entries
    info = ReadExifFromTiff(block);
    EXPECT_TRUE(info.damaged);
    // IFD1 is never reached, so no thumbnail is found.
    EXPECT_TRUE(info.thumbnail.empty());

    block = Block(chain);
    // Header bytes 4 to 7 hold IFD0's offset. Without a readable IFD0 the block does not count as
    // Exif at all.
    put32(block, 4, 1u << 30);  // IFD0 outside the block
    info = ReadExifFromTiff(block);
    EXPECT_FALSE(info.has_exif);
    EXPECT_EQ(info.summary, kNotExifData);
}

TEST_P(ByteOrder, PointersOfTheIfdTypeAreFollowedLikeLongOnes) {
    // Every sub-IFD, interop included, is reached through IFD-typed pointers here.
    Layout l;
    l.ifd0 = {Ascii(272, "Cam")};
    l.exif = {Rat(33434, {1, 250}), Short(kExifTagPixelXDimension, {640})};
    l.gps = {Ascii(1, "N"), Rat(2, {50, 1, 30, 1, 0, 1})};
    l.interop = {Ascii(1, "R98")};
    TiffWriter w(GetParam());
    w.pointer_type = kExifIfdType;
    const std::string block = w.Build(l);
    const ExifInfo info = ReadExifFromTiff(block);
    EXPECT_FALSE(info.damaged);
    EXPECT_EQ(ValuesOf(info.summary, "Exposure Time"), "1/250 Sec") << info.summary;
    EXPECT_EQ(info.width, 640u);
    EXPECT_EQ(info.gps_line.rfind("GPS: N ", 0), 0u) << info.gps_line;
    ExifBlock parsed;
    // ParseExifTiff exposes the parsed directories, so the test can confirm the interop directory
    // was reached through an IFD-typed pointer.
    ASSERT_TRUE(ParseExifTiff(block, parsed));
    EXPECT_NE(parsed.Find(ExifIfdKind::kInterop), nullptr);

    // A directory that points into itself, or into another one's entries, is read once.
    Layout loop;
    // Offset 8 points the Exif pointer back at IFD0.
    loop.ifd0 = {Ascii(272, "Cam"), {kExifTagExifIfd, kExifIfdType, {8}, {}}};
    ExifInfo looped = ReadExifFromTiff(Block(loop));
    EXPECT_TRUE(looped.damaged);
    EXPECT_EQ(ValuesOf(looped.summary, "Model"), "Cam");
    // 22 is inside IFD0, at its second entry (the pointer itself). That directory yields no
    // further printable line.
    loop.ifd0 = {Ascii(272, "Cam"), {kExifTagExifIfd, kExifIfdType, {8 + 2 + 12}, {}}};
    looped = ReadExifFromTiff(Block(loop));
    EXPECT_TRUE(looped.damaged);
    EXPECT_EQ(Labels(looped.summary), std::vector<std::string>{"Model"}) << looped.summary;
}

// Cuts the block at every length from 0 up to its full size, so every header, entry and value
// boundary is crossed.
TEST_P(ByteOrder, EveryTruncationOfABlockIsReadSafely) {
    Layout l;
    l.ifd0 = {Ascii(270, "Pier at dusk"), Ascii(272, "Cam"), Rat(kExifTagXResolution, {72, 1})};
    l.exif = {Rat(33434, {1, 60}), Rat(33437, {56, 10}), Short(37385, {1}),
              Undef(kExifTagMakerNote, std::string(40, 'x'))};
    l.gps = {Ascii(1, "S"), Rat(2, {33, 1, 51, 1, 54, 1}), Rat(6, {20, 1})};
    l.interop = {Ascii(1, "R98")};
    l.ifd1 = {Short(kExifTagCompression, {6})};
    l.tail = TinyJpeg();
    const std::string block = Block(l);
    const ExifInfo full = ReadExifFromTiff(block);
    // The uncut block must read cleanly, or the comparisons below would prove nothing.
    ASSERT_FALSE(full.damaged);
    for (std::size_t n = 0; n <= block.size(); ++n) {
        const ExifInfo part = ReadExifFromTiff(std::string_view(block).substr(0, n));
        // A cut block prints some of the full summary's lines and nothing else.
        if (part.has_exif) {
            std::istringstream lines(part.summary);
            std::string line;
            while (std::getline(lines, line)) EXPECT_NE(full.summary.find(line + "\n"), std::string::npos) << n;
        } else {
            EXPECT_EQ(part.summary, kNotExifData) << n;
        }
    }
}

// ---- the JPEG container ----

TEST(ExifJpeg, FindsTheExifSegmentAmongTheHeaderSegments) {
    Layout l;
    l.ifd0 = {Ascii(272, "Cam")};
    const std::string tiff = TiffWriter(true).Build(l);
    // Two other header segments that come before the Exif segment in some cases below.
    const std::string icc = Segment(0xE2, "ICC_PROFILE" + std::string(40, '\0'));
    const std::string xmp = Segment(0xE1, "http://ns.adobe.com/xap/1.0/" + std::string(1, '\0') + "<x/>");
    struct Case {
        const char* name;
        std::string jpeg;
        bool found;
    };
    const Case cases[] = {
        {"directly after SOI", JpegWith(ExifSegment(tiff)), true},
        // Many writers put JFIF first; the Exif data is still there to show.
        {"after JFIF", JpegWith(kJfif + ExifSegment(tiff)), true},
        {"after XMP and ICC", JpegWith(xmp + icc + ExifSegment(tiff)), true},
        {"fill bytes before the marker", JpegWith("\xFF\xFF" + ExifSegment(tiff)), true},
        {"cut inside the segment", JpegWith(ExifSegment(tiff)).substr(0, 2 + 4 + 6 + 20), true},
        {"no Exif", JpegWith(kJfif), false},
        {"after the scan", TinyJpeg().substr(0, TinyJpeg().size() - 2) + ExifSegment(tiff) + "\xFF\xD9", false},
        {"not a JPEG", tiff, false},
        {"garbage between segments", JpegWith(kJfif + "xx" + ExifSegment(tiff)), false},
        {"zero segment length", JpegWith(std::string("\xFF\xE0\x00\x00", 4) + ExifSegment(tiff)), false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        const ExifInfo info = ReadExifFromJpeg(c.jpeg);
        EXPECT_EQ(info.has_exif, c.found) << c.name;
        if (!c.found) {
            // The literal repeats the text of kNotExifData.
            EXPECT_EQ(info.summary, "Not exif data\n") << c.name;
        }
    }
    EXPECT_EQ(ValuesOf(ReadExifFromJpeg(JpegWith(kJfif + ExifSegment(tiff))).summary, "Model"), "Cam");
}

class ExifFile : public ::testing::Test {
protected:
    // The folder name combines the process id and the test name, so parallel processes and tests
    // do not share files. Anything left over from an earlier run is cleared first.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kavio-exif-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes in binary mode so NUL and high bytes are kept, and returns the full path.
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    fs::path dir_;
};

TEST_F(ExifFile, ReadsOnlyTheHeaderAndReportsUnreadableFiles) {
    Layout l;
    l.ifd0 = {Ascii(272, "Cam")};
    l.gps = {Ascii(1, "N"), Rat(2, {1, 1, 2, 1, 3, 1})};
    // A 35000-byte APP2 segment comes before the Exif segment, so the file reader has to skip a
    // large segment.
    const std::string jpeg =
        JpegWith(kJfif + Segment(0xE2, std::string(70000 / 2, 'c')) + ExifSegment(TiffWriter(false).Build(l)));
    // A large scan after the header: the file reader must give the same result.
    const std::string path = Write("a.jpg", jpeg + std::string(1 << 20, '\0'));
    ExifInfo info;
    std::string error;
    ASSERT_TRUE(ReadExifFile(path, info, &error)) << error;
    const ExifInfo memory = ReadExifFromJpeg(jpeg);
    EXPECT_TRUE(info.has_exif);
    EXPECT_EQ(info.summary, memory.summary);
    EXPECT_EQ(info.gps_line, "GPS: N 1 2.3   ");

    // A readable JPEG without Exif still returns true. Only has_exif and the summary report that
    // Exif is missing.
    ASSERT_TRUE(ReadExifFile(Write("b.jpg", TinyJpeg()), info, &error));
    EXPECT_FALSE(info.has_exif);
    EXPECT_EQ(info.summary, kNotExifData);

    EXPECT_FALSE(ReadExifFile((dir_ / "missing.jpg").string(), info, &error));
    // The error text names the file that could not be opened.
    EXPECT_NE(error.find("missing.jpg"), std::string::npos);
    EXPECT_FALSE(ReadExifFile(dir_.string(), info, &error));  // a folder cannot be read
}

// ---- filling the caption ----

TEST(ExifCaption, FillsCameraInfoAndGpsLineOnlyWhenTheyAreNotKept) {
    Layout l;
    l.ifd0 = {Ascii(272, "Cam")};
    l.gps = {Ascii(1, "N"), Rat(2, {1, 1, 2, 1, 3, 1})};
    const ExifInfo info = ReadExifFromTiff(TiffWriter(false).Build(l));
    const std::string gps = "GPS: N 1 2.3   ";
    // The two lengths sit on either side of the threshold: stored camera info of 50 bytes is kept,
    // and 49 bytes is overwritten.
    const std::string long_info(50, 'x'), short_info(49, 'x');
    struct Case {
        const char* name;
        // Dataset numbers and values stored in the record before the fill.
        std::vector<std::pair<int, std::string>> before;
        // The expected return value of FillCaptionFromExif.
        bool changed;
        std::string camera, reference;  // expected 2:232 and 2:103
    };
    const Case cases[] = {
        {"empty record", {}, true, info.summary, gps},
        {"short camera info is replaced", {{232, short_info}}, true, info.summary, gps},
        // A second open keeps what the first one stored.
        {"camera info of 50 bytes is kept", {{232, long_info}, {103, "GPS: old"}}, false, long_info, "GPS: old"},
        {"an earlier GPS line is replaced", {{103, "GPS: old"}}, true, info.summary, gps},
        // 2:103 may hold a transmission reference written by another tool.
        {"a transmission reference is kept", {{103, "JOB-1234"}}, true, info.summary, "JOB-1234"},
    };
    for (const Case& c : cases) {
        IptcRecord record;
        for (const auto& [dataset, value] : c.before) IptcSetField(record, dataset, value);
        EXPECT_EQ(FillCaptionFromExif(record, info), c.changed) << c.name;
        EXPECT_EQ(IptcGetField(record, kIptcCameraInfo).value_or(""), c.camera) << c.name;
        EXPECT_EQ(IptcGetField(record, 103).value_or(""), c.reference) << c.name;
    }

    IptcRecord record;
    IptcSetField(record, kIptcCaption, "Harbour");
    const std::string before = record.stream;
    // Without Exif data nothing is written, and the serialized record stays byte-for-byte the
    // same.
    EXPECT_FALSE(FillCaptionFromExif(record, ReadExifFromJpeg(TinyJpeg())));
    EXPECT_EQ(record.stream, before);
}

TEST(ExifCaption, CameraTextIsStoredInTheRecordsCharacterSet) {
    struct Case {
        const char* model;  // as the camera wrote it
        bool utf8_record;
        const char* stored;
    };
    const Case cases[] = {
        {"Cam\xC3\xA9ra", false, "Cam\xE9ra"},  // UTF-8 into a Windows record
        {"Cam\xE9ra", false, "Cam\xE9ra"},      // Windows text stays
        {"Cam\xE9ra", true, "Cam\xC3\xA9ra"},   // Windows text into a UTF-8 record
        {"Cam\xC3\xA9ra", true, "Cam\xC3\xA9ra"},
    };
    for (const Case& c : cases) {
        Layout l;
        l.ifd0 = {Ascii(272, c.model)};
        IptcRecord record;
        if (c.utf8_record) IptcSwitchToUtf8(record);
        ASSERT_TRUE(FillCaptionFromExif(record, ReadExifFromTiff(TiffWriter(true).Build(l))));
        EXPECT_NE(IptcGetField(record, kIptcCameraInfo).value_or("").find(std::string("\t") + c.stored + "\r\n"),
                  std::string::npos)
            << c.model;
        EXPECT_EQ(IptcIsUtf8(record), c.utf8_record);
    }
}

TEST_F(ExifFile, CameraInfoPageShowsTheStoredTextOrComputesIt) {
    Layout l;
    l.ifd0 = {Ascii(272, "Cam")};
    const std::string path = Write("c.jpg", JpegWith(ExifSegment(TiffWriter(false).Build(l))));
    IptcRecord record;
    const std::string computed = CameraInfoForDisplay(record, path);
    EXPECT_EQ(ValuesOf(computed, "Model"), "Cam");
    // The computed text is returned for display but not written to the record.
    EXPECT_FALSE(record.HasCaption());  // shown, not stored

    // Longer than the 50-byte threshold, and it contains a high byte that must be converted for
    // display.
    const std::string stored = "Model :\tStored \xE9\r\n" + std::string(5000, 'x');
    IptcSetField(record, kIptcCameraInfo, stored);
    EXPECT_EQ(CameraInfoForDisplay(record, path), Cp1252ToUtf8(stored));
    // A missing file with an empty record gives the no-Exif text rather than an error.
    EXPECT_EQ(CameraInfoForDisplay(IptcRecord{}, (dir_ / "missing.jpg").string()), "Not exif data\n");
}

// ---- movie user data ----

std::string Atom(const std::string& type, const std::string& body) {
    const std::size_t n = body.size() + 8;
    return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + type + body;
}

// The body is a 2-byte big-endian text length, two zero bytes, then the text. For example,
// "Harbour" makes an 11-byte body and a 19-byte atom.
std::string TextItem(const std::string& type, const std::string& text) {
    const std::size_t n = text.size();
    return Atom(type, std::string{char(n >> 8), char(n), 0, 0} + text);
}

TEST_F(ExifFile, MovieUserDataListsTheTextItems) {
    // The literal is split in two pieces because "\xA9c" would otherwise be read as a longer hex
    // escape.
    const std::string nam = "\xA9nam", cmt =
                                           "\xA9"
                                           "cmt";
    // The XYZW atom holds binary bytes and is left out of the expected listing. The "\r" inside
    // the second text item comes out as a space.
    const std::string udta = Atom("udta", TextItem(nam, "Harbour") + Atom("XYZW", std::string("\0\1\2", 3)) +
                                              TextItem(cmt, "Line one\rtwo") + Atom("name", "Clip"));
    const std::string moov = Atom("moov", Atom("mvhd", std::string(100, '\0')) + udta);
    // A 64-bit mdat in front, as long recordings have.
    const std::string mdat = std::string("\0\0\0\1mdat\0\0\0\0\0\0\0\x18", 16) + std::string(8, 'p');
    const std::string movie = Atom("ftyp", "qt  ") + mdat + moov;
    // One line per item: the four-character type, a space, the text, then "\r\n".
    const std::string expected = nam + " Harbour\r\n" + cmt + " Line one two\r\nname Clip\r\n";
    EXPECT_EQ(MovieUserDataFromBytes(movie), expected);

    std::string text, error;
    ASSERT_TRUE(ReadMovieUserData(Write("m.mov", movie), text, &error)) << error;
    EXPECT_EQ(text, expected);
    EXPECT_FALSE(ReadMovieUserData((dir_ / "none.mov").string(), text, &error));
    EXPECT_FALSE(ReadMovieUserData(dir_.string(), text, &error));

    struct Case {
        const char* name;
        std::string movie;
        std::string text;
    };
    std::string long_item = TextItem(nam, "Harbour");
    // Byte 8 is the high byte of the text length, which turns 7 into 0x7F07.
    long_item[8] = char(0x7F);  // the text claims 32K bytes: what is there is taken
    std::string wide_udta = udta;
    // Byte 3 is the low byte of udta's size, which grows it by 0xFF - the original low byte.
    wide_udta[3] = char(0xFF);  // the user data claims more than moov holds
    const Case cases[] = {
        {"no moov", Atom("ftyp", "qt  ") + mdat, ""},
        {"no udta", Atom("moov", Atom("mvhd", "")), ""},
        {"text longer than its item", Atom("moov", Atom("udta", long_item + Atom("name", "Clip"))),
         nam + " Harbour\r\nname Clip\r\n"},
        {"udta past its parent", Atom("moov", wide_udta), expected},
        {"item size below its header", Atom("moov", Atom("udta", std::string("\0\0\0\4name", 8) + Atom("name", "x"))),
         ""},
        {"moov running to the end (size 0)", std::string("\0\0\0\0moov", 8) + udta, expected},
        {"truncated", movie.substr(0, movie.size() - 3), nam + " Harbour\r\n" + cmt + " Line one two\r\nname C\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(MovieUserDataFromBytes(c.movie), c.text) << c.name;
}

TEST(ExifCaption, MovieUserDataFillsAnEmptyDataset150Only) {
    // Dataset 150 is filled only while it is empty. Later text does not replace it, and empty text
    // writes nothing.
    const std::string text = "\xA9nam Harbour\r\n";
    IptcRecord record;
    EXPECT_TRUE(FillCaptionFromMovie(record, text));
    EXPECT_EQ(IptcGetField(record, kIptcMovieUserData), text);
    EXPECT_FALSE(FillCaptionFromMovie(record, "\xA9nam Other\r\n"));
    EXPECT_EQ(IptcGetField(record, kIptcMovieUserData), text);
    IptcRecord empty;
    EXPECT_FALSE(FillCaptionFromMovie(empty, ""));
    EXPECT_FALSE(empty.HasCaption());
}

// ---- against exiftool ----

std::string Shell(const std::string& command, int* status = nullptr) {
    // Captures the command's standard output. If popen fails, the result is empty and status is
    // left untouched.
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The raw wait status from pclose, to be read with WIFEXITED and WEXITSTATUS.
    const int rc = ::pclose(p);
    if (status) *status = rc;
    return out;
}

TEST_F(ExifFile, ReadsWhatExiftoolWrites) {
    // The test depends on an external tool, so it is skipped rather than failed when that tool is
    // absent.
    if (std::system("exiftool -ver >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not installed";
    const std::string thumb = Write("thumb.jpg", TinyJpeg());
    for (const char* order : {"II", "MM"}) {
        SCOPED_TRACE(order);
        // JFIF first, as exiftool and most editors write it.
        const std::string path = Write(std::string(order) + ".jpg", JpegWith(kJfif));
        int status = 0;
        // Writes both kinds of sub-IFD data, GPS and a thumbnail into the chosen byte order, so
        // the reader's output is checked against files made by another writer.
        Shell("exiftool -q -overwrite_original -ExifByteOrder=" + std::string(order) +
                  " -Model='Test Camera' -ImageDescription='Quay' -ExposureTime=1/250 -FNumber=2.8"
                  " -ShutterSpeedValue=1/250 -ApertureValue=2.8 -FocalLength=50 -ISO=400 -ExifIFD:Flash#=16"
                  " -LightSource#=21 -MeteringMode#=5 -ExposureProgram#=3 -XResolution=300"
                  " -ExifImageWidth=640 -ExifImageHeight=480 -InteropIndex=R98"
                  " -GPSLatitude=52.508333 -GPSLatitudeRef=N -GPSLongitude=13.4 -GPSLongitudeRef=E"
                  " -GPSAltitude=100.5 -GPSAltitudeRef=0 '-ThumbnailImage<=" +
                  thumb + "' '" + path + "' 2>&1",
              &status);
        ASSERT_EQ(status, 0);
        // The first five characters of exiftool's byte-order name are enough to tell the two
        // orders apart.
        ASSERT_EQ(Shell("exiftool -s3 -ExifByteOrder '" + path + "'").substr(0, 5),
                  order == std::string("II") ? "Littl" : "Big-e");

        ExifInfo info;
        std::string error;
        ASSERT_TRUE(ReadExifFile(path, info, &error)) << error;
        ASSERT_TRUE(info.has_exif);
        EXPECT_FALSE(info.damaged);
        const std::vector<std::pair<const char*, const char*>> expected{
            {"Model", "Test Camera"},
            {"Image Description", "Quay"},
            {"Exposure Time", "1/250 Sec"},
            {"Aperture", "1:2.8"},
            {"Shutter Speed", "1/250 Sec"},
            {"Zoom Length", "50 mm"},
            {"ISO Speed", "400 "},
            {"Flash", "No"},
            {"Light Source", "D65"},
            {"Metering Mode", "Pattern"},
            {"Exposure Program", "Aperture prio"},
        };
        for (const auto& [label, values] : expected) EXPECT_EQ(ValuesOf(info.summary, label), values) << label;
        EXPECT_EQ(Labels(info.summary).size(), 13u) << info.summary;  // focal length twice, both apertures
        EXPECT_EQ(info.gps_line, "GPS: N 52 30.30   E 13 24.0   100 m  328 feet");
        EXPECT_EQ(info.width, 640u);
        EXPECT_EQ(info.height, 480u);
        EXPECT_DOUBLE_EQ(info.resolution, 300.0);
        // Compared both with what exiftool extracts and with the original bytes, so the reader
        // returns exactly the embedded image.
        EXPECT_EQ(info.thumbnail, Shell("exiftool -b -ThumbnailImage '" + path + "'"));
        EXPECT_EQ(info.thumbnail, TinyJpeg());
    }
}

// ---- kavio-tool exif ----

TEST_F(ExifFile, ToolPrintsTheSummaryAndGpsLine) {
    // KAVIO_BINARY_DIR comes from the build. Without the built tool the test is skipped.
    const std::string tool = std::string(KAVIO_BINARY_DIR) + "/src/tool/kavio-tool";
    if (!fs::exists(tool)) GTEST_SKIP() << "kavio-tool is not built";
    Layout l;
    l.ifd0 = {Ascii(272, "Cam \xE9")};
    l.exif = {Rat(33437, {4, 1})};
    l.gps = {Ascii(1, "N"), Rat(2, {1, 1, 2, 1, 3, 1})};
    const std::string with = Write("with.jpg", JpegWith(kJfif + ExifSegment(TiffWriter(true).Build(l))));
    const std::string without = Write("without.jpg", TinyJpeg());
    struct Case {
        std::string args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {"'" + with + "'", 0, "Model :               \tCam \xC3\xA9\nAperture :            \t1:4.0\nGPS: N 1 2.3   \n"},
        {"'" + without + "'", 0, "Not exif data\n"},
        {"'" + (dir_ / "missing.jpg").string() + "'", 1, ""},
        {"", 2, ""},
    };
    for (const Case& c : cases) {
        int status = 0;
        EXPECT_EQ(Shell(tool + " exif " + c.args + " 2>/dev/null", &status), c.out) << c.args;
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args;
    }
}

}  // namespace
