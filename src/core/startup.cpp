/*
 * Sets the program up at start and writes its state back at shutdown. It picks the working folder
 * (the launch folder when it holds KAVIO.INI, otherwise the data folder), builds the fixed file
 * paths inside it, and resolves the command-line argument to either a configuration file or a path
 * passed on for opening. Session owns the IniStore, the configuration, the quick lists and these
 * paths. Prepare creates the configuration object that the later members use without a check, so
 * it must run and return true first. The INI cache is on from construction until FinishStartup and
 * is switched on again for part of Shutdown.
 */
#include "core/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/atomic_file.h"

namespace kavio::core {

namespace {

// stat follows symbolic links, so a link to a regular file counts; any stat failure, such as a
// missing entry or no permission, gives false.
bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True for any entry stat can reach, of any kind; a dangling link gives false.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A slash is added only when the folder does not already end in one: "/data/" and "LISTS.INI" give
// "/data/LISTS.INI", as does "/data".
std::string Join(const std::string& folder, const char* name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Examples: "kavio" gives ".", "/kavio" gives "/", and "/usr/bin/kavio" gives "/usr/bin".
std::string FolderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Leading decimal integer as the settings files store it; def when there is none.
int ParseInt(const std::string& text, int def) {
    const char* s = text.c_str();
    char* end = nullptr;
    // strtol only sets errno on overflow, so it is cleared first; otherwise an earlier ERANGE
    // would reject a valid number.
    errno = 0;
    long v = std::strtol(s, &end, 10);
    // "12abc" gives 12 and "abc" gives def. Values outside plus or minus one billion also give
    // def, which keeps the cast to int in range.
    if (end == s || errno == ERANGE || v < -1000000000L || v > 1000000000L) return def;
    return static_cast<int>(v);
}

// Builds the value from four bytes, least significant first: 01 00 00 00 gives 1, and FF FF FF FF
// gives -1. The caller must supply at least at + 4 bytes.
std::int32_t GetLe32(const std::vector<char>& in, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)])) << (8 * i);
    return static_cast<std::int32_t>(v);
}

// Stops at the first NUL. A field filled to its full size without a terminator gives all size
// bytes.
std::string FixedString(const std::vector<char>& in, std::size_t at, std::size_t size) {
    std::size_t end = at;
    while (end < at + size && in[end] != '\0') ++end;
    return std::string(in.data() + at, end - at);
}

}  // namespace

// Only absolute values of XDG_DATA_HOME and HOME are used; without either, the folder goes under
// /tmp.
std::string DefaultDataFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') return std::string(data) + "/kavio";
    const char* home = std::getenv("HOME");
    std::string base = (home != nullptr && home[0] == '/') ? home : "/tmp";
    return base + "/.local/share/kavio";
}

std::string ChooseWorkFolder(const std::string& current_dir, const std::string& data_folder) {
    if (!current_dir.empty() && IsRegularFile(Join(current_dir, "KAVIO.INI"))) {
        std::string folder = current_dir;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return folder;
    }
    return data_folder;
}

namespace {

// A relative argument joined to the folder kavio was started in, without "." and ".."
// steps, so the browsed folder's record and title name the folder itself.
std::string FromLaunchDir(const std::string& launch_dir, const std::string& argument) {
    // lexically_normal removes "." and ".." without touching the disk: "/home/u" with "../pics"
    // gives "/home/pics". Links are not resolved, and the path need not exist.
    std::string joined = std::filesystem::path(Join(launch_dir, argument.c_str())).lexically_normal().string();
    while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
    return joined;
}

}  // namespace

std::string QualifyArgument(const std::string& argument, const std::string& work_folder,
                            const std::string& launch_dir) {
    // An empty argument stays empty, so Prepare treats it as no argument.
    if (argument.empty()) return argument;
    // A bare name that exists where kavio was started names that file or folder,
    // as it does for a second start; otherwise it is a configuration in the working folder.
    if (argument.find('/') == std::string::npos) {
        if (!launch_dir.empty() && Exists(Join(launch_dir, argument.c_str())))
            return FromLaunchDir(launch_dir, argument);
        return Join(work_folder, argument.c_str());
    }
    // Absolute paths, "-SC:" shortcut requests and any argument without a launch folder pass
    // unchanged. Other relative paths that contain a slash are resolved against the launch folder
    // even when nothing exists there.
    if (argument.front() == '/' || argument.starts_with("-SC:") || launch_dir.empty()) return argument;
    return FromLaunchDir(launch_dir, argument);
}

// Unlike QualifyArgument, a relative argument not found in the launch folder is passed on as given
// instead of being placed in the working folder.
std::string ForwardedArgument(const std::string& argument, const std::string& launch_dir) {
    if (argument.empty() || argument.front() == '/' || argument.starts_with("-SC:") || launch_dir.empty())
        return argument;
    return Exists(Join(launch_dir, argument.c_str())) ? FromLaunchDir(launch_dir, argument) : argument;
}

std::string FindManual(const std::string& program_path) {
    std::string bin = FolderOf(program_path);
    // The candidates are tried in this order, and the first regular file wins. weakly_canonical
    // resolves the ".." steps, and on error the unresolved candidate is returned. An empty string
    // means no manual was found.
    for (const char* rel : {"/../share/doc/kavio/manual.html", "/../share/kavio/manual.html", "/manual.html"}) {
        std::string candidate = bin + rel;
        if (IsRegularFile(candidate)) {
            std::error_code ec;
            auto canonical = std::filesystem::weakly_canonical(candidate, ec);
            return ec ? candidate : canonical.string();
        }
    }
    return {};
}

// Only composes names; no folder or file is created here.
StartupPaths BuildStartupPaths(const std::string& work_folder, const std::string& program_path,
                               const std::string& manual_path) {
    StartupPaths p;
    p.work_folder = work_folder;
    p.program_path = program_path;
    p.main_ini = Join(work_folder, "KAVIO.INI");
    p.quick_list_file = Join(work_folder, "LISTS.INI");
    p.caption_field_file = Join(work_folder, "IPTC.INI");
    p.configuration_file = Join(work_folder, "Kavio Data");
    p.thumbnail_folder = Join(work_folder, "Thumbnails");
    p.preview_folder = Join(work_folder, "Previews");
    p.simple_mode_marker = Join(work_folder, "SimpleMode.Dat");
    p.photo_lab_marker = Join(work_folder, ".PhotoLab");
    p.help_file = manual_path;
    return p;
}

WindowRect ReadSavedWindowRect(IniStore& ini, const std::string& main_ini, const WindowRect& start) {
    // Each key falls back to the matching field of start when ParseInt finds no usable number.
    auto read = [&](const char* key, int def) {
        return ParseInt(ini.IniGetOrSeed("WINDOWPOS", key, std::to_string(def), main_ini), def);
    };
    WindowRect r;
    r.x = read("XSTART", start.x);
    r.y = read("YSTART", start.y);
    r.width = read("WIDTH", start.width);
    r.height = read("HEIGHT", start.height);
    return r;
}

void SaveWindowRect(IniStore& ini, const std::string& main_ini, const WindowRect& rect) {
    ini.IniSetString("WINDOWPOS", "XSTART", std::to_string(rect.x), main_ini);
    ini.IniSetString("WINDOWPOS", "YSTART", std::to_string(rect.y), main_ini);
    ini.IniSetString("WINDOWPOS", "WIDTH", std::to_string(rect.width), main_ini);
    ini.IniSetString("WINDOWPOS", "HEIGHT", std::to_string(rect.height), main_ini);
}

WindowPlacement PlaceMainWindow(const WindowRect& saved, int screen_width, int screen_height) {
    WindowRect r = saved;
    // The height is first limited to 30 pixels less than the screen height.
    r.height = std::min(r.height, screen_height - 30);
    // Example on a 1920 by 1080 screen: a saved rect {1800, 50, 300, 600} ends at 2100, which is
    // at least 1920, so it becomes {100, 100, 1720, 880} and the flag is true.
    if (r.x + r.width >= screen_width || r.x < 0 || r.y + r.height - 20 >= screen_height) {
        return {{100, 100, screen_width - 200, screen_height - 200}, true};
    }
    return {r, false};
}

// The block holds an input path in bytes 0 to 255 and an output path in bytes 256 to 511, then
// seven little-endian 32-bit fields from byte 512. Blocks shorter than kJobBlockSize are rejected
// before any read.
std::optional<JobRequest> ParseJobBlock(const std::vector<char>& bytes) {
    if (bytes.size() < kJobBlockSize) return std::nullopt;
    JobRequest job;
    job.input = FixedString(bytes, 0, 256);
    job.output = FixedString(bytes, 256, 256);
    for (const std::string* s : {&job.input, &job.output}) {
        // Both paths are written as INI values by WriteJobFile, where a line break would split the
        // line, so such blocks are refused.
        if (s->find_first_of("\r\n") != std::string::npos) return std::nullopt;
    }
    std::size_t at = 512;
    for (std::int32_t* field : {&job.crop_left, &job.crop_top, &job.crop_right, &job.crop_bottom, &job.width_cm,
                                &job.reserved, &job.resolution_dpi}) {
        *field = GetLe32(bytes, at);
        at += 4;
    }
    return job;
}

std::string JobFilePath(const std::string& work_folder) { return Join(work_folder, "TidemarkEvent"); }

// The result reflects only the final flush. The reserved field is not written.
bool WriteJobFile(IniStore& ini, const std::string& path, const JobRequest& job) {
    const char* s = "JRF";
    auto num = [](std::int64_t v) { return std::to_string(v); };
    ini.IniSetString(s, "M_VERSION", "1", path);
    ini.IniSetString(s, "M_INPUT_FILE", job.input, path);
    ini.IniSetString(s, "M_OUTPUT_FILE", job.output, path);
    ini.IniSetString(s, "M_REMOVE_INPUT_FILE", "0", path);
    ini.IniSetString(s, "M_SET_EXTENSION", "0", path);
    ini.IniSetString(s, "M_RETURN_PRF", "0", path);
    ini.IniSetString(s, "O_OUTPUT_RES_DPI", num(job.resolution_dpi), path);
    ini.IniSetString(s, "O_CROP_LEFT", num(job.crop_left), path);
    ini.IniSetString(s, "O_CROP_TOP", num(job.crop_top), path);
    ini.IniSetString(s, "O_CROP_RIGHT", num(job.crop_right), path);
    ini.IniSetString(s, "O_CROP_BOTTOM", num(job.crop_bottom), path);
    // The width is multiplied by 10 in 64 bits so a large value cannot overflow; 21 is written as
    // "210".
    ini.IniSetString(s, "O_WIDTH_CM", num(static_cast<std::int64_t>(job.width_cm) * 10), path);
    return ini.FlushIniFile();
}

std::string StripRequestPath(std::string path) {
    if (!path.empty() && path.front() == '"') path.erase(0, 1);
    if (!path.empty() && path.back() == '"') path.pop_back();
    // One leading quote, one trailing quote, then one trailing slash are removed, except from a
    // bare "/": "\"/pics/\"" gives "/pics".
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

OpenTarget ClassifyOpenPath(const std::string& stripped) {
    // The shortcut prefix is checked first. The configuration test comes before the folder and
    // file tests, so a configuration file is never opened as an ordinary file.
    if (stripped.starts_with("-SC:")) return OpenTarget::AddShortcut;
    if (stripped.empty()) return OpenTarget::Nothing;
    if (IsConfigurationFile(stripped)) return OpenTarget::Configuration;
    if (IsFolder(stripped)) return OpenTarget::Folder;
    if (IsRegularFile(stripped)) return OpenTarget::File;
    return OpenTarget::Nothing;
}

// ---------------------------------------------------------------- Session

Session::Session(std::string program_path, std::string launch_dir, std::string argument, std::string data_folder)
    : program_path_(std::move(program_path)),
      launch_dir_(std::move(launch_dir)),
      argument_(std::move(argument)),
      data_folder_(std::move(data_folder)) {
    // The cache stays on through startup; FinishStartup flushes it, clears it and turns it off.
    ini_.IniCacheEnable(true);
}

Session::~Session() = default;

bool Session::Prepare() {
    std::string work = ChooseWorkFolder(launch_dir_, data_folder_);
    // A failure here is not checked; the chdir below and the folder creation in CreateStartFolders
    // show it later.
    platform::MakeFolders(work);
    // Other parts open files relative to the working folder, as the program always did.
    if (::chdir(work.c_str()) != 0) {
        // The folder could not be created or entered; paths stay absolute, so go on.
    }
    paths_ = BuildStartupPaths(work, program_path_, FindManual(program_path_));
    simple_mode_ = Exists(paths_.simple_mode_marker);
    std::string qualified = QualifyArgument(argument_, work, launch_dir_);

    texts_.LoadUiTexts(ini_, paths_.main_ini);

    // Returns false only when the hook is set and reports failure. The configuration is not
    // created in that case, so the members that use it must not be called.
    if (hooks.media_layer_ok && !hooks.media_layer_ok()) return false;

    configuration_ = std::make_unique<Configuration>(ini_, work);
    existing_installation_ = IsConfigurationFile(paths_.configuration_file);
    // A configuration-file argument replaces the default configuration path and counts as an
    // existing installation, so Placement reads the saved window rect. Any other argument is kept
    // in forward_.
    if (!qualified.empty()) {
        if (IsConfigurationFile(qualified)) {
            paths_.configuration_file = qualified;
            existing_installation_ = true;
        } else {
            forward_ = qualified;
        }
    }
    configuration_->set_file_path(paths_.configuration_file);
    return true;
}

void Session::LoadAppFont(const LogicalFont& system_font, int system_points) {
    platform::MakeFolders(Join(paths_.work_folder, "LocalSettings"));
    app_font_ = core::LoadAppFont(ini_, AppFontPath(), system_font, system_points);
}

std::string Session::AppFontPath() const { return Join(paths_.work_folder, "LocalSettings/AppFontData.ini"); }

void Session::LoadQuickListFile(bool first) {
    quick_lists_ = LoadQuickLists(ini_, paths_.quick_list_file, first, configuration_->DcsExtensions());
}

bool Session::RewriteQuickListFile() { return SaveQuickLists(ini_, paths_.quick_list_file, quick_lists_); }

// Quick lists are loaded with first set, so the hidden extensions are seeded when LISTS.INI is
// missing. Start folders come last so that cache folders named in the loaded record are included.
void Session::LoadSettings() {
    user_.LogOut();
    configuration_->Load(paths_.configuration_file, paths_.thumbnail_folder, paths_.preview_folder, true);
    configuration_->set_file_path(paths_.configuration_file);
    LoadQuickListFile(true);
    if (hooks.load_caption_fields) hooks.load_caption_fields();
    if (hooks.load_stored_searches) hooks.load_stored_searches();
    if (hooks.load_marker_sets) hooks.load_marker_sets();
    CreateStartFolders();
}

void Session::CreateStartFolders() {
    std::vector<std::string> folders = {
        Join(paths_.work_folder, "Extensions"),
        Join(paths_.work_folder, "Print"),
        Join(paths_.work_folder, "Edit"),
        Join(paths_.work_folder, "Edit/SeparationTables"),
        paths_.thumbnail_folder,
        paths_.preview_folder,
    };
    if (configuration_ && configuration_->loaded()) {
        const ConfigurationRecord& r = configuration_->record();
        if ((r.options & ConfigurationRecord::kThumbnailsInCacheFolder) && !r.thumbnail_folder.empty())
            folders.push_back(r.thumbnail_folder);
        if ((r.options & ConfigurationRecord::kPreviewsInCacheFolder) && !r.preview_folder.empty())
            folders.push_back(r.preview_folder);
    }
    // Every folder is tried; failures are collected rather than ending the loop.
    folder_failures_.clear();
    for (const std::string& f : folders) {
        if (!platform::MakeFolders(f)) folder_failures_.push_back(f);
    }
}

WindowPlacement Session::Placement(int screen_width, int screen_height) {
    // Without an existing installation the rect stays the full screen. Its right edge then equals
    // the screen width, so PlaceMainWindow always returns the inset fallback rect.
    WindowRect start{0, 0, screen_width, screen_height};
    WindowRect saved = start;
    if (existing_installation_) saved = ReadSavedWindowRect(ini_, paths_.main_ini, start);
    return PlaceMainWindow(saved, screen_width, screen_height);
}

void Session::FinishStartup() {
    ini_.FlushIniFile();
    ini_.IniCacheClear();
    ini_.IniCacheEnable(false);
}

bool Session::Shutdown(const std::optional<WindowRect>& window_rect) {
    // Each step is written as step && ok, so every later step still runs after an earlier one
    // fails.
    bool ok = true;
    if (window_rect) {
        SaveWindowRect(ini_, paths_.main_ini, *window_rect);
        ok = ini_.FlushIniFile() && ok;
    }
    if (configuration_ && configuration_->loaded()) ok = configuration_->Save(configuration_->file_path()) == 0 && ok;
    // The cache is back on for the list rewrite and the sync, then flushed and switched off before
    // the user settings are saved.
    ini_.IniCacheEnable(true);
    ok = RewriteQuickListFile() && ok;
    if (user_.logged_in() && (user_.user().flags & UserEntry::kUploadLists))
        ok = user_.SyncQuickLists(ini_, paths_.work_folder) && ok;
    ini_.FlushIniFile();
    ini_.IniCacheClear();
    ini_.IniCacheEnable(false);
    if (user_.logged_in() && (user_.user().flags & UserEntry::kUploadConfiguration))
        ok = user_.SaveUserSettings(ini_, paths_.work_folder, paths_.configuration_file, quick_lists_) == 1 && ok;
    ini_.FlushIniFile();
    // Also fails when the store counted any failed write during the session.
    return ok && ini_.WriteFailures() == 0;
}

void Session::Release() {
    // The hook runs while the configuration still exists; the configuration is then destroyed and
    // the store flushed.
    if (hooks.release_lists) hooks.release_lists();
    configuration_.reset();
    ini_.FlushIniFile();
}

bool Session::NewConfiguration() {
    // The current record is saved first. Defaults are then built and written to the same file
    // path, and a failure of either save gives false.
    if (configuration_->Save(configuration_->file_path()) != 0) return false;
    configuration_->BuildDefaults();
    return configuration_->Save(configuration_->file_path()) == 0;
}

bool Session::OpenConfiguration(const std::string& path) {
    if (!IsConfigurationFile(path)) return false;
    const std::string current = configuration_->file_path();
    if (configuration_->Save(current) != 0) return false;
    // The other file's record is loaded, but the current path is kept, so the imported record is
    // saved over the current file. The opened path is not adopted, unlike in SwitchConfiguration.
    configuration_->Load(path, false);
    configuration_->set_file_path(current);
    return configuration_->Save(current) == 0;
}

bool Session::SaveConfigurationAs(const std::string& path) {
    // The record replaces the target through a temporary file, so a failed
    // write leaves the old target instead of deleting it first.
    if (configuration_->Save(path) != 0) return false;
    return RewriteQuickListFile();
}

bool Session::SwitchConfiguration(const std::string& path) {
    if (!IsConfigurationFile(path)) return false;
    if (configuration_->Save(configuration_->file_path()) != 0) return false;
    configuration_->Load(path, false);
    configuration_->set_file_path(path);
    paths_.configuration_file = path;
    // first is false here, so the hidden extensions are not seeded when LISTS.INI is missing.
    LoadQuickListFile(false);
    return true;
}

std::int32_t Session::HandleJobRequest(const std::vector<char>& bytes) {
    std::optional<JobRequest> job = ParseJobBlock(bytes);
    if (!job) return 0;
    // Returns 1 when the block parsed and the job file was flushed, and 0 otherwise.
    return WriteJobFile(ini_, JobFilePath(paths_.work_folder), *job) ? 1 : 0;
}

}  // namespace kavio::core
