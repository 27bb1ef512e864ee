/*
 * Checks how paths become four-character file types and what the type table says about them, then
 * the file name helpers, folder walks and drive kinds that the browser builds on. Extension lookup
 * goes through the type table, and the short classifier has codes of its own. For files without an
 * extension, the Finder type in an AppleDouble sidecar is used instead. The later tests use
 * TempFolder so that real files, symlinks and an ini file can be made in a throwaway folder.
 */
#include <gtest/gtest.h>

#include <set>

#include "browse/file_helpers.h"
#include "core/file_names.h"
#include "core/file_types.h"
#include "browse_test_util.h"
#include "core/ini_store.h"
#include "platform/mac_fork.h"

using namespace kavio;
using namespace kavio::browse;

namespace {

// Turns a text code such as "JPEG" into a FileType, so expectations read as the codes the table
// uses.
core::FileType T(const char* s) { return core::MakeFileType(s); }

}  // namespace

TEST(FileTypes, ExtensionLookup) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/p/a.jpeg", "JPEG"},   {"/p/a.JPG", "JPEG"},      {"/p/a.fdp", "JPEG"}, {"/p/a.tiff", "TIFF"},
        {"/p/a.pcd_2", "PCDI"},  {"/p/a.PCDX", "PCDI"},     {"/p/a.gz", "????"},  {"/p/a.tga", "TPIC"},
        {"/p/a.psd", "8BIM"},    {"/p/a.mov", "MooV"},      {"/p/a.mp3", "MP3"},  {"/p/a.mpg", "MPEG"},
        {"/p/a.qdgx", "????"},                               // lower-case keys serve Mac types only
        {"/p/a.abcdef", "    "},                             // extension longer than the window
        {"/p/noext", "    "},    {"/p/v1.2/noext", "    "},  // a dot in a folder is no extension
        {"/p/a.", "    "},       {"/p/a.\x01", "PICS"},      // control characters become the blank key
    };
    // Compares text forms, so a failure prints the four characters rather than a number.
    for (const auto& c : cases)
        EXPECT_EQ(core::FileTypeText(core::TypeFromPath(c.path)), core::FileTypeText(T(c.type))) << c.path;
}

TEST(FileTypes, ShortClassifierAndFormatNames) {
    // The short classifier has its own codes: .tga gives TGA here, where the table in TypeFromPath
    // gives TPIC, and .png gives kTypeNoExtension.
    EXPECT_EQ(core::TypeFromPathShort("/x/a.tga"), T("TGA"));
    EXPECT_EQ(core::TypeFromPathShort("/x/a.Jpe"), T("JPEG"));
    EXPECT_EQ(core::TypeFromPathShort("/x/a.png"), core::kTypeNoExtension);
    EXPECT_EQ(core::TypeFromPathShort("/x/a.tiff"), T("TIFF"));
    EXPECT_EQ(core::FormatName(core::TypeFromPathShort("/x/a.tga"), "/x/a.tga"), "TARGA");
    // The table's type for .tga has no fixed name and falls to the system's description.
    std::string tpic = core::FormatName(core::TypeFromPath("/x/a.tga"), "/x/a.tga");
    EXPECT_NE(tpic, "TARGA");
    EXPECT_FALSE(tpic.empty());
    EXPECT_EQ(core::FormatName(T("8BIM"), "/x/a.psd"), "Photoshop");
    EXPECT_EQ(core::FormatName(T("PICT"), "/x/a.pct"), "Macinosh PICT");
    // An unknown type with an unnamed extension is described by the extension text itself.
    EXPECT_EQ(core::FormatName(core::kTypeUnknown, "/x/a.zzqq"), "zzqq");
}

TEST(FileTypes, FlagQuestions) {
    EXPECT_TRUE(core::IsImageType(T("JPEG")));
    EXPECT_TRUE(core::IsGraphicsImportType(T("JPEG")));
    EXPECT_FALSE(core::IsGraphicsImportType(T("EPSF")));
    EXPECT_TRUE(core::IsImageType(T("EPSF")));
    EXPECT_TRUE(core::IsMovieType(T("MooV")));
    EXPECT_TRUE(core::HasMediaCaption(T("MooV")));
    EXPECT_TRUE(core::IsSoundType(T("MP3")));
    EXPECT_FALSE(core::HasPicture(T("MP3")));
    EXPECT_TRUE(core::IsShowable(T("MPEG")));
    EXPECT_FALSE(core::IsShowable(T("PDF")));
    EXPECT_TRUE(core::HasCaptionBlock(T("TIFF")));
    // Outside the table: no to everything but having a picture.
    EXPECT_TRUE(core::HasPicture(T("ZZZZ")));
    EXPECT_FALSE(core::IsImageType(T("ZZZZ")) || core::IsShowable(T("ZZZZ")) || core::IsSoundType(T("ZZZZ")));
    // The MPEG Mac type is claimed by the movie group before the sound group.
    EXPECT_EQ(core::TypeFromMacType(T("MPEG")), T("MPEG"));
    EXPECT_EQ(core::TypeFromMacType(T("Sd2f")), T("MP3"));
    // A zero Mac type maps to zero, not to the unknown type.
    EXPECT_EQ(core::TypeFromMacType(0), 0u);
}

TEST(FileTypes, TableKeepsGroupOrderAndFirstMatch) {
    auto table = core::FileTypeTable();
    ASSERT_FALSE(table.empty());
    // The table opens with the MooV group and closes with the kTypeUnknown catch-all row.
    EXPECT_EQ(table.front().type, T("MooV"));
    EXPECT_EQ(table.back().type, core::kTypeUnknown);
    // Groups are contiguous: a type never reappears after another one started.
    std::set<core::FileType> closed;
    // Each time the type changes, the old type is closed, and the new one must not already be
    // closed. For example, MooV, JPEG, MooV fails on the second MooV.
    core::FileType last = 0;
    for (const auto& row : table) {
        if (row.type != last) {
            EXPECT_EQ(closed.count(row.type), 0u) << core::FileTypeText(row.type);
            closed.insert(last);
            last = row.type;
        }
    }
    // Whole flag words are pinned, so any change to a row's bits shows here.
    EXPECT_EQ(core::FileTypeFlags(T("MooV")), 0x231u);
    EXPECT_EQ(core::FileTypeFlags(T("JPEG")), 0xE4u);
}

using MacFallback = test::TempFolder;

TEST_F(MacFallback, FilesWithoutExtensionUseTheFinderType) {
    // Writes name plus a "._name" sidecar whose entry 9 is 32 bytes of Finder info, with the given
    // type in the first four bytes.
    auto with_type = [&](const std::string& name, const char type[5]) {
        std::string p = Make(name);
        std::string finder(32, '\0');
        finder.replace(0, 4, type, 4);
        Make("._" + name, platform::SerialiseAppleDouble({{9, finder}}));
        return p;
    };
    EXPECT_EQ(core::TypeFromPath(with_type("photo", "JPEG")), T("JPEG"));
    // TypeFromPath maps the 8BPS Finder type to the table's 8BIM, while the short classifier at
    // 775 keeps 8BPS.
    EXPECT_EQ(core::TypeFromPath(with_type("layers", "8BPS")), T("8BIM"));
    EXPECT_EQ(core::TypeFromPath(with_type("odd", "ABCD")), T("ABCD"));
    EXPECT_EQ(core::TypeFromPathShort(with_type("layers2", "8BPS")), T("8BPS"));
    // Without a sidecar, a file with no extension stays kTypeNoExtension.
    EXPECT_EQ(core::TypeFromPath(Make("plain")), core::kTypeNoExtension);
}

TEST(FileNames, SplittingAndSanitising) {
    // The second argument caps the extension length: "jpeg" passes with 6 and gives empty with 4.
    EXPECT_EQ(core::ExtensionOf("/a/b.jpeg", 6), "jpeg");
    EXPECT_EQ(core::ExtensionOf("/a/b.jpeg", 4), "");
    EXPECT_EQ(core::FileNameOf("/a/b/c.jpg"), "c.jpg");
    EXPECT_EQ(core::FileNameOf("/a/b/"), "b");
    EXPECT_EQ(core::BaseNameOf("/a/pic.jpg"), "pic");
    // ".jpg" is stripped but ".jpeg" is not, so the whole name comes back.
    EXPECT_EQ(core::BaseNameOf("/a/pic.jpeg"), "pic.jpeg");
    EXPECT_EQ(core::ParentOf("/a/b/c.jpg"), "/a/b");
    // A trailing slash is ignored, so /a/b/ has parent /a, just as /a/b does.
    EXPECT_EQ(core::ParentOf("/a/b/"), "/a");
    EXPECT_EQ(core::ParentOf("/a"), "/");
    EXPECT_EQ(core::SanitizeFileName("Family/Friends"), "Family_Friends");
    // The colon right after the first letter stays, and the later one becomes an underscore. The
    // backslash at 791 also stays.
    EXPECT_EQ(core::SanitizeFileName("C:pics:x"), "C:pics_x");
    EXPECT_EQ(core::SanitizeFileName("a\"b*c<d>e?f|g\x01h\\i"), "a_b_c_d_e_f_g_h\\i");
    // The name-part form maps all of these, the backslash included, to hyphens.
    EXPECT_EQ(core::SanitizeNamePart("a/b:c*d?e\\f"), "a-b-c-d-e-f");
    EXPECT_EQ(core::PathHash(""), 0u);
    // Worked through: "A" gives length 1 plus 65 shifted up a byte, which is 16641. "AB" gives 2 +
    // (65*255 + 66)*256 = 4260098.
    EXPECT_EQ(core::PathHash("A"), 1u + 65u * 256u);
    EXPECT_EQ(core::PathHash("AB"), 2u + (65u * 255u + 66u) * 256u);
    // é takes 2 bytes and t takes 1, so 3 bytes fit a cap of 4. The second é would make 5, so it
    // is cut whole.
    EXPECT_EQ(core::CutName("\xC3\xA9t\xC3\xA9", 4), "\xC3\xA9t");  // never half a character
    // Bytes that are not valid UTF-8 print as \xNN, while valid sequences such as é pass through
    // untouched.
    EXPECT_EQ(core::DisplayEscape("ok\xFFname\xC3"), "ok\\xFFname\\xC3");
    EXPECT_EQ(core::DisplayEscape("caf\xC3\xA9"), "caf\xC3\xA9");
}

using FileHelpers = test::TempFolder;

TEST_F(FileHelpers, NewFileNameCheckAndWrites) {
    EXPECT_TRUE(CheckNewFileName("new.jpg", dir_));
    EXPECT_FALSE(FileExists(dir_ + "/new.jpg"));  // the proof file is gone again
    Make("taken.jpg");
    EXPECT_FALSE(CheckNewFileName("taken.jpg", dir_));
    // The empty name and ".." are refused along with the forbidden characters.
    for (const char* bad : {"a*b", "a/b", "a:b", "a?b", "a\\b", "", ".."})
        EXPECT_FALSE(CheckNewFileName(bad, dir_)) << bad;
    EXPECT_FALSE(CheckNewFileName("x.jpg", dir_ + "/missing"));

    std::string f = dir_ + "/deep/er/file.txt";
    ASSERT_TRUE(WriteWholeFile(f, "one"));
    ASSERT_TRUE(AppendToFile(f, "two"));
    // "one" plus "two" is 6 bytes, and a folder reports size 0 and does not count as an existing
    // file.
    EXPECT_EQ(FileSize(f), 6u);
    EXPECT_EQ(FileSize(dir_), 0u);
    EXPECT_TRUE(IsFolder(dir_ + "/deep"));
    EXPECT_FALSE(FileExists(dir_ + "/deep"));

    ASSERT_TRUE(platform::SetWriteProtection(f));
    // An empty mount table, so only overrides decide the drive kind.
    platform::DriveTable drives(std::vector<platform::MountEntry>{});
    EXPECT_TRUE(IsReadOnly(f, drives));
    drives.SetOverrides({{dir_, platform::DriveKind::CdRom}});
    EXPECT_FALSE(IsReadOnly(f, drives));  // CD-ROM files count as writable here
    // Opening for writing succeeds on the protected file, and 828 checks that the protection is
    // restored after.
    int fd = OpenWritable(f);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    EXPECT_TRUE(platform::IsWriteProtected(f));  // protection is put back
}

TEST_F(FileHelpers, WalksStopSkipAndSurviveLinkLoops) {
    Make("a.jpg");
    Make("sub/b.jpg");
    Make("sub/deeper/c.jpg");
    Make("other/d.jpg");
    // sub/loop points back at dir_, so a recursive walk that followed it would never end.
    ASSERT_EQ(::symlink(dir_.c_str(), (dir_ + "/sub/loop").c_str()), 0);
    // Not recursing sees only a.jpg. Recursing finds the four real files once each.
    EXPECT_EQ(CountFiles(dir_, false), 1);
    EXPECT_EQ(CountFiles(dir_, true), 4);  // the loop leads back into visited folders
    int folders = 0;
    ForEachFolder(dir_, false, [&](const WalkEntry&) {
        ++folders;
        return kWalkContinue;
    });
    // Only the top level counts: sub and other.
    EXPECT_EQ(folders, 2);
    int seen = 0;
    // A walk stopped by its callback reports false.
    EXPECT_FALSE(ForEachFile(dir_, true, [&](const WalkEntry&) { return ++seen == 2 ? kWalkStop : kWalkContinue; }));
    EXPECT_EQ(seen, 2);
    // Leaving a folder skips only the rest of that folder.
    Make("flat/1.jpg");
    Make("flat/2.jpg");
    Make("flat/3.jpg");
    int flat = 0;
    // Leaving the folder early is not a failure, so the walk reports true after one file.
    EXPECT_TRUE(ForEachFile(dir_ + "/flat", false, [&](const WalkEntry&) {
        ++flat;
        return kWalkLeaveFolder;
    }));
    EXPECT_EQ(flat, 1);

    ASSERT_TRUE(CopyTree(dir_ + "/sub", dir_ + "/copy", "*.jpg"));
    EXPECT_TRUE(FileExists(dir_ + "/copy/deeper/c.jpg"));
    EXPECT_EQ(platform::FileStampOf(dir_ + "/copy/b.jpg"), platform::FileStampOf(dir_ + "/sub/b.jpg"));
    // The copy holds b.jpg and deeper/c.jpg. Deleting recursively removes both and the emptied
    // folder.
    EXPECT_EQ(DeleteFiles(dir_ + "/copy", "*.*", true), 2);
    EXPECT_FALSE(IsFolder(dir_ + "/copy/deeper"));
    EXPECT_TRUE(FileExists(dir_ + "/sub/b.jpg"));  // the link inside the copy source was not followed for deleting
    // A missing folder makes the walk report false.
    EXPECT_FALSE(ForEachFile(dir_ + "/missing", true, [](const WalkEntry&) { return kWalkContinue; }));
}

using DriveKinds = test::TempFolder;

TEST_F(DriveKinds, MountTableAndUserMarkings) {
    // Four mountinfo lines plus one the parser drops. The \040 in the fourth is the octal escape
    // for a space.
    const char* info =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 22 0:50 / /mnt/cd ro - iso9660 /dev/sr0 ro\n"
        "31 22 0:51 / /mnt/nas rw - nfs4 server:/export rw\n"
        "32 22 0:52 / /mnt/with\\040space rw - cifs //srv/share rw\n"
        "garbage line\n";
    auto mounts = platform::ParseMountInfo(info);
    ASSERT_EQ(mounts.size(), 4u);
    EXPECT_EQ(mounts[3].mount_point, "/mnt/with space");
    platform::DriveTable drives(mounts);
    // iso9660 counts as CD-ROM, and nfs4 and cifs count as network.
    EXPECT_EQ(drives.TypeOf("/mnt/cd/photos/a.jpg"), platform::DriveKind::CdRom);
    EXPECT_EQ(drives.TypeOf("/mnt/nas/x"), platform::DriveKind::Network);
    EXPECT_EQ(drives.TypeOf("/mnt/with space/x"), platform::DriveKind::Network);
    EXPECT_EQ(drives.RootOf("/mnt/nas/x/y"), "/mnt/nas");
    // Matching is by whole path component: /mnt/nasty is not under /mnt/nas, so it falls to /.
    EXPECT_EQ(drives.RootOf("/mnt/nasty/x"), "/");

    // The relative key and the unknown "floppy" kind are dropped, which leaves two overrides.
    Make("LocalSettings/DriveTypes.ini", "[DRIVES]\r\n" + dir_ + "/cards = removable\r\n" + dir_ +
                                             "/cards/fixedpart = fixed\r\nrelative = cdrom\r\n" + dir_ +
                                             "/odd = floppy\r\n");
    core::IniStore ini;
    auto overrides = LoadDriveOverrides(ini, dir_);
    ASSERT_EQ(overrides.size(), 2u);
    drives.SetOverrides(overrides);
    EXPECT_EQ(drives.TypeOf(dir_ + "/cards/a/b.jpg"), platform::DriveKind::Removable);
    // The deeper override beats the one on its parent folder.
    EXPECT_EQ(drives.TypeOf(dir_ + "/cards/fixedpart/b.jpg"), platform::DriveKind::Fixed);
    // "cardsx" only shares a prefix with "cards", so it takes the root mount's kind.
    EXPECT_EQ(drives.TypeOf(dir_ + "/cardsx"), platform::DriveKind::Fixed);
    // A folder with no DriveTypes.ini yields no overrides.
    EXPECT_EQ(LoadDriveOverrides(ini, dir_ + "/nowhere").size(), 0u);
}
