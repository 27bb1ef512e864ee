/*
 * Checks the disk scan that fills an album with picture files found below chosen roots.
 * ScanEntersFolder decides, folder by folder and from DiskScanOptions, whether the walk descends.
 * ScanDisksIntoAlbum applies those rules, the type filter, the member cap and the progress
 * callback while adding to an album. One test compares the result with the output of find run with
 * matching prune rules. DiskScanResult reports how many pictures were found and added and whether
 * the scan was capped or cancelled.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "collections/disk_scan.h"
#include "collections_test_util.h"
#include "support/run_command.h"

namespace kavio::collections {
namespace {

using testing::TempFolder;
using testing::WriteFile;
namespace fs = std::filesystem;

// Sorted member paths, so comparisons do not depend on list order.
std::vector<std::string> Members(AlbumStore& store, int index) {
    search::PathList list;
    EXPECT_TRUE(store.LoadMembers(index, list));
    std::vector<std::string> out;
    for (const search::PathItem& item : list.items()) out.push_back(item.Path());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(DiskScan, FoldersLeftOutByTheOptions) {
    DiskScanOptions o;
    o.program_image_folders = {"/home/u/kavio/images"};
    o.shortcut_folders = {"/home/u/shoot"};
    struct Row {
        const char* folder;
        bool enters;
    } rows[] = {
        {"/home/u/pictures", true},
        {"/home/u/.thumbnails", false},
        {"/home/u/Cache", false},
        {"/home/u/web/Temporary Files", false},
        {"/proc", false},
        {"/usr/share/backgrounds", false},
        {"/usrdata", true},
        {"/run/media/u/CARD", false},
        {"/home/u/kavio/images/2003", false},
        {"/home/u/kavio/imagesets", true},
        {"/home/u/shoot", false},
        {"/home/u/shootings", true},
    };
    // With default options, these folders are skipped: names starting with a dot or containing
    // Cache or Temporary, system folders such as /proc and /usr, folders under /run/media, and the
    // program's image and shortcut folders with their subfolders. A name that only shares a
    // prefix, such as /usrdata or imagesets, is entered.
    for (const Row& row : rows) EXPECT_EQ(ScanEntersFolder(row.folder, o), row.enters) << row.folder;

    // A root the user chose is entered, and the rules judge only what lies below it.
    struct RootRow {
        const char* folder;
        const char* root;
        bool enters;
    } below_roots[] = {
        {"/run/media/u/CARD", "/run/media/u/CARD", true},
        {"/run/media/u/CARD/DCIM/100", "/run/media/u/CARD", true},
        {"/run/media/u/CARD/.Trash-1000", "/run/media/u/CARD", false},
        {"/home/u/.photos", "/home/u/.photos", true},
        {"/home/u/Cache/2003", "/home/u/Cache", true},
        {"/home/u/Cache/2003/Temporary", "/home/u/Cache", false},
        {"/home/u/kavio/images", "/home/u/kavio/images", true},
        {"/proc", "/", false},
        {"/home/u/.cache", "/", false},
    };
    // With / as the root, /proc and .cache below it are still refused, while a hidden or Cache
    // root is itself entered and only deeper names are judged.
    for (const RootRow& row : below_roots)
        EXPECT_EQ(ScanEntersFolder(row.folder, o, row.root), row.enters) << row.folder << " from " << row.root;

    // The three include flags together lift every exclusion in the first table.
    o.include_hidden = o.include_system = o.include_program_folders = true;
    for (const Row& row : rows) EXPECT_TRUE(ScanEntersFolder(row.folder, o)) << row.folder;
}

TEST(DiskScan, ListsWhatFindListsWithTheSameRules) {
    TempFolder dir;
    const std::string root = dir / "tree";
    const char* folders[] = {
        "",    "a",           "a/b",       ".hidden", "a/.git/objects", "Cache", "a/WebCache/x", "b/Temporary Files",
        "b/c", "b/c/.thumbs", "b/c/d/e/f", "Cachet"};
    for (const char* f : folders)
        for (const char* name : {"p1.jpg", "P2.JPG", "t.tif", "n.txt", ".dot.jpg", "s p a c e.jpg"})
            WriteFile(root + "/" + f + (*f ? "/" : "") + name, "x");
    // The link makes a cycle back into a; neither find nor the scan follows it, so a's pictures
    // appear only once.
    fs::create_directory_symlink(root + "/a", root + "/b/loop");
    fs::create_directories(dir / "albums");
    AlbumStore store(dir / "albums");
    ASSERT_TRUE(store.LoadAlbums());
    DiskScanOptions o;
    o.roots = {root};
    o.types = ScanTypes::JpegAndTiff;
    DiskScanResult result;
    ASSERT_TRUE(ScanDisksIntoAlbum(store, store.DefaultIndex(), o, result)) << store.error();

    // find prunes the same folders below the root (-mindepth 1 spares the root itself), keeps .jpg
    // and .tif in any case and sorts bytewise, which matches the std::sort in Members.
    const auto found = kavio::testing::RunCommand(
        "find '" + root +
        "' -mindepth 1 -type d \\( -name '.*' -o -path '*Cache*' -o -path '*Temporary*' \\) -prune -o -type f "
        "\\( -iname '*.jpg' -o -iname '*.tif' \\) -print | LC_ALL=C sort");
    ASSERT_EQ(found.status, 0);
    std::string scanned;
    for (const std::string& p : Members(store, store.DefaultIndex())) scanned += p + "\n";
    EXPECT_EQ(scanned, found.out);
    // Pictures come from the root, a, a/b, b/c and b/c/d/e/f. Cachet is pruned by the Cache rule,
    // and n.txt is not a picture, which leaves p1, P2, t, .dot and the spaced name in each folder.
    EXPECT_EQ(result.found, 25);  // five folders of five pictures each
}

TEST(DiskScan, TakesThePicturesOfTheTreeByTheRules) {
    TempFolder dir;
    const std::string root = dir / "disk";
    for (const char* f : {"a.jpg", "b.tif", "c.psd", "d.txt", ".hidden/x.jpg", "Cache/y.jpg", "sub/Temporary/z.jpg",
                          "sub/deep/e.JPG", "prog/p.jpg", "sub/.kept.jpg"})
        WriteFile(root + "/" + f, "x");
    fs::create_directory_symlink(root, root + "/loop");
    fs::create_directories(dir / "albums");
    AlbumStore store(dir / "albums");
    ASSERT_TRUE(store.LoadAlbums());
    const int album = store.DefaultIndex();
    // a.jpg is added beforehand, so the scan must count it as found but not as added.
    ASSERT_TRUE(store.AddToAlbum(album, {{root + "/a.jpg", 0}}));

    DiskScanOptions o;
    o.roots = {root};
    o.program_image_folders = {root + "/prog"};
    DiskScanResult result;
    ASSERT_TRUE(ScanDisksIntoAlbum(store, store.DefaultIndex(), o, result)) << store.error();
    // The default types take c.psd but not d.txt. .hidden, Cache, sub/Temporary and the program
    // image folder are skipped, while a hidden file in an entered folder and an upper-case .JPG
    // are kept. The loop link adds nothing twice.
    const std::vector<std::string> want = {root + "/a.jpg", root + "/b.tif", root + "/c.psd", root + "/sub/.kept.jpg",
                                           root + "/sub/deep/e.JPG"};
    EXPECT_EQ(Members(store, store.DefaultIndex()), want);
    EXPECT_EQ(result.found, 5);
    EXPECT_EQ(result.added, 4);  // a.jpg was a member already
    EXPECT_EQ(store.albums()[std::size_t(store.DefaultIndex())].count, 5);

    ASSERT_TRUE(store.NewAlbum("Only TIFF"));
    o.types = ScanTypes::Tiff;
    // ScanTypes::Tiff narrows the same walk down to b.tif.
    ASSERT_TRUE(ScanDisksIntoAlbum(store, store.Find("Only TIFF"), o, result));
    EXPECT_EQ(Members(store, store.Find("Only TIFF")), std::vector<std::string>{root + "/b.tif"});
}

TEST(DiskScan, StopsAtTheCapAndOnCancelButKeepsWhatItFound) {
    TempFolder dir;
    const std::string root = dir / "disk";
    for (const char* f : {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "sub/5.jpg"}) WriteFile(root + "/" + f, "x");
    fs::create_directories(dir / "albums");
    AlbumStore store(dir / "albums");
    ASSERT_TRUE(store.LoadAlbums());
    DiskScanOptions o;
    o.roots = {root};
    // With a cap of 3 the scan stops early and sets capped, yet still succeeds with the three
    // members it saved.
    o.max_members = 3;
    DiskScanResult result;
    ASSERT_TRUE(ScanDisksIntoAlbum(store, store.DefaultIndex(), o, result));
    EXPECT_TRUE(result.capped);
    EXPECT_EQ(Members(store, store.DefaultIndex()).size(), 3u);

    ASSERT_TRUE(store.NewAlbum("Cancelled"));
    o.max_members = kMaxScanMembers;
    // Returning false from progress cancels the scan, which happens on reaching sub; the four
    // top-level pictures are kept and the call still returns true.
    o.progress = [](const std::string& folder, int) { return folder.find("sub") == std::string::npos; };
    ASSERT_TRUE(ScanDisksIntoAlbum(store, store.Find("Cancelled"), o, result));
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(Members(store, store.Find("Cancelled")).size(), 4u);

    // Eleven roots are refused up front with TooManyRoots, even though each one is the same
    // folder.
    o.roots.assign(11, root);
    EXPECT_FALSE(ScanDisksIntoAlbum(store, store.Find("Cancelled"), o, result));
    EXPECT_EQ(store.code(), AlbumError::TooManyRoots);
}

}  // namespace
}  // namespace kavio::collections
