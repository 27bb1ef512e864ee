/*
 * Tests Configuration from end to end: loading, saving, upgrading the previous version, range
 * checks, rejecting bad files, seeding from KVCONFIG.INI, carrying cache folders and the fixed
 * byte layout. Most tests build a record with DefaultConfigurationRecord, change fields, encode it
 * through RecordBytes, write it into the per-test folder and load it through a Configuration bound
 * to the fixture's IniStore and that folder. Load is passed true wherever start-up behaviour
 * (templates, seeding, cache fallback) is expected. INI text is only read after FlushIniFile,
 * because IniStore holds writes until then.
 */
#include "core/configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "config_test_util.h"
#include "core/configuration_bytes.h"
#include "core/ini_store.h"

namespace fs = std::filesystem;
using kavio::core::Configuration;
using kavio::core::ConfigurationRecord;
using kavio::core::ConfigurationSource;
using kavio::core::FolderRecord;
namespace off = kavio::core::configuration_offsets;

namespace {

std::string RecordBytes(const ConfigurationRecord& r) {
    // The encoded image is copied into a std::string so it can go straight to Write and be
    // compared with Read.
    auto v = kavio::core::EncodeConfigurationRecord(r);
    return std::string(reinterpret_cast<const char*>(v.data()), v.size());
}

// Reads the 32-bit word at a byte offset, with the same decoder the product uses. The layout test
// shows that the word is little-endian.
std::uint32_t WordAt(const std::string& bytes, std::size_t offset) {
    return kavio::core::config_bytes::GetU32(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), offset);
}

// All Configuration objects in one test share ini_, so values one Load reads are visible to later
// ones. A test that needs a fresh look at the disk builds a second IniStore.
class ConfigurationTest : public kavio_test::TempFolderTest {
protected:
    kavio::core::IniStore ini_;
};

TEST_F(ConfigurationTest, MissingFileBuildsDefaultsTemplatesAndFolders) {
    Configuration config(ini_, dir_.string());
    ASSERT_EQ(config.Load(config.DefaultFilePath(), true), 0);
    EXPECT_EQ(config.source(), ConfigurationSource::Missing);
    EXPECT_TRUE(config.is_new());
    const ConfigurationRecord& r = config.record();
    EXPECT_EQ(r.version, kavio::core::kConfigurationVersion);
    // Every loaded options word in these tests has 0x08000000 set. This includes
    // RangeChecksAtLoad, where 0 is stored, so Load sets that bit whatever the file holds.
    EXPECT_EQ(r.options, 0x0FDC414Fu | 0x08000000u);
    EXPECT_EQ(r.thumbnail_size, 200);
    EXPECT_EQ(r.preview_size, 800);
    EXPECT_EQ(r.options2, 1u);
    EXPECT_EQ(r.grid_step, 2);
    EXPECT_EQ(r.sort_order, 0);
    EXPECT_EQ(r.panel_size, 50);
    EXPECT_EQ(r.panel_size2, 0);
    EXPECT_DOUBLE_EQ(r.factor, 2.5);
    EXPECT_EQ(r.shell_value, 180);
    EXPECT_EQ(r.size_values[0], 120);
    EXPECT_EQ(r.editor_class, "Photoshop");
    // Every view folder starts free with no colour, while every output folder already carries the
    // check word.
    for (const auto& f : r.view) {
        EXPECT_TRUE(f.IsFree());
        EXPECT_EQ(f.colour, kavio::core::kNoColour);
    }
    for (const auto& f : r.output) EXPECT_EQ(f.check_word, FolderRecord::kCheckWord);
    // The default cache folders lie in the working folder and are created on disk by Load.
    EXPECT_EQ(r.thumbnail_folder, Path("Thumbnails"));
    EXPECT_EQ(r.preview_folder, Path("Previews"));
    EXPECT_TRUE(fs::is_directory(Path("Thumbnails")));
    EXPECT_TRUE(fs::is_directory(Path("Previews")));

    EXPECT_EQ(r.thumb_view_template, Path("Edit/ThumbViewTemplate.txt"));
    // Templates are compared byte for byte, so the \r\n line ends are part of what is checked.
    EXPECT_EQ(Read(Path("Edit/ThumbViewTemplate.txt")), "#232#150\r\n#005\r\n#120\r\n");
    EXPECT_EQ(Read(Path("Edit/TextOutViewTemplate.txt")), "#005\r\n#120\r\n");
    EXPECT_EQ(Read(Path("Edit/DropTemplate.txt")), "<I><z8>(Foto: #080)\r\n<B><z12>#120\r\n");

    // The editor class was read with the seeding read, so KAVIO.INI holds it now.
    ini_.FlushIniFile();
    EXPECT_NE(Read(Path("KAVIO.INI")).find("CLASSNAME=Photoshop"), std::string::npos);
    // Nothing is written before a save is asked.
    EXPECT_FALSE(Exists(config.DefaultFilePath()));
}

// A template that already exists is not overwritten. The editor class is taken from [IMAGEAPP]
// CLASSNAME rather than from the default.
TEST_F(ConfigurationTest, ExistingTemplatesAndEditorClassAreKept) {
    Write("Edit/DropTemplate.txt", "mine");
    Write("KAVIO.INI", "[IMAGEAPP]\r\nCLASSNAME=GimpWindow\r\n");
    Configuration config(ini_, dir_.string());
    ASSERT_EQ(config.Load(config.DefaultFilePath(), true), 0);
    EXPECT_EQ(Read(Path("Edit/DropTemplate.txt")), "mine");
    EXPECT_EQ(config.record().editor_class, "GimpWindow");
}

// A round trip: every edited field must survive Save and a Load through a fresh IniStore. Record
// equality is compared as a whole.
TEST_F(ConfigurationTest, SaveWritesWholeRecordAndReloadsEqual) {
    Configuration config(ini_, dir_.string());
    ASSERT_EQ(config.Load(config.DefaultFilePath(), true), 0);
    ConfigurationRecord& r = config.record();
    r.view[3].name = "Holidays";
    r.view[3].path = Path("pics");
    r.view[3].flags = FolderRecord::kNewViewFlags;
    r.view[3].colour = kavio::core::MakeColour(192, 192, 192);
    r.output[2].name = "Press";
    r.output[2].launch_program = "/usr/bin/true";
    r.sort_order = 4;
    r.factor = 1.75;
    // Save's second argument is stored into grid_step before encoding, as the next check shows (7
    // in, 7 out).
    ASSERT_EQ(config.Save(config.DefaultFilePath(), 7), 0);
    EXPECT_EQ(r.grid_step, 7);

    const std::string bytes = Read(config.DefaultFilePath());
    // A saved file is exactly one record long, with no header or padding.
    ASSERT_EQ(bytes.size(), ConfigurationRecord::kSize);
    EXPECT_EQ(WordAt(bytes, 0), kavio::core::kConfigurationVersion);
    EXPECT_TRUE(kavio::core::IsConfigurationFile(config.DefaultFilePath()));

    kavio::core::IniStore ini2;
    Configuration again(ini2, dir_.string());
    ASSERT_EQ(again.Load(again.DefaultFilePath(), false), 0);
    EXPECT_EQ(again.source(), ConfigurationSource::Current);
    EXPECT_EQ(again.record(), r);
}

// Save fails before any Load, on an empty path and when the parent folder is missing. The last
// case must not create the folder as a side effect.
TEST_F(ConfigurationTest, SaveFailuresReturnMinusOneAndWriteNothing) {
    Configuration config(ini_, dir_.string());
    EXPECT_EQ(config.Save(Path("x")), -1);  // nothing loaded
    ASSERT_EQ(config.Load(config.DefaultFilePath(), true), 0);
    EXPECT_EQ(config.Save(""), -1);
    EXPECT_EQ(config.Save(Path("no/such/folder/Kavio Data")), -1);
    EXPECT_FALSE(Exists(Path("no")));
}

// A record stamped with the previous version is upgraded on Load. The version becomes current and
// options gains 0x07800000 and 0x08000000. Sizes reset to 200/800, options2 to 1 and size_values
// to {120,0,0,0}. Each view in the upgraded range gains kAllowDelete and loses its view counters,
// while view[100] is left alone.
TEST_F(ConfigurationTest, PreviousVersionIsUpgradedAndSavedAsCurrent) {
    auto old = kavio::core::DefaultConfigurationRecord();
    old->version = kavio::core::kConfigurationVersionPrevious;
    old->options = 0x00000001;
    old->thumbnail_size = 150;
    old->preview_size = 500;
    old->options2 = 0x40;
    old->size_values = {7, 8, 9, 10};
    old->view[3].path = "/somewhere";
    old->view[3].flags = FolderRecord::kIncludeSubfolders;
    old->view[3].view_counters = {1, 2, 3, 4};
    old->view[100].view_counters = {5, 6, 7, 8};  // the list view is outside the upgraded range
    const std::string path = Write("old.cfg", RecordBytes(*old));
    // The previous version is still recognised as a configuration file.
    EXPECT_TRUE(kavio::core::IsConfigurationFile(path));

    Configuration config(ini_, dir_.string());
    ASSERT_EQ(config.Load(path, false), 0);
    EXPECT_EQ(config.source(), ConfigurationSource::Upgraded);
    const ConfigurationRecord& r = config.record();
    EXPECT_EQ(r.version, kavio::core::kConfigurationVersion);
    EXPECT_EQ(r.options, 0x00000001u | 0x07800000u | 0x08000000u);
    EXPECT_EQ(r.thumbnail_size, 200);
    EXPECT_EQ(r.preview_size, 800);
    EXPECT_EQ(r.options2, 1u);
    EXPECT_EQ(r.size_values, (std::array<std::int32_t, 4>{120, 0, 0, 0}));
    // Worked example: kIncludeSubfolders becomes kIncludeSubfolders | kAllowDelete, and view[0]'s
    // 0 becomes kAllowDelete alone.
    EXPECT_EQ(r.view[3].flags, FolderRecord::kIncludeSubfolders | FolderRecord::kAllowDelete);
    EXPECT_EQ(r.view[3].view_counters, (std::array<std::int32_t, 4>{}));
    EXPECT_EQ(r.view[0].flags, FolderRecord::kAllowDelete);
    EXPECT_EQ(r.view[100].flags, 0u);
    EXPECT_EQ(r.view[100].view_counters, (std::array<std::int32_t, 4>{5, 6, 7, 8}));
    EXPECT_EQ(r.view[3].path, "/somewhere");

    // Saving the upgraded record writes it back at the current version.
    ASSERT_EQ(config.Save(path), 0);
    const std::string saved = Read(path);
    EXPECT_EQ(saved.size(), ConfigurationRecord::kSize);
    EXPECT_EQ(WordAt(saved, 0), kavio::core::kConfigurationVersion);
}

// The rows pin the limits applied at Load. grid_step is kept within 0..19 (25→19, −3→0) and
// sort_order within 0..6 (9→6, −1→0). panel_size is raised to at least 40 (10→40, 39→40, 500
// kept). panel_size2 outside 0..150 becomes 0 (200, −1 and 151 → 0).
TEST_F(ConfigurationTest, RangeChecksAtLoad) {
    struct Row {
        std::int32_t grid, sort, panel, panel2;
        std::int32_t want_grid, want_sort, want_panel, want_panel2;
    };
    const Row rows[] = {
        {25, 6, 10, 200, 19, 6, 40, 0},  // stored grid step 25 is limited; user order stays
        {-3, -1, 39, -1, 0, 0, 40, 0},  {19, 9, 40, 150, 19, 6, 40, 150},
        {0, 0, 41, 0, 0, 0, 41, 0},     {7, 3, 500, 151, 7, 3, 500, 0},
    };
    for (const Row& row : rows) {
        auto rec = kavio::core::DefaultConfigurationRecord();
        rec->grid_step = row.grid;
        rec->sort_order = row.sort;
        rec->panel_size = row.panel;
        rec->panel_size2 = row.panel2;
        rec->options = 0;
        // Every row overwrites the same file and builds a new Configuration, so rows do not depend
        // on each other's results.
        const std::string path = Write("range.cfg", RecordBytes(*rec));
        Configuration config(ini_, dir_.string());
        ASSERT_EQ(config.Load(path, false), 0);
        const ConfigurationRecord& r = config.record();
        SCOPED_TRACE(row.grid);
        EXPECT_EQ(r.grid_step, row.want_grid);
        EXPECT_EQ(r.sort_order, row.want_sort);
        EXPECT_EQ(r.panel_size, row.want_panel);
        EXPECT_EQ(r.panel_size2, row.want_panel2);
        EXPECT_EQ(r.options, 0x08000000u);
    }
}

// Files that are empty, truncated, one byte short, of a foreign version or plain text load as
// Invalid with defaults: thumbnail_size is 200, not the stored 123. The file bytes are left
// unchanged. Trailing bytes after a full valid record are ignored, and that file loads as Current.
TEST_F(ConfigurationTest, BadFilesGiveDefaultsAndStayUntouched) {
    auto good = kavio::core::DefaultConfigurationRecord();
    good->thumbnail_size = 123;
    std::string foreign = RecordBytes(*good);
    foreign[0] = 0x66;  // version word 74598 + ...: not ours
    std::string short_file = RecordBytes(*good).substr(0, 1000);
    std::string one_byte_short = RecordBytes(*good).substr(0, ConfigurationRecord::kSize - 1);
    std::string longer = RecordBytes(*good) + "trailing";

    struct Row {
        const char* what;
        std::string bytes;
        ConfigurationSource want;
    };
    const Row rows[] = {
        {"empty", "", ConfigurationSource::Invalid},
        {"short", short_file, ConfigurationSource::Invalid},
        {"one byte short", one_byte_short, ConfigurationSource::Invalid},
        {"foreign version", foreign, ConfigurationSource::Invalid},
        {"text", std::string(300000, 'A'), ConfigurationSource::Invalid},
        {"longer than a record", longer, ConfigurationSource::Current},
    };
    // The seed file names a view folder, so the free view[1] later shows that neither an invalid
    // file nor a loaded current one triggers seeding, even with the start flag true.
    Write("KVCONFIG.INI", "[GENERAL]\r\nVIEW_SHORTCUTS=1\r\n[VIEW_1]\r\nFOLDER=/seeded\r\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = Write("Kavio Data", row.bytes);
        // IsConfigurationFile must agree with Load on each row.
        EXPECT_EQ(kavio::core::IsConfigurationFile(path), row.want == ConfigurationSource::Current);
        Configuration config(ini_, dir_.string());
        ASSERT_EQ(config.Load(path, true), 0);
        EXPECT_EQ(config.source(), row.want);
        EXPECT_EQ(config.record().thumbnail_size, row.want == ConfigurationSource::Current ? 123 : 200);
        EXPECT_TRUE(config.record().view[1].IsFree());  // a bad file is no new configuration
        EXPECT_EQ(Read(path), row.bytes);
    }
    // A FIFO in place of the file must not block.
    fs::remove(Path("Kavio Data"));
    // With a FIFO the open or read could wait for a writer forever. Load must return and report
    // Invalid.
    ASSERT_EQ(::mkfifo(Path("Kavio Data").c_str(), 0600), 0);
    EXPECT_FALSE(kavio::core::IsConfigurationFile(Path("Kavio Data")));
    {
        Configuration config(ini_, dir_.string());
        ASSERT_EQ(config.Load(Path("Kavio Data"), true), 0);
        EXPECT_EQ(config.source(), ConfigurationSource::Invalid);
    }
    // A folder in place of the file.
    fs::remove(Path("Kavio Data"));
    // A directory at the path must also be rejected rather than read.
    fs::create_directory(Path("Kavio Data"));
    EXPECT_FALSE(kavio::core::IsConfigurationFile(Path("Kavio Data")));
    Configuration config(ini_, dir_.string());
    ASSERT_EQ(config.Load(Path("Kavio Data"), true), 0);
    EXPECT_EQ(config.source(), ConfigurationSource::Invalid);
}

TEST_F(ConfigurationTest, OutputCheckWordRepairAndRunStateReset) {
    // Only output[5] has a broken check word. The comparison with output[6] shows that run-state
    // reset applies to the repaired entry.
    auto rec = kavio::core::DefaultConfigurationRecord();
    FolderRecord& broken = rec->output[5];
    broken.name = "Broken";
    broken.path = "/out";
    broken.flags = FolderRecord::kOutAskName;
    broken.check_word = 0;
    broken.changed = 1;
    broken.window_start = 77;
    // All bits set, so any leftover bit would show after the reset.
    broken.shell_state = 0xFFFFFFFF;
    FolderRecord& fine = rec->output[6];
    fine.window_start = 12;
    rec->view[4].search_handle = 99;
    rec->view[4].window_start = 3;
    // Filling with 0x55 lets the kept bytes be told apart from the reset words.
    rec->window_records[2].fill(0x55);
    const std::string path = Write("cfg", RecordBytes(*rec));

    Configuration config(ini_, dir_.string());
    ASSERT_EQ(config.Load(path, false), 0);
    const ConfigurationRecord& r = config.record();
    // The check word is restored, and changed, window_start and shell_state are cleared, but name
    // and flags are kept.
    EXPECT_EQ(r.output[5].check_word, FolderRecord::kCheckWord);
    EXPECT_EQ(r.output[5].changed, 0u);
    EXPECT_EQ(r.output[5].window_start, 0);
    EXPECT_EQ(r.output[5].shell_state, 0u);
    EXPECT_EQ(r.output[5].name, "Broken");
    EXPECT_EQ(r.output[5].flags, FolderRecord::kOutAskName);
    EXPECT_EQ(r.output[6].window_start, 12);
    // A view's search_handle is cleared on every Load while its window_start stays.
    EXPECT_EQ(r.view[4].search_handle, 0u);
    EXPECT_EQ(r.view[4].window_start, 3);
    // Window records: word 0 is -1, word 1 is 0, the rest kept.
    EXPECT_EQ(kavio::core::config_bytes::GetI32(r.window_records[2], 0), -1);
    EXPECT_EQ(kavio::core::config_bytes::GetI32(r.window_records[2], 4), 0);
    EXPECT_EQ(r.window_records[2][8], 0x55);
}

// At start a missing thumbnail folder falls back to the default. A later Load without the start
// flag takes the cache folder fields, including preview_folder_copy, from the last saved record
// instead of from b. The preview folder is created because b sets kPreviewsInCacheFolder.
TEST_F(ConfigurationTest, CacheFoldersAtStartAndAcrossASwitch) {
    auto rec = kavio::core::DefaultConfigurationRecord();
    rec->thumbnail_folder = Path("gone");
    rec->preview_folder = Path("mypreviews");
    rec->preview_folder_copy = Path("mypreviews");
    fs::create_directories(Path("mypreviews"));
    const std::string a = Write("a.cfg", RecordBytes(*rec));

    Configuration config(ini_, dir_.string());
    ASSERT_EQ(config.Load(a, true), 0);
    // At start a missing cache folder falls back to the default; an existing one stays.
    EXPECT_EQ(config.record().thumbnail_folder, Path("Thumbnails"));
    EXPECT_EQ(config.record().preview_folder, Path("mypreviews"));

    // The cache folders of the last save are carried into the next configuration.
    fs::create_directories(Path("cache/t"));
    config.record().thumbnail_folder = Path("cache/t");
    // cache/p is deliberately not created here, so its existence at the end comes from Load.
    config.record().preview_folder = Path("cache/p");
    ASSERT_EQ(config.Save(a), 0);
    auto other = kavio::core::DefaultConfigurationRecord();
    other->thumbnail_folder = "/elsewhere";
    other->options |= ConfigurationRecord::kPreviewsInCacheFolder;
    const std::string b = Write("b.cfg", RecordBytes(*other));
    ASSERT_EQ(config.Load(b, false), 0);
    EXPECT_EQ(config.record().thumbnail_folder, Path("cache/t"));
    EXPECT_EQ(config.record().preview_folder, Path("cache/p"));
    EXPECT_EQ(config.record().preview_folder_copy, Path("mypreviews"));
    EXPECT_TRUE(fs::is_directory(Path("cache/p")));  // created because its option bit is set
    // keep() reports the same carried thumbnail folder as the record.
    EXPECT_EQ(config.keep().thumbnail_folder, Path("cache/t"));
}

// Load and BuildDefaults overwrite the one record object in place. A reference taken before stays
// valid and sees the new contents.
TEST_F(ConfigurationTest, RecordObjectSurvivesReloadsForHoldersOfAReference) {
    Configuration config(ini_, dir_.string());
    ASSERT_EQ(config.Load(config.DefaultFilePath(), true), 0);
    ConfigurationRecord& held = config.record();
    auto other = kavio::core::DefaultConfigurationRecord();
    other->view[2].path = "/other";
    ASSERT_EQ(config.Load(Write("other.cfg", RecordBytes(*other)), false), 0);
    EXPECT_EQ(&config.record(), &held);
    EXPECT_EQ(held.view[2].path, "/other");
    config.BuildDefaults();
    EXPECT_EQ(&config.record(), &held);
    EXPECT_TRUE(held.view[2].IsFree());
}

// CoreOptions come from KAVIO.INI: present keys win, and absent keys take defaults that are
// written back. DCS_CYAN=cy gains a leading dot, and the other three extensions keep their
// defaults.
TEST_F(ConfigurationTest, CoreOptionsAndLastFolders) {
    Write("KAVIO.INI", "[EXTENSIONS]\r\nDCS_CYAN=cy\r\n[OPTIONS]\r\nIDS_MAXCACHESIZE=50\r\n");
    Configuration config(ini_, dir_.string());
    const kavio::core::CoreOptions o = config.ReadCoreOptions();
    EXPECT_EQ(o.max_cache_size, 50);
    EXPECT_EQ(o.max_cache_count, 20000);
    EXPECT_EQ(o.dcs_extensions, (std::array<std::string, 4>{".cy", ".M", ".Y", ".K"}));
    EXPECT_EQ(o.editor_class, "Photoshop");

    EXPECT_TRUE(config.WriteLastFolders({"/d", "/a\\b", "", "/c"}));
    // A folder containing a newline cannot be stored and is refused. The FOLDER1 check below shows
    // the value from the first call was kept.
    EXPECT_FALSE(config.WriteLastFolders({"/d", "/two\nlines", "", "/c"}));
    ini_.FlushIniFile();
    const std::string text = Read(Path("KAVIO.INI"));
    EXPECT_NE(text.find("IDS_MAXCACHECOUNT=20000"), std::string::npos);
    EXPECT_NE(text.find("FOLDER1=/a\\b\r\n"), std::string::npos);
    kavio::core::IniStore ini2;
    // A fresh IniStore reads back all four folders, including the empty third one, exactly as
    // written.
    Configuration again(ini2, dir_.string());
    EXPECT_EQ(again.ReadLastFolders(), (std::array<std::string, 4>{"/d", "/a\\b", "", "/c"}));
}

// The file names pin the edges: SC0 and SC99 are deleted at Load, while SC100 and unrelated files
// such as photo.jpg stay.
TEST_F(ConfigurationTest, ScratchFilesInPreviewFolderAreDeleted) {
    Write("Previews/SC0", "x");
    Write("Previews/SC99", "x");
    Write("Previews/SC100", "x");
    Write("Previews/photo.jpg", "x");
    Configuration config(ini_, dir_.string());
    ASSERT_EQ(config.Load(config.DefaultFilePath(), true), 0);
    EXPECT_FALSE(Exists(Path("Previews/SC0")));
    EXPECT_FALSE(Exists(Path("Previews/SC99")));
    EXPECT_TRUE(Exists(Path("Previews/SC100")));
    EXPECT_TRUE(Exists(Path("Previews/photo.jpg")));
}

// VIEW_n seeds view[n] and SENDTO_n seeds output[n], up to the shortcut counts (2 and 5). Names
// are cut to 31 characters, "Archive with a name much longer" being exactly 31. A well-formed
// COLOR becomes a colour, and a malformed one leaves kNoColour.
TEST_F(ConfigurationTest, NewConfigurationIsSeededFromKvconfig) {
    Write("KVCONFIG.INI",
          "[GENERAL]\r\nPROJECT_LOCATION=/srv/albums\r\nVIEW_SHORTCUTS=2\r\nSENDTO_SHORTCUTS=5\r\n"
          "[VIEW_1]\r\nNAME=Archive with a name much longer than thirty-one\r\nFOLDER=/srv/archive\r\n"
          "COLOR=255,0,10\r\nAUTOSEARCH=sport\r\n"
          "[VIEW_2]\r\nNAME=Inbox\r\nFOLDER=/srv/inbox\r\nALLOW_SAVE=0\r\nCOLOR=12,x\r\n"
          "[SENDTO_1]\r\nNAME=Desk\r\nFOLDER=/srv/desk\r\nQUESTION=0\r\nMOVE_FILES=1\r\nCHECK_NOTES=1\r\n"
          "[SENDTO_2]\r\nFOLDER=/srv/web\r\nQUESTION=2\r\nCHECK_FIELDS=1\r\nCHECK_SIZE=1\r\n"
          "[SENDTO_3]\r\nFOLDER=/srv/x\r\nQUESTION=7\r\n"
          "[SENDTO_4]\r\nFOLDER=/srv/y\r\n");
    Configuration config(ini_, dir_.string());
    ASSERT_EQ(config.Load(config.DefaultFilePath(), true), 0);
    const ConfigurationRecord& r = config.record();
    EXPECT_EQ(r.project_location, "/srv/albums");
    EXPECT_EQ(r.view[1].name, "Archive with a name much longer");
    EXPECT_EQ(r.view[1].path, "/srv/archive");
    EXPECT_EQ(r.view[1].colour, kavio::core::MakeColour(255, 0, 10));
    EXPECT_EQ(r.view[1].auto_search_text, "sport");
    EXPECT_EQ(r.view[1].flags, FolderRecord::kNewViewFlags | FolderRecord::kNoSave);
    EXPECT_EQ(r.view[2].flags, FolderRecord::kNewViewFlags);
    EXPECT_EQ(r.view[2].colour, kavio::core::kNoColour);
    EXPECT_TRUE(r.view[3].IsFree());

    struct Row {
        std::size_t index;
        std::uint32_t flags;
    };
    // The rows pin the QUESTION mapping: 0 gives kOutDontAsk, 2 gives kOutAskNamePrefix, 7 gives
    // kOutAskPrefix and an absent key gives kOutAskName. MOVE_FILES, CHECK_NOTES, CHECK_FIELDS and
    // CHECK_SIZE each add their own bit.
    const Row rows[] = {
        {1, FolderRecord::kOutDontAsk | FolderRecord::kOutMove | FolderRecord::kOutNotesAndPriority},
        {2, FolderRecord::kOutAskNamePrefix | FolderRecord::kOutCheckFields | FolderRecord::kOutCheckSize},
        {3, FolderRecord::kOutAskPrefix},
        {4, FolderRecord::kOutAskName},
        {5, FolderRecord::kOutAskName},  // an empty section takes every default
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(r.output[row.index].flags, row.flags);
        EXPECT_EQ(r.output[row.index].check_word, FolderRecord::kCheckWord);
    }
    EXPECT_EQ(r.output[1].name, "Desk");

    // Missing keys were written into the seed file with their defaults.
    ini_.FlushIniFile();
    const std::string seed = Read(Path("KVCONFIG.INI"));
    // SENDTO_5 had no section, so the seeding read created it with default values.
    EXPECT_NE(seed.find("[SENDTO_5]"), std::string::npos);
    EXPECT_NE(seed.find("ALLOW_SAVE=1"), std::string::npos);
}

// Out-of-range counts and malformed text must not overrun the folder arrays. A huge VIEW_SHORTCUTS
// still seeds VIEW_99 but leaves view[100] free, and a negative SENDTO_SHORTCUTS seeds no output.
TEST_F(ConfigurationTest, HostileSeedCountsAreBounded) {
    Write("KVCONFIG.INI",
          "[GENERAL]\r\nVIEW_SHORTCUTS=99999999999\r\nSENDTO_SHORTCUTS=-5\r\n"
          "[VIEW_99]\r\nFOLDER=/v99\r\n[VIEW_1]\r\nFOLDER=" +
              std::string(300, 'p') + "\r\n" +
              std::string("[VIEW_2\0\xff\r\nNAME=\x01\x02\xfe\nCOLOR=99999999999,-0,\xff\n[VIEW_3]FOLDER=/x", 55));
    Configuration config(ini_, dir_.string());
    ASSERT_EQ(config.Load(config.DefaultFilePath(), true), 0);
    EXPECT_EQ(config.record().view[99].path, "/v99");
    EXPECT_TRUE(config.record().view[100].IsFree());
    EXPECT_TRUE(config.record().view[1].IsFree());  // a path too long for its field is not cut
    EXPECT_TRUE(config.record().output[1].IsFree());
    EXPECT_TRUE(config.record().view[3].IsFree());
}

TEST_F(ConfigurationTest, NoSeedFileSeedsNothingAndCreatesNoFile) {
    Configuration config(ini_, dir_.string());
    ASSERT_EQ(config.Load(config.DefaultFilePath(), true), 0);
    ini_.FlushIniFile();
    // Without a seed file the seeding reads must not write one out.
    EXPECT_FALSE(Exists(Path("KVCONFIG.INI")));
    EXPECT_TRUE(config.record().view[1].IsFree());
}

// With false, ApplyCameraFolderDefaults returns nothing and changes nothing. With true it returns
// nine entries and sets two fixed entries at view[50] and view[51]. Names go to view[index+1],
// with '/' replaced by '_' in the folder path only. A name already set (view[2]) is kept, and
// view[8] is cleared.
TEST_F(ConfigurationTest, CameraFolderDefaults) {
    Configuration config(ini_, dir_.string());
    ASSERT_EQ(config.Load(config.DefaultFilePath(), true), 0);
    const std::array<std::string, 7> names = {"Favourites", "Holidays", "Family/Friends", "Work",
                                              "Hobby",      "Music",    "Movies"};
    config.record().view[8].path = "/old";
    config.record().view[2].name = "Mine";
    EXPECT_TRUE(config.ApplyCameraFolderDefaults(Path("Pictures"), false, names).empty());
    EXPECT_EQ(config.record().view[8].path, "/old");

    auto made = config.ApplyCameraFolderDefaults(Path("Pictures"), true, names);
    EXPECT_EQ(made.size(), 9u);
    const ConfigurationRecord& r = config.record();
    EXPECT_EQ(r.view[50].name, "Coolpix Images");
    EXPECT_EQ(r.view[50].path, Path("Pictures"));
    EXPECT_EQ(r.view[51].path, Path("Pictures/Kavio/Edited"));
    EXPECT_EQ(r.view[3].path, Path("Pictures/Kavio/Family_Friends"));
    EXPECT_EQ(r.view[3].name, "Family/Friends");
    EXPECT_EQ(r.view[2].name, "Mine");
    EXPECT_EQ(r.view[5].colour, kavio::core::MakeColour(255, 190, 0));
    EXPECT_EQ(r.view[7].flags, FolderRecord::kNewViewFlags);
    EXPECT_TRUE(r.view[8].IsFree());
    EXPECT_TRUE(fs::is_directory(Path("Pictures/Kavio/Family_Friends")));
}

TEST_F(ConfigurationTest, BuildDefaultsKeepsCacheFolders) {
    Configuration config(ini_, dir_.string());
    ASSERT_EQ(config.Load(config.DefaultFilePath(), true), 0);
    config.record().view[1].path = "/x";
    config.record().thumbnail_folder = Path("tc");
    ASSERT_EQ(config.Save(config.DefaultFilePath()), 0);
    // After Save, BuildDefaults frees the folders but keeps the saved thumbnail cache folder.
    config.BuildDefaults();
    EXPECT_TRUE(config.record().view[1].IsFree());
    EXPECT_EQ(config.record().thumbnail_folder, Path("tc"));
}

// In the view group, which starts after the 4-byte version word, folder records follow one
// another. That puts view[1]'s name, the first field, at kViewGroup + FolderRecord::kSize. The
// group spans 115144 − 4 = 115140 bytes.
TEST(ConfigurationLayout, OffsetsAreFixed) {
    // These numbers are the stored layout; changing one makes old files unreadable.
    EXPECT_EQ(off::kViewGroup, 4u);
    EXPECT_EQ(off::kOutputGroup, 115144u);
    EXPECT_EQ(off::kWindowRecords, 229144u);
    EXPECT_EQ(off::kThumbnailFolder, 237976u);
    EXPECT_EQ(off::kOptions, 240024u);
    EXPECT_EQ(off::kFactor, 240056u);
    EXPECT_EQ(off::kSpare, 240084u);

    ConfigurationRecord r;
    r.options = 0xA1B2C3D4;
    r.output[0].check_word = FolderRecord::kCheckWord;
    r.view[1].name = "N";
    const std::string bytes = RecordBytes(r);
    ASSERT_EQ(bytes.size(), ConfigurationRecord::kSize);
    EXPECT_EQ(WordAt(bytes, off::kOptions), 0xA1B2C3D4u);
    // 0xA1B2C3D4 is stored low byte first, so 0xD4 comes first.
    EXPECT_EQ(static_cast<unsigned char>(bytes[off::kOptions]), 0xD4);  // little-endian
    EXPECT_EQ(WordAt(bytes, off::kOutputGroup + kavio::core::folder_record_offsets::kCheckWord),
              FolderRecord::kCheckWord);
    EXPECT_EQ(bytes[off::kViewGroup + FolderRecord::kSize], 'N');
    // Every byte from kSpare to the end of the record is written as zero.
    EXPECT_EQ(bytes.substr(off::kSpare), std::string(ConfigurationRecord::kSize - off::kSpare, '\0'));
}

}  // namespace
