/*
 * Exercises file metadata on this platform: the 32-bit file stamp, which is Unix time less 3594,
 * exact times and the owner write bit. It also covers Mac type, creator and resource fork, kept in
 * a user extended attribute or a "._" AppleDouble sidecar, MIME descriptions from
 * shared-mime-info, and the hidden temporaries of atomic replacement. Each fixture test works in a
 * fresh folder under /tmp made in SetUp and removed with its contents in TearDown. Tests that need
 * extended attributes, the system MIME database or the allocation meter skip themselves where
 * these are lacking.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/atomic_file.h"
#include "platform/file_times.h"
#include "platform/mac_fork.h"
#include "platform/mime_description.h"
#include "support/alloc_meter.h"

namespace fs = std::filesystem;
using namespace kavio;
using namespace kavio::platform;
using kavio::testing::AllocationMeter;

namespace {

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kavio-platform-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Writes the file through ReplaceFileContents, recording a test failure if that fails, and
    // returns its path.
    std::string Make(const std::string& name, const std::string& bytes = "x") {
        std::string p = dir_ + "/" + name;
        EXPECT_TRUE(ReplaceFileContents(p, bytes));
        return p;
    }
    std::string dir_;
};

// Builds a 60-byte record: the three bytes AFP and a NUL at the start, 1 at offset 5, the type at
// 16 and the creator at 20, with everything else zero.
std::string AfpInfo(const char type[4], const char creator[4]) {
    std::string rec(60, '\0');
    rec.replace(0, 4, "AFP\0", 4);
    rec[5] = 1;
    rec.replace(16, 4, type, 4);
    rec.replace(20, 4, creator, 4);
    return rec;
}

// Sets and removes a throw-away user attribute, so tests can skip on file systems that refuse user
// extended attributes.
bool XattrsWork(const std::string& path) {
    if (::setxattr(path.c_str(), "user.kavio.probe", "1", 1, 0) != 0) return false;
    ::removexattr(path.c_str(), "user.kavio.probe");
    return true;
}

}  // namespace

using FileStampTest = TempDir;

TEST_F(FileStampTest, StampIsUnixTimeMinus3594AndRoundTrips) {
    std::string f = Make("a.jpg");
    // For 1,000,000,000 the stamp is 999,996,406, and 4,000,000,000 still fits in 32 bits. After
    // SetFileStamp the file's mtime equals the Unix time again. A time of 0 wraps to 2^32 − 3594,
    // which is 4,294,963,702.
    for (std::int64_t unix_time : {std::int64_t(3594), std::int64_t(1'000'000'000), std::int64_t(4'000'000'000)}) {
        FileStamp stamp = StampFromUnix(unix_time);
        EXPECT_EQ(stamp, FileStamp(unix_time - 3594));
        ASSERT_TRUE(SetFileStamp(f, stamp));
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, unix_time);
        EXPECT_EQ(FileStampOf(f), stamp);
    }
    // Before 1970-01-01 01:00 the stamp wraps, as a 32-bit value must.
    EXPECT_EQ(StampFromUnix(0), FileStamp(0xFFFFFFFFu - 3593));
}

// Plain-file and folder stamps each give 0 for the other kind, and a missing path gives 0. The
// creation stamp works on a plain file.
TEST_F(FileStampTest, FoldersAndMissingFilesHaveNoFileStamp) {
    EXPECT_EQ(FileStampOf(dir_), 0u);
    EXPECT_NE(FolderStampOf(dir_), 0u);
    EXPECT_EQ(FileStampOf(dir_ + "/missing"), 0u);
    EXPECT_EQ(FolderStampOf(Make("f")), 0u);
    EXPECT_NE(CreationStampOf(dir_ + "/f"), 0u);
}

TEST_F(FileStampTest, ExactTimesAreRestored) {
    std::string f = Make("a.tif");
    FileTimes before{};
    ASSERT_TRUE(GetFileTimes(f, before));
    before.modify.tv_nsec = 123456789;
    ASSERT_TRUE(SetFileTimes(f, before));
    // Replacing the contents moves the times, so they are set again from the saved copy, and the
    // nanoseconds must survive.
    ASSERT_TRUE(ReplaceFileContents(f, "changed"));
    ASSERT_TRUE(SetFileTimes(f, before));
    FileTimes after{};
    ASSERT_TRUE(GetFileTimes(f, after));
    EXPECT_EQ(after.modify.tv_sec, before.modify.tv_sec);
    EXPECT_EQ(after.modify.tv_nsec, 123456789);
}

TEST_F(FileStampTest, WriteProtectionIsTheOwnerWriteBit) {
    std::string f = Make("ro.jpg");
    EXPECT_FALSE(IsWriteProtected(f));
    ASSERT_TRUE(SetWriteProtection(f));
    EXPECT_TRUE(IsWriteProtected(f));
    ASSERT_TRUE(RemoveWriteProtection(f));
    EXPECT_FALSE(IsWriteProtected(f));
    // A missing file is not reported as protected, but removing protection from it fails.
    EXPECT_FALSE(IsWriteProtected(dir_ + "/missing"));
    EXPECT_FALSE(RemoveWriteProtection(dir_ + "/missing"));
}

using MacForkTest = TempDir;

TEST_F(MacForkTest, MacTypeFromAttributeOrSidecar) {
    std::string a = Make("withattr");
    if (!XattrsWork(a)) GTEST_SKIP() << "no user extended attributes here";
    std::string info = AfpInfo("8BPS", "8BIM");
    // The expected numbers are the four type and creator characters read as big-endian 32-bit
    // values.
    ASSERT_EQ(::setxattr(a.c_str(), kMetadataAttr, info.data(), info.size(), 0), 0);
    EXPECT_EQ(MacTypeOf(a), 0x38425053u);
    EXPECT_EQ(MacCreatorOf(a), 0x3842494Du);

    std::string b = Make("withsidecar");
    // The sidecar's entry 9 starts with the type, then the creator, padded with zeros to 32 bytes;
    // no attribute is set on this file.
    std::string finder(32, '\0');
    finder.replace(0, 8, "JPEGprvw");
    Make("._withsidecar", SerialiseAppleDouble({{9, finder}}));
    EXPECT_EQ(MacTypeOf(b), 0x4A504547u);

    // A short attribute and a missing file give the neutral answer.
    std::string c = Make("short");
    ASSERT_EQ(::setxattr(c.c_str(), kMetadataAttr, "AFP", 3, 0), 0);
    EXPECT_EQ(MacTypeOf(c), 0u);
    EXPECT_EQ(MacTypeOf(dir_ + "/missing"), 0u);
}

TEST_F(MacForkTest, ForkRoundTripsInAttributeAndMovesToSidecarWhenLarge) {
    std::string f = Make("pic.psd", "image bytes");
    if (!XattrsWork(f)) GTEST_SKIP() << "no user extended attributes here";
    EXPECT_FALSE(HasResourceFork(f));
    ASSERT_TRUE(WriteResourceFork(f, "small fork"));
    EXPECT_TRUE(HasResourceFork(f));
    std::string out;
    ASSERT_TRUE(ReadResourceFork(f, out));
    EXPECT_EQ(out, "small fork");
    // A small fork stays in the attribute, so no sidecar appears.
    EXPECT_FALSE(fs::exists(AppleDoubleSidecarOf(f)));

    // Larger than the file system allows in one attribute: must not be lost.
    std::string big(200000, '\0');
    // A repeating byte pattern, so any lost or shifted byte makes the comparison fail. The image
    // bytes themselves must stay untouched.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7);
    ASSERT_TRUE(WriteResourceFork(f, big));
    ASSERT_TRUE(ReadResourceFork(f, out));
    EXPECT_EQ(out, big);
    std::string image;
    ASSERT_TRUE(ReadWholeFile(f, image));
    EXPECT_EQ(image, "image bytes");

    ASSERT_TRUE(RemoveResourceFork(f));
    EXPECT_FALSE(HasResourceFork(f));
}

TEST_F(MacForkTest, SidecarKeepsItsOtherEntriesAndCopiesInAndOut) {
    std::string f = Make("scan.tif");
    std::string finder(32, '\0');
    finder.replace(0, 4, "TIFF");
    Make("._scan.tif", SerialiseAppleDouble({{2, "old"}, {9, finder}}));
    std::string src = Make("fork.bin", "new fork bytes");
    // Copying a fork in rewrites the sidecar with only the fork entry replaced. Entry 9 now comes
    // first and the fork follows with the new bytes, and the type is still read from the kept
    // finder entry.
    ASSERT_TRUE(CopyResourceForkIn(src, f));
    std::string raw;
    ASSERT_TRUE(ReadWholeFile(AppleDoubleSidecarOf(f), raw));
    std::vector<AppleDoubleEntry> entries;
    ASSERT_TRUE(ParseAppleDouble(raw, entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, 9u);
    EXPECT_EQ(entries[1].data, "new fork bytes");
    EXPECT_EQ(MacTypeOf(f), 0x54494646u);
    ASSERT_TRUE(CopyResourceForkOut(f, dir_ + "/out.bin"));
    std::string copied;
    ASSERT_TRUE(ReadWholeFile(dir_ + "/out.bin", copied));
    EXPECT_EQ(copied, "new fork bytes");
}

TEST_F(MacForkTest, DamagedSidecarIsNeitherTrustedNorOverwritten) {
    std::string f = Make("x.jpg");
    std::string bad = SerialiseAppleDouble({{2, "fork"}});
    bad[26 + 11] = char(0x7F);  // entry length now points past the end
    Make("._x.jpg", bad);
    // With a damaged sidecar no fork is reported and the write is refused. The sidecar's bytes
    // stay exactly as they were.
    EXPECT_FALSE(HasResourceFork(f));
    EXPECT_FALSE(WriteResourceFork(f, "new"));
    std::string still;
    ASSERT_TRUE(ReadWholeFile(AppleDoubleSidecarOf(f), still));
    EXPECT_EQ(still, bad);
    std::vector<AppleDoubleEntry> entries;
    EXPECT_FALSE(ParseAppleDouble(std::string(30, '\0'), entries));
    EXPECT_FALSE(ParseAppleDouble(bad.substr(0, 20), entries));
}

TEST_F(MacForkTest, FinderInfoAndForkPresenceReadOnlyTheirOwnEntries) {
    std::string f = Make("big.tif");
    std::string finder(32, '\0');
    finder.replace(0, 4, "TIFF");
    Make("._big.tif", SerialiseAppleDouble({{9, finder}, {2, std::string(4 << 20, 'r')}}));
    if (!AllocationMeter::Available()) GTEST_SKIP() << "needs the sanitizer allocator to measure";
    // A folder listing asks every file for these; the 4 MB fork must stay on disk.
    std::uint32_t type = 0;
    bool has_fork = false;
    // Peak allocation while reading the type and fork presence must stay under 64 KiB, far below
    // the 4 MiB fork. A full read still returns that fork in one piece.
    const std::size_t peak = AllocationMeter::PeakOf([&] {
        type = MacTypeOf(f);
        has_fork = HasResourceFork(f);
    });
    EXPECT_EQ(type, 0x54494646u);
    EXPECT_TRUE(has_fork);
    EXPECT_LT(peak, 64u << 10);
    std::string fork;
    ASSERT_TRUE(ReadResourceFork(f, fork));
    EXPECT_EQ(fork.size(), 4u << 20);
}

TEST(MimeDescription, DescribesKnownSuffixesOnly) {
    if (!fs::exists("/usr/share/mime/globs2")) GTEST_SKIP() << "no shared-mime-info";
    // The suffix is matched without regard to case. An unknown suffix and an empty path both give
    // an empty description.
    EXPECT_EQ(MimeTypeOfName("/a/b/photo.JPG"), "image/jpeg");
    EXPECT_FALSE(MimeDescriptionOf("/a/b/photo.png").empty());
    EXPECT_EQ(MimeDescriptionOf("/a/b/file.nosuchsuffixatall"), "");
    EXPECT_EQ(MimeDescriptionOf(""), "");
}

using AtomicFileTest = TempDir;

TEST_F(AtomicFileTest, TemporaryNamesAreRecognised) {
    struct Case {
        const char* name;
        bool temporary;
    };
    // As the cases show, a temporary name begins with a dot, has some name before .kavio-, and
    // ends in six letters or digits. Five characters, or an underscore among them, do not count.
    const Case cases[] = {
        {".pic.jpg.kavio-a1B2c3", true},  {".KAVIO.INI.kavio-ZZZZZZ", true},
        {"pic.jpg.kavio-a1B2c3", false},  {".pic.jpg.kavio-a1B2c", false},
        {".pic.jpg.kavio-a1B2c_", false}, {"..x.kavio-a1B2c3", true},
        {".kavio-a1B2c3", false},         {".pic.jpg", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsTemporaryName(c.name), c.temporary) << c.name;
}

TEST_F(AtomicFileTest, NextWriteRemovesTemporariesThatKilledWritesLeft) {
    const std::string folder = dir_ + "/pictures";
    ASSERT_TRUE(MakeFolders(folder));
    auto plant = [&](const std::string& name, std::time_t age) {
        const std::string p = folder + "/" + name;
        FILE* f = std::fopen(p.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        std::fputs("half a picture", f);
        std::fclose(f);
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age));
        return p;
    };
    // The folder gets one temporary an hour old, a five-second-old one, one with too short a
    // suffix, and an ordinary old file. Replacing another file in the same folder removes only the
    // first.
    const std::string stale = plant(".a.jpg.kavio-Q1w2E3", 3600);
    const std::string running = plant(".b.jpg.kavio-Zz9Yy8", 5);  // a write still in progress
    const std::string lookalike = plant(".c.jpg.kavio-abc", 3600);
    const std::string picture = plant("old.jpg", 3600);

    ASSERT_TRUE(ReplaceFileContents(folder + "/d.jpg", "new"));
    EXPECT_FALSE(fs::exists(stale));
    for (const std::string& kept : {running, lookalike, picture}) EXPECT_TRUE(fs::exists(kept)) << kept;
}
