/*
 * Tests the table of interface texts and the keyboard mapping built on it, each against a scratch
 * INI file that the loader reads and fills. LoadUiTexts reads every text through an IniStore in a
 * fixed load order and writes a default for each key it finds missing. The menu, shortcut and
 * web-site queries then run on the loaded texts. BuildTextEditorMenus reads more keys later, so
 * its labels depend on what the first load already read. ProcessKey turns key presses into
 * commands or view actions from the loaded shortcuts, and NextByInitial is tested on its own with
 * a name lookup.
 */
#include "core/ui_texts.h"

#include <gtest/gtest.h>

#include <set>

#include "app_test_util.h"
#include "core/ini_store.h"
#include "core/keyboard.h"

namespace kavio {
namespace {

using testing::ReadFile;
using testing::ScratchFolder;
using testing::WriteFile;

// Keys of one section in file order.
std::vector<std::string> KeysOf(const std::string& file, const std::string& section) {
    // A new store on each call, so every lookup starts with no state left over from the store
    // under test.
    core::IniStore ini;
    return ini.IniListKeys(section, file);
}

TEST(UiTextsTest, FreshFileFillsWithEveryTextInLoadOrderAndSecondLoadChangesNothing) {
    ScratchFolder dir;
    const std::string file = dir / "KAVIO.INI";
    // The file is empty rather than missing, so every key the loader reads is absent and gets its
    // default written.
    WriteFile(file, "");
    {
        // The first store and texts are scoped so that both are gone before the file is read back
        // below.
        core::IniStore ini;
        core::UiTexts texts;
        ASSERT_TRUE(texts.LoadUiTexts(ini, file));
        EXPECT_EQ(texts.UiText("IDS_OK"), "OK");
        EXPECT_EQ(texts.UiText("IDS_FAILEDTOLAUNCHHELP"), "Could not open help file!");
        EXPECT_EQ(texts.UiText("IDS_WANTTOSAVECONF"), "Do you want to save current configuration?");
        EXPECT_EQ(texts.UiText("IDM_OPENFOLDER"), "&Open/Browse Folder...");
        // ExtraTextField is a number rather than a text; with nothing in the file it takes 40.
        EXPECT_EQ(texts.ExtraTextField(), 40);
    }
    // Each new key goes directly under its header, so the file lists every
    // section's keys in reverse order of first use.
    std::map<std::string, std::vector<std::string>> expected;
    std::set<std::string> seen;
    // Rebuilds the expected key order. The set keeps only the first use of each section/key pair,
    // and inserting at the front reverses the order, so a load order A, B, A gives B, A.
    for (const core::UiTextEntry& e : core::UiTextLoadOrder()) {
        if (seen.insert(std::string(e.section) + "/" + e.key).second)
            expected[e.section].insert(expected[e.section].begin(), e.key);
    }
    for (const auto& [section, keys] : expected) EXPECT_EQ(KeysOf(file, section), keys) << section;
    EXPECT_EQ(expected["WINDOWSTRINGS"].size(), 1394u);  // every IDS_ name and IDI_EXTRATEXTFIELD

    // A second load over the filled file must leave its bytes identical, so nothing is rewritten
    // or reordered once every key exists.
    const std::string first = ReadFile(file);
    core::IniStore ini;
    core::UiTexts again;
    ASSERT_TRUE(again.LoadUiTexts(ini, file));
    EXPECT_EQ(ReadFile(file), first);
}

TEST(UiTextsTest, LineBreaksEmptyValuesAndLongTexts) {
    ScratchFolder dir;
    const std::string file = dir / "KAVIO.INI";
    const std::string long_text(1500, 'x');
    // Sets up an empty value, a value holding a backslash and a 1500-character value, with CRLF
    // line ends.
    WriteFile(file, "[WINDOWSTRINGS]\r\nIDS_OK=\r\nIDS_YES=Ja\\Jawohl\r\nIDS_NO=" + long_text + "\r\n");
    core::IniStore ini;
    core::UiTexts texts;
    ASSERT_TRUE(texts.LoadUiTexts(ini, file));
    EXPECT_EQ(texts.UiText("IDS_OK"), "OK");  // an empty text gets its default back
    // On reading, the backslash becomes a line break, so Ja\Jawohl gives two lines.
    EXPECT_EQ(texts.UiText("IDS_YES"), "Ja\nJawohl");
    // The stored text is cut to 1023 of the 1500 characters, while the file keeps all 1500, as
    // checked below.
    EXPECT_EQ(texts.UiText("IDS_NO").size(), 1023u);
    // A default holding a line break is stored with a backslash in its place.
    EXPECT_NE(ReadFile(file).find("IDS_FAILEDCREATEFOLDER=Could not create folder.\\Check permissions."),
              std::string::npos);
    EXPECT_EQ(texts.UiText("IDS_FAILEDCREATEFOLDER"), "Could not create folder.\nCheck permissions.");
    EXPECT_NE(ReadFile(file).find("IDS_NO=" + long_text), std::string::npos);  // the file keeps the whole line
}

TEST(UiTextsTest, FirstReadOfARepeatedKeyWinsForTheTextEditor) {
    ScratchFolder dir;
    const std::string file = dir / "KAVIO.INI";
    core::IniStore ini;
    core::UiTexts texts;
    // No file was written first, so this load starts from a missing file and its result is not
    // checked.
    texts.LoadUiTexts(ini, file);
    // The two names become the last items of the third menu, and the last one, News, takes command
    // 3101.
    std::vector<core::Menu> editor = texts.BuildTextEditorMenus(ini, file, {"Sports", "News"});
    ASSERT_EQ(editor.size(), 3u);
    EXPECT_EQ(editor[0].title, "&File");
    // The main menu read IDM_UNDO first, so the editor shows "&Undo" too.
    EXPECT_EQ(editor[1].items[0].label.substr(0, 5), "&Undo");
    EXPECT_EQ(editor[1].items[0].command, 1050);
    EXPECT_EQ(editor[2].items.back().label, "News");
    EXPECT_EQ(editor[2].items.back().command, 3101);
    // Keys only the editor reads are seeded now.
    EXPECT_NE(ReadFile(file).find("IDM_PASTEPREVIOUS=Paste all from previous text"), std::string::npos);
    // IDM_NEWSHORTCUT is answered by the same UiText lookup as the keys read at load time.
    EXPECT_EQ(texts.UiText("IDM_NEWSHORTCUT"), "&New Shortcut...");
}

// Looks only at top-level items and their direct children, returning the first item with the
// command, or null when none has it.
const core::MenuItem* FindCommand(const std::vector<core::Menu>& menus, int command) {
    for (const core::Menu& m : menus)
        for (const core::MenuItem& i : m.items) {
            if (i.command == command) return &i;
            for (const core::MenuItem& c : i.children)
                if (c.command == command) return &c;
        }
    return nullptr;
}

TEST(UiTextsTest, MenusCarryCommandsAndAlignedShortcutColumns) {
    ScratchFolder dir;
    const std::string file = dir / "KAVIO.INI";
    // SC_MARK is remapped to lower-case m, and the label below shows it upper-cased after "Ctrl+
    // ".
    WriteFile(file, "[SHORTCUTS]\r\nSC_MARK=m\r\n");
    core::IniStore ini;
    core::UiTexts texts;
    texts.LoadUiTexts(ini, file);
    // The list and printer names appear as items with their own commands: Work under 1202 and
    // Printer under 1401.
    std::vector<core::Menu> menus = texts.MainMenu({"Holidays", "Work"}, {"Printer"});
    ASSERT_EQ(menus.size(), 6u);
    EXPECT_EQ(menus[0].title, "&File");
    EXPECT_EQ(menus[5].title, "&Help");

    const core::MenuItem* mark = FindCommand(menus, 1011);
    ASSERT_NE(mark, nullptr);
    // The mark item carries view action 1 as well as its command 1011.
    EXPECT_EQ(mark->viewAction, 1);
    EXPECT_TRUE(mark->label.ends_with("\tCtrl+ M")) << mark->label;
    EXPECT_TRUE(FindCommand(menus, 1024)->label.ends_with("\tDel"));
    EXPECT_EQ(FindCommand(menus, 1202)->label, "Work");
    EXPECT_EQ(FindCommand(menus, 1401)->label, "Printer");
    EXPECT_EQ(FindCommand(menus, 1006)->label, "&About Kavio...");
    EXPECT_TRUE(FindCommand(menus, 1033)->checkable);

    // Every shortcut in the Image menu starts in the same column.
    std::set<std::size_t> columns;
    // Collects the tab position of each Image menu label that has a shortcut; a single distinct
    // position means the labels were padded to one column.
    for (const core::MenuItem& i : menus[2].items)
        if (i.label.find('\t') != std::string::npos) columns.insert(i.label.find('\t'));
    EXPECT_EQ(columns.size(), 1u);

    // The vendor entry stays hidden while its title is the placeholder.
    std::vector<core::WebSite> sites = texts.WebSites();
    // Of the two web sites, the second one's label is the one shown under command 4001.
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_EQ(FindCommand(menus, 4001)->label, sites[1].label);
}

TEST(UiTextsTest, ShortcutLettersAndKeyCodes) {
    ScratchFolder dir;
    const std::string file = dir / "KAVIO.INI";
    WriteFile(file, "[SHORTCUTS]\r\nSC_PRINT=print\r\nSC_KLEFT=left\r\nSC_KUP=7x\r\n");
    core::IniStore ini;
    core::UiTexts texts;
    texts.LoadUiTexts(ini, file);
    // SC_PRINT=print yields only its first letter, upper-cased.
    EXPECT_EQ(texts.Shortcut("SC_PRINT"), 'P');  // first character only
    // SC_QUIT is not in the file, so its default letter Q applies.
    EXPECT_EQ(texts.Shortcut("SC_QUIT"), 'Q');
    // SC_KRIGHT is not in the file, so its default code 77 applies.
    EXPECT_EQ(texts.ScanCode("SC_KRIGHT"), 77);
    EXPECT_EQ(texts.ScanCode("SC_KLEFT"), 0);  // not a number: matches no key
    // "7x" starts with a digit and gives 7, while "left" gives 0.
    EXPECT_EQ(texts.ScanCode("SC_KUP"), 7);
    // With the first two flags set and the third clear the text is Shift+Ctrl+X, with Shift
    // written first.
    EXPECT_EQ(texts.ContextShortcutText(true, true, false, 'X'), "Shift+Ctrl+X");
}

TEST(KeyboardTest, KeysMapToCommandsAndViewActions) {
    ScratchFolder dir;
    const std::string file = dir / "KAVIO.INI";
    // SC_MARK moves to M, so Ctrl+M marks and Ctrl+A now maps to the empty action.
    WriteFile(file, "[SHORTCUTS]\r\nSC_MARK=M\r\n");
    core::IniStore ini;
    core::UiTexts texts;
    texts.LoadUiTexts(ini, file);
    using K = core::KeyPress;
    using A = core::KeyAction;
    struct Row {
        const char* what;
        core::KeyPress key;
        core::KeyAction want;
    };
    // KeyPress fields in order: key kind, character, Ctrl, Shift, Alt, then in-thumbnail-view.
    // KeyAction fields: kind, number, letter. An empty {} is the result for a key that matches
    // nothing.
    const Row rows[] = {
        {"F1", {K::F1}, {A::Command, 1127}},
        {"Ctrl+F", {K::Character, 'f', true}, {A::ViewAction, 3}},
        {"Ctrl+Q", {K::Character, 'Q', true}, {A::Quit, 0}},
        {"Ctrl+M reassigned", {K::Character, 'M', true}, {A::ViewAction, 1}},
        {"Ctrl+A no longer marks", {K::Character, 'A', true}, {}},
        {"Ctrl+D", {K::Character, 'D', true}, {A::ViewAction, 2}},
        {"Ctrl+P", {K::Character, 'P', true}, {A::Command, 1003}},
        {"Ctrl+N", {K::Character, 'N', true}, {A::Command, 1007}},
        {"Ctrl+G", {K::Character, 'G', true}, {A::ViewAction, 6}},
        {"Ctrl+C", {K::Character, 'C', true}, {A::ViewAction, 15}},
        {"Ctrl+I", {K::Character, 'I', true}, {A::ViewAction, 10}},
        {"Ctrl+Shift+I", {K::Character, 'I', true, true}, {A::ViewAction, 11}},
        {"Return", {K::Return}, {A::ViewAction, 23}},
        {"Alt+Return", {K::Return, 0, false, false, true}, {A::ViewAction, 10}},
        {"Alt+Shift+Return", {K::Return, 0, false, true, true}, {A::ViewAction, 11}},
        {"Ctrl+keypad +", {K::KeypadPlus, 0, true}, {A::Command, 1036}},
        {"Ctrl+Tab", {K::Tab, 0, true}, {A::NextPreview, 0}},
        {"letter in the thumbnail view", {K::Character, 'b', false, false, false, true}, {A::JumpToName, 9, 'B'}},
        {"letter elsewhere", {K::Character, 'b'}, {}},
        {"Alt+letter", {K::Character, 'b', false, false, true, true}, {}},
    };
    // Each row is checked on its own, and its label names the failing row.
    for (const Row& r : rows) EXPECT_EQ(ProcessKey(texts, r.key), r.want) << r.what;
}

// NextByInitial searches onward from the current index, wrapping at the end and comparing first
// letters without case. It returns the current index when that is the only match, and -1 when
// nothing matches or the count is 0.
TEST(KeyboardTest, NextByInitialWrapsAndIgnoresCase) {
    const std::vector<std::string> names = {"apple", "Banana", "berry", "cherry", "blue"};
    auto at = [&](int i) { return names[static_cast<std::size_t>(i)]; };
    const int n = static_cast<int>(names.size());
    // From apple at 0, the next b-name is Banana at 1.
    EXPECT_EQ(core::NextByInitial(n, 0, 'b', at), 1);
    EXPECT_EQ(core::NextByInitial(n, 1, 'B', at), 2);
    // From blue at 4 the search wraps past the end and reaches Banana at 1 before coming back to
    // blue.
    EXPECT_EQ(core::NextByInitial(n, 4, 'b', at), 1);  // wraps to the start
    EXPECT_EQ(core::NextByInitial(n, 3, 'c', at), 3);  // the only match is the current one
    // A start of -1 lets index 0 itself be found.
    EXPECT_EQ(core::NextByInitial(n, -1, 'a', at), 0);
    EXPECT_EQ(core::NextByInitial(n, 0, 'z', at), -1);
    EXPECT_EQ(core::NextByInitial(0, 0, 'a', at), -1);
}

}  // namespace
}  // namespace kavio
