/*
 * Turns a key press into a KeyAction by trying fixed rules in order: F1, Return combinations, Ctrl
 * shortcuts and, last, letter jumps in the thumbnail view; anything else yields None. Most Ctrl
 * letters are looked up through UiTexts shortcut names, so they can be reassigned, while a few
 * letters are fixed here. NextByInitial serves JumpToName by finding the next entry whose name
 * starts with that letter, using a name lookup the caller supplies.
 */
#include "core/keyboard.h"

#include <cctype>

namespace kavio::core {

namespace {

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Links a UiTexts shortcut name to the action its letter triggers.
struct CtrlRule {
    const char* sc;
    KeyAction action;
};

// Ctrl + letter shortcuts in the order they are tried: the first entry whose
// letter matches wins, so a letter given to two entries goes to the first.
const CtrlRule kCtrlRules[] = {
    {"SC_NEW", {KeyAction::Command, cmd::kNew}},
    {"SC_OPEN", {KeyAction::Command, cmd::kOpenFolder}},
    {"SC_ROTATE", {KeyAction::ViewAction, 4}},
    {"SC_TEXT", {KeyAction::ViewAction, 5}},
    {"SC_SCAN", {KeyAction::ViewAction, 8}},
    {"SC_EDIT", {KeyAction::ViewAction, 9}},
    {"SC_RENAME", {KeyAction::ViewAction, 7}},
    {"SC_CLOSEPV", {KeyAction::ClosePreview, 0}},
    {"SC_CLOSEALLPV", {KeyAction::Command, cmd::kCloseAll}},
    {"SC_TILEPREVIEW", {KeyAction::Command, cmd::kTile}},
    {"SC_MARK", {KeyAction::ViewAction, 1}},
    {"SC_UNMARK", {KeyAction::ViewAction, 2}},
    {"SC_PRINT", {KeyAction::Command, cmd::kPrint}},
    {"SC_SHOWMAIN", {KeyAction::Command, cmd::kShowMain}},
    {"SC_SHOWPVIEW", {KeyAction::Command, cmd::kShowPreviews}},
    {"SC_SHOWBARVIEW", {KeyAction::Command, cmd::kDropView}},
    {"SC_UNDO", {KeyAction::Command, cmd::kUndo}},
    {"SC_CUT", {KeyAction::Command, cmd::kCut}},
    {"SC_COPY", {KeyAction::Command, cmd::kCopy}},
    {"SC_PASTE", {KeyAction::Command, cmd::kPaste}},
};

}  // namespace

KeyAction ProcessKey(const UiTexts& texts, const KeyPress& key) {
    if (key.key == KeyPress::F1) return {KeyAction::Command, cmd::kHelp};
    // Alt+Return gives view action 11 with Shift and 10 without; plain or Shift+Return gives 23;
    // Ctrl+Return is left unhandled.
    if (key.key == KeyPress::Return) {
        if (key.alt) return {KeyAction::ViewAction, key.shift ? 11 : 10};
        if (!key.ctrl) return {KeyAction::ViewAction, 23};
        return {};
    }
    // Ctrl+Alt combinations skip this branch and, with ctrl set, also miss the thumbnail rule
    // below, so they come back as None.
    if (key.ctrl && !key.alt) {
        if (key.key == KeyPress::Tab) return {KeyAction::NextPreview, 0};
        if (key.key == KeyPress::KeypadPlus) return {KeyAction::Command, cmd::kZoomIn};
        if (key.key == KeyPress::KeypadMinus) return {KeyAction::Command, cmd::kZoomOut};
        // Only character keys that carry a letter go on to shortcut matching; other Ctrl keys are
        // not handled.
        if (key.key != KeyPress::Character || key.ch == '\0') return {};
        const char c = Upper(key.ch);
        // SC_SEARCH and SC_QUIT are tried before the fixed letters, so a text file that assigns G
        // to SC_QUIT makes Ctrl+G quit.
        if (c == texts.Shortcut("SC_SEARCH")) return {KeyAction::ViewAction, 3};
        if (c == texts.Shortcut("SC_QUIT")) return {KeyAction::Quit, 0};
        // Keys fixed in the program come before the reassignable letters.
        if (c == 'G') return {KeyAction::ViewAction, 6};
        if (c == 'C') return {KeyAction::ViewAction, 15};
        if (c == 'U') return {KeyAction::NextPreview, 0};
        if (c == 'I') return {KeyAction::ViewAction, key.shift ? 11 : 10};
        for (const CtrlRule& rule : kCtrlRules) {
            if (c == texts.Shortcut(rule.sc)) return rule.action;
        }
        return {};
    }
    // Only plain letters and digits typed into the thumbnail view become name jumps, carried
    // upper-cased in ch.
    if (key.key == KeyPress::Character && !key.ctrl && !key.alt && key.inThumbnailView &&
        std::isalnum(static_cast<unsigned char>(key.ch))) {
        return {KeyAction::JumpToName, 9, Upper(key.ch)};
    }
    return {};
}

int NextByInitial(int count, int current, char ch, const std::function<std::string(int)>& nameAt) {
    if (count <= 0) return -1;
    const char want = Upper(ch);
    // An out-of-range current starts the search at index 0. Otherwise it begins just after current
    // and wraps, trying current itself last: count 5, current 3 tries 4, 0, 1, 2, 3.
    int start = (current < 0 || current >= count) ? -1 : current;
    for (int step = 1; step <= count; ++step) {
        int i = (start + step) % count;
        if (i < 0) i += count;
        std::string name = nameAt(i);
        // Empty names never match.
        if (!name.empty() && Upper(name.front()) == want) return i;
    }
    return -1;
}

}  // namespace kavio::core
