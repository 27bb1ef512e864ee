/*
 * Covers marker sets: their storage in an INI file under the work folder, the defaults seeded on
 * the first load, the clamping of stored colours, the check on bitmap file names, and the
 * condition test that decides whether a marker applies to a picture. MarkerSets::Load reads
 * through a core::IniStore and writes any missing sections, while Save writes every key back. A
 * fresh IniStore then rereads the file to prove what reached disk. MarkerApplies matches
 * conditions against IPTC fields of a caption record and against parts of the file's path.
 */
#include <gtest/gtest.h>

#include "collections/markers.h"
#include "collections_test_util.h"
#include "core/ini_store.h"
#include "metadata/iptc_record.h"

namespace kavio::collections {
namespace {

using testing::ReadFile;
using testing::TempFolder;

TEST(Markers, TheFirstReadSeedsEverySectionWithItsDefaults) {
    TempFolder work;
    core::IniStore ini;
    MarkerSets sets;
    ASSERT_TRUE(sets.Load(ini, work.path()));
    EXPECT_EQ(sets.sets()[2].name, "Marker Set 3");
    // Sections and sets are numbered from 0, while default set names count from 1. The offsets 15,
    // 45 and 75 for markers 0, 2 and 4 step by 15, and markers 5 and 7 both read 80.
    EXPECT_EQ(sets.sets()[0].markers[0].x_offset, 15);
    EXPECT_EQ(sets.sets()[0].markers[4].x_offset, 75);
    EXPECT_EQ(sets.sets()[0].markers[5].x_offset, 80);
    EXPECT_EQ(sets.sets()[4].markers[9].colour, (MarkerColour{255, 0, 0}));

    core::IniStore fresh;
    const std::string file = MarkersFile(work.path());
    // Five set sections plus ten marker sections per set; each set section has 3 keys and each
    // marker section has 16.
    EXPECT_EQ(fresh.IniListSections(file).size(), 5u + 50u);
    EXPECT_EQ(fresh.IniListKeys("SET4", file).size(), 3u);
    EXPECT_EQ(fresh.IniListKeys("SET4_MARKER9", file).size(), 16u);
    EXPECT_EQ(fresh.IniGetString("SET1_MARKER7", "X_OFFSET", "", file), "80");
    EXPECT_EQ(fresh.IniGetString("SET1_MARKER2", "X_OFFSET", "", file), "45");
    EXPECT_EQ(fresh.IniGetString("SET3_MARKER0", "TRANSPARENT_COLOR", "", file), "0,0,0");
}

TEST(Markers, SaveWritesEveryKeyAndColoursAreClamped) {
    TempFolder work;
    // The file uses CRLF endings and holds colour parts outside the byte range.
    testing::WriteFile(MarkersFile(work.path()),
                       "[SET0_MARKER3]\r\nCOLOR=300,-5,12\r\nBITMAP_NAME=../../secret\r\nLINE_WIDTH=2\r\n");
    core::IniStore ini;
    MarkerSets sets;
    ASSERT_TRUE(sets.Load(ini, work.path()));
    ImageMarker& k = sets.sets()[0].markers[3];
    // Each colour part is clamped to 0..255. A bitmap name with folder parts is kept as read but
    // yields no usable path.
    EXPECT_EQ(k.colour, (MarkerColour{255, 0, 12}));
    EXPECT_EQ(k.line_width, 2);
    EXPECT_EQ(MarkerBitmapPath(work.path(), k.bitmap_name), "");
    k.active = true;
    k.conditions[1] = {"Paris", kOpNotContains, 25};
    k.join = kJoinOr;
    sets.sets()[1].name = "Desk";
    // Save writes the clamped colour, so the bad value does not survive a round trip.
    ASSERT_TRUE(sets.Save(ini, work.path()));
    EXPECT_NE(ReadFile(MarkersFile(work.path())).find("COLOR=255,0,12"), std::string::npos);

    core::IniStore again;
    MarkerSets back;
    ASSERT_TRUE(back.Load(again, work.path()));
    EXPECT_EQ(back.sets()[1].name, "Desk");
    const ImageMarker& b = back.sets()[0].markers[3];
    EXPECT_TRUE(b.active);
    EXPECT_EQ(b.conditions[1].text, "Paris");
    EXPECT_EQ(b.conditions[1].operation, kOpNotContains);
    EXPECT_EQ(b.conditions[1].field, 25);
    EXPECT_EQ(b.join, kJoinOr);
}

TEST(Markers, BitmapNamesArePlainFileNamesInTheMarkersFolder) {
    struct Row {
        const char* name;
        bool ok;
    } rows[] = {{"star.bmp", true}, {"", false},          {"..", false},          {".", false},
                {"a/b.bmp", false}, {"..\\x.bmp", false}, {"/etc/passwd", false}, {"..hidden.bmp", true}};
    for (const Row& row : rows) EXPECT_EQ(!MarkerBitmapPath("/w", row.name).empty(), row.ok) << row.name;
    EXPECT_EQ(MarkerBitmapPath("/w", "star.bmp"), "/w/Markers/star.bmp");
    EXPECT_EQ(MarkerBitmapPath("/w", std::string(64, 'a')), "");
}

TEST(Markers, ConditionsAreCaseInsensitive) {
    metadata::IptcRecord caption;
    metadata::IptcAddValue(caption, 25, "Paris");
    metadata::IptcAddValue(caption, 25, "Night");
    metadata::IptcSetField(caption, 120, "The Eiffel tower");
    const std::string path = "/photos/France/2003/eiffel.jpg";
    struct Row {
        MarkerCondition first;
        int join;
        MarkerCondition second;
        bool applies;
    } rows[] = {
        {{"paris", kOpContains, 25}, kJoinNone, {}, true},
        {{"NIGHT", kOpContains, 25}, kJoinNone, {}, true},
        {{"tower", kOpContains, 25}, kJoinNone, {}, false},
        {{"TOWER", kOpContains, 0}, kJoinNone, {}, true},
        {{"london", kOpNotContains, 0}, kJoinNone, {}, true},
        {{"", kOpIsEmpty, 5}, kJoinNone, {}, true},
        {{"", kOpIsNotEmpty, 120}, kJoinNone, {}, true},
        {{"EIFFEL.JPG", kOpContains, 1000}, kJoinNone, {}, true},
        {{"france", kOpContains, 1001}, kJoinNone, {}, false},  // the folder is 2003
        {{"france", kOpContains, 1002}, kJoinNone, {}, true},
        {{"paris", kOpContains, 25}, kJoinAnd, {"rome", kOpContains, 0}, false},
        {{"paris", kOpContains, 25}, kJoinOr, {"rome", kOpContains, 0}, true},
        {{"rome", kOpContains, 25}, kJoinOr, {"tower", kOpContains, 120}, true},
        {{"rome", kOpContains, 25}, kJoinNone, {"tower", kOpContains, 120}, false},
        {{"paris", 7, 25}, kJoinNone, {}, false},
    };
    // Comparisons ignore case. Field 25 holds two values, and either can match. Field 0 finds text
    // set only in field 120. Field 5 was never set, so it is empty. Fields 1000 and 1002 see
    // eiffel.jpg and France in the path. With kJoinNone the second condition is ignored, and
    // operation 7 fails even though Paris is present.
    for (const Row& row : rows) {
        ImageMarker k;
        k.active = true;
        k.conditions = {row.first, row.second};
        k.join = row.join;
        EXPECT_EQ(MarkerApplies(k, path, caption), row.applies) << row.first.text << " " << row.first.field;
    }
    // A default-constructed marker that was never set active does not apply.
    ImageMarker off;
    EXPECT_FALSE(MarkerApplies(off, path, caption));
}

}  // namespace
}  // namespace kavio::collections
