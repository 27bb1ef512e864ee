// The clone and dodge/burn brushes: soft round stamps laid along a drag on
// the full-size picture, with a per-stroke coverage mask so that going over
// one place within a stroke never exceeds the brush's strength.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "colour/curves.h"
#include "colour/picture.h"

namespace kavio::editor {

struct Point {
    int x = 0, y = 0;  // picture pixels, y from the top
    bool operator==(const Point&) const = default;
};

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive, y from the top
    bool empty() const { return right <= left || bottom <= top; }
    bool operator==(const Rect&) const = default;
};

// Brush sides: longest side x size / 800 (clone) or / 400 (dodge and burn),
// made odd, at least 3.
int CloneBrushSide(int longest_side, int tool_size);
int DodgeBurnBrushSide(int longest_side, int tool_size);

// Brush weights in percent (0..100), side x side, row by row.
struct Brush {
    int side = 0;
    std::vector<uint8_t> weight;
    int at(int x, int y) const { return weight[static_cast<std::size_t>(y) * side + x]; }
    int centre() const { return at(side / 2, side / 2); }
};
Brush MakeBrush(int side, int transparency);

// The darkening (burn) and lightening (dodge) tables of an exposure 0..100.
colour::ToneTable DarkeningTable(int exposure);
colour::ToneTable LighteningTable(int exposure);

// The message of a clone stroke without a source point.
extern const char* const kNoCloneSourceText;

// One picture's retouch state: the clone source and the stroke in progress.
// A stroke starts on button down, stamps while the pointer moves and ends on
// button up; each stamp reports the square it changed so the view redraws it.
class Retoucher {
public:
    using Changed = std::function<void(const Rect&)>;

    // The picture must stay valid while strokes run.
    void SetPicture(const colour::PictureView& picture);
    const colour::PictureView& picture() const { return picture_; }

    // Alt-click (or Ctrl-click): the offset to this point is fixed when the next stroke starts.
    void SetCloneSource(Point p) { source_ = p; }
    bool has_clone_source() const { return source_.has_value(); }
    void ClearCloneSource() { source_.reset(); }

    // Starts a clone stroke; false (with nothing changed) without a source
    // point, a usable brush or memory for the coverage mask.
    bool BeginClone(Point p, int tool_size, int transparency, const Changed& changed = {});
    // Starts a dodge/burn stroke; swap is the held modifier exchanging dodge and burn.
    bool BeginDodgeBurn(Point p, int tool_size, int exposure, int type, bool swap, const Changed& changed = {});
    // The pointer moved: stamps when it went more than a fifth of the brush
    // from the last stamp.
    void MoveTo(Point p);
    void End();
    bool stroking() const { return kind_ != Kind::None; }

    // A whole stroke through the points (the command line and tests).
    bool CloneStroke(const std::vector<Point>& points, int tool_size, int transparency);
    bool DodgeBurnStroke(const std::vector<Point>& points, int tool_size, int exposure, int type, bool swap = false);

    // Coverage of a pixel during a stroke (tests).
    int coverage(Point p) const;

private:
    enum class Kind { None, Clone, DodgeBurn };
    bool Begin(Kind kind, Point p, int side, int transparency, uint8_t start_coverage, const Changed& changed);
    void Stamp(Point c);
    void StampClone(Point c);
    void StampDodgeBurn(Point c);
    uint8_t* PixelAt(int x, int y) const { return picture_.row(picture_.height - 1 - y) + x * picture_.channels; }

    colour::PictureView picture_;
    std::optional<Point> source_;
    Kind kind_ = Kind::None;
    Brush brush_;
    std::vector<uint8_t> coverage_;  // top-down rows of the picture's width
    Point offset_;
    Point last_;
    colour::ToneTable table_{};
    Changed changed_;
};

}  // namespace kavio::editor
