/*
 * Turns the slide show's settings, screen space and key presses into plain values the shell acts
 * on. Settings are read from and written to an ini file under the working folder, with the delay
 * clamped both ways. LayoutSlide settles the name band and text box first, then fits and centres
 * the picture in what is left. SlideCommandForKey maps a key to a command, and
 * SlideShowState::Apply steps through the shown indices under it, keeping a sorted pick list that
 * MarksAfterShow hands back when the show ends.
 */
#include "output/slide_show.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "core/file_names.h"
#include "platform/atomic_file.h"

namespace kavio::output {

namespace {

constexpr const char* kSection = "SLIDESHOW";

// The character is uppercased before comparing, so `upper` must already be an uppercase letter.
// The unsigned char cast keeps toupper defined for bytes above 127.
bool EqualsChar(char a, char upper) { return std::toupper(static_cast<unsigned char>(a)) == upper; }

}  // namespace

std::string SlideShowSettingsPath(const std::string& work_folder) {
    return core::JoinPath(core::JoinPath(work_folder, "LocalSettings"), "SlideShow.ini");
}

// Examples: " 0 " gives 0, raised to 1; "-5" and "-0" give 1; "1x", "" and a lone "-" give the
// default 10; "99999999999" saturates, then clamps to 3600.
int ClampSlideDelay(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return kDefaultSlideDelay;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return kDefaultSlideDelay;
        // Saturating at INT_MAX on every digit keeps a long digit string from overflowing before
        // the final clamp.
        value = std::min<long long>(value * 10 + (c - '0'), INT_MAX);
    }
    if (negative) return kMinSlideDelay;
    return static_cast<int>(std::clamp<long long>(value, kMinSlideDelay, kMaxSlideDelay));
}

SlideShowSettings LoadSlideShowSettings(core::IniStore& ini, const std::string& work_folder) {
    const std::string file = SlideShowSettingsPath(work_folder);
    SlideShowSettings s;
    s.delay = ClampSlideDelay(ini.IniGetString(kSection, "DELAY", "10", file));
    // Only the exact text "1" turns looping on; any other value, including "yes", reads as off.
    s.loop = ini.IniGetString(kSection, "LOOP", "0", file) == "1";
    return s;
}

bool SaveSlideShowSettings(core::IniStore& ini, const std::string& work_folder, const SlideShowSettings& settings) {
    const std::string file = SlideShowSettingsPath(work_folder);
    // The LocalSettings folder is created first so that a fresh working folder can take the file.
    // The delay is clamped again here, so an out-of-range value held by the caller never reaches
    // the file.
    platform::MakeFolders(core::JoinPath(work_folder, "LocalSettings"));
    ini.IniSetString(kSection, "DELAY", std::to_string(std::clamp(settings.delay, kMinSlideDelay, kMaxSlideDelay)),
                     file);
    ini.IniSetString(kSection, "LOOP", settings.loop ? "1" : "0", file);
    return ini.FlushIniFile();
}

SlideLayout LayoutSlide(int width, int height, int picture_width, int picture_height, const SlideShowOptions& options) {
    SlideLayout layout;
    const int left = kSlideMargin;
    const int right = width - kSlideMargin;
    int top = kSlideMargin;
    int bottom = height - kSlideMargin;
    layout.name_band = options.show_name;
    // The text box needs the window to be wider than twice the inset, that is more than 200
    // pixels.
    layout.text_box = options.show_text && width - 2 * kSlideTextInset > 0;
    // With the name band the picture starts at 45 (margin 5 plus band 40). With the text box it
    // ends 140 above the bottom.
    const auto band_top = [&] { return layout.name_band ? std::max(top, kSlideMargin + kSlideNameBand) : top; };
    const auto band_bottom = [&] { return layout.text_box ? height - kSlideTextClear : bottom; };
    // The text box is dropped before the name band. Example: at height 150 with both, the top is
    // 45 and the bottom 10, so the text box goes; the bottom then becomes 145, which is above 45,
    // so the name band stays.
    if (layout.text_box && band_bottom() <= band_top()) layout.text_box = false;
    if (layout.name_band && band_bottom() <= band_top()) layout.name_band = false;
    top = band_top();
    bottom = band_bottom();

    if (layout.name_band) layout.name = {left, kSlideMargin, right - left, kSlideNameBand};
    if (layout.text_box)
        layout.text = {kSlideTextInset, height - kSlideTextTop, width - 2 * kSlideTextInset,
                       kSlideTextTop - kSlideMargin};

    const int box_w = right - left;
    const int box_h = bottom - top;
    if (box_w <= 0 || box_h <= 0 || picture_width <= 0 || picture_height <= 0) return layout;
    int w = picture_width;
    int h = picture_height;
    // Example: 800x600 with no bands gives a 790x590 box. For a 1600x900 picture, across = 711000
    // and down = 944000, so w = 790 and h = 711000/1600 = 444, centred at y = 5 + 146/2 = 78.
    if (w > box_w || h > box_h || options.resize) {
        // Fit by the tighter side, in 64-bit so huge pictures cannot overflow.
        const long long across = static_cast<long long>(box_w) * picture_height;
        const long long down = static_cast<long long>(box_h) * picture_width;
        if (across <= down) {
            w = box_w;
            // The floor of 1 stops a very thin picture from shrinking to zero size.
            h = static_cast<int>(std::max<long long>(1, across / picture_width));
        } else {
            h = box_h;
            w = static_cast<int>(std::max<long long>(1, down / picture_height));
        }
    }
    layout.picture = {left + (box_w - w) / 2, top + (box_h - h) / 2, w, h};
    return layout;
}

SlideCommand SlideCommandForKey(const core::UiTexts& texts, const SlideKeyPress& key) {
    switch (key.special) {
        case SlideKeyPress::kSpace: return SlideCommand::kTogglePick;
        case SlideKeyPress::kEscape: return SlideCommand::kEnd;
        case SlideKeyPress::kEnter: return SlideCommand::kNext;
        case SlideKeyPress::kNoSpecial: break;
    }
    // A scan of -1 means no scan key was pressed, so the table lookups are skipped.
    if (key.scan >= 0) {
        if (key.scan == texts.ScanCode("SC_KDOWN") || key.scan == texts.ScanCode("SC_KRIGHT"))
            return SlideCommand::kNext;
        if (key.scan == texts.ScanCode("SC_KUP") || key.scan == texts.ScanCode("SC_KLEFT"))
            return SlideCommand::kPrevious;
        if (key.scan == texts.ScanCode("SC_KHOME")) return SlideCommand::kFirst;
        if (key.scan == texts.ScanCode("SC_KEND")) return SlideCommand::kLast;
    }
    if (EqualsChar(key.ch, 'N')) return SlideCommand::kNext;
    if (EqualsChar(key.ch, 'P')) return SlideCommand::kPrevious;
    if (key.ch == ' ') return SlideCommand::kTogglePick;
    return SlideCommand::kNone;
}

SlideShowState::SlideShowState(std::vector<int> shown, bool loop)
    : shown_(std::move(shown)), loop_(loop), ended_(shown_.empty()) {}

// Indexing is safe while not ended, because the constructor ends a show whose list is empty.
int SlideShowState::current() const { return ended_ ? -1 : shown_[position_]; }

int SlideShowState::upcoming() const {
    if (ended_) return -1;
    if (position_ + 1 < shown_.size()) return shown_[position_ + 1];
    return loop_ ? shown_.front() : -1;
}

// Apply inserts picks at their lower_bound, so picks_ stays sorted and binary_search holds.
bool SlideShowState::picked(int index) const { return std::binary_search(picks_.begin(), picks_.end(), index); }

// Once the show has ended, every command is ignored.
SlideShowState::Change SlideShowState::Apply(SlideCommand command) {
    if (ended_) return Change::kNone;
    switch (command) {
        case SlideCommand::kNone: return Change::kNone;
        case SlideCommand::kEnd: ended_ = true; return Change::kEnded;
        case SlideCommand::kTogglePick: {
            const int index = shown_[position_];
            const auto at = std::lower_bound(picks_.begin(), picks_.end(), index);
            if (at != picks_.end() && *at == index) picks_.erase(at);
            else picks_.insert(at, index);
            return Change::kFrame;
        }
        case SlideCommand::kNext:
            if (position_ + 1 < shown_.size()) {
                ++position_;
                return Change::kPicture;
            }
            if (!loop_) {
                ended_ = true;
                return Change::kEnded;
            }
            // When looping over a single picture, going next has nowhere to move, so no redraw is
            // asked for.
            if (position_ == 0) return Change::kNone;
            position_ = 0;
            return Change::kPicture;
        case SlideCommand::kPrevious:
            if (position_ == 0) return Change::kNone;
            --position_;
            return Change::kPicture;
        case SlideCommand::kFirst:
            if (position_ == 0) return Change::kNone;
            position_ = 0;
            return Change::kPicture;
        case SlideCommand::kLast:
            if (position_ + 1 == shown_.size()) return Change::kNone;
            position_ = shown_.size() - 1;
            return Change::kPicture;
    }
    return Change::kNone;
}

// When nothing was picked, the caller leaves its marks as they were instead of clearing them.
std::optional<std::vector<int>> MarksAfterShow(const SlideShowState& state) {
    if (state.picks().empty()) return std::nullopt;
    return state.picks();
}

}  // namespace kavio::output
