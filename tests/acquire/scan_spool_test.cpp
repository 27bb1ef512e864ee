// Scans queued while the editor is busy: newest first, damaged spool files
// dropped, nothing left behind.
#include "acquire/scan_spool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "temp_tree.h"

namespace kavio::acquire {
namespace {

// A page whose pixels and resolution all say which scan it was.
ScannedPage Page(int n, int channels) {
    // Every field depends on n, so each scan is told apart. For example, scan 2 is 35 wide at 102
    // dpi, and every byte is 21.
    ScannedPage p;
    p.width = 33 + n;
    p.height = 40;
    p.channels = channels;
    p.resolution = 100.0 + n;
    // The rows buffer is stride times height bytes, all holding one value.
    p.rows.assign(p.stride() * std::size_t(p.height), uint8_t(n * 10 + 1));
    return p;
}

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    // Lists only the folder's direct entries by name, so leftover spool files show up in the
    // expected set.
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

TEST(ScanSpoolTest, ScansComeBackNewestFirstAndNoneAreLeft) {
    kavio::testing::TempTree tree;
    ScanSpool spool(tree.root);
    // Scan 1 has one channel and the others have three, so the channel count is checked as well as
    // the bytes.
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(spool.Queue(Page(n, n == 1 ? 1 : 3)));
    // Each queued page gets its own file: SC plus its queue index.
    EXPECT_EQ(Names(tree.root), (std::set<std::string>{"SC0", "SC1", "SC2"}));
    // Take gives the newest first, so the expected scan counts down from 2 to 0.
    for (int n = 2; n >= 0; --n) {
        std::optional<ScannedPage> page = spool.Take();
        ASSERT_TRUE(page) << n;
        const ScannedPage want = Page(n, n == 1 ? 1 : 3);
        EXPECT_EQ(page->width, want.width);
        EXPECT_EQ(page->channels, want.channels);
        EXPECT_EQ(page->resolution, want.resolution);
        EXPECT_EQ(page->rows, want.rows);
    }
    EXPECT_FALSE(spool.Take());
    // Each Take removes its file, so nothing remains once the queue is drained.
    EXPECT_TRUE(Names(tree.root).empty());
}

TEST(ScanSpoolTest, ShortOrGarbledSpoolFilesAreDropped) {
    kavio::testing::TempTree tree;
    ScanSpool spool(tree.root);
    for (int n = 0; n < 4; ++n) ASSERT_TRUE(spool.Queue(Page(n, 3)));
    const std::string short_file = kavio::testing::ReadFile(spool.PathOf(1));
    // File 1 loses its last byte, and file 2 gets its first 24 bytes (the header, see 98)
    // overwritten.
    kavio::testing::WriteFile(spool.PathOf(1), short_file.substr(0, short_file.size() - 1));
    kavio::testing::WriteFile(spool.PathOf(2), std::string(24, '\xFF') + short_file.substr(24));
    std::optional<ScannedPage> page = spool.Take();
    ASSERT_TRUE(page);
    // Scan 3 is the newest and intact. The next Take passes over damaged 2 and 1 and gives scan 0
    // (100 dpi).
    EXPECT_EQ(page->resolution, 103.0);
    page = spool.Take();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->resolution, 100.0);
    EXPECT_FALSE(spool.Take());
    EXPECT_TRUE(Names(tree.root).empty());
}

TEST(ScanSpoolTest, SpoolFilesOfAnEarlierRunAreDeletedAndClearEmptiesTheQueue) {
    kavio::testing::TempTree tree;
    // Only SC followed by digits counts as a spool file. SCAN.jpg, SC1.txt and bare SC must
    // survive.
    for (const char* name : {"SC0", "SC17", "SCAN.jpg", "SC1.txt", "SC"})
        kavio::testing::WriteFile(tree.Path(name), "x");
    ScanSpool spool(tree.root);
    EXPECT_EQ(Names(tree.root), (std::set<std::string>{"SCAN.jpg", "SC1.txt", "SC"}));
    ASSERT_TRUE(spool.Queue(Page(0, 1)));
    ASSERT_TRUE(spool.Queue(Page(1, 1)));
    spool.Clear();
    // Clear empties the count and deletes the two queued files, and leaves the unrelated ones.
    EXPECT_EQ(spool.pending(), 0);
    EXPECT_EQ(Names(tree.root), (std::set<std::string>{"SCAN.jpg", "SC1.txt", "SC"}));
}

TEST(ScanSpoolTest, HeadersThatDoNotDescribeTheirBytesAreRefused) {
    const std::string good = EncodeSpoolPage(Page(0, 1));
    ASSERT_TRUE(DecodeSpoolPage(good));
    // Writes v little-endian over four bytes at offset at. For example, with(0, 0x7FFFFFFF) puts
    // FF FF FF 7F at bytes 0 to 3.
    auto with = [&](std::size_t at, uint32_t v) {
        std::string b = good;
        for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
        return b;
    };
    const struct {
        const char* what;
        std::string bytes;
    } bad[] = {
        {"16 bits per pixel", with(8, 16)},
        {"colour with a palette", with(8, 24)},
        {"palette of the wrong size", with(20, 512)},
        {"width beyond the rows", with(0, 0x7FFFFFFF)},
        {"no height", with(4, 0)},
        {"header only", good.substr(0, 24)},
        {"extra bytes", good + "x"},
    };
    // Each single change must be refused, and the label names the failing case.
    for (const auto& b : bad) EXPECT_FALSE(DecodeSpoolPage(b.bytes)) << b.what;
}

}  // namespace
}  // namespace kavio::acquire
