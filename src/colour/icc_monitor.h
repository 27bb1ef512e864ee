// ICC profiles and the monitor description, both ways: a profile built from
// the description (for the profile tag of written files), and a description
// read from the screen's ICC profile ("Use ICC profile for monitor settings").
#pragma once

#include <string>

#include "colour/monitor.h"

namespace kavio::colour {

// An RGB display profile with the description's white, primaries and gamma
// (as used by the Lab conversions: gamma x 0.925). Empty on failure.
std::string BuildMonitorIccProfile(const MonitorDescription& m);
// The gray counterpart: the description's white and gamma, for gray pictures.
std::string BuildGrayIccProfile(const MonitorDescription& m);

// Colorants and white of an RGB matrix/shaper profile with the adaptation to
// D50 undone, and the gamma estimated from its green curve (divided by 0.925
// so the Lab conversions use the profile's own curve). False when the bytes
// are no such profile or describe no usable screen.
bool MonitorFromIccProfile(const std::string& icc, MonitorDescription* out, std::string* error = nullptr);

// The screen's profile: the X11 root window's _ICC_PROFILE property when a
// display is reachable, else empty.
std::string ScreenIccProfile();

}  // namespace kavio::colour

namespace kavio::colour {

// A separation table file (252,331 bytes) describing the printing condition of
// a CMYK ICC output profile: block A by the profile's relative colorimetric
// separation of each Lab node, blocks B and C by printing its ink
// combinations. Empty when the bytes are no CMYK profile.
std::string SeparationTableFromIcc(const std::string& cmyk_icc, std::string* error = nullptr);

}  // namespace kavio::colour
