// Picture conversions between gray, RGB, CMYK and Lab through the colour
// engine. Each leaves the picture as it was when its transform cannot open.
#pragma once

#include <string>
#include <vector>

#include "colour/colour_transform.h"
#include "imaging/image_table.h"

namespace kavio::colour {

extern const char* const kStatusMakingTable;  // "Making Color Table..."
extern const char* const kStatusToCmyk;       // "Converting to CMYK..."
extern const char* const kStatusToRgb;        // "Converting to RGB..."
extern const char* const kStatusToLab;        // "Converting to Lab..."
extern const char* const kNoSeparationTable;  // the refusal of a CMYK open, before the folder

// The separation tables a CMYK picture can be opened with: the files of
// Edit/SeparationTables, sorted. With none, the open is refused with
// kNoSeparationTable followed by that folder.
std::vector<std::string> ListSeparationTables(const std::string& work_folder);
// The same as full paths, as the save dialogs list them.
std::vector<std::string> SeparationTablePaths(const std::string& work_folder);
extern const char* const kChooseSeparationTable;  // the chooser's prompt

// Converts every row of src into dst (same width and height; bytes per pixel
// as the transform says). Inverted CMYK sources (0 = full ink, as pictures
// keep them) are turned round in a scratch row, never in src. False when
// progress stopped the run.
bool ConvertPicture(const ColourTransform& t, const PictureView& src, const PictureView& dst,
                    const Progress& progress = {});

// The profile a separation table gives: Edit/Profiles/<table name>.PGP.
std::string SeparationProfileName(const std::string& table_path);

// Opens the transform for a kind pair, building the profile first.
int OpenSeparation(ColourTransform& t, const std::string& work_folder, const std::string& table_path, int source,
                   int target);
int OpenLab(ColourTransform& t, const std::string& work_folder, int source, int target);

// Image-table forms: the slot is replaced by the converted picture; 0 or a code.
int ConvertToGray(imaging::ImageTable& table, imaging::ImageHandle h);
int ConvertToCmyk(imaging::ImageTable& table, imaging::ImageHandle h, const std::string& work_folder,
                  const std::string& table_path, const Progress& progress = {});
int ConvertToRgb(imaging::ImageTable& table, imaging::ImageHandle h, const std::string& work_folder,
                 const std::string& table_path, const Progress& progress = {});
// 24-bit rows in place: B,G,R becomes L,a,b and back. With lab_reversed the
// Lab rows hold b, a, L.
int ConvertToLab(const PictureView& picture, const std::string& work_folder, const Progress& progress = {});
int ConvertLabToRgb(const PictureView& picture, const std::string& work_folder, bool lab_reversed = false,
                    const Progress& progress = {});

}  // namespace kavio::colour
