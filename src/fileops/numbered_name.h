// Numbered names for "Use the same name plus number on all images": the last
// run of digits in a name counts up, a name without digits gets a number.
#pragma once

#include <string>
#include <string_view>

namespace kavio::fileops {

inline constexpr unsigned kNumberPad3 = 1;      // a new number gets 3 digits
inline constexpr unsigned kNumberPad5 = 2;      // a new number gets 5 digits
inline constexpr unsigned kNumberTestOnly = 4;  // only tell whether the name has a number

// Numbers a file name. Only the name before its extension is looked at, so
// "clip.mp4" is numbered as "clip" and keeps ".mp4". With digits, they count
// up as text (any length, never overflowing), keeping at least as many digits:
// "a0099.jpg" -> "a0100.jpg", "a99.jpg" -> "a100.jpg". Without digits, `start`
// (1 when 0) is inserted, padded by the flags, before the last extension, and
// only the part before the first "." is kept: "a.b.jpg" -> "a001.jpg".
// With kNumberTestOnly returns 1 when the name has digits, else 0, and writes
// nothing. Otherwise writes *out and returns the number used (saturated at
// INT_MAX for longer runs).
int NextNumberedName(std::string_view name, unsigned flags, int start, std::string* out);

}  // namespace kavio::fileops
