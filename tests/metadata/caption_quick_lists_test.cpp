/*
 * Checks the caption quick lists built over a loaded kavio::core::QuickLists. Each dataset has a
 * list with a capacity. Add refuses exact duplicates and empty text and records that something
 * changed, and Remove reports whether the value was there. Child lists are keyed by the text of a
 * parent dataset and fall back to the child dataset's own list for parents without children. The
 * category helpers join and split "code=description" entries.
 */
#include "metadata/caption_quick_lists.h"

#include <gtest/gtest.h>

namespace {

using namespace kavio::metadata;

// 600 loaded keywords give dataset 25 a capacity of 728, while dataset 90, with nothing loaded,
// has 512. After "K1" the list holds 601 values. The 200 further adds would reach 801, so a size
// of 728 shows the rest were dropped. Changed stays false until an Add actually stores something.
TEST(CaptionQuickLists, UniqueValuesWithinTheLoadedCapacity) {
    kavio::core::QuickLists lists;
    lists.caption_lists[25] = std::vector<std::string>(600, "");
    for (std::size_t i = 0; i < 600; ++i) lists.caption_lists[25][i] = "k" + std::to_string(i);
    CaptionQuickLists q(lists);
    EXPECT_EQ(q.Capacity(25), 728u);
    EXPECT_EQ(q.Capacity(90), 512u);
    EXPECT_FALSE(q.Add(25, "k1"));
    EXPECT_FALSE(q.Changed());
    EXPECT_TRUE(q.Add(25, "K1"));  // comparison is case-sensitive
    EXPECT_TRUE(q.Changed());
    for (int i = 0; i < 200; ++i) q.Add(25, "new" + std::to_string(i));
    EXPECT_EQ(q.Values(25).size(), 728u);  // a full list ignores further values
    EXPECT_TRUE(q.Remove(25, "k0"));
    EXPECT_FALSE(q.Remove(90, "x"));
    EXPECT_FALSE(q.Add(90, ""));
}

// Lookup of the parent text ignores case, so "spo" finds the children stored under "SPO". "POL"
// has no children and gets the plain list of dataset 20. A repeated child is refused.
TEST(CaptionQuickLists, DependentChildrenFollowTheParentText) {
    kavio::core::QuickLists lists;
    lists.caption_lists[20] = {"all1", "all2"};
    CaptionQuickLists q(lists);
    EXPECT_TRUE(q.AddChild(15, "SPO", 20, "Football"));
    EXPECT_TRUE(q.AddChild(15, "SPO", 20, "Tennis"));
    EXPECT_FALSE(q.AddChild(15, "SPO", 20, "Tennis"));
    EXPECT_FALSE(q.AddChild(15, "A_B", 20, "x"));  // "_" cannot be stored in the key
    EXPECT_EQ(q.ChildValues(15, "spo", 20), (std::vector<std::string>{"Football", "Tennis"}));
    EXPECT_EQ(q.ChildValues(15, "POL", 20), (std::vector<std::string>{"all1", "all2"}));
}

// An entry without "=" is its own description.
TEST(CaptionQuickLists, CategoryEntries) {
    EXPECT_EQ(MakeCategoryEntry("SPO", "Sport"), "SPO=Sport");
    EXPECT_EQ(CategoryCode("SPO=Sport"), "SPO");
    EXPECT_EQ(CategoryDescription("SPO=Sport"), "Sport");
    EXPECT_EQ(CategoryDescription("plain"), "plain");
}

}  // namespace
