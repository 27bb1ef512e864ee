// kavio-tool files as a black box, with exiftool and trash-cli as oracles.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "fileops/fileops_test_util.h"
#include "fileops/history.h"
#include "metadata/caption_file.h"
#include "platform/file_times.h"
#include "platform/mac_fork.h"
#include "support/run_command.h"

namespace kavio::fileops {
namespace {

using testing::Exists;
using testing::KavioToolPath;
using testing::ReadFile;
using testing::RunCommand;
using testing::TempTree;
using testing::WriteFile;
using testing::Xattr;

// Wraps an argument in single quotes so the shell that RunCommand starts keeps a path holding
// spaces as one word.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The history lines exiftool reads from dataset 2:231 (it turns NUL runs into line breaks).
std::vector<std::string> ExiftoolHistory(const std::string& path) {
    // With -b exiftool prints the raw value of the dataset, so the caller sees the lines without
    // any tag label in front.
    const auto r = RunCommand("exiftool -b -IPTC:DocumentHistory " + Quote(path));
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    // Empty lines are dropped, so a run of line breaks adds no empty entry and a file without the
    // dataset gives an empty vector.
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

TEST(ToolFiles, CopyKeepsTheFileAndAddsOneHistoryLineToTheSource) {
    TempTree t;
    const std::string src = t.Folder("src"), dest = t.Folder("dest");
    const std::string pic = testing::MakeCaptionedJpeg(src + "/a.jpg");
    WriteFile(src + "/a.txt", "notes");
    // The sidecar holds Finder information (type JPEG), the Mac part of the picture.
    WriteFile(src + "/._a.jpg", platform::SerialiseAppleDouble({{9, "JPEGKVIO" + std::string(24, '\0')}}));
    // The extended attribute, the mode 0604 and the fixed modification time set here are each
    // checked on the copy afterwards, so the copy must carry all of them over.
    ASSERT_EQ(::setxattr(pic.c_str(), "user.comment", "desk", 4, 0), 0);
    ::chmod(pic.c_str(), 0604);
    platform::FileTimes times;
    times.modify = {1200000000, 0};
    // Access time is set equal to the modify time so that both times are fixed values rather than
    // whatever the file got when written.
    times.access = times.modify;
    ASSERT_TRUE(platform::SetFileTimes(pic, times));
    // The source bytes are taken before the run because the history line is written into the
    // source afterwards; the copy must match these bytes, not the changed source.
    const std::string before = ReadFile(pic);
    // The captioned picture starts with no history, so the single line counted afterwards is the
    // one this run added.
    ASSERT_TRUE(ExiftoolHistory(pic).empty());

    // 2>&1 folds error output into r.out so a failure message shows in the assertion text; only
    // .txt is named as a companion, yet the ._a.jpg sidecar is expected in dest too.
    const auto r = RunCommand(KavioToolPath() + " files copy " + Quote(pic) + " " + Quote(dest) +
                              " --history --companions .txt 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string copy = dest + "/a.jpg";
    EXPECT_EQ(ReadFile(copy), before);
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    // Masking with 07777 drops the file type bits and leaves the permission, setuid, setgid and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(Xattr(copy, "user.comment"), "desk");
    EXPECT_EQ(ReadFile(dest + "/a.txt"), "notes");
    EXPECT_EQ(ReadFile(dest + "/._a.jpg"), ReadFile(src + "/._a.jpg"));

    const std::vector<std::string> lines = ExiftoolHistory(pic);
    ASSERT_EQ(lines.size(), 1u);
    // The line must name the full path of the copy after the "Copy To" label, spaced as exiftool
    // prints it.
    EXPECT_NE(lines[0].find("  Copy To :  " + copy), std::string::npos) << lines[0];
    // The copy holds the bytes from before the line, so it has no history.
    EXPECT_TRUE(ExiftoolHistory(copy).empty());
}

TEST(ToolFiles, WithTenHistoryLinesTheOldestGoes) {
    TempTree t;
    const std::string pic = testing::MakeCaptionedJpeg(t.Folder("src") + "/a.jpg");
    metadata::IptcRecord record;
    ASSERT_TRUE(metadata::ReadCaption(pic, record));
    for (int i = 0; i < 10; ++i) AddHistoryLine(record, EncodeHistoryLine(record, "line " + std::to_string(i)));
    std::string error;
    ASSERT_TRUE(metadata::TextSave(pic, record, {}, &error)) << error;

    const auto r =
        RunCommand(KavioToolPath() + " files copy " + Quote(pic) + " " + Quote(t.Folder("dest")) + " --history 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> lines = ExiftoolHistory(pic);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines.front(), "line 1");
    EXPECT_NE(lines.back().find("Copy To : "), std::string::npos);
}

// A copy followed by a history line may start as a hard link of its source;
// whether the line reaches the source in a new file or in place, the copy ends
// as a file of its own holding the bytes from before the line.
TEST(ToolFiles, CopiesWithHistoryNeverShareTheSourceFile) {
    TempTree t;
    const std::string src = t.Folder("src"), dest = t.Folder("dest");
    WriteFile(src + "/plain.jpg", testing::EncodeJpeg());  // no caption: the line comes in a new file
    testing::MakeCaptionedJpeg(src + "/captioned.jpg");    // room for the line in place
    const std::vector<std::string> names = {"plain.jpg", "captioned.jpg"};
    // lines is the count of history lines expected on the source; the copy holds one fewer because
    // it was made from the bytes before the latest line, and distinct inodes with a link count of
    // 1 on both show no hard link remains between them.
    auto check = [&](const std::string& source, const std::string& copy, const std::string& before, std::size_t lines) {
        EXPECT_EQ(ReadFile(copy), before) << copy;
        struct stat ss {
        }, cs{};
        ASSERT_EQ(::stat(source.c_str(), &ss), 0);
        ASSERT_EQ(::stat(copy.c_str(), &cs), 0);
        EXPECT_NE(ss.st_ino, cs.st_ino) << copy;
        EXPECT_EQ(ss.st_nlink, 1u) << source;
        EXPECT_EQ(cs.st_nlink, 1u) << copy;
        EXPECT_EQ(ExiftoolHistory(source).size(), lines) << source;
        EXPECT_EQ(ExiftoolHistory(copy).size(), lines - 1) << copy;
    };
    std::vector<std::string> before;
    for (const std::string& n : names) before.push_back(ReadFile(src + "/" + n));
    auto r = RunCommand(KavioToolPath() + " files copy " + Quote(src + "/plain.jpg") + " " +
                        Quote(src + "/captioned.jpg") + " " + Quote(dest) + " --history 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    // After the first run each source has one line and each copy none.
    for (std::size_t i = 0; i < names.size(); ++i) check(src + "/" + names[i], dest + "/" + names[i], before[i], 1);

    // Into the source's own folder, where the line's new file is written too.
    before.clear();
    // The sources are read again because the first run added a line to each of them.
    for (const std::string& n : names) before.push_back(ReadFile(src + "/" + n));
    // With --numbered both copies are named from the first source's stem, so captioned.jpg becomes
    // plain002.jpg; each source now carries two lines and each copy one.
    r = RunCommand(KavioToolPath() + " files copy " + Quote(src + "/plain.jpg") + " " + Quote(src + "/captioned.jpg") +
                   " " + Quote(src) + " --numbered --history 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    check(src + "/plain.jpg", src + "/plain001.jpg", before[0], 2);
    check(src + "/captioned.jpg", src + "/plain002.jpg", before[1], 2);

    // No name holding ".kavio-" may be left in either folder once both runs end.
    for (const std::string& folder : {src, dest})
        for (const auto& e : std::filesystem::directory_iterator(folder))
            EXPECT_EQ(e.path().filename().string().find(".kavio-"), std::string::npos) << e.path();
}

// Every refusal exits 1 with a message before any file is touched.
TEST(ToolFiles, RefusalsChangeNothing) {
    TempTree t;
    const std::string src = t.Folder("src"), dest = t.Folder("dest");
    WriteFile(src + "/a.jpg", "picture a");
    WriteFile(src + "/b.jpg", "picture b");
    WriteFile(dest + "/b.jpg", "old b");
    // The hard link in another folder and the symlink alias to src both let a destination reach
    // the very file being copied through a different path.
    ASSERT_EQ(::link((src + "/a.jpg").c_str(), (t.Folder("linked") + "/a.jpg").c_str()), 0);
    std::filesystem::create_directory_symlink(src, t.Path("alias"));

    struct Row {
        std::string args;
        std::string message;
    };
    // Each row pairs the arguments of one run with a piece of text expected in its combined
    // output.
    const Row rows[] = {
        {"copy " + src + "/a.jpg " + src + "/b.jpg " + dest, "b.jpg already exists!"},
        {"move " + src + "/a.jpg " + src + "/b.jpg " + dest, "b.jpg already exists!"},
        {"copy " + src + "/a.jpg " + t.Path("alias") + " --replace", "Cannot copy to the original location"},
        {"move " + src + "/a.jpg " + t.Path("linked") + " --replace", "Cannot copy to the original location"},
        {"rename " + src + "/a.jpg b.jpg", "b.jpg already exists!"},
        {"copy " + src + "/missing.jpg " + dest, "not available"},
    };
    for (const Row& row : rows) {
        const auto r = RunCommand(KavioToolPath() + " files " + row.args + " 2>&1");
        EXPECT_EQ(r.status, 1) << row.args << "\n" << r.out;
        EXPECT_NE(r.out.find(row.message), std::string::npos) << row.args << "\n" << r.out;
    }
    // After every refusal the contents are unchanged, and the refused move did not bring a.jpg
    // into dest even though a.jpg is listed before the clashing b.jpg.
    EXPECT_EQ(ReadFile(src + "/a.jpg"), "picture a");
    EXPECT_EQ(ReadFile(src + "/b.jpg"), "picture b");
    EXPECT_EQ(ReadFile(dest + "/b.jpg"), "old b");
    EXPECT_FALSE(Exists(dest + "/a.jpg"));
}

TEST(ToolFiles, NumberedCopiesIntoTheOwnFolder) {
    TempTree t;
    const std::string src = t.Folder("src");
    WriteFile(src + "/a.jpg", "picture a");
    WriteFile(src + "/b.tif", "picture b");
    const auto r =
        RunCommand(KavioToolPath() + " files copy " + src + "/a.jpg " + src + "/b.tif " + src + " --numbered 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(src + "/a001.jpg"), "picture a");
    EXPECT_EQ(ReadFile(src + "/a002.tif"), "picture b");
}

TEST(ToolFiles, TrashKeepsOriginalPathsAndRestoresByteIdentical) {
    // trash-restore is the oracle for restoring, so without it the test is skipped rather than
    // failed.
    if (RunCommand("command -v trash-restore").status != 0) GTEST_SKIP() << "trash-cli is not installed";
    TempTree t;
    const std::string data = t.Folder("data"), pics = t.Folder("pics");
    // The length 18 is given so the embedded NUL is kept: 2 marker bytes, 9 for " picture ", 1 NUL
    // and 6 for " bytes".
    const std::vector<std::pair<std::string, std::string>> files{
        {"p.jpg", std::string("\xFF\xD8 picture \0 bytes", 18)},
        {"p.txt", "notes"},
        {"._p.jpg", platform::SerialiseAppleDouble({{2, "fork"}})},
    };
    for (const auto& [name, bytes] : files) WriteFile(pics + "/" + name, bytes);
    // XDG_DATA_HOME points the home Trash into the temporary tree, so the info and files folders
    // under data/Trash are the ones inspected.
    const std::string env = "XDG_DATA_HOME=" + Quote(data) + " ";

    const auto r = RunCommand(env + KavioToolPath() + " files trash " + pics + "/p.jpg --companions .txt 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    for (const auto& [name, bytes] : files) {
        EXPECT_FALSE(Exists(pics + "/" + name)) << name;
        const std::string info = ReadFile(data + "/Trash/info/" + name + ".trashinfo");
        // Each info file is named after the trashed name plus ".trashinfo", and its Path= line
        // must hold the full original path ending in a newline.
        EXPECT_NE(info.find("Path=" + pics + "/" + name + "\n"), std::string::npos) << info;
    }
    for (std::size_t i = 0; i < files.size(); ++i)
        RunCommand("cd " + Quote(pics) + " && echo 0 | " + env + "trash-restore " + Quote(pics) + " >/dev/null 2>&1");
    for (const auto& [name, bytes] : files) EXPECT_EQ(ReadFile(pics + "/" + name), bytes) << name;
}

// Files go to the Trash several at once: pictures of the same name from many
// folders must each get an info file of their own naming their own path.
TEST(ToolFiles, TrashOfManySameNamesKeepsEveryOriginalPath) {
    TempTree t;
    const std::string data = t.Folder("data");
    std::string args;
    std::set<std::string> expected;
    // Forty folders each hold p.jpg and p.txt, giving eighty items that share only two names, so
    // the Trash must give them distinct names.
    for (int i = 0; i < 40; ++i) {
        const std::string folder = t.Folder("f" + std::to_string(i));
        WriteFile(folder + "/p.jpg", "picture " + std::to_string(i));
        WriteFile(folder + "/p.txt", "notes");
        args += " " + folder + "/p.jpg";
        expected.insert(folder + "/p.jpg");
        expected.insert(folder + "/p.txt");
    }
    const auto r = RunCommand("XDG_DATA_HOME=" + Quote(data) + " " + KavioToolPath() + " files trash" + args +
                              " --companions .txt 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    std::set<std::string> paths;
    for (const auto& e : std::filesystem::directory_iterator(data + "/Trash/info")) {
        const std::string info = ReadFile(e.path().string());
        const std::size_t at = info.find("Path=");
        ASSERT_NE(at, std::string::npos) << info;
        // The path is the text after the five characters of "Path=" up to the next newline.
        const std::string path = info.substr(at + 5, info.find('\n', at) - at - 5);
        // A false second member from insert means two info files name the same original path.
        EXPECT_TRUE(paths.insert(path).second) << path;
        // The trashed file beside its info file is the one the info names.
        const std::string stem = e.path().stem().string();
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".jpg") == 0) {
            EXPECT_EQ(ReadFile(data + "/Trash/files/" + stem),
                      "picture " + path.substr(path.find("/f") + 2, path.rfind('/') - path.find("/f") - 2));
        }
    }
    // Every file written appears exactly once among the info files.
    EXPECT_EQ(paths, expected);
}

// A volume without a Trash (GIO keeps none on system mounts such as /dev/shm)
// gets its own answer, and the file stays.
TEST(ToolFiles, NoTrashOnTheVolumeDeletesNothing) {
    std::string folder = "/dev/shm/kavio-fileops-XXXXXX";
    // mkdtemp fills in the trailing XXXXXX in place, which is why the string's own buffer is
    // passed.
    if (::access("/dev/shm", W_OK) != 0 || ::mkdtemp(folder.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
    WriteFile(folder + "/a.jpg", "picture");
    const auto r = testing::RunCommand(KavioToolPath() + " files trash " + folder + "/a.jpg 2>&1");
    // Whether the file stayed is recorded before the folder is removed, so cleanup runs whatever
    // the outcome.
    const bool kept = Exists(folder + "/a.jpg");
    std::filesystem::remove_all(folder);
    // A successful trash means this system keeps a Trash on /dev/shm, leaving nothing to check.
    if (r.status == 0) GTEST_SKIP() << "GIO keeps a Trash on /dev/shm here";
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("this volume has no Trash"), std::string::npos) << r.out;
    EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace kavio::fileops
