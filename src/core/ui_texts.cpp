/*
 * Loads every user-interface text from the main INI file in a fixed order, seeding each key with
 * its built-in default, and builds the main and text-editor menus from those texts.
 * UiTextLoadOrder fixes the order: window strings, menu strings, shortcut letters and then the
 * remaining options. LoadUiTexts walks that order once and fills two maps: one by bare name, where
 * the first section to name a key wins, and one by section and key, where the last read wins.
 * Every lookup falls back to the bare name, so a missing text shows its key. MainMenu reads only
 * the loaded maps and therefore needs LoadUiTexts to have run, while BuildTextEditorMenus seeds
 * its own keys.
 */
#include "core/ui_texts.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "core/ini_store.h"
#include "core/ui_text_table.h"

namespace kavio::core {

namespace {

constexpr std::size_t kMaxText = 1023;  // texts are read with a 1024-byte buffer

// Section names shared by the default tables and by the lookups, which join them with the key
// through SectionKey.
constexpr const char* kMenu = "MENUSTRINGS";
constexpr const char* kShortcuts = "SHORTCUTS";

// Menu texts in the order the menus read them. The File menu reads its
// further keys right after its own entries, so their defaults win over the
// View menu's wording of the same keys.
const UiTextEntry kMenuStrings[] = {
    {kMenu, "IDM_OPENFOLDER", "&Open/Browse Folder..."},
    {kMenu, "IDM_PRINT", "&Print"},
    {kMenu, "IDS_APPFONT", "Set application font"},
    {kMenu, "IDM_EXIT", "E&xit"},
    {kMenu, "IDM_FILE", "&File"},
    {kMenu, "IDM_NEWSHORTCUT", "&New Shortcut..."},
    {kMenu, "IDM_CREATEVIEW", "&Create a shortcut to the current folder..."},
    {kMenu, "IDM_SAVESINGLE", "Save Configuration File..."},
    {kMenu, "IDM_TEXTONLY", "New IPTC File..."},
    {kMenu, "IDM_NEWIMAGEFILE", "New Image File..."},
    {kMenu, "IDM_TEXTIMPORT", "Text &Import..."},
    {kMenu, "IDM_TEXTEXPORT", "Text Expor&t..."},
    {kMenu, "IDM_PREFERENC", "Preferences"},
    {kMenu, "IDM_DISPLAY", "Calibrate &Display..."},
    {kMenu, "IDM_COPYCLIPBOARD", "Copy Image to Clipboard"},
    {kMenu, "IDM_UNDO", "&Undo"},
    {kMenu, "IDM_CUT", "Cu&t"},
    {kMenu, "IDM_COPY", "&Copy"},
    {kMenu, "IDM_PASTE", "&Paste"},
    {kMenu, "IDM_CLEAR", "C&lear"},
    {kMenu, "IDM_EDIT", "&Edit"},
    {kMenu, "IDM_MARKALL", "&Mark Visible Images"},
    {kMenu, "IDM_MARKALLINFOLDER", "Mark &All Images"},
    {kMenu, "IDM_UNMARKALL", "&Unmark All Images"},
    {kMenu, "IDM_DELETE", "&Delete Marked Images..."},
    {kMenu, "IDM_FIND", "&Find Images..."},
    {kMenu, "IDM_ROTATE", "&Rotate Image..."},
    {kMenu, "IDM_LABEL", "Image &Label..."},
    {kMenu, "IDM_SLIDESHOW", "&Slide Show..."},
    {kMenu, "IDM_SCAN", "&Acquire Image..."},
    {kMenu, "IDM_EDITIMAGE", "&Edit Image..."},
    {kMenu, "IDM_RENAME", "Re&name Image..."},
    {kMenu, "IDM_COPYTEXTALL", "C&opy Text To All Marked..."},
    {kMenu, "IDM_COPYTOCLIPBOARD", "&Copy Image To Clipboard"},
    {kMenu, "IDM_IMAGE", "&Image"},
    {kMenu, "IDM_CREATEVIEW", "Create a view shortcut to current folder"},
    {kMenu, "IDM_NEWSHORTCUT", "&Create a View Shortcut..."},
    {kMenu, "IDM_CREATEOUT", "Create a Send To shortcut"},
    {kMenu, "IDM_VIEW", "View"},
    {kMenu, "IDM_OPENVIEWFOLDER", "Browse/Open a Shortcut"},
    {kMenu, "IDM_SENDTO", "Send to"},
    {kMenu, "IDM_COPYOUTFOLDER", "Copy/Move To Folder or Shortcut"},
    {kMenu, "IDM_AUTOUPDATEHON", "Enable Automatic Update"},
    {kMenu, "IDM_AUTOUPDATEOFF", "Disable Automatic Update"},
    {kMenu, "IDM_OFFLINE", "Offline Storage..."},
    {kMenu, "IDM_MAKETHUMB", "Create thumbnails..."},
    {kMenu, "IDM_TILE", "&Tile Preview Windows"},
    {kMenu, "IDM_MAXIMIZE", "&Maximize Preview Windows"},
    {kMenu, "IDM_CLOSEALL", "&Close All Preview Windows"},
    {kMenu, "IDM_SHOWMAIN", "Show &Main Window"},
    {kMenu, "IDM_AUTOTILEWIN", "Tile Windows &Automatically"},
    {kMenu, "IDM_DROPVIEW", "&Drag && Drop View"},
    {kMenu, "IDM_SHOWPVIEW", "Show &Preview Windows"},
    {kMenu, "IDM_WINDOW", "&Window"},
    // Web-site entries hold "menu text|address"; the addresses are installation settings.
    {kMenu, "HOMEPAGE", "Kavio &Home Page|https://www.example.com/kavio/"},
    {kMenu, "HOMEPAGEZIROZU", "Camera Vendor Home Page|https://www.example.com/camera/"},
    {kMenu, "IDM_OEMHOMEPAGE_TITLE", "OEM Home Page"},
    {kMenu, "IDM_OEMHOMEPAGE_URL", "https://www.example.com/"},
    {kMenu, "IDM_ABOUT", "&About"},
    {kMenu, "IDM_HELP", "&Help"},
};

// Entries whose value is one letter give the Ctrl shortcut read by Shortcut; the numeric SC_K
// entries are read as numbers by ScanCode instead.
const UiTextEntry kShortcutStrings[] = {
    {kShortcuts, "SC_QUIT", "Q"},        {kShortcuts, "SC_NEW", "N"},      {kShortcuts, "SC_OPEN", "O"},
    {kShortcuts, "SC_SEARCH", "F"},      {kShortcuts, "SC_ROTATE", "R"},   {kShortcuts, "SC_TEXT", "T"},
    {kShortcuts, "SC_CROPPING", "1"},    {kShortcuts, "SC_SCAN", "K"},     {kShortcuts, "SC_EDIT", "L"},
    {kShortcuts, "SC_RENAME", "E"},      {kShortcuts, "SC_CLOSEPV", "W"},  {kShortcuts, "SC_CLOSEALLPV", "V"},
    {kShortcuts, "SC_TILEPREVIEW", "H"}, {kShortcuts, "SC_MARK", "A"},     {kShortcuts, "SC_UNMARK", "D"},
    {kShortcuts, "SC_PRINT", "P"},       {kShortcuts, "SC_SHOWMAIN", "M"}, {kShortcuts, "SC_SHOWPVIEW", "S"},
    {kShortcuts, "SC_SHOWBARVIEW", "B"}, {kShortcuts, "SC_UNDO", "Z"},     {kShortcuts, "SC_CUT", "X"},
    {kShortcuts, "SC_COPY", "C"},        {kShortcuts, "SC_PASTE", "V"},    {kShortcuts, "SC_PLUS", "+"},
    {kShortcuts, "SC_MINUS", "-"},       {kShortcuts, "SC_KLEFT", "75"},   {kShortcuts, "SC_KRIGHT", "77"},
    {kShortcuts, "SC_KUP", "72"},        {kShortcuts, "SC_KDOWN", "80"},   {kShortcuts, "SC_KHOME", "71"},
    {kShortcuts, "SC_KEND", "79"},       {kShortcuts, "SC_KPGUP", "73"},   {kShortcuts, "SC_KPGDN", "81"},
};

// Numeric options are held as text like every other entry; readers convert them themselves.
const UiTextEntry kOtherStrings[] = {
    {"OPTIONS", "IDS_MAXCACHESIZE", "200"}, {"OPTIONS", "IDS_MAXCACHECOUNT", "20000"},
    {"EXTENSIONS", "DCS_CYAN", ".C"},       {"EXTENSIONS", "DCS_MAGENTA", ".M"},
    {"EXTENSIONS", "DCS_YELLOW", ".Y"},     {"EXTENSIONS", "DCS_BLACK", ".K"},
};

// These entries are not part of UiTextLoadOrder, so they are seeded only when BuildTextEditorMenus
// runs. They share the MENUSTRINGS section with main-menu keys such as IDM_FILE, so both menus
// read the same INI entry.
const UiTextEntry kTextEditorStrings[] = {
    {kMenu, "IDM_FILE", "&File"},
    {kMenu, "IDM_OPENTEXT", "&Open text..."},
    {kMenu, "IDM_SAVETEXTAS", "&Save text as..."},
    {kMenu, "IDM_NORMALMODE", "Normal Text Editor"},
    {kMenu, "IDM_FULLMODE", "Full Text Editor"},
    {kMenu, "IDM_EDIT", "&Edit"},
    {kMenu, "IDM_UNDO", "Undo"},
    {kMenu, "IDM_UNDOALL", "Undo all"},
    {kMenu, "IDM_CUT", "Cut"},
    {kMenu, "IDM_COPY", "Copy"},
    {kMenu, "IDM_PASTE", "Paste"},
    {kMenu, "IDM_CLEAR", "Clear"},
    {kMenu, "IDM_COPYALL", "Copy all fields"},
    {kMenu, "IDM_PASTEALL", "Paste all fields"},
    {kMenu, "IDM_PASTEPREVIOUS", "Paste all from previous text"},
    {kMenu, "IDM_CLEARALL", "Clear all fields"},
    {kMenu, "IDM_TEMPLATE", "&Templates"},
    {kMenu, "IDM_SAVETEMPLATE", "Save as template..."},
    {kMenu, "IDM_REMOVETEMPLATE", "Remove template..."},
};

// Fixes the read order; LoadUiTexts and DefaultUiText both rely on it when a key appears more than
// once.
std::vector<UiTextEntry> BuildLoadOrder() {
    std::vector<UiTextEntry> order;
    order.insert(order.end(), detail::kWindowStrings, detail::kWindowStrings + detail::kWindowStringCount);
    order.insert(order.end(), std::begin(kMenuStrings), std::end(kMenuStrings));
    order.insert(order.end(), std::begin(kShortcutStrings), std::end(kShortcutStrings));
    order.insert(order.end(), std::begin(kOtherStrings), std::end(kOtherStrings));
    return order;
}

// Builds the key of the section/key map, for example SHORTCUTS and SC_QUIT give
// "SHORTCUTS/SC_QUIT".
std::string SectionKey(std::string_view section, std::string_view key) {
    std::string k(section);
    k += '/';
    k += key;
    return k;
}

}  // namespace

namespace {

struct ViewCommand {
    int command;
    int action;
};
// The only commands that carry a view action; every other command maps to action 0.
constexpr ViewCommand kViewCommands[] = {{1011, 1}, {1012, 2}, {1013, 3}, {1014, 4},  {1015, 5}, {1016, 6},
                                         {1017, 7}, {1018, 8}, {1019, 9}, {1022, 15}, {1029, 25}};

}  // namespace

// Linear search over the table, for example 1022 gives 15 and an unlisted command gives 0.
int ViewActionForCommand(int command) {
    for (const ViewCommand& v : kViewCommands)
        if (v.command == command) return v.action;
    return 0;
}

// The reverse search; 0 for an unlisted action, including 0 itself, since no pair uses it.
int CommandForViewAction(int action) {
    for (const ViewCommand& v : kViewCommands)
        if (v.action == action) return v.command;
    return 0;
}

namespace {

// Empty when the SC_ entry is missing or empty, so the menu shows no shortcut rather than a lone
// "Ctrl+" text.
std::string ShortcutOrEmpty(const UiTexts& t, const char* sc) {
    const char letter = t.Shortcut(sc);
    return letter == '\0' ? std::string() : t.CtrlShortcutText(letter);
}

}  // namespace

std::span<const UiTextEntry> UiTextLoadOrder() {
    // Built once on first use; the returned span points into this static vector and stays valid
    // for the rest of the run.
    static const std::vector<UiTextEntry> order = BuildLoadOrder();
    return order;
}

std::span<const UiTextEntry> TextEditorMenuEntries() { return kTextEditorStrings; }

std::string_view DefaultUiText(std::string_view key) {
    // Built once from the load order; emplace keeps the first default met, so a key listed in
    // several sections or twice keeps its earliest wording.
    static const std::map<std::string_view, std::string_view> defaults = [] {
        std::map<std::string_view, std::string_view> m;
        for (const UiTextEntry& e : UiTextLoadOrder()) m.emplace(e.key, e.def);
        return m;
    }();
    const auto it = defaults.find(key);
    // An unknown key is returned as its own default, viewing the caller's string.
    return it == defaults.end() ? key : it->second;
}

// Reads the stored value or the entry's default through IniGetOrSeed, then truncates to kMaxText
// so values longer than the read buffer are cut the same way everywhere.
std::string UiTexts::Seed(IniStore& ini, const std::string& file, const UiTextEntry& e) {
    std::string value = ini.IniGetOrSeed(e.section, e.key, e.def, file);
    if (value.size() > kMaxText) value.resize(kMaxText);
    return value;
}

bool UiTexts::LoadUiTexts(IniStore& ini, const std::string& mainIni) {
    for (const UiTextEntry& e : UiTextLoadOrder()) {
        std::string value = Seed(ini, mainIni, e);
        // try_emplace keeps the first value, so a bare-name lookup of a key found in several
        // sections gets the section read earliest.
        byName_.try_emplace(e.key, value);
        // insert_or_assign keeps the last read, so a key repeated within one section ends with the
        // later entry's stored value.
        texts_.insert_or_assign(SectionKey(e.section, e.key), std::move(value));
    }
    // The result is the flush's; seeding may have added defaults that the flush writes out.
    return ini.FlushIniFile();
}

// Caches an unknown name as its own text, so callers receive a reference to a stored string
// instead of a temporary.
const std::string& UiTexts::Missing(std::string_view name) const {
    auto it = unknown_.find(name);
    if (it == unknown_.end()) it = unknown_.emplace(std::string(name), std::string(name)).first;
    return it->second;
}

// Lookup by bare name, ignoring the section; unknown names come back as themselves.
const std::string& UiTexts::UiText(std::string_view name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? Missing(name) : it->second;
}

// On a miss the fallback is the bare name, not "section/name".
const std::string& UiTexts::UiText(std::string_view section, std::string_view name) const {
    auto it = texts_.find(SectionKey(section, name));
    return it == texts_.end() ? Missing(name) : it->second;
}

// Only the first character counts, upper-cased, for example "q" gives 'Q'; a missing or empty
// entry gives '\0', meaning no shortcut.
char UiTexts::Shortcut(std::string_view scName) const {
    auto it = texts_.find(SectionKey(kShortcuts, scName));
    if (it == texts_.end() || it->second.empty()) return '\0';
    return static_cast<char>(std::toupper(static_cast<unsigned char>(it->second.front())));
}

// Parses the leading decimal digits, for example "75" gives 75; a missing entry or a value that
// does not start with a number gives 0.
int UiTexts::ScanCode(std::string_view scName) const {
    auto it = texts_.find(SectionKey(kShortcuts, scName));
    if (it == texts_.end()) return 0;
    // Only the first characters fit the 10-byte buffer the value is read with.
    std::string_view v(it->second);
    // Keeps at most nine characters, for example "1234567890" is read as 123456789.
    v = v.substr(0, 9);
    int code = 0;
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), code);
    if (ec != std::errc() || ptr == v.data()) return 0;
    return code;
}

// Falls back to 40 when the text does not start with a number, including when the key is missing
// and the lookup returns the key name; "12abc" gives 12.
int UiTexts::ExtraTextField() const {
    const std::string& v = UiText("WINDOWSTRINGS", "IDI_EXTRATEXTFIELD");
    int n = 0;
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    return (ec == std::errc() && ptr != v.data()) ? n : 40;
}

// Joins the configured Ctrl text, "+ " and the letter; if IDS_CTRLSHORTCUT read "Ctrl", letter 'Q'
// would give "Ctrl+ Q".
std::string UiTexts::CtrlShortcutText(char letter) const {
    std::string s = UiText("IDS_CTRLSHORTCUT");
    s += "+ ";
    s += letter;
    return s;
}

// Joins the chosen modifier texts and the letter with '+', in the order Shift, Ctrl, Alt, for
// example Shift and Ctrl with 'A' give "<shift>+<ctrl>+A".
std::string UiTexts::ContextShortcutText(bool shift, bool ctrl, bool alt, char letter) const {
    std::string s;
    auto add = [&s](const std::string& part) {
        if (!s.empty()) s += '+';
        s += part;
    };
    if (shift) add(UiText("IDS_SHIFTSHORTCUT"));
    if (ctrl) add(UiText("IDS_CTRLSHORTCUT"));
    if (alt) add(UiText("IDS_ALTSHORTCUT"));
    add(std::string(1, letter));
    return s;
}

// Pads each label with a shortcut to the longest label so the tab-separated shortcuts start at the
// same place; padding counts bytes, not displayed width.
void PadMenuGroup(std::vector<MenuItem>& items, const std::vector<std::string>& shortcuts) {
    std::size_t longest = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The width counts every non-separator label, including those without a shortcut; this
        // keeps longest - size from going below zero.
        if (!items[i].separator) longest = std::max(longest, items[i].label.size());
    }
    // shortcuts is matched by index; items beyond its end, separators and empty shortcuts keep
    // their label unchanged. With "&Undo" (5) and "Cu&t" (4), "Cu&t" gets one space before its
    // tab.
    for (std::size_t i = 0; i < items.size() && i < shortcuts.size(); ++i) {
        if (items[i].separator || shortcuts[i].empty()) continue;
        items[i].label.append(longest - items[i].label.size(), ' ');
        items[i].label += '\t';
        items[i].label += shortcuts[i];
    }
}

namespace {

// One menu entry description for BuildMenu.
struct EntryDef {
    const char* section;  // nullptr: a separator
    const char* key;
    int command;
    const char* shortcutKey;  // SC_ name, "DEL" for the delete key, "" for none
    bool checkable = false;
};

// Builds one menu from its definitions and pads it. A separator still pushes an empty shortcut,
// which keeps shortcuts aligned by index with menu.items for PadMenuGroup.
Menu BuildMenu(const UiTexts& t, const char* titleKey, std::initializer_list<EntryDef> defs) {
    Menu menu;
    menu.title = t.UiText(kMenu, titleKey);
    std::vector<std::string> shortcuts;
    for (const EntryDef& s : defs) {
        MenuItem item;
        std::string shortcut;
        if (s.section == nullptr) {
            item.separator = true;
        } else {
            item.label = t.UiText(s.section, s.key);
            item.command = s.command;
            // Gives 0 for commands outside kViewCommands.
            item.viewAction = ViewActionForCommand(s.command);
            item.checkable = s.checkable;
            std::string_view sc = s.shortcutKey;
            // Shortcut keys come in three kinds: "DEL" shows the configured delete-key text, one
            // character is a fixed Ctrl letter that the INI cannot change, and an SC_ name shows
            // the configured letter or nothing.
            if (sc == "DEL") {
                shortcut = t.UiText("IDS_DELETEKEY");
            } else if (sc.size() == 1) {
                shortcut = t.CtrlShortcutText(sc.front());  // a fixed key
            } else if (!sc.empty()) {
                shortcut = ShortcutOrEmpty(t, s.shortcutKey);
            }
        }
        shortcuts.push_back(shortcut);
        menu.items.push_back(std::move(item));
    }
    PadMenuGroup(menu.items, shortcuts);
    return menu;
}

constexpr const char* kWin = "WINDOWSTRINGS";
// A null section is what BuildMenu treats as a separator.
constexpr EntryDef kSep{nullptr, nullptr, 0, ""};

}  // namespace

// viewShortcuts and outShortcuts fill the two View submenus; their order gives the command
// numbers.
std::vector<Menu> UiTexts::MainMenu(const std::vector<std::string>& viewShortcuts,
                                    const std::vector<std::string>& outShortcuts) const {
    std::vector<Menu> menus;
    Menu file = BuildMenu(*this, "IDM_FILE",
                          {{kMenu, "IDM_OPENFOLDER", cmd::kOpenFolder, "SC_OPEN"},
                           kSep,
                           {kMenu, "IDM_SAVESINGLE", cmd::kSaveConfigurationAs, ""},
                           kSep,
                           {kMenu, "IDM_TEXTONLY", cmd::kNewIptcFile, ""},
                           {kMenu, "IDM_NEWIMAGEFILE", cmd::kNewImageFile, ""},
                           {kMenu, "IDM_TEXTIMPORT", cmd::kTextImport, ""},
                           {kMenu, "IDM_TEXTEXPORT", cmd::kTextExport, ""},
                           kSep,
                           {kWin, "IDS_MENUSENDMAILIMAGE", cmd::kSendMail, ""},
                           {kWin, "IDS_GALLERIONUPLOAD", cmd::kGallerionUpload, ""},
                           {kMenu, "IDM_PRINT", cmd::kPrint, "SC_PRINT"},
                           kSep,
                           {kMenu, "IDS_APPFONT", cmd::kAppFont, ""},
                           {kMenu, "IDM_PREFERENC", cmd::kPreferences, ""},
                           kSep,
                           {kWin, "IDS_LOGON", cmd::kLogon, ""},
                           {kWin, "IDS_USERDMIN", cmd::kUserAdmin, ""},
                           kSep,
                           {kMenu, "IDM_EXIT", cmd::kExit, "SC_QUIT"}});
    // New and Open configuration are composed from window texts, so they need
    // no menu keys of their own.
    MenuItem newConfig;
    // These two items are added after padding, so they carry no shortcut and no padding.
    newConfig.label = UiText("IDS_NEW") + " " + UiText("IDS_CONFIGURATION");
    newConfig.command = cmd::kNewConfiguration;
    MenuItem openConfig;
    openConfig.label = UiText("IDS_OPENCONFIG") + "...";
    openConfig.command = cmd::kOpenConfiguration;
    // Inserted at index 2, after Open folder and the first separator, so the File menu reads Open,
    // separator, New configuration, Open configuration, Save configuration.
    file.items.insert(file.items.begin() + 2, {newConfig, openConfig});
    menus.push_back(std::move(file));

    menus.push_back(BuildMenu(*this, "IDM_EDIT",
                              {{kMenu, "IDM_UNDO", cmd::kUndo, "SC_UNDO"},
                               kSep,
                               {kMenu, "IDM_CUT", cmd::kCut, "SC_CUT"},
                               {kMenu, "IDM_COPY", cmd::kCopy, "SC_COPY"},
                               {kMenu, "IDM_PASTE", cmd::kPaste, "SC_PASTE"},
                               {kMenu, "IDM_CLEAR", cmd::kClear, ""}}));

    menus.push_back(BuildMenu(*this, "IDM_IMAGE",
                              {{kMenu, "IDM_MARKALL", 1011, "SC_MARK"},
                               {kMenu, "IDM_MARKALLINFOLDER", 1029, ""},
                               {kMenu, "IDM_UNMARKALL", 1012, "SC_UNMARK"},
                               {kMenu, "IDM_DELETE", 1024, "DEL"},
                               kSep,
                               {kMenu, "IDM_FIND", 1013, "SC_SEARCH"},
                               {kMenu, "IDM_ROTATE", 1014, "SC_ROTATE"},
                               {kMenu, "IDM_LABEL", 1015, "SC_TEXT"},
                               {kMenu, "IDM_SLIDESHOW", 1016, "G"},
                               {kMenu, "IDM_SCAN", 1018, "SC_SCAN"},
                               {kMenu, "IDM_EDITIMAGE", 1019, "SC_EDIT"},
                               {kMenu, "IDM_RENAME", 1017, "SC_RENAME"},
                               {kMenu, "IDM_COPYTEXTALL", 0, ""},
                               {kMenu, "IDM_COPYTOCLIPBOARD", 1022, "C"},
                               {kWin, "IDS_MENUADDALBUM", cmd::kAddToAlbum, ""}}));

    // The submenu fill below indexes this list by position: 4 is IDM_OPENVIEWFOLDER and 5 is
    // IDM_SENDTO, counting the separator at 3; reordering the list moves those submenus.
    Menu view = BuildMenu(*this, "IDM_VIEW",
                          {{kMenu, "IDM_CREATEVIEW", cmd::kCreateView, ""},
                           {kMenu, "IDM_NEWSHORTCUT", cmd::kNewShortcut, ""},
                           {kMenu, "IDM_CREATEOUT", cmd::kCreateOut, ""},
                           kSep,
                           {kMenu, "IDM_OPENVIEWFOLDER", 0, ""},
                           {kMenu, "IDM_SENDTO", 0, ""},
                           kSep,
                           {kMenu, "IDM_AUTOUPDATEHON", cmd::kAutoUpdate, ""},
                           {kMenu, "IDM_OFFLINE", cmd::kOffline, ""},
                           {kMenu, "IDM_MAKETHUMB", cmd::kMakeThumbnails, ""},
                           kSep,
                           {kWin, "IDS_PROJECTADMIN", cmd::kAlbums, ""},
                           {kWin, "IDS_SETUPIMAGEMARKERS", cmd::kImageMarkers, ""}});
    {
        // A shortcut submenu: its first entry at `first`, the shortcuts numbered after it.
        auto fill = [this](MenuItem& menu, const char* first_label, int first,
                           const std::vector<std::string>& shortcuts) {
            // The head entry reuses `first` itself, so the view submenu's head shares kOpenFolder
            // with the File menu's Open item.
            MenuItem head;
            head.label = UiText(first_label);
            head.command = first;
            menu.children.push_back(head);
            for (std::size_t i = 0; i < shortcuts.size(); ++i) {
                MenuItem m;
                m.label = shortcuts[i];
                // Shortcut i gets first + 1 + i, for example three shortcuts after first = F get
                // F+1, F+2, F+3.
                m.command = first + 1 + static_cast<int>(i);
                menu.children.push_back(m);
            }
        };
        fill(view.items[4], "IDM_OPENFOLDER", cmd::kOpenFolder, viewShortcuts);
        fill(view.items[5], "IDM_COPYOUTFOLDER", cmd::kSendToFirst, outShortcuts);
    }
    menus.push_back(std::move(view));

    menus.push_back(BuildMenu(*this, "IDM_WINDOW",
                              {{kMenu, "IDM_TILE", cmd::kTile, "SC_TILEPREVIEW"},
                               {kMenu, "IDM_MAXIMIZE", cmd::kMaximize, ""},
                               {kMenu, "IDM_CLOSEALL", cmd::kCloseAll, "SC_CLOSEALLPV"},
                               kSep,
                               {kMenu, "IDM_SHOWMAIN", cmd::kShowMain, "SC_SHOWMAIN"},
                               {kMenu, "IDM_AUTOTILEWIN", cmd::kAutoTile, "", true},
                               {kMenu, "IDM_DROPVIEW", cmd::kDropView, "SC_SHOWBARVIEW"},
                               {kMenu, "IDM_SHOWPVIEW", cmd::kShowPreviews, "SC_SHOWPVIEW"}}));

    // Built by hand because its items are F1 help, the configured web sites and About rather than
    // a fixed list.
    Menu help;
    help.title = UiText(kMenu, "IDM_HELP");
    MenuItem manual;
    manual.label = help.title + "\tF1";
    manual.command = cmd::kHelp;
    help.items.push_back(manual);
    std::vector<WebSite> sites = WebSites();
    // The separator before the web sites appears only when some exist; the one before About is
    // always added.
    if (!sites.empty()) help.items.push_back(MenuItem{.separator = true});
    for (std::size_t i = 0; i < sites.size(); ++i) {
        MenuItem m;
        m.label = sites[i].label;
        m.command = cmd::kWebSiteFirst + static_cast<int>(i);
        help.items.push_back(m);
    }
    help.items.push_back(MenuItem{.separator = true});
    MenuItem about;
    about.label = UiText(kMenu, "IDM_ABOUT") + " Kavio...";
    about.command = cmd::kAbout;
    help.items.push_back(about);
    menus.push_back(std::move(help));
    return menus;
}

// Reads "label|address" values. A value with no bar, an empty label or nothing after the bar is
// skipped, for example "Home|x" gives label "Home" and address "x".
std::vector<WebSite> UiTexts::WebSites() const {
    std::vector<WebSite> sites;
    for (const char* key : {"HOMEPAGE", "HOMEPAGEZIROZU"}) {
        const std::string& v = UiText(kMenu, key);
        std::size_t bar = v.find('|');
        if (bar == std::string::npos || bar == 0 || bar + 1 >= v.size()) continue;
        sites.push_back({v.substr(0, bar), v.substr(bar + 1)});
    }
    const std::string& oemTitle = UiText(kMenu, "IDM_OEMHOMEPAGE_TITLE");
    const std::string& oemUrl = UiText(kMenu, "IDM_OEMHOMEPAGE_URL");
    // The extra entry counts only when its title was changed from the built-in wording and an
    // address is set.
    if (oemTitle != "OEM Home Page" && !oemUrl.empty()) sites.push_back({oemTitle, oemUrl});
    // The cap keeps cmd::kWebSiteFirst + i within the command range the menu reserves.
    if (sites.size() > static_cast<std::size_t>(cmd::kMaxWebSites)) sites.resize(cmd::kMaxWebSites);
    return sites;
}

// Seeds and reads the editor's keys directly from the INI, separately from LoadUiTexts.
// templateFirstCommand numbers the template items in order.
std::vector<Menu> UiTexts::BuildTextEditorMenus(IniStore& ini, const std::string& mainIni,
                                                const std::vector<std::string>& templateNames,
                                                int templateFirstCommand) {
    std::map<std::string, std::string, std::less<>> t;
    // try_emplace keeps the first entry per key; every key passed to item below is in
    // TextEditorMenuEntries, so t[key] finds a seeded value.
    for (const UiTextEntry& e : TextEditorMenuEntries()) t.try_emplace(e.key, Seed(ini, mainIni, e));
    auto item = [&t](const char* key, int command, bool checkable = false) {
        MenuItem m;
        m.label = t[key];
        m.command = command;
        m.checkable = checkable;
        return m;
    };
    std::vector<Menu> menus;
    menus.push_back({t["IDM_FILE"],
                     {item("IDM_OPENTEXT", 1001), item("IDM_SAVETEXTAS", 1002), MenuItem{.separator = true},
                      item("IDM_NORMALMODE", 2005, true), item("IDM_FULLMODE", 2006, true)}});
    Menu edit{t["IDM_EDIT"],
              {item("IDM_UNDO", 1050), item("IDM_UNDOALL", 3005), MenuItem{.separator = true}, item("IDM_CUT", 1051),
               item("IDM_COPY", 1052), item("IDM_PASTE", 1053), item("IDM_CLEAR", 1054), MenuItem{.separator = true},
               item("IDM_COPYALL", 1101), item("IDM_PASTEALL", 1102), item("IDM_PASTEPREVIOUS", 1103),
               item("IDM_CLEARALL", 1104)}};
    // Only the first six Edit items get shortcuts; the two empty strings skip Undo all and the
    // separator, and the items after Clear stay unpadded.
    PadMenuGroup(edit.items, {ShortcutOrEmpty(*this, "SC_UNDO"), "", "", ShortcutOrEmpty(*this, "SC_CUT"),
                              ShortcutOrEmpty(*this, "SC_COPY"), ShortcutOrEmpty(*this, "SC_PASTE")});
    menus.push_back(std::move(edit));
    Menu templates{t["IDM_TEMPLATE"], {item("IDM_SAVETEMPLATE", 1105), item("IDM_REMOVETEMPLATE", 1106)}};
    // The separator is added only when template names follow it.
    if (!templateNames.empty()) templates.items.push_back(MenuItem{.separator = true});
    for (std::size_t i = 0; i < templateNames.size(); ++i) {
        MenuItem m;
        m.label = templateNames[i];
        m.command = templateFirstCommand + static_cast<int>(i);
        templates.items.push_back(std::move(m));
    }
    menus.push_back(std::move(templates));
    // Writes any defaults that Seed added for the editor keys.
    ini.FlushIniFile();
    return menus;
}

}  // namespace kavio::core
