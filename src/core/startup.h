// The life cycle of kavio without the windows: choosing the working folder,
// the fixed paths, the start-up loading order, the window rectangle rules,
// requests handed over by other processes, configuration switching and the
// shutdown save order. The shell drives it and owns everything visible.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/configuration.h"
#include "core/configuration_font.h"
#include "core/ini_store.h"
#include "core/quick_lists.h"
#include "core/ui_texts.h"
#include "core/user_settings.h"

namespace kavio::core {

// Process-wide paths fixed once at start-up.
struct StartupPaths {
    std::string work_folder;
    std::string program_path;
    std::string main_ini;            // KAVIO.INI
    std::string quick_list_file;     // LISTS.INI
    std::string caption_field_file;  // IPTC.INI
    std::string configuration_file;  // "Kavio Data", or the file named on the command line
    std::string thumbnail_folder;
    std::string preview_folder;
    std::string simple_mode_marker;  // SimpleMode.Dat
    std::string photo_lab_marker;    // .PhotoLab
    std::string help_file;           // the manual
};

// $XDG_DATA_HOME/kavio, else $HOME/.local/share/kavio.
std::string DefaultDataFolder();

// The current directory when it holds a regular file "KAVIO.INI" (a folder of
// that name does not count), else data_folder.
std::string ChooseWorkFolder(const std::string& current_dir, const std::string& data_folder);

// An argument without any "/" names the file or folder of that name in the
// directory kavio was started in (launch_dir) when one exists there, else a
// name in the working folder; one with a relative folder part is resolved
// against launch_dir; absolute paths stay as they are.
std::string QualifyArgument(const std::string& argument, const std::string& work_folder, const std::string& launch_dir);

// The argument a second start hands to the running instance: a relative path
// that exists from launch_dir becomes absolute, so the running instance (whose
// current directory differs) finds it; anything else goes unchanged.
std::string ForwardedArgument(const std::string& argument, const std::string& launch_dir);

// manual_path: the manual opened by Help; empty when none was found.
StartupPaths BuildStartupPaths(const std::string& work_folder, const std::string& program_path,
                               const std::string& manual_path = {});

// The manual installed beside the program (share/doc/kavio/manual.html), or empty.
std::string FindManual(const std::string& program_path);

struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowRect&) const = default;
};

struct WindowPlacement {
    WindowRect rect;
    bool maximise = false;  // the saved rectangle was rejected
};

// The rectangle of the saved WINDOWPOS values (defaults: start).
WindowRect ReadSavedWindowRect(IniStore& ini, const std::string& main_ini, const WindowRect& start);
void SaveWindowRect(IniStore& ini, const std::string& main_ini, const WindowRect& rect);

// Clamps the height to the screen minus 30 and rejects a rectangle that
// reaches off the screen for (100, 100, screen - 200) and a maximised window.
WindowPlacement PlaceMainWindow(const WindowRect& saved, int screen_width, int screen_height);

// The 2000 job block: input and output paths, crop, width and resolution.
struct JobRequest {
    std::string input;
    std::string output;
    std::int32_t crop_left = 0, crop_top = 0, crop_right = 0, crop_bottom = 0;
    std::int32_t width_cm = 0;
    std::int32_t reserved = 0;
    std::int32_t resolution_dpi = 0;
};
inline constexpr std::size_t kJobBlockSize = 256 + 256 + 7 * 4;
// Decodes a job block; nullopt when it is short or a path would break the
// job file (line ends).
std::optional<JobRequest> ParseJobBlock(const std::vector<char>& bytes);
// The job file: WorkFolder + "/TidemarkEvent".
std::string JobFilePath(const std::string& work_folder);
// Writes the job file's JRF section and flushes it.
bool WriteJobFile(IniStore& ini, const std::string& path, const JobRequest& job);

// Request 1000's path: quotes stripped at both ends and one trailing "/".
std::string StripRequestPath(std::string path);

// What a request 1000 path asks for, in the order it is tested.
enum class OpenTarget { AddShortcut, Configuration, Folder, File, Nothing };
OpenTarget ClassifyOpenPath(const std::string& stripped);

// Parts of the start-up and shutdown sequence that belong to subsystems
// built later (or to the shell). Each is optional; a missing one does nothing.
struct SessionHooks {
    std::function<void()> load_caption_fields;   // IPTC.INI
    std::function<void()> load_stored_searches;  // LastSearch.ini
    std::function<void()> load_marker_sets;
    std::function<void()> release_lists;  // image list and editor state
    // The media library check; passing until a movie library is chosen.
    std::function<bool()> media_layer_ok;
};

// Everything start-up owns for the rest of the run. One per process; tests
// create their own.
class Session {
public:
    Session(std::string program_path, std::string launch_dir, std::string argument,
            std::string data_folder = DefaultDataFolder());
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    SessionHooks hooks;

    // Steps without windows, in order: working folder and current directory,
    // simple mode, argument, paths, UI texts, the media check, the saved
    // rectangle. False when the media layer check failed (the caller shows
    // IDS_QUICKTIMEMESSAGE and exits 0).
    bool Prepare();
    // Reads the application font file (written from system_font, at
    // system_points when given, when missing).
    void LoadAppFont(const LogicalFont& system_font, int system_points = 0);
    // LocalSettings/AppFontData.ini of the working folder.
    std::string AppFontPath() const;
    // The font dialog saved new settings.
    void SetAppFont(const AppFontSettings& settings) { app_font_ = settings; }
    // Loads the configuration and settings files, then creates the folders.
    void LoadSettings();
    // The rectangle for the main window on a screen of the given size.
    WindowPlacement Placement(int screen_width, int screen_height);
    // Flushes the settings files and switches the INI cache off (end of start-up).
    void FinishStartup();

    // The shutdown saves, in their fixed order. window_rect is saved first when
    // given (not given while minimised). Returns false when a save failed. The
    // configuration stays loaded until Release, so windows can be torn down
    // after every file is safe.
    bool Shutdown(const std::optional<WindowRect>& window_rect);
    // Releases the lists and the configuration and flushes the settings store.
    void Release();

    // Configuration commands. Each saves the current configuration first.
    bool NewConfiguration();
    bool OpenConfiguration(const std::string& path);  // loads it into the current file
    bool SaveConfigurationAs(const std::string& path);
    bool SwitchConfiguration(const std::string& path);  // false when path is no configuration

    // Request 2000.
    std::int32_t HandleJobRequest(const std::vector<char>& bytes);

    IniStore& ini() { return ini_; }
    UiTexts& texts() { return texts_; }
    Configuration& configuration() { return *configuration_; }
    QuickLists& quick_lists() { return quick_lists_; }
    UserSession& user() { return user_; }
    const AppFontSettings& app_font() const { return app_font_; }
    const StartupPaths& paths() const { return paths_; }
    bool simple_mode() const { return simple_mode_; }
    bool existing_installation() const { return existing_installation_; }
    const std::string& argument() const { return argument_; }
    // The argument to send to ourselves as request 1000 once the window shows.
    const std::string& forward_argument() const { return forward_; }
    const std::string& launch_dir() const { return launch_dir_; }
    // Folders that could not be created at start (ignored, but worth a note).
    const std::vector<std::string>& folder_failures() const { return folder_failures_; }

    // Check suspension: while set, timer 1 does nothing.
    void SuspendChecks(bool on) { checks_suspended_ = on; }
    bool checks_suspended() const { return checks_suspended_; }

private:
    void CreateStartFolders();
    void LoadQuickListFile(bool first);
    bool RewriteQuickListFile();

    IniStore ini_;
    UiTexts texts_;
    std::unique_ptr<Configuration> configuration_;
    QuickLists quick_lists_;
    UserSession user_;
    AppFontSettings app_font_;
    StartupPaths paths_;
    std::string program_path_;
    std::string launch_dir_;
    std::string argument_;
    std::string data_folder_;
    std::string forward_;
    WindowRect saved_rect_;
    bool have_saved_rect_ = false;
    bool simple_mode_ = false;
    bool existing_installation_ = false;
    bool checks_suspended_ = false;
    std::vector<std::string> folder_failures_;
};

}  // namespace kavio::core
