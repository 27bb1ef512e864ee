// Members follow their files when pictures of an album are moved or renamed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "collections/album_moves.h"
#include "collections/albums.h"
#include "collections_test_util.h"
#include "search/index_list.h"

namespace kavio::collections {
namespace {

using testing::TempFolder;
using testing::WriteFile;

std::vector<std::string> Members(AlbumStore& store, int index) {
    search::PathList list;
    EXPECT_TRUE(store.LoadMembers(index, list));
    std::vector<std::string> out;
    for (const search::PathItem& item : list.items()) out.push_back(item.Path());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(AlbumMoves, MembersTakeTheirNewPathsOrLeaveInOneSave) {
    TempFolder dir;
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    for (const char* name : {"a/1.jpg", "a/2.jpg", "b/3.jpg", "b/moved 1.jpg"}) WriteFile(dir / name, "x");
    AlbumStore store(dir.path());
    ASSERT_TRUE(store.LoadAlbums());
    ASSERT_TRUE(store.NewAlbum("Trip"));
    const int trip = store.Find("Trip");
    ASSERT_TRUE(store.AddToAlbum(trip, {{dir / "a/1.jpg", 0}, {dir / "a/2.jpg", 0}, {dir / "b/3.jpg", 0}}));

    int changed = 0;
    // 2.jpg moves onto a path the album already holds: it is not listed twice;
    // a file that is no member changes nothing.
    ASSERT_TRUE(FollowMovedMembers(store, trip,
                                   {{dir / "a/1.jpg", dir / "b/moved 1.jpg"},
                                    {dir / "a/2.jpg", dir / "b/3.jpg"},
                                    {dir / "a/none.jpg", dir / "b/none.jpg"}},
                                   false, &changed));
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(Members(store, trip), (std::vector<std::string>{dir / "b/3.jpg", dir / "b/moved 1.jpg"}));
    // Both lists and the count agree after a fresh load.
    AlbumStore fresh(dir.path());
    ASSERT_TRUE(fresh.LoadAlbums());
    EXPECT_EQ(fresh.albums()[std::size_t(fresh.Find("Trip"))].count, 2);
    search::PathList by_time;
    ASSERT_TRUE(by_time.Load(dir / "TripTIMELIST"));
    EXPECT_EQ(by_time.size(), 2u);

    ASSERT_TRUE(FollowMovedMembers(store, trip, {{dir / "b/3.jpg", dir / "a/3.jpg"}}, true, &changed));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(Members(store, trip), (std::vector<std::string>{dir / "b/moved 1.jpg"}));
}

}  // namespace
}  // namespace kavio::collections
