/*
 * Exercises IniStore, which reads INI files into memory, looks up sections and keys
 * case-insensitively and writes changes only when FlushIniFile runs. Sets, deletions and seeding
 * change the in-memory copy of a path; the flush rewrites each changed file, creating missing
 * folders, keeping the file mode and leaving no temporary file. A file that exists but cannot be
 * read is never written over and yields one warning, while a missing file starts empty. An
 * optional cache keeps recently released files so repeat lookups skip the disk.
 */
#include "core/ini_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "platform/atomic_file.h"

namespace fs = std::filesystem;
using kavio::core::IniStore;

namespace {

class IniStoreTest : public ::testing::Test {
protected:
    // The process id and test name in the folder name keep runs and tests apart; leftovers from an
    // earlier run are removed first.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kavio-ini-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = (dir_ / name).string();
        // Binary mode keeps CR and LF bytes exactly as given, which the parsing rows depend on.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string Read(const std::string& path) {
        std::string bytes;
        // Reading through the platform call shows the bytes on disk, not a store's copy.
        kavio::platform::ReadWholeFile(path, bytes);
        return bytes;
    }

    fs::path dir_;
};

TEST_F(IniStoreTest, ParsesLinesAsTheFileHoldsThem) {
    struct Case {
        const char* input;
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"[Main]\r\nKey = value  \r\n", "main", "KEY", "value"},  // case-insensitive, blanks cut
        {"[S]\nA=b=c\n", "S", "A", "b=c"},                        // second '=' belongs to the value
        {"[S]\nA=\n", "S", "A", ""},                              // empty value kept
        {"A=1\n[S]\nB=2", "S", "A", "<none>"},                    // keys before any section are never found
        {"[S]\nA=1\n[S]\nA=2\n", "S", "A", "1"},                  // the first section of a name wins
        {"[S] trailing\n  \t A\t=\t x y \t\n", "S", "A", "x y"},
        {"[S]\rA=1\rB=2", "S", "B", "2"},  // CR alone ends lines, no final line end
    };
    // A fresh store per row keeps any row from seeing another row's file.
    for (const Case& c : cases) {
        IniStore store;
        std::string path = Write("t.ini", c.input);
        EXPECT_EQ(store.IniGetString(c.section, c.key, "<none>", path), c.expected) << c.input;
    }
}

TEST_F(IniStoreTest, SetKeepsCommentsRawLinesAndPutsNewKeysUnderTheHeader) {
    std::string path = Write("t.ini", "; note\r\n[S]\r\n\r\nold=1\r\nraw line\r\n[T]\r\nx=y\r\n");
    IniStore store;
    // s matches [S] regardless of case; the new key goes right under that header and the blank
    // line after it is gone, while the unknown section U is appended at the end.
    ASSERT_TRUE(store.IniSetString("s", "new", "2", path));
    ASSERT_TRUE(store.IniSetString("U", "k", "v", path));
    ASSERT_TRUE(store.FlushIniFile());
    EXPECT_EQ(Read(path), "; note\r\n[S]\r\nnew=2\r\nold=1\r\nraw line\r\n[T]\r\nx=y\r\n[U]\r\nk=v\r\n");
}

TEST_F(IniStoreTest, DeletionLeavesCommentsAndIsIdempotent) {
    std::string path = Write("t.ini", "[S]\r\na=1\r\nb=2\r\n;c\r\n[T]\r\nz=9\r\n");
    IniStore store;
    // A deleted key becomes a ;- comment that keeps its name and value with spaces around =, so it
    // stays visible but no longer counts.
    store.IniDeleteKey("S", "a", path);
    ASSERT_TRUE(store.FlushIniFile());
    std::string once = Read(path);
    EXPECT_EQ(once, "[S]\r\n;- a = 1\r\nb=2\r\n;c\r\n[T]\r\nz=9\r\n");
    // Deleting the already commented key again leaves the file byte for byte the same.
    store.IniDeleteKey("S", "a", path);
    store.FlushIniFile();
    EXPECT_EQ(Read(path), once);
    // Deleting a section comments out its header and each of its keys the same way.
    store.IniDeleteSection("T", path);
    store.FlushIniFile();
    EXPECT_EQ(Read(path), "[S]\r\n;- a = 1\r\nb=2\r\n;c\r\n;- [T]\r\n;- z = 9\r\n");
}

TEST_F(IniStoreTest, TextValuesStoreLineBreaksAsBackslashes) {
    std::string path = (dir_ / "t.ini").string();
    IniStore store;
    // Each line-end character becomes one backslash, so CR LF turns into two; IniGetText reads
    // each backslash back as one line break, giving two breaks after a.
    store.IniSetText("S", "k", "a\r\nb\nc", path);
    EXPECT_EQ(store.IniGetString("S", "k", "", path), "a\\\\b\\c");
    EXPECT_EQ(store.IniGetText("S", "k", "", path), "a\n\nb\nc");
}

TEST_F(IniStoreTest, GetOrSeedWritesTheDefaultForMissingAndEmptyKeys) {
    std::string path = Write("t.ini", "[S]\r\nempty=\r\nset=mine\r\n");
    IniStore store;
    // An empty value counts as missing, so only the non-empty value wins over the default.
    EXPECT_EQ(store.IniGetOrSeed("S", "empty", "d1", path), "d1");
    EXPECT_EQ(store.IniGetOrSeed("S", "missing", "d2", path), "d2");
    EXPECT_EQ(store.IniGetOrSeed("S", "set", "d3", path), "mine");
    ASSERT_TRUE(store.FlushIniFile());
    IniStore fresh;
    EXPECT_EQ(fresh.IniGetString("S", "empty", "", path), "d1");
    EXPECT_EQ(fresh.IniGetString("S", "missing", "", path), "d2");
    // A second seeding pass changes nothing on disk.
    std::string before = Read(path);
    // An unchanged inode along with unchanged bytes shows the flush did not replace the file.
    struct stat st1 {};
    ::stat(path.c_str(), &st1);
    fresh.IniGetOrSeed("S", "missing", "d2", path);
    fresh.FlushIniFile();
    struct stat st2 {};
    ::stat(path.c_str(), &st2);
    EXPECT_EQ(Read(path), before);
    EXPECT_EQ(st1.st_ino, st2.st_ino);  // not rewritten
}

TEST_F(IniStoreTest, CacheKeepsFifteenMostRecentlyReleasedFiles) {
    IniStore store;
    store.IniCacheEnable(true);
    std::vector<std::string> paths;
    // Seventeen files against kCacheSize entries force the two released first out of the cache.
    for (int i = 0; i < 17; ++i) paths.push_back(Write("f" + std::to_string(i) + ".ini", "[S]\nk=v\n"));
    for (const auto& p : paths) store.IniGetString("S", "k", "", p);
    store.FlushIniFile();
    EXPECT_EQ(store.CachedCount(), IniStore::kCacheSize);
    // FilesRead counts reads from disk, so an unchanged count means the lookups were answered from
    // the cache.
    unsigned reads = store.FilesRead();
    store.IniGetString("S", "k", "", paths[16]);  // cached: no read
    store.IniGetString("S", "k", "", paths[2]);   // cached
    EXPECT_EQ(store.FilesRead(), reads);
    // paths[0] was released first, so looking it up reads the disk once more.
    store.IniGetString("S", "k", "", paths[0]);  // pushed out by the 16th and 17th
    EXPECT_EQ(store.FilesRead(), reads + 1);
}

TEST_F(IniStoreTest, FlushCreatesMissingFoldersAndReportsFailure) {
    std::string nested = (dir_ / "a" / "b" / "t.ini").string();
    IniStore store;
    store.IniSetString("S", "k", "v", nested);
    EXPECT_TRUE(store.FlushIniFile());
    EXPECT_EQ(Read(nested), "[S]\r\nk=v\r\n");

    // Only a non-root run can see the failure on a read-only folder; WriteFailures counts it.
    if (::geteuid() != 0) {  // root ignores folder permissions
        fs::create_directories(dir_ / "locked");
        fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        store.IniSetString("S", "k", "v", (dir_ / "locked" / "t.ini").string());
        EXPECT_FALSE(store.FlushIniFile());
        EXPECT_EQ(store.WriteFailures(), 1u);
        fs::permissions(dir_ / "locked", fs::perms::owner_all);
    }
    // A path below a regular file can never be created, whoever runs the test.
    Write("plain", "x");
    // A regular file named plain sits where a folder would have to be, so the flush fails and
    // creates nothing.
    store.IniSetString("S", "k", "v", (dir_ / "plain" / "t.ini").string());
    EXPECT_FALSE(store.FlushIniFile());
    EXPECT_FALSE(fs::exists(dir_ / "plain" / "t.ini"));
}

TEST_F(IniStoreTest, FlushKeepsTheFileModeAndLeavesNoTemporaryFiles) {
    // A mode set by hand shows the flush carries the old file's mode over to the new one.
    std::string path = Write("t.ini", "[S]\r\nk=1\r\n");
    ::chmod(path.c_str(), 0640);
    IniStore store;
    store.IniSetString("S", "k", "2", path);
    ASSERT_TRUE(store.FlushIniFile());
    struct stat st {};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Only t.ini remains in the folder, so no temporary file is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(IniStoreTest, HostileBytesLoadWithoutCrashing) {
    std::string binary;
    // 131 is odd, so over 256 steps the pattern takes every byte value, NUL and line ends
    // included.
    for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 131) & 0xFF);
    std::string noLineEnds = "[S]k=" + std::string(200000, 'x');
    // The explicit length 9 keeps the embedded NULs in the last string.
    for (const std::string& bytes :
         {binary, noLineEnds, std::string("[\n[]\n=\n;\n]="), std::string("\0\0[S]\0=\0", 9)}) {
        std::string path = Write("t.ini", bytes);
        IniStore store;
        store.IniGetString("S", "k", "", path);
        store.IniListSections(path);
        store.FlushIniFile();
        // Only reads happened, so the flush writes nothing and the bytes stay as they were.
        EXPECT_EQ(Read(path), bytes);  // reading never rewrites
    }
}

TEST_F(IniStoreTest, AFileThatExistsButCannotBeReadIsNeverWrittenOver) {
    // Each row makes the file present but unreadable in one way; a set and a
    // flush must leave it exactly as it was, and the store says so once.
    struct Case {
        const char* name;
        bool needs_non_root;
        std::function<std::string()> make;
        std::function<bool(const std::string&)> unchanged;
    };
    // Anything that is not a regular file counts as size 0, so the check never asks a FIFO for a
    // size.
    const auto size_of = [](const std::string& p) { return fs::is_regular_file(p) ? fs::file_size(p) : 0u; };
    const std::uintmax_t big = IniStore::kMaxFileBytes + (1u << 20);
    Case cases[] = {
        {"over the size limit", false,
         [&] {
             std::string p = Write("KAVIO.INI", "[S]\r\nk=1\r\n");
             // resize_file extends the file with a hole, so being over kMaxFileBytes costs no disk
             // space.
             fs::resize_file(p, big);  // sparse: cheap to make
             return p;
         },
         [&](const std::string& p) { return size_of(p) == big; }},
        {"no permission", true,
         [&] {
             std::string p = Write("KAVIO.INI", "[S]\r\nk=1\r\n");
             fs::permissions(p, fs::perms::none);
             return p;
         },
         [&](const std::string& p) {
             // Permissions are restored first so the contents can be compared.
             fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
             return Read(p) == "[S]\r\nk=1\r\n";
         }},
        {"a FIFO in its place", false,
         [&] {
             std::string p = (dir_ / "KAVIO.INI").string();
             ::mkfifo(p.c_str(), 0600);
             return p;
         },
         [&](const std::string& p) { return fs::is_fifo(p); }},
    };
    for (Case& c : cases) {
        // Root can read a file without permissions, so that row is skipped for root.
        if (c.needs_non_root && ::geteuid() == 0) continue;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const std::string path = c.make();
        IniStore store;
        // The unreadable file acts as empty for lookups, so the default comes back, but seeding it
        // must not write.
        EXPECT_EQ(store.IniGetOrSeed("S", "k", "default", path), "default") << c.name;
        store.IniSetString("S", "other", "x", path);
        EXPECT_FALSE(store.FlushIniFile()) << c.name;
        store.IniSetString("S", "again", "y", path);
        store.FlushIniFile();
        EXPECT_TRUE(c.unchanged(path)) << c.name;
        const std::vector<kavio::Error> warnings = store.TakeWarnings();
        // Two failed flushes on one path give exactly one warning naming it, and TakeWarnings
        // empties the list.
        ASSERT_EQ(warnings.size(), 1u) << c.name;
        EXPECT_EQ(warnings[0].path, path);
        EXPECT_TRUE(store.TakeWarnings().empty());
    }
    // A missing file still starts empty and is created by the next flush.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string fresh = (dir_ / "KAVIO.INI").string();
    IniStore store;
    // A file that is missing, unlike one that cannot be read, is created by the flush without a
    // warning.
    store.IniSetString("S", "k", "v", fresh);
    EXPECT_TRUE(store.FlushIniFile());
    EXPECT_EQ(Read(fresh), "[S]\r\nk=v\r\n");
    EXPECT_TRUE(store.TakeWarnings().empty());
}

}  // namespace
