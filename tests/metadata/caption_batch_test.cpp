// Batched caption saves: every file's staged bytes are synced before any
// commit is written, the whole batch costs two sync passes, and what the files
// hold afterwards equals one save at a time.
#include "metadata/caption_batch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <map>

#include "fixtures.h"
#include "metadata/caption_file.h"
#include "platform/file_times.h"

namespace {

using namespace kavio::metadata;
using kavio::testing::EncodeJpeg;
using kavio::testing::TempFolder;

IptcRecord Titled(const std::string& title) {
    IptcRecord r;
    IptcSetField(r, 5, title);
    IptcSetField(r, 120, "Caption of " + title);
    return r;
}

TEST(CaptionBatch, StagesEverythingThenCommitsWithTwoSyncPasses) {
    TempFolder dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) {
        paths.push_back(dir.Write("p" + std::to_string(i) + ".jpg", EncodeJpeg()));
        ASSERT_TRUE(TextSave(paths.back(), Titled("old"), {}, nullptr));  // gives each file its room
    }
    std::map<std::string, kavio::platform::FileTimes> times;
    for (const std::string& p : paths) ASSERT_TRUE(kavio::platform::GetFileTimes(p, times[p]));
    const std::string before = TempFolder::Read(paths[0]);

    CaptionSaveBatch batch;
    std::vector<std::pair<std::string, std::string>> events;  // (event, path)
    batch.trace = [&](const char* event, const std::string& path, std::uint64_t) { events.emplace_back(event, path); };
    TextSaveOptions options;
    options.batch = &batch;
    for (std::size_t i = 0; i < paths.size(); ++i)
        ASSERT_TRUE(TextSave(paths[i], Titled("new " + std::to_string(i)), options, nullptr));
    EXPECT_TRUE(batch.Pending(paths[0]));
    EXPECT_EQ(TempFolder::Read(paths[0]), before) << "nothing is written before the flush";
    EXPECT_EQ(batch.Flush(), 0u);
    EXPECT_EQ(batch.saved(), paths.size());

    // Per file: its first write (the stage) and its second (the commit) have a sync between them.
    std::size_t syncs = 0;
    std::map<std::string, std::vector<std::size_t>> syncs_before_write;
    for (const auto& [event, path] : events) {
        if (event == std::string("sync")) ++syncs;
        else syncs_before_write[path].push_back(syncs);
    }
    EXPECT_EQ(syncs, 2u) << "one pass after the stages, one after the commits";
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        const std::vector<std::size_t>& seen = syncs_before_write[p];
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen[0], 0u);
        EXPECT_EQ(seen[1], 1u);
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        IptcRecord r;
        ASSERT_TRUE(ReadCaption(paths[i], r));
        EXPECT_EQ(IptcGetField(r, 5), "new " + std::to_string(i));
        kavio::platform::FileTimes now;
        ASSERT_TRUE(kavio::platform::GetFileTimes(paths[i], now));
        EXPECT_EQ(now.modify.tv_sec, times[paths[i]].modify.tv_sec) << "a caption save keeps the file's time";
        EXPECT_EQ(now.modify.tv_nsec, times[paths[i]].modify.tv_nsec);
    }
}

// A disk that cannot make one file's staged bytes durable: that file gets no
// commit, keeps its old caption and is reported; the others are saved.
TEST(CaptionBatch, AFileWhoseDataCannotBeSyncedKeepsItsCaptionAndIsReported) {
    TempFolder dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        paths.push_back(dir.Write("p" + std::to_string(i) + ".jpg", EncodeJpeg()));
        ASSERT_TRUE(TextSave(paths.back(), Titled("old"), {}, nullptr));
    }
    const std::string bad = paths[2];
    CaptionSaveBatch batch;
    batch.sync_file = [&](const std::string& path, int fd) { return path == bad ? EIO : ::fdatasync(fd); };
    TextSaveOptions options;
    options.batch = &batch;
    for (const std::string& p : paths) ASSERT_TRUE(TextSave(p, Titled("new"), options, nullptr));
    EXPECT_EQ(batch.Flush(), 1u);
    ASSERT_EQ(batch.failures().size(), 1u);
    EXPECT_EQ(batch.failures()[0].path, bad);
    EXPECT_EQ(batch.failures()[0].error.code, kavio::ErrorCode::kWrite);
    EXPECT_EQ(batch.saved(), paths.size() - 1);
    // The staged bytes lie in the caption's spare room; without its commit the file reads as before.
    for (const std::string& p : paths) {
        IptcRecord r;
        ASSERT_TRUE(ReadCaption(p, r));
        EXPECT_EQ(IptcGetField(r, 5), p == bad ? "old" : "new") << p;
    }
}

TEST(CaptionBatch, AFileSavedTwiceAndTheSameBytesAsSingleSaves) {
    TempFolder dir;
    const std::string a = dir.Write("a.jpg", EncodeJpeg());
    const std::string b = dir.Write("b.jpg", EncodeJpeg());
    for (const std::string& p : {a, b}) ASSERT_TRUE(TextSave(p, Titled("old"), {}, nullptr));
    {
        CaptionSaveBatch batch;
        TextSaveOptions options;
        options.batch = &batch;
        ASSERT_TRUE(TextSave(a, Titled("first"), options, nullptr));
        // The second save of a reads the file: the first save must be in it by then.
        ASSERT_TRUE(TextSave(a, Titled("second"), options, nullptr));
        EXPECT_EQ(batch.saved(), 1u);
    }  // the rest is written when the batch goes
    ASSERT_TRUE(TextSave(b, Titled("first"), {}, nullptr));
    ASSERT_TRUE(TextSave(b, Titled("second"), {}, nullptr));
    EXPECT_EQ(TempFolder::Read(a), TempFolder::Read(b));
}

}  // namespace
