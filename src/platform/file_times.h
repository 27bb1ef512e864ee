// File time stamps and write protection. A FileStamp is the 32-bit modification
// stamp that cache entries, lists and folder records store; it is compared for
// equality only, so it must round-trip exactly through SetFileStamp.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace kavio {

using FileStamp = std::uint32_t;

}  // namespace kavio

namespace kavio::platform {

// Offset between Unix seconds and the stamp's epoch.
inline constexpr std::int64_t kStampOffsetSeconds = 3594;

constexpr FileStamp StampFromUnix(std::int64_t unix_seconds) {
    return static_cast<FileStamp>(static_cast<std::uint64_t>(unix_seconds - kStampOffsetSeconds));
}
// The Unix time a stamp stands for (exact for times from 1970 to 2106).
constexpr std::int64_t UnixFromStamp(FileStamp stamp) { return static_cast<std::int64_t>(stamp) + kStampOffsetSeconds; }

// Stamp of a regular file's last write; 0 for a folder or a missing file.
FileStamp FileStampOf(const std::string& path);
// Stamp of a folder entry's last write; 0 when it is not a folder.
FileStamp FolderStampOf(const std::string& path);
// Stamp of any existing entry (file or folder); 0 when missing.
FileStamp EntryStampOf(const std::string& path);
// Stamp of the creation (birth) time where the file system records it, else of
// the last write; 0 when missing.
FileStamp CreationStampOf(const std::string& path);

// Sets the last-write time to the stamp's time, leaving the access time alone.
bool SetFileStamp(const std::string& path, FileStamp stamp);

// Exact access and modification times, so writers that must not count as a
// change can put the times back to the nanosecond.
struct FileTimes {
    timespec access{};
    timespec modify{};
};
bool GetFileTimes(const std::string& path, FileTimes& out);
bool SetFileTimes(const std::string& path, const FileTimes& times);

// The read-only attribute: the owner's write bit is clear.
bool IsWriteProtected(const std::string& path);
// Sets u+w (true when the file is writable by its owner afterwards).
bool RemoveWriteProtection(const std::string& path);
// Clears u+w again.
bool SetWriteProtection(const std::string& path);

}  // namespace kavio::platform
