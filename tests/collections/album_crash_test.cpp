// An album save killed at any moment leaves the album as it was before the
// save or as it is after it: every list reads whole and names one of the two
// member sets, and the albums folder still loads.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "collections/albums.h"
#include "collections_test_util.h"
#include "search/index_list.h"
#include "support/run_command.h"

extern char** environ;

namespace kavio::collections {
namespace {

using kavio::testing::KavioToolPath;
using kavio::testing::TempFolder;
using kavio::testing::WriteFile;

std::set<std::string> ListPaths(const std::string& path, bool* whole) {
    search::PathList list;
    *whole = list.Load(path) && !list.partial();
    std::set<std::string> out;
    for (const search::PathItem& item : list.items()) out.insert(item.Path());
    return out;
}

// Runs the tool and kills it after delay_us; true when it finished first.
bool RunAndKill(const std::vector<std::string>& args, long delay_us) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(delay_us);
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        timespec ts{0, 200000};
        ::nanosleep(&ts, nullptr);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(AlbumCrash, AKillDuringASaveLeavesTheOldOrTheNewAlbum) {
    TempFolder dir;
    const int kFiles = 1200, kBatch = 60;
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "pics/picture-with-a-longer-name-%05d.jpg", i);
        files.push_back(dir / name);
        WriteFile(files.back(), "x");
    }
    const std::string albums = dir / "Albums";
    std::filesystem::create_directories(albums);
    const std::string tool = KavioToolPath();
    ASSERT_EQ(kavio::testing::RunCommand(tool + " album --albums " + albums + " create Story").status, 0);
    auto add_args = [&](int batch) {
        std::vector<std::string> a = {tool, "album", "--albums", albums, "add", "Story"};
        for (int i = batch * kBatch; i < (batch + 1) * kBatch && i < kFiles; ++i) a.push_back(files[std::size_t(i)]);
        return a;
    };
    ASSERT_TRUE(RunAndKill(add_args(0), 60'000'000));
    std::set<std::string> before;
    for (int i = 0; i < kBatch; ++i) before.insert(files[std::size_t(i)]);
    int killed = 0, finished = 0;
    long whole_us = 300'000;
    const int kRounds = kFiles / kBatch - 1;
    for (int round = 1; round <= kRounds; ++round) {
        std::set<std::string> after = before;
        for (int i = round * kBatch; i < (round + 1) * kBatch; ++i) after.insert(files[std::size_t(i)]);
        // Every other add runs to its end and times the next kill: somewhere
        // between a tenth and nine tenths of the way, as the rounds go.
        const auto t0 = std::chrono::steady_clock::now();
        const bool whole_run = round % 2 == 0;
        if (RunAndKill(add_args(round), whole_run ? 60'000'000 : whole_us * (round % 9 + 1) / 10)) ++finished;
        else ++killed;
        if (whole_run)
            whole_us = long(
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
        AlbumStore store(albums);
        ASSERT_TRUE(store.LoadAlbums()) << store.error();
        const int index = store.Find("Story");
        ASSERT_GE(index, 0);
        ASSERT_EQ(store.albums().size(), 2u);  // the default album and ours, no stray entries
        bool whole = false;
        const std::set<std::string> by_name = ListPaths(store.ListPath(index, false), &whole);
        ASSERT_TRUE(whole) << "round " << round;
        ASSERT_TRUE(by_name == before || by_name == after) << "round " << round << ": " << by_name.size();
        const std::set<std::string> by_time = ListPaths(store.ListPath(index, true), &whole);
        ASSERT_TRUE(whole) << "round " << round;
        ASSERT_TRUE(by_time == before || by_time == after) << "round " << round << ": " << by_time.size();
        search::PathList members;
        ASSERT_TRUE(store.LoadMembers(index, members)) << store.error();
        before = by_name;
    }
    // Both kinds of ending happened, or the test proved nothing.
    EXPECT_GT(killed, 0);
    EXPECT_GT(finished, 0);
    std::printf("album saves: %d killed, %d finished\n", killed, finished);
}

// The state a kill between the name list and the time list leaves: the next
// load brings the time list and the count up to the name list.
TEST(AlbumCrash, ALoadSettlesListsLeftBehindByAKilledSave) {
    TempFolder dir;
    const std::string albums = dir / "Albums";
    std::filesystem::create_directories(albums);
    for (const char* f : {"a.jpg", "b.jpg", "c.jpg"}) WriteFile(dir / f, "x");
    AlbumStore store(albums);
    ASSERT_TRUE(store.LoadAlbums());
    ASSERT_TRUE(store.NewAlbum("Story"));
    int index = store.Find("Story");
    ASSERT_TRUE(store.AddToAlbum(index, {{dir / "a.jpg", 0}}));
    search::PathList by_name;
    ASSERT_TRUE(store.LoadMembers(index, by_name));
    by_name.Add(dir / "b.jpg", 1, 0);
    by_name.Add(dir / "c.jpg", 2, 0);
    by_name.Sort(search::kPathListByName);
    ASSERT_TRUE(by_name.Save(store.ListPath(index, false)));  // the save stops here

    AlbumStore again(albums);
    ASSERT_TRUE(again.LoadAlbums());
    index = again.Find("Story");
    EXPECT_EQ(again.albums()[std::size_t(index)].count, 3);
    bool whole = false;
    EXPECT_EQ(ListPaths(again.ListPath(index, true), &whole),
              (std::set<std::string>{dir / "a.jpg", dir / "b.jpg", dir / "c.jpg"}));
    EXPECT_TRUE(whole);
}

}  // namespace
}  // namespace kavio::collections
