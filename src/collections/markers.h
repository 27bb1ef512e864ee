// Image markers: five named sets of ten markers (a coloured frame, a coloured
// cross or a bitmap) that the thumbnail page draws on pictures whose caption
// meets the marker's condition. The sets live in Markers/Markers.ini of the
// working folder, which fills itself with defaults on the first read.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavio::core {
class IniStore;
}
namespace kavio::metadata {
struct IptcRecord;
}

namespace kavio::collections {

inline constexpr int kMarkerSets = 5;
inline constexpr int kMarkersPerSet = 10;
inline constexpr std::size_t kMaxBitmapName = 63;
inline constexpr int kMaxMarkerBitmapSide = 100;

enum MarkerType : int { kMarkerFrame = 0, kMarkerCross = 1, kMarkerBitmap = 2 };
enum MarkerOperation : int { kOpContains = 0, kOpNotContains = 1, kOpIsEmpty = 2, kOpIsNotEmpty = 3 };
enum MarkerJoin : int { kJoinNone = 0, kJoinAnd = 1, kJoinOr = 2 };

struct MarkerColour {
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const MarkerColour&) const = default;
};

// "%i,%i,%i"; each part clamped to 0..255, missing parts 0.
MarkerColour ParseMarkerColour(std::string_view text);
std::string FormatMarkerColour(const MarkerColour& colour);

struct MarkerCondition {
    std::string text;
    int operation = kOpContains;
    int field = 0;  // 0 any field, 1000 file name, 1001 folder name, 1002 any folder, else a dataset
};

struct ImageMarker {
    bool active = false;
    int type = kMarkerFrame;
    int line_width = 4;
    std::string bitmap_name;
    int bitmap_id = 0;
    int x_offset = 0;
    MarkerColour colour{255, 0, 0};
    MarkerColour transparent_colour{0, 0, 0};
    bool use_transparent = false;
    std::array<MarkerCondition, 2> conditions;
    int join = kJoinNone;
};

struct MarkerSet {
    std::string name;
    bool use_printed_marker = true;
    bool use_notes_marker = true;
    std::array<ImageMarker, kMarkersPerSet> markers;
};

// The default X offset of marker m: 15 per position, at most 80.
int DefaultMarkerOffset(int m);

std::string MarkersFolder(const std::string& work_folder);
std::string MarkersFile(const std::string& work_folder);
// The bitmap file of a marker in the Markers folder; empty when the name is
// not a plain file name (a path or ".." would read outside the folder).
std::string MarkerBitmapPath(const std::string& work_folder, std::string_view name);

class MarkerSets {
public:
    // Reads every key of every set, writing the defaults of missing ones back;
    // creates the folder and an empty file first when they are missing.
    bool Load(core::IniStore& ini, const std::string& work_folder);
    // Writes every key of every set and flushes the file.
    bool Save(core::IniStore& ini, const std::string& work_folder) const;

    std::array<MarkerSet, kMarkerSets>& sets() { return sets_; }
    const std::array<MarkerSet, kMarkerSets>& sets() const { return sets_; }

private:
    std::array<MarkerSet, kMarkerSets> sets_;
};

// The text a condition looks at for one picture.
std::string MarkerFieldText(int field, const std::string& path, const metadata::IptcRecord& caption);
bool MarkerConditionHolds(const MarkerCondition& condition, const std::string& path,
                          const metadata::IptcRecord& caption);
// Whether an active marker is drawn on a picture; an inactive one never is.
bool MarkerApplies(const ImageMarker& marker, const std::string& path, const metadata::IptcRecord& caption);

}  // namespace kavio::collections
