/*
 * Loads, repairs and saves the binary configuration record, and reads option values from the INI
 * files in the working folder. Load reads the record file, accepts the current version, upgrades
 * the previous one and otherwise falls back to defaults; FinishLoad then resets per-run fields,
 * clamps ranges and makes folders, and a missing file is further seeded from KVCONFIG.INI. Adopt
 * moves each new record into the object already held, so references to it stay valid. Save
 * remembers the cache folders in keep_, and later loads and BuildDefaults put them back over what
 * they read.
 */
#include "core/configuration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "core/configuration_bytes.h"
#include "core/configuration_text.h"
#include "core/ini_store.h"
#include "platform/atomic_file.h"

namespace kavio::core {

// Default lines of the three label templates, with CR LF line ends; each is written only when its
// template file does not exist.
const char* const kThumbViewTemplateDefault = "#232#150\r\n#005\r\n#120\r\n";
const char* const kTextOutViewTemplateDefault = "#005\r\n#120\r\n";
const char* const kDropTemplateDefault = "<I><z8>(Foto: #080)\r\n<B><z12>#120\r\n";

namespace {

namespace off = configuration_offsets;
namespace fs = std::filesystem;
using namespace config_bytes;
using config_text::ParseIntOr;

// Missing is returned only when open reports ENOENT; any other failure, or a path that is not a
// regular file, is Unreadable.
enum class HeadRead { Ok, Missing, Unreadable };

// Reads at most max bytes from the start of a file.
HeadRead ReadHead(const std::string& path, std::size_t max, std::string& out) {
    out.clear();
    // Non-blocking, so that a FIFO in place of the file cannot stall start-up.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? HeadRead::Missing : HeadRead::Unreadable;
    struct stat st {};
    // Only regular files are read; a folder, device or FIFO at the path is reported as Unreadable.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return HeadRead::Unreadable;
    }
    // The buffer is sized to max up front and shrunk to the bytes actually read. A longer file
    // yields only its first max bytes, so callers compare the size to spot a short file.
    out.resize(max);
    std::size_t got = 0;
    while (got < max) {
        ssize_t n = ::read(fd, out.data() + got, max - got);
        // A read interrupted by a signal is retried instead of failing.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            out.clear();
            return HeadRead::Unreadable;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    return HeadRead::Ok;
}

bool IsFolder(const std::string& path) {
    std::error_code ec;
    // An empty path is refused outright, and a filesystem error gives false through ec instead of
    // throwing.
    return !path.empty() && fs::is_directory(path, ec);
}

bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// "%i,%i,%i" red, green, blue; a negative or missing component means no colour.
std::int32_t ParseColour(std::string_view text) {
    // Each of the three components is parsed from the front of text. A value above 255 is capped,
    // so "300,0,10" gives red 255, and a negative or unparsable value gives kNoColour.
    int c[3];
    for (int i = 0; i < 3; ++i) {
        auto v = config_text::ParseInt(text);
        if (!v || *v < 0) return kNoColour;
        c[i] = *v > 255 ? 255 : *v;
        auto comma = text.find(',');
        // Only the first two components need a following comma; a missing comma gives kNoColour.
        if (i < 2) {
            if (comma == std::string_view::npos) return kNoColour;
            text.remove_prefix(comma + 1);
        }
    }
    return MakeColour(c[0], c[1], c[2]);
}

// Creates a label template with its default lines unless the file exists.
void CreateTemplateIfMissing(const std::string& path, const char* content) {
    std::error_code ec;
    // An error while checking also skips the write, so a path that cannot be examined is left
    // alone. The result of the write is not used.
    if (fs::exists(path, ec) || ec) return;
    platform::ReplaceOptions options;
    options.create_folders = true;
    platform::ReplaceFileContents(path, content, options);
}

// Names of files and folders may not hold these characters on the systems the
// shortcuts are shared with.
std::string SafeFileName(std::string_view name) {
    std::string out(name);
    // Replacement is one character for one, so the length is kept: "A/B" becomes "A_B", and
    // control characters below 0x20 become '_' as well.
    for (char& c : out)
        if (std::strchr("\\/:*?\"<>|", c) != nullptr || static_cast<unsigned char>(c) < 0x20) c = '_';
    return out;
}

// Keeps at most field_size − 1 bytes, leaving room for the terminator: a 33-byte field keeps 32.
std::string Truncated(std::string_view s, std::size_t field_size) { return std::string(s.substr(0, field_size - 1)); }

}  // namespace

std::vector<std::uint8_t> EncodeConfigurationRecord(const ConfigurationRecord& r) {
    // The buffer starts zeroed, so any byte not written below stays 0 in the file.
    std::vector<std::uint8_t> bytes(ConfigurationRecord::kSize, 0);
    std::span<std::uint8_t> b(bytes);
    PutU32(b, off::kVersion, r.version);
    // Each record of a group is written at the group offset plus its index times
    // FolderRecord::kSize.
    for (std::size_t i = 0; i < r.view.size(); ++i)
        WriteFolderRecord(r.view[i], b.subspan(off::kViewGroup + i * FolderRecord::kSize, FolderRecord::kSize));
    for (std::size_t i = 0; i < r.output.size(); ++i)
        WriteFolderRecord(r.output[i], b.subspan(off::kOutputGroup + i * FolderRecord::kSize, FolderRecord::kSize));
    for (std::size_t i = 0; i < r.window_records.size(); ++i)
        std::memcpy(bytes.data() + off::kWindowRecords + i * ConfigurationRecord::kWindowRecordSize,
                    r.window_records[i].data(), ConfigurationRecord::kWindowRecordSize);
    const std::size_t P = ConfigurationRecord::kPathSize;
    PutText(b, off::kThumbnailFolder, P, r.thumbnail_folder);
    PutText(b, off::kPreviewFolder, P, r.preview_folder);
    PutText(b, off::kPreviewFolderCopy, P, r.preview_folder_copy);
    PutText(b, off::kEditorClass, P, r.editor_class);
    PutText(b, off::kThumbViewTemplate, P, r.thumb_view_template);
    PutText(b, off::kDropTemplate, P, r.drop_template);
    PutText(b, off::kTextOutTemplate, P, r.text_out_template);
    PutText(b, off::kProjectLocation, P, r.project_location);
    PutU32(b, off::kOptions, r.options);
    PutI32(b, off::kThumbnailSize, r.thumbnail_size);
    PutI32(b, off::kPreviewSize, r.preview_size);
    PutU32(b, off::kOptions2, r.options2);
    PutI32(b, off::kGridStep, r.grid_step);
    PutI32(b, off::kSortOrder, r.sort_order);
    PutI32(b, off::kPanelSize, r.panel_size);
    PutI32(b, off::kPanelSize2, r.panel_size2);
    PutF64(b, off::kFactor, r.factor);
    PutI32(b, off::kShellValue, r.shell_value);
    for (std::size_t i = 0; i < r.size_values.size(); ++i) PutI32(b, off::kSizeValues + 4 * i, r.size_values[i]);
    return bytes;
}

std::unique_ptr<ConfigurationRecord> DecodeConfigurationRecord(std::span<const std::uint8_t> b) {
    // Only a buffer of exactly kSize bytes is decoded. Load checks the size before calling, so the
    // record it gets back is never null.
    if (b.size() != ConfigurationRecord::kSize) return nullptr;
    auto r = std::make_unique<ConfigurationRecord>();
    r->version = GetU32(b, off::kVersion);
    for (std::size_t i = 0; i < r->view.size(); ++i)
        r->view[i] = ReadFolderRecord(b.subspan(off::kViewGroup + i * FolderRecord::kSize, FolderRecord::kSize));
    for (std::size_t i = 0; i < r->output.size(); ++i)
        r->output[i] = ReadFolderRecord(b.subspan(off::kOutputGroup + i * FolderRecord::kSize, FolderRecord::kSize));
    for (std::size_t i = 0; i < r->window_records.size(); ++i)
        std::memcpy(r->window_records[i].data(),
                    b.data() + off::kWindowRecords + i * ConfigurationRecord::kWindowRecordSize,
                    ConfigurationRecord::kWindowRecordSize);
    const std::size_t P = ConfigurationRecord::kPathSize;
    r->thumbnail_folder = GetText(b, off::kThumbnailFolder, P);
    r->preview_folder = GetText(b, off::kPreviewFolder, P);
    r->preview_folder_copy = GetText(b, off::kPreviewFolderCopy, P);
    r->editor_class = GetText(b, off::kEditorClass, P);
    r->thumb_view_template = GetText(b, off::kThumbViewTemplate, P);
    r->drop_template = GetText(b, off::kDropTemplate, P);
    r->text_out_template = GetText(b, off::kTextOutTemplate, P);
    r->project_location = GetText(b, off::kProjectLocation, P);
    r->options = GetU32(b, off::kOptions);
    r->thumbnail_size = GetI32(b, off::kThumbnailSize);
    r->preview_size = GetI32(b, off::kPreviewSize);
    r->options2 = GetU32(b, off::kOptions2);
    r->grid_step = GetI32(b, off::kGridStep);
    r->sort_order = GetI32(b, off::kSortOrder);
    r->panel_size = GetI32(b, off::kPanelSize);
    r->panel_size2 = GetI32(b, off::kPanelSize2);
    r->factor = GetF64(b, off::kFactor);
    r->shell_value = GetI32(b, off::kShellValue);
    for (std::size_t i = 0; i < r->size_values.size(); ++i) r->size_values[i] = GetI32(b, off::kSizeValues + 4 * i);
    return r;
}

bool IsConfigurationFile(const std::string& path) {
    std::string head;
    if (ReadHead(path, ConfigurationRecord::kSize, head) != HeadRead::Ok) return false;
    // A short file is no record: switching to it would replace it with defaults.
    if (head.size() < ConfigurationRecord::kSize) return false;
    const std::uint32_t version = GetU32(std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()), 0);
    // Only the current and the previous versions count as configuration files.
    return version == kConfigurationVersion || version == kConfigurationVersionPrevious;
}

std::unique_ptr<ConfigurationRecord> DefaultConfigurationRecord(std::string editor_class) {
    auto r = std::make_unique<ConfigurationRecord>();
    // Output records start with the check word, so FinishLoad keeps their run state.
    for (auto& f : r->output) f.check_word = FolderRecord::kCheckWord;
    r->editor_class = Truncated(editor_class, ConfigurationRecord::kPathSize);
    return r;
}

Configuration::Configuration(IniStore& ini, std::string work_folder) : ini_(ini), work_folder_(std::move(work_folder)) {
    file_path_ = DefaultFilePath();
}

Configuration::~Configuration() = default;

std::string Configuration::MainIniPath() const { return work_folder_ + "/KAVIO.INI"; }
std::string Configuration::SeedIniPath() const { return work_folder_ + "/KVCONFIG.INI"; }
std::string Configuration::DefaultFilePath() const { return work_folder_ + "/Kavio Data"; }
std::string Configuration::DefaultThumbnailFolder() const { return work_folder_ + "/Thumbnails"; }
std::string Configuration::DefaultPreviewFolder() const { return work_folder_ + "/Previews"; }

// Values come from KAVIO.INI through IniGetOrSeed, with def passed as the default.
std::string Configuration::SeededOption(std::string_view section, std::string_view key, std::string_view def) {
    return ini_.IniGetOrSeed(section, key, def, MainIniPath());
}

std::array<std::string, 4> Configuration::DcsExtensions() {
    static constexpr const char* kKeys[4] = {"DCS_CYAN", "DCS_MAGENTA", "DCS_YELLOW", "DCS_BLACK"};
    static constexpr const char* kDefaults[4] = {".C", ".M", ".Y", ".K"};
    std::array<std::string, 4> out;
    for (int i = 0; i < 4; ++i) {
        std::string v = SeededOption("EXTENSIONS", kKeys[i], kDefaults[i]);
        // The extension is made to start with '.': "CYN" becomes ".CYN" and an empty value becomes
        // ".".
        if (v.empty() || v.front() != '.') v.insert(v.begin(), '.');
        out[static_cast<std::size_t>(i)] = std::move(v);
    }
    return out;
}

CoreOptions Configuration::ReadCoreOptions() {
    CoreOptions o;
    // Each default serves both as the INI default and as the fallback of ParseIntOr.
    o.max_cache_size = config_text::ParseIntOr(SeededOption("OPTIONS", "IDS_MAXCACHESIZE", "200"), 200);
    o.max_cache_count = config_text::ParseIntOr(SeededOption("OPTIONS", "IDS_MAXCACHECOUNT", "20000"), 20000);
    o.dcs_extensions = DcsExtensions();
    o.editor_class = SeededOption("IMAGEAPP", "CLASSNAME", "Photoshop");
    return o;
}

// Index 0..3 of the last-folder arrays maps to these keys in order.
static constexpr const char* kLastFolderKeys[4] = {"DEFAULT", "FOLDER1", "FOLDER2", "FOLDER3"};

std::array<std::string, 4> Configuration::ReadLastFolders() {
    std::array<std::string, 4> out;
    for (std::size_t i = 0; i < 4; ++i)
        out[i] = ini_.IniGetString("LASTFOLDERS", kLastFolderKeys[i], "", MainIniPath());
    return out;
}

bool Configuration::WriteLastFolders(const std::array<std::string, 4>& folders) {
    bool ok = true;
    for (std::size_t i = 0; i < 4; ++i) {
        // One line per value: a line break would split the key.
        if (folders[i].find_first_of("\r\n") != std::string::npos) {
            ok = false;
            continue;
        }
        // The write comes before && ok, so every value is still written after an earlier failure;
        // the result is false if any value was rejected or any write failed.
        ok = ini_.IniSetString("LASTFOLDERS", kLastFolderKeys[i], folders[i], MainIniPath()) && ok;
    }
    return ok;
}

int Configuration::Load(const std::string& path, const std::string& thumbnail_default,
                        const std::string& preview_default, bool at_start) {
    // Only allocation failure is caught. It returns −1 before Adopt runs, so the previous record,
    // source_ and loaded_once_ stay as they were.
    try {
        std::unique_ptr<ConfigurationRecord> record;
        ConfigurationSource source = ConfigurationSource::Invalid;
        bool upgraded = false;
        std::string bytes;
        const HeadRead read = ReadHead(path, ConfigurationRecord::kSize, bytes);
        // A record is decoded only from a full-size read. A short, unreadable or non-regular file
        // leaves source Invalid and falls through to the defaults.
        if (read == HeadRead::Ok && bytes.size() == ConfigurationRecord::kSize) {
            record =
                DecodeConfigurationRecord(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
            // A previous-version record is raised to the current version and marked, so FinishLoad
            // applies the upgrade values.
            if (record->version == kConfigurationVersionPrevious) {
                record->version = kConfigurationVersion;
                upgraded = true;
                source = ConfigurationSource::Upgraded;
            } else if (record->version == kConfigurationVersion) {
                source = ConfigurationSource::Current;
            } else {
                // An unknown version is dropped, and source stays Invalid.
                record.reset();
            }
            // A cache folder that is gone (an unplugged disk) falls back to the
            // default; a chosen preview folder that still exists is kept.
            if (record && at_start) {
                // Folders cleared here are filled with the defaults passed to FinishLoad.
                if (!IsFolder(record->thumbnail_folder)) record->thumbnail_folder.clear();
                if (!IsFolder(record->preview_folder)) record->preview_folder.clear();
            }
        } else if (read == HeadRead::Missing) {
            source = ConfigurationSource::Missing;
        }
        // Releases the read buffer before the rest of the load.
        bytes = std::string();
        // Defaults are used for a missing, unreadable, short or unknown-version file.
        if (!record) record = DefaultConfigurationRecord(SeededOption("IMAGEAPP", "CLASSNAME", "Photoshop"));

        // keep_ is set only by Save, so after a first load the folders saved last override those
        // in the file.
        if (loaded_once_ && keep_.set) {
            record->thumbnail_folder = keep_.thumbnail_folder;
            record->preview_folder = keep_.preview_folder;
            record->preview_folder_copy = keep_.further_folder;
        }
        FinishLoad(*record, upgraded, thumbnail_default, preview_default);
        // Seeding runs only when no file existed, not when an existing file was refused.
        if (source == ConfigurationSource::Missing) SeedFromFile(*record);
        // Every adopted record, the default one included, leaves with the current version.
        record->version = kConfigurationVersion;

        Adopt(std::move(record));
        source_ = source;
        loaded_once_ = true;
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

void Configuration::FinishLoad(ConfigurationRecord& r, bool upgraded, const std::string& thumbnail_default,
                               const std::string& preview_default) {
    // On every load, the first two 32-bit values of each window record become −1 and 0.
    for (auto& w : r.window_records) {
        PutI32(w, 0, -1);
        PutI32(w, 4, 0);
    }

    // The template paths always point into work/Edit, whatever the file held.
    r.thumb_view_template = work_folder_ + "/Edit/ThumbViewTemplate.txt";
    r.drop_template = work_folder_ + "/Edit/DropTemplate.txt";
    r.text_out_template = work_folder_ + "/Edit/TextOutViewTemplate.txt";
    CreateTemplateIfMissing(r.thumb_view_template, kThumbViewTemplateDefault);
    CreateTemplateIfMissing(r.text_out_template, kTextOutViewTemplateDefault);
    CreateTemplateIfMissing(r.drop_template, kDropTemplateDefault);

    // Only an upgraded record gets these sizes and option bits; each of the first 100 view records
    // also gains kAllowDelete and has its counters zeroed.
    if (upgraded) {
        r.options |= ConfigurationRecord::kUpgradeOptions;
        r.thumbnail_size = 200;
        r.preview_size = 800;
        r.options2 = 1;
        r.size_values = {120, 0, 0, 0};
        for (std::size_t i = 0; i < 100; ++i) {
            r.view[i].flags |= FolderRecord::kAllowDelete;
            r.view[i].view_counters = {};
        }
    }

    // Search handles are zeroed on every load.
    for (std::size_t i = 0; i < 100; ++i) r.view[i].search_handle = 0;
    for (auto& f : r.output) {
        // An output record whose check word does not match has its run state cleared and the word
        // restored.
        if (f.check_word != FolderRecord::kCheckWord) {
            f.ClearRunState();
            f.check_word = FolderRecord::kCheckWord;
        }
    }

    // Grid step is clamped to 0..19 and sort order to 0..6, and the panel size is raised to at
    // least 40. A second panel size outside 0..150 becomes 0 instead of the nearer limit: 200
    // gives 0.
    if (r.grid_step < 0) r.grid_step = 0;
    if (r.grid_step > 19) r.grid_step = 19;
    if (r.sort_order < 0) r.sort_order = 0;
    if (r.sort_order > 6) r.sort_order = 6;
    if (r.panel_size < 40) r.panel_size = 40;
    if (r.panel_size2 < 0 || r.panel_size2 > 150) r.panel_size2 = 0;
    r.options |= ConfigurationRecord::kAlwaysSetOption;

    // Empty folders, including those cleared at start, take the defaults passed in.
    if (r.thumbnail_folder.empty()) r.thumbnail_folder = thumbnail_default;
    if (r.preview_folder.empty()) r.preview_folder = preview_default;
    // The default folders are always created; the chosen ones are created only when their option
    // bit is set.
    platform::MakeFolders(thumbnail_default);
    platform::MakeFolders(preview_default);
    if (r.options & ConfigurationRecord::kThumbnailsInCacheFolder) platform::MakeFolders(r.thumbnail_folder);
    if (r.options & ConfigurationRecord::kPreviewsInCacheFolder) platform::MakeFolders(r.preview_folder);

    // Scratch copies handed to other programs are left in the preview folder.
    for (int i = 0; i < 100; ++i) {
        // Only regular files named SC0..SC99 are removed, and errors are ignored.
        const std::string sc = r.preview_folder + "/SC" + std::to_string(i);
        if (IsRegularFile(sc)) ::unlink(sc.c_str());
    }
}

void Configuration::SeedFromFile(ConfigurationRecord& r) {
    const std::string seed = SeedIniPath();
    // Seeding is skipped unless KVCONFIG.INI exists as a regular file.
    if (!IsRegularFile(seed)) return;
    auto get = [&](const std::string& section, const char* key, const char* def) {
        return ini_.IniGetOrSeed(section, key, def, seed);
    };
    auto count = [&](const char* key) {
        std::int32_t n = ParseIntOr(get("GENERAL", key, "0"), 0);
        // Counts are clamped to 0..99; shortcuts are numbered from 1, so records 1..count are
        // filled and record 0 is left alone.
        return n < 0 ? 0 : (n > 99 ? 99 : n);
    };
    std::string project = get("GENERAL", "PROJECT_LOCATION", "");
    // The project location is taken only if it fits with its terminator; otherwise the record
    // keeps its value.
    if (project.size() < ConfigurationRecord::kPathSize) r.project_location = project;

    const int views = count("VIEW_SHORTCUTS");
    const int sends = count("SENDTO_SHORTCUTS");
    for (int i = 1; i <= views; ++i) {
        const std::string section = "VIEW_" + std::to_string(i);
        FolderRecord& f = r.view[static_cast<std::size_t>(i)];
        std::string name = get(section, "NAME", "");
        std::string folder = get(section, "FOLDER", "");
        std::int32_t colour = ParseColour(get(section, "COLOR", "-1,-1,-1"));
        std::string search = get(section, "AUTOSEARCH", "");
        std::int32_t allow_save = ParseIntOr(get(section, "ALLOW_SAVE", "1"), 1);
        // A path that does not fit its field would point somewhere else.
        if (folder.size() >= FolderRecord::kPathSize) continue;
        f.name = Truncated(name, FolderRecord::kNameSize);
        f.path = folder;
        f.colour = colour;
        f.auto_search_text = Truncated(search, FolderRecord::kAutoSearchTextSize);
        // Flags restart from kNewViewFlags. ALLOW_SAVE 1 sets kNoSave, 0 clears it, and any other
        // value keeps kNoSave as kNewViewFlags has it.
        f.flags = FolderRecord::kNewViewFlags;
        if (allow_save == 1) f.flags |= FolderRecord::kNoSave;
        else if (allow_save == 0) f.flags &= ~FolderRecord::kNoSave;
    }
    for (int i = 1; i <= sends; ++i) {
        const std::string section = "SENDTO_" + std::to_string(i);
        FolderRecord& f = r.output[static_cast<std::size_t>(i)];
        std::string name = get(section, "NAME", "");
        std::string folder = get(section, "FOLDER", "");
        std::int32_t colour = ParseColour(get(section, "COLOR", "-1,-1,-1"));
        std::int32_t question = ParseIntOr(get(section, "QUESTION", "1"), 1);
        std::int32_t move = ParseIntOr(get(section, "MOVE_FILES", "0"), 0);
        std::int32_t check_fields = ParseIntOr(get(section, "CHECK_FIELDS", "0"), 0);
        std::int32_t check_size = ParseIntOr(get(section, "CHECK_SIZE", "0"), 0);
        std::int32_t check_notes = ParseIntOr(get(section, "CHECK_NOTES", "0"), 0);
        // A folder too long for its field skips the whole shortcut, leaving that record as it was.
        if (folder.size() >= FolderRecord::kPathSize) continue;
        f.name = Truncated(name, FolderRecord::kNameSize);
        f.path = folder;
        f.colour = colour;
        // QUESTION 0, 1 and 2 choose their modes, and any other value, negative ones included,
        // gives kOutAskPrefix: 5 gives kOutAskPrefix.
        std::uint32_t flags = question == 0   ? FolderRecord::kOutDontAsk
                              : question == 1 ? FolderRecord::kOutAskName
                              : question == 2 ? FolderRecord::kOutAskNamePrefix
                                              : FolderRecord::kOutAskPrefix;
        // Only the exact value 1 turns on each of these flags.
        if (move == 1) flags |= FolderRecord::kOutMove;
        if (check_fields == 1) flags |= FolderRecord::kOutCheckFields;
        if (check_size == 1) flags |= FolderRecord::kOutCheckSize;
        if (check_notes == 1) flags |= FolderRecord::kOutNotesAndPriority;
        f.flags = flags;
        // The check word makes FinishLoad keep this record's run state on later loads.
        f.check_word = FolderRecord::kCheckWord;
    }
}

void Configuration::Adopt(std::unique_ptr<ConfigurationRecord> record) {
    // Other parts keep references to the record, so a new configuration is
    // moved into the same object instead of replacing it.
    if (record_) *record_ = std::move(*record);
    else record_ = std::move(record);
}

int Configuration::Save(const std::string& path, std::optional<int> list_grid_step) {
    // An empty path, or no record loaded yet, gives −1 without writing.
    if (path.empty() || !record_) return -1;
    ConfigurationRecord& r = *record_;
    // The folders are remembered before writing, so they are restored on later loads even if the
    // write fails.
    keep_.set = true;
    keep_.thumbnail_folder = r.thumbnail_folder;
    keep_.preview_folder = r.preview_folder;
    keep_.further_folder = r.preview_folder_copy;
    r.version = kConfigurationVersion;
    // A given grid step goes into the record itself without clamping; the next load clamps it to
    // 0..19.
    if (list_grid_step) r.grid_step = *list_grid_step;
    try {
        const std::vector<std::uint8_t> bytes = EncodeConfigurationRecord(r);
        const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return platform::ReplaceFileContents(path, view) ? 0 : -1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// Unlike Load, reads no file, always uses the default folders, and restores keep_ whenever it is
// set, first load or not; source_ is left unchanged.
void Configuration::BuildDefaults() {
    auto record = DefaultConfigurationRecord(SeededOption("IMAGEAPP", "CLASSNAME", "Photoshop"));
    if (keep_.set) {
        record->thumbnail_folder = keep_.thumbnail_folder;
        record->preview_folder = keep_.preview_folder;
        record->preview_folder_copy = keep_.further_folder;
    }
    FinishLoad(*record, false, DefaultThumbnailFolder(), DefaultPreviewFolder());
    Adopt(std::move(record));
    loaded_once_ = true;
}

std::vector<std::string> Configuration::ApplyCameraFolderDefaults(const std::string& picture_folder,
                                                                  bool viewer_registered,
                                                                  const std::array<std::string, 7>& folder_names) {
    std::vector<std::string> folders;
    // An empty list is returned when no viewer is registered, no record is loaded, or the picture
    // folder is empty.
    if (!viewer_registered || !record_ || picture_folder.empty()) return folders;
    ConfigurationRecord& r = *record_;
    // The colours of records 1..7, in order.
    static constexpr std::int32_t kColours[7] = {
        MakeColour(255, 0, 0),   MakeColour(0, 255, 0),     MakeColour(0, 0, 255), MakeColour(255, 255, 0),
        MakeColour(255, 190, 0), MakeColour(200, 100, 100), MakeColour(0, 0, 100)};
    // A path too long for its field is skipped. A name is replaced only when a nonempty one is
    // given, and each folder taken is created and added to the list returned.
    auto set = [&](std::size_t index, std::string name, std::string path) {
        if (path.size() >= FolderRecord::kPathSize) return;
        FolderRecord& f = r.view[index];
        if (!name.empty()) f.name = Truncated(name, FolderRecord::kNameSize);
        f.path = path;
        platform::MakeFolders(path);
        folders.push_back(std::move(path));
    };
    set(ConfigurationRecord::kCameraRecord, "Coolpix Images", picture_folder);
    set(ConfigurationRecord::kEditedRecord, "Edited Images", picture_folder + "/Kavio/Edited");
    for (std::size_t i = 1; i <= 7; ++i) {
        FolderRecord& f = r.view[i];
        const std::string& label = folder_names[i - 1];
        set(i, f.name.empty() ? label : std::string(), picture_folder + "/Kavio/" + SafeFileName(label));
        // Flags and colour are set even when set() skipped the path because it was too long.
        f.flags = FolderRecord::kNewViewFlags;
        f.colour = kColours[i - 1];
    }
    // Record 8 is left without a path.
    r.view[8].path.clear();
    return folders;
}

}  // namespace kavio::core
