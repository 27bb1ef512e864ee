// Keyboard rules applied to every key press before it reaches a window: the
// shell translates its key event into a KeyPress and carries out the action.
#pragma once

#include <functional>
#include <string>

#include "core/ui_texts.h"

namespace kavio::core {

struct KeyPress {
    enum Key { Character, F1, Return, Tab, KeypadPlus, KeypadMinus, Other };
    Key key = Other;
    char ch = '\0';  // Character: the letter or digit as typed
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool inThumbnailView = false;  // the key goes to the thumbnail view
};

struct KeyAction {
    enum Kind {
        None,          // not handled here: dispatch normally
        Command,       // a main-window command (number)
        ViewAction,    // an action of the current view (number)
        Quit,          // close the program, asking an open modal window to quit first
        ClosePreview,  // close the preview window that has the focus
        NextPreview,   // switch to the next preview window
        JumpToName,    // select the next image whose name begins with ch
    };
    Kind kind = None;
    int number = 0;
    char ch = '\0';
    bool operator==(const KeyAction&) const = default;
};

KeyAction ProcessKey(const UiTexts& texts, const KeyPress& key);

// The next entry after current whose name begins with ch (compared
// upper-cased), wrapping to the start; -1 when none matches.
int NextByInitial(int count, int current, char ch, const std::function<std::string(int)>& nameAt);

}  // namespace kavio::core
