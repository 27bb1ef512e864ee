// The thumbnail and preview cache over real JPEGs the tests encode themselves.
#include "thumbcache/thumbnail_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "browse/browser.h"
#include "browse/file_helpers.h"
#include "core/configuration.h"
#include "imaging/jpeg_codec.h"
#include "imaging/open_image.h"
#include "metadata/appended_blocks.h"
#include "metadata/caption_file.h"
#include "metadata/iptc_record.h"
#include "metadata/mac_resources.h"
#include "platform/atomic_file.h"
#include "platform/drive_type.h"
#include "platform/file_times.h"
#include "platform/mac_fork.h"
#include "thumbcache/store_journal.h"

namespace kavio::thumbcache {
namespace {

namespace fs = std::filesystem;

// A JPEG of noisy pixels (noise does not compress, so size follows the pixel count).
std::string NoiseJpeg(int w, int h, unsigned seed, int quality = 92) {
    // Every byte, row padding included, comes from a generator seeded with seed, so the same
    // arguments always give the same file. RowStride gives the padded row length for three
    // channels. A failed encode is reported through EXPECT and the test goes on with out as the
    // encoder left it.
    std::mt19937 rng(seed);
    const std::size_t stride = imaging::RowStride(w, 3);
    std::vector<std::uint8_t> rows(stride * std::size_t(h));
    for (auto& b : rows) b = std::uint8_t(rng());
    std::string out;
    EXPECT_TRUE(imaging::EncodeJpeg(rows.data(), w, h, 3, 300, quality, {}, &out));
    return out;
}

// A failed read is reported as a test failure, and the string is returned as ReadWholeFile left
// it.
std::string ReadAll(const std::string& path) {
    std::string s;
    EXPECT_TRUE(platform::ReadWholeFile(path, s));
    return s;
}

// The store journal lives under the user's cache folder; the tests (and the
// tools they start) get one of their own.
class JournalHome : public ::testing::Environment {
public:
    // Runs once before any test. XDG_CACHE_HOME points at a fresh folder, so the store journal and
    // any kavio-tool started by a test fall under it. The overwrite flag 1 replaces any value the
    // user had set.
    void SetUp() override {
        char tmpl[] = "/tmp/kvtest-journal-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        ::setenv("XDG_CACHE_HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(home_, ec);
    }

private:
    std::string home_;
};
// Registering during static initialisation makes gtest run this environment around all tests.
// gtest owns the object from then on.
[[maybe_unused]] ::testing::Environment* const kJournalHome = ::testing::AddGlobalTestEnvironment(new JournalHome);

class CacheTest : public ::testing::Test {
protected:
    // Each test gets its own tree: pictures for sources, Thumbnails for cache entries and Previews
    // for preview entries, all removed in TearDown. cache_ is built with the fixture, so its
    // folders are set here, before any test uses it.
    void SetUp() override {
        char tmpl[] = "/tmp/kvtest-thumbs-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        pictures_ = dir_ + "/pictures";
        cache_root_ = dir_ + "/Thumbnails";
        ASSERT_TRUE(platform::MakeFolders(pictures_));
        cache_.settings.thumbnail_folder = cache_root_;
        cache_.settings.preview_folder = dir_ + "/Previews";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A picture with a fixed stamp, in pictures_ unless rel says otherwise.
    std::string Picture(const std::string& name, const std::string& bytes, FileStamp stamp = 1500000000) {
        const std::string p = pictures_ + "/" + name;
        EXPECT_TRUE(platform::ReplaceFileContents(p, bytes, {.create_folders = true}));
        EXPECT_TRUE(platform::SetFileStamp(p, stamp));
        return p;
    }
    // With cached true the entry gets the cache path the picture maps to under cache_root_. With
    // false no cache entry path is set, so no cache entry is offered to the load.
    browse::ImageListEntry Entry(const std::string& path, bool cached) {
        browse::ImageListEntry e = browse::MakeEntry(path, platform::FileStampOf(path));
        if (cached) e.thumb_cache_path = CacheEntryPath(cache_root_, path);
        return e;
    }

    std::string dir_, pictures_, cache_root_;
    imaging::ImagingEngine engine_;
    ThumbnailCache cache_{engine_};
};

// The folder's absolute path is put under the root with repeated and trailing slashes folded away
// and '..' steps resolved, never above the root. For example, /a/b/../../../etc climbs past / and
// stays there, giving /R/etc.
TEST(MapToCacheFolder, MapsAbsoluteFoldersUnderTheRoot) {
    struct Case {
        const char* root;
        const char* folder;
        const char* mapped;
    } cases[] = {
        {"/R", "/media/cd/Photos", "/R/media/cd/Photos"},
        {"/R/", "/media/cd/Photos/", "/R/media/cd/Photos"},
        {"/R", "//server//share/x", "/R/server/share/x"},
        {"/R", "/a/b/../../../etc", "/R/etc"},  // never climbs out of the root
        {"/R", "/", "/R"},
    };
    for (const Case& c : cases) EXPECT_EQ(MapToCacheFolder(c.root, c.folder, false), c.mapped) << c.folder;
    EXPECT_EQ(CacheEntryPath("/R", "/media/cd/a.jpg"), "/R/media/cd/a.jpg");
}

// Each entry kind must decode back to the same kind, type, picture bytes, caption and settings.
// The sound case carries no picture bytes at all.
TEST(CacheEntryFile, EachFormRoundTrips) {
    metadata::EditSettings s;
    s.width = 4000;
    s.height = 3000;
    s.channels = 3;
    s.resolution_milli = 240000;
    s.rotation_centi = 9000;
    const std::string jpeg = NoiseJpeg(16, 8, 1);
    const std::uint8_t gray[4 * 2] = {1, 2, 3, 0, 4, 5, 6, 0};
    struct Case {
        EntryKind kind;
        core::FileType type;
        std::string picture;
        std::string caption;
    } cases[] = {
        {EntryKind::Jpeg, 0, jpeg, ""},
        {EntryKind::StoredBlock, core::MakeFileType("8BIM"), jpeg, std::string("\x1C\x02\x78\x00\x02hi", 7)},
        {EntryKind::RawBitmap, 0, EncodeRawBitmap(gray, 3, 2, 1), ""},
        {EntryKind::Sound, 0, "", ""},
    };
    for (const Case& c : cases) {
        CacheEntry in{c.kind, c.type, c.picture, c.caption, s};
        const std::string bytes = EncodeCacheEntry(in);
        CacheEntry out;
        ASSERT_TRUE(DecodeCacheEntry(bytes, out)) << int(c.kind);
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.type, c.type);
        EXPECT_EQ(out.picture, c.picture);
        EXPECT_EQ(out.caption, c.caption);
        ASSERT_TRUE(out.settings.has_value());
        EXPECT_EQ(out.settings->width, 4000);
        EXPECT_EQ(out.settings->rotation_centi, 9000);
    }
    // The stored type is reported from the entry alone.
    EXPECT_EQ(EncodeCacheEntry({EntryKind::StoredBlock, core::MakeFileType("8BIM"), jpeg, "", s}).substr(0, 8),
              "XTYP8BIM");

    // A bitmap whose last pixels read like an empty block footer (type 3,
    // length 10, magic) is still taken whole: its length field decides.
    const std::uint8_t tricky[12] = {9, 9, 0x00, 0x03, 0, 0, 0, 10, 0xA1, 0xB2, 0xC3, 0xD4};
    CacheEntry out;
    ASSERT_TRUE(
        DecodeCacheEntry(EncodeCacheEntry({EntryKind::RawBitmap, 0, EncodeRawBitmap(tricky, 12, 1, 1), "", s}), out));
    EXPECT_EQ(out.picture, EncodeRawBitmap(tricky, 12, 1, 1));

    // Damaged entries are refused, so the picture is decoded again instead.
    const std::string raw = EncodeCacheEntry({EntryKind::RawBitmap, 0, EncodeRawBitmap(gray, 3, 2, 1), "", s});
    // Replacing the first eight bytes keeps the rest of a valid raw entry, so in that case only
    // the header and count differ from a good one. Each of these must fail to decode.
    const std::string bad[] = {
        "",
        "not a picture at all",
        raw.substr(0, 60),                                       // bitmap cut short
        std::string("MDIB\xFF\xFF\xFF\xFF", 8) + raw.substr(8),  // count beyond the file
        std::string("XTYPJPEG") + "no jpeg here",
    };
    for (const std::string& b : bad) {
        CacheEntry out;
        EXPECT_FALSE(DecodeCacheEntry(b, out)) << b.size();
    }
}

// A folder on a CD-ROM or a removable disk: thumbnails land in the mapped
// cache folder, the pictures are never written, a second opening decodes
// nothing and touching one picture makes only its entry stale.
TEST_F(CacheTest, RemovableAndCdFoldersUseTheCacheAndDecodeOnce) {
    // Both drive kinds run the same steps in their own sub folder. DriveTable starts with no
    // mounts, and an override marks the folder as that kind.
    for (platform::DriveKind kind : {platform::DriveKind::CdRom, platform::DriveKind::Removable}) {
        SCOPED_TRACE(platform::DriveKindName(kind));
        const std::string folder = pictures_ + "/" + platform::DriveKindName(kind);
        std::vector<std::string> paths, originals;
        for (int i = 0; i < 3; ++i) {
            originals.push_back(NoiseJpeg(400, 300, unsigned(i + 10)));
            // Each picture must be larger than kSmallJpegLimit, so it counts as worth caching
            // instead of being left to decode each time.
            ASSERT_GT(originals.back().size(), kSmallJpegLimit);
            paths.push_back(folder + "/p" + std::to_string(i) + ".jpg");
            ASSERT_TRUE(platform::ReplaceFileContents(paths.back(), originals.back(), {.create_folders = true}));
            ASSERT_TRUE(platform::SetFileStamp(paths.back(), 1500000000 + i));
        }
        core::ConfigurationRecord config;
        platform::DriveTable drives(std::vector<platform::MountEntry>{});
        drives.SetOverrides({{folder, kind}});
        browse::Browser browser(config, drives);
        browser.watch_changes = false;
        browser.hooks.thumbnail_cache_folder = cache_.ThumbnailFolderHook();
        // When BrowseFolder asks about read-only browsing, the test answers so that browsing goes
        // on.
        if (browser.BrowseFolder(folder, "x") == browse::ReadOnlyQuestion::Ask)
            browser.AnswerReadOnlyQuestion(true, false, false);
        ThumbnailCache cache(engine_, cache_.settings);
        // The folder record and drive kind decide whether thumbnails go into pictures. For CD-ROM
        // and removable folders the next line expects storing to be off.
        cache.UpdateStoreInImages(browser.Current(), kind);
        EXPECT_FALSE(cache.store_in_images);

        // Re-reads the list and loads every thumbnail, then frees each slot so repeated openings
        // do not pile up slots. Each load must report the picture's own width of 400, not the
        // thumbnail's.
        auto open_folder = [&] {
            browser.ReadList();
            browse::ImageList& list = browser.list();
            EXPECT_EQ(list.count(), 3);
            for (int i = 0; i < list.count(); ++i) {
                EXPECT_TRUE(cache.LoadThumbnail(list[i]));
                EXPECT_GE(list[i].thumbnail, 0);
                EXPECT_EQ(list[i].width, 400);
                engine_.table.FreeImage(list[i].thumbnail);
            }
        };
        open_folder();
        // One decode per picture. Entry i carries its picture's stamp, 1500000000 + i, and the
        // picture bytes stay as they were.
        EXPECT_EQ(cache.decodes(), 3);
        for (int i = 0; i < 3; ++i) {
            // The entry path is the cache root followed by the picture's absolute path, since
            // folder begins with a slash.
            const std::string entry = cache_root_ + folder + "/p" + std::to_string(i) + ".jpg";
            EXPECT_EQ(platform::FileStampOf(entry), FileStamp(1500000000 + i)) << entry;
            EXPECT_EQ(ReadAll(paths[std::size_t(i)]), originals[std::size_t(i)]);
        }

        open_folder();
        EXPECT_EQ(cache.decodes(), 3) << "a second opening decodes no picture";
        // entry_hits counts loads served from cache entries: three, one per picture on this second
        // opening.
        EXPECT_EQ(cache.entry_hits(), 3);

        // A later stamp on p1 makes its entry stale. The next ReadList removes that entry while
        // p0's stays, and the next opening decodes only p1, bringing decodes to 4 and giving the
        // new entry the new stamp.
        ASSERT_TRUE(platform::SetFileStamp(paths[1], 1600000000));
        browser.ReadList();
        EXPECT_FALSE(browse::FileExists(cache_root_ + folder + "/p1.jpg")) << "the folder read purges the stale entry";
        EXPECT_TRUE(browse::FileExists(cache_root_ + folder + "/p0.jpg"));
        open_folder();
        EXPECT_EQ(cache.decodes(), 4) << "only the touched picture is decoded again";
        EXPECT_EQ(platform::FileStampOf(cache_root_ + folder + "/p1.jpg"), FileStamp(1600000000));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadAll(paths[std::size_t(i)]), originals[std::size_t(i)]);
    }
}

// On a fixed disk a decoded thumbnail goes into the picture: only bytes after
// the picture's own content change, and the file and folder keep their times.
TEST_F(CacheTest, StoredThumbnailLeavesPictureAndTimesAlone) {
    // The asserts put the 400x300 noise picture above and the 120x90 one at quality 75 below the
    // size at which a stored thumbnail is written, so only the big one should get blocks.
    const std::string big_bytes = NoiseJpeg(400, 300, 3);
    const std::string small_bytes = NoiseJpeg(120, 90, 4, 75);
    ASSERT_GT(big_bytes.size(), 60000u);
    ASSERT_LT(small_bytes.size(), 40000u);
    const std::string big = Picture("big.jpg", big_bytes);
    const std::string small = Picture("small.jpg", small_bytes);
    // The times of the file and of its folder are taken before the load, so the store can be shown
    // to leave both exactly as they were, nanoseconds included.
    platform::FileTimes before_file, before_folder, after_file, after_folder;
    ASSERT_TRUE(platform::GetFileTimes(big, before_file));
    ASSERT_TRUE(platform::GetFileTimes(pictures_, before_folder));

    browse::ImageListEntry e_big = Entry(big, false), e_small = Entry(small, false);
    ASSERT_TRUE(cache_.LoadThumbnail(e_big));
    ASSERT_TRUE(cache_.LoadThumbnail(e_small));
    EXPECT_EQ(cache_.decodes(), 2);

    // The file grew, its first big_bytes.size() bytes are the original, and the appended chain
    // starts exactly at the picture's end with a thumbnail block in it.
    const std::string now = ReadAll(big);
    ASSERT_GT(now.size(), big_bytes.size());
    EXPECT_EQ(now.substr(0, big_bytes.size()), big_bytes) << "the picture's own bytes are untouched";
    const metadata::Chain chain = metadata::WalkChain(metadata::MemorySource(now));
    EXPECT_EQ(chain.start, big_bytes.size());
    ASSERT_FALSE(chain.blocks.empty());
    EXPECT_TRUE(metadata::ReadAppendedBlock(metadata::MemorySource(now), metadata::kBlockThumbnail).has_value());
    ASSERT_TRUE(platform::GetFileTimes(big, after_file));
    ASSERT_TRUE(platform::GetFileTimes(pictures_, after_folder));
    EXPECT_EQ(after_file.modify.tv_sec, before_file.modify.tv_sec);
    EXPECT_EQ(after_file.modify.tv_nsec, before_file.modify.tv_nsec);
    EXPECT_EQ(after_folder.modify.tv_sec, before_folder.modify.tv_sec);
    EXPECT_EQ(after_folder.modify.tv_nsec, before_folder.modify.tv_nsec);
    EXPECT_EQ(ReadAll(small), small_bytes) << "small JPEGs decode fast enough and get nothing";

    // The next opening takes the stored block.
    browse::ImageListEntry again = Entry(big, false);
    ASSERT_TRUE(cache_.LoadThumbnail(again));
    // Decodes stay at 2 because the big picture's second load takes its stored block, which
    // stored_hits counts. The small picture is decoded again, making 3.
    EXPECT_EQ(cache_.decodes(), 2);
    browse::ImageListEntry small_again = Entry(small, false);
    ASSERT_TRUE(cache_.LoadThumbnail(small_again));
    EXPECT_EQ(cache_.decodes(), 3);
    EXPECT_EQ(cache_.stored_hits(), 1);
    EXPECT_EQ(again.width, 400);
}

// Decoding runs on worker threads with nothing shared; the owning thread stores.
TEST_F(CacheTest, WorkersDecodeWhileOwnerStores) {
    // Six pictures with cache paths, shared round robin over three threads: thread t takes entries
    // t and t+3. Each thread writes only its own result slots, so the results vector needs no
    // lock.
    std::vector<browse::ImageListEntry> entries;
    for (int i = 0; i < 6; ++i)
        entries.push_back(
            Entry(Picture("w" + std::to_string(i) + ".jpg", NoiseJpeg(300, 200, unsigned(50 + i))), true));
    std::vector<ThumbnailResult> results(entries.size());
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([&, t] {
            for (std::size_t i = std::size_t(t); i < entries.size(); i += 3)
                results[i] = LoadThumbnail(cache_.RequestFor(entries[i], true));
        });
    for (std::thread& w : workers) w.join();
    // Apply runs on this thread only, in order, and puts each result into the image table. Six
    // slots in use means one per entry. decodes reaches 6 although the decoding ran outside the
    // cache object.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ASSERT_TRUE(cache_.Apply(std::move(results[i]), entries[i]));
        EXPECT_EQ(entries[i].width, 300);
        EXPECT_TRUE(CacheEntryValid(entries[i].thumb_cache_path, entries[i].stamp));
    }
    EXPECT_EQ(cache_.decodes(), 6);
    EXPECT_EQ(engine_.table.slots_in_use(), 6);
}

// A folder browsed read-only keeps its pictures unchanged even on a fixed disk.
TEST_F(CacheTest, ReadOnlyBrowsingWritesNothingIntoPictures) {
    // A folder record flagged read-only turns storing off even on a fixed drive, so the thumbnail
    // goes only to the cache entry. Clearing the flags at the end turns storing back on.
    const std::string bytes = NoiseJpeg(400, 300, 5);
    const std::string p = Picture("a.jpg", bytes);
    core::FolderRecord rec;
    rec.flags = core::FolderRecord::kReadOnly;
    cache_.UpdateStoreInImages(rec, platform::DriveKind::Fixed);
    EXPECT_FALSE(cache_.store_in_images);
    browse::ImageListEntry e = Entry(p, true);
    ASSERT_TRUE(cache_.LoadThumbnail(e));
    EXPECT_EQ(ReadAll(p), bytes);
    EXPECT_TRUE(CacheEntryValid(e.thumb_cache_path, e.stamp));
    // Regenerating rebuilds the entry and still leaves the picture alone.
    ASSERT_TRUE(cache_.Regenerate(e));
    EXPECT_EQ(cache_.decodes(), 2);
    EXPECT_EQ(ReadAll(p), bytes);
    EXPECT_TRUE(CacheEntryValid(e.thumb_cache_path, e.stamp));

    rec.flags = 0;
    cache_.UpdateStoreInImages(rec, platform::DriveKind::Fixed);
    EXPECT_TRUE(cache_.store_in_images);
}

// A crash while the blocks are written leaves the chain cut anywhere; the
// picture in front of it still opens, and later stores start from its end.
TEST_F(CacheTest, CutChainLeavesReadablePicture) {
    // Two cuts: 7 bytes into the appended chain, and 3 bytes short of its end. After each cut the
    // picture must still open at size 200 in a fresh engine, a new load must succeed, and the
    // picture's own bytes stay intact.
    const std::string bytes = NoiseJpeg(400, 300, 6);
    const std::string p = Picture("a.jpg", bytes);
    browse::ImageListEntry e = Entry(p, false);
    ASSERT_TRUE(cache_.LoadThumbnail(e));
    const std::string stored = ReadAll(p);
    // The appended chain is more than 20 bytes, so both cut points fall inside it.
    ASSERT_GT(stored.size(), bytes.size() + 20);
    for (std::size_t cut : {bytes.size() + 7, stored.size() - 3}) {
        ASSERT_TRUE(platform::ReplaceFileContents(p, stored.substr(0, cut)));
        imaging::ImagingEngine engine;
        const imaging::OpenResult o = imaging::OpenImage(engine, p, 200);
        EXPECT_GE(o.handle, 0) << cut;
        browse::ImageListEntry again = Entry(p, false);
        EXPECT_TRUE(cache_.LoadThumbnail(again)) << cut;
        EXPECT_EQ(ReadAll(p).substr(0, bytes.size()), bytes);
    }
}

// Blocks of other kinds behind the picture survive a thumbnail store.
TEST_F(CacheTest, StoreKeepsOtherBlocks) {
    // The picture already has a colour block behind it. StoreThumbnailInImage is called directly,
    // with no cache object, and afterwards both the colour block and a thumbnail block must read
    // back.
    const std::string colour = metadata::EncodeBlock(metadata::kBlockColour, "colour record");
    const std::string bytes = NoiseJpeg(400, 300, 7);
    const std::string p = Picture("a.jpg", bytes + colour);
    ASSERT_EQ(StoreThumbnailInImage(p, core::MakeFileType("JPEG"), NoiseJpeg(20, 10, 1), std::nullopt, ""), kStored);
    const std::string now = ReadAll(p);
    EXPECT_EQ(now.substr(0, bytes.size()), bytes);
    const metadata::MemorySource src(now);
    EXPECT_EQ(metadata::ReadAppendedBlock(src, metadata::kBlockColour).value_or(""), "colour record");
    EXPECT_TRUE(metadata::ReadAppendedBlock(src, metadata::kBlockThumbnail).has_value());

    // Text files and small JPEGs never get blocks.
    const std::string text = Picture("a.txt", "hello");
    EXPECT_EQ(StoreThumbnailInImage(text, core::MakeFileType("TXT "), "x", std::nullopt, ""), kStoreExcluded);
    EXPECT_EQ(ReadAll(text), "hello");
}

// A store appends a whole new chain and never writes over the picture or its
// old chain; whichever moment a crash tears the append, the journal's
// judgement and cut leave the caption and settings of before or after.
TEST_F(CacheTest, EveryCrashPointOfAStoreKeepsCaptionAndSettings) {
    // The old file already ends in a thumbnail, caption and settings chain with a 90 degree turn.
    // The store then appends a chain built from fresh settings that carry no turn.
    const std::string image = NoiseJpeg(400, 300, 11);
    const std::string caption("\x1C\x02\x78\x00\x05Hello", 10);
    metadata::EditSettings settings;
    settings.width = 400, settings.height = 300, settings.channels = 3, settings.resolution_milli = 300000;
    settings.rotation_centi = 9000;
    const std::string old_bytes =
        image + metadata::EncodeBlock(metadata::kBlockThumbnail, NoiseJpeg(40, 30, 2)) +
        metadata::EncodeBlock(metadata::kBlockCaption, caption) +
        metadata::EncodeBlock(metadata::kBlockSettings, metadata::EncodeEditSettings(settings));
    const std::string p = Picture("a.jpg", old_bytes);
    metadata::EditSettings fresh = settings;
    fresh.rotation_centi = 0;  // a fresh decode knows nothing of the saved turn
    ASSERT_EQ(StoreThumbnailInImage(p, core::MakeFileType("JPEG"), NoiseJpeg(200, 150, 3), fresh, ""), kStored);
    const std::string new_bytes = ReadAll(p);
    ASSERT_GT(new_bytes.size(), old_bytes.size());
    ASSERT_EQ(new_bytes.substr(0, old_bytes.size()), old_bytes) << "appended, nothing written over";
    // An empty journal folder shows that the finished store removed its own journal entry.
    EXPECT_TRUE(fs::is_empty(StoreJournal::DefaultFolder())) << "a finished store leaves no entry";

    // Judging needs only the two sizes. Path and file identity are filled in later, for the encode
    // test.
    ChainStoreRecord record;
    record.old_size = old_bytes.size();
    record.new_size = new_bytes.size();
    const std::string tail = new_bytes.substr(old_bytes.size());
    std::vector<std::size_t> torn = {0, tail.size()};
    // Tears every 97 bytes, so with a 1000-byte tail the lengths are 1, 98, 195 and so on up to
    // 971. Together with none, all and each block end, tears land both inside a block and where a
    // complete-looking chain ends.
    for (std::size_t t = 1; t < tail.size(); t += 97) torn.push_back(t);
    // Every block boundary as well, where the walk from the end sees a chain.
    for (const metadata::ChainBlock& b : metadata::WalkChain(metadata::MemorySource(tail)).blocks)
        torn.push_back(std::size_t(b.start + b.length + metadata::kFooterSize));
    for (std::size_t t : torn) {
        std::string file = old_bytes + tail.substr(0, t);
        const StoreState state = JudgeInterruptedStore(metadata::MemorySource(file), record);
        // Nothing appended is untouched, the whole tail is complete, and any length in between is
        // torn, including a tear on a block boundary.
        EXPECT_EQ(state, t == 0             ? StoreState::kUntouched
                         : t == tail.size() ? StoreState::kComplete
                                            : StoreState::kTorn)
            << t;
        // A torn store is recovered by cutting back to old_size. After that, or as they stand for
        // the other two states, the caption and the 90 degree turn must read back. The complete
        // state passes only if the new chain carries the old turn rather than the fresh settings.
        if (state == StoreState::kTorn) file.resize(record.old_size);
        const metadata::MemorySource src(file);
        EXPECT_EQ(metadata::ReadAppendedBlock(src, metadata::kBlockCaption).value_or(""), caption) << t;
        metadata::EditSettings seen;
        ASSERT_TRUE(
            metadata::DecodeEditSettings(metadata::ReadAppendedBlock(src, metadata::kBlockSettings).value_or(""), seen))
            << t;
        EXPECT_EQ(seen.rotation_centi, 9000) << t;
        EXPECT_EQ(seen.width, 400) << t;
        EXPECT_EQ(file.substr(0, image.size()), image) << t;
    }
    // A picture whose size no store of ours explains is left alone.
    EXPECT_EQ(JudgeInterruptedStore(metadata::MemorySource(new_bytes + "x"), record), StoreState::kForeign);
    EXPECT_EQ(JudgeInterruptedStore(metadata::MemorySource(image), record), StoreState::kForeign);

    // The entries themselves: torn entries never count.
    record.path = p;
    record.device = 7, record.inode = 9, record.mtime_sec = 1500000000;
    const std::string entry = EncodeStoreRecord(record);
    ASSERT_TRUE(DecodeStoreRecord(entry));
    EXPECT_EQ(DecodeStoreRecord(entry)->path, p);
    // Every shorter prefix of an encoded record fails to decode, so an entry cut off by a crash is
    // ignored rather than misread.
    for (std::size_t cut = 0; cut < entry.size(); ++cut) EXPECT_FALSE(DecodeStoreRecord(entry.substr(0, cut))) << cut;
}

// A picture a crash left with half a new chain is cut back, with its time put
// back, before it is next loaded; repeated stores do not pile up old chains.
TEST_F(CacheTest, TornStoreIsCutBackBeforeTheNextLoad) {
    // The caption sits behind a colour block, so recovery has to keep blocks that come before the
    // caption in the chain as well.
    const std::string image = NoiseJpeg(400, 300, 12);
    const std::string caption("\x1C\x02\x78\x00\x05Hello", 10);
    const std::string colour = metadata::EncodeBlock(metadata::kBlockColour, "colour record");
    const std::string old_bytes = image + colour + metadata::EncodeBlock(metadata::kBlockCaption, caption);
    const std::string p = Picture("a.jpg", old_bytes);
    ASSERT_EQ(StoreThumbnailInImage(p, core::MakeFileType("JPEG"), NoiseJpeg(200, 150, 3), std::nullopt, ""), kStored);
    const std::string new_bytes = ReadAll(p);

    // Replay a crash halfway through the append: the journal entry is there, the tail torn.
    struct stat st {};
    // The file is cut halfway between old and new size. With an old size of 1000 and a new size of
    // 1400 it keeps 1200 bytes. The stat comes after the rewrite, so the record's device and inode
    // match the file as it now stands.
    ASSERT_TRUE(platform::ReplaceFileContents(p, new_bytes.substr(0, (old_bytes.size() + new_bytes.size()) / 2)));
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    ChainStoreRecord record;
    record.old_size = old_bytes.size();
    record.new_size = new_bytes.size();
    record.device = st.st_dev;
    record.inode = st.st_ino;
    record.mtime_sec = 1500000000;
    record.path = p;
    StoreJournal journal;
    ASSERT_TRUE(journal.Begin(record));
    browse::ImageListEntry e = Entry(p, false);
    ASSERT_TRUE(cache_.LoadThumbnail(e));
    const std::string after = ReadAll(p);
    // The load cut the file back first: the old bytes are intact, the caption reads back, and the
    // journal folder is empty again.
    EXPECT_EQ(after.substr(0, old_bytes.size()), old_bytes);
    EXPECT_EQ(metadata::ReadAppendedBlock(metadata::MemorySource(after), metadata::kBlockCaption).value_or(""),
              caption);
    EXPECT_TRUE(fs::is_empty(journal.folder()));

    // The same at the start of a session, for every picture in the journal.
    ASSERT_TRUE(platform::ReplaceFileContents(p, old_bytes + new_bytes.substr(old_bytes.size(), 100)));
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    record.device = st.st_dev;
    record.inode = st.st_ino;
    ASSERT_TRUE(journal.Begin(record));
    // This time only 100 bytes of the new chain remain. RecoverAll handles the one picture, leaves
    // exactly old_bytes and puts back the stamp from mtime_sec.
    EXPECT_EQ(journal.RecoverAll(), 1);
    EXPECT_EQ(ReadAll(p), old_bytes);
    EXPECT_EQ(platform::FileStampOf(p), platform::StampFromUnix(1500000000)) << "the picture's time is put back";
    // A picture out of reach (a medium not mounted) keeps its entry for later.
    ChainStoreRecord away = record;
    away.path = dir_ + "/unmounted/b.jpg";
    // A different inode and a path that does not exist. RecoverAll recovers nothing, and the entry
    // stays in the folder.
    away.inode = record.inode + 1;
    ASSERT_TRUE(journal.Begin(away));
    EXPECT_EQ(journal.RecoverAll(), 0);
    EXPECT_FALSE(fs::is_empty(journal.folder()));
    // The leftover entry is removed by hand so the stores below start with an empty journal.
    fs::remove_all(journal.folder());

    // Many stores: the hidden chains are compacted away and other blocks are not repeated.
    for (unsigned i = 0; i < 6; ++i)
        ASSERT_EQ(StoreThumbnailInImage(p, core::MakeFileType("JPEG"), NoiseJpeg(200, 150, 20 + i), std::nullopt, ""),
                  kStored);
    // After six more stores the size must stay below the picture plus three times one
    // thumbnail-and-colour chain, with 100 bytes of slack each. The colour block may appear at
    // most twice, and the caption must still read back.
    const std::string many = ReadAll(p);
    const std::string live = metadata::EncodeBlock(metadata::kBlockThumbnail, NoiseJpeg(200, 150, 25));
    EXPECT_LT(many.size(), image.size() + 3 * (live.size() + colour.size() + 100)) << "at most two chains' worth";
    int colours = 0;
    for (const metadata::ChainBlock& b : metadata::WalkChain(metadata::MemorySource(many)).blocks)
        colours += b.type == metadata::kBlockColour;
    EXPECT_LE(colours, 2);
    EXPECT_EQ(metadata::ReadAppendedBlock(metadata::MemorySource(many), metadata::kBlockCaption).value_or(""), caption);
}

// A picture whose data stops early is shown as far as it arrived, but nothing
// made from it is written: no entry, nothing stored into the picture.
TEST_F(CacheTest, CutOffPictureIsShownButNeverWrittenFrom) {
    // Two thirds of a noise JPEG, still above kSmallJpegLimit, so only the damage keeps it from
    // being written. The result is ok and marked damaged, with a 200-pixel-wide thumbnail, yet no
    // cache file exists and the picture is byte for byte the cut.
    const std::string whole = NoiseJpeg(400, 300, 13);
    const std::string cut = whole.substr(0, whole.size() * 2 / 3);
    ASSERT_GT(cut.size(), kSmallJpegLimit);
    const std::string p = Picture("cut.jpg", cut);
    ThumbnailRequest rq;
    rq.path = p;
    rq.cache_path = CacheEntryPath(cache_root_, p);
    rq.store_in_image = true;
    const ThumbnailResult r = LoadThumbnail(rq);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.damaged);
    EXPECT_EQ(r.pixels.width, 200);
    EXPECT_FALSE(r.entry_written);
    EXPECT_FALSE(r.stored_in_image);
    EXPECT_FALSE(fs::exists(rq.cache_path));
    EXPECT_EQ(ReadAll(p), cut);

    PreviewRequest pq;
    pq.path = p;
    pq.cache_path = dir_ + "/Previews/cut.jpg";
    pq.store_in_image = true;
    // The preview path behaves the same: marked damaged, no preview entry written, picture
    // unchanged.
    const ThumbnailResult preview = LoadPreview(pq);
    ASSERT_TRUE(preview.ok);
    EXPECT_TRUE(preview.damaged);
    EXPECT_FALSE(fs::exists(pq.cache_path));
    EXPECT_EQ(ReadAll(p), cut);
}

// A preview decoded from the picture and stored into it is sharpened (75/5/0):
// its edge is steeper than that of the same preview not stored.
TEST_F(CacheTest, StoredPreviewIsSharpened) {
    // A 1200x800 gray picture: the top 300 rows are noise, and the rest is a flat 60 on the left
    // half and 190 on the right, an edge at x 600.
    const int w = 1200, h = 800;
    const std::size_t stride = imaging::RowStride(w, 1);
    std::vector<std::uint8_t> rows(stride * std::size_t(h));
    std::mt19937 rng(5);
    // Noise in the bottom rows keeps the file above the size below which nothing is stored.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) rows[stride * y + x] = y < 300 ? std::uint8_t(rng()) : x < w / 2 ? 60 : 190;
    std::string jpeg;
    ASSERT_TRUE(imaging::EncodeJpeg(rows.data(), w, h, 1, 300, 95, {}, &jpeg));
    // The largest step between neighbours on a row across the edge.
    auto steepest = [&](const std::string& name, bool store, bool* stored) {
        PreviewRequest pq;
        pq.path = Picture(name, jpeg);
        pq.cache_path = dir_ + "/Previews/" + name;
        pq.store_in_image = store;
        const ThumbnailResult r = LoadPreview(pq);
        EXPECT_TRUE(r.ok);
        *stored = r.stored_in_image;
        // The row three quarters down the preview maps below row 300 of the source, so it crosses
        // the flat edge, not the noise. Only the first channel of each pixel is compared.
        const std::size_t pstride = imaging::RowStride(r.pixels.width, r.pixels.channels);
        const std::uint8_t* row = r.pixels.rows.data() + pstride * std::size_t(r.pixels.height * 3 / 4);
        int step = 0;
        for (int x = 1; x < r.pixels.width; ++x)
            step = std::max(step, std::abs(row[x * r.pixels.channels] - row[(x - 1) * r.pixels.channels]));
        return step;
    };
    bool stored = false;
    const int soft = steepest("soft.jpg", false, &stored);
    EXPECT_FALSE(stored);
    const int sharp = steepest("sharp.jpg", true, &stored);
    EXPECT_TRUE(stored);
    // Both previews come from the same bytes. The only difference is whether the result was
    // stored, and the stored one must be steeper by more than 10 levels.
    EXPECT_GT(sharp, soft + 10);
}

// A picture with a resource fork keeps its stored thumbnail in the fork: the
// data fork stays byte for byte, the fork's own resources stay, and
// regenerating takes only our pictures out again.
TEST_F(CacheTest, ForkFilesStoreThumbnailAsResources) {
    const std::string bytes = NoiseJpeg(400, 300, 13);
    const std::string p = Picture("mac.jpg", bytes);
    metadata::ResourceFile rf;
    rf.resources.push_back({metadata::ResType("ICN#"), 128, 0, std::nullopt, "icon"});
    ASSERT_TRUE(platform::WriteResourceFork(p, metadata::SerialiseResourceFile(rf).value()));
    // The stamp is set again after the fork write, so the time checked after the load is known.
    ASSERT_TRUE(platform::SetFileStamp(p, 1500000000));

    browse::ImageListEntry e = Entry(p, false);
    ASSERT_TRUE(cache_.LoadThumbnail(e));
    EXPECT_EQ(ReadAll(p), bytes);
    EXPECT_EQ(platform::FileStampOf(p), FileStamp(1500000000));
    std::string fork;
    ASSERT_TRUE(platform::ReadResourceFork(p, fork));
    ASSERT_TRUE(metadata::ParseResourceFile(fork, rf));
    EXPECT_NE(rf.First(metadata::ResType("kvT3")), nullptr);
    EXPECT_NE(rf.First(metadata::ResType("kvT2")), nullptr);
    EXPECT_NE(rf.First(metadata::ResType("ICN#")), nullptr);

    // The second load takes the copy stored in the fork, so decodes stays 1 and the width is the
    // picture's 400.
    browse::ImageListEntry again = Entry(p, false);
    ASSERT_TRUE(cache_.LoadThumbnail(again));
    EXPECT_EQ(cache_.decodes(), 1);
    EXPECT_EQ(again.width, 400);

    // Regenerate decodes again (decodes becomes 2) and stores again. The foreign ICN# resource
    // survives, kvT3 is back, and the data fork stays byte for byte.
    ASSERT_TRUE(cache_.Regenerate(again));
    EXPECT_EQ(cache_.decodes(), 2);
    ASSERT_TRUE(platform::ReadResourceFork(p, fork));
    ASSERT_TRUE(metadata::ParseResourceFile(fork, rf));
    EXPECT_NE(rf.First(metadata::ResType("ICN#")), nullptr);
    EXPECT_NE(rf.First(metadata::ResType("kvT3")), nullptr) << "stored again after the new decode";
    EXPECT_EQ(ReadAll(p), bytes);
}

// Entries written from an image-table slot serve the next load in both
// forms; the raw bitmap comes back pixel for pixel.
TEST_F(CacheTest, SlotEntriesServeTheNextLoad) {
    // The picture is 64x48, but the info claims 6400x4800 and the bitmap is 5x3. A load that
    // reports 6400 and 5 can only have come from the entry written from the slot.
    const std::string p = Picture("slot.jpg", NoiseJpeg(64, 48, 14));
    imaging::ImageInfo info;
    info.width = 6400;
    info.height = 4800;
    info.channels = 3;
    info.resolution = 300;
    std::vector<std::uint8_t> rows(imaging::RowStride(5, 3) * 3);
    // Byte i is i*7 cut to eight bits, a pattern a JPEG round trip would alter. Only the raw form
    // is therefore compared pixel for pixel.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = std::uint8_t(i * 7);
    for (EntryKind kind : {EntryKind::RawBitmap, EntryKind::Jpeg}) {
        ThumbnailResult r;
        r.ok = true;
        r.info = info;
        r.pixels = {5, 3, 3, rows};
        browse::ImageListEntry slot;
        // Apply puts the bitmap into an image-table slot. WriteCacheEntry then writes that slot as
        // an entry of the given kind, stamped with the picture's stamp so the next load accepts
        // it.
        ASSERT_TRUE(cache_.Apply(std::move(r), slot));
        browse::ImageListEntry e = Entry(p, true);
        ASSERT_TRUE(WriteCacheEntry(engine_.table, slot.thumbnail, e.thumb_cache_path, {}, info, kind, e.stamp));
        engine_.table.FreeImage(slot.thumbnail);
        ThumbnailResult back = LoadThumbnail(cache_.RequestFor(e, false));
        ASSERT_TRUE(back.ok);
        EXPECT_EQ(back.source, Source::CacheEntry);
        EXPECT_EQ(back.info.width, 6400);
        EXPECT_EQ(back.pixels.width, 5);
        if (kind == EntryKind::RawBitmap) {
            EXPECT_EQ(back.pixels.rows, rows);
        }
    }
}

// Resolution 5 is shown as 180 and 5000 as 2000, while 300 and 72 pass unchanged. Channels 1, 3
// and 4 map to gray, RGB and CMYK, and 2 channels to Other.
TEST_F(CacheTest, EntryDescriptionIsClampedAndMapped) {
    struct Case {
        double resolution;
        int channels;
        double shown;
        browse::ColourMode mode;
    } cases[] = {
        {5, 3, 180, browse::ColourMode::Rgb},
        {5000, 1, 2000, browse::ColourMode::Gray},
        {300, 4, 300, browse::ColourMode::Cmyk},
        {72, 2, 72, browse::ColourMode::Other},
    };
    for (const Case& c : cases) {
        ThumbnailResult r;
        r.ok = true;
        r.source = Source::CacheEntry;
        r.info.width = 10;
        r.info.height = 10;
        r.info.channels = c.channels;
        r.info.resolution = c.resolution;
        r.pixels = {2, 2, 3, std::vector<std::uint8_t>(16, 0x80)};
        browse::ImageListEntry e;
        ASSERT_TRUE(cache_.Apply(std::move(r), e));
        EXPECT_EQ(e.resolution, c.shown);
        EXPECT_EQ(e.colour_mode, c.mode);
        engine_.table.FreeImage(e.thumbnail);
    }
    browse::ImageListEntry failed;
    // A failed result leaves no slot (-1) and colour mode Other, the mode the load order treats as
    // failed and does not retry.
    EXPECT_FALSE(cache_.Apply(ThumbnailResult{}, failed));
    EXPECT_EQ(failed.thumbnail, -1);
    EXPECT_EQ(failed.colour_mode, browse::ColourMode::Other);
}

// A rotation of 90 swaps the thumbnail's sides, so 4x2 becomes 2x4. The entry keeps the info's
// size.
TEST_F(CacheTest, RotatedPictureGivesTurnedThumbnail) {
    ThumbnailResult r;
    r.ok = true;
    r.info.width = 40;
    r.info.height = 20;
    r.info.channels = 3;
    r.info.rotation = 90;
    r.pixels = {4, 2, 3, std::vector<std::uint8_t>(imaging::RowStride(4, 3) * 2, 0x40)};
    browse::ImageListEntry e;
    ASSERT_TRUE(cache_.Apply(std::move(r), e));
    std::int32_t w = 0, h = 0;
    int bits = 0;
    ASSERT_TRUE(engine_.table.GetImageSize(e.thumbnail, &w, &h, &bits));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(e.width, 40);  // the picture's own size stays as stored
    engine_.table.FreeImage(e.thumbnail);
}

// A turn and crop saved before the picture had any stored copy (in its chain,
// or as the fork's description) shape the first thumbnail and survive every
// store that follows, also one that brings no viewing state of its own.
TEST_F(CacheTest, SavedRotationAndCropSurviveTheFirstOpening) {
    // The saved settings turn the picture by 9000 hundredths of a degree and crop 50000 off the
    // right, read back as 50.0. The 400x300 picture's thumbnail, 200 wide before turning, must
    // come out 150x200.
    metadata::EditSettings saved;
    saved.width = 400;
    saved.height = 300;
    saved.channels = 3;
    saved.resolution_milli = 300000;
    saved.rotation_centi = 9000;
    saved.crop_right = 50000;
    const std::string bytes = NoiseJpeg(400, 300, 21);
    struct Case {
        const char* name;
        bool fork;
    } cases[] = {{"chain.jpg", false}, {"fork.jpg", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string p;
        if (c.fork) {
            p = Picture(c.name, bytes);
            metadata::ResourceFile rf;
            // In the fork case the settings are a kvT2 resource encoded with EncodeImageInfo64. In
            // the chain case they are a settings block behind the picture.
            rf.resources.push_back(
                {metadata::ResType("kvT2"), 10000, 0, std::string(), metadata::EncodeImageInfo64(saved)});
            ASSERT_TRUE(platform::WriteResourceFork(p, metadata::SerialiseResourceFile(rf).value()));
        } else {
            p = Picture(c.name,
                        bytes + metadata::EncodeBlock(metadata::kBlockSettings, metadata::EncodeEditSettings(saved)));
        }
        // Reads the saved settings back from wherever this case keeps them, fork resource or chain
        // block, and fails the test when they are missing.
        const auto stored = [&] {
            metadata::EditSettings s;
            if (c.fork) {
                std::string fork;
                metadata::ResourceFile rf;
                EXPECT_TRUE(platform::ReadResourceFork(p, fork) && metadata::ParseResourceFile(fork, rf));
                const metadata::MacResource* d = rf.First(metadata::ResType("kvT2"));
                EXPECT_TRUE(d && metadata::DecodeImageInfo64(d->data, s));
            } else {
                const auto block = metadata::ReadAppendedBlockFile(p, metadata::kBlockSettings);
                EXPECT_TRUE(block && metadata::DecodeEditSettings(*block, s));
            }
            return s;
        };

        browse::ImageListEntry e = Entry(p, false);
        ASSERT_TRUE(cache_.LoadThumbnail(e));
        std::int32_t w = 0, h = 0;
        int bits = 0;
        ASSERT_TRUE(engine_.table.GetImageSize(e.thumbnail, &w, &h, &bits));
        EXPECT_EQ(w, 150) << "the first thumbnail is turned";
        EXPECT_EQ(h, 200);
        EXPECT_EQ(e.crop[2], 50.0);
        engine_.table.FreeImage(e.thumbnail);
        if (c.fork) {
            std::string fork;
            metadata::ResourceFile rf;
            ASSERT_TRUE(platform::ReadResourceFork(p, fork) && metadata::ParseResourceFile(fork, rf));
            EXPECT_NE(rf.First(metadata::ResType("kvT3")), nullptr) << "the thumbnail was stored";
        } else {
            EXPECT_TRUE(metadata::ReadAppendedBlockFile(p, metadata::kBlockThumbnail)) << "the thumbnail was stored";
        }
        EXPECT_EQ(stored().rotation_centi, 9000);
        EXPECT_EQ(stored().crop_right, 50000);

        // A store from a caller that knows only the picture's size keeps them too.
        metadata::EditSettings plain;
        plain.width = 400;
        plain.height = 300;
        plain.channels = 3;
        ASSERT_EQ(StoreThumbnailInImage(p, core::MakeFileType("JPEG"), NoiseJpeg(40, 30, 5), plain, ""), kStored);
        EXPECT_EQ(stored().rotation_centi, 9000);
        EXPECT_EQ(stored().crop_right, 50000);
        EXPECT_EQ(stored().width, 400);

        // The full-size open reads them as well.
        imaging::ImagingEngine engine;
        const imaging::OpenResult full = imaging::OpenImage(engine, p, 0);
        ASSERT_GE(full.handle, 0);
        // The full open reports the saved turn in degrees, 9000 becoming 90.0, and the crop of
        // 50000 as 50.0.
        EXPECT_EQ(full.info.rotation, 90.0);
        EXPECT_EQ(full.info.crop_right, 50.0);
    }
}

// Datasets of other records behind record 2 reach the entry, from the picture
// and from its cache entry alike, so a later save from the entry keeps them.
TEST_F(CacheTest, EntryCaptionCarriesDatasetsOfOtherRecords) {
    // The trailer is the part of the caption stream after the record-2 datasets.
    const std::string trailer("\x1C\x01\x64\x00\x04late\x1C\x03\x0A\x00\x03obj", 17);
    const std::string caption = std::string("\x1C\x02\x00\x00\x02\x00\x02\x1C\x02\x78\x00\x05hello", 17) + trailer;
    const std::string p = Picture("t.jpg", NoiseJpeg(400, 300, 31));
    metadata::IptcRecord record;
    ASSERT_TRUE(metadata::IptcLoadStream(record, caption));
    std::string error;
    ASSERT_TRUE(metadata::TextSave(p, record, {}, &error)) << error;
    // The first pass loads from the picture and writes the cache entry, and the second is served
    // by that entry, hence one entry hit. Both must give back the trailer unchanged.
    for (const char* from : {"picture", "cache entry"}) {
        SCOPED_TRACE(from);
        browse::ImageListEntry e = Entry(p, true);
        ASSERT_TRUE(cache_.LoadThumbnail(e, false));
        EXPECT_EQ(e.caption.trailer, trailer);
        EXPECT_FALSE(e.caption.stream.empty());
        engine_.table.FreeImage(e.thumbnail);
    }
    EXPECT_EQ(cache_.entry_hits(), 1);
}

// Regenerating cuts the chain that held the saved turn and crop; they are
// written back with the caption, not replaced by the new decode's none.
TEST_F(CacheTest, RegenerateKeepsSavedRotationAndCrop) {
    // TextSave writes a caption together with settings that hold a turn and a right crop. After a
    // load and Regenerate the settings block must still hold both, and the new thumbnail must be
    // turned to 150 wide.
    const std::string p = Picture("r.jpg", NoiseJpeg(400, 300, 41));
    metadata::IptcRecord record;
    metadata::IptcSetField(record, 120, "hello");
    metadata::EditSettings saved;
    saved.width = 400;
    saved.height = 300;
    saved.channels = 3;
    saved.rotation_centi = 9000;
    saved.crop_right = 50000;
    metadata::TextSaveOptions o;
    o.settings = &saved;
    std::string error;
    ASSERT_TRUE(metadata::TextSave(p, record, o, &error)) << error;
    browse::ImageListEntry e = Entry(p, false);
    ASSERT_TRUE(cache_.LoadThumbnail(e));
    ASSERT_TRUE(cache_.Regenerate(e));
    const auto block = metadata::ReadAppendedBlockFile(p, metadata::kBlockSettings);
    metadata::EditSettings s;
    ASSERT_TRUE(block && metadata::DecodeEditSettings(*block, s));
    EXPECT_EQ(s.rotation_centi, 9000);
    EXPECT_EQ(s.crop_right, 50000);
    std::int32_t w = 0, h = 0;
    int bits = 0;
    ASSERT_TRUE(engine_.table.GetImageSize(e.thumbnail, &w, &h, &bits));
    EXPECT_EQ(w, 150) << "the new thumbnail is turned";
    engine_.table.FreeImage(e.thumbnail);
}

// Six entries with cache paths. Entry 1 already has a slot and entry 2 is marked failed, so
// neither is a candidate. Each case gives the page's first and last index and the index loaded
// last, then expects the next index and a delay. For example, page 0..4 after 0 passes 1 and 2 and
// gives 3.
TEST(LoadOrder, ViewLoadsThePageInOrderAndPreloadWraps) {
    browse::ImageList list;
    for (int i = 0; i < 6; ++i) {
        browse::ImageListEntry e = browse::MakeEntry("/p/" + std::to_string(i) + ".jpg", 1);
        e.thumb_cache_path = "/c/p/" + std::to_string(i) + ".jpg";
        list.Add(e);
    }
    list[1].thumbnail = 5;                            // loaded
    list[2].colour_mode = browse::ColourMode::Other;  // failed: shown as an icon, not retried
    struct Case {
        int first, last, after, index, delay;
    } cases[] = {
        {0, 4, -1, 0, 1},     {0, 4, 0, 3, 1},
        {0, 4, 3, -1, 10000},  // entry 0 still waits: come back later from the page start
        {1, 3, 1, -1, 0},      // nothing left on the page
        {4, 99, -1, 4, 1},     // page end past the list is clipped
    };
    for (const Case& c : cases) {
        const ViewLoadStep s = NextViewLoad(list, c.first, c.last, c.after);
        EXPECT_EQ(s.index, c.index) << c.first << " " << c.after;
        EXPECT_EQ(s.delay_ms, c.delay) << c.first << " " << c.after;
    }
    // A width marks entry 5 as prepared, and entry 3 loses its cache path. From 0, preloading
    // passes 1, 2 and 3 and gives 4. From 4 it passes 5 and wraps to 0, and -1 starts at 0.
    list[5].width = 100;  // prepared already
    list[3].thumb_cache_path.clear();
    EXPECT_EQ(NextPreloadEntry(list, 0), 4);
    EXPECT_EQ(NextPreloadEntry(list, 4), 0);  // wraps
    EXPECT_EQ(NextPreloadEntry(list, -1), 0);

    // Preload needs both background_preload and thumbnails_in_cache_folder. Either boolean
    // argument set to true stops it.
    CacheSettings s;
    s.background_preload = s.thumbnails_in_cache_folder = true;
    EXPECT_TRUE(PreloadAllowed(s, false, false));
    EXPECT_FALSE(PreloadAllowed(s, true, false));
    EXPECT_FALSE(PreloadAllowed(s, false, true));
    s.thumbnails_in_cache_folder = false;
    EXPECT_FALSE(PreloadAllowed(s, false, false));
}

// Prepare fills in the width but frees the image: thumbnail -1 and no slots in use. It still
// writes a valid entry, which serves the second Prepare, so decodes stays 1.
TEST_F(CacheTest, PrepareFillsTheDescriptionWithoutKeepingTheImage) {
    const std::string p = Picture("a.jpg", NoiseJpeg(400, 300, 8));
    browse::ImageListEntry e = Entry(p, true);
    ASSERT_TRUE(cache_.Prepare(e));
    EXPECT_EQ(e.thumbnail, -1);
    EXPECT_EQ(e.width, 400);
    EXPECT_EQ(engine_.table.slots_in_use(), 0);
    EXPECT_TRUE(CacheEntryValid(e.thumb_cache_path, e.stamp));
    browse::ImageListEntry again = Entry(p, true);
    ASSERT_TRUE(cache_.Prepare(again));
    EXPECT_EQ(cache_.decodes(), 1);
}

// The slot is freed and cleared first, so Regenerate runs with no image loaded. It decodes again,
// and the stamp and original bytes survive while a thumbnail block is present again.
TEST_F(CacheTest, RegenerateReplacesStoredThumbnailAndKeepsTime) {
    const std::string bytes = NoiseJpeg(400, 300, 9);
    const std::string p = Picture("a.jpg", bytes);
    browse::ImageListEntry e = Entry(p, false);
    ASSERT_TRUE(cache_.LoadThumbnail(e));
    const FileStamp stamp = platform::FileStampOf(p);
    engine_.table.FreeImage(e.thumbnail);
    e.thumbnail = -1;
    ASSERT_TRUE(cache_.Regenerate(e));
    EXPECT_EQ(cache_.decodes(), 2);
    EXPECT_EQ(platform::FileStampOf(p), stamp);
    const std::string now = ReadAll(p);
    EXPECT_EQ(now.substr(0, bytes.size()), bytes);
    EXPECT_TRUE(metadata::ReadAppendedBlockFile(p, metadata::kBlockThumbnail).has_value());
}

// A picture whose caption lives only in its appended chain keeps that caption
// when its stored thumbnail is regenerated.
TEST_F(CacheTest, RegenerateKeepsCaptionOfTheChain) {
    // 70000 filler bytes stand for a picture that cannot be decoded, with a thumbnail and caption
    // chain behind them. Regenerate's result is ignored, yet the old thumbnail block must be gone,
    // field 120 must still read hello, and the stamp must stay.
    const std::string caption("\x1C\x02\x00\x00\x02\x00\x02\x1C\x02\x78\x00\x05hello", 17);
    const std::string p = Picture("a.png", std::string(70000, 'p') +
                                               metadata::EncodeBlock(metadata::kBlockThumbnail, NoiseJpeg(20, 10, 2)) +
                                               metadata::EncodeBlock(metadata::kBlockCaption, caption));
    const FileStamp stamp = platform::FileStampOf(p);
    browse::ImageListEntry e = Entry(p, false);
    cache_.Regenerate(e);  // the fake picture itself cannot be decoded
    EXPECT_FALSE(metadata::ReadAppendedBlockFile(p, metadata::kBlockThumbnail).has_value());
    metadata::IptcRecord rec;
    ASSERT_TRUE(
        metadata::IptcLoadStream(rec, metadata::ReadAppendedBlockFile(p, metadata::kBlockCaption).value_or("")));
    EXPECT_EQ(metadata::IptcGetField(rec, 120).value_or(""), "hello");
    EXPECT_EQ(ReadAll(p).substr(0, 70000), std::string(70000, 'p'));
    EXPECT_EQ(platform::FileStampOf(p), stamp);
}

TEST_F(CacheTest, SoundFilesGetAnEntryWithoutPicture) {
    // The entry for a sound file holds only the placeholder, the settings and a footer, and
    // carries the file's 1400000000 stamp. The test is skipped where .wav maps to no sound type.
    const std::string p = Picture("a.wav", std::string(1000, 'w'), 1400000000);
    browse::ImageListEntry e = Entry(p, true);
    if (!core::IsSoundType(e.Type())) GTEST_SKIP() << "no sound type for .wav";
    ASSERT_TRUE(cache_.LoadThumbnail(e));
    const std::string entry = ReadAll(e.thumb_cache_path);
    EXPECT_EQ(entry.size(), kSoundPlaceholderSize + metadata::kEditSettingsSize + metadata::kFooterSize);
    EXPECT_EQ(platform::FileStampOf(e.thumb_cache_path), FileStamp(1400000000));
    browse::ImageListEntry again = Entry(p, true);
    ASSERT_TRUE(cache_.LoadThumbnail(again));
    EXPECT_EQ(cache_.entry_hits(), 1);
}

// PrepareScratch removes an entry stamped 5 later than the picture and keeps one whose stamp
// matches.
TEST_F(CacheTest, ScratchEntryDropsStaleCacheFile) {
    const std::string p = Picture("a.jpg", NoiseJpeg(64, 48, 10));
    browse::ImageListEntry e = Entry(p, true);
    ASSERT_TRUE(WriteCacheEntryFile(e.thumb_cache_path, "stale", e.stamp + 5));
    cache_.PrepareScratch(e);
    EXPECT_FALSE(browse::FileExists(e.thumb_cache_path));
    ASSERT_TRUE(WriteCacheEntryFile(e.thumb_cache_path, "fresh", e.stamp));
    cache_.PrepareScratch(e);
    EXPECT_TRUE(browse::FileExists(e.thumb_cache_path));
}

TEST_F(CacheTest, PreviewComesFromItsEntryTheSecondTime) {
    const std::string p = Picture("a.jpg", NoiseJpeg(1200, 900, 11));
    // A stored thumbnail alone must not stand in for the preview.
    ASSERT_EQ(StoreThumbnailInImage(p, core::MakeFileType("JPEG"), NoiseJpeg(200, 150, 12), std::nullopt, ""), kStored);
    // With storing into pictures off and previews going to the cache folder, the first load must
    // decode at 800 wide rather than use the stored thumbnail. The second load comes from the
    // preview entry, with the picture's own width of 1200 and still one decode.
    cache_.settings.previews_in_cache_folder = true;
    cache_.store_in_images = false;
    browse::ImageListEntry e = Entry(p, false);
    ThumbnailCache::Preview first = cache_.LoadPreview(e);
    ASSERT_GE(first.handle, 0);
    EXPECT_EQ(first.source, Source::Decoded);
    std::int32_t w = 0, h = 0;
    int bits = 0;
    ASSERT_TRUE(engine_.table.GetImageSize(first.handle, &w, &h, &bits));
    EXPECT_EQ(w, 800);
    ThumbnailCache::Preview second = cache_.LoadPreview(e);
    ASSERT_GE(second.handle, 0);
    EXPECT_EQ(second.source, Source::CacheEntry);
    EXPECT_EQ(second.info.width, 1200);
    EXPECT_EQ(cache_.decodes(), 1);
}

TEST_F(CacheTest, MakeThumbnailsWalksCountsAndCancels) {
    // Three pictures at the top, one in sub and one non-picture, so a recursive walk counts 4. The
    // callback gets done and total after each file, and its last call is 4 of 4.
    for (int i = 0; i < 3; ++i) Picture("p" + std::to_string(i) + ".jpg", NoiseJpeg(64, 48, unsigned(20 + i)));
    Picture("sub/q.jpg", NoiseJpeg(64, 48, 30));
    Picture("notes.xyz", "not a picture");
    MakeThumbnailsOptions o;
    o.folder = pictures_;
    o.recurse = true;
    o.store_in_images = false;
    std::vector<std::pair<int, int>> seen;
    MakeThumbnailsReport r = cache_.MakeThumbnails(o, [&](int done, int total) {
        seen.emplace_back(done, total);
        return true;
    });
    EXPECT_EQ(r.total, 4);
    EXPECT_EQ(r.done, 4);
    EXPECT_EQ(r.failed, 0);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(seen.back(), std::make_pair(4, 4));
    EXPECT_TRUE(browse::FileExists(CacheEntryPath(cache_root_, pictures_ + "/sub/q.jpg")));

    // Chosen entries go into chosen_folder. The callback says no once two are done, which leaves
    // exactly two files there, and the cache's own store_in_images returns afterwards.
    o.entries = MakeThumbnailsOptions::Entries::Chosen;
    o.chosen_folder = dir_ + "/chosen";
    o.jobs = 1;  // with one worker no file starts before the answer, so the count is exact
    r = cache_.MakeThumbnails(o, [](int done, int) { return done < 2; });
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.done, 2);
    EXPECT_EQ(fs::exists(o.chosen_folder) ? std::distance(fs::directory_iterator(o.chosen_folder), {}) : 0, 2);
    EXPECT_TRUE(cache_.store_in_images) << "the folder's own setting comes back";

    // Choosing the pictures' own folder for the entries must not overwrite them.
    const std::string before = ReadAll(pictures_ + "/p0.jpg");
    // With the pictures' own folder as the chosen one, three files are processed but p0 stays byte
    // for byte. CacheEntryPath with an empty root gives an empty path.
    o.recurse = false;
    o.chosen_folder = pictures_;
    r = cache_.MakeThumbnails(o, {});
    EXPECT_EQ(r.done, 3);
    EXPECT_EQ(ReadAll(pictures_ + "/p0.jpg"), before);
    EXPECT_EQ(CacheEntryPath("", pictures_ + "/p0.jpg"), "");
}

// Several workers make the same entries as one, and a cancel stops them early.
TEST_F(CacheTest, MakeThumbnailsOnSeveralWorkersMatchesOne) {
    // The same eight pictures are made once with one worker and once with three, into separate
    // folders, and the entries must match byte for byte. A callback that always says no must leave
    // done at 0.
    constexpr int kFiles = 8;
    for (int i = 0; i < kFiles; ++i) Picture("w" + std::to_string(i) + ".jpg", NoiseJpeg(320, 240, unsigned(50 + i)));
    MakeThumbnailsOptions o;
    o.folder = pictures_;
    o.store_in_images = false;
    o.entries = MakeThumbnailsOptions::Entries::Chosen;
    for (int jobs : {1, 3}) {
        o.jobs = jobs;
        o.chosen_folder = dir_ + "/jobs" + std::to_string(jobs);
        const MakeThumbnailsReport r = cache_.MakeThumbnails(o, {});
        EXPECT_EQ(r.done, kFiles) << jobs;
        EXPECT_EQ(r.failed, 0) << jobs;
    }
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "/w" + std::to_string(i) + ".jpg";
        EXPECT_EQ(ReadAll(dir_ + "/jobs3" + name), ReadAll(dir_ + "/jobs1" + name)) << name;
    }
    o.chosen_folder = dir_ + "/cancelled";
    const MakeThumbnailsReport r = cache_.MakeThumbnails(o, [](int, int) { return false; });
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.done, 0) << "no file starts before progress says yes";
}

TEST_F(CacheTest, ToolCreatesThumbnailsWithProgress) {
    // Skipped when the tool is not built. A good run exits with 0 and prints progress on stderr
    // and a summary on stdout. A missing folder exits with 1, and a run with no --cache, or with a
    // --jobs value that is not a positive whole number, exits with 2.
    const std::string tool = std::string(KAVIO_BINARY_DIR) + "/src/tool/kavio-tool";
    if (!browse::FileExists(tool)) GTEST_SKIP() << "kavio-tool not built";
    const std::string bytes = NoiseJpeg(400, 300, 40);
    const std::string p = Picture("a.jpg", bytes);
    const std::string out = dir_ + "/out", err = dir_ + "/err";
    const std::string cmd =
        tool + " make-thumbnails " + pictures_ + " --cache " + dir_ + "/chosen --store-in-images >" + out + " 2>" + err;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_NE(ReadAll(err).find("Creating thumbnails.... 1/1"), std::string::npos);
    EXPECT_NE(ReadAll(out).find("1 files, 1 thumbnails, 1 decoded, 0 failed"), std::string::npos);
    EXPECT_TRUE(CacheEntryValid(dir_ + "/chosen/a.jpg", platform::FileStampOf(p)));
    EXPECT_EQ(ReadAll(p).substr(0, bytes.size()), bytes);
    EXPECT_TRUE(metadata::ReadAppendedBlockFile(p, metadata::kBlockThumbnail).has_value());

    EXPECT_EQ(WEXITSTATUS(std::system((tool + " make-thumbnails " + dir_ + "/missing --cache x 2>/dev/null").c_str())),
              1);
    EXPECT_EQ(WEXITSTATUS(std::system((tool + " make-thumbnails " + pictures_ + " 2>/dev/null").c_str())), 2);
    for (const char* jobs : {"0", "two", "3x", ""})
        EXPECT_EQ(
            WEXITSTATUS(std::system(
                (tool + " make-thumbnails " + pictures_ + " --cache x --jobs '" + jobs + "' 2>/dev/null").c_str())),
            2)
            << jobs;
    EXPECT_EQ(
        std::system(
            (tool + " make-thumbnails " + pictures_ + " --cache " + dir_ + "/two --jobs 2 >/dev/null 2>&1").c_str()),
        0);
    EXPECT_TRUE(CacheEntryValid(dir_ + "/two/a.jpg", platform::FileStampOf(p)));
}

// The shell's services reach the engine a worker makes for each decode: a
// text file gets its page as a thumbnail only when the request carries a drawer.
TEST_F(CacheTest, DecodeServicesTravelWithTheRequest) {
    // Without services the text file cannot be decoded. With a text_page drawer, the drawer gets
    // the file's text and returns a 60x80 page, which is scaled so its longer side is the
    // requested 40.
    const std::string note = Picture("note.txt", "Call the picture desk");
    std::string drawn;
    auto services = std::make_shared<imaging::DecodeServices>();
    services->text_page = [&](imaging::MemoryAccount& m, std::string_view text) {
        drawn = text;
        imaging::DecodedImage page;
        page.block = imaging::AllocPixelBlock(m, 60, 80, 3);
        page.width = 60;
        page.height = 80;
        page.channels = 3;
        return page;
    };
    ThumbnailRequest rq;
    rq.path = note;
    rq.size = 40;
    EXPECT_FALSE(LoadThumbnail(rq).ok);
    rq.services = services;
    const ThumbnailResult r = LoadThumbnail(rq);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(drawn, "Call the picture desk");
    EXPECT_EQ(std::max(r.pixels.width, r.pixels.height), 40);

    // The cache hands its engine's drawer to every request it makes.
    engine_.text_page = services->text_page;
    // Setting the engine's drawer is enough: RequestFor passes it on in the request's services.
    EXPECT_TRUE(cache_.RequestFor(Entry(note, false), false).services->text_page);
}

}  // namespace
}  // namespace kavio::thumbcache
