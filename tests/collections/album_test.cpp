/*
 * Exercises the album store end to end against a temporary folder: the fixed-layout album header
 * and its time value, loading and ordering of album files, name checks, renaming and removing an
 * album's files, adding and removing members, refusing to rewrite a damaged list, missing-member
 * handling and alias mapping of foreign paths. Each album is a NAME.PRJ header plus two path
 * lists, NAMETIMELIST and NAMECHARLIST. Several tests reload through a fresh AlbumStore to prove
 * that both lists and the header count were saved together. Every test calls LoadAlbums before
 * NewAlbum, Find or any member operation.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "collections/album_header.h"
#include "collections/albums.h"
#include "collections_test_util.h"
#include "search/index_list.h"
#include "search/le_bytes.h"

namespace kavio::collections {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;
namespace fs = std::filesystem;

// Album names in the store's current order, used to check the sort LoadAlbums applies.
std::vector<std::string> Names(const AlbumStore& store) {
    std::vector<std::string> out;
    for (const AlbumHeader& h : store.albums()) out.push_back(h.name);
    return out;
}

// Paths are left unsorted, so assertions also check the order in which Load or LoadMembers returns
// them.
std::vector<std::string> Paths(const search::PathList& list) {
    std::vector<std::string> out;
    for (const search::PathItem& item : list.items()) out.push_back(item.Path());
    return out;
}

TEST(AlbumHeader, FieldsSitAtTheirOffsetsAndRoundTrip) {
    AlbumHeader h;
    h.SetName("Trip");
    h.status = 3;
    h.count = 7;
    h.copy_options = kAlbumReplaceContent | kAlbumClearEmptyFields;
    h.description = "Summer";
    h.created = AlbumTime{2003, 5, 0, 4, 10, 20, 30, 0};
    // The caption holds an embedded zero byte, so the length-taking string constructor is needed;
    // a plain literal would stop at the zero and give a shorter caption.
    h.caption = std::string("\x1C\x02\x78\x00\x02hi", 7);
    h.changed = true;
    std::string b = SerialiseAlbum(h);
    // A serialised header is the fixed kAlbumHeaderSize block, then a 4-byte caption length, then
    // the caption bytes: here 4 + 7 extra bytes.
    ASSERT_EQ(b.size(), kAlbumHeaderSize + 4 + 7);
    // Layout traced by the checks below: a 32-byte name at 0, three 256-byte file-name fields at
    // 32, 288 and 544, four 32-bit words at 800 to 812, a 512-byte description at 816, a 32-bit
    // time value at 1328, then the creation time as 2-byte fields from 1332, so seconds, the
    // seventh field, lands at 1332 + 6 * 2 = 1344.
    EXPECT_EQ(search::GetText(b, 0, 32), "Trip");
    EXPECT_EQ(search::GetText(b, 32, 256), "");  // name + ".PRJ" needs no entry
    EXPECT_EQ(search::GetText(b, 288, 256), "TripTIMELIST");
    EXPECT_EQ(search::GetText(b, 544, 256), "TripCHARLIST");
    EXPECT_EQ(search::GetU32(b, 800), 0u);  // the changed flag never reaches a file
    EXPECT_EQ(search::GetU32(b, 804), 3u);
    EXPECT_EQ(search::GetU32(b, 808), 7u);
    EXPECT_EQ(search::GetU32(b, 812), 0xC0000000u);
    EXPECT_EQ(search::GetText(b, 816, 512), "Summer");
    EXPECT_EQ(search::GetU32(b, 1328), 431605230u);
    EXPECT_EQ(std::uint8_t(b[1332]), 0xD3);  // year 2003 = 0x07D3, little-endian
    EXPECT_EQ(std::uint8_t(b[1344]), 30);    // seconds
    // The word at 1880 is the caption length that follows the fixed block; the next test writes
    // the same word through kAlbumHeaderSize.
    EXPECT_EQ(search::GetU32(b, 1880), 7u);

    AlbumHeader back;
    // Parsing restores the stored fields; changed comes back false because the flag was written as
    // zero.
    ASSERT_TRUE(ParseAlbum(b, back));
    EXPECT_EQ(back.name, "Trip");
    EXPECT_EQ(back.count, 7);
    EXPECT_EQ(back.copy_options, h.copy_options);
    EXPECT_EQ(back.caption, h.caption);
    EXPECT_EQ(back.time_value, 431605230u);
    EXPECT_FALSE(back.changed);
}

TEST(AlbumHeader, ShortFilesAndBadCaptionLengths) {
    AlbumHeader h;
    h.SetName("A");
    h.caption = "xyz";
    std::string full = SerialiseAlbum(h);
    AlbumHeader r;
    // One byte short of the fixed block fails, while exactly the block with no length word parses
    // and gives an empty caption.
    EXPECT_FALSE(ParseAlbum(full.substr(0, kAlbumHeaderSize - 1), r));
    ASSERT_TRUE(ParseAlbum(full.substr(0, kAlbumHeaderSize), r));
    EXPECT_EQ(r.caption, "");
    std::string lying = full;
    // A caption length that runs past the end of the data is ignored: parsing still succeeds but
    // drops the caption instead of reading beyond the buffer.
    search::SetU32(lying, kAlbumHeaderSize, 1000);  // longer than the bytes there
    ASSERT_TRUE(ParseAlbum(lying, r));
    EXPECT_EQ(r.caption, "");
}

TEST(AlbumHeader, TimeValueWrapsIn32Bits) {
    struct Row {
        AlbumTime t;
        std::uint32_t value;
    } rows[] = {
        {{2003, 5, 0, 4, 10, 20, 30, 0}, 431605230u},
        {{1601, 1, 1, 1, 0, 0, 0, 0}, 384895488u},
        {{0, 0, 0, 0, 0, 0, 0, 0}, 464317440u},
    };
    // Each row pins the exact 32-bit value, including an all-zero time; the year is streamed on
    // failure to show which row broke.
    for (const Row& row : rows) EXPECT_EQ(AlbumTimeValue(row.t), row.value) << row.t.year;
}

TEST(Albums, LoadCreatesTheDefaultAlbumAndOrdersOldestFirst) {
    TempFolder dir;
    // Writes a header file whose stored name may differ from its file name, with only the creation
    // time set.
    auto put = [&](const std::string& file, const std::string& name, AlbumTime t) {
        AlbumHeader h;
        h.SetName(name);
        h.created = t;
        WriteFile(dir / file, SerialiseAlbum(h));
    };
    put("New.PRJ", "New", {2020, 1, 0, 1, 0, 0, 0, 0});
    put("old.prj", "whatever", {2001, 1, 0, 1, 0, 0, 0, 0});  // the file name wins over the stored name
    put("b.PRJ", "b", {2010, 1, 0, 1, 0, 0, 0, 0});
    put("a.PRJ", "a", {2010, 1, 0, 1, 0, 0, 0, 0});
    // A file shorter than the fixed header and a file without the .PRJ extension are both left out
    // of the list.
    WriteFile(dir / "short.PRJ", std::string(100, 'x'));
    WriteFile(dir / "notes.txt", "x");

    // The second argument names the default album; LoadAlbums creates its .PRJ file when it is
    // absent and lists it first, although it is created last.
    AlbumStore store(dir.path(), "Default Album");
    ASSERT_TRUE(store.LoadAlbums()) << store.error();
    // After the default come old (2001), a and b (both 2010, with a before b) and New (2020); the
    // lower-case .prj extension is accepted, and the name comes from the file, not from the stored
    // "whatever".
    EXPECT_EQ(Names(store), (std::vector<std::string>{"Default Album", "old", "a", "b", "New"}));
    EXPECT_TRUE(fs::exists(dir / "Default Album.PRJ"));
    EXPECT_EQ(store.albums()[1].file_name, "old.prj");

    // A work folder that does not exist makes the load fail with FolderMissing.
    AlbumStore missing(dir / "nowhere");
    EXPECT_FALSE(missing.LoadAlbums());
    EXPECT_EQ(missing.code(), AlbumError::FolderMissing);
}

TEST(Albums, NamesAreCheckedBeforeAnythingIsWritten) {
    TempFolder dir;
    AlbumStore store(dir.path());
    ASSERT_TRUE(store.LoadAlbums());
    ASSERT_TRUE(store.NewAlbum("Trip"));
    struct Row {
        const char* name;
        AlbumError code;
    } rows[] = {
        {"", AlbumError::EmptyName},
        {"a/b", AlbumError::InvalidName},
        {"tab\there", AlbumError::InvalidName},
        {"what?", AlbumError::InvalidName},
        {"TRIP", AlbumError::Duplicate},
        {"0123456789012345678901234567890123", AlbumError::NameTooLong},
    };
    // The files are counted after Trip exists, so any stray write by a refused NewAlbum would
    // change the count.
    auto before = fs::directory_iterator(dir.path());
    std::size_t files = std::distance(before, fs::directory_iterator());
    // Each bad name is refused with its own code: empty, a path separator, a control character, a
    // character such as '?', a case-insensitive clash with Trip, and a 34-character name that does
    // not fit the 32-byte name field.
    for (const Row& row : rows) {
        EXPECT_FALSE(store.NewAlbum(row.name)) << row.name;
        EXPECT_EQ(store.code(), row.code) << row.name;
    }
    EXPECT_EQ(std::size_t(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator())), files);
    bool replaced = false;
    // CleanAlbumName turns each refused character into '!', here nine punctuation marks and the
    // control byte for ten in all, and sets the flag to report that something was replaced.
    EXPECT_EQ(CleanAlbumName("a\"b*c/d\\e<f>g:h?i|j\x01", &replaced), "a!b!c!d!e!f!g!h!i!j!");
    EXPECT_TRUE(replaced);
}

TEST(Albums, RenameMovesTheThreeFilesAndRefusesAnotherAlbumsNameInAnyCase) {
    TempFolder dir;
    WriteFile(dir / "pic.jpg", "x");
    AlbumStore store(dir.path());
    ASSERT_TRUE(store.LoadAlbums());
    ASSERT_TRUE(store.NewAlbum("Trip"));
    ASSERT_TRUE(store.NewAlbum("Other"));
    ASSERT_TRUE(store.AddToAlbum(store.Find("Trip"), {{dir / "pic.jpg", 0}}));

    // The duplicate check ignores case, so oTHER collides with Other.
    EXPECT_FALSE(store.RenameAlbum(store.Find("Trip"), "oTHER"));
    EXPECT_EQ(store.code(), AlbumError::Duplicate);
    ASSERT_TRUE(store.RenameAlbum(store.Find("Trip"), "Holiday")) << store.error();
    // Renaming moves the header and both lists to the new name.
    for (const char* f : {"Holiday.PRJ", "HolidayTIMELIST", "HolidayCHARLIST"}) EXPECT_TRUE(fs::exists(dir / f)) << f;
    for (const char* f : {"Trip.PRJ", "TripTIMELIST", "TripCHARLIST"}) EXPECT_FALSE(fs::exists(dir / f)) << f;

    AlbumStore fresh(dir.path());
    ASSERT_TRUE(fresh.LoadAlbums());
    // Find also ignores case, and the member count on disk survives the rename.
    int i = fresh.Find("holiday");
    ASSERT_GE(i, 0);
    EXPECT_EQ(fresh.albums()[std::size_t(i)].count, 1);
    ASSERT_TRUE(fresh.RemoveAlbum(i));
    EXPECT_FALSE(fs::exists(dir / "Holiday.PRJ"));
    EXPECT_FALSE(fs::exists(dir / "HolidayCHARLIST"));
}

TEST(Albums, AddKeepsBothListsWithoutDuplicatesAcrossARestart) {
    TempFolder dir;
    const std::string albums = dir / "Albums";
    fs::create_directories(albums);
    for (const char* f : {"b.jpg", "a.tif", "c.jpg"}) WriteFile(dir / f, "x");
    AlbumStore store(albums);
    ASSERT_TRUE(store.LoadAlbums());
    ASSERT_TRUE(store.NewAlbum("Trip"));
    int added = 0;
    // b.jpg is passed twice in one call, but added counts it only once.
    ASSERT_TRUE(
        store.AddToAlbum(store.Find("Trip"), {{dir / "b.jpg", 0}, {dir / "a.tif", 0}, {dir / "b.jpg", 0}}, &added));
    EXPECT_EQ(added, 2);
    // ./a.tif resolves to a path the album already holds, so only c.jpg is new.
    ASSERT_TRUE(store.AddToAlbum(store.Find("Trip"), {{dir / "c.jpg", 0}, {dir / "./a.tif", 0}}, &added));
    EXPECT_EQ(added, 1);

    AlbumStore fresh(albums);
    ASSERT_TRUE(fresh.LoadAlbums());
    int i = fresh.Find("Trip");
    EXPECT_EQ(fresh.albums()[std::size_t(i)].count, 3);
    search::PathList by_name, by_time;
    ASSERT_TRUE(by_name.Load(albums + "/TripCHARLIST"));
    ASSERT_TRUE(by_time.Load(albums + "/TripTIMELIST"));
    // The CHARLIST is kept sorted by path, and the TIMELIST holds the same three entries.
    EXPECT_EQ(Paths(by_name), (std::vector<std::string>{dir / "a.tif", dir / "b.jpg", dir / "c.jpg"}));
    EXPECT_EQ(by_time.size(), 3u);
    // Each item records a type derived from the file, TIFF for the .tif whose content is only "x",
    // and a nonzero stamp.
    EXPECT_EQ(by_name.items()[0].type, core::MakeFileType("TIFF"));
    EXPECT_NE(by_name.items()[0].stamp, 0u);

    // The added variable is reused here as the removed count; never.jpg is not a member and is
    // skipped, so only b.jpg counts.
    ASSERT_TRUE(fresh.RemoveFromAlbum(i, {dir / "b.jpg", dir / "never.jpg"}, &added));
    EXPECT_EQ(added, 1);
    ASSERT_TRUE(by_time.Load(albums + "/TripTIMELIST"));
    EXPECT_EQ(by_time.size(), 2u);
}

TEST(Albums, ADamagedListIsNeverWrittenBack) {
    TempFolder dir;
    WriteFile(dir / "a.jpg", "x");
    WriteFile(dir / "b.jpg", "x");
    AlbumStore store(dir.path());
    ASSERT_TRUE(store.LoadAlbums());
    ASSERT_TRUE(store.NewAlbum("Trip"));
    ASSERT_TRUE(store.AddToAlbum(store.Find("Trip"), {{dir / "a.jpg", 0}, {dir / "b.jpg", 0}}));
    std::string list = ReadFile(dir / "TripCHARLIST");
    // Cutting three bytes leaves the last record with a truncated path, which the loader must
    // detect.
    std::string cut = list.substr(0, list.size() - 3);  // the last record loses its path's end
    WriteFile(dir / "TripCHARLIST", cut);

    // With the list unreadable, a later add fails with ListDamaged and the cut bytes stay as they
    // were, so a half-read list never replaces the full one; RemoveMissingFromAlbum likewise fails
    // without writing.
    EXPECT_FALSE(store.AddToAlbum(store.Find("Trip"), {{dir / "c.jpg", 0}}));
    EXPECT_EQ(store.code(), AlbumError::ListDamaged);
    EXPECT_EQ(ReadFile(dir / "TripCHARLIST"), cut);
    EXPECT_FALSE(store.RemoveMissingFromAlbum(store.Find("Trip")));
    EXPECT_EQ(ReadFile(dir / "TripCHARLIST"), cut);
}

TEST(Albums, TenThousandLongPathsSurviveAnAddAndARestart) {
    TempFolder dir;
    AlbumStore store(dir.path());
    ASSERT_TRUE(store.LoadAlbums());
    ASSERT_TRUE(store.NewAlbum("Big"));
    // Each path is 180 bytes of folder, then "picture", six digits and ".jpg": 180 + 7 + 6 + 4 =
    // 197 bytes. The files need not exist to be added.
    const std::string folder = "/archive/" + std::string(170, 'f') + "/";
    std::vector<AlbumMember> members;
    for (int i = 0; i < 10000; ++i) members.push_back({folder + "picture" + std::to_string(100000 + i) + ".jpg", 0});
    ASSERT_EQ(members[0].path.size(), 197u);
    ASSERT_TRUE(store.AddToAlbum(store.Find("Big"), members));
    // A second, one-item add puts the 10000 long records through another save; the fresh store
    // must then read back 10001.
    ASSERT_TRUE(store.AddToAlbum(store.Find("Big"), {{folder + "last.jpg", 0}}));

    AlbumStore fresh(dir.path());
    ASSERT_TRUE(fresh.LoadAlbums());
    search::PathList list;
    ASSERT_TRUE(fresh.LoadMembers(fresh.Find("Big"), list));
    EXPECT_EQ(list.size(), 10001u);
    EXPECT_EQ(fresh.albums()[std::size_t(fresh.Find("Big"))].count, 10001);
    EXPECT_TRUE(list.Find(folder + "picture109999.jpg", 0));
}

TEST(Albums, OnlyMembersWhoseFolderIsThereCanGoMissing) {
    TempFolder dir;
    WriteFile(dir / "here/kept.jpg", "x");
    WriteFile(dir / "here/gone.jpg", "x");
    WriteFile(dir / "share/photo.jpg", "x");
    AlbumStore store(dir / "albums");
    fs::create_directories(dir / "albums");
    ASSERT_TRUE(store.LoadAlbums());
    ASSERT_TRUE(store.NewAlbum("Trip"));
    const int trip = store.Find("Trip");
    ASSERT_TRUE(
        store.AddToAlbum(trip, {{dir / "here/kept.jpg", 0}, {dir / "here/gone.jpg", 0}, {dir / "share/photo.jpg", 0}}));
    // gone.jpg leaves its folder in place, while the whole share folder disappears.
    fs::remove(dir / "here/gone.jpg");
    fs::remove_all(dir / "share");  // as when a share is unmounted: its folders go too

    int removed = 0;
    // Only gone.jpg counts as missing; photo.jpg is kept because its folder is absent, as with an
    // unmounted share rather than a deleted file.
    ASSERT_TRUE(store.RemoveMissingFromAlbum(store.Find("Trip"), &removed));
    EXPECT_EQ(removed, 1);
    search::PathList list;
    ASSERT_TRUE(store.LoadMembers(store.Find("Trip"), list));
    EXPECT_EQ(Paths(list), (std::vector<std::string>{dir / "here/kept.jpg", dir / "share/photo.jpg"}));
}

TEST(Albums, RelocationStoresTheFilesOwnType) {
    TempFolder dir;
    WriteFile(dir / "old/pic.tif", "x");
    WriteFile(dir / "new/pic.tif", "x");
    AlbumStore store(dir / "albums");
    fs::create_directories(dir / "albums");
    ASSERT_TRUE(store.LoadAlbums());
    ASSERT_TRUE(store.NewAlbum("Trip"));
    ASSERT_TRUE(store.AddToAlbum(store.Find("Trip"), {{dir / "old/pic.tif", 0}}));
    // Relocating to a folder that has no file with the same leaf name fails; relocating to new
    // succeeds, and the member becomes new/pic.tif.
    EXPECT_FALSE(store.RelocateMember(store.Find("Trip"), dir / "old/pic.tif", dir / "elsewhere"));
    ASSERT_TRUE(store.RelocateMember(store.Find("Trip"), dir / "old/pic.tif", dir / "new"));
    search::PathList list;
    ASSERT_TRUE(store.LoadMembers(store.Find("Trip"), list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.items()[0].Path(), dir / "new/pic.tif");
    EXPECT_EQ(list.items()[0].type, core::MakeFileType("TIFF"));
}

TEST(Albums, TheMissingMemberFlowAsksUntilNoAndRelocatesSilentlyAfterYes) {
    TempFolder dir;
    WriteFile(dir / "new/a.jpg", "x");
    WriteFile(dir / "new/b.jpg", "x");
    WriteFile(dir / "old/c.jpg", "x");
    fs::create_directories(dir / "albums");
    AlbumStore store(dir / "albums");
    ASSERT_TRUE(store.LoadAlbums());
    ASSERT_TRUE(store.NewAlbum("Trip"));
    const int trip = store.Find("Trip");
    ASSERT_TRUE(store.AddToAlbum(trip, {{dir / "old/a.jpg", 0}, {dir / "old/b.jpg", 0}, {dir / "old/c.jpg", 0}}));

    MissingMemberFlow flow;
    // The first missing member yields Ask; answering Yes with the folder new relocates a.jpg
    // there.
    EXPECT_EQ(flow.OnMissing(store, trip, dir / "old/a.jpg"), MissingMemberFlow::Step::Ask);
    ASSERT_TRUE(flow.AnswerYes(store, trip, dir / "old/a.jpg", dir / "new"));
    // After a Yes, the flow relocates b.jpg to new without asking, since new/b.jpg exists.
    EXPECT_EQ(flow.OnMissing(store, trip, dir / "old/b.jpg"), MissingMemberFlow::Step::Relocated);
    // c.jpg was present in old until now and new/c.jpg does not exist, so the flow falls back to
    // asking.
    fs::remove(dir / "old/c.jpg");
    EXPECT_EQ(flow.OnMissing(store, trip, dir / "old/c.jpg"), MissingMemberFlow::Step::Ask);
    int removed = 0;
    // No removes the album's missing members, here only c.jpg, because a and b now point at files
    // in new.
    ASSERT_TRUE(flow.AnswerNo(store, trip, &removed));
    EXPECT_EQ(removed, 1);
    // Once No has been answered, a further missing path yields Leave instead of Ask.
    EXPECT_EQ(flow.OnMissing(store, trip, dir / "old/zz.jpg"), MissingMemberFlow::Step::Leave);
    search::PathList list;
    ASSERT_TRUE(store.LoadMembers(trip, list));
    EXPECT_EQ(Paths(list), (std::vector<std::string>{dir / "new/a.jpg", dir / "new/b.jpg"}));
}

TEST(AliasPath, MapsVolumePathsAndMountPrefixes) {
    // Each line pairs a local path on the left of '=' with an alias on the right; CRLF endings are
    // accepted, and a line without '=' is dropped, which leaves two lines.
    AliasTable table = AliasTable::Parse(
        "/mnt/photos=Photos:Archive\r\n"
        "/srv/share =  /Volumes/Share  \n"
        "broken line\n");
    ASSERT_EQ(table.lines.size(), 2u);
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"Photos:Archive:2003:pic.jpg", "/mnt/photos/2003/pic.jpg"},
        {"Photos:Archive:pic.jpg", "/mnt/photos/pic.jpg"},
        {"Other:x:pic.jpg", "Other:x:pic.jpg"},
        {"/Volumes/Share/a/b.jpg", "/srv/share /a/b.jpg"},
        {"/Volumes/Shared/b.jpg", "/Volumes/Shared/b.jpg"},  // a prefix only at a folder boundary
        {"C:\\pics\\a.jpg", "C:\\pics\\a.jpg"},
        {"\\\\server\\share\\a.jpg", "\\\\server\\share\\a.jpg"},
    };
    // Alias paths with ':' separators become the local folder joined with '/'. The alias side is
    // trimmed of spaces while the local side keeps its trailing space. Prefixes match only at a
    // separator, and drive and UNC paths pass through unchanged.
    for (const Row& row : rows) EXPECT_EQ(table.Map(row.in), row.out) << row.in;
}

TEST(Albums, AliasPathAppliesToMembersWrittenByOtherClients) {
    TempFolder dir;
    // An AliasPath file in the album folder is applied when LoadMembers reads a list holding
    // another client's volume-style paths.
    WriteFile(dir / "AliasPath", "/mnt/photos=Photos:Archive\n");
    search::PathList foreign;
    foreign.Add("Photos:Archive:2003:pic.jpg", 5, core::MakeFileType("JPEG"));
    ASSERT_TRUE(foreign.Save(dir / "TripCHARLIST"));
    AlbumHeader h;
    h.SetName("Trip");
    WriteFile(dir / "Trip.PRJ", SerialiseAlbum(h));
    AlbumStore store(dir.path());
    ASSERT_TRUE(store.LoadAlbums());
    search::PathList list;
    ASSERT_TRUE(store.LoadMembers(store.Find("Trip"), list));
    EXPECT_EQ(Paths(list), std::vector<std::string>{"/mnt/photos/2003/pic.jpg"});
}

}  // namespace
}  // namespace kavio::collections
