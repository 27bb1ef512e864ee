/*
 * Checks the picture file operations: numbered names, companion files that travel with a picture,
 * the history lines kept in a picture's IPTC record, and copy, move, rename and delete. Each file
 * test works inside a TempTree. The transfer tests use MakePicture, which gives a picture a fork
 * attribute, a comment attribute, a mode and exact times, and ExpectSameFileData compares all of
 * these afterwards. Companions travel only when a rule from CompanionRuleOf or CompanionRuleFor is
 * passed in, and each refused transfer is checked to leave the source and the files already in
 * place untouched.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <filesystem>

#include "fileops/companions.h"
#include "fileops/file_operations.h"
#include "fileops/history.h"
#include "fileops/numbered_name.h"
#include "fileops/fileops_test_util.h"
#include "core/file_names.h"
#include "core/folder_record.h"
#include "metadata/caption_file.h"
#include "platform/file_times.h"
#include "platform/mac_fork.h"
#include "thumbcache/cache_entry.h"

namespace kavio::fileops {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::TempTree;
using testing::WriteFile;
using testing::Xattr;

// ---- numbered names ----

TEST(NumberedName, CountsTheLastDigitsBeforeTheExtension) {
    // The fields are the input name, the number flags, the start number, the expected next name
    // and the returned number.
    struct Row {
        const char* name;
        unsigned flags;
        int start;
        const char* expected;
        int number;
    };
    // When the name has no digits the number starts at the given start or at 1 (clip001 with start
    // 0, photo7 with start 7); the row of twenty nines still gets its full incremented digits but
    // returns INT_MAX.
    const Row rows[] = {
        {"IMG_0099.jpg", kNumberPad3, 0, "IMG_0100.jpg", 100},  // width kept
        {"a007.tif", 0, 0, "a008.tif", 8},
        {"a99.jpg", 0, 0, "a100.jpg", 100},  // the run grows
        {"2024_trip.jpg", 0, 0, "2025_trip.jpg", 2025},
        {"clip.mp4", kNumberPad3, 0, "clip001.mp4", 1},  // digits of the extension are not the name's
        {"a.b.jpg", kNumberPad3, 0, "a001.jpg", 1},      // only before the first dot, then the last extension
        {"photo.jpg", kNumberPad5, 0, "photo00001.jpg", 1},
        {"photo", 0, 7, "photo7", 7},
        {"x99999999999999999999.jpg", 0, 0, "x100000000000000000000.jpg", INT_MAX},  // no overflow
    };
    for (const Row& r : rows) {
        std::string out;
        // Streaming the name identifies the failing row.
        EXPECT_EQ(NextNumberedName(r.name, r.flags, r.start, &out), r.number) << r.name;
        EXPECT_EQ(out, r.expected) << r.name;
    }
    std::string untouched = "keep";
    // kNumberTestOnly returns the number already in the name (1 for a1, 0 for none) and leaves the
    // output string alone.
    EXPECT_EQ(NextNumberedName("a1.jpg", kNumberTestOnly, 0, &untouched), 1);
    EXPECT_EQ(NextNumberedName("clip.mp4", kNumberTestOnly, 0, &untouched), 0);
    EXPECT_EQ(untouched, "keep");
}

// ---- companions ----

TEST(Companions, FollowOnlyWithBothFolderFlags) {
    // An entry without a leading dot gains one, while ".C" is kept with its case.
    const std::vector<std::string> list{"txt", ".C"};
    // Either folder flag on its own gives a disabled rule; the two together enable it.
    EXPECT_FALSE(CompanionRuleFor(core::FolderRecord::kHideExtensions, list).enabled);
    EXPECT_FALSE(CompanionRuleFor(core::FolderRecord::kIncludeCompanions, list).enabled);
    const CompanionRule rule =
        CompanionRuleFor(core::FolderRecord::kHideExtensions | core::FolderRecord::kIncludeCompanions, list);
    EXPECT_TRUE(rule.enabled);
    EXPECT_EQ(rule.extensions, (std::vector<std::string>{".txt", ".C"}));
}

// IMG_10.txt has a different stem, and ._IMG_1.c is not valid AppleDouble content, so neither is
// expected among the companions.
TEST(Companions, FindsExtensionsInAnyCaseAndTheForkSidecars) {
    TempTree t;
    const std::string pic = t.Path("IMG_1.jpg");
    WriteFile(pic, "picture");
    WriteFile(t.Path("IMG_1.TXT"), "notes");
    WriteFile(t.Path("IMG_1.c"), "more");
    WriteFile(t.Path("IMG_10.txt"), "another picture's");
    WriteFile(t.Path("._IMG_1.jpg"), platform::SerialiseAppleDouble({{2, "fork"}}));
    WriteFile(t.Path("._IMG_1.TXT"), platform::SerialiseAppleDouble({{2, "text fork"}}));
    WriteFile(t.Path("._IMG_1.c"), "not an AppleDouble file");
    // Neither a folder nor a link is a companion.
    ASSERT_EQ(::mkdir(t.Path("IMG_1.txt").c_str(), 0755), 0);
    // The link named IMG_1.C points at IMG_10.txt and must be skipped as a link rather than
    // followed.
    ASSERT_EQ(::symlink("IMG_10.txt", t.Path("IMG_1.C").c_str()), 0);

    // Looked up name by name, and through one listing of the folder.
    FolderNames names;
    // The companions are found without a listing, then with one FolderNames used twice, so a
    // listing that is already filled must give the same answer.
    for (FolderNames* listing : {static_cast<FolderNames*>(nullptr), &names, &names}) {
        std::vector<std::string> targets;
        for (const Companion& c : CompanionsOf(pic, CompanionRuleOf({".txt", ".C"}), listing))
            targets.push_back(core::FileNameOf(CompanionTarget(c, t.Path("New.jpeg"))) + "<" +
                              core::FileNameOf(c.path));
        // A companion keeps its own extension case under the new stem, while a fork sidecar takes
        // the whole new picture name, ._New.jpeg.
        EXPECT_EQ(targets, (std::vector<std::string>{"New.TXT<IMG_1.TXT", "New.c<IMG_1.c", "._New.jpeg<._IMG_1.jpg",
                                                     "._New.TXT<._IMG_1.TXT"}));
    }
    // Without the folder's rule only the picture's own fork follows.
    ASSERT_EQ(CompanionsOf(pic, {}).size(), 1u);
}

// ---- history ----

metadata::IptcRecord Utf8Record() {
    metadata::IptcRecord r;
    // The IptcIsUtf8 assertion below shows that this envelope dataset 1:90 marks the record as
    // UTF-8.
    r.envelope = testing::Dataset(1, 90, "\x1B%G");
    r.stream = std::string(metadata::kIptcVersionDataset);
    return r;
}

// Each line is 256 bytes: 10 lines make the 2560 checked in the ten-line test, and the text ends
// in at least one NUL.
TEST(History, LinesAreCutOnACharacterBoundaryAndEndInNul) {
    const metadata::IptcRecord plain;
    // Windows-1252 é is Mac 0x8E; ł has no Windows-1252 form.
    std::string line = EncodeHistoryLine(plain, "Caf\xC3\xA9 \xC5\x82");
    ASSERT_EQ(line.size(), kHistoryLineSize);
    // In a record that is not UTF-8 the text is stored as Mac bytes, and a character with no form
    // becomes '?'; the NUL follows at byte 6.
    EXPECT_EQ(line.substr(0, 6), "Caf\x8E ?");
    EXPECT_EQ(line[6], '\0');

    const std::string long_path = "Copy To :  /" + std::string(400, 'x');
    line = EncodeHistoryLine(plain, long_path);
    ASSERT_EQ(line.size(), kHistoryLineSize);
    // A 400-byte path is cut to 255 bytes, so byte 255 is the NUL.
    EXPECT_EQ(line.substr(0, 255), long_path.substr(0, 255));
    EXPECT_EQ(line[255], '\0');

    ASSERT_TRUE(metadata::IptcIsUtf8(Utf8Record()));
    std::string accents;
    for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";  // two bytes each
    line = EncodeHistoryLine(Utf8Record(), accents);
    ASSERT_EQ(line.size(), kHistoryLineSize);
    // 255 would split a two-byte character, so the cut falls at 254 and both remaining bytes are
    // NUL.
    EXPECT_EQ(line.substr(0, 254), accents.substr(0, 254));
    EXPECT_EQ(line.substr(254), std::string(2, '\0'));
}

TEST(History, MacTableSpotChecks) {
    struct Row {
        unsigned char windows, mac;
    };
    // é, Ä, ü, ß, ©, the bullet, plain ASCII.
    const Row rows[] = {{0xE9, 0x8E}, {0xC4, 0x80}, {0xFC, 0x9F}, {0xDF, 0xA7}, {0xA9, 0xA9}, {0x95, 0xA5}, {'A', 'A'}};
    // Each pair is checked in both directions, so the two tables must be inverses at these bytes.
    for (const Row& r : rows) {
        EXPECT_EQ(WindowsToMacByte(r.windows), r.mac) << int(r.windows);
        EXPECT_EQ(MacToWindowsByte(r.mac), r.windows) << int(r.mac);
    }
    // A Windows byte no Mac byte stands for (the euro sign) becomes '?', not another letter.
    EXPECT_EQ(WindowsToMacByte(0x80), '?');
}

TEST(History, TenLinesAtMostTheOldestGoes) {
    metadata::IptcRecord record;
    // Each line is encoded against the record it goes into, so the record's character set decides
    // the bytes.
    for (int i = 0; i < 10; ++i) AddHistoryLine(record, EncodeHistoryLine(record, "line " + std::to_string(i)));
    ASSERT_EQ(HistoryLines(record).size(), 10u);
    AddHistoryLine(record, EncodeHistoryLine(record, "newest"));
    const std::vector<std::string> lines = HistoryLines(record);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines.front().c_str(), std::string("line 1"));
    EXPECT_EQ(lines.back().c_str(), std::string("newest"));
    // 10 lines x 256 bytes = 2560.
    EXPECT_EQ(metadata::IptcGetField(record, metadata::kIptcHistory)->size(), 2560u);
}

TEST(History, AppendHistoryAddsToTheCaptionInTheFile) {
    TempTree t;
    const std::string pic = testing::MakeCaptionedJpeg(t.Path("a.jpg"));
    std::string error;
    ASSERT_TRUE(AppendHistory(pic, "desk", "Text Saved", 0, &error)) << error;
    ASSERT_TRUE(AppendHistory(pic, "desk", "Copy To :  /x/a.jpg", 0, &error)) << error;
    metadata::IptcRecord record;
    ASSERT_TRUE(metadata::ReadCaption(pic, record));
    // The existing caption field 105 survives the appended history.
    EXPECT_EQ(metadata::IptcGetField(record, 105), "Harbour at dawn");
    const std::vector<std::string> lines = HistoryLines(record);
    ASSERT_EQ(lines.size(), 2u);
    const std::string expected = HistoryText("desk", "Copy To :  /x/a.jpg", 0);
    EXPECT_EQ(lines[1].c_str(), expected);
    // The line starts with the given name and a space, and the event follows after two spaces.
    EXPECT_EQ(expected.rfind("desk ", 0), 0u);
    EXPECT_NE(expected.find("  Copy To :  /x/a.jpg"), std::string::npos);
}

TEST(History, ManyFilesAtOnceEachGetOneLineAndFailuresAreCounted) {
    TempTree t;
    std::vector<HistoryJob> jobs;
    for (int i = 0; i < 12; ++i) {
        const std::string pic = testing::MakeCaptionedJpeg(t.Path("p" + std::to_string(i) + ".jpg"));
        jobs.push_back({pic, "Copy To :  /x/p" + std::to_string(i) + ".jpg"});
    }
    jobs.push_back({t.Path("missing.jpg"), "Text Saved"});
    // Thirteen jobs with one missing file give a failure count of 1, and only that job's ok is
    // false.
    EXPECT_EQ(AppendHistoryAll(jobs, "", 0, 4), 1);
    EXPECT_FALSE(jobs.back().ok);
    // Every job but the last must have got exactly one line, so no file was written twice.
    for (std::size_t i = 0; i + 1 < jobs.size(); ++i) {
        metadata::IptcRecord record;
        ASSERT_TRUE(metadata::ReadCaption(jobs[i].path, record));
        const std::vector<std::string> lines = HistoryLines(record);
        ASSERT_EQ(lines.size(), 1u) << jobs[i].path;
        EXPECT_EQ(lines[0].c_str(), HistoryText("", jobs[i].event, 0));
    }
}

// ---- copy ----

struct Picture {
    std::string path;
    std::string bytes;
};

// A picture with a fork in its attributes, a text companion and a sidecar.
Picture MakePicture(const TempTree& t, const std::string& folder, const std::string& name) {
    // 100000 bytes is more than the 50000-byte file size limit used in the full-disk test, so that
    // copy must fail partway.
    Picture p{t.Folder(folder) + "/" + name, std::string(100000, 'p')};
    WriteFile(p.path, p.bytes);
    WriteFile(t.Path(folder + "/" + StemOf(name) + ".txt"), "notes");
    EXPECT_EQ(::setxattr(p.path.c_str(), platform::kResourceForkAttr, "fork", 4, 0), 0);
    EXPECT_EQ(::setxattr(p.path.c_str(), "user.comment", "desk", 4, 0), 0);
    ::chmod(p.path.c_str(), 0640);
    platform::FileTimes times;
    // The nanoseconds in the times let ExpectSameFileData catch a copy that drops sub-second
    // precision.
    times.access = {1000000000, 5};
    times.modify = {1100000000, 123456789};
    EXPECT_TRUE(platform::SetFileTimes(p.path, times));
    return p;
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename());
    // Sorting makes the comparison independent of directory order.
    std::sort(out.begin(), out.end());
    return out;
}

// Compares content, mode, modification time to the nanosecond and both attributes; access time is
// not compared.
void ExpectSameFileData(const std::string& a, const std::string& b) {
    EXPECT_EQ(ReadFile(a), ReadFile(b));
    struct stat sa {
    }, sb{};
    ASSERT_EQ(::stat(a.c_str(), &sa), 0);
    ASSERT_EQ(::stat(b.c_str(), &sb), 0);
    EXPECT_EQ(sa.st_mode, sb.st_mode);
    EXPECT_EQ(sa.st_mtim.tv_sec, sb.st_mtim.tv_sec);
    EXPECT_EQ(sa.st_mtim.tv_nsec, sb.st_mtim.tv_nsec);
    EXPECT_EQ(Xattr(a, platform::kResourceForkAttr), Xattr(b, platform::kResourceForkAttr));
    EXPECT_EQ(Xattr(a, "user.comment"), Xattr(b, "user.comment"));
}

TEST(CopyFileTo, CarriesDataModeTimesAttributesAndCompanions) {
    TempTree t;
    const Picture p = MakePicture(t, "src", "a.jpg");
    const std::string dest = t.Folder("dest");
    TransferOptions options;
    options.companions = CompanionRuleOf({".txt"});
    std::string target;
    // Only the stem "renamed" is given, so the target keeps .jpg and the companion follows as
    // renamed.txt.
    const OpResult r = CopyFileTo(p.path, dest, "renamed", options, &target);
    ASSERT_TRUE(r.ok()) << DescribeResult(r);
    EXPECT_EQ(target, dest + "/renamed.jpg");
    ExpectSameFileData(p.path, target);
    EXPECT_EQ(ReadFile(dest + "/renamed.txt"), "notes");
    // Only the two expected names are present, so no temporary file is left behind.
    EXPECT_EQ(Names(dest), (std::vector<std::string>{"renamed.jpg", "renamed.txt"}));  // no temporary file left
    EXPECT_EQ(ReadFile(p.path), p.bytes);
}

TEST(CopyFileTo, AWriteProtectedSourceGivesAWritableCopy) {
    TempTree t;
    const Picture p = MakePicture(t, "src", "a.jpg");
    ASSERT_TRUE(platform::SetWriteProtection(p.path));
    std::string target;
    ASSERT_TRUE(CopyFileTo(p.path, t.Folder("dest"), "", {}, &target).ok());
    // The copy must be writable even though its source is write-protected.
    EXPECT_FALSE(platform::IsWriteProtected(target));
    EXPECT_EQ(ReadFile(target), p.bytes);
}

TEST(CopyFileTo, RefusesTheSourceItselfUnderAnyNameAndExistingTargets) {
    TempTree t;
    const Picture p = MakePicture(t, "src", "a.jpg");
    // The source is reached three further ways: its folder through a symbolic link, a hard link in
    // "other", and an existing file of the same name in "full".
    std::filesystem::create_directory_symlink(t.Path("src"), t.Path("alias"));
    const std::string other = t.Folder("other");
    ASSERT_EQ(::link(p.path.c_str(), (other + "/a.jpg").c_str()), 0);
    WriteFile(t.Folder("full") + "/a.jpg", "old target");

    struct Row {
        const char* folder;
        bool replace;
        Outcome outcome;
    };
    const Row rows[] = {
        {"src", true, Outcome::kSameFile},    // own folder, own name
        {"alias", true, Outcome::kSameFile},  // the same folder through a symbolic link
        {"other", true, Outcome::kSameFile},  // a hard link of the source
        {"full", false, Outcome::kExists},    // replacing was not asked for
    };
    for (const Row& row : rows) {
        TransferOptions options;
        options.replace = row.replace;
        options.companions = CompanionRuleOf({".txt"});
        // Copy and move must both give the same refusal for each row.
        EXPECT_EQ(CopyFileTo(p.path, t.Path(row.folder), "", options).outcome, row.outcome) << row.folder;
        EXPECT_EQ(MoveFileTo(p.path, t.Path(row.folder), "", options).outcome, row.outcome) << row.folder;
        // The source must still be intact after every refused move.
        EXPECT_EQ(ReadFile(p.path), p.bytes) << row.folder;
    }
    EXPECT_EQ(ReadFile(t.Path("full/a.jpg")), "old target");
    EXPECT_EQ(Names(t.Path("src")), (std::vector<std::string>{"a.jpg", "a.txt"}));
    // No companion was carried into "other" by the refused transfers.
    EXPECT_EQ(Names(other), (std::vector<std::string>{"a.jpg"}));

    TransferOptions replace;
    replace.replace = true;
    ASSERT_TRUE(CopyFileTo(p.path, t.Path("full"), "", replace).ok());
    EXPECT_EQ(ReadFile(t.Path("full/a.jpg")), p.bytes);
    EXPECT_EQ(CopyFileTo(t.Path("missing.jpg"), t.Path("full"), "", replace).outcome, Outcome::kSourceMissing);
    // A name that contains a slash is refused before anything is written.
    EXPECT_EQ(CopyFileTo(p.path, t.Path("full"), "x/y.jpg", replace).outcome, Outcome::kBadName);
}

// A copy cut short by a full disk (a file size limit in a child process here)
// leaves neither a temporary file nor a damaged target.
TEST(CopyFileTo, AFullFileSystemLeavesTheOldTargetAndNoTrace) {
    TempTree t;
    const Picture p = MakePicture(t, "src", "a.jpg");
    const std::string dest = t.Folder("dest");
    WriteFile(dest + "/a.jpg", "old target");
    WriteFile(dest + "/a.txt", "old notes");
    // The copy runs in a child process so its file size limit and signal setting do not touch the
    // test process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{50000, 50000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        TransferOptions options;
        options.replace = true;
        options.companions = CompanionRuleOf({".txt"});
        const OpResult r = CopyFileTo(p.path, dest, "", options);
        ::_exit(r.outcome == Outcome::kFailed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy did not report the failure";
    EXPECT_EQ(ReadFile(dest + "/a.jpg"), "old target");
    EXPECT_EQ(ReadFile(dest + "/a.txt"), "old notes");
    // The old target and companion stay exactly as they were, and no extra file appears.
    EXPECT_EQ(Names(dest), (std::vector<std::string>{"a.jpg", "a.txt"}));
}

// ---- move ----

TEST(MoveFileTo, RenamesOnOneFileSystem) {
    TempTree t;
    const Picture p = MakePicture(t, "src", "a.jpg");
    struct stat before {};
    ASSERT_EQ(::stat(p.path.c_str(), &before), 0);
    TransferOptions options;
    options.companions = CompanionRuleOf({".txt"});
    std::string target;
    ASSERT_TRUE(MoveFileTo(p.path, t.Folder("dest"), "b", options, &target).ok());
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    // The same inode shows the file was renamed in place.
    EXPECT_EQ(before.st_ino, after.st_ino);  // renamed, not copied
    EXPECT_EQ(Names(t.Path("src")), std::vector<std::string>{});
    EXPECT_EQ(Names(t.Path("dest")), (std::vector<std::string>{"b.jpg", "b.txt"}));
}

TEST(MoveFileTo, CopiesAcrossFileSystemsBeforeDeletingTheSource) {
    TempTree t;
    struct stat here {
    }, shm{};
    // The test runs only when /dev/shm is a different file system and writable.
    if (::stat(t.root.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system at /dev/shm";
    const Picture p = MakePicture(t, "src", "a.jpg");
    // The source is gone after the move, so an identical second picture stands in for comparing
    // data, mode, times and attributes.
    const Picture reference = MakePicture(t, "ref", "a.jpg");
    std::string dest = "/dev/shm/kavio-fileops-XXXXXX";
    ASSERT_NE(::mkdtemp(dest.data()), nullptr);
    TransferOptions options;
    options.companions = CompanionRuleOf({".txt"});
    std::string target;
    const OpResult r = MoveFileTo(p.path, dest, "", options, &target);
    EXPECT_TRUE(r.ok()) << DescribeResult(r);
    if (r.ok()) {
        ExpectSameFileData(reference.path, target);
        EXPECT_EQ(ReadFile(dest + "/a.txt"), "notes");
        EXPECT_EQ(Names(t.Path("src")), std::vector<std::string>{});
    }
    // The folder in /dev/shm lies outside the TempTree and must be removed here.
    std::filesystem::remove_all(dest);
}

// ---- rename ----

TEST(RenameFile, NeverReplacesAndTakesCompanionsAndCacheEntries) {
    TempTree t;
    const std::string folder = t.Folder("pics");
    WriteFile(folder + "/a.jpg", "picture a");
    WriteFile(folder + "/a.txt", "notes a");
    WriteFile(folder + "/b.jpg", "picture b");
    WriteFile(folder + "/c.txt", "notes of c");
    const std::string thumbs = t.Folder("thumbs");
    // A cache entry for a.jpg lets the rename show that the entry moves with the picture.
    ASSERT_TRUE(thumbcache::WriteCacheEntryFile(thumbcache::CacheEntryPath(thumbs, folder + "/a.jpg"), "entry", 1));

    RenameOptions options;
    options.companions = CompanionRuleOf({".txt"});
    options.thumbnail_root = thumbs;
    // Onto an existing picture, or onto a name whose companion exists: nothing moves.
    for (const char* taken : {"b.jpg", "c"}) {
        // "c" keeps the .jpg extension and becomes c.jpg, which is refused because its companion
        // c.txt already exists.
        const OpResult r = RenameFile(folder + "/a.jpg", taken, options);
        EXPECT_EQ(r.outcome, Outcome::kExists) << taken;
        EXPECT_EQ(Names(folder), (std::vector<std::string>{"a.jpg", "a.txt", "b.jpg", "c.txt"}));
    }
    EXPECT_EQ(ReadFile(folder + "/b.jpg"), "picture b");
    // A name that reaches outside the folder is refused.
    EXPECT_EQ(RenameFile(folder + "/a.jpg", "../a.jpg", options).outcome, Outcome::kBadName);

    browse::ImageListEntry entry = browse::MakeEntry(folder + "/a.jpg", 1);
    entry.thumb_cache_path = thumbcache::CacheEntryPath(thumbs, entry.path);
    // RenameEntry also updates the entry's path, display name, hash and cache path, and moves the
    // cache entry file.
    const OpResult r = RenameEntry(entry, "d", options);  // keeps its extension
    ASSERT_TRUE(r.ok()) << DescribeResult(r);
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"b.jpg", "c.txt", "d.jpg", "d.txt"}));
    EXPECT_EQ(entry.path, folder + "/d.jpg");
    EXPECT_EQ(entry.display_name, "d.jpg");
    EXPECT_EQ(entry.hash, browse::MakeEntry(folder + "/d.jpg", 1).hash);
    EXPECT_EQ(entry.thumb_cache_path, thumbcache::CacheEntryPath(thumbs, folder + "/d.jpg"));
    EXPECT_EQ(ReadFile(entry.thumb_cache_path), "entry");
    EXPECT_FALSE(Exists(thumbcache::CacheEntryPath(thumbs, folder + "/a.jpg")));
}

TEST(DeleteFilePermanently, TakesTheCompanionsOnlyAfterThePicture) {
    TempTree t;
    WriteFile(t.Path("a.jpg"), "a");
    WriteFile(t.Path("a.txt"), "notes");
    WriteFile(t.Path("b.txt"), "a lone companion");
    // The picture and its companion are both deleted.
    EXPECT_TRUE(DeleteFilePermanently(t.Path("a.jpg"), CompanionRuleOf({".txt"})).ok());
    // With the picture missing the delete is refused, so the lone b.txt stays.
    EXPECT_EQ(DeleteFilePermanently(t.Path("b.jpg"), CompanionRuleOf({".txt"})).outcome, Outcome::kSourceMissing);
    EXPECT_EQ(Names(t.root), std::vector<std::string>{"b.txt"});
}

TEST(RenameNoReplace, ReportsAnExistingName) {
    TempTree t;
    WriteFile(t.Path("a"), "a");
    WriteFile(t.Path("b"), "b");
    // Clearing errno first ensures EEXIST comes from this call.
    errno = 0;
    EXPECT_FALSE(RenameNoReplace(t.Path("a"), t.Path("b")));
    EXPECT_EQ(errno, EEXIST);
    // The refused rename left b's content untouched.
    EXPECT_EQ(ReadFile(t.Path("b")), "b");
    EXPECT_TRUE(RenameNoReplace(t.Path("a"), t.Path("c")));
}

}  // namespace
}  // namespace kavio::fileops
