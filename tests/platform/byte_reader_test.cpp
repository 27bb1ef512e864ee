/*
 * Exercises the byte reader and the matching writer functions over one fixed eight-byte string. It
 * covers reads in both byte orders, failure once a read would pass the end, which then sticks,
 * sub-readers limited to their own range, and writer output that the reader reads back.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/byte_reader.h"

using kavio::platform::ByteReader;

namespace {

// Bytes 1 to 8 in order, built with an explicit length so the string holds exactly eight bytes.
const std::string kBytes("\x01\x02\x03\x04\x05\x06\x07\x08", 8);

TEST(ByteReader, ReadsInBothOrders) {
    ByteReader r(kBytes);
    EXPECT_EQ(r.U16BE(), 0x0102);
    EXPECT_EQ(r.U16LE(), 0x0403);
    EXPECT_EQ(r.U32BE(), 0x05060708u);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);

    // Passing false makes the plain U32 read little-endian.
    ByteReader le(kBytes, false);
    EXPECT_EQ(le.U32(), 0x04030201u);
    le.set_big_endian(true);
    EXPECT_EQ(le.U24BE(), 0x050607u);
    EXPECT_EQ(le.U8(), 8);
    EXPECT_EQ(ByteReader(kBytes).U64LE(), 0x0807060504030201ull);
}

TEST(ByteReader, APastTheEndReadFailsAndStaysFailed) {
    struct Case {
        const char* what;
        void (*step)(ByteReader&);
    } cases[] = {
        {"u32 at 6", [](ByteReader& r) { r.Skip(6), r.U32BE(); }},
        {"skip 9", [](ByteReader& r) { r.Skip(9); }},
        {"seek 9", [](ByteReader& r) { r.Seek(9); }},
        {"text of 9", [](ByteReader& r) { r.Text(9); }},
        {"sub of 5 after 4", [](ByteReader& r) { r.Skip(4), r.Sub(5); }},
        {"size_t max", [](ByteReader& r) { r.Skip(1), r.Bytes(SIZE_MAX); }},
    };
    for (const Case& c : cases) {
        ByteReader r(kBytes);
        const std::size_t before = r.position();
        // Each step asks for more than is left, including Skip(1) then SIZE_MAX bytes, where
        // offset plus length would wrap around. Once failed, even a read that fits after Seek(0)
        // yields 0, an empty text and a failing At.
        c.step(r);
        EXPECT_FALSE(r.ok()) << c.what;
        // Later reads give zeros and empty ranges, even ones that would fit.
        r.Seek(0);
        EXPECT_EQ(r.U8(), 0) << c.what;
        EXPECT_TRUE(r.Text(1).empty()) << c.what;
        EXPECT_FALSE(r.At(0, 1).ok()) << c.what;
        EXPECT_GE(r.position(), before);
    }
}

TEST(ByteReader, SubRangesAreBoundedByTheirOwnLength) {
    ByteReader r(kBytes);
    r.Skip(2);
    // Sub(3) after Skip(2) covers bytes 3, 4 and 5 and moves the parent on to 5. Failing inside
    // the sub-reader leaves the parent ok.
    ByteReader sub = r.Sub(3);
    EXPECT_EQ(r.position(), 5u);
    EXPECT_EQ(sub.U16BE(), 0x0304);
    EXPECT_EQ(sub.U16BE(), 0);  // only one byte of it left
    EXPECT_FALSE(sub.ok());
    EXPECT_TRUE(r.ok());

    struct Case {
        std::uint64_t offset, length;
        bool ok;
    } cases[] = {{0, 8, true}, {8, 0, true}, {7, 1, true}, {7, 2, false}, {9, 0, false}, {1, UINT64_MAX, false}};
    for (const Case& c : cases)
        EXPECT_EQ(ByteReader(kBytes).At(c.offset, c.length).ok(), c.ok) << c.offset << "+" << c.length;
    EXPECT_EQ(ByteReader(kBytes).From(6).Rest(), "\x07\x08");
    EXPECT_FALSE(ByteReader(kBytes).From(9).ok());
}

TEST(ByteWriter, AppendsWhatTheReaderReads) {
    std::string out;
    kavio::platform::PutU16BE(out, 0xA1B2);
    kavio::platform::PutU24BE(out, 0xC3D4E5);
    kavio::platform::PutU32LE(out, 0x01020304);
    kavio::platform::PutU64LE(out, 0x1122334455667788ull);
    // After 2 + 3 bytes, SetU32 at offset 5 overwrites the four little-endian bytes in big-endian
    // order. The string stays 17 bytes long and reads back as 0x0A0B0C0D.
    kavio::platform::SetU32(out, 5, 0x0A0B0C0D, true);
    ByteReader r(out);
    EXPECT_EQ(r.U16BE(), 0xA1B2);
    EXPECT_EQ(r.U24BE(), 0xC3D4E5u);
    EXPECT_EQ(r.U32BE(), 0x0A0B0C0Du);
    EXPECT_EQ(r.U64LE(), 0x1122334455667788ull);
    EXPECT_TRUE(r.ok() && r.remaining() == 0);
}

}  // namespace
