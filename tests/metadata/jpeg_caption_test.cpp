/*
 * Tests the reading of IPTC captions from APP13 segments of JPEG data and their writing back, in
 * memory and to files on disk. Each test builds a synthetic JPEG from the fixtures, inserting
 * segments and resource blocks by hand. It then reads, writes or saves it and compares the caption
 * stream, the resource bytes, the scan data and often the decoded pixels with what went in. Saves
 * take one of two routes: a full rewrite that gives the caption block spare room, or a later
 * in-place write into that room. The crash test replays the planned in-place writes cut off at
 * every step and checks that the old or the new caption is always readable.
 */
#include "metadata/jpeg_caption.h"

#include <gtest/gtest.h>
#include <nettle/md5.h>
#include <sys/stat.h>

#include "fixtures.h"
#include "metadata/caption_file.h"
#include "metadata/appended_blocks.h"
#include "metadata/photoshop_resources.h"

namespace {

using namespace kavio::metadata;
using namespace kavio::testing;

// Shorthand for a record-2 dataset, so tests can name fields by number alone, such as 120 for the
// caption or 25 for a keyword.
std::string Ds(int dataset, std::string_view value) { return Dataset(2, dataset, value); }
// The record-version dataset as a string, placed first in most hand-built streams so they look
// like what the writer produces.
std::string V() { return std::string(kIptcVersionDataset); }

// An APP13 payload: header and resource blocks.
std::string App13(const std::string& resources, bool old_header = false) {
    // The 14-byte literal length keeps the terminating NUL of the newer header; the older header
    // is followed by eight zero bytes instead.
    std::string header =
        old_header ? std::string("Adobe_Photoshop2.5:") + std::string(8, '\0') : std::string("Photoshop 3.0\0", 14);
    // Marker 0xED is APP13, the segment the caption reader looks for.
    return Segment(0xED, header + resources);
}

// Padding so that files reach the 1000 bytes below which nothing is read.
std::string Pad() { return Segment(0xE2, std::string(1200, 'p')); }

// Hundreds of short segments of varying size, some with fill bytes before
// their marker: a header some kilobytes long.
std::string ManySmallSegments() {
    // Every seventh segment gets two 0xFF fill bytes in front, markers cycle through 0xE3 to 0xEA
    // and payloads run from 0 to 12 bytes, so segment boundaries fall at many different offsets.
    std::string out;
    for (int i = 0; i < 400; ++i) {
        if (i % 7 == 0) out += "\xFF\xFF";
        out += Segment(0xE3 + i % 8, std::string(static_cast<std::size_t>(i % 13), 's'));
    }
    return out;
}

// Builds a record with only the caption value; records read back expose it as dataset 120, which
// later tests check with IptcGetField.
IptcRecord Caption(const std::string& text) {
    IptcRecord r;
    IptcAddValue(r, kIptcCaption, text);
    return r;
}

// The same caption stream and resource bytes must be recovered from six placements of the APP13
// data. They include a split across two segments, the old header, a 128-byte prefix before SOI,
// and positions far into the file.
TEST(JpegCaption, ReadsFromTheVariousLayouts) {
    std::string jpeg = EncodeJpeg();
    std::string stream = V() + Ds(120, "Harbour");
    // An unnamed caption block (second argument false); its header is 12 bytes: signature, id, a
    // two-byte empty name and a four-byte size.
    std::string block = CaptionResourceBlock(stream, false);
    // The reader must return all resource bytes joined, not just the caption block, so the default
    // resources are appended to check that.
    std::string joined = block + std::string(DefaultResources());
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {
        {"AfterApp0", JpegWithSegments(jpeg, App13(joined) + Pad(), true)},
        {"OldHeader", JpegWithSegments(jpeg, App13(joined, true) + Pad(), true)},
        // Two adjacent segments whose joint splits the caption block.
        {"SplitAcrossSegments",
         JpegWithSegments(jpeg, App13(joined.substr(0, 15)) + App13(joined.substr(15)) + Pad(), true)},
        {"MacHeader", std::string(128, 'm') + JpegWithSegments(jpeg, App13(joined) + Pad(), true)},
        {"AfterLargeApp1s",
         JpegWithSegments(jpeg,
                          Segment(0xE1, std::string(65000, 'e')) + Segment(0xE1, std::string(65000, 'f')) +
                              Segment(0xE1, std::string(65000, 'g')) + App13(joined),
                          true)},
        // Markers and lengths straddle the reader's window boundaries, fill bytes too.
        {"AfterManySmallSegments", JpegWithSegments(jpeg, ManySmallSegments() + App13(joined) + Pad(), true)},
    };
    // Each case reads into a fresh record, so nothing carries over from a previous layout.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IptcRecord r;
        // For the split case, cutting at byte 15 puts the joint three bytes into the caption data,
        // past the 12-byte block header, so the reader must join the two segments before parsing.
        ASSERT_TRUE(ReadJpegCaption(c.file, r));
        // The three 65000-byte APP1 segments of the AfterLargeApp1s case already make that file
        // large, so it needs no Pad.
        EXPECT_EQ(r.stream, stream);
        EXPECT_EQ(r.resources, joined);
    }
}

// Malformed input must give a false result or a partial read, never a crash or an exception, both
// when reading and when writing a new caption into the damaged data.
TEST(JpegCaption, RejectsBrokenSegmentsWithoutCrashing) {
    std::string jpeg = EncodeJpeg();
    // A well-formed file with a caption, used below as the source of every truncated prefix.
    std::string good = JpegWithSegments(jpeg, App13(CaptionResourceBlock(V() + Ds(120, "x"), false)) + Pad(), true);
    IptcRecord r;
    // Unknown header: no caption.
    EXPECT_FALSE(
        ReadJpegCaption(JpegWithSegments(jpeg, Segment(0xED, "Other 1.0\0" + std::string(40, 'x')) + Pad(), true), r));
    // Every truncation of a file with a caption is read, and written into, safely
    // (a segment whose length ran past the end once made the writer throw).
    IptcRecord c;
    // The caption written into every truncated file; only the absence of a crash matters, so the
    // results are discarded.
    IptcAddValue(c, 120, "new");
    // Steps of 7 bytes reach cut points inside markers, lengths, the APP13 header and the resource
    // block without trying every length.
    for (std::size_t n = 0; n < good.size(); n += 7) {
        IptcRecord t;
        std::string_view cut = std::string_view(good).substr(0, n);
        ReadJpegCaption(cut, t);
        // Walks whatever stream a partial read produced, so a damaged stream must also be walkable
        // to its end.
        IptcForEach(t.stream, [](int, int, std::string_view) { return true; });
        WriteCaptionIntoJpeg(cut, c, 0);
    }
    // The same for a header longer than one read of the segment walker.
    const std::string long_header =
        JpegWithSegments(jpeg, ManySmallSegments() + App13(CaptionResourceBlock(V() + Ds(120, "x"), false)), true);
    // The untruncated long header must read, so the failures below come from the cuts and not from
    // the layout.
    ASSERT_TRUE(ReadJpegCaption(long_header, r));
    for (std::size_t n = 0; n < long_header.size(); n += 5) {
        IptcRecord t;
        std::string_view cut = std::string_view(long_header).substr(0, n);
        // A cut before the caption's segment ends leaves no caption to find.
        if (n < long_header.size() - jpeg.size()) {
            EXPECT_FALSE(ReadJpegCaption(cut, t)) << n;
        }
        // Writing is still attempted for every cut, including those where reading failed.
        WriteCaptionIntoJpeg(cut, c, 0);
    }
    // A declared block size running past the segment is clamped to what is there.
    std::string big = std::string("8BIM\x04\x04\0\0\0\0\x7F\xF0", 12) + V() + Ds(120, "clamped");
    ASSERT_TRUE(ReadJpegCaption(JpegWithSegments(jpeg, App13(big) + Pad(), true), r));
    EXPECT_EQ(*IptcGetField(r, 120), "clamped");
}

// Covers the first save of a file without a caption, which makes room, then an in-place save of a
// longer caption, then a caption too big for the room.
TEST(JpegCaption, FirstSaveAddsFillerLaterSavesFitInPlace) {
    TempFolder dir;
    std::string original = EncodeJpeg();
    std::string path = dir.Write("a.jpg", original);
    // A 300-byte caption, far smaller than the room the first save reserves.
    IptcRecord r = Caption(std::string(300, 'c'));
    std::string error;
    ASSERT_TRUE(SaveJpegCaption(path, r, nullptr, 0, &error)) << error;
    std::string once = TempFolder::Read(path);
    IptcRecord back;
    ASSERT_TRUE(ReadJpegCaption(once, back));
    EXPECT_EQ(back.stream, r.stream);
    auto block = FindResource(back.resources, kResCaption);
    ASSERT_TRUE(block);
    // The first save stores the caption block with a 4000-byte data size, leaving the room later
    // saves reuse.
    EXPECT_EQ(block->size, 4000u);
    // Scan data must be byte-identical: the save touches only header segments.
    EXPECT_EQ(ScanData(once), ScanData(original));

    // 500 bytes still fit the 4000-byte room, so this save keeps the file size.
    IptcRecord second = Caption(std::string(500, 'd'));
    ASSERT_TRUE(SaveJpegCaption(path, second, nullptr, 0, &error));
    std::string twice = TempFolder::Read(path);
    EXPECT_EQ(twice.size(), once.size());
    ASSERT_TRUE(ReadJpegCaption(twice, back));
    EXPECT_EQ(back.stream, second.stream);
    // Only the caption payload changed: everything before the APP13 data and the picture are the same.
    std::size_t first_diff = 0;
    while (once[first_diff] == twice[first_diff]) ++first_diff;
    // The first difference lies after the caption block's signature, so no earlier segment or
    // header byte was rewritten.
    EXPECT_GT(first_diff, once.find("8BIM\x04\x04"));
    EXPECT_EQ(ScanData(twice), ScanData(original));
    // Decoded pixels are compared as well, beyond the raw scan bytes.
    EXPECT_EQ(DecodeJpeg(twice), DecodeJpeg(original));

    // A caption larger than the room rewrites the file, still with the same picture.
    IptcRecord third = Caption(std::string(1900, 'e'));
    // These values add 1740 bytes to the 1900-byte caption for 3640 bytes of values, and dataset
    // headers and the version carry the stream past 4000 bytes. The ASSERT below confirms this
    // before the save is tried.
    IptcAddValue(third, 40, std::string(250, 's'));
    IptcAddValue(third, 105, std::string(250, 'h'));
    IptcAddValue(third, 116, std::string(250, 'o'));
    IptcAddValue(third, 22, std::string(1020, 'j'));
    IptcAddValue(third, 5, std::string(60, 't'));
    IptcAddValue(third, 90, std::string(30, 'n'));
    IptcAddValue(third, 95, std::string(30, 'n'));
    IptcAddValue(third, 101, std::string(60, 'n'));
    IptcAddValue(third, 110, std::string(30, 'n'));
    IptcAddValue(third, 115, std::string(30, 'n'));
    IptcAddValue(third, 122, std::string(30, 'n'));
    ASSERT_GT(third.stream.size(), 4000u);
    ASSERT_TRUE(SaveJpegCaption(path, third, nullptr, 0, &error));
    std::string thrice = TempFolder::Read(path);
    ASSERT_TRUE(ReadJpegCaption(thrice, back));
    EXPECT_EQ(back.stream, third.stream);
    EXPECT_EQ(ScanData(thrice), ScanData(original));
}

// Checks where a new APP13 segment is placed when the file has none.
TEST(JpegCaption, InsertionPointFollowsTheSegmentsPresent) {
    std::string jpeg = EncodeJpeg();
    std::string exif = Segment(0xE1, std::string("Exif\0\0", 6) + std::string(40, 'x'));
    std::string icc = Segment(0xE2, std::string(30, 'i'));
    IptcRecord r = Caption("c");
    // No APP0, APP1 right after SOI: the new APP13 goes after the segment following the APP1.
    std::string out = WriteCaptionIntoJpeg(JpegWithSegments(jpeg, exif + icc, false), r, 0);
    EXPECT_EQ(out.find("\xFF\xED"), 2 + exif.size() + icc.size());
    // With APP0: directly after it.
    out = WriteCaptionIntoJpeg(jpeg, r, 0);
    // With APP0 it follows that segment directly: SOI and marker take 4 bytes, and the big-endian
    // length at bytes 4 and 5 counts itself, so the APP13 begins at 4 plus that length.
    EXPECT_EQ(out.find("\xFF\xED"), std::size_t(4 + ((unsigned char)jpeg[4] << 8 | (unsigned char)jpeg[5])));
    IptcRecord back;
    // The thousand zero bytes lift the data past the 1000-byte size below which, as the Pad helper
    // notes, nothing is read.
    ASSERT_TRUE(ReadJpegCaption(out + std::string(1000, '\0'), back));
    EXPECT_EQ(back.stream, r.stream);
}

// Rewriting an existing caption must keep the caption block's name flag and any other resource
// block, and must replace the old header with the newer one.
TEST(JpegCaption, RewriteKeepsNameOtherResourcesAndConvertsOldHeader) {
    std::string jpeg = EncodeJpeg();
    // An unnamed resource 0x040B with three data bytes plus one pad byte to make the data even: 12
    // header bytes and 4 data bytes give the 16.
    std::string other = std::string(
        "8BIM\x04\x0B\0\0\0\0\0\x03"
        "url\0",
        16);
    // All four combinations of header style and named caption block are covered.
    for (bool old_header : {false, true}) {
        for (bool named : {false, true}) {
            SCOPED_TRACE(testing::Message() << "old header " << old_header << ", named " << named);
            std::string stream = V() + Ds(120, "before");
            std::string res = CaptionResourceBlock(stream, named) + other;
            std::string file = JpegWithSegments(jpeg, App13(res, old_header) + Pad(), true);
            IptcRecord r = Caption("after, and longer");
            std::string out = WriteCaptionIntoJpeg(file, r, 0);
            IptcRecord back;
            ASSERT_TRUE(ReadJpegCaption(out, back));
            EXPECT_EQ(back.stream, r.stream);
            // The name flag of the rewritten caption block matches the one read in.
            EXPECT_EQ(FindResource(back.resources, kResCaption)->named, named);
            // The other resource survives byte for byte.
            EXPECT_NE(back.resources.find(other), std::string::npos);
            // Only the newer header appears in the output.
            EXPECT_NE(out.find(std::string("Photoshop 3.0\0", 14)), std::string::npos);
            EXPECT_EQ(out.find("Adobe_Photoshop2.5:"), std::string::npos);
            EXPECT_EQ(ScanData(out), ScanData(jpeg));
        }
    }
}

// A resolution of 300 must be written both into the JFIF header and into the resolution resource.
TEST(JpegCaption, ResolutionGoesToJfifAndResource) {
    std::string out = WriteCaptionIntoJpeg(EncodeJpeg(), Caption("c"), 300);
    std::size_t jfif = out.find(std::string("JFIF\0", 5));
    ASSERT_NE(jfif, std::string::npos);
    // The units byte lies 7 bytes after the start of "JFIF\0", past the identifier and two version
    // bytes; 1 means dots per inch.
    EXPECT_EQ(out[jfif + 7], 1);
    // The horizontal density follows as a big-endian 16-bit value.
    EXPECT_EQ((unsigned char)out[jfif + 8] << 8 | (unsigned char)out[jfif + 9], 300);
    IptcRecord back;
    ASSERT_TRUE(ReadJpegCaption(out + std::string(1000, '\0'), back));
    EXPECT_DOUBLE_EQ(GetResolution(back.resources), 300.0);
    std::string res = back.resources;
    // A fractional value is set and read back, so the resource stores more than whole numbers.
    SetResolution(res, 72.5);
    EXPECT_DOUBLE_EQ(GetResolution(res), 72.5);
}

// A record-1 envelope in front of the stream and a UTF-8 value added through the record's own
// conversion must survive a save through TextSave.
TEST(JpegCaption, EnvelopeAndUtf8SurviveASave) {
    TempFolder dir;
    // Two record-1 datasets, 1:0 and 1:90, written out byte by byte; they form the envelope the
    // reader must split off the stream.
    std::string envelope = std::string("\x1C\x01\x00\x00\x02\x00\x04\x1C\x01\x5A\x00\x03\x1B%G", 15);
    std::string stream = V() + Ds(120, "K\xC3\xB6ln");
    std::string path = dir.Write(
        "u.jpg", JpegWithSegments(EncodeJpeg(), App13(CaptionResourceBlock(envelope + stream, false)) + Pad(), true));
    IptcRecord r;
    ASSERT_TRUE(ReadCaption(path, r));
    // The value is converted with IptcValueFromUtf8 using the record just read, and is expected
    // back below as the same UTF-8 bytes.
    IptcAddValue(r, 25, IptcValueFromUtf8(r, "\xCE\xB1"));  // Greek alpha
    std::string error;
    ASSERT_TRUE(TextSave(path, r, {}, &error)) << error;
    IptcRecord back;
    ASSERT_TRUE(ReadCaption(path, back));
    // The envelope bytes come back unchanged after the save.
    EXPECT_EQ(back.envelope, envelope);
    EXPECT_EQ(*IptcGetField(back, 25), "\xCE\xB1");
    EXPECT_EQ(*IptcGetField(back, 120), "K\xC3\xB6ln");
}

// A file without caption room is saved by a full rewrite, and the rewritten file must keep the
// permission bits set here.
TEST(JpegCaption, FullRewriteKeepsMode) {
    TempFolder dir;
    std::string original = EncodeJpeg();
    std::string path = dir.Write("m.jpg", original);
    ::chmod(path.c_str(), 0640);
    std::string error;
    IptcRecord r = Caption("c");
    ASSERT_TRUE(TextSave(path, r, {}, &error)) << error;
    // The stat is value-initialized so that st_mode reads as zero if the call fails.
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Only the permission bits are compared; the file-type bits are masked off.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Saves must fail without changing a byte, both for a read-only file and for a writable file in a
// read-only folder.
TEST(JpegCaption, ReadOnlyFolderOrFileChangesNothing) {
    // Root ignores these permission bits, so the test would not see a failure there.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders and files";
    TempFolder dir;
    std::string original = EncodeJpeg();
    std::string error;
    IptcRecord r = Caption("c");
    // A file mode of 0444 makes the file itself unwritable.
    std::string locked = dir.Write("l.jpg", original);
    ::chmod(locked.c_str(), 0444);
    EXPECT_FALSE(TextSave(locked, r, {}, &error));
    EXPECT_EQ(TempFolder::Read(locked), original);
    // This file stays writable, but the folder is made read-only, so a save that needs a new file
    // in the folder must fail.
    std::string again = dir.Write("n.jpg", original);
    ::chmod(dir.Path("").c_str(), 0555);
    EXPECT_FALSE(TextSave(again, r, {}, &error));
    ::chmod(dir.Path("").c_str(), 0755);
    EXPECT_EQ(TempFolder::Read(again), original);
}

// Blocks appended after the JPEG data must be kept across both kinds of save, and the blocks must
// come out in the order checked below.
TEST(JpegCaption, SavesKeepAppendedPictures) {
    TempFolder dir;
    std::string jpeg = EncodeJpeg();
    std::string pictures = EncodeBlock(kBlockPreview, std::string(900, 'p')) +
                           EncodeBlock(kBlockThumbnail, std::string(300, 't')) +
                           EncodeBlock(kBlockColour, std::string(20, 'c'));
    // The settings block comes last in the original chain; the picture blocks come before it.
    std::string path = dir.Write("chain.jpg", jpeg + pictures + EncodeBlock(kBlockSettings, std::string(40, 's')));
    // Re-reads the file on each call and lists the types of the chained blocks in order.
    auto types = [&] {
        std::vector<int> out;
        for (const ChainBlock& b : WalkChain(MemorySource(TempFolder::Read(path))).blocks) out.push_back(b.type);
        return out;
    };
    // Full rewrite (no caption room yet): other blocks first, then the pictures, caption, settings.
    ASSERT_TRUE(SaveJpegCaption(path, Caption("first!"), nullptr, 0, nullptr));
    // After the full rewrite, the settings block is still last and the caption's block sits before
    // it.
    EXPECT_EQ(types(), (std::vector<int>{2, 1, 3, 4, 6}));
    // In place: only the caption block and what follows it are written again.
    std::string before = TempFolder::Read(path);
    IptcRecord second = Caption("second");
    // The second save finds room from the first and writes in place.
    ASSERT_TRUE(SaveJpegCaption(path, second, nullptr, 0, nullptr));
    std::string after = TempFolder::Read(path);
    EXPECT_EQ(types(), (std::vector<int>{2, 1, 3, 4, 6}));
    // Captions of equal length keep the file size unchanged.
    EXPECT_EQ(after.size(), before.size());  // captions of the same length
    // Blocks after the caption are written again in place, so their contents are checked as well.
    EXPECT_EQ(ReadAppendedBlock(MemorySource(after), kBlockThumbnail), std::string(300, 't'));
    EXPECT_EQ(ReadAppendedBlock(MemorySource(after), kBlockSettings), std::string(40, 's'));
    IptcRecord back;
    ASSERT_TRUE(ReadJpegCaption(after, back));
    EXPECT_EQ(back.stream, second.stream);
}

// An in-place save over a caption block whose data length is odd must treat the following pad byte
// as part of the room.
TEST(JpegCaption, InPlaceOverOddSizedBlockCoversThePadByte) {
    TempFolder dir;
    // The version dataset takes 7 bytes and the 40-byte value with its 5-byte header takes 45.
    std::string stream = V() + Ds(120, std::string(40, 'o'));  // 52 bytes
    stream += Ds(25, "k");                                     // 58 bytes, then made odd:
    stream += Ds(5, "t1");                                     // 65 bytes
    // Hand-built block: signature, id and empty name, then the 65-byte size, the data and one zero
    // pad byte to reach an even length.
    std::string block =
        std::string("8BIM\x04\x04\0\0", 8) + Be32(unsigned(stream.size())) + stream + std::string(1, '\0');
    // App13 and Pad make a file large enough to read, with the caption in the middle.
    std::string path = dir.Write("odd.jpg", JpegWithSegments(EncodeJpeg(), App13(block) + Pad(), true));
    std::string before = TempFolder::Read(path);
    IptcRecord r = Caption("short");
    ASSERT_TRUE(SaveJpegCaption(path, r, nullptr, 0, nullptr));
    std::string after = TempFolder::Read(path);
    // Equal sizes show that the save went in place and did not grow the file.
    ASSERT_EQ(after.size(), before.size());
    IptcRecord back;
    ASSERT_TRUE(ReadJpegCaption(after, back));
    EXPECT_EQ(back.stream, r.stream);
    auto b = FindResource(back.resources, kResCaption);
    ASSERT_TRUE(b);
    // 65 data bytes plus the pad byte give a room of 66, which the new block now declares.
    EXPECT_EQ(b->size, 66u);
}

// Record-1 datasets placed after record 2, and records 3 and 8, must be kept as a trailer through
// both a full rewrite and an in-place save.
TEST(JpegCaption, LateRecord1AndLaterRecordsSurviveEverySave) {
    TempFolder dir;
    // Builds one dataset: tag byte 0x1C, record, dataset number and a big-endian 16-bit length,
    // then the value.
    auto ds = [](int record, int dataset, std::string_view v) {
        return std::string{char(0x1C), char(record), char(dataset), char(v.size() >> 8), char(v.size() & 0xFF)} +
               std::string(v);
    };
    // A leading 1:0 dataset forms the envelope.
    std::string envelope = ds(1, 0, std::string("\x00\x04", 2));
    // The expected trailer: everything after the record-2 datasets, in the order it is stored.
    std::string trailer = ds(1, 100, "late envelope") + ds(3, 10, "object data") + ds(8, 10, "more");
    std::string stream = V() + Ds(120, "first");
    std::string original =
        JpegWithSegments(EncodeJpeg(),
                         App13(CaptionResourceBlock(envelope + V() + Ds(120, "first") + ds(1, 100, "late envelope") +
                                                        ds(3, 10, "object data") + ds(8, 10, "more"),
                                                    false)) +
                             Pad(),
                         true);
    std::string path = dir.Write("t.jpg", original);
    IptcRecord r;
    ASSERT_TRUE(ReadCaption(path, r));
    // The reader must split the late datasets off into the trailer rather than into the stream.
    EXPECT_EQ(r.trailer, trailer);
    // The first save rewrites the file (no room yet), the second fits in place.
    for (const char* text : {"a caption that needs the full rewrite", "in place"}) {
        SCOPED_TRACE(text);
        // IptcSetField changes the caption in the record read from disk, so the trailer and
        // envelope ride along unchanged.
        IptcSetField(r, 120, text);
        std::string error;
        ASSERT_TRUE(TextSave(path, r, {}, &error)) << error;
        IptcRecord back;
        ASSERT_TRUE(ReadCaption(path, back));
        EXPECT_EQ(back.envelope, envelope);
        EXPECT_EQ(back.stream, r.stream);
        EXPECT_EQ(back.trailer, trailer);
        // Scan data stays equal to the original after each save.
        EXPECT_EQ(ScanData(TempFolder::Read(path)), ScanData(original));
    }
}

// PatchCaptionIntoJpegFile must add a caption with the full room and the resolution to a file that
// has none, keep its appended block, and allow the next edit in place.
TEST(JpegCaption, PatchRouteAddsAFullCaptionToAnExportedFile) {
    TempFolder dir;
    std::string exported = EncodeJpeg();
    // The settings block appended here is what the last check of this test strips off again.
    std::string path = dir.Write("e.jpg", exported + EncodeBlock(kBlockSettings, std::string(40, 's')));
    std::string error;
    ASSERT_TRUE(PatchCaptionIntoJpegFile(path, Caption("exported"), 300, &error)) << error;
    std::string after = TempFolder::Read(path);
    // The scan data of the patched file begins with the exported scan data.
    EXPECT_EQ(ScanData(after).substr(0, ScanData(exported).size()), ScanData(exported));
    EXPECT_EQ(DecodeJpeg(after), DecodeJpeg(exported));
    EXPECT_EQ(ReadAppendedBlock(MemorySource(after), kBlockSettings), std::string(40, 's'));
    IptcRecord back;
    ASSERT_TRUE(ReadJpegCaption(after, back));
    EXPECT_EQ(*IptcGetField(back, 120), "exported");
    EXPECT_DOUBLE_EQ(GetResolution(back.resources), 300);
    // The caption has the full room, so the next edit is made in place.
    EXPECT_EQ(FindResource(back.resources, kResCaption)->size, kJpegCaptionRoom);
    ASSERT_TRUE(SaveJpegCaption(path, Caption("edited later"), nullptr, 0, &error)) << error;
    std::string edited = TempFolder::Read(path);
    // An unchanged chain start shows the edit was written in place rather than by moving the
    // appended blocks.
    EXPECT_EQ(WalkChain(MemorySource(edited)).start, WalkChain(MemorySource(after)).start);
    EXPECT_EQ(*IptcGetField(
                  [&] {
                      IptcRecord e;
                      ReadJpegCaption(edited, e);
                      return e;
                  }(),
                  120),
              "edited later");

    // The in-memory form used right after encoding gives the same bytes.
    EXPECT_EQ(WriteFullCaptionIntoJpeg(exported, Caption("exported"), 300), after.substr(0, after.size() - 50));

    // A file that is not a JPEG is refused and left as it was.
    std::string text = dir.Write("n.jpg", "not a picture at all");
    EXPECT_FALSE(PatchCaptionIntoJpegFile(text, Caption("x"), 0, &error));
    EXPECT_EQ(TempFolder::Read(text), "not a picture at all");
}

// Markers of the segments between SOI and SOS.
std::vector<int> Markers(const std::string& jpeg) {
    // Walks the segments from offset 2, just past SOI, and stops at SOS (0xDA), at a byte that is
    // not 0xFF, or when fewer than 4 bytes remain. For example, an APP0 at offset 2 with length 16
    // sends the walk to offset 20, since the marker adds 2 bytes. Fill bytes are not skipped, so
    // it is only used on files written by the code under test.
    std::vector<int> out;
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && (unsigned char)jpeg[pos] == 0xFF && (unsigned char)jpeg[pos + 1] != 0xDA) {
        out.push_back((unsigned char)jpeg[pos + 1]);
        pos += 2 + ((unsigned char)jpeg[pos + 2] << 8 | (unsigned char)jpeg[pos + 3]);
    }
    return out;
}

// A file under 1000 bytes, built without Pad, must still read from memory and from a path. A save
// must keep every dataset, not only the caption.
TEST(JpegCaption, SmallFilesAreReadAndSavedWithAllTheirDatasets) {
    TempFolder dir;
    // An 8 by 8 picture keeps the whole file under 1000 bytes, which the ASSERT confirms.
    std::string jpeg = EncodeJpeg(8, 8);
    std::string stream = V() + Ds(25, "harbour") + Ds(105, "Storm") + Ds(120, "old");
    std::string file = JpegWithSegments(jpeg, App13(CaptionResourceBlock(stream, false)), true);
    ASSERT_LT(file.size(), 1000u);
    IptcRecord r;
    ASSERT_TRUE(ReadJpegCaption(file, r));
    EXPECT_EQ(r.stream, stream);
    std::string path = dir.Write("small.jpg", file);
    ASSERT_TRUE(ReadCaption(path, r));
    // Only the caption changes; keyword 25 and dataset 105 must come back untouched.
    IptcSetField(r, 120, "new");
    std::string error;
    ASSERT_TRUE(TextSave(path, r, {}, &error)) << error;
    IptcRecord back;
    ASSERT_TRUE(ReadCaption(path, back));
    EXPECT_EQ(*IptcGetField(back, 25), "harbour");
    EXPECT_EQ(*IptcGetField(back, 105), "Storm");
    EXPECT_EQ(*IptcGetField(back, 120), "new");
}

// A new APP13 goes after the last APP0-APP2 segment: runs of one marker
// (FlashPix or ICC chunks in APP2) are joined by readers and must stay together.
TEST(JpegCaption, NewSegmentFollowsTheLastApp0ToApp2) {
    // Each case lists the expected APPn markers of the output. The new 0xED must follow the last
    // APP0 to APP2 segment, even when that means going past a whole run of APP2 segments, and must
    // still precede APP14.
    std::string jpeg = EncodeJpeg();
    // The APP0 segment of the encoded picture: its marker at offset 2 and as many bytes as its
    // big-endian length says, plus the 2 marker bytes.
    std::string app0 = jpeg.substr(2, 2 + ((unsigned char)jpeg[4] << 8 | (unsigned char)jpeg[5]));
    std::string exif = Segment(0xE1, std::string("Exif\0\0", 6) + std::string(40, 'x'));
    std::string fpxr = Segment(0xE2, std::string("FPXR\0", 5) + std::string(30, 'f'));
    std::string adobe = Segment(0xEE, std::string("Adobe", 5) + std::string(7, '\0'));
    struct Case {
        const char* name;
        std::string segments;
        bool keep_app0;
        std::vector<int> expected;
    } cases[] = {
        {"ExifThenFlashPixRun", exif + fpxr + fpxr + fpxr, false, {0xE1, 0xE2, 0xE2, 0xE2, 0xED}},
        {"JfifExifIcc", exif + fpxr, true, {0xE0, 0xE1, 0xE2, 0xED}},
        {"RunBeforeApp14", fpxr + fpxr + adobe, true, {0xE0, 0xE2, 0xE2, 0xED, 0xEE}},
        {"NoAppSegments", "", false, {0xED}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // When keep_app0 is false the APP0 is dropped, which the ExifThenFlashPixRun and
        // NoAppSegments cases rely on.
        std::string file = JpegWithSegments(jpeg, c.segments, c.keep_app0);
        std::string out = WriteCaptionIntoJpeg(file, Caption("c"), 0);
        std::vector<int> markers = Markers(out);
        // Only the segments in front of the tables matter here.
        markers.erase(std::find_if(markers.begin(), markers.end(), [](int m) { return m < 0xE0 || m > 0xEF; }),
                      markers.end());
        EXPECT_EQ(markers, c.expected);
        IptcRecord back;
        ASSERT_TRUE(ReadJpegCaption(out, back));
        EXPECT_EQ(*IptcGetField(back, 120), "c");
        EXPECT_EQ(ScanData(out), ScanData(file));
    }
}

// MD5 of the data through nettle, returned as 16 raw bytes.
std::string Md5(std::string_view data) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
    std::string out(16, '\0');
    md5_digest(&ctx, 16, reinterpret_cast<std::uint8_t*>(out.data()));
    return out;
}

// Every digest block in the file (each kept whole inside one segment here).
std::vector<std::string> Digests(const std::string& file) {
    std::vector<std::string> out;
    // Header of an unnamed resource 0x0425 with 16 data bytes; each digest follows it as 16 raw
    // bytes.
    const std::string head("8BIM\x04\x25\0\0\0\0\0\x10", 12);
    // Searching again from one byte past each hit finds every occurrence, including several in one
    // file.
    for (std::size_t at = file.find(head); at != std::string::npos; at = file.find(head, at + 1))
        out.push_back(file.substr(at + 12, 16));
    return out;
}

// Every digest resource in the file, whether in the same APP13 run as the caption or in a separate
// segment, must be updated to the MD5 of the caption after each save.
TEST(JpegCaption, EveryDigestFollowsTheCaption) {
    TempFolder dir;
    std::string jpeg = EncodeJpeg();
    std::string old_stream = V() + Ds(120, "old");
    // The digests start out matching the old stream, so a save that leaves either of them
    // untouched would show up.
    std::string digest = std::string("8BIM\x04\x25\0\0\0\0\0\x10", 12) + Md5(old_stream);
    std::string caption = CaptionResourceBlock(old_stream, false);
    std::string icc = Segment(0xE2, std::string(30, 'i'));
    struct Case {
        const char* name;
        std::string segments;
    } cases[] = {
        // One run of two segments, the second with a digest of its own.
        {"AdjacentSegments", App13(caption + digest) + App13(digest)},
        // Two runs apart, each with a digest.
        {"SeparateSegments", App13(caption + digest) + icc + App13(digest + std::string(DefaultResources()))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.Write(std::string(c.name) + ".jpg", JpegWithSegments(jpeg, c.segments, true));
        // The first save rewrites the file, the second goes in place.
        for (const char* text : {"new caption", "newer"}) {
            SCOPED_TRACE(text);
            std::string error;
            ASSERT_TRUE(TextSave(path, Caption(text), {}, &error)) << error;
            std::string file = TempFolder::Read(path);
            IptcRecord back;
            ASSERT_TRUE(ReadJpegCaption(file, back));
            EXPECT_EQ(*IptcGetField(back, 120), text);
            auto block = FindResource(back.resources, kResCaption);
            ASSERT_TRUE(block);
            // The expected digest covers the caption block's stored data over its full declared
            // size, room included.
            std::string want = Md5(std::string_view(back.resources).substr(block->data, block->size));
            // Exactly two digests must be found, both equal to the new value.
            EXPECT_EQ(Digests(file), std::vector<std::string>(2, want));
        }
    }
}

// Some tools store the record version last; a save puts it first again.
TEST(JpegCaption, RecordVersionIsWrittenFirst) {
    TempFolder dir;
    // A 1:90 dataset in front, to check that the version still goes first among the record-2
    // datasets.
    std::string envelope = Dataset(1, 90, "\x1B%G");
    for (const std::string& front : {std::string(), envelope}) {
        SCOPED_TRACE(front.empty() ? "plain" : "with envelope");
        // The version dataset, 2:0 with a two-byte value, is placed last here, after the keyword
        // and caption.
        std::string stream = front + Ds(25, "k") + Ds(120, "caption") + std::string("\x1C\x02\x00\x00\x02\x00\x04", 7);
        std::string path =
            dir.Write("v.jpg", JpegWithSegments(EncodeJpeg(), App13(CaptionResourceBlock(stream, false)), true));
        IptcRecord r;
        ASSERT_TRUE(ReadCaption(path, r));
        // The first save rewrites the file, the second goes in place.
        for (const char* text : {"first save", "second"}) {
            // Each save replaces the caption in the same record, so the version ordering is
            // carried through both save routes.
            IptcSetField(r, 120, text);
            std::string error;
            ASSERT_TRUE(TextSave(path, r, {}, &error)) << error;
            IptcRecord back;
            ASSERT_TRUE(ReadJpegCaption(TempFolder::Read(path), back));
            auto block = FindResource(back.resources, kResCaption);
            ASSERT_TRUE(block);
            // Skips the envelope, whose length is the same before and after a save, to the start
            // of the record-2 datasets.
            std::string_view data = std::string_view(back.resources).substr(block->data + front.size());
            // The first record-2 dataset must be the version.
            EXPECT_EQ(data.substr(0, 7), std::string_view("\x1C\x02\x00\x00\x02\x00\x04", 7)) << text;
            EXPECT_EQ(*IptcGetField(back, 25), "k");
        }
    }
}

// Applies the planned writes up to a crash: all writes before `crash`, and
// the first `torn` bytes of write `crash`.
std::string CrashAfter(std::string file, const std::vector<FileWrite>& writes, std::size_t crash, std::size_t torn) {
    // Writes before crash are applied whole; write crash is cut to its first torn bytes, and later
    // writes are left out. For example, crash 1 with torn 3 applies write 0 fully and 3 bytes of
    // write 1. Passing crash equal to the write count applies every write.
    for (std::size_t w = 0; w < writes.size() && w <= crash; ++w) {
        std::size_t n = w < crash ? writes[w].bytes.size() : std::min(torn, writes[w].bytes.size());
        file.replace(writes[w].at, n, writes[w].bytes.substr(0, n));
    }
    return file;
}

// The parameter selects whether the first stored stream has the version first (true) or last
// (false).
class InPlaceCrash : public ::testing::TestWithParam<bool> {};

TEST_P(InPlaceCrash, EveryCrashPointLeavesTheOldOrTheNewCaption) {
    TempFolder dir;
    std::string path = dir.Write("c.jpg", EncodeJpeg());
    IptcRecord first = Caption(std::string(300, 'a'));
    IptcAddValue(first, 25, "one");
    if (!GetParam()) {
        // Stored as some other tools do: keywords first, the version last.
        IptcRecord other;
        ASSERT_TRUE(IptcLoadStream(other, Ds(25, "one") + Ds(120, std::string(300, 'a')) + V()));
        first = other;
    }
    // The first save has no room yet, so it rewrites the file and leaves room for the in-place
    // saves below.
    ASSERT_TRUE(SaveJpegCaption(path, first, nullptr, 0, nullptr));  // gives the file its room
    const std::size_t size_after_first = TempFolder::Read(path).size();
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Kept to show later that in-place saves reuse the same file rather than replacing it.
    const ino_t inode = st.st_ino;

    IptcRecord old = first;
    // Growing, shrinking and equal sizes, so that the staging alternates between the room's ends.
    for (std::size_t length : {700u, 20u, 1500u, 1500u, 5u, 1200u}) {
        SCOPED_TRACE(length);
        IptcRecord next = old;
        IptcSetField(next, 120, std::string(length, char('b' + length % 20)));
        IptcSetField(next, 25, "kw" + std::to_string(length));
        std::string file = TempFolder::Read(path);
        // Plans the in-place writes with a resolution of 150 without touching the file; the list
        // is replayed below and compared with a real save.
        auto writes = PlanInPlaceCaptionWrites(MemorySource(file), next, 150);
        ASSERT_TRUE(writes);
        // Write 1 is the commit, at most 5 bytes long.
        ASSERT_LE((*writes)[1].bytes.size(), 5u);  // the commit
        // The stage is on disk before the commit, the commit before anything else.
        EXPECT_TRUE((*writes)[0].sync);
        EXPECT_TRUE((*writes)[1].sync);
        for (std::size_t crash = 0; crash < writes->size(); ++crash) {
            // A write of more than a few bytes may be torn anywhere; the commit is whole or not at all.
            std::vector<std::size_t> torn = {0, (*writes)[crash].bytes.size()};
            // Only writes over 5 bytes get torn points every 97 bytes, so the commit is only ever
            // all or nothing.
            if ((*writes)[crash].bytes.size() > 5)
                for (std::size_t t = 1; t < (*writes)[crash].bytes.size(); t += 97) torn.push_back(t);
            for (std::size_t t : torn) {
                IptcRecord seen;
                ASSERT_TRUE(ReadJpegCaption(CrashAfter(file, *writes, crash, t), seen));
                // Any crash point must leave one of the two complete captions, never a mix.
                EXPECT_TRUE(seen.stream == old.stream || seen.stream == next.stream)
                    << "write " << crash << " torn at " << t;
                // Since the commit is never torn, t above 0 for write 1 means a whole commit; from
                // then on only the new caption may be seen.
                if (crash >= 2 || (crash == 1 && t > 0)) {
                    EXPECT_EQ(seen.stream, next.stream);
                }
            }
        }
        // The real save uses the same resolution as the plan, so its bytes can be compared with
        // the replay.
        ASSERT_TRUE(SaveJpegCaption(path, next, nullptr, 150, nullptr));
        std::string saved = TempFolder::Read(path);
        // The file on disk must equal all planned writes applied in full.
        EXPECT_EQ(saved, CrashAfter(file, *writes, writes->size(), 0));
        // The room absorbs every length, so the file keeps the size it had after the first save.
        EXPECT_EQ(saved.size(), size_after_first);
        ::stat(path.c_str(), &st);
        EXPECT_EQ(st.st_ino, inode);  // made in place, not by a new file
        IptcRecord back;
        ASSERT_TRUE(ReadJpegCaption(saved, back));
        EXPECT_EQ(back.stream, next.stream);
        EXPECT_DOUBLE_EQ(GetResolution(back.resources), 150);
        old = next;
    }

    // A caption too large to stage beside the old one is still saved whole,
    // through a new file, and the file keeps its size.
    IptcRecord big = Caption(std::string(3000, 'z'));
    // No in-place plan exists for a 3000-byte caption, since it cannot be staged beside the old
    // one in the room.
    EXPECT_FALSE(PlanInPlaceCaptionWrites(MemorySource(TempFolder::Read(path)), big, 0));
    ASSERT_TRUE(SaveJpegCaption(path, big, nullptr, 0, nullptr));
    // Even through a new file the size stays the same, since the 3000-byte caption still fits the
    // room.
    EXPECT_EQ(TempFolder::Read(path).size(), size_after_first);
    IptcRecord back;
    ASSERT_TRUE(ReadJpegCaption(TempFolder::Read(path), back));
    EXPECT_EQ(back.stream, big.stream);
}

// Runs the crash test for both version orders and names each instance after its order.
INSTANTIATE_TEST_SUITE_P(Orders, InPlaceCrash, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "VersionFirst" : "VersionLast"; });

}  // namespace
