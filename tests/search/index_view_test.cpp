/*
 * Checks that an IndexView, once installed into a Browser's hooks, makes a folder record whose
 * path holds index list files read its entries from those lists instead of walking the disk. The
 * fixture builds a small archive on disk and wires one configuration record, a Browser and the
 * IndexView together. The single test then drives them in order: it selects and rereads records,
 * hides an extension, detects a changed list file, shows an automatic result and a search result,
 * and finally falls back to a plain folder walk.
 */
#include <gtest/gtest.h>

#include <memory>

#include "browse/browser.h"
#include "search/index_view.h"
#include "search_test_util.h"

namespace kavio::search {
namespace {

using test::ListBytes;

class IndexViewTest : public test::SearchTest {
protected:
    void SetUp() override {
        SearchTest::SetUp();
        root_ = dir_ + "/archive";
        Write("archive/IM_DATA/IM_LISTS/MACVOLLIST", "");
        Write("archive/IM_DATA/IM_LISTS/WINVOLLIST", ListBytes({{0, 0, -1, "vol"}}));
        // TIMELIST and CHARLIST hold the same three records in different orders, so the order the
        // browser shows tells which list was read; INDEXINFO.INI supplies the archive total
        // checked below.
        Write("archive/IM_DATA/IM_LISTS/TIMELIST",
              ListBytes({{30, 0, -1, "00a/new.jpg"}, {20, 0, -1, "00a/mid.txt"}, {10, 0, -1, "00b/old.jpg"}}));
        Write("archive/IM_DATA/IM_LISTS/CHARLIST",
              ListBytes({{20, 0, -1, "00a/mid.txt"}, {30, 0, -1, "00a/new.jpg"}, {10, 0, -1, "00b/old.jpg"}}));
        Write("archive/IM_CLIENT/INDEXINFO.INI", "[INDEXINFO]\r\nTOTALFILES=99\r\n");
        config_ = std::make_unique<core::ConfigurationRecord>();
        config_->view[1].name = "Archive";
        config_->view[1].path = root_;
        browser_ = std::make_unique<browse::Browser>(*config_, drives_);
        view_ = std::make_unique<IndexView>(*config_, ini_);
        view_->Install(browser_->hooks);
        // Change watching is off so the test itself decides when changes are looked for, through
        // CheckForChange and IndexChanged.
        browser_->watch_changes = false;
    }
    std::vector<std::string> Paths() {
        std::vector<std::string> out;
        // Drops the first root_.size() + 5 characters of each entry path, so expectations name
        // only the tail; std::string::substr throws std::out_of_range if a path is shorter than
        // that.
        for (const auto& e : browser_->list().entries()) out.push_back(e.path.substr(root_.size() + 5));
        return out;
    }
    std::string root_;
    platform::DriveTable drives_{std::vector<platform::MountEntry>{}};
    core::IniStore ini_;
    std::unique_ptr<core::ConfigurationRecord> config_;
    std::unique_ptr<browse::Browser> browser_;
    std::unique_ptr<IndexView> view_;
};

TEST_F(IndexViewTest, ArchiveShortcutReadsItsListsAndSearchResultsGoToTheListView) {
    browser_->SelectFolderRecord(1);
    browser_->ReadList();
    // The order follows TIMELIST's stamps 30, 20, 10, not CHARLIST's order.
    EXPECT_EQ(Paths(), (std::vector<std::string>{"a/new.jpg", "a/mid.txt", "b/old.jpg"}));
    EXPECT_EQ(config_->view[1].archive_total, 99);
    EXPECT_EQ(config_->view[1].list_total, 3);

    // Hidden extensions drop records from the window.
    view_->hidden_extensions = {"txt"};
    config_->view[1].flags |= core::FolderRecord::kHideExtensions;
    browser_->ReadList();
    EXPECT_EQ(Paths(), (std::vector<std::string>{"a/new.jpg", "b/old.jpg"}));
    EXPECT_EQ(config_->view[1].list_total, 2);

    // A changed list file is seen by the timer check.
    EXPECT_FALSE(browser_->CheckForChange());
    // Pushing the list file's stamp 5 past the one recorded at the last read is what IndexChanged
    // reports as a change.
    platform::SetFileStamp(root_ + "/IM_DATA/IM_LISTS/TIMELIST", config_->view[1].list_file_stamp + 5);
    EXPECT_TRUE(view_->IndexChanged(1, config_->view[1]));

    // The automatic search's result replaces the whole list of the record.
    const std::string hit = Write("archive/IM_SEARCH/AUTO.HIT", ListBytes({{10, 0, -1, "00b/old.jpg"}}));
    view_->SetAutoResult(1, hit);
    browser_->ReadList();
    EXPECT_EQ(Paths(), (std::vector<std::string>{"b/old.jpg"}));

    // A search result shows in the list view, which carries the archive root.
    const std::string result = Write("archive/IM_SEARCH/R.HIT", ListBytes({{30, 0, -1, "00a/new.jpg"}}));
    view_->ShowResult(result, root_);
    // The result appears only once the list-view record is selected and read.
    browser_->SelectFolderRecord(int(core::ConfigurationRecord::kListViewRecord));
    browser_->ReadList();
    EXPECT_EQ(Paths(), (std::vector<std::string>{"a/new.jpg"}));

    // An ordinary folder is no index: the browser walks it.
    config_->view[2].path = dir_ + "/archive/vol";
    Write("archive/vol/c.jpg", "\xFF\xD8\xFF\xD9");
    browser_->SelectFolderRecord(2);
    browser_->ReadList();
    ASSERT_EQ(browser_->list().count(), 1);
    EXPECT_EQ(browser_->list()[0].display_name, "c.jpg");
}

}  // namespace
}  // namespace kavio::search
