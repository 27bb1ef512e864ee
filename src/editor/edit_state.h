// The editor's tool settings ("Edit/EditState.ini") and the tools an
// administrator switched off ("Edit/DisableTools.ini").
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/ini_store.h"

namespace kavio::editor {

struct LassoSettings {
    int tool_type = 1;  // 1 freehand, 2 polygon
    bool invert = false;
    bool feather_inside = false;
    int feather = 10;  // 0..100, relative to the longest picture side
    bool show_outline = true;
    bool show_feather_outline = true;
    bool clear_after_apply = true;
    bool operator==(const LassoSettings&) const = default;
};

inline constexpr int kFreehandLasso = 1;
inline constexpr int kPolygonLasso = 2;
inline constexpr int kBurnType = 0;
inline constexpr int kDodgeType = 1;

struct PaletteRect {
    int left = -100, top = 0, right = 0, bottom = 0;  // left -100: never placed
    bool placed() const { return left != -100; }
    bool operator==(const PaletteRect&) const = default;
};

struct EditState {
    LassoSettings lasso;
    int clone_size = 20;                // 1..100
    int clone_transparency = 0;         // 0..100 percent
    int burn_size = 20;                 // 1..100
    int burn_exposure = 0;              // 0..100
    int burn_type = kBurnType;          // kBurnType or kDodgeType
    uint32_t desktop_color = 37765184;  // 0x02BBGGRR, gray 64
    uint32_t window_color = 41975936;   // gray 128
    std::array<PaletteRect, 10> windows{};
    bool palette_colour = false;
    bool palette_curve = false;
    bool palette_histogram = false;
    bool operator==(const EditState&) const = default;
};

struct DisabledTools {
    bool clone = false, lasso = false, burn = false, crop = false;
};

std::string EditStatePath(const std::string& work_folder);
std::string DisableToolsPath(const std::string& work_folder);

// Missing keys take their defaults; sizes are clamped to 1..100 and the
// percentages to 0..100, since a hand-edited file could hold anything.
EditState LoadEditState(core::IniStore& ini, const std::string& path);
// Writes every key and flushes; false when the file could not be written.
bool SaveEditState(core::IniStore& ini, const std::string& path, const EditState& state);
DisabledTools LoadDisabledTools(core::IniStore& ini, const std::string& path);

// The red, green and blue of a stored colour reference (0x02BBGGRR).
struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
};
inline Rgb ColourOf(uint32_t reference) {
    return {static_cast<uint8_t>(reference & 0xFF), static_cast<uint8_t>((reference >> 8) & 0xFF),
            static_cast<uint8_t>((reference >> 16) & 0xFF)};
}

}  // namespace kavio::editor
