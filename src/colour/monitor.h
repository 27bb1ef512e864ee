// The monitor description: gamma, white point and phosphor chromaticities of
// the screen, the RGB space every Lab conversion starts from. Kept in
// "Edit/KVMonitor.ams" in the working folder, 536 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kavio::colour {

struct MonitorDescription {
    double gamma = 1.8;
    double white_x = 0.3324, white_y = 0.3474;
    double red_x = 0.625, red_y = 0.34;
    double green_x = 0.28, green_y = 0.595;
    double blue_x = 0.155, blue_y = 0.07;
    uint32_t options = 0;
    std::string names[2];  // the profile names in use, at most 255 bytes each
    // Kept in the settings beside the file, not in it.
    double second_gamma = 2.5;
    double black_point = 0.0;
};

constexpr std::size_t kMonitorFileSize = 536;

// The bytes of the file.
std::string EncodeMonitorDescription(const MonitorDescription& m);

// Why a description cannot build a profile.
enum class MonitorCheck {
    kOk,
    kBadHeader,    // not 536 bytes, or bytes 0 and 1 are not 0 and 2
    kBadGamma,     // gamma x 100 outside 75..300
    kBadGeometry,  // a chromaticity y of 0, or primaries on one line: no RGB space
};
MonitorCheck CheckMonitorBytes(const std::string& bytes);
MonitorCheck CheckMonitorValues(const MonitorDescription& m);

// Decodes the file's bytes; a refused file gives the defaults and the reason.
MonitorDescription DecodeMonitorDescription(const std::string& bytes, MonitorCheck* check = nullptr);

// Paths inside the working folder.
std::string MonitorFilePath(const std::string& work_folder);         // Edit/KVMonitor.ams
std::string ProfilesFolder(const std::string& work_folder);          // Edit/Profiles
std::string SeparationTablesFolder(const std::string& work_folder);  // Edit/SeparationTables

// A missing or refused file gives the defaults.
MonitorDescription LoadMonitorDescription(const std::string& work_folder, MonitorCheck* check = nullptr);

// Writes KVMonitor.ams and rebuilds Edit/Profiles/CurrMonitorProfile.pgp from
// it. Values that cannot describe a screen are refused and nothing is written.
bool SaveMonitorDescription(const std::string& work_folder, const MonitorDescription& m, std::string* error = nullptr);

}  // namespace kavio::colour
