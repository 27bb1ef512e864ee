/*
 * Tests how the browse layer turns folders into an image list and keeps it current: which files a
 * read keeps, sort orders, the user order saved for the list view, marking, refresh, change
 * checks, shortcuts, the read-only question for removable media, thumbnail cache purging and the
 * thumbnail grid layout. Each BrowserTest starts from a fresh ConfigurationRecord and Browser over
 * an empty drive table. A test creates files, then browses and reads them, and compares the list's
 * display names or counts. Callbacks on the Browser's hooks supply progress answers, album
 * contents, thumbnail releases, configuration saves and the cache folder in place of the real
 * shell.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "browse/browser.h"
#include "browse/file_helpers.h"
#include "core/file_names.h"
#include "browse/folder_reader.h"
#include "browse/thumbnail_grid.h"
#include "platform/change_notify.h"
#include "platform/mac_fork.h"
#include "browse_test_util.h"

using namespace kavio;
using namespace kavio::browse;

namespace {

// Fixture giving each test a temporary folder (dir_) plus a Browser wired to its own configuration
// and drive table.
class BrowserTest : public test::TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        // The Browser is built from *config_ and drives_, and browser_ is declared after both so
        // it is destroyed before them.
        config_ = std::make_unique<core::ConfigurationRecord>();
        browser_ = std::make_unique<Browser>(*config_, drives_);
    }
    // Browses folder (record 0) with the given flags and reads it.
    void Browse(const std::string& folder, std::uint32_t flags = 0) {
        browser_->BrowseFolder(folder, "Shortcut");
        // Flags go on the current record after BrowseFolder and before the select and read, so
        // this read uses them.
        browser_->Current().flags = flags;
        browser_->SelectFolderRecord(0);
        browser_->ReadList();
    }
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        // Display names in list order, so the result also shows the current sort.
        for (const auto& e : browser_->list().entries()) out.push_back(e.display_name);
        return out;
    }
    // Creates a file quickly (no sync), for large folders.
    void Touch(const std::string& path) {
        // The file is only created and truncated, with no data written. An ASSERT failure here
        // returns from Touch alone, not from the calling test.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }

    // No mount entries: tests that need a removable or network folder mark it with SetOverrides.
    platform::DriveTable drives_{std::vector<platform::MountEntry>{}};
    std::unique_ptr<core::ConfigurationRecord> config_;
    std::unique_ptr<Browser> browser_;
};

}  // namespace

TEST_F(BrowserTest, ReadingFiltersFiles) {
    Make("a.jpg");
    Make("OffLineData");
    Make("QUICKTEXT");  // the first letter decides; the rest is compared without case
    Make("Quicktext");
    Make("quicktext");  // a lower-case first letter is an ordinary file
    Make("plate.c");
    Make("plate.cmyk");
    Make(std::string("bad\xFFname.jpg"));
    Make("._a.jpg", platform::SerialiseAppleDouble({{2, "fork"}}));  // the Mac data of a.jpg
    Make("._odd.jpg", "not a sidecar");
    Make("sub/b.jpg");
    Make(std::string(200, 'd') + "/" + std::string(60, 'f') + ".jpg");  // path over 255 bytes
    // ".C" hides plate.c but not plate.cmyk, so the whole extension is compared, with case
    // ignored.
    browser_->hidden_extensions = {".C", "txt"};
    Browse(dir_, core::FolderRecord::kHideExtensions);
    auto names = Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"._odd.jpg", "a.jpg", "bad\xFFname.jpg", "plate.cmyk", "quicktext"}));

    // Without kHideExtensions plate.c comes back, and sub/b.jpg is added: the 5 names above plus 2
    // give 7. The file whose path is over 255 bytes is counted in left_out rather than listed.
    Browse(dir_, core::FolderRecord::kIncludeSubfolders);
    EXPECT_EQ(browser_->list().count(), 7);
    EXPECT_EQ(browser_->left_out(), 1);
    EXPECT_NE(browser_->list().FindEntry(dir_ + "/sub/b.jpg"), -1);
    // A read of an existing folder records a non-zero change stamp.
    EXPECT_NE(browser_->Current().last_change_stamp, 0u);
}

TEST_F(BrowserTest, CameraFolderListsOnlyImagesOutsideTheProgramsFolders) {
    // The user's own folders above the camera folder may carry the name.
    Make("kavio stuff/cam/a.JPG");
    Make("kavio stuff/cam/movie.mov");
    Make("kavio stuff/cam/notes.txt");
    Make("kavio stuff/cam/Kavio Edited/b.jpg");
    // The camera record is filled in by hand and selected directly, with no BrowseFolder. Only
    // a.JPG is listed: the movie, the text file and the file under "Kavio Edited" are skipped
    // despite kIncludeSubfolders, while "kavio stuff" above the root excludes nothing.
    core::FolderRecord& cam = browser_->Record(int(core::ConfigurationRecord::kCameraRecord));
    cam.path = dir_ + "/kavio stuff/cam";
    cam.flags = core::FolderRecord::kIncludeSubfolders;
    browser_->SelectFolderRecord(int(core::ConfigurationRecord::kCameraRecord));
    browser_->ReadList();
    EXPECT_EQ(Names(), std::vector<std::string>{"a.JPG"});
}

// busy.jpg stays open for writing and its stamp is set 100 past the folder's, so the first read
// skips it. Once the descriptor is closed, the next read lists both files.
TEST_F(BrowserTest, FileStillBeingWrittenWaitsForTheNextRead) {
    Make("done.jpg", "x", platform::StampFromUnix(1'000'000'000));
    std::string busy = dir_ + "/busy.jpg";
    int fd = ::open(busy.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(platform::SetFileStamp(busy, platform::FolderStampOf(dir_) + 100));
    // Where the platform cannot tell that a file is open for writing, the premise fails, so the
    // test is skipped.
    if (!platform::IsOpenForWriting(busy)) {
        ::close(fd);
        GTEST_SKIP() << "file leases are not available here";
    }
    Browse(dir_);
    EXPECT_EQ(Names(), std::vector<std::string>{"done.jpg"});
    ::close(fd);
    browser_->ReadList();
    EXPECT_EQ(browser_->list().count(), 2);
}

// A missing folder reads as empty, and repeated change checks on it with kAutoRefresh report
// nothing.
TEST_F(BrowserTest, UnreadableOrMissingFolderGivesAnEmptyListAndNoChange) {
    Browse(dir_ + "/missing");
    EXPECT_EQ(browser_->list().count(), 0);
    browser_->Current().flags |= core::FolderRecord::kAutoRefresh;
    browser_->SelectFolderRecord(0);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(browser_->CheckForChange());
    // Root ignores the permission bits, so the unreadable-folder half only runs for other users.
    if (::geteuid() != 0) {
        std::string locked = Folder("locked");
        Make("locked/a.jpg");
        ::chmod(locked.c_str(), 0);
        Browse(locked, core::FolderRecord::kAutoRefresh);
        EXPECT_EQ(browser_->list().count(), 0);
        int reads = browser_->reads();
        EXPECT_FALSE(browser_->CheckForChange());
        // An unchanged reads() count shows the check on the unreadable folder did not trigger a
        // re-read.
        EXPECT_EQ(browser_->reads(), reads);
        ::chmod(locked.c_str(), 0755);
    }
}

// 10001 files are created so the list is checked to stop at 10000.
TEST_F(BrowserTest, ListStopsAt10000Entries) {
    std::string big = Folder("big");
    for (int i = 0; i < 10001; ++i) Touch(big + "/" + std::to_string(i) + ".jpg");
    int progress_calls = 0;
    // Progress is first reported at 200 or more found, and then only at multiples of 10; returning
    // true carries on.
    browser_->hooks.progress = [&](int found) {
        EXPECT_GE(found, 200);
        EXPECT_EQ(found % 10, 0);
        ++progress_calls;
        return true;
    };
    Browse(big);
    EXPECT_EQ(browser_->list().count(), 10000);
    EXPECT_GT(progress_calls, 900);

    // Returning false stops the read: when found reaches 500 the hook answers false, and the 500
    // entries read so far are kept.
    browser_->hooks.progress = [](int found) { return found < 500; };  // the user cancels
    browser_->ReadList();
    EXPECT_EQ(browser_->list().count(), 500);  // what was read so far stays
}

// Stamps are b=5000, A=5000, c=7000 and d=1000. The b/A tie is settled by name with case ignored,
// so A.tif comes before b.jpg in both stamp orders.
TEST_F(BrowserTest, SortOrders) {
    Make("b.jpg", "x", 5000);
    Make("A.tif", "x", 5000);  // same stamp as b.jpg: ties go by name, case ignored
    Make("c.gif", "x", 7000);
    Make("d.jpg", "x", 1000);
    Browse(dir_);
    struct Case {
        int order;
        std::vector<std::string> names;
    } cases[] = {
        {0, {"c.gif", "A.tif", "b.jpg", "d.jpg"}},
        {1, {"d.jpg", "A.tif", "b.jpg", "c.gif"}},
        {2, {"A.tif", "b.jpg", "c.gif", "d.jpg"}},
        {3, {"d.jpg", "c.gif", "b.jpg", "A.tif"}},
        {4, {"c.gif", "b.jpg", "d.jpg", "A.tif"}},  // GIFf < JPEG < TIFF, then newest first
        {5, {"A.tif", "b.jpg", "d.jpg", "c.gif"}},
        {6, {"A.tif", "b.jpg", "c.gif", "d.jpg"}},  // user order outside the list view sorts by name
    };
    // Each SetSortOrder re-sorts the existing list without a new read, so Names() shows the new
    // order straight away.
    for (const auto& c : cases) {
        browser_->SetSortOrder(c.order);
        EXPECT_EQ(Names(), c.names) << "order " << c.order;
    }
}

// The list-view record's members come from the read_index hook, which lists pics; the hook returns
// false for any other record.
TEST_F(BrowserTest, UserOrderOfTheListView) {
    const int lv = int(core::ConfigurationRecord::kListViewRecord);
    core::FolderRecord& rec = browser_->Record(lv);
    rec.path = Folder("albums");
    rec.name = "Trip";
    Make("pics/a.jpg", "x", 3000);
    Make("pics/b.jpg", "x", 2000);
    Make("pics/c.jpg", "x", 1000);
    // The album's members come from its list, here simply the files of one folder.
    browser_->hooks.read_index = [&](int record, core::FolderRecord&, ImageList& list) {
        if (record != lv) return false;
        ForEachFile(dir_ + "/pics", false, [&](const WalkEntry& e) {
            list.Add(MakeEntry(e.path, platform::StampFromUnix(e.st.st_mtim.tv_sec)));
            return kWalkContinue;
        });
        return true;
    };
    // User order is chosen, but no order file exists yet. The first read therefore falls back to
    // newest first: a 3000, b 2000, c 1000.
    config_->sort_order = kSortUserOrder;
    browser_->SelectFolderRecord(lv);
    browser_->ReadList();
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));  // no file yet: newest first

    // Drag c and a (marked in that order) in front of b.
    browser_->Mark(2);
    // Marks are kept in marking order, c then a, and SaveUserOrder(1) puts them in that order in
    // front of the entry at index 1 (b), giving c, a, b.
    browser_->Mark(0);
    ASSERT_EQ(browser_->SaveUserOrder(1), kUserOrderSaved);
    EXPECT_EQ(Names(), (std::vector<std::string>{"c.jpg", "a.jpg", "b.jpg"}));
    // The order file is named after the album and lives in the record's folder: "Trip" gives
    // "TripUSERSORT".
    EXPECT_EQ(browser_->UserOrderFile(), rec.path + "/TripUSERSORT");

    Make("pics/new.jpg");
    browser_->ReadList();
    // new.jpg is not yet in the order file, and it is listed ahead of the saved order.
    EXPECT_EQ(Names(), (std::vector<std::string>{"new.jpg", "c.jpg", "a.jpg", "b.jpg"}));

    std::string bytes;
    ASSERT_TRUE(platform::ReadWholeFile(browser_->UserOrderFile(), bytes));
    std::string first = dir_ + "/pics/c.jpg";
    // A record starts with a tag byte ('c' here) and a length byte equal to the path length plus
    // 2. The path and a terminating zero byte follow.
    ASSERT_GT(bytes.size(), first.size() + 2);
    EXPECT_EQ(bytes[0], 'c');
    EXPECT_EQ(std::uint8_t(bytes[1]), first.size() + 2);
    EXPECT_EQ(bytes.substr(2, first.size() + 1), first + std::string(1, '\0'));
}

TEST_F(BrowserTest, ReorderingIsRefusedFrom1000Images) {
    std::string f = Folder("many");
    for (int i = 0; i < 1000; ++i) Touch(f + "/" + std::to_string(i) + ".jpg");
    Browse(f);
    browser_->Mark(5);
    // 1000 images in the list are enough for SaveUserOrder to refuse with kUserOrderTooMany.
    EXPECT_EQ(browser_->SaveUserOrder(0), kUserOrderTooMany);
}

// Marking is by exact path: a repeat returns false, and a path differing only in case is a
// separate mark.
TEST(MarkedSet, MarksOnceUpToTheLimitAndKeepsMarkingOrder) {
    MarkedSet set;
    EXPECT_TRUE(set.Mark("/p/b.jpg"));
    EXPECT_FALSE(set.Mark("/p/b.jpg"));
    EXPECT_TRUE(set.Mark("/p/B.jpg"));  // another file on a case-sensitive disk
    EXPECT_TRUE(set.Mark("/p/a.jpg"));
    // Unmarking b removes it from the marking order too, so the order is B, a, c.
    EXPECT_TRUE(set.Unmark("/p/b.jpg"));
    EXPECT_TRUE(set.Mark("/p/c.jpg"));
    std::vector<std::string> order;
    for (const auto& item : set.InMarkingOrder()) order.push_back(item.path);
    EXPECT_EQ(order, (std::vector<std::string>{"/p/B.jpg", "/p/a.jpg", "/p/c.jpg"}));
    EXPECT_TRUE(set.IsMarked("/p/a.jpg"));  // lookups work again after the marking-order view
    EXPECT_FALSE(set.IsMarked("/p/b.jpg"));
    set.Clear();
    std::vector<std::string> many;
    for (int i = 0; i < 10001; ++i) many.push_back("/p/" + std::to_string(i));
    std::vector<std::string_view> views(many.begin(), many.end());
    views.push_back("/p/7");  // a repeat within one batch counts once
    EXPECT_EQ(set.MarkMany({views.begin(), views.begin() + 5000}), 5000u);
    // The second batch has 10002 views. 0–4999 are already marked; 5000–9999 add 5000 more to
    // reach the 10000 limit; "/p/10000" does not fit; the repeated "/p/7" counts nothing.
    EXPECT_EQ(set.MarkMany(views), 5000u);  // the first half is there already; the 10001st does not fit
    EXPECT_FALSE(set.Mark("/p/extra"));
    EXPECT_EQ(set.Count(), 10000u);
    EXPECT_TRUE(set.IsMarked("/p/9999"));
    EXPECT_FALSE(set.IsMarked("/p/10000"));
    EXPECT_EQ(set.ItemInMarkingOrder(9999)->path, "/p/9999");
}

// Thumbnails 10–12 and captions are attached and every entry is marked before b is renamed and c's
// stamp is moved.
TEST_F(BrowserTest, RefreshKeepsStateAndMarksOfUnchangedFiles) {
    Make("a.jpg", "x", 1000);
    Make("b.jpg", "x", 2000);
    Make("c.jpg", "x", 3000);
    Browse(dir_);
    std::vector<int> released;
    browser_->hooks.release_image = [&](int h) { released.push_back(h); };
    for (int i = 0; i < 3; ++i) {
        browser_->list()[i].thumbnail = 10 + i;
        browser_->list()[i].caption.stream = "caption " + browser_->list()[i].display_name;
        browser_->Mark(i);
    }
    ASSERT_EQ(::rename((dir_ + "/b.jpg").c_str(), (dir_ + "/renamed.jpg").c_str()), 0);
    ASSERT_TRUE(platform::SetFileStamp(dir_ + "/c.jpg", 4000));
    EXPECT_TRUE(browser_->RefreshList());
    // Marks follow paths: a and c keep theirs, while b's mark goes with its old name.
    EXPECT_TRUE(browser_->IsMarked(dir_ + "/a.jpg"));
    EXPECT_TRUE(browser_->IsMarked(dir_ + "/c.jpg"));
    EXPECT_FALSE(browser_->IsMarked(dir_ + "/b.jpg"));
    const auto& list = browser_->list();
    int a = list.FindEntry(dir_ + "/a.jpg"), c = list.FindEntry(dir_ + "/c.jpg");
    ASSERT_GE(a, 0);
    ASSERT_GE(c, 0);
    EXPECT_EQ(list[a].caption.stream, "caption a.jpg");
    // c's stamp changed, so it keeps its caption slot but loses its thumbnail (-1) and gets
    // kChangedMark for a rebuild.
    EXPECT_EQ(list[c].thumbnail, -1);  // changed: rebuilt later
    EXPECT_TRUE(list[c].view_state & ImageListEntry::kChangedMark);
    std::sort(released.begin(), released.end());
    // Two thumbnails are released, those of b and c. a's thumbnail is kept because its file is
    // unchanged.
    EXPECT_EQ(released.size(), 2u);  // the renamed file's and the changed file's thumbnails

    // With nothing changed on disk, a second refresh reports no change.
    EXPECT_FALSE(browser_->RefreshList());  // nothing happened since
}

TEST_F(BrowserTest, ChangeCheckUsesNotificationsAndNeverReadsAnUnchangedFolder) {
    Make("a.jpg");
    Make("sub/b.jpg");
    // A shortcut's folder may end in a slash; the watches must still be recognised as its own.
    browser_->Record(3).path = dir_ + "/";
    browser_->Record(3).flags = core::FolderRecord::kIncludeSubfolders;
    browser_->SelectFolderRecord(3);
    browser_->ReadList();
    ASSERT_TRUE(browser_->notifier().active());
    int reads = browser_->reads();
    // With notifications active, checks on an untouched folder never read it again, as the
    // unchanged reads() count shows.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(browser_->CheckForChange());
    EXPECT_EQ(browser_->reads(), reads);

    Make("sub/new.jpg");
    EXPECT_TRUE(browser_->CheckForChange());
    // Without kAutoRefresh a change only sets changed to 1 and does not re-read.
    EXPECT_EQ(browser_->Current().changed, 1u);  // no automatic refresh: marked for the shell
    Make("sub/newer.jpg");
    // Once changed is set, further changes are not reported again until the list is re-read.
    EXPECT_FALSE(browser_->CheckForChange());  // quiet until the user re-reads
    EXPECT_EQ(browser_->reads(), reads);

    browser_->Current().flags |= core::FolderRecord::kAutoRefresh;
    browser_->SelectFolderRecord(3);
    browser_->ReadList();
    // The re-read lists a, sub/b, sub/new and sub/newer: 4 entries.
    EXPECT_EQ(browser_->list().count(), 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));  // past the quiet time of the last report
    Make("c.jpg");
    EXPECT_TRUE(browser_->CheckForChange());
    EXPECT_EQ(browser_->list().count(), 5);
    // With kAutoRefresh the check re-reads the folder (5 entries) and clears changed.
    EXPECT_EQ(browser_->Current().changed, 0u);
}

// A 1000×600 view has 13 usable steps, from 2 columns up to 14. The loop stops at the first empty
// step or at kGridSteps.
TEST(ThumbnailGrid, StepsOfA1000By600View) {
    auto steps = ComputeGridSteps(1000, 600);
    int n = 0;
    while (n < kGridSteps && !steps[std::size_t(n)].empty()) ++n;
    EXPECT_EQ(n, 13);
    EXPECT_EQ(steps[0].columns, 2);
    EXPECT_EQ(steps[12].columns, 14);
    auto p0 = LayoutPage(1000, 600, 0, 0, 100);
    EXPECT_EQ(p0.rows, 1);
    EXPECT_EQ(p0.cell, 492);
    auto p12 = LayoutPage(1000, 600, 12, 0, 100);
    EXPECT_EQ(p12.rows, 8);
    EXPECT_EQ(p12.cell, 66);
    auto p2 = LayoutPage(1000, 600, kDefaultGridStep, 3, 100);
    EXPECT_EQ(p2.columns, 4);
    EXPECT_EQ(p2.rows, 2);
    EXPECT_EQ(p2.cell, 243);
    // The page starting at item 3 holds 4 columns × 2 rows, so it ends at 3 + 8 = 11.
    EXPECT_EQ(p2.end, 11);
    auto cell = CellOf(p2, 5, 10, 20);
    // Cells are 243 wide with a pitch of 248. Index 5 lands in column 1, row 1, offset by the
    // 10/20 origin plus 5 and less 2.
    EXPECT_EQ(cell.x, 1 * 248 + 5 + 10 - 2);
    EXPECT_EQ(cell.y, 1 * 248 + 5 + 20 - 2);
    // A step beyond the table falls back to the last existing one.
    EXPECT_EQ(LayoutPage(1000, 600, 19, 0, 100).columns, 14);
    // Starting at 95 of 100 items, the page end is capped at the item count.
    EXPECT_EQ(LayoutPage(1000, 600, 2, 95, 100).end, 100);
}

// Tiny or zero sizes must still give a page of at most 10 items, and any page with columns must
// have a positive cell size.
TEST(ThumbnailGrid, DegenerateViewsGiveNoCellsInsteadOfHanging) {
    for (auto [w, h] : {std::pair{0, 0}, {1000, 5}, {1000, 3}, {6, 600}, {12, 600}, {70, 70}}) {
        auto page = LayoutPage(w, h, 2, 0, 10);
        EXPECT_LE(page.end - page.first, 10);
        if (page.columns) {
            EXPECT_GT(page.cell, 0);
        }
    }
}

TEST_F(BrowserTest, ShortcutsTakeTheNextFreeNumber) {
    // The trailing slash is dropped from the stored path, and the name is cut to 31 bytes.
    int first = browser_->AddShortcut(ShortcutGroup::View, dir_ + "/", "A very long shortcut name that is cut");
    ASSERT_EQ(first, 1);
    const core::FolderRecord& r = browser_->Record(1);
    EXPECT_EQ(r.path, dir_);
    EXPECT_EQ(r.name.size(), 31u);
    EXPECT_EQ(r.flags, 0x00010101u);
    EXPECT_EQ(r.colour, core::MakeColour(192, 192, 192));
    // Output shortcuts are numbered on their own, so the first one is also 1, and it gets
    // kOutAskName.
    EXPECT_EQ(browser_->AddShortcut(ShortcutGroup::Output, dir_, "out"), 1);
    EXPECT_EQ(browser_->Record(1, ShortcutGroup::Output).flags, core::FolderRecord::kOutAskName);

    browser_->Record(1).flags |= core::FolderRecord::kHideExtensions;
    int saves = 0;
    browser_->hooks.save_configuration = [&] { return ++saves > 0; };
    // Copying from record 1 keeps its kHideExtensions flag but takes the new path, and it saves
    // the configuration once.
    int copy = browser_->AddShortcut(ShortcutGroup::View, dir_ + "/other", "Copy", 1);
    EXPECT_EQ(copy, 2);
    EXPECT_EQ(browser_->Record(2).flags & core::FolderRecord::kHideExtensions, core::FolderRecord::kHideExtensions);
    EXPECT_EQ(browser_->Record(2).path, dir_ + "/other");
    EXPECT_EQ(saves, 1);

    // Adding from the panel creates view shortcut 3 and also output shortcut 2 with the same path
    // and name, with one more save.
    EXPECT_EQ(browser_->AddShortcutFromPanel(dir_ + "/pair", "Pair"), 3);
    EXPECT_EQ(browser_->Record(2, ShortcutGroup::Output).path, dir_ + "/pair");
    EXPECT_EQ(browser_->Record(2, ShortcutGroup::Output).name, "Pair");
    EXPECT_EQ(saves, 2);

    browser_->Record(1).path.clear();
    EXPECT_EQ(browser_->FreeShortcutIndex(ShortcutGroup::View), 1);
    for (int i = 1; i <= 20; ++i) browser_->Record(i).path = "/x";
    // With 1–20 taken the free index is 21, yet AddShortcut then refuses with -1. An output path
    // of 300 bytes is refused too.
    EXPECT_EQ(browser_->FreeShortcutIndex(ShortcutGroup::View), 21);
    EXPECT_EQ(browser_->AddShortcut(ShortcutGroup::View, dir_, "full"), -1);
    EXPECT_EQ(browser_->AddShortcut(ShortcutGroup::Output, std::string(300, 'p'), "too long"), -1);
    EXPECT_TRUE(browser_->DeleteAllowed(0));
    EXPECT_FALSE(browser_->DeleteAllowed(5));
}

TEST_F(BrowserTest, RemovableMediaAskForReadOnlyBrowsing) {
    std::string card = Folder("card");
    std::string nas = Folder("nas");
    // The card is marked removable and nas as a network folder. A network folder asks nothing but
    // turns on kThumbnailsInCacheFolder; the local dir_ turns it off again.
    drives_.SetOverrides({{card, platform::DriveKind::Removable}, {nas, platform::DriveKind::Network}});
    EXPECT_EQ(browser_->BrowseFolder(nas, "Shortcut"), ReadOnlyQuestion::None);
    EXPECT_TRUE(config_->options & core::ConfigurationRecord::kThumbnailsInCacheFolder);
    EXPECT_EQ(browser_->BrowseFolder(dir_, "Shortcut"), ReadOnlyQuestion::None);
    EXPECT_FALSE(config_->options & core::ConfigurationRecord::kThumbnailsInCacheFolder);

    ASSERT_EQ(browser_->BrowseFolder(card, "Shortcut"), ReadOnlyQuestion::Ask);
    // This answer leaves the card writable, and the same Browser does not ask again for it.
    browser_->AnswerReadOnlyQuestion(false, true, false);
    EXPECT_FALSE(browser_->Current().flags & core::FolderRecord::kReadOnly);
    EXPECT_FALSE(config_->options & core::ConfigurationRecord::kThumbnailsInCacheFolder);
    // Same answer for the rest of the session without asking.
    EXPECT_EQ(browser_->BrowseFolder(card, "Shortcut"), ReadOnlyQuestion::None);
    EXPECT_FALSE(browser_->Current().flags & core::FolderRecord::kReadOnly);

    // "Never ask again" can only be stored as "always yes"; a "no" lasts for the session.
    Browser declined(*config_, drives_);
    ASSERT_EQ(declined.BrowseFolder(card, "Shortcut"), ReadOnlyQuestion::Ask);
    // This answer does not set kNeverAskReadOnlyOption. Only this Browser remembers it, yet it
    // still browses writable without asking.
    declined.AnswerReadOnlyQuestion(false, false, true);
    EXPECT_FALSE(config_->options2 & kNeverAskReadOnlyOption);
    EXPECT_EQ(declined.BrowseFolder(card, "Shortcut"), ReadOnlyQuestion::None);
    EXPECT_FALSE(declined.Current().flags & core::FolderRecord::kReadOnly);

    Browser fresh(*config_, drives_);
    ASSERT_EQ(fresh.BrowseFolder(card, "Shortcut"), ReadOnlyQuestion::Ask);
    // Answering yes with the third argument true stores kNeverAskReadOnlyOption, so a later
    // Browser opens the card read-only without asking.
    fresh.AnswerReadOnlyQuestion(true, false, true);
    EXPECT_TRUE(config_->options2 & kNeverAskReadOnlyOption);
    Browser later(*config_, drives_);
    EXPECT_EQ(later.BrowseFolder(card, "Shortcut"), ReadOnlyQuestion::None);
    EXPECT_TRUE(later.Current().flags & core::FolderRecord::kReadOnly);
}

TEST_F(BrowserTest, ReadingPurgesStaleThumbnailCacheFiles) {
    Make("pics/a.jpg", "x", 1000);
    Make("pics/b.jpg", "x", 2000);
    std::string cache = Folder("cache");
    // Each cached thumbnail is compared with its image's stamp. a matches and is kept; b (1500
    // against 2000) is purged; gone.jpg has no image and is purged.
    Make("cache/a.jpg", "t", 1000);     // matches a.jpg: kept
    Make("cache/b.jpg", "t", 1500);     // b.jpg changed since: purged
    Make("cache/gone.jpg", "t", 3000);  // image deleted: purged
    browser_->hooks.thumbnail_cache_folder = [&](const std::string&) { return cache; };
    // Marking dir_ as a network folder makes BrowseFolder turn on kThumbnailsInCacheFolder, so the
    // hook's cache folder is used.
    drives_.SetOverrides({{dir_, platform::DriveKind::Network}});  // network folders keep thumbnails in the cache
    browser_->BrowseFolder(dir_ + "/pics", "Shortcut");
    ASSERT_TRUE(config_->options & core::ConfigurationRecord::kThumbnailsInCacheFolder);
    browser_->ReadList();
    ASSERT_EQ(browser_->list().count(), 2);
    // The first entry, b.jpg (the newer file), still points at its cache path even though that
    // cache file was just purged.
    EXPECT_EQ(browser_->list()[0].thumb_cache_path, cache + "/b.jpg");
    EXPECT_TRUE(FileExists(cache + "/a.jpg"));
    EXPECT_FALSE(FileExists(cache + "/b.jpg"));
    EXPECT_FALSE(FileExists(cache + "/gone.jpg"));
}

TEST_F(BrowserTest, WithoutNotificationsTheCheckComparesFolderStamps) {
    Make("sub/a.jpg");
    // With watching turned off no notifier starts, and each check compares the stamps of the
    // folder and its sub-folders instead.
    browser_->watch_changes = false;
    Browse(dir_, core::FolderRecord::kIncludeSubfolders);
    EXPECT_FALSE(browser_->notifier().active());
    EXPECT_FALSE(browser_->CheckForChange());
    // A new file in a sub-folder moves that folder's stamp.
    Make("sub/b.jpg");
    // The sub-folder's stamp is pushed 10 ahead so the change shows even where creating the file
    // left its stamp unchanged.
    ASSERT_TRUE(platform::SetFileStamp(dir_ + "/sub", platform::FolderStampOf(dir_ + "/sub") + 10));
    EXPECT_TRUE(browser_->CheckForChange());
}
