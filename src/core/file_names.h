// Name and path helpers shared by all file handling. Paths are absolute POSIX
// paths with "/" as the folder separator; names are bytes, not necessarily UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavio::core {

// The longest path a stored record can hold (bytes, without the NUL).
inline constexpr std::size_t kMaxPathBytes = 255;
// The longest display name (bytes, without the NUL).
inline constexpr std::size_t kMaxDisplayNameBytes = 31;

// The text after the last "." among the last `window` characters of the file
// name; empty when there is none.
std::string ExtensionOf(std::string_view path, std::size_t window);
// The part after the last "/" (a trailing "/" is dropped first).
std::string FileNameOf(std::string_view path);
// FileNameOf without an extension of at most three characters.
std::string BaseNameOf(std::string_view path);
// The path up to (not including) the last "/" that is not the final character;
// "/" for an entry of the root folder.
std::string ParentOf(std::string_view path);
// folder + "/" + name without doubling the separator.
std::string JoinPath(std::string_view folder, std::string_view name);

// Replaces control characters, '"', '*', '/', '<', '>', '?', '|' and every ':'
// but one in the second position with '_'.
std::string SanitizeFileName(std::string_view text);
// Replaces '*', '/', ':', '?', '\\' with '-' (caption values that become part of a name).
std::string SanitizeNamePart(std::string_view text);

// Cuts a name to at most max_bytes without splitting a UTF-8 sequence.
std::string CutName(std::string_view name, std::size_t max_bytes);
// A name for showing: valid UTF-8 is kept, every other byte becomes "\xNN".
std::string DisplayEscape(std::string_view name);

// The hash stored with list entries and marks: h = h*255 + byte over the path,
// result length + h*256 (32-bit, wrapping).
std::uint32_t PathHash(std::string_view path);

// Case-insensitive equality for ASCII letters.
bool EqualNoCase(std::string_view a, std::string_view b);

}  // namespace kavio::core
