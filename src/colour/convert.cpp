/*
 * Converts pictures between colour kinds by opening a ColourTransform and running it over every
 * row. The open helpers first have BuildProfileFile write a profile, for a separation table or for
 * Lab, then fill the transform's setting fields and call OpenColourTransform, which reads them.
 * The image-table forms convert the slot's bits into a new block and swap it into the slot; the
 * Lab forms convert the caller's rows in place. A failed open returns its code before any pixel is
 * touched.
 */
#include "colour/convert.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace kavio::colour {

using imaging::DecodedImage;
using imaging::ImageHandle;
using imaging::ImageTable;

const char* const kStatusMakingTable = "Making Color Table...";
const char* const kStatusToCmyk = "Converting to CMYK...";
const char* const kStatusToRgb = "Converting to RGB...";
const char* const kStatusToLab = "Converting to Lab...";
const char* const kNoSeparationTable =
    "Cannot open CMYK image without a separation table\nNo separation table found in :";

const char* const kChooseSeparationTable = "Select separation table for conversion from CMYK to RGB format";

std::vector<std::string> ListSeparationTables(const std::string& work) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing; the loop then yields
    // nothing and the list is empty. Names starting with a dot are skipped.
    for (const auto& e : std::filesystem::directory_iterator(SeparationTablesFolder(work), ec))
        if (e.is_regular_file(ec) && e.path().filename().string()[0] != '.')
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> SeparationTablePaths(const std::string& work) {
    std::vector<std::string> paths;
    for (const std::string& name : ListSeparationTables(work))
        paths.push_back(SeparationTablesFolder(work) + "/" + name);
    return paths;
}

bool ConvertPicture(const ColourTransform& t, const PictureView& src, const PictureView& dst,
                    const Progress& progress) {
    std::vector<uint8_t> scratch;
    const bool invert = t.source == kKindCmyk;
    // One CMYK row at 4 bytes per pixel; src itself is only read.
    if (invert) scratch.resize(static_cast<std::size_t>(src.width) * 4);
    // From the last stored row down, so a widening conversion may share its block.
    for (int32_t y = src.height - 1; y >= 0; --y) {
        const uint8_t* in = src.row(y);
        if (invert) {
            for (std::size_t i = 0; i < scratch.size(); ++i) scratch[i] = static_cast<uint8_t>(255 - in[i]);
            in = scratch.data();
        }
        ConvertRow(t, in, dst.row(y), src.width);
        // Progress gets the number of rows done, 1 of height on the first call. A false answer
        // returns at once, so the lower-indexed rows of dst stay unconverted.
        if (progress && !progress(src.height - y, src.height)) return false;
    }
    return true;
}

std::string SeparationProfileName(const std::string& table_path) {
    // Without a slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole string is
    // kept. "tables/Euro.sep" gives "Euro"; ".sep" keeps its dot because a dot at position 0 is
    // not cut; "tables/" gives "Separation".
    std::string name = table_path.substr(table_path.find_last_of('/') + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name.empty() ? std::string("Separation") : name;
}

int OpenSeparation(ColourTransform& t, const std::string& work, const std::string& table_path, int source, int target) {
    const std::string name = SeparationProfileName(table_path);
    // The profile is built before any field of t is set, so a failure leaves t as the caller
    // passed it.
    const int code = BuildProfileFile(work, name, kProfileSeparation, table_path);
    if (code != kTransformReady) return code;
    t.setting_path = ProfilePath(work, name);
    t.setting_name = name;
    t.setting_use = kSettingSeparation;
    t.source = source;
    t.target = target;
    return OpenColourTransform(t);
}

int OpenLab(ColourTransform& t, const std::string& work, int source, int target) {
    // Every Lab open on one work folder uses the same fixed profile name, and no table path.
    const int code = BuildProfileFile(work, "LabProfile", kProfileLab, {});
    if (code != kTransformReady) return code;
    t.setting_path = ProfilePath(work, "LabProfile");
    t.setting_name = "LabProfile";
    t.setting_use = kSettingLabProfile;
    t.source = source;
    t.target = target;
    return OpenColourTransform(t);
}

namespace {

PictureView ViewOf(ImageTable& table, ImageHandle h) {
    int32_t w = 0, hh = 0;
    int bits = 0;
    uint8_t* rows = table.GetImageBits(h, &w, &hh, &bits);
    if (!rows) return {};
    // bits / 8 gives bytes per pixel: 24 bits gives 3.
    return {rows, w, hh, bits / 8, imaging::RowStride(w, bits / 8)};
}

int Replace(ImageTable& table, ImageHandle h, const ColourTransform& t, int out_bytes, const Progress& progress) {
    const PictureView src = ViewOf(table, h);
    // A depth the transform does not read, such as a gray slot given to the RGB to CMYK transform,
    // is refused. Every path that leaves after GetImageBits calls ReleaseImageBits.
    if (!src.valid() || src.channels != InputBytes(t)) {
        table.ReleaseImageBits(h);
        return kTransformCannotBuild;
    }
    DecodedImage d;
    // A new block is needed because the depth changes, 3 to 4 for CMYK and 3 to 1 for gray; the
    // slot keeps its old picture until the conversion is done.
    d.block = imaging::AllocPixelBlock(table.memory(), src.width, src.height, out_bytes);
    d.width = src.width;
    d.height = src.height;
    d.channels = out_bytes;
    if (!d.block) {
        table.ReleaseImageBits(h);
        return kTransformNoMemory;
    }
    const PictureView dst{d.rows(), d.width, d.height, out_bytes, d.stride()};
    const bool done = ConvertPicture(t, src, dst, progress);
    table.ReleaseImageBits(h);
    // A stopped run leaves the slot unchanged.
    if (!done) return kTransformCannotBuild;
    return imaging::ReplaceWithBlock(table, h, std::move(d)) ? kTransformReady : kTransformNoMemory;
}

}  // namespace

int ConvertToGray(ImageTable& table, ImageHandle h) {
    ColourTransform t;
    t.source = kKindRgb;
    t.target = kTargetGray;
    const int code = OpenColourTransform(t);
    if (code != kTransformReady) return code;
    return Replace(table, h, t, 1, {});
}

int ConvertToCmyk(ImageTable& table, ImageHandle h, const std::string& work, const std::string& table_path,
                  const Progress& progress) {
    ColourTransform t;
    const int code = OpenSeparation(t, work, table_path, kKindRgb, kTargetCmyk);
    if (code != kTransformReady) return code;
    return Replace(table, h, t, 4, progress);
}

int ConvertToRgb(ImageTable& table, ImageHandle h, const std::string& work, const std::string& table_path,
                 const Progress& progress) {
    ColourTransform t;
    const int code = OpenSeparation(t, work, table_path, kKindCmyk, kTargetRgb);
    if (code != kTransformReady) return code;
    return Replace(table, h, t, 3, progress);
}

int ConvertToLab(const PictureView& pic, const std::string& work, const Progress& progress) {
    if (!pic.valid() || pic.channels != 3) return kTransformCannotBuild;
    ColourTransform t;
    const int code = OpenLab(t, work, kKindRgb, kTargetLab);
    if (code != kTransformReady) return code;
    // Both sides are the same rows, which ConvertRow allows at 3 bytes per pixel.
    return ConvertPicture(t, pic, pic, progress) ? kTransformReady : kTransformCannotBuild;
}

int ConvertLabToRgb(const PictureView& pic, const std::string& work, bool reversed, const Progress& progress) {
    if (!pic.valid() || pic.channels != 3) return kTransformCannotBuild;
    ColourTransform t;
    const int code = OpenLab(t, work, kKindLab, kTargetRgb);
    if (code != kTransformReady) return code;
    // The swap runs only after the open succeeded, so a failed open leaves the rows as they were;
    // it turns b, a, L into L, a, b.
    if (reversed)
        for (int32_t y = 0; y < pic.height; ++y) {
            uint8_t* p = pic.row(y);
            for (int32_t x = 0; x < pic.width; ++x, p += 3) std::swap(p[0], p[2]);
        }
    return ConvertPicture(t, pic, pic, progress) ? kTransformReady : kTransformCannotBuild;
}

}  // namespace kavio::colour
