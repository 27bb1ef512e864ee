// The slide show's engine side: its settings, where the name, the text and the
// picture go on the screen, and the show's state under keys, clicks and the
// timer. The shell draws and plays; nothing here touches a window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ini_store.h"
#include "core/ui_texts.h"

namespace kavio::output {

// LocalSettings/SlideShow.ini, section SLIDESHOW.
inline constexpr int kDefaultSlideDelay = 10;
inline constexpr int kMinSlideDelay = 1;
inline constexpr int kMaxSlideDelay = 3600;

struct SlideShowSettings {
    int delay = kDefaultSlideDelay;  // seconds, always within 1..3600
    bool loop = false;
};
std::string SlideShowSettingsPath(const std::string& work_folder);
// A delay of 0, below 0 or above an hour is clamped into 1..3600; text that is
// no number reads as the default of 10 seconds.
int ClampSlideDelay(std::string_view text);
SlideShowSettings LoadSlideShowSettings(core::IniStore& ini, const std::string& work_folder);
bool SaveSlideShowSettings(core::IniStore& ini, const std::string& work_folder, const SlideShowSettings& settings);

// The options held for one run.
struct SlideShowOptions {
    bool timer = true;       // "Change frames automatically"
    bool show_name = false;  // "Show Image File Name"
    bool show_text = false;  // "Show Image Text"
    bool resize = false;     // "Resize": also enlarge pictures smaller than the screen
};

struct SlideRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const SlideRect&) const = default;
};

// Where things go in a client area of width x height.
struct SlideLayout {
    bool name_band = false;
    SlideRect name;  // the 40-pixel band for the file name
    bool text_box = false;
    SlideRect text;     // the light box for the caption
    SlideRect picture;  // the picture, fitted and centred; empty when nothing fits
};
inline constexpr int kSlideMargin = 5;
inline constexpr int kSlideNameBand = 40;
inline constexpr int kSlideTextInset = 100;  // the text box keeps this far from the sides
inline constexpr int kSlideTextTop = 135;    // its top, counted from the bottom
inline constexpr int kSlideTextClear = 140;  // the picture ends this far above the bottom

// The band left for the picture is worked out once: when the text box leaves
// no room the box is dropped, then the name band, so a small window never
// loops looking for space.
SlideLayout LayoutSlide(int width, int height, int picture_width, int picture_height, const SlideShowOptions& options);

// What a key, click or timer tick asks of the show.
enum class SlideCommand { kNone, kTogglePick, kEnd, kNext, kPrevious, kFirst, kLast };

struct SlideKeyPress {
    enum Special { kNoSpecial, kSpace, kEscape, kEnter };
    Special special = kNoSpecial;
    int scan = -1;   // PC scan code of an arrow, Home or End key, as the shortcut table names them
    char ch = '\0';  // a typed character
};
// Previous, next, first and last follow the shortcut table (SC_KUP, SC_KLEFT,
// SC_KDOWN, SC_KRIGHT, SC_KHOME, SC_KEND); Enter, "n" and "N" go on, "p" and
// "P" go back.
SlideCommand SlideCommandForKey(const core::UiTexts& texts, const SlideKeyPress& key);

class SlideShowState {
public:
    // shown: the list indices of the marked pictures, in list order.
    SlideShowState(std::vector<int> shown, bool loop);

    enum class Change { kNone, kPicture, kFrame, kEnded };
    Change Apply(SlideCommand command);

    bool ended() const { return ended_; }
    // The list index on screen; -1 once the show has ended.
    int current() const;
    std::size_t position() const { return position_; }
    std::size_t count() const { return shown_.size(); }
    // The list index that comes next, for decoding ahead; -1 at the end.
    int upcoming() const;
    bool picked(int index) const;
    bool current_picked() const { return picked(current()); }
    // The picked pictures in list order.
    const std::vector<int>& picks() const { return picks_; }

private:
    std::vector<int> shown_;
    std::vector<int> picks_;
    std::size_t position_ = 0;
    bool loop_ = false;
    bool ended_ = false;
};

// The marks after the show: the picked set when something was picked,
// nothing (marks unchanged) otherwise.
std::optional<std::vector<int>> MarksAfterShow(const SlideShowState& state);

}  // namespace kavio::output
