/*
 * Tests the index list file format and the code that reads it. PathList builds, sorts, saves and
 * loads records of path, stamp, type and sequence. The file begins with a 408-byte header whose
 * block table holds the offset of every 1024th record, and ListReader walks the records that
 * follow it. LoadListWindow turns an archive's list into browse images, resolving volume numbers
 * through WINVOLLIST and folders through DIRLIST. The tests check the byte layout, readers
 * stopping at malformed or cut records, partly read lists never being saved, and kavio-tool
 * running list commands without the image libraries.
 */
#include <gtest/gtest.h>

#include "search/index_list.h"
#include "search/indexed_archive.h"
#include "search/le_bytes.h"
#include "search_test_util.h"

namespace kavio::search {
namespace {

using test::ListBytes;
using test::TestRecord;

class IndexListTest : public test::SearchTest {};

TEST_F(IndexListTest, SaveFillsBlockTableAndLoadsBack) {
    PathList list;
    // 2049 records are two full blocks of 1024 plus one. Block entries 0 to 2 are therefore
    // filled, and entry 3 stays 0.
    for (int i = 0; i < 2049; ++i)
        ASSERT_TRUE(list.Add("/pics/f" + std::to_string(i % 7) + "/img" + std::to_string(i) + ".jpg", FileStamp(i),
                             core::MakeFileType("JPEG")));
    const std::string path = dir_ + "/album.lst";
    ASSERT_TRUE(list.Save(path));
    const std::string bytes = Read(path);
    ListHeader h;
    ASSERT_TRUE(ParseListHeader(bytes, h));
    EXPECT_EQ(h.count, 2049);
    // Entry 0 is the offset of record 0, directly after the 408-byte header.
    EXPECT_EQ(h.blocks[0], 408u);
    // Entries 1 and 2 point at records 1024 and 2048; nothing beyond.
    for (std::size_t k : {1u, 2u}) {
        // Given an offset, ListReader starts at that record, so the first Next returns record
        // k*1024.
        ListReader r(bytes, h.blocks[k]);
        ListRecord rec;
        ASSERT_TRUE(r.Next(rec));
        EXPECT_EQ(rec.sequence, std::int32_t(k * 1024));
        EXPECT_EQ(rec.path, list.Get(k * 1024));
    }
    EXPECT_EQ(h.blocks[3], 0u);

    PathList again;
    ASSERT_TRUE(again.Load(path));
    EXPECT_FALSE(again.partial());
    ASSERT_EQ(again.size(), 2049u);
    FileStamp stamp = 0;
    EXPECT_EQ(again.Get(1500, &stamp), "/pics/f2/img1500.jpg");
    EXPECT_EQ(stamp, 1500u);
    // Serialising the reloaded list reproduces the saved file byte for byte.
    EXPECT_EQ(again.Serialise(), bytes);
}

TEST_F(IndexListTest, SortOrdersAndFind) {
    PathList list;
    list.Add("/b/zeta.jpg", 10, 1);
    list.Add("/a/Alpha.jpg", 10, 2);
    // The fourth argument of Add is the record's own sequence, 77 here, which Find returns below.
    list.Add("/b/alpha.jpg", 10, 3, 77);
    list.Add("/a/new.jpg", 20, 4);
    list.Sort(kPathListByTime);
    // Newest first; equal stamps by file name, then by folder.
    std::vector<std::string> got;
    for (std::size_t i = 0; i < list.size(); ++i) got.push_back(list.Get(i));
    EXPECT_EQ(got, (std::vector<std::string>{"/a/new.jpg", "/a/Alpha.jpg", "/b/alpha.jpg", "/b/zeta.jpg"}));

    auto found = list.Find("/b/alpha.jpg", 10);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->type, 3u);
    EXPECT_EQ(found->sequence, 77);
    found = list.Find("/b/zeta.jpg", 10);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->sequence, 3);  // no sequence of its own: its position
    EXPECT_FALSE(list.Find("/b/zeta.jpg", 11));

    list.Sort(kPathListByName);
    list.Add("/c/beta.jpg", 1, 5);  // sorted lists insert in place
    got.clear();
    for (std::size_t i = 0; i < list.size(); ++i) got.push_back(list.Get(i));
    // By name orders by file name regardless of folder: Alpha, alpha, beta, new, zeta. Add keeps
    // that order by inserting beta in place.
    EXPECT_EQ(got,
              (std::vector<std::string>{"/a/Alpha.jpg", "/b/alpha.jpg", "/c/beta.jpg", "/a/new.jpg", "/b/zeta.jpg"}));
    ASSERT_TRUE(list.Find("/c/beta.jpg", 0));

    // Pop removes and returns the last entry.
    auto last = list.Pop();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->Path(), "/b/zeta.jpg");
    EXPECT_EQ(list.size(), 4u);
}

TEST_F(IndexListTest, AddRefusesWhatTheFileCannotHold) {
    PathList list;
    EXPECT_FALSE(list.Add("", 0, 0));
    // A path must be non-empty and at most 255 bytes. A slash plus 255 characters makes 256 and is
    // refused; a slash plus 254 makes 255 and fits.
    EXPECT_FALSE(list.Add("/" + std::string(255, 'x'), 0, 0));
    EXPECT_TRUE(list.Add("/" + std::string(254, 'x'), 0, 0));
    EXPECT_EQ(list.size(), 1u);
}

// Each row: bytes after the header, how many records a reader gets, and
// whether it stops at a malformed record.
TEST_F(IndexListTest, ReaderNeverPassesTheBytes) {
    // A record here is a 4-byte length written by PutU32, 12 zero bytes, then the data. The length
    // counts the data including its terminating zero, so "abc" plus a zero has length 4.
    auto rec = [](std::uint32_t length, const std::string& data) {
        std::string r;
        PutU32(r, length);
        r.append(12, '\0');
        return r + data;
    };
    struct Row {
        const char* what;
        std::string body;
        int records;
        bool malformed;
        int skipped;
    } rows[] = {
        {"whole", rec(4, "abc") + std::string(1, '\0'), 1, false, 0},
        {"length past the end", rec(4, "abc") + std::string(1, '\0') + rec(200, "abc"), 1, true, 0},
        {"no terminating zero", rec(3, "abc"), 0, true, 0},
        {"zero length", rec(0, ""), 0, true, 0},
        {"huge length", rec(0xFFFFFFF0u, "abc"), 0, true, 0},
        {"cut head", std::string(7, '\x01'), 0, true, 0},
        {"volume above 31", rec(6, "45abc") + std::string(1, '\0') + rec(4, "abc") + std::string(1, '\0'), 1, false, 1},
        {"one-digit volume", rec(5, "4xab") + std::string(1, '\0'), 0, false, 1},
    };
    for (const Row& row : rows) {
        // Each body follows a zeroed 408-byte header, so the reader's first record starts right
        // after it.
        std::string bytes(408, '\0');
        bytes += row.body;
        ListReader reader(bytes);
        ListRecord r;
        int n = 0;
        while (reader.Next(r)) ++n;
        EXPECT_EQ(n, row.records) << row.what;
        EXPECT_EQ(reader.malformed(), row.malformed) << row.what;
        EXPECT_EQ(reader.skipped(), row.skipped) << row.what;
    }
}

TEST_F(IndexListTest, PartlyReadListIsNeverSaved) {
    std::string bytes = ListBytes({{1, 0, -1, "/a.jpg"}, {2, 0, -1, "/b.jpg"}});
    bytes.resize(bytes.size() - 3);  // the second record loses its end
    const std::string path = Write("cut.lst", bytes);
    PathList list;
    ASSERT_TRUE(list.Load(path));
    EXPECT_EQ(list.size(), 1u);
    EXPECT_TRUE(list.partial());
    list.Add("/c.jpg", 3, 0);
    std::string error;
    // Save refuses a partial list even after Add has changed it.
    EXPECT_FALSE(list.Save(path, 0, &error));
    EXPECT_EQ(Read(path), bytes);  // untouched
    // A header counting more records than the file holds is partial too.
    const std::string short_list = Write("short.lst", ListBytes({{1, 0, -1, "/a.jpg"}}, 5));
    ASSERT_TRUE(list.Load(short_list));
    EXPECT_TRUE(list.partial());
}

class ListWindowTest : public test::SearchTest {
protected:
    void SetUp() override {
        SearchTest::SetUp();
        root_ = dir_ + "/archive";
        Write("archive/IM_DATA/IM_LISTS/MACVOLLIST", "");
        std::vector<TestRecord> vols(3);
        vols[0] = {0, 0, -1, "/mnt/vol0"};
        vols[1] = {7, 0, -1, "vol7"};  // relative: below the archive root
        // Volume 9's mount folder ends in OffLine; images on it get no thumbnail cache path.
        vols[2] = {9, 0, -1, "/mnt/old/OffLine"};
        Write("archive/IM_DATA/IM_LISTS/WINVOLLIST", ListBytes(vols));
    }
    std::string root_;
};

TEST_F(ListWindowTest, TwelveThousandRecordsShowTheFirstTenThousand) {
    const std::string list = root_ + "/IM_DATA/IM_LISTS/TIMELIST";
    Oracle("timelist " + list + " 12000");
    browse::ImageList images;
    ListWindowOptions o;
    o.archive_root = root_;
    ListWindowResult r;
    ASSERT_TRUE(LoadListWindow(list, o, images, r));
    ASSERT_EQ(images.count(), 10000);
    // At most 10000 records are loaded: total reports the loaded count, while count_word keeps the
    // 12000 from the header.
    EXPECT_EQ(r.total, 10000);
    EXPECT_EQ(r.count_word, 12000);
    EXPECT_EQ(images[0].path, root_ + "/vol7/folder/img00000.jpg");
    EXPECT_EQ(images[9999].path, root_ + "/vol7/folder/img09999.jpg");
    EXPECT_EQ(images[0].stamp, 2000000000u);
    EXPECT_EQ(images[0].display_name, "img00000.jpg");

    o.descending = true;
    // descending reverses the window, so record 9999 comes first and record 0 last.
    ASSERT_TRUE(LoadListWindow(list, o, images, r));
    ASSERT_EQ(images.count(), 10000);
    EXPECT_EQ(images[0].path, root_ + "/vol7/folder/img09999.jpg");
    EXPECT_EQ(images[9999].path, root_ + "/vol7/folder/img00000.jpg");

    // A window from 5000 starts at the block table's entry for record 4096.
    o.descending = false;
    o.window_start = 5000;
    // Starting at 5000 loads records 5000 to 11999, but only up to the 10000-record limit, so 5000
    // images.
    ASSERT_TRUE(LoadListWindow(list, o, images, r));
    ASSERT_EQ(images.count(), 5000);
    EXPECT_EQ(images[0].path, root_ + "/vol7/folder/img05000.jpg");
    // A range starting at the window's start, 5000, lies inside the window; one starting at 4990
    // does not.
    EXPECT_FALSE(OutsideWindow(5000, 5040, 5000, 5000));
    EXPECT_TRUE(OutsideWindow(4990, 5030, 5000, 5000));
    EXPECT_EQ(PagedWindowStart(4990), 0);
    EXPECT_EQ(PagedWindowStart(7000), 2000);
}

TEST_F(ListWindowTest, VolumesOfflineMarksAndHiddenFiles) {
    // A path that starts with two digits names a WINVOLLIST volume and continues below that
    // volume's folder, so 00a/one.jpg becomes /mnt/vol0/a/one.jpg and 07b/two.tif goes under the
    // archive root's vol7.
    std::vector<TestRecord> recs = {
        {5, 0, -1, "00a/one.jpg"},
        {4, 0, -1, "07b/two.tif"},
        {3, 0, -1, "/full/path/three.jpg"},
        {2, 0, -1, "09old/four.jpg"},
        {1, 0, -1, "00x/Local OL Storage/five.jpg"},
        {0, 0, -1, "00hidden/six.txt"},
        {0, 0, -1, "05nowhere/seven.jpg"},  // volume 5 is not in WINVOLLIST
    };
    const std::string list = Write("archive/IM_DATA/IM_LISTS/TIMELIST", ListBytes(recs));
    browse::ImageList images;
    ListWindowOptions o;
    o.archive_root = root_;
    o.thumb_cache_path = [](const std::string& p) { return "/cache" + p; };
    o.hidden = [](const std::string& p, core::FileType) { return p.ends_with(".txt"); };
    std::vector<std::string> mirrored;
    o.mirror_folder = [&](const std::string& f) { mirrored.push_back(f); };
    Write("archive/IM_DATA/IM_LISTS/DIRLIST", ListBytes({{0, 0, -1, "00a"}, {0, 0, -1, "09old"}, {0, 0, -1, "07b"}}));
    ListWindowResult r;
    ASSERT_TRUE(LoadListWindow(list, o, images, r));
    // Seven records give five images: six.txt is hidden by the callback, and seven.jpg names
    // volume 5, which WINVOLLIST lacks.
    ASSERT_EQ(images.count(), 5);
    EXPECT_EQ(r.total, 5);
    EXPECT_EQ(images[0].path, "/mnt/vol0/a/one.jpg");
    EXPECT_EQ(images[1].path, root_ + "/vol7/b/two.tif");
    EXPECT_EQ(images[2].path, "/full/path/three.jpg");
    EXPECT_EQ(images[3].path, "/mnt/old/OffLine/old/four.jpg");
    EXPECT_EQ(images[3].thumb_cache_path, "");  // offline volume: no cache path
    EXPECT_EQ(images[0].thumb_cache_path, "/cache/mnt/vol0/a/one.jpg");
    EXPECT_FALSE(images[0].offline);
    EXPECT_TRUE(images[4].offline);
    // 09old is listed in DIRLIST but not mirrored; its volume is the OffLine one.
    EXPECT_EQ(mirrored, (std::vector<std::string>{"/mnt/vol0/a", root_ + "/vol7/b"}));
}

TEST_F(ListWindowTest, LongPathAcrossTheOldReadWindowLoadsWhole) {
    // Records of 272 bytes (255-byte paths) laid so that one straddles 256 KiB.
    std::vector<TestRecord> recs;
    std::size_t at = 408;
    int straddler = -1;
    // Each record takes 272 bytes (a 16-byte head, a 255-byte path and its zero), starting at
    // offset 408 after the header.
    for (int i = 0; at < 262144 + 1000; ++i) {
        std::string p = "/" + std::to_string(i) + "/";
        // The filler of p characters brings every path to exactly 255 bytes, the longest Add
        // accepts.
        p += std::string(255 - p.size() - 4, 'p') + ".jpg";
        recs.push_back({std::uint32_t(i), 0, -1, p});
        // The straddler is the record that begins before byte 262144 and ends after it.
        if (at < 262144 && at + 272 > 262144) straddler = i;
        at += 272;
    }
    ASSERT_GE(straddler, 0);
    const std::string list = Write("long.lst", ListBytes(recs));
    browse::ImageList images;
    ListWindowResult r;
    ASSERT_TRUE(LoadListWindow(list, {}, images, r));
    ASSERT_EQ(images.count(), int(recs.size()));
    EXPECT_EQ(images[straddler].path, recs[std::size_t(straddler)].data);
    EXPECT_EQ(images[straddler].path.size(), 255u);
}

TEST_F(ListWindowTest, ArchiveLayout) {
    EXPECT_TRUE(IsIndexedArchive(root_));
    // HasIndexInfo becomes true only once INDEXINFO.INI exists in IM_CLIENT.
    EXPECT_FALSE(HasIndexInfo(root_));
    Write("archive/IM_CLIENT/INDEXINFO.INI", "[INDEXINFO]\r\nTOTALFILES=123456\r\n");
    EXPECT_TRUE(HasIndexInfo(root_));
    core::IniStore ini;
    // ArchiveTotal reads TOTALFILES from that file.
    EXPECT_EQ(ArchiveTotal(ini, root_, 7), 123456);
    // List kind 1 maps to TIMELIST and kind 3 to CHARLIST.
    EXPECT_EQ(ListFileFor(root_, 1), root_ + "/IM_DATA/IM_LISTS/TIMELIST");
    EXPECT_EQ(ListFileFor(root_, 3), root_ + "/IM_DATA/IM_LISTS/CHARLIST");
    EXPECT_FALSE(IsIndexedArchive(dir_));
    browse::ImageList images;
    ListWindowResult r;
    // No CHARLIST file was written, so loading it fails.
    EXPECT_FALSE(LoadListWindow(root_ + "/IM_DATA/IM_LISTS/CHARLIST", {}, images, r));
}

TEST_F(ListWindowTest, ToolShowsAndMakesLists) {
    const std::string tool = testing::KavioToolPath();
    Write("pics/a/one.jpg", "\xFF\xD8\xFF\xD9");
    Write("pics/b/two.jpg", "\xFF\xD8\xFF\xD9");
    Write("pics/b/notes.txt", "x");
    platform::SetFileStamp(dir_ + "/pics/a/one.jpg", 100);
    platform::SetFileStamp(dir_ + "/pics/b/two.jpg", 200);
    auto made = testing::RunCommand(tool + " index-list make " + dir_ + "/pics --out " + dir_ + "/t.lst --kind time");
    ASSERT_EQ(made.status, 0);
    auto shown = testing::RunCommand(tool + " index-list show " + dir_ + "/t.lst");
    ASSERT_EQ(shown.status, 0);
    // notes.txt is left out of the list. show prints a count-and-kind line, then one tab-separated
    // line per record, with two.jpg (stamp 200) before one.jpg (stamp 100).
    EXPECT_EQ(shown.out, "count 2 kind 0\n0\t200\tJPEG\t0\t-\t" + dir_ + "/pics/b/two.jpg\n1\t100\tJPEG\t1\t-\t" +
                             dir_ + "/pics/a/one.jpg\n");
    // Cut to 420 bytes, the file keeps the header but only 12 bytes of a record, and show exits 1.
    Write("bad.lst", ListBytes({{1, 0, -1, "/a.jpg"}}).substr(0, 420));
    auto bad = testing::RunCommand(tool + " index-list show " + dir_ + "/bad.lst 2>/dev/null");
    EXPECT_EQ(bad.status, 1);
}

// kavio-tool keeps the image, colour and TIFF libraries out of the commands that
// never decode a picture, and hands every other command to kavio-tool-full.
TEST_F(ListWindowTest, ToolLoadsWindowsWithoutImageLibrariesAndHandsOnTheRest) {
    const std::string tool = testing::KavioToolPath();
    // With LD_TRACE_LOADED_OBJECTS set, the glibc dynamic loader lists the shared libraries
    // instead of running the program, so the output names every library the tool loads.
    auto libraries = testing::RunCommand("LD_TRACE_LOADED_OBJECTS=1 " + tool);
    ASSERT_EQ(libraries.status, 0);
    EXPECT_NE(libraries.out.find("libc.so"), std::string::npos);
    for (const char* heavy : {"libjpeg", "libturbojpeg", "libtiff", "liblcms2", "libQt", "libav"})
        EXPECT_EQ(libraries.out.find(heavy), std::string::npos) << heavy;

    Write("pics/one.jpg", "\xFF\xD8\xFF\xD9");
    Write("pics/two.jpg", "\xFF\xD8\xFF\xD9");
    platform::SetFileStamp(dir_ + "/pics/one.jpg", 100);
    platform::SetFileStamp(dir_ + "/pics/two.jpg", 200);
    ASSERT_EQ(
        testing::RunCommand(tool + " index-list make " + dir_ + "/pics --out " + dir_ + "/t.lst --kind time").status,
        0);
    auto window = testing::RunCommand(tool + " index-list window " + dir_ + "/t.lst");
    EXPECT_EQ(window.status, 0);
    // Each line holds the stamp, an empty field and the path, newest first, and a final line gives
    // the loaded count of the total.
    EXPECT_EQ(window.out, "200\t\t" + dir_ + "/pics/two.jpg\n100\t\t" + dir_ + "/pics/one.jpg\n2 of 2\n");
    // The window ends the process without tearing the list down; its output still has to arrive.
    EXPECT_EQ(testing::RunCommand(tool + " index-list window " + dir_ + "/t.lst >/dev/full 2>/dev/null").status, 1);

    // A command only kavio-tool-full holds runs with the same arguments and exit code.
    auto info = testing::RunCommand(tool + " info " + dir_ + "/missing.jpg 2>&1");
    EXPECT_NE(info.status, 0);
    EXPECT_NE(info.out.find("missing.jpg"), std::string::npos);
    auto help = testing::RunCommand(tool + " help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("  index-list "), std::string::npos);
    EXPECT_NE(help.out.find("  make-thumbnails "), std::string::npos);
    auto unknown = testing::RunCommand(tool + " no-such-command 2>&1");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.out.find("unknown command 'no-such-command'"), std::string::npos);
    auto version = testing::RunCommand(tool + " --version");
    EXPECT_EQ(version.status, 0);
    // rfind from position 0 checks that the output begins with 'kavio-tool '.
    EXPECT_EQ(version.out.rfind("kavio-tool ", 0), 0u);
}

}  // namespace
}  // namespace kavio::search
