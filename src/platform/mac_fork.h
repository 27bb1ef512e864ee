// Classic Mac OS file data kept beside a file on Linux: the Finder info record
// (file type and creator) and the resource fork. File servers for Mac clients
// keep them either in extended attributes or in an AppleDouble sidecar "._NAME"
// in the same folder; both are read, and a fork is written where the file
// already keeps one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavio::platform {

inline constexpr const char* kMetadataAttr = "user.org.netatalk.Metadata";
inline constexpr const char* kResourceForkAttr = "user.org.netatalk.ResourceFork";

// "._NAME" beside the file.
std::string AppleDoubleSidecarOf(const std::string& path);

// Whether a file is an AppleDouble sidecar ("._NAME" starting with the magic);
// such files stand for hidden streams and are no files of their own.
bool IsAppleDoubleSidecar(std::string_view name, const std::string& path);

// The Finder file type (big-endian four characters), or 0.
std::uint32_t MacTypeOf(const std::string& path);
// The Finder creator code, or 0.
std::uint32_t MacCreatorOf(const std::string& path);

// Whether the file has a resource fork (attribute or sidecar entry).
bool HasResourceFork(const std::string& path);
// Reads the whole fork; false when there is none or it cannot be read.
bool ReadResourceFork(const std::string& path, std::string& out);
// Replaces the fork. Goes to the sidecar when the file already has a sidecar,
// else to the attribute; when the file system refuses an attribute that large,
// the fork goes to a new sidecar instead so that nothing is lost.
bool WriteResourceFork(const std::string& path, std::string_view bytes);
// Removes the fork from both places; true when none is left.
bool RemoveResourceFork(const std::string& path);

// Copies the whole file source into the fork of target.
bool CopyResourceForkIn(const std::string& source, const std::string& target);
// Copies the fork of target into the file `file` (replaced whole).
bool CopyResourceForkOut(const std::string& target, const std::string& file);

// AppleDouble container, exposed for tests and fuzzing. Entry ids: 2 resource
// fork, 9 Finder info.
struct AppleDoubleEntry {
    std::uint32_t id = 0;
    std::string data;
};
// False when the bytes are not an AppleDouble (or AppleSingle) file or an
// entry points outside it.
bool ParseAppleDouble(std::string_view bytes, std::vector<AppleDoubleEntry>& entries);
std::string SerialiseAppleDouble(const std::vector<AppleDoubleEntry>& entries);

}  // namespace kavio::platform
