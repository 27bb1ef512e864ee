// The colour engine: a conversion between gray, RGB, CMYK and Lab is a set of
// lookup tables on a 128 x 64 x 64 grid, filled from a conversion setting,
// cached as a file beside the setting and then applied row by row by
// nearest-node lookup.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "colour/lab_space.h"
#include "colour/picture.h"
#include "colour/separation.h"

namespace kavio::colour {

enum ColourKind : int { kKindGray = 0, kKindRgb = 1, kKindCmyk = 2, kKindLab = 7 };
enum ColourTarget : int {
    kTargetGray = 0,
    kTargetRgb = 1,
    kTargetCmyk = 2,
    kTargetCyanPlate = 3,
    kTargetMagentaPlate = 4,
    kTargetYellowPlate = 5,
    kTargetBlackPlate = 6,
    kTargetLab = 7,
};
enum SettingUse : int { kSettingNone = 0, kSettingSeparation = 1, kSettingLabProfile = 2 };

constexpr std::size_t kTable3d = 128 * 64 * 64;  // 524,288
constexpr std::size_t kBlackTable = 65536;

// Grid of the 3-D tables.
int MajorNode(int level);  // 0..127 -> byte
int MinorNode(int level);  // 0..63 -> byte
int MajorLevel(int byte);  // the nearest node; halfway takes the lower
int MinorLevel(int byte);
// The a or b axis of a Lab table: byte 128 (a = -128) takes the node of -126
// instead of wrapping onto +125.
int SignedMinorLevel(int byte);

struct ColourTransform {
    std::string setting_path;  // the .PGP file; empty without a setting
    std::string setting_name = "New Profile";
    double param1 = 0.0, param2 = 0.0;
    int source = kKindRgb;
    int target = kTargetRgb;
    bool input_bgr = true;   // source rows hold B, G, R
    bool output_bgr = true;  // destination rows get B, G, R
    int setting_use = kSettingNone;
    bool invert_input = false, invert_output = false;
    Progress progress;  // table building, 0..100; false stops it (code 3)

    // Working state, filled by OpenColourTransform.
    SeparationEntry entry;
    std::string table_file;  // the cache file used or written
    bool loaded_from_cache = false;
    std::vector<uint8_t> t[4];            // 3-D tables in the order the cache stores them
    std::vector<uint8_t> black;           // the 65,536-entry K table (RGB to CMYK without a setting block)
    std::array<uint8_t, 256> curve[3]{};  // gray weights, gray table, or the CMYK black curves
    std::array<uint16_t, 256> weights[3]{};
    bool open = false;
    // Per-axis offsets, rebuilt at every open.
    std::array<uint32_t, 256> major{}, second{}, third{}, second_lab{}, third_lab{};
};

// The cache file name: the setting path without its extension, "CT", the
// first parameter x 10 and the conversion's extension. Empty when the kind
// pair keeps no tables.
std::string TableFileName(const std::string& setting_path, double param1, int source, int target);
const char* TableExtension(int source, int target);

int OpenColourTransform(ColourTransform& t);
void CloseColourTransform(ColourTransform& t);

// Converts count pixels. In and out may be the same row when both keep 3
// bytes per pixel. CMYK input holds 255 = full ink; CMYK output 0 = full ink.
void ConvertRow(const ColourTransform& t, const uint8_t* in, uint8_t* out, int32_t count);

// Bytes per pixel on each side of a transform.
int InputBytes(const ColourTransform& t);
int OutputBytes(const ColourTransform& t);

}  // namespace kavio::colour
