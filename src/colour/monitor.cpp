/*
 * Converts a monitor description to and from its 536-byte file layout, checks that its values can
 * describe a screen, and loads or saves it in the working folder. Encoding writes gamma × 100 and
 * the eight chromaticities × 10000 as big-endian 16-bit words, the options as four little-endian
 * bytes and two 256-byte name fields. Decoding reads the same layout back and then runs the value
 * check, so bytes that decode but describe no RGB space still give the defaults. Saving checks the
 * values first, replaces the file, and then rebuilds the current monitor profile from what was
 * just written.
 */
#include "colour/monitor.h"

#include <cmath>

#include "colour/separation.h"
#include "platform/atomic_file.h"

namespace kavio::colour {

namespace {

// Rounds v × scale to the nearest integer and clamps it into 0..65535, so an out-of-range value
// saturates instead of wrapping: gamma 1.8 × 100 gives 180, and a negative x gives 0.
uint16_t Scaled(double v, double scale) {
    const long r = std::lround(v * scale);
    return static_cast<uint16_t>(r < 0 ? 0 : (r > 65535 ? 65535 : r));
}

// High byte first at at, low byte at at + 1; s must already hold at + 2 bytes. For example, 180 is
// stored as 0x00, 0xB4.
void PutU16Be(std::string& s, std::size_t at, uint16_t v) {
    s[at] = static_cast<char>(v >> 8);
    s[at + 1] = static_cast<char>(v & 0xFF);
}

// Each char is cast to uint8_t before shifting, so a byte of 0x80 or more is not sign-extended
// into the high bits.
uint16_t GetU16Be(const std::string& s, std::size_t at) {
    return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]));
}

}  // namespace

std::string EncodeMonitorDescription(const MonitorDescription& m) {
    std::string s(kMonitorFileSize, '\0');
    // Byte 0 stays 0 and byte 1 becomes 2: the header that CheckMonitorBytes requires.
    s[1] = 2;
    PutU16Be(s, 2, Scaled(m.gamma, 100));
    const double xy[8] = {m.white_x, m.white_y, m.red_x, m.red_y, m.green_x, m.green_y, m.blue_x, m.blue_y};
    // Offsets 4..19 hold white, red, green and blue in that order, x before y.
    for (int i = 0; i < 8; ++i) PutU16Be(s, 4 + 2 * i, Scaled(xy[i], 10000));
    // Options are stored little-endian at 20..23, unlike the big-endian words before them.
    for (int i = 0; i < 4; ++i) s[20 + i] = static_cast<char>((m.options >> (8 * i)) & 0xFF);
    // The replaced span and the inserted text have the same length, so the string keeps its 536
    // bytes. Names longer than 255 bytes are cut, and the zero fill after a name ends it.
    for (int n = 0; n < 2; ++n)
        s.replace(24 + 256 * n, std::min<std::size_t>(m.names[n].size(), 255), m.names[n], 0, 255);
    return s;
}

MonitorCheck CheckMonitorValues(const MonitorDescription& m) {
    // Gamma is judged in stored hundredths, so the accepted range is 0.75 to 3.00.
    const long g = std::lround(m.gamma * 100);
    if (g < 75 || g > 300) return MonitorCheck::kBadGamma;
    const double xy[8] = {m.white_x, m.white_y, m.red_x, m.red_y, m.green_x, m.green_y, m.blue_x, m.blue_y};
    // The negated comparison also refuses NaN, because every comparison with NaN is false.
    for (double v : xy)
        if (!(v >= 0.0 && v <= 1.0)) return MonitorCheck::kBadGeometry;
    if (m.white_y <= 0 || m.red_y <= 0 || m.green_y <= 0 || m.blue_y <= 0) return MonitorCheck::kBadGeometry;
    // The primaries must span a triangle, or the RGB to XYZ matrix has no inverse.
    const double d =
        (m.red_y - m.blue_y) * m.green_x + (m.blue_y - m.green_y) * m.red_x + m.blue_x * (m.green_y - m.red_y);
    // d is minus twice the signed area of the red, green, blue triangle in xy, so only its
    // magnitude matters. The defaults give |d| ≈ 0.213.
    if (std::fabs(d) < 1e-6) return MonitorCheck::kBadGeometry;
    return MonitorCheck::kOk;
}

MonitorCheck CheckMonitorBytes(const std::string& s) {
    if (s.size() != kMonitorFileSize || s[0] != 0 || s[1] != 2) return MonitorCheck::kBadHeader;
    const uint16_t g = GetU16Be(s, 2);
    // Only the gamma can be judged from raw bytes; the geometry is checked after decoding.
    if (g < 75 || g > 300) return MonitorCheck::kBadGamma;
    return MonitorCheck::kOk;
}

MonitorDescription DecodeMonitorDescription(const std::string& s, MonitorCheck* check) {
    MonitorCheck c = CheckMonitorBytes(s);
    MonitorDescription m;
    // A refused header leaves m at the MonitorDescription defaults.
    if (c == MonitorCheck::kOk) {
        m.gamma = GetU16Be(s, 2) / 100.0;
        double* xy[8] = {&m.white_x, &m.white_y, &m.red_x, &m.red_y, &m.green_x, &m.green_y, &m.blue_x, &m.blue_y};
        for (int i = 0; i < 8; ++i) *xy[i] = GetU16Be(s, 4 + 2 * i) / 10000.0;
        m.options = 0;
        for (int i = 0; i < 4; ++i) m.options |= static_cast<uint32_t>(static_cast<uint8_t>(s[20 + i])) << (8 * i);
        for (int n = 0; n < 2; ++n) {
            const std::string field = s.substr(24 + 256 * n, 256);
            // Each name ends at the first zero byte of its 256-byte field, or takes all 256 bytes
            // if there is none.
            m.names[n] = field.substr(0, field.find('\0'));
        }
        c = CheckMonitorValues(m);
        // A description that fails the value check is replaced whole by the defaults, not kept
        // partly; check still receives the reason.
        if (c != MonitorCheck::kOk) m = MonitorDescription{};
    }
    if (check) *check = c;
    return m;
}

std::string MonitorFilePath(const std::string& work) { return work + "/Edit/KVMonitor.ams"; }
std::string ProfilesFolder(const std::string& work) { return work + "/Edit/Profiles"; }
std::string SeparationTablesFolder(const std::string& work) { return work + "/Edit/SeparationTables"; }

MonitorDescription LoadMonitorDescription(const std::string& work, MonitorCheck* check) {
    std::string bytes;
    // A file that cannot be read is reported as kOk together with the defaults.
    if (!platform::ReadWholeFile(MonitorFilePath(work), bytes, 1 << 16)) {
        if (check) *check = MonitorCheck::kOk;
        return MonitorDescription{};
    }
    return DecodeMonitorDescription(bytes, check);
}

bool SaveMonitorDescription(const std::string& work, const MonitorDescription& m, std::string* error) {
    // The values are checked before anything is written, so a refusal leaves both the file and the
    // profile untouched.
    if (CheckMonitorValues(m) != MonitorCheck::kOk) {
        if (error) *error = "the monitor values describe no screen (gamma 0.75..3, primaries must span a triangle)";
        return false;
    }
    platform::ReplaceOptions options;
    options.create_folders = true;
    if (!platform::ReplaceFileContents(MonitorFilePath(work), EncodeMonitorDescription(m), options, error))
        return false;
    // The profile is built after the file is replaced because BuildProfileFile reads the monitor
    // description back from the working folder. If the build fails, the new KVMonitor.ams stays
    // written and false is returned.
    return BuildProfileFile(work, "CurrMonitorProfile", kProfileLab, {}, error) == 0;
}

}  // namespace kavio::colour
