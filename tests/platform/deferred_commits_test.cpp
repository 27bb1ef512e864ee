// Replacements that share one sync: the targets keep their old content until
// the batch finishes, then carry the new content with the times and user
// attributes the target had at that moment; the folder's times stay.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/file_times.h"

namespace kavio::platform {
namespace {

std::string Read(const std::string& path) {
    std::string out;
    ReadWholeFile(path, out);
    return out;
}

TEST(DeferredCommits, TargetsChangeOnlyAtFinishAndKeepTheirTimes) {
    char tmpl[] = "/tmp/kavio-deferred-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string a = dir + "/a.jpg", b = dir + "/b.jpg";
    ASSERT_TRUE(ReplaceFileContents(a, "old a"));
    ASSERT_TRUE(ReplaceFileContents(b, "old b"));
    ::setxattr(a.c_str(), "user.kind", "pic", 3, 0);
    FileTimes old_times;
    old_times.modify = {1200000000, 0};
    old_times.access = old_times.modify;
    ASSERT_TRUE(SetFileTimes(a, old_times));
    FileTimes folder_before;
    ASSERT_TRUE(SetFileTimes(dir, old_times));
    ASSERT_TRUE(GetFileTimes(dir, folder_before));

    DeferredCommits batch;
    std::thread worker([&] {
        DeferredCommits::Scope scope(batch);
        EXPECT_TRUE(ReplaceFileContents(a, "new a"));
        EXPECT_TRUE(ReplaceFileContents(b, "new b"));
    });
    worker.join();
    // Outside a scope a commit is its own.
    ASSERT_TRUE(ReplaceFileContents(dir + "/c.txt", "c"));
    EXPECT_EQ(Read(a), "old a");
    EXPECT_EQ(Read(b), "old b");
    SetFileTimes(dir, old_times);

    EXPECT_TRUE(batch.Finish().empty());
    EXPECT_EQ(Read(a), "new a");
    EXPECT_EQ(Read(b), "new b");
    struct stat st {};
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    char value[8] = {};
    EXPECT_EQ(::getxattr(a.c_str(), "user.kind", value, sizeof value), 3);
    FileTimes folder_after;
    ASSERT_TRUE(GetFileTimes(dir, folder_after));
    EXPECT_EQ(folder_after.modify.tv_sec, folder_before.modify.tv_sec);
    // No temporary file is left behind.
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 3);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kavio::platform
