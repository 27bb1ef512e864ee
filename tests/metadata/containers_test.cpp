// Captions outside JPEG: appended blocks, TIFF, Photoshop, EPS, resource forks,
// and the text save's routing and time rule.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "fixtures.h"
#include "metadata/appended_blocks.h"
#include "metadata/caption_file.h"
#include "metadata/mac_resources.h"
#include "metadata/photoshop_file.h"
#include "metadata/photoshop_resources.h"
#include "metadata/tiff_caption.h"
#include "platform/file_times.h"
#include "platform/mac_fork.h"

namespace {

using namespace kavio::metadata;
using namespace kavio::testing;

// Ds builds a record-2 dataset. V is the 7-byte version dataset that leads every stream written
// below.
std::string Ds(int dataset, std::string_view value) { return Dataset(2, dataset, value); }
std::string V() { return std::string(kIptcVersionDataset); }

// A record holding just the given text in caption dataset 120.
IptcRecord Caption(const std::string& text) {
    IptcRecord r;
    IptcAddValue(r, kIptcCaption, text);
    return r;
}

// Lists the type and length of each block WalkChain finds, in the order it reports them, so a test
// can compare the whole chain layout after a save.
std::vector<std::pair<int, std::uint64_t>> Blocks(const std::string& bytes) {
    std::vector<std::pair<int, std::uint64_t>> out;
    for (const ChainBlock& b : WalkChain(MemorySource(bytes)).blocks) out.emplace_back(b.type, b.length);
    return out;
}

// Two caption blocks are present, and reading returns the one written later, nearer the end of the
// file. The chain start of 5000 is where the image content ends and the first block begins.
TEST(AppendedBlocks, ReadsNearestBlockOfEachTypeAndStopsAtDamage) {
    std::string file = std::string(5000, 'i') + EncodeBlock(kBlockPreview, std::string(50000, 'p')) +
                       EncodeBlock(kBlockCaption, "old") + EncodeBlock(kBlockThumbnail, std::string(30000, 't')) +
                       EncodeBlock(kBlockCaption, V() + Ds(120, "new")) +
                       EncodeBlock(kBlockSettings, std::string(40, '\0'));
    MemorySource src(file);
    EXPECT_EQ(ReadAppendedBlock(src, kBlockCaption), V() + Ds(120, "new"));
    EXPECT_EQ(ReadAppendedBlock(src, kBlockPreview)->size(), 50000u);
    EXPECT_FALSE(ReadAppendedBlock(src, kBlockColour));
    EXPECT_EQ(WalkChain(src).start, 5000u);

    // A total length reaching before the file start ends the walk as inconsistent.
    std::string bad = "xx" + std::string("data") + std::string("\x00\x01\x7F\xFF\xFF\xFF\xA1\xB2\xC3\xD4", 10);
    // The walk reports the damage through inconsistent and returns no blocks, rather than failing.
    Chain chain = WalkChain(MemorySource(bad));
    EXPECT_TRUE(chain.inconsistent);
    EXPECT_TRUE(chain.blocks.empty());
    // An empty block yields nothing; truncations never read outside the bytes.
    EXPECT_FALSE(ReadAppendedBlock(MemorySource(EncodeBlock(kBlockCaption, "")), kBlockCaption));
    // Each tail of the file, from 0 to 63 bytes, is read as a file of its own. The results are
    // ignored; what is checked is only that every call returns.
    for (std::size_t n = 0; n < 64; ++n)
        ReadAppendedBlock(MemorySource(std::string_view(file).substr(file.size() - n)), kBlockCaption);
}

// Builds a foreign trailer. At offset 100 comes a header of "AXS!", eight zero bytes and an "IPTC"
// entry with the stream's size and its absolute offset 140. Then come the stream, ten filler
// bytes, and a closing "AXS!" with the header's offset plus four more bytes. The reader finds the
// caption through that closing offset.
TEST(AppendedBlocks, ForeignTrailerCaption) {
    std::string stream = V() + Ds(120, "foreign");
    std::string file = std::string(100, 'i');
    std::uint32_t header_at = static_cast<std::uint32_t>(file.size());
    std::uint32_t stream_at = header_at + 40;
    file += "AXS!" + std::string(8, '\0') + "IPTC" + Be32(unsigned(stream.size())) + Be32(stream_at);
    file.resize(stream_at, '\0');
    file += stream + std::string(10, ' ') + "AXS!" + Be32(header_at) + "tail";
    EXPECT_EQ(ReadAppendedBlock(MemorySource(file), kBlockCaption), stream);
    // A header offset past the marker is refused.
    std::string broken = file;
    // The four bytes before "tail" hold the header offset. Setting them to the file size points
    // past the closing marker.
    broken.replace(broken.size() - 8, 4, Be32(unsigned(broken.size())));
    EXPECT_FALSE(ReadAppendedBlock(MemorySource(broken), kBlockCaption));
}

// The encode-decode round trip keeps rotation_centi at 9000 and crop_right at 90000.
TEST(AppendedBlocks, EditSettingsCropMark) {
    EditSettings s{640, 480, 3, 300000, 9000, 1000, 2000, 90000, 80000};
    EditSettings back;
    ASSERT_TRUE(DecodeEditSettings(EncodeEditSettings(s), back));
    EXPECT_EQ(back.crop_right, 90000);
    EXPECT_EQ(back.rotation_centi, 9000);
    std::string unmarked = EncodeEditSettings(s);
    // Zeroing the four bytes at offset 20 removes the crop mark. Decoding still succeeds, but the
    // crop comes back as 0, 0, 100000, 100000 rather than the stored values.
    unmarked.replace(20, 4, std::string(4, '\0'));
    ASSERT_TRUE(DecodeEditSettings(unmarked, back));
    EXPECT_EQ(back.crop_left, 0);
    EXPECT_EQ(back.crop_top, 0);
    EXPECT_EQ(back.crop_right, 100000);
    EXPECT_EQ(back.crop_bottom, 100000);
    // 39 bytes are too few to decode.
    EXPECT_FALSE(DecodeEditSettings(std::string(39, '\0'), back));
}

// Before the save the chain holds preview 900, thumbnail 300, caption, settings 40 and colour 20.
// After it the caption block is 17 bytes: the 7-byte version, a 5-byte dataset header and "Storm".
// The other blocks keep their lengths, and the 3000 content bytes are untouched.
TEST(TextSave, ChainRewriteKeepsPicturesAndOtherBlocks) {
    TempFolder dir;
    std::string content(3000, 'b');
    std::string file =
        content + EncodeBlock(kBlockPreview, std::string(900, 'p')) +
        EncodeBlock(kBlockThumbnail, std::string(300, 't')) + EncodeBlock(kBlockCaption, V() + Ds(120, "old")) +
        EncodeBlock(kBlockSettings, std::string(40, 's')) + EncodeBlock(kBlockColour, std::string(20, 'c'));
    std::string path = dir.Write("picture.png", file);
    std::string error;
    ASSERT_TRUE(TextSave(path, Caption("Storm"), {}, &error)) << error;
    std::string out = TempFolder::Read(path);
    EXPECT_EQ(out.substr(0, content.size()), content);
    EXPECT_EQ(Blocks(out), (std::vector<std::pair<int, std::uint64_t>>{{2, 40}, {1, 17}, {3, 300}, {4, 900}, {6, 20}}));
    IptcRecord back;
    ASSERT_TRUE(ReadCaption(path, back));
    EXPECT_EQ(*IptcGetField(back, 120), "Storm");
}

// The record passed in still holds its local caption after the save. Only the caption 120 written
// to the file has it appended after the " *** Local Caption *** " marker.
TEST(TextSave, LocalCaptionIsFoldedInTheFileOnly) {
    TempFolder dir;
    std::string path = dir.Write("p.png", std::string(100, 'b') + EncodeBlock(kBlockSettings, std::string(40, '\0')));
    IptcRecord r = Caption("Storm");
    IptcAddValue(r, kIptcLocalCaption, "Calm");
    ASSERT_TRUE(TextSave(path, r, {}, nullptr));
    EXPECT_TRUE(IptcGetField(r, kIptcLocalCaption));
    IptcRecord back;
    ASSERT_TRUE(ReadCaption(path, back));
    EXPECT_EQ(*IptcGetField(back, 120), "Storm *** Local Caption *** Calm");
}

// The file gets a known modify time with nanoseconds, and the folder a known time too, so the
// checks can tell a restored time from a marked one.
TEST(TextSave, TimeRuleKeepsOrMarksTheFileTime) {
    TempFolder dir;
    std::string path = dir.Write("t.jpg", EncodeJpeg());
    kavio::platform::FileTimes old{};
    old.access.tv_sec = 1000000000;
    old.modify.tv_sec = 1200000000;
    old.modify.tv_nsec = 123456789;
    ASSERT_TRUE(kavio::platform::SetFileTimes(path, old));
    kavio::platform::FileTimes folder{};
    folder.access.tv_sec = folder.modify.tv_sec = 1100000000;
    ASSERT_TRUE(kavio::platform::SetFileTimes(dir.Path(""), folder));

    for (bool mark : {false, true}) {
        TextSaveOptions opt;
        opt.mark_changed = mark;
        // The first save rewrites the file (new inode), the second goes in place.
        ASSERT_TRUE(TextSave(path, Caption(mark ? "second" : "first"), opt, nullptr));
        kavio::platform::FileTimes now{};
        ASSERT_TRUE(kavio::platform::GetFileTimes(path, now));
        // Without mark_changed the old modify time is restored; with it the time is one second
        // later. The nanoseconds survive either way, and the folder's modify time stays as set.
        EXPECT_EQ(now.modify.tv_sec, old.modify.tv_sec + (mark ? 1 : 0));
        EXPECT_EQ(now.modify.tv_nsec, old.modify.tv_nsec);
        kavio::platform::FileTimes f{};
        ASSERT_TRUE(kavio::platform::GetFileTimes(dir.Path(""), f));
        EXPECT_EQ(f.modify.tv_sec, folder.modify.tv_sec);
    }
}

// A missing file fails with a message. A plain PostScript file keeps its bytes: the caption goes
// into the Mac resources and is read back from there.
TEST(TextSave, MissingFileFailsAndPlainPostScriptGetsNoBlocks) {
    TempFolder dir;
    std::string error;
    EXPECT_FALSE(TextSave(dir.Path("none.jpg"), Caption("x"), {}, &error));
    EXPECT_FALSE(error.empty());

    std::string ps = "%!PS-Adobe-3.0\n%%EOF\n";
    std::string path = dir.Write("page.ps", ps);
    ASSERT_TRUE(TextSave(path, Caption("Storm"), {}, &error)) << error;
    EXPECT_EQ(TempFolder::Read(path), ps);
    IptcRecord back;
    CaptionSource source{};
    ASSERT_TRUE(ReadCaption(path, back, &source));
    EXPECT_EQ(source, CaptionSource::kMacResources);
    EXPECT_EQ(*IptcGetField(back, 120), "Storm");
}

// ReadCaptionChecked has four outcomes here. Found; none, for no block or a block of zero bytes;
// unreadable, for no file; and damaged, for a block without datasets. Only the last two fill
// fault. The record starts with dataset 5 set, so the none case can show that it is emptied.
TEST(ReadCaptionChecked, TellsAMissingCaptionFromOneThatCannotBeRead) {
    TempFolder dir;
    const std::string picture = EncodeJpeg();
    const std::string good = V() + Ds(120, "Quay at dusk");
    struct Row {
        const char* name;
        std::string bytes;  // empty: no file at all
        CaptionRead want;
    };
    const Row rows[] = {
        {"found.jpg", picture + EncodeBlock(kBlockCaption, good), CaptionRead::kFound},
        {"none.jpg", picture, CaptionRead::kNone},
        {"zeros.jpg", picture + EncodeBlock(kBlockCaption, std::string(64, '\0')), CaptionRead::kNone},
        {"missing.jpg", "", CaptionRead::kUnreadable},
        {"damaged.jpg", picture + EncodeBlock(kBlockCaption, "no datasets in here"), CaptionRead::kDamaged},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A written file's path plus ".missing" names a file that does not exist.
        const std::string path = row.bytes.empty() ? dir.Write("x", "") + ".missing" : dir.Write(row.name, row.bytes);
        IptcRecord record;
        IptcSetField(record, 5, "left over");
        std::string fault;
        EXPECT_EQ(ReadCaptionChecked(path, record, &fault), row.want);
        EXPECT_EQ(fault.empty(), row.want == CaptionRead::kFound || row.want == CaptionRead::kNone) << fault;
        if (row.want == CaptionRead::kFound) {
            EXPECT_EQ(IptcGetField(record, 120), "Quay at dusk");
        }
        if (row.want == CaptionRead::kNone) {
            EXPECT_FALSE(IptcGetField(record, 5)) << "a picture without a caption starts empty";
        }
    }
}

// In both byte orders the caption round-trips exactly, and every byte after the 8-byte header
// stays as it was, so the save appends and repoints the header. A second save of the same record
// yields an identical file.
TEST(TiffCaption, RoundTripInBothByteOrdersKeepsResourcesAndPixels) {
    TempFolder dir;
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        std::string tiff = MakeTiff(big);
        std::string path = dir.Write(big ? "m.tif" : "i.tif", tiff);
        IptcRecord r = Caption("Storm");
        IptcAddValue(r, 25, "one");
        ASSERT_TRUE(TextSave(path, r, {}, nullptr));
        IptcRecord back;
        ASSERT_TRUE(ReadCaption(path, back));
        EXPECT_EQ(back.stream, r.stream);
        std::string out = TempFolder::Read(path);
        EXPECT_EQ(out.substr(8, tiff.size() - 8), tiff.substr(8));  // old content untouched after the header
        // A second save replaces what the first one appended instead of growing the file.
        ASSERT_TRUE(TextSave(path, r, {}, nullptr));
        EXPECT_EQ(TempFolder::Read(path), out);

        // A file with Photoshop resources: they are kept and their caption block follows.
        std::string with_res;
        IptcRecord res_rec = r;
        // The caption resource block plus the default resources, written in memory by
        // RewriteTiffCaption, give a TIFF that carries Photoshop resources.
        res_rec.resources = CaptionResourceBlock(r.stream, true) + std::string(DefaultResources());
        std::string error;
        ASSERT_TRUE(RewriteTiffCaption(tiff, res_rec, with_res, &error)) << error;
        path = dir.Write("r.tif", with_res);
        IptcRecord edit;
        ASSERT_TRUE(ReadCaption(path, edit));
        IptcSetField(edit, 120, "Calm");
        edit.resources.clear();  // as the editor holds it: the file's resources must survive anyway
        // The save must take the resources from the file. The resolution resource survives, and
        // the caption block inside the resources is updated too, since CaptionFromResources reads
        // "Calm".
        ASSERT_TRUE(TextSave(path, edit, {}, nullptr));
        IptcRecord again;
        ASSERT_TRUE(ReadTiffCaption(MemorySource(TempFolder::Read(path)), again));
        EXPECT_EQ(*IptcGetField(again, 120), "Calm");
        ASSERT_TRUE(FindResource(again.resources, kResResolution));
        IptcRecord from_res;
        from_res.resources = again.resources;
        ASSERT_TRUE(CaptionFromResources(from_res));
        EXPECT_EQ(*IptcGetField(from_res, 120), "Calm");
    }
}

// The legacy record is kLegacyRecordSize bytes and starts with "Kavio", and the caption byte at
// 512 + 33 is CR. After the round trip the agency comes back padded to 32 characters and date 55
// also fills 30. The title lands at the start of keyword 25, and blank slots give no value.
TEST(TiffCaption, LegacyRecordRoundTrip) {
    IptcRecord r = Caption("A caption that is longer than thirty-three characters");
    IptcAddValue(r, 115, "Agency");
    IptcAddValue(r, 55, "20240101");
    IptcAddValue(r, 5, "Title");
    IptcAddValue(r, 15, "SPO");
    std::string legacy = EncodeLegacyRecord(r);
    ASSERT_EQ(legacy.size(), kLegacyRecordSize);
    EXPECT_EQ(legacy.substr(0, 5), "Kavio");
    EXPECT_EQ(legacy[512 + 33], '\r');
    IptcRecord back;
    DecodeLegacyRecord(legacy, back);
    EXPECT_EQ(*IptcGetField(back, 120), *IptcGetField(r, 120));
    EXPECT_EQ(*IptcGetField(back, 115), "Agency" + std::string(26, ' '));
    EXPECT_EQ(*IptcGetField(back, 30), "20240101");
    EXPECT_EQ(*IptcGetField(back, 55), "20240101");
    EXPECT_EQ(*IptcGetField(back, 15), "SPO");
    EXPECT_EQ(IptcGetField(back, 25)->substr(0, 5), "Title");
    EXPECT_FALSE(IptcGetField(back, 80));  // blank slots give no value

    // Read from a TIFF whose tag 33579 points at the area written in front of the record.
    std::string tiff = MakeTiff(false);
    // The area starts with the agency. It is appended to the TIFF, and its offset is stored in the
    // new tag.
    std::string area = LegacyCaptionArea(r);
    EXPECT_EQ(area.substr(0, 6), "Agency");
    std::uint32_t at = static_cast<std::uint32_t>(tiff.size());
    tiff += area;
    // Entry 7 of the fixture (tag 279) becomes 33579 with the offset; tags stay sorted.
    std::size_t entry = 8 + 2 + 7 * 12;
    tiff.replace(entry, 12, Le16(33579) + Le16(4) + Le32(1) + Le32(at));
    IptcRecord from_file;
    ASSERT_TRUE(ReadTiffCaption(MemorySource(tiff), from_file));
    EXPECT_EQ(*IptcGetField(from_file, 120), *IptcGetField(r, 120));
}

// The little-endian fixture's IFD entries, and the fixture with a first IFD
// of the given entries written at its end.
std::vector<std::string> FixtureEntries(const std::string& tiff) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < 8; ++i) out.push_back(tiff.substr(10 + 12 * i, 12));
    return out;
}
std::string LeEntry(unsigned tag, unsigned type, unsigned count, unsigned value) {
    return Le16(tag) + Le16(type) + Le32(count) + Le32(value);
}
// Pads to a multiple of 4 so the new IFD starts on a word boundary, and points the header's
// first-IFD offset at it. The IFD ends with a zero next-IFD offset. The old IFD stays in the file
// but is no longer referenced.
std::string WithIfd(std::string tiff, const std::vector<std::string>& entries) {
    while (tiff.size() % 4) tiff.push_back('\0');
    tiff.replace(4, 4, Le32(unsigned(tiff.size())));
    tiff += Le16(unsigned(entries.size()));
    for (const std::string& e : entries) tiff += e;
    return tiff + Le32(0);
}
// Reads the first IFD's tags from a little-endian file only. The unsigned cast before the 24-bit
// shift keeps a top byte of 0x80 or more from overflowing int.
std::vector<unsigned> IfdTags(const std::string& tiff) {
    std::size_t at = (unsigned char)tiff[4] | (unsigned char)tiff[5] << 8 | (unsigned char)tiff[6] << 16 |
                     (unsigned)(unsigned char)tiff[7] << 24;
    std::size_t n = (unsigned char)tiff[at] | (unsigned char)tiff[at + 1] << 8;
    std::vector<unsigned> tags;
    for (std::size_t i = 0; i < n; ++i)
        tags.push_back((unsigned char)tiff[at + 2 + 12 * i] | (unsigned char)tiff[at + 3 + 12 * i] << 8);
    return tags;
}

TEST(TiffCaption, BareIptcStreamInTheResourcesTagIsTheCaption) {
    TempFolder dir;
    std::string stream = V() + Ds(25, "k") + Ds(120, "stored bare");
    std::string tiff = MakeTiff(false);
    unsigned data_at = unsigned(tiff.size());
    tiff += stream;
    std::vector<std::string> entries = FixtureEntries(tiff);
    // Type 7 marks undefined bytes, and the entry points straight at the bare stream appended
    // above.
    entries.push_back(LeEntry(kTagPhotoshop, 7, unsigned(stream.size()), data_at));
    std::string path = dir.Write("bare.tif", WithIfd(tiff, entries));
    IptcRecord r;
    // The bare stream is taken as the caption itself, with no Photoshop resources.
    ASSERT_TRUE(ReadCaption(path, r));
    EXPECT_EQ(r.stream, stream);
    EXPECT_TRUE(r.resources.empty());
    IptcSetField(r, 120, "new");
    std::string error;
    ASSERT_TRUE(TextSave(path, r, {}, &error)) << error;
    // The caption moves to the IPTC tag; no stale copy stays behind.
    std::string out = TempFolder::Read(path);
    std::vector<unsigned> tags = IfdTags(out);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), kTagPhotoshop), 0);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), kTagIptc), 1);
    IptcRecord back;
    ASSERT_TRUE(ReadTiffCaption(MemorySource(out), back));
    EXPECT_EQ(*IptcGetField(back, 120), "new");
    EXPECT_EQ(*IptcGetField(back, 25), "k");
}

// An IFD out of tag order keeps its order; one whose entries make no sense is
// not rewritten at all.
TEST(TiffCaption, FirstIfdIsKeptInItsOrderOrRefusedWhenDamaged) {
    TempFolder dir;
    std::string tiff = MakeTiff(false);
    std::vector<std::string> entries = FixtureEntries(tiff);
    std::vector<std::string> unsorted = entries;
    std::swap(unsorted[2], unsorted[6]);  // 258 and 278
    std::vector<std::string> bad_type = entries;
    bad_type.push_back(LeEntry(1, 0, 1, 0));
    std::vector<std::string> outside = entries;
    outside.push_back(LeEntry(305, 2, 40, 0x7FFFFFF0));
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        bool saved;
    } cases[] = {
        {"Unsorted", unsorted, true}, {"UnknownType", bad_type, false}, {"ValueOutsideTheFile", outside, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string before = WithIfd(tiff, c.entries);
        std::string path = dir.Write(std::string(c.name) + ".tif", before);
        std::string error;
        EXPECT_EQ(TextSave(path, Caption("Storm"), {}, &error), c.saved);
        std::string after = TempFolder::Read(path);
        if (!c.saved) {
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(after, before);
            continue;
        }
        std::vector<unsigned> want = IfdTags(before);
        want.push_back(kTagIptc);
        EXPECT_EQ(IfdTags(after), want);
        IptcRecord back;
        ASSERT_TRUE(ReadTiffCaption(MemorySource(after), back));
        EXPECT_EQ(*IptcGetField(back, 120), "Storm");
    }
}

// A 16-byte resource placed ahead of the caption block must still lead the resource section after
// the save. The last 18 bytes of the file must not change.
TEST(PhotoshopFile, CaptionReplacedInResourceSection) {
    TempFolder dir;
    std::string other = std::string(
        "8BIM\x04\x0C\0\0\0\0\0\x04"
        "thmb",
        16);
    std::string res = other + CaptionResourceBlock(V() + Ds(120, "old"), false) + std::string(DefaultResources());
    std::string psd = MakePsd(res);
    std::string path = dir.Write("p.psd", psd);
    IptcRecord r;
    ASSERT_TRUE(ReadCaption(path, r));
    EXPECT_EQ(*IptcGetField(r, 120), "old");
    IptcSetField(r, 120, "new caption");
    ASSERT_TRUE(TextSave(path, r, {}, nullptr));
    std::string out = TempFolder::Read(path);
    IptcRecord back;
    ASSERT_TRUE(ReadPhotoshopCaption(MemorySource(out), back));
    EXPECT_EQ(*IptcGetField(back, 120), "new caption");
    EXPECT_EQ(back.resources.substr(0, other.size()), other);
    EXPECT_EQ(out.substr(out.size() - 18), psd.substr(psd.size() - 18));  // pixel data unchanged
}

// The block opens with "%BeginPhotoshop:" and two blanks and closes with "%EndPhotoshop". Each
// data line is "%" plus 32 bytes as 64 hex digits. Read back, the resources give the default
// resolution of 72.
TEST(EpsBlock, HexFormRoundTrip) {
    IptcRecord r = Caption("Storm");
    std::string text = WriteEpsResourceBlock(r);
    EXPECT_EQ(text.substr(0, 18), "%BeginPhotoshop:  ");
    EXPECT_NE(text.find("\n%EndPhotoshop\n"), std::string::npos);
    std::size_t first_line = text.find('\n') + 1;
    EXPECT_EQ(text.find('\n', first_line) - first_line, 65u);  // "%" and 32 bytes
    IptcRecord back;
    ASSERT_TRUE(ReadEpsResourceBlock("%!PS-Adobe-3.0 EPSF-3.0\n" + text, back));
    EXPECT_EQ(back.stream, r.stream);
    EXPECT_DOUBLE_EQ(GetResolution(back.resources), 72.0);
    // Damaged hex stops at the first bad character and keeps what it read.
    IptcRecord cut;
    // Hex cut after 60 characters of the block and followed by "zz" still reads successfully,
    // keeping what came before.
    EXPECT_TRUE(ReadEpsResourceBlock(text.substr(0, 60) + "zz\n%EndPhotoshop\n", cut));
}

// Mac EPS files end their lines in CR alone; the caption is read whatever the
// line ends, and a save (into the fork) keeps the datasets of the file's block.
TEST(EpsBlock, AnyLineEndsAndSavesKeepTheBlocksDatasets) {
    // For each line end, every LF of the block is replaced, and the caption must read back the
    // same. After a save, keyword 25 from the block is still there beside the new caption.
    TempFolder dir;
    IptcRecord r = Caption("Storm");
    IptcAddValue(r, 25, "harbour");
    std::string block = WriteEpsResourceBlock(r);
    for (const char* eol : {"\r", "\n", "\r\n"}) {
        SCOPED_TRACE(eol[0] == '\r' ? (eol[1] ? "CR LF" : "CR") : "LF");
        std::string text = block;
        // The search restarts after the inserted line end, so the LF of an inserted CR LF is not
        // replaced again.
        for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + std::strlen(eol)))
            text.replace(at, 1, eol);
        std::string eps =
            std::string("%!PS-Adobe-3.0 EPSF-3.0") + eol + "%%BoundingBox: 0 0 8 8" + eol + text + "%%EOF" + eol;
        std::string path = dir.Write("mac.eps", eps);
        // With the fork removed, the first read can only come from the EPS text block.
        kavio::platform::RemoveResourceFork(path);
        IptcRecord back;
        ASSERT_TRUE(ReadCaption(path, back));
        EXPECT_EQ(back.stream, r.stream);
        IptcSetField(back, 120, "Calm");
        std::string error;
        ASSERT_TRUE(TextSave(path, back, {}, &error)) << error;
        IptcRecord saved;
        ASSERT_TRUE(ReadCaption(path, saved));
        EXPECT_EQ(*IptcGetField(saved, 120), "Calm");
        EXPECT_EQ(*IptcGetField(saved, 25), "harbour");
    }
}

// TEXT 5000 becomes caption 120. The "kv" TEXT 5004 holds CR-separated key=value lines, mapped to
// 80, 90 and 105 with trailing blanks trimmed; a key spelt headLine still maps. The stream follows
// the order 120, 80, 90, 105. The STR# strings are read only when the third argument is true.
TEST(MacResources, ResourceFileRoundTripAndCaptionRules) {
    ResourceFile file;
    file.resources.push_back({ResType("TEXT"), 5000, 0, std::nullopt, "Caption text"});
    file.resources.push_back(
        {ResType("TEXT"), 5004, 0, std::string("kv"), "city=Hamburg  \rbyline=Ann\rheadLine=Big news\r"});
    file.resources.push_back({ResType("STR#"), 128, 0, std::nullopt, std::string("\0\x02\x03one\x03two", 10)});
    std::string bytes = SerialiseResourceFile(file).value();
    ResourceFile parsed;
    ASSERT_TRUE(ParseResourceFile(bytes, parsed));
    ASSERT_EQ(parsed.resources.size(), 3u);
    EXPECT_EQ(parsed.resources[1].name, std::optional<std::string>("kv"));
    EXPECT_EQ(parsed.resources[0].name, std::nullopt);

    IptcRecord r;
    ASSERT_TRUE(CaptionFromResourceFile(parsed, r, false));
    EXPECT_EQ(r.stream, V() + Ds(120, "Caption text") + Ds(80, "Ann") + Ds(90, "Hamburg") + Ds(105, "Big news"));
    IptcRecord t;
    ASSERT_TRUE(CaptionFromResourceFile(parsed, t, true));
    // The two STR# strings come back as "one  two" when keyword values are joined.
    EXPECT_EQ(IptcGetJoined(t, 25, 100), "one  two");

    // Writing adds ANPA (id 256 alone) and keeps the other resources; the largest ANPA is read.
    PutCaptionResources(parsed, Caption("Storm"), nullptr);
    ASSERT_TRUE(ParseResourceFile(SerialiseResourceFile(parsed).value(), file));
    ASSERT_NE(file.First(ResType("ANPA")), nullptr);
    EXPECT_EQ(file.First(ResType("ANPA"))->id, 256);
    EXPECT_EQ(file.resources.size(), 4u);
    IptcRecord anpa;
    ASSERT_TRUE(CaptionFromResourceFile(file, anpa, false));
    EXPECT_EQ(*IptcGetField(anpa, 120), "Storm");

    // Every truncation parses or fails cleanly.
    for (std::size_t n = 0; n < bytes.size(); ++n) ParseResourceFile(std::string_view(bytes).substr(0, n), parsed);
}

// A fork that does not parse as a resource file makes the save fail and is left byte for byte.
TEST(MacResources, DamagedForkIsNotOverwritten) {
    TempFolder dir;
    std::string path = dir.Write("f.ps", "%!PS\n");
    ASSERT_TRUE(kavio::platform::WriteResourceFork(path, "not a resource file at all"));
    std::string error;
    EXPECT_FALSE(TextSave(path, Caption("x"), {}, &error));
    std::string fork;
    ASSERT_TRUE(kavio::platform::ReadResourceFork(path, fork));
    EXPECT_EQ(fork, "not a resource file at all");
}

// The encoding is 64 bytes, and decoding gives back resolution_milli and crop_right. A zero height
// in bytes 4 to 7 is refused.
TEST(MacResources, ImageInfo64) {
    EditSettings s{640, 480, 3, 300000, 9000, 0, 0, 100000, 100000};
    std::string b = EncodeImageInfo64(s);
    ASSERT_EQ(b.size(), 64u);
    EditSettings back;
    ASSERT_TRUE(DecodeImageInfo64(b, back));
    EXPECT_EQ(back.resolution_milli, 300000);
    EXPECT_EQ(back.crop_right, 100000);
    b[4] = b[5] = b[6] = b[7] = 0;  // height 0 is refused
    EXPECT_FALSE(DecodeImageInfo64(b, back));
}

// The save keeps the fork's PICT resource, adds the ANPA caption to it, and keeps the file mode
// 0604.
TEST(TextSave, RewriteKeepsTheResourceForkAndUpdatesItsCaption) {
    TempFolder dir;
    std::string path = dir.Write("f.tif", MakeTiff(true));
    ResourceFile fork;
    fork.resources.push_back({ResType("PICT"), 128, 0, std::nullopt, "picture"});
    ASSERT_TRUE(kavio::platform::WriteResourceFork(path, SerialiseResourceFile(fork).value()));
    ::chmod(path.c_str(), 0604);
    ASSERT_TRUE(TextSave(path, Caption("Storm"), {}, nullptr));
    std::string bytes;
    ASSERT_TRUE(kavio::platform::ReadResourceFork(path, bytes));
    ResourceFile back;
    ASSERT_TRUE(ParseResourceFile(bytes, back));
    ASSERT_NE(back.Find(ResType("PICT"), 128), nullptr);
    ASSERT_NE(back.First(ResType("ANPA")), nullptr);
    IptcRecord from_fork;
    ASSERT_TRUE(CaptionFromResourceFile(back, from_fork, false));
    EXPECT_EQ(*IptcGetField(from_fork, 120), "Storm");
    struct stat st {};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
}

// The header here is 20 bytes: "AXS!", four zero bytes, and one "IPTC" entry with size and offset,
// with the stream right after it. The closing marker holds the header offset. After a one-dataset
// caption is saved, the reader must find the new caption, with no keywords carried over from the
// trailer.
TEST(TextSave, JpegWithForeignTrailerShowsTheNewCaption) {
    TempFolder dir;
    std::string stream = V() + Ds(120, "old") + Ds(25, "a") + Ds(25, "b") + Ds(90, "x");
    std::string file = EncodeJpeg();
    std::uint32_t header_at = static_cast<std::uint32_t>(file.size());
    file += "AXS!" + std::string(4, '\0') + "IPTC" + Be32(unsigned(stream.size())) + Be32(header_at + 20) + stream;
    file += "AXS!" + Be32(header_at);
    std::string path = dir.Write("t.jpg", file);
    IptcRecord r;
    ASSERT_TRUE(ReadCaption(path, r));
    EXPECT_EQ(*IptcGetField(r, 120), "old");
    // Fewer datasets than the trailer holds: the save must still win on reading.
    ASSERT_TRUE(TextSave(path, Caption("new"), {}, nullptr));
    ASSERT_TRUE(ReadCaption(path, r));
    EXPECT_EQ(*IptcGetField(r, 120), "new");
    EXPECT_EQ(IptcCountValues(r, 25), 0);
}

// A trailer in the standard form whose directory points outside it cannot be
// moved with the content; the save is refused and the file left as it was.
TEST(TextSave, DamagedAxsTrailerIsRefused) {
    TempFolder dir;
    std::string stream = V() + Ds(120, "old");
    for (const std::string& content : {EncodeJpeg(), MakeTiff(false)}) {
        unsigned start = unsigned(content.size());
        std::string file = content + "AXS!" + Be16(1) + Be16(2) + Be32(0);
        file += "IPTC" + Be32(unsigned(stream.size())) + Be32(start + 36);
        file += "Nail" + Be32(100) + Be32(20);  // data inside the picture
        file += stream + "AXS!" + Be32(start) + Be32(0);
        std::string path = dir.Write(IsTiff(content) ? "d.tif" : "d.jpg", file);
        std::string error;
        EXPECT_FALSE(TextSave(path, Caption("new"), {}, &error));
        EXPECT_NE(error.find("AXS"), std::string::npos) << error;
        EXPECT_EQ(TempFolder::Read(path), file);
    }
}

// A 2500-byte TEXT 5000 is cut to 1900 bytes only for picture files. The thumbnail_reader flag
// does not change the length in any case.
TEST(MacResources, PictureFilesKeepAtMost1900BytesOfText5000) {
    ResourceFile file;
    std::string text(2500, 't');
    file.resources.push_back({ResType("TEXT"), 5000, 0, std::nullopt, text});
    struct Case {
        bool thumbnail_reader, picture;
        std::size_t length;
    } cases[] = {{false, false, 2500}, {false, true, 1900}, {true, false, 2500}, {true, true, 1900}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.thumbnail_reader << c.picture);
        IptcRecord r;
        ASSERT_TRUE(CaptionFromResourceFile(file, r, c.thumbnail_reader, c.picture));
        EXPECT_EQ(IptcGetField(r, 120)->size(), c.length);
    }
    // The file's type comes from its name when the fork is read.
    TempFolder dir;
    // ReadMacCaption takes the picture case from the extension: .pct gives 1900 bytes, .bmp the
    // full 2500.
    for (const char* name : {"p.pct", "p.bmp"}) {
        std::string path = dir.Write(name, "data");
        ASSERT_TRUE(kavio::platform::WriteResourceFork(path, SerialiseResourceFile(file).value()));
        IptcRecord r;
        ASSERT_TRUE(ReadMacCaption(path, r));
        EXPECT_EQ(IptcGetField(r, 120)->size(), std::string(name) == "p.pct" ? 1900u : 2500u) << name;
    }
}

TEST(TextSave, ChainIsReplacedWholeAndTheContentBeforeItIsKept) {
    TempFolder dir;
    std::string content(3000, 'b');
    std::string old_chain =
        EncodeBlock(kBlockThumbnail, std::string(500, 't')) + EncodeBlock(kBlockCaption, V() + Ds(120, "old"));
    std::string path = dir.Write("x.bmp", content + old_chain);
    ::chmod(path.c_str(), 0640);
    struct stat before {};
    ::stat(path.c_str(), &before);
    // The save writes a new file in place of the old one, with a different inode and the same mode
    // 0640. The 3000 content bytes and the thumbnail block are kept, and the longer caption reads
    // back.
    ASSERT_TRUE(TextSave(path, Caption("a much longer caption than before"), {}, nullptr));
    std::string after = TempFolder::Read(path);
    EXPECT_EQ(after.substr(0, content.size()), content);
    IptcRecord r;
    ASSERT_TRUE(ReadCaption(path, r));
    EXPECT_EQ(*IptcGetField(r, 120), "a much longer caption than before");
    EXPECT_EQ(ReadAppendedBlock(MemorySource(after), kBlockThumbnail), std::string(500, 't'));
    // A new file took the old one's place: no moment with a half-written chain.
    struct stat now {};
    ::stat(path.c_str(), &now);
    EXPECT_NE(now.st_ino, before.st_ino);
    EXPECT_EQ(now.st_mode & 0777, 0640u);
}

TEST(AppendedBlocks, ReplaceFileTailCopiesAndPatchesAcrossPieces) {
    TempFolder dir;
    // The 1,500,000 bytes follow i*7, so a shifted copy would show.
    std::string bytes(1500000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
    std::string path = dir.Write("big.bin", bytes + "old tail");
    std::string held = TempFolder::Read(path);
    MemorySource src(held);
    std::string expected = bytes;
    // 2^20 - 3 = 1048573, so the six patch bytes cover three bytes before and three after offset
    // 1048576.
    std::uint64_t at = (1 << 20) - 3;  // the patch straddles the first piece's end
    expected.replace(at, 6, "PATCH!");
    std::string error;
    // ReplaceFileTail copies the first bytes.size() bytes of src, writes "PATCH!" at offset at,
    // and appends the new tail in place of "old tail".
    ASSERT_TRUE(ReplaceFileTail(path, src, bytes.size(), at, "PATCH!", "new tail", &error)) << error;
    EXPECT_EQ(TempFolder::Read(path), expected + "new tail");
    // A range outside the file is refused and changes nothing.
    EXPECT_FALSE(ReplaceFileTail(path, src, bytes.size() + 100, 0, {}, "x", &error));
    EXPECT_EQ(TempFolder::Read(path), expected + "new tail");
}

}  // namespace
