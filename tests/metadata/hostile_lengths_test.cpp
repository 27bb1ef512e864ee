// Readers of foreign containers against lengths and offsets that lie: a file of
// a few kilobytes must never cost more than a small multiple of its size, and
// a writer must refuse what its fields cannot hold instead of wrapping around.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "metadata/appended_blocks.h"
#include "metadata/mac_resources.h"
#include "platform/mac_fork.h"
#include "support/alloc_meter.h"

namespace {

using namespace kavio::metadata;
using namespace kavio::testing;

// A reference for HandMadeFork: data_offset is written as its low three bytes, so only values
// below 2^24 survive, and name_offset defaults to 0xFFFF, the resource map's mark for a resource
// without a name.
struct Ref {
    std::uint32_t data_offset;
    std::uint16_t name_offset = 0xFFFF;
};
struct Type {
    std::string code;
    // With one type the list is 2 + 8 = 10 bytes, so 10 points at the first reference; with two
    // types it is 18 bytes, and the second type's single reference sits 12 bytes later, at 30.
    std::uint16_t refs_at;  // from the start of the type list
    std::size_t count;
};

// A resource file laid out by hand, so that its references may share bytes.
std::string HandMadeFork(const std::string& data, const std::vector<Type>& types, const std::vector<Ref>& refs,
                         const std::string& names = "") {
    // The type count and each type's reference count are both stored minus one, as the resource
    // map keeps them.
    std::string typelist = Be16(unsigned(types.size() - 1));
    for (const Type& t : types) typelist += t.code + Be16(unsigned(t.count - 1)) + Be16(t.refs_at);
    std::string reflist;
    // Each reference is 12 bytes: ID 128, name offset, one attribute byte, the three low bytes of
    // the data offset and four reserved zero bytes.
    for (const Ref& r : refs)
        reflist += Be16(128) + Be16(r.name_offset) + std::string(1, '\0') + Be32(r.data_offset).substr(1) + Be32(0);
    // Twelve bytes follow the map's copy of the header: three zero fields, then the type-list
    // offset 28 (16 + 12 from the map start) and the name-list offset just past the references.
    const std::string map_tail =
        Be32(0) + Be16(0) + Be16(0) + Be16(28) + Be16(unsigned(28 + typelist.size() + reflist.size()));
    const std::size_t map_size = 16 + map_tail.size() + typelist.size() + reflist.size() + names.size();
    // Data starts at 16, right after this header, and the map follows the data directly, at 16 +
    // data.size().
    const std::string header =
        Be32(16) + Be32(unsigned(16 + data.size())) + Be32(unsigned(data.size())) + Be32(unsigned(map_size));
    return header + data + header + map_tail + typelist + reflist + names;
}

// 1000 "ANPA" references to one 40 KB resource: a 52 KB fork that used to cost 40 MB.
std::string SharedDataFork() {
    // All 1000 references point at offset 0, so the fork is 16 + 40004 + 16 + 12 + 10 + 12000 =
    // 52058 bytes.
    const std::string data = Be32(40000) + std::string(40000, '\x1C');
    return HandMadeFork(data, {{"ANPA", 10, 1000}}, std::vector<Ref>(1000, Ref{0}));
}

TEST(HostileForks, ReferencesThatShareBytesAreRefused) {
    // Each resource is a 4-byte big-endian length and its bytes: "one" at 0, "two" at 7, 14 bytes
    // in all. Offset 8 falls inside the second length word and reads 0x374, far past the end.
    const std::string two = Be32(3) + "one" + Be32(3) + "two";
    // The resource at 0 claims 10 bytes, 4 to 13, which hold the whole resource at 4.
    const std::string nested = Be32(10) + Be32(2) + "ab" + "xxxx";  // a resource inside another one
    struct Case {
        const char* what;
        std::string fork;
        bool parses;
    } cases[] = {
        {"distinct data", HandMadeFork(two, {{"TEXT", 10, 2}}, {{0}, {7}}), true},
        {"two types, own lists", HandMadeFork(two, {{"TEXT", 18, 1}, {"PICT", 30, 1}}, {{0}, {7}}), true},
        {"shared name", HandMadeFork(two, {{"TEXT", 10, 2}}, {{0, 0}, {7, 0}}, "\x01n"), true},
        {"same data twice", HandMadeFork(two, {{"TEXT", 10, 2}}, {{0}, {0}}), false},
        {"data inside other data", HandMadeFork(nested, {{"TEXT", 10, 2}}, {{0}, {4}}), false},
        {"the outer one alone", HandMadeFork(nested, {{"TEXT", 10, 1}}, {{0}}), true},
        {"two types, one list", HandMadeFork(two, {{"TEXT", 18, 2}, {"PICT", 18, 2}}, {{0}, {7}}), false},
        {"data past the area", HandMadeFork(two, {{"TEXT", 10, 2}}, {{0}, {8}}), false},
        {"name past the map", HandMadeFork(two, {{"TEXT", 10, 1}}, {{0, 1}}, "\x01n"), false},
        {"1000 references to one resource", SharedDataFork(), false},
    };
    // In "name past the map", offset 1 lands on 'n', read as a name length of 110 in a 2-byte name
    // list; "shared name" shows that references may share a name though not data.
    for (const Case& c : cases) {
        ResourceFile file;
        EXPECT_EQ(ParseResourceFile(c.fork, file), c.parses) << c.what;
        // A refused fork keeps none of the references parsed before the fault.
        if (!c.parses) {
            EXPECT_TRUE(file.resources.empty()) << c.what;
        }
    }
}

TEST(HostileForks, A52KilobyteForkCostsLessThanAMegabyte) {
    // PeakOf has nothing to measure without that allocator, so the test skips.
    if (!AllocationMeter::Available()) GTEST_SKIP() << "needs the sanitizer allocator to measure";
    TempFolder dir;
    const std::string path = dir.Write("p.jpg", "picture");
    const std::string fork = SharedDataFork();
    ASSERT_LT(fork.size(), 53000u);
    // As a share serves it to Mac clients: an AppleDouble sidecar beside the picture.
    dir.Write("._p.jpg", kavio::platform::SerialiseAppleDouble({{9, std::string(32, '\0')}, {2, fork}}));
    // AppleDouble entry 9 is the 32-byte Finder info and entry 2 the resource fork; ReadMacCaption
    // has to reach the fork through this sidecar.
    IptcRecord record;
    const std::size_t peak = AllocationMeter::PeakOf([&] { ReadMacCaption(path, record); });
    RecordProperty("peak_bytes", std::to_string(peak));
    // One megabyte is about twenty times the 52058-byte fork.
    EXPECT_LT(peak, 1u << 20);
    EXPECT_FALSE(record.HasCaption());
}

TEST(HostileForks, SidecarEntriesThatShareBytesAreRefused) {
    const std::string fork(40000, 'f');
    // An AppleDouble header is 24 bytes plus a 2-byte entry count, and each descriptor is 12 bytes
    // of ID, offset and length: 24 + 2 + 12 = 38.
    std::string sidecar = kavio::platform::SerialiseAppleDouble({{2, fork}});  // one entry at offset 38
    std::vector<kavio::platform::AppleDoubleEntry> entries;
    ASSERT_TRUE(kavio::platform::ParseAppleDouble(sidecar, entries));
    // 1000 entries, every one the same 40000 bytes.
    std::string hostile = sidecar.substr(0, 24) + Be16(1000);
    // The data begins after 1000 descriptors, at 26 + 12000 = 12026, and every descriptor names
    // that same 40000-byte span.
    const unsigned data_at = 26 + 1000 * 12;
    for (int i = 0; i < 1000; ++i) hostile += Be32(2) + Be32(data_at) + Be32(40000);
    hostile += fork;
    EXPECT_FALSE(kavio::platform::ParseAppleDouble(hostile, entries));
    // The failed parse empties entries even though the earlier successful one filled it.
    EXPECT_TRUE(entries.empty());
    // Empty entries hold no bytes and may stand anywhere.
    std::string empties = sidecar.substr(0, 24) + Be16(2) + Be32(9) + Be32(50) + Be32(0) + Be32(3) + Be32(50) + Be32(0);
    // empties is 50 bytes, with two zero-length entries both at offset 50; 30 padding bytes
    // follow.
    EXPECT_TRUE(kavio::platform::ParseAppleDouble(empties + std::string(30, '\0'), entries));
}

TEST(ResourceFileWriter, RefusesWhatItsFieldsCannotHold) {
    auto with = [](std::vector<MacResource> resources) {
        ResourceFile f;
        f.resources = std::move(resources);
        return f;
    };
    std::vector<MacResource> many_names;
    // Each 255-byte name takes 256 bytes with its length byte, 76800 for 300 names, beyond the
    // 65535 a 16-bit name offset reaches.
    for (int i = 0; i < 300; ++i)
        many_names.push_back({ResType("TEXT"), std::int16_t(i), 0, std::string(255, 'n'), "x"});
    // A name length is one byte, so 256 cannot be stored; a 2^24-byte PICT plus its 4-byte length
    // pushes the next resource to 16777220, past the 24-bit offset, while a lone resource only
    // needs its start, 0.
    struct Case {
        const char* what;
        ResourceFile file;
        bool fits;
    } cases[] = {
        {"name of 255 bytes", with({{ResType("TEXT"), 1, 0, std::string(255, 'n'), "x"}}), true},
        {"name of 256 bytes", with({{ResType("TEXT"), 1, 0, std::string(256, 'n'), "x"}}), false},
        {"names beyond a 16-bit offset", with(many_names), false},
        {"data beyond a 24-bit offset",
         with({{ResType("PICT"), 1, 0, std::nullopt, std::string(1 << 24, 'p')},
               {ResType("ANPA"), 2, 0, std::nullopt, "x"}}),
         false},
        {"a last resource may run past 16 MB", with({{ResType("PICT"), 1, 0, std::nullopt, std::string(1 << 24, 'p')}}),
         true},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> bytes = SerialiseResourceFile(c.file);
        EXPECT_EQ(bytes.has_value(), c.fits) << c.what;
        ResourceFile back;
        // Whatever the writer accepts must parse back with the same reader.
        if (bytes) {
            EXPECT_TRUE(ParseResourceFile(*bytes, back)) << c.what;
        }
    }
}

TEST(ResourceFileWriter, ACaptionThatWouldNotFitLeavesTheForkAsItWas) {
    TempFolder dir;
    const std::string path = dir.Write("f.ps", "%!PS\n");
    ResourceFile file;
    // More than 16 MB of data is already in the fork when the caption is to be added.
    file.resources.push_back({ResType("PICT"), 1, 0, std::nullopt, std::string((1 << 24) + 10, 'p')});
    const std::string fork = SerialiseResourceFile(file).value();
    ASSERT_TRUE(kavio::platform::WriteResourceFork(path, fork));
    IptcRecord r;
    IptcAddValue(r, kIptcCaption, "Storm");
    std::string error;
    EXPECT_FALSE(WriteMacCaption(path, r, nullptr, &error));
    EXPECT_NE(error.find("left unchanged"), std::string::npos) << error;
    std::string now;
    ASSERT_TRUE(kavio::platform::ReadResourceFork(path, now));
    // The fork on disk must be byte for byte what was there before the attempt.
    EXPECT_TRUE(now == fork);
}

TEST(AppendedBlocks, BlocksLongerThanTheirTypeHoldsAreNotRead) {
    const std::string content(100, 'i');
    struct Case {
        std::uint16_t type;
        std::size_t length;
        bool read;
    } cases[] = {
        {kBlockSettings, 40, true},       {kBlockSettings, 41, false},
        {kBlockColour, 20, true},         {kBlockColour, 21, false},
        {kBlockThumbnail, 1 << 20, true}, {kBlockThumbnail, (1 << 20) + 1, false},
        {kBlockPreview, 4 << 20, true},   {kBlockPreview, (4 << 20) + 1, false},
        {kBlockCaption, 1 << 20, true},   {kBlockCaption, (1 << 20) + 1, false},
    };
    // Each type is tried at its bound and one byte over: settings 40, colour 20, thumbnail 1 MB,
    // preview 4 MB, caption 1 MB.
    for (const Case& c : cases) {
        const std::string file = content + EncodeBlock(c.type, std::string(c.length, '\x1C'));
        EXPECT_EQ(ReadAppendedBlock(MemorySource(file), c.type).has_value(), c.read) << c.type << " " << c.length;
    }
    // The foreign trailer's caption is held to the same bound.
    const std::string stream(2u << 20, '\x1C');
    // This 2 MB stream is twice the caption bound above.
    std::string file = content;
    const unsigned header_at = unsigned(file.size());
    // The trailer starts at 100 with "AXS!", four zero bytes and one entry of tag, size and
    // absolute offset, 20 bytes in all, so the stream starts at 120.
    file += "AXS!" + std::string(4, '\0') + "IPTC" + Be32(unsigned(stream.size())) + Be32(header_at + 20) + stream;
    // The closing "AXS!" gives the trailer's start, 100.
    file += "AXS!" + Be32(header_at);
    EXPECT_FALSE(ReadForeignTrailer(MemorySource(file)));
}

TEST(AppendedBlocks, ACaptionSaveCarriesAnOverlongBlockAlongUntouched) {
    // A settings block of 64 bytes is not ours to read, but rewriting the chain keeps it.
    const std::string odd = EncodeBlock(kBlockSettings, std::string(64, 's'));
    // The thumbnail comes first, so the overlong block is the chain's last link.
    const std::string file = std::string(100, 'i') + EncodeBlock(kBlockThumbnail, "thumb") + odd;
    MemorySource src(file);
    const std::string chain = RebuildChain(src, WalkChain(src), "caption", nullptr, false);
    // The overlong block must appear in the rebuilt chain exactly as encoded, neither dropped nor
    // cut to 40 bytes.
    EXPECT_NE(chain.find(odd), std::string::npos);
    // The thumbnail still reads back from the rebuilt chain on its own.
    EXPECT_EQ(ReadAppendedBlock(MemorySource(chain), kBlockThumbnail), "thumb");
}

}  // namespace
