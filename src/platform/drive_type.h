// The kind of drive a path lives on (CD-ROM, removable, network, fixed), taken
// from the mount table; the browser uses it to decide where thumbnails go and
// whether to offer read-only browsing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavio::platform {

enum class DriveKind { Unknown = 0, Removable, Fixed, Network, CdRom };

// "removable", "cdrom", "network", "fixed" (case-insensitive); Unknown otherwise.
DriveKind DriveKindFromName(std::string_view name);
const char* DriveKindName(DriveKind kind);

struct MountEntry {
    std::string mount_point;
    std::string fs_type;
    std::string source;
    unsigned major = 0;
    unsigned minor = 0;
};

// Parses the text of /proc/self/mountinfo (octal escapes in paths decoded).
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// A user's marking of folders: the longest folder that contains a path decides.
using DriveOverrides = std::vector<std::pair<std::string, DriveKind>>;

// Snapshot of the mount table, taken when constructed (tests pass their own).
class DriveTable {
public:
    DriveTable();  // reads /proc/self/mountinfo
    explicit DriveTable(std::vector<MountEntry> mounts) : mounts_(std::move(mounts)) {}

    void SetOverrides(DriveOverrides overrides) { overrides_ = std::move(overrides); }

    // The mount point holding the path (the path's "root"); "/" when unknown.
    std::string RootOf(const std::string& path) const;
    DriveKind TypeOf(const std::string& path) const;
    // The fixed mount with the largest total size; "/" when none is found.
    std::string LargestFixedDisk() const;

    const std::vector<MountEntry>& mounts() const { return mounts_; }

private:
    const MountEntry* MountOf(const std::string& path) const;
    DriveKind KindOfMount(const MountEntry& mount) const;

    std::vector<MountEntry> mounts_;
    DriveOverrides overrides_;
};

}  // namespace kavio::platform
