// The configuration record ("Kavio Data" in the working folder) and the
// process-wide configuration state around it: loading with upgrade, defaults
// and range checks, saving, the keep-fields carried across a configuration
// switch, the seed file of a new configuration and the label templates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder_record.h"

namespace kavio::core {

class IniStore;

constexpr std::uint32_t kConfigurationVersion = 74597;
constexpr std::uint32_t kConfigurationVersionPrevious = 74595;

struct ConfigurationRecord {
    static constexpr std::size_t kSize = 244576;
    static constexpr std::size_t kViewRecords = 101;    // 0 browsed folder, 1..99 shortcuts, 100 list view
    static constexpr std::size_t kOutputRecords = 100;  // send-to shortcuts (1..20 used)
    static constexpr std::size_t kWindowRecords = 8;
    static constexpr std::size_t kWindowRecordSize = 1104;
    static constexpr std::size_t kPathSize = 256;

    static constexpr std::size_t kBrowsedRecord = 0;
    static constexpr std::size_t kCameraRecord = 50;
    static constexpr std::size_t kEditedRecord = 51;
    static constexpr std::size_t kOfflineRecord = 99;
    static constexpr std::size_t kListViewRecord = 100;

    // Options word.
    static constexpr std::uint32_t kDefaultOptions = 0x0FDC414F;
    static constexpr std::uint32_t kThumbnailsInCacheFolder = 0x00000040;
    static constexpr std::uint32_t kPreviewsInCacheFolder = 0x00000080;
    static constexpr std::uint32_t kUpgradeOptions = 0x07800000;
    static constexpr std::uint32_t kAlwaysSetOption = 0x08000000;

    // Second options word.
    static constexpr std::uint32_t kAutoRefreshCurrent = 0x00000020;
    static constexpr std::uint32_t kQuickDrop = 0x00000040;
    static constexpr std::uint32_t kFlashStatus = 0x00000080;
    static constexpr std::uint32_t kNoHistoryIndex = 0x00000400;
    static constexpr std::uint32_t kUseLongNames = 0x00000800;
    static constexpr std::uint32_t kRereadSubfolders = 0x00001000;

    std::uint32_t version = kConfigurationVersion;
    std::array<FolderRecord, kViewRecords> view{};
    std::array<FolderRecord, kOutputRecords> output{};
    // Run-time records of the shell; word 0 is reset to -1 and word 1 to 0 at every load.
    std::array<std::array<std::uint8_t, kWindowRecordSize>, kWindowRecords> window_records{};

    std::string thumbnail_folder;     // user-chosen thumbnail cache folder
    std::string preview_folder;       // user-chosen preview cache folder
    std::string preview_folder_copy;  // kept across a configuration switch with the two above
    std::string editor_class;         // window class of the external image editor
    std::string thumb_view_template;  // label template paths, set at every load
    std::string drop_template;
    std::string text_out_template;
    std::string project_location;  // albums folder; empty = WorkFolder/Albums

    std::uint32_t options = kDefaultOptions;
    std::int32_t thumbnail_size = 200;
    std::int32_t preview_size = 800;
    std::uint32_t options2 = 1;
    std::int32_t grid_step = 2;    // 0..19
    std::int32_t sort_order = 0;   // 0..6
    std::int32_t panel_size = 50;  // at least 40
    std::int32_t panel_size2 = 0;  // 0..150
    double factor = 2.5;
    std::int32_t shell_value = 180;
    std::array<std::int32_t, 4> size_values{120, 0, 0, 0};

    bool operator==(const ConfigurationRecord&) const = default;
};

// Byte offsets of the record's own fields (documented in docs/formats.md).
namespace configuration_offsets {
constexpr std::size_t kVersion = 0;
constexpr std::size_t kViewGroup = 4;
constexpr std::size_t kOutputGroup = kViewGroup + ConfigurationRecord::kViewRecords * FolderRecord::kSize;
constexpr std::size_t kWindowRecords = kOutputGroup + ConfigurationRecord::kOutputRecords * FolderRecord::kSize;
constexpr std::size_t kThumbnailFolder =
    kWindowRecords + ConfigurationRecord::kWindowRecords * ConfigurationRecord::kWindowRecordSize;
constexpr std::size_t kPreviewFolder = kThumbnailFolder + 256;
constexpr std::size_t kPreviewFolderCopy = kPreviewFolder + 256;
constexpr std::size_t kEditorClass = kPreviewFolderCopy + 256;
constexpr std::size_t kThumbViewTemplate = kEditorClass + 256;
constexpr std::size_t kDropTemplate = kThumbViewTemplate + 256;
constexpr std::size_t kTextOutTemplate = kDropTemplate + 256;
constexpr std::size_t kProjectLocation = kTextOutTemplate + 256;
constexpr std::size_t kOptions = kProjectLocation + 256;
constexpr std::size_t kThumbnailSize = kOptions + 4;
constexpr std::size_t kPreviewSize = kThumbnailSize + 4;
constexpr std::size_t kOptions2 = kPreviewSize + 4;
constexpr std::size_t kGridStep = kOptions2 + 4;
constexpr std::size_t kSortOrder = kGridStep + 4;
constexpr std::size_t kPanelSize = kSortOrder + 4;
constexpr std::size_t kPanelSize2 = kPanelSize + 4;
constexpr std::size_t kFactor = kPanelSize2 + 4;
constexpr std::size_t kShellValue = kFactor + 8;
constexpr std::size_t kSizeValues = kShellValue + 4;
constexpr std::size_t kSpare = kSizeValues + 16;  // zero up to the end of the record
static_assert(kSpare <= ConfigurationRecord::kSize);
}  // namespace configuration_offsets

// Field-by-field conversion of the whole record; decoding needs exactly kSize
// bytes and does no checking beyond that (Configuration::Load does).
std::vector<std::uint8_t> EncodeConfigurationRecord(const ConfigurationRecord& record);
std::unique_ptr<ConfigurationRecord> DecodeConfigurationRecord(std::span<const std::uint8_t> bytes);

// True when the file holds a whole record whose first word is the current or
// the previous version.
bool IsConfigurationFile(const std::string& path);

// The record of a configuration built from nothing; editor_class comes from
// KAVIO.INI (IMAGEAPP CLASSNAME).
std::unique_ptr<ConfigurationRecord> DefaultConfigurationRecord(std::string editor_class = "Photoshop");

// The cache folders remembered by the last save, carried into the next load.
struct ConfigurationKeep {
    bool set = false;
    std::string thumbnail_folder;
    std::string preview_folder;
    std::string further_folder;
};

// Options of KAVIO.INI owned by the core, read with their defaults written back.
struct CoreOptions {
    int max_cache_size = 200;     // read and kept; no limit is enforced
    int max_cache_count = 20000;  // read and kept; no limit is enforced
    std::array<std::string, 4> dcs_extensions;
    std::string editor_class;
};

// How the last Load found its file.
enum class ConfigurationSource {
    None,      // nothing loaded yet
    Current,   // a record of the current version
    Upgraded,  // a record of the previous version, upgraded in memory
    Missing,   // no file: a new configuration (seeded from KVCONFIG.INI)
    Invalid,   // short, unreadable or foreign file: defaults, the file untouched
};

// The process-wide configuration state. WorkFolder is fixed by the caller.
class Configuration {
public:
    Configuration(IniStore& ini, std::string work_folder);
    ~Configuration();
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    const std::string& work_folder() const { return work_folder_; }
    std::string MainIniPath() const;             // WorkFolder/KAVIO.INI
    std::string SeedIniPath() const;             // WorkFolder/KVCONFIG.INI
    std::string DefaultFilePath() const;         // WorkFolder/Kavio Data
    std::string DefaultThumbnailFolder() const;  // WorkFolder/Thumbnails
    std::string DefaultPreviewFolder() const;    // WorkFolder/Previews

    // Loads the record from path (at_start: set at start-up, clear when
    // switching). Returns 0, or -1 when memory is exhausted. A missing file
    // gives a new configuration; a short or foreign one gives the defaults and
    // is left as it is until a save is asked.
    int Load(const std::string& path, const std::string& thumbnail_default, const std::string& preview_default,
             bool at_start);
    int Load(const std::string& path, bool at_start) {
        return Load(path, DefaultThumbnailFolder(), DefaultPreviewFolder(), at_start);
    }

    // Saves the record to path through a temporary file and a rename; fills the
    // keep-fields first and stores list_grid_step when given. Returns 0, or -1
    // when the path is empty or the file cannot be written (nothing changed).
    int Save(const std::string& path, std::optional<int> list_grid_step = std::nullopt);

    // Replaces the record with the default configuration (New configuration).
    void BuildDefaults();

    // The record object stays the same across loads (New, Open, a switch), so
    // references to it remain valid; only its contents change.
    bool loaded() const { return record_ != nullptr; }
    ConfigurationRecord& record() { return *record_; }
    const ConfigurationRecord& record() const { return *record_; }
    ConfigurationSource source() const { return source_; }
    bool is_new() const { return source_ == ConfigurationSource::Missing; }

    // The configuration file in use ("Kavio Data" unless another was chosen).
    const std::string& file_path() const { return file_path_; }
    void set_file_path(std::string path) { file_path_ = std::move(path); }

    const ConfigurationKeep& keep() const { return keep_; }

    // Reads an option of KAVIO.INI, writing its default when missing.
    std::string SeededOption(std::string_view section, std::string_view key, std::string_view def);

    // The four DCS plate extensions of KAVIO.INI, each with a leading ".".
    std::array<std::string, 4> DcsExtensions();

    CoreOptions ReadCoreOptions();

    // LASTFOLDERS of KAVIO.INI: DEFAULT, FOLDER1..3, the last copy and move
    // destinations; written raw (no line-break conversion), flushed by the caller.
    std::array<std::string, 4> ReadLastFolders();
    bool WriteLastFolders(const std::array<std::string, 4>& folders);

    // Busy counter: refreshes wait while it is above zero. Leave() returns true
    // when it drops back to zero.
    void EnterBusy() { ++busy_; }
    bool LeaveBusy() { return busy_ > 0 && --busy_ == 0; }
    int busy() const { return busy_; }

    // Camera folder shortcuts: with the camera viewer registered, records 50,
    // 51 and 1..7 point into picture_folder; folder_names are the seven
    // shortcut names. Returns the folders it set up (already created).
    std::vector<std::string> ApplyCameraFolderDefaults(const std::string& picture_folder, bool viewer_registered,
                                                       const std::array<std::string, 7>& folder_names);

    IniStore& ini() { return ini_; }

private:
    void FinishLoad(ConfigurationRecord& record, bool upgraded, const std::string& thumbnail_default,
                    const std::string& preview_default);
    void SeedFromFile(ConfigurationRecord& record);
    void Adopt(std::unique_ptr<ConfigurationRecord> record);

    IniStore& ini_;
    std::string work_folder_;
    std::string file_path_;
    std::unique_ptr<ConfigurationRecord> record_;
    ConfigurationSource source_ = ConfigurationSource::None;
    ConfigurationKeep keep_;
    bool loaded_once_ = false;
    int busy_ = 0;
};

// Contents of the three label templates written when they are missing.
extern const char* const kThumbViewTemplateDefault;
extern const char* const kTextOutViewTemplateDefault;
extern const char* const kDropTemplateDefault;

}  // namespace kavio::core
