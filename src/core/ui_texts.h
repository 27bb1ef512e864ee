// The interface vocabulary: every message, label, menu entry and shortcut
// letter is a named entry with a built-in default, read from (and seeded into)
// KAVIO.INI so that an installation can reword the whole program in one file.
#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavio::core {

class IniStore;

struct UiTextEntry {
    const char* section;  // WINDOWSTRINGS, MENUSTRINGS, SHORTCUTS, OPTIONS or EXTENSIONS
    const char* key;
    const char* def;
};

// Every entry LoadUiTexts reads, in the fixed loading order (a key may occur
// more than once with different defaults; the first read seeds the file).
std::span<const UiTextEntry> UiTextLoadOrder();
// The built-in default of a key (the first one where a key occurs twice, as
// the seeding rule shows it); the key itself when there is none.
std::string_view DefaultUiText(std::string_view key);
// The entries BuildTextEditorMenus reads, in order.
std::span<const UiTextEntry> TextEditorMenuEntries();

// Main-window command numbers the shell and the keyboard rules share.
namespace cmd {
inline constexpr int kNewConfiguration = 1000;
inline constexpr int kOpenConfiguration = 1001;
inline constexpr int kSaveConfigurationAs = 1002;
inline constexpr int kPrint = 1003;
inline constexpr int kSendMail = 1004;
inline constexpr int kExit = 1005;
inline constexpr int kAbout = 1006;
inline constexpr int kNew = 1007;  // posted by SC_NEW; nothing acts on it
inline constexpr int kMarkVisible = 1011;
inline constexpr int kUnmarkAll = 1012;
inline constexpr int kMarkAllInFolder = 1029;
inline constexpr int kTile = 1030;
inline constexpr int kCloseAll = 1032;
inline constexpr int kAutoTile = 1033;
inline constexpr int kShowMain = 1034;
inline constexpr int kShowPreviews = 1035;
inline constexpr int kZoomIn = 1036;
inline constexpr int kZoomOut = 1037;
inline constexpr int kMaximize = 1038;
inline constexpr int kGallerionUpload = 1041;
inline constexpr int kUndo = 1050;
inline constexpr int kCut = 1051;
inline constexpr int kCopy = 1052;
inline constexpr int kPaste = 1053;
inline constexpr int kClear = 1054;
inline constexpr int kDropView = 1059;
inline constexpr int kAppFont = 1063;
inline constexpr int kCreateView = 1120;
inline constexpr int kNewShortcut = 1121;
inline constexpr int kCreateOut = 1122;
inline constexpr int kOffline = 1123;
inline constexpr int kMakeThumbnails = 1124;
inline constexpr int kAutoUpdate = 1125;
inline constexpr int kHelp = 1127;
inline constexpr int kAlbums = 1128;        // the album administration dialog
inline constexpr int kAddToAlbum = 1129;    // "Add Images to Album" for the marked pictures
inline constexpr int kImageMarkers = 1130;  // the marker sets' setup sheet
inline constexpr int kNewIptcFile = 1140;   // New IPTC File: an empty caption edited into a new .ipt file
inline constexpr int kNewImageFile = 1141;  // New Image File: the placeholder picture with a new caption
inline constexpr int kTextImport = 1142;
inline constexpr int kTextExport = 1143;
inline constexpr int kPreferences = 1150;   // sizes, cache folders and options of the configuration
inline constexpr int kLogon = 1151;         // log a user in (UserData.ini of the logon folder)
inline constexpr int kUserAdmin = 1152;     // add, change and remove the users of a logon folder
inline constexpr int kOpenFolder = 1200;    // also the first view shortcut: 1200 + index
inline constexpr int kSendToFirst = 1400;   // output shortcut n: 1400 + index
inline constexpr int kWebSiteFirst = 4000;  // web-site entry n: 4000 + position
inline constexpr int kMaxWebSites = 21;
// Commands 1011 to 1040 go to the current view as view actions.
inline constexpr int kFirstViewCommand = 1011;
inline constexpr int kLastViewCommand = 1040;
}  // namespace cmd

// The view action a main-window command is forwarded as (0: none).
int ViewActionForCommand(int command);
// The other way round: the command of a view action (0: the action has none).
int CommandForViewAction(int action);

struct MenuItem {
    std::string label;   // with "&" mnemonic, padded and with "\t" + shortcut text when it has one
    int command = 0;     // 0: no command (separator, sub-menu title or plain entry)
    int viewAction = 0;  // non-zero when the command is forwarded to the current view
    bool separator = false;
    bool checkable = false;
    std::vector<MenuItem> children;  // a sub-menu
};

struct Menu {
    std::string title;
    std::vector<MenuItem> items;
};

// A web-site entry of the Help menu.
struct WebSite {
    std::string label;
    std::string address;
};

// The loaded vocabulary. One per process, created by start-up; tests create
// their own.
class UiTexts {
public:
    // Reads every entry in the fixed order, seeding missing or empty ones into
    // the main INI file, then flushes the store. False when the flush failed
    // (the texts are loaded either way).
    bool LoadUiTexts(IniStore& ini, const std::string& mainIni);

    // The loaded text of an IDS_/IDM_/SC_ entry (or of the other keys read
    // here); an unknown name yields the name itself so a missing entry shows.
    const std::string& UiText(std::string_view name) const;
    // Same for a key in a named section (IDS_APPFONT exists in two sections).
    const std::string& UiText(std::string_view section, std::string_view name) const;
    bool Loaded() const { return !texts_.empty(); }

    // Shortcut letter of an SC_ entry (first character, upper-cased); '\0' when empty.
    char Shortcut(std::string_view scName) const;
    // Key code of an SC_K entry; a non-numeric value reads as 0 (matches no key).
    int ScanCode(std::string_view scName) const;
    // The caption dataset shown as the extra text field.
    int ExtraTextField() const;

    // The main menu bar. View and output shortcut names fill the two shortcut
    // sub-menus of the View menu (commands 1200 + index and 1400 + index).
    std::vector<Menu> MainMenu(const std::vector<std::string>& viewShortcuts = {},
                               const std::vector<std::string>& outShortcuts = {}) const;
    std::vector<WebSite> WebSites() const;

    // Reads the caption editor's menu entries (seeding them) and builds its
    // File, Edit and Templates menus; template names are listed under the
    // Templates entries with commands from templateFirstCommand on.
    std::vector<Menu> BuildTextEditorMenus(IniStore& ini, const std::string& mainIni,
                                           const std::vector<std::string>& templateNames = {},
                                           int templateFirstCommand = 3100);

    // "Ctrl+ X" for a shortcut letter, as the menus show it.
    std::string CtrlShortcutText(char letter) const;
    // Modifier names joined with "+", as context menus show them.
    std::string ContextShortcutText(bool shift, bool ctrl, bool alt, char letter) const;

private:
    std::string Seed(IniStore& ini, const std::string& file, const UiTextEntry& e);
    // Unknown names show as themselves; kept per name so references stay valid.
    const std::string& Missing(std::string_view name) const;

    std::map<std::string, std::string, std::less<>> texts_;   // "SECTION/KEY" -> text
    std::map<std::string, std::string, std::less<>> byName_;  // KEY -> first loaded text
    mutable std::map<std::string, std::string, std::less<>> unknown_;
};

// Pads the labels of one menu group to the longest label and appends
// "\t" + shortcut text where an entry has one.
void PadMenuGroup(std::vector<MenuItem>& items, const std::vector<std::string>& shortcuts);

}  // namespace kavio::core
