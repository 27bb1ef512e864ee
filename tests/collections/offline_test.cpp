#include <gtest/gtest.h>

#include <filesystem>

#include "collections/offline.h"
#include "collections_test_util.h"
#include "imaging/jpeg_codec.h"
#include "metadata/appended_blocks.h"
#include "metadata/caption_file.h"
#include "platform/drive_type.h"
#include "platform/file_times.h"
#include "search/le_bytes.h"
#include "support/run_command.h"

namespace kavio::collections {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;
namespace fs = std::filesystem;

// Writes a 64 by 48 single-channel mid-gray JPEG and then saves a caption whose field 105 holds
// the given text, so the copies made from it have a caption to carry.
void MakePicture(const std::string& path, const char* headline) {
    fs::create_directories(fs::path(path).parent_path());
    std::vector<std::uint8_t> rows(64 * 48, 128);
    ASSERT_TRUE(imaging::SaveJpeg(path, rows.data(), 64, 48, 1, 72, 80, {}));
    metadata::IptcRecord caption;
    metadata::IptcSetField(caption, 105, headline);
    std::string err;
    ASSERT_TRUE(metadata::TextSave(path, caption, {}, &err)) << err;
}

// A medium mounted at DIR/media/cd, as a CD would be.
platform::DriveTable CdAt(const std::string& mount) {
    // Lists the root as ext4 and the given folder as iso9660, so CreateOfflineResource treats
    // pictures below that folder as coming from a CD. The copies mirror their path below this
    // mount point.
    platform::MountEntry cd;
    cd.mount_point = mount;
    cd.fs_type = "iso9660";
    platform::MountEntry root;
    root.mount_point = "/";
    root.fs_type = "ext4";
    return platform::DriveTable({root, cd});
}

// The serialised record has a fixed layout. Each field is checked at its byte offset, every byte
// from 1888 onward must be zero, and a buffer one byte short of kOfflineRecordSize must be refused
// when parsed.
TEST(OfflineRecord, FieldsSitAtTheirOffsets) {
    OfflineRecord r;
    r.source_path = "/media/cd/Photos";
    r.title = "Summer";
    r.location = "Shelf 3";
    r.images_made = 12;
    r.read_only = 1;
    r.update = 1;
    std::string b = SerialiseOfflineRecord(r);
    ASSERT_EQ(b.size(), kOfflineRecordSize);
    EXPECT_EQ(search::GetText(b, 0, 256), "/media/cd/Photos");
    EXPECT_EQ(search::GetText(b, 1280, 128), "Summer");
    EXPECT_EQ(search::GetText(b, 1472, 256), "Shelf 3");
    EXPECT_EQ(search::GetU32(b, 1856), 1u);  // sub-folders by default
    EXPECT_EQ(search::GetU32(b, 1864), 12u);
    EXPECT_EQ(search::GetU32(b, 1876), 1u);
    EXPECT_EQ(search::GetU32(b, 1884), 1u);
    EXPECT_EQ(b.find_first_not_of('\0', 1888), std::string::npos);
    OfflineRecord back;
    EXPECT_FALSE(ParseOfflineRecord(b.substr(0, kOfflineRecordSize - 1), back));
    ASSERT_TRUE(ParseOfflineRecord(b, back));
    EXPECT_EQ(back.location, "Shelf 3");
    EXPECT_EQ(back.images_made, 12);
}

TEST(OfflineRecord, TitlesThatCannotNameAFolderAreRefused) {
    struct Row {
        const char* title;
        const char* folder;  // "" = refused
    } rows[] = {
        {"CD 1/2: Summer", "/s/OffLine/CD 1_2_ Summer"},
        {"a\"b*c<d>e?f\\g|h\x01", "/s/OffLine/a_b_c_d_e_f_g_h_"},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"...", "/s/OffLine/..."},
    };
    // Slash, colon, the characters a Windows file name refuses, and control bytes each become an
    // underscore. An empty title, ".", or ".." cannot name a folder and yields an empty string,
    // while "..." is still accepted.
    for (const Row& row : rows) EXPECT_EQ(OfflineResourceFolder("/s", row.title), row.folder) << row.title;
    EXPECT_TRUE(IsOfflinePath("/home/u/.local/share/kavio/Local OL Storage/OffLine/A/x.jpg"));
    EXPECT_FALSE(IsOfflinePath("/home/u/Pictures/x.jpg"));
}

TEST(Offline, CopiesCarryCaptionAndThumbnailBelowTheMediumsRoot) {
    TempFolder dir;
    const std::string cd = dir / "media/cd";
    MakePicture(cd + "/Photos/2003/a.jpg", "First");
    MakePicture(cd + "/Photos/2003/sub/b.jpg", "Second");
    const std::string storage = dir / "work/Local OL Storage";
    OfflineRecord r;
    r.source_path = cd + "/Photos/2003";
    r.title = "CD 1/2: Summer";
    r.read_only = 1;
    OfflineCreateResult result;
    // The source is two levels below the mount point, so the copies keep "Photos/2003" below the
    // resource folder rather than starting at the source folder itself.
    ASSERT_TRUE(CreateOfflineResource(r, storage, CdAt(cd), {}, result)) << result.error;
    EXPECT_EQ(result.made, 2);
    EXPECT_EQ(r.from_cdrom, 1);
    EXPECT_EQ(r.images_found, 2);

    // The resource folder name comes from the title with its slash and colon replaced, as in the
    // table test above.
    const std::string folder = storage + "/OffLine/CD 1_2_ Summer";
    const std::string copy = folder + "/Photos/2003/sub/b.jpg";
    ASSERT_TRUE(fs::exists(copy));
    // A copy is a stub that starts with kOfflineStubText and holds the caption and a thumbnail
    // block. It has no preview block, because no preview was asked for.
    EXPECT_EQ(ReadFile(copy).rfind(kOfflineStubText, 0), 0u);
    metadata::IptcRecord caption;
    ASSERT_TRUE(metadata::ReadCaption(copy, caption));
    EXPECT_EQ(metadata::IptcGetField(caption, 105).value_or(""), "Second");
    EXPECT_TRUE(metadata::ReadAppendedBlockFile(copy, metadata::kBlockThumbnail));
    EXPECT_FALSE(metadata::ReadAppendedBlockFile(copy, metadata::kBlockPreview));
    // The copy takes the original's file times, and it is write-protected because read_only was
    // set on the record.
    EXPECT_EQ(platform::FileStampOf(copy), platform::FileStampOf(cd + "/Photos/2003/sub/b.jpg"));
    EXPECT_TRUE(platform::IsWriteProtected(copy));

    std::vector<OfflineRecord> listed = ListOfflineResources(storage);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].title, "CD 1/2: Summer");
    EXPECT_EQ(listed[0].data_path, folder + "/OffLineData");

    // The same folder under another spelling of the title mixes two media.
    OfflineRecord twin = r;
    // This spelling maps to the same folder name, so creating it would put two media's copies in
    // one folder, and the call must fail.
    twin.title = "CD 1_2: Summer";
    EXPECT_FALSE(CreateOfflineResource(twin, storage, CdAt(cd), {}, result));

    // Removal must delete write-protected copies as well. It takes only the resource's own folder
    // and leaves the shared OffLine folder in place.
    ASSERT_TRUE(RemoveOfflineResource(listed[0])) << "read-only copies go too";
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(storage + "/OffLine"));
}

TEST(Offline, AnUpdateWritesOnlyWhatIsMissingAndACancelWritesNoRecord) {
    TempFolder dir;
    const std::string cd = dir / "media/cd";
    MakePicture(cd + "/a.jpg", "A");
    MakePicture(cd + "/b.jpg", "B");
    MakePicture(cd + "/c.jpg", "C");
    const std::string storage = dir / "storage";
    OfflineRecord r;
    r.source_path = cd;
    r.title = "Disk";
    OfflineCreateResult result;
    // The progress callback gets the number of files done, and returning false stops the run. Here
    // the run stops after one copy, and a cancelled run writes no OffLineData record.
    OfflineProgress stop_after_one{[](int done, int) { return done < 1; }};
    EXPECT_FALSE(CreateOfflineResource(r, storage, CdAt(cd), stop_after_one, result));
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.made, 1);
    EXPECT_FALSE(fs::exists(storage + "/OffLine/Disk/OffLineData"));

    // The plan the wizard shows counts what an update will keep and make.
    OfflinePlan plan;
    // The plan is computed without copying. It finds three pictures, and the one copy left by the
    // cancelled run counts as existing.
    ASSERT_TRUE(PlanOfflineResource(r, storage, CdAt(cd), plan));
    EXPECT_EQ(plan.files.size(), 3u);
    EXPECT_EQ(plan.existing, 1);
    EXPECT_TRUE(plan.folder_exists);
    EXPECT_TRUE(plan.from_cdrom);
    EXPECT_EQ(plan.folder, storage + "/OffLine/Disk");
    OfflineRecord bad = r;
    bad.title = "..";
    // A title that cannot name a folder, or a source that does not exist, makes planning fail.
    EXPECT_FALSE(PlanOfflineResource(bad, storage, CdAt(cd), plan));
    bad = r;
    bad.source_path = cd + "/missing";
    EXPECT_FALSE(PlanOfflineResource(bad, storage, CdAt(cd), plan));

    r.update = 1;
    // With update set, the existing copy is skipped and only the two missing ones are made.
    // images_made in the record counts all three copies.
    ASSERT_TRUE(CreateOfflineResource(r, storage, CdAt(cd), {}, result)) << result.error;
    EXPECT_EQ(result.made, 2);
    EXPECT_EQ(result.skipped, 1);
    EXPECT_EQ(r.images_made, 3);
}

TEST(Offline, MacCaptionsAreConvertedWhenAsked) {
    TempFolder dir;
    const std::string cd = dir / "media/cd";
    MakePicture(cd + "/a.jpg", "Caf\x8A");  // Mac Roman a-umlaut
    // Each pass writes to its own resource folder, so the unconverted caption and the converted
    // one can be compared side by side.
    for (int convert : {0, 1}) {
        OfflineRecord r;
        r.source_path = cd;
        r.title = "Disk" + std::to_string(convert);
        r.text_conversion = convert;
        OfflineCreateResult result;
        ASSERT_TRUE(CreateOfflineResource(r, dir / "storage", CdAt(cd), {}, result)) << result.error;
        metadata::IptcRecord caption;
        ASSERT_TRUE(metadata::ReadCaption(dir / ("storage/OffLine/" + r.title + "/a.jpg"), caption));
        // With conversion on, the byte is rewritten as the same letter in ISO 8859-1. With
        // conversion off, the caption bytes are copied unchanged.
        EXPECT_EQ(metadata::IptcGetField(caption, 105).value_or(""), convert ? "Caf\xE4" : "Caf\x8A");
    }
}

TEST(Offline, RemoveTakesItsFolderFromWhereTheRecordWasFound) {
    TempFolder dir;
    WriteFile(dir / "precious/keep.jpg", "x");
    // Two record files have the right size: one loose in the test folder and one in a proper
    // OffLine/A folder. Only the second may lead to a deletion.
    WriteFile(dir / "OffLineData", std::string(kOfflineRecordSize, '\0'));
    WriteFile(dir / "s/OffLine/A/OffLineData", std::string(kOfflineRecordSize, '\0'));
    struct Row {
        std::string data_path;
    } refused[] = {{dir / "OffLineData"},
                   {dir / "precious/OffLineData"},
                   {dir / "s/OffLine/A/../../../precious/OffLineData"},
                   {"OffLine/A/OffLineData"}};
    // Each refused path is rejected: a record not inside an OffLine folder, one in an unrelated
    // folder, one whose ".." parts climb back out of OffLine, and a relative path. The untouched
    // precious file shows nothing was deleted.
    for (const Row& row : refused) {
        OfflineRecord r;
        r.data_path = row.data_path;
        r.storage_root = dir.path();  // never trusted
        EXPECT_FALSE(RemoveOfflineResource(r)) << row.data_path;
    }
    EXPECT_TRUE(fs::exists(dir / "precious/keep.jpg"));
    OfflineRecord ok;
    ok.data_path = dir / "s/OffLine/A/OffLineData";
    // A record that really sits in OffLine/A gets its whole folder removed, with no storage_root
    // set.
    EXPECT_TRUE(RemoveOfflineResource(ok));
    EXPECT_FALSE(fs::exists(dir / "s/OffLine/A"));
}

TEST(Offline, FindSourceImageFollowsAMovedMedium) {
    TempFolder dir;
    const std::string cd = dir / "media/cd";
    MakePicture(cd + "/Photos/2003/a.jpg", "A");
    const std::string storage = dir / "storage";
    OfflineRecord r;
    r.source_path = cd + "/Photos";
    r.title = "Disk";
    OfflineCreateResult result;
    ASSERT_TRUE(CreateOfflineResource(r, storage, CdAt(cd), {}, result)) << result.error;
    const std::string copy = storage + "/OffLine/Disk/Photos/2003/a.jpg";

    SourceFinder finder;
    // For an offline copy, Find returns the original below the record's source path. Any other
    // path comes back unchanged.
    EXPECT_EQ(finder.Find(copy, false).value_or(""), cd + "/Photos/2003/a.jpg");
    EXPECT_EQ(finder.Find(dir / "elsewhere.jpg", false).value_or(""), dir / "elsewhere.jpg");

    fs::create_directories(dir / "backup");
    fs::rename(cd + "/Photos", dir / "backup/Photos");
    // Once the original has been moved and asking is off, Find has nothing to return.
    EXPECT_FALSE(finder.Find(copy, false));
    int asked = 0;
    finder.ask = [&](const OfflineRecord& rec, std::string& path) {
        ++asked;
        EXPECT_EQ(rec.title, "Disk");
        if (asked == 1) {
            path = dir / "wrong.jpg";  // not there: asked again
            return SourceFinder::Answer::Use;
        }
        path = dir / "backup/Photos/2003/a.jpg";
        return SourceFinder::Answer::Use;
    };
    // The first answer names a file that does not exist, so the callback is called again. The
    // second answer is accepted, which makes two calls in total.
    EXPECT_EQ(finder.Find(copy, true).value_or(""), dir / "backup/Photos/2003/a.jpg");
    EXPECT_EQ(asked, 2);

    // The record now points at the new place, for a fresh run too.
    SourceFinder later;
    // The accepted location was written into the record, so a new SourceFinder finds the moved
    // file without asking.
    EXPECT_EQ(later.Find(copy, false).value_or(""), dir / "backup/Photos/2003/a.jpg");
    EXPECT_EQ(ListOfflineResources(storage).at(0).source_path, dir / "backup/Photos");

    fs::remove_all(dir / "backup");
    later.ask = [&](const OfflineRecord&, std::string&) { return SourceFinder::Answer::CancelAll; };
    // CancelAll stops the search. The same finder then stops asking for the rest of the operation,
    // which the failing callback below confirms.
    EXPECT_FALSE(later.Find(copy, true));
    later.ask = [&](const OfflineRecord&, std::string&) -> SourceFinder::Answer {
        ADD_FAILURE();
        return {};
    };
    EXPECT_FALSE(later.Find(copy, true));  // not asked again in the same operation
}

TEST(Offline, AFolderRenamedBelowTheMediumsRootIsFollowedWithoutSpoilingTheRecord) {
    TempFolder dir;
    const std::string media = dir / "media";
    MakePicture(media + "/cd/Photos/a.jpg", "A");
    MakePicture(media + "/cd/Photos/b.jpg", "B");
    OfflineRecord r;
    r.source_path = media + "/cd/Photos";
    r.title = "Disk";
    OfflineCreateResult result;
    ASSERT_TRUE(CreateOfflineResource(r, dir / "storage", CdAt(media), {}, result)) << result.error;
    // The mount point here is "media", so the copies live under "cd/Photos" inside the resource
    // folder.
    const std::string copies = dir / "storage/OffLine/Disk/cd/Photos";
    ASSERT_TRUE(fs::exists(copies + "/b.jpg"));

    fs::rename(media + "/cd", media + "/cd2");
    SourceFinder finder;
    int asked = 0;
    finder.ask = [&](const OfflineRecord&, std::string& path) {
        ++asked;
        path = media + "/cd2/Photos/a.jpg";
        return SourceFinder::Answer::Use;
    };
    // One answer teaches the finder that "cd" became "cd2" below the root. The second picture is
    // mapped through that same move.
    EXPECT_EQ(finder.Find(copies + "/a.jpg", true).value_or(""), media + "/cd2/Photos/a.jpg");
    // The next picture is found by the same move, without asking.
    EXPECT_EQ(finder.Find(copies + "/b.jpg", true).value_or(""), media + "/cd2/Photos/b.jpg");
    EXPECT_EQ(asked, 1);
    // The copies still name the old folder below the root, so the record keeps it.
    EXPECT_EQ(ListOfflineResources(dir / "storage").at(0).source_path, media + "/cd/Photos");
    fs::rename(media + "/cd2", media + "/cd");
    // After the folder is renamed back, a fresh finder uses the unchanged record and finds the
    // original again.
    EXPECT_EQ(SourceFinder().Find(copies + "/b.jpg", false).value_or(""), media + "/cd/Photos/b.jpg");
}

TEST(OfflineTool, CreateReadTheCopiesFindUpdateRemove) {
    TempFolder dir;
    MakePicture(dir / "src/Photos/a.jpg", "Headline A");
    const std::string tool = kavio::testing::KavioToolPath();
    const std::string offline = tool + " offline --work " + dir.path() + " ";
    auto run = [](const std::string& c) { return kavio::testing::RunCommand(c + " 2>/dev/null"); };
    // A ".." title is refused and the tool exits with status 1.
    EXPECT_EQ(run(offline + "create .. " + dir / "src").status, 1);
    auto made = run(offline + "create Disk " + dir / "src" + " --preview --location 'Shelf 3'");
    ASSERT_EQ(made.status, 0);
    EXPECT_NE(made.out.find("made 1"), std::string::npos) << made.out;
    // A listed line starts with the title and two counts, separated by tabs.
    EXPECT_NE(run(offline + "list").out.find("Disk\t1\t1\t"), std::string::npos);

    std::string found;
    // The copy's path is found by walking the storage folder, so the test does not depend on how
    // the tool names the resource folder.
    for (const auto& e : fs::recursive_directory_iterator(dir / "Local OL Storage"))
        if (e.path().filename() == "a.jpg") found = e.path().string();
    ASSERT_FALSE(found.empty());
    EXPECT_NE(run(tool + " caption show '" + found + "'").out.find("Headline A"), std::string::npos);
    auto blocks = run(tool + " blocks '" + found + "'");
    EXPECT_EQ(blocks.status, 0);
    EXPECT_NE(blocks.out.find("4\t"), std::string::npos) << blocks.out;  // the preview block
    EXPECT_EQ(run(offline + "find '" + found + "'").out, dir / "src/Photos/a.jpg" + "\n");
    // A second pass over the same medium keeps the one existing copy and makes none.
    EXPECT_NE(run(offline + "update Disk").out.find("made 0 kept 1"), std::string::npos);
    EXPECT_EQ(run(offline + "remove Disk").status, 0);
    EXPECT_EQ(run(offline + "list").out, "");
}

}  // namespace
}  // namespace kavio::collections
