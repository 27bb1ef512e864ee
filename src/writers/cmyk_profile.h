// An ICC output profile describing a separation table's printing condition,
// so CMYK files say which inks their numbers mean.
#pragma once

#include <string>

namespace kavio::writers {

// A CMYK output profile (PCS Lab) from the separation table at table_path:
// Lab to CMYK from the table's separation of each Lab colour, CMYK to Lab
// from the colours it records for the chromatic inks and for black alone.
// Empty when the file is no separation table or the profile cannot be made.
std::string CmykIccProfile(const std::string& table_path);

}  // namespace kavio::writers
