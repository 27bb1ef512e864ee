/*
 * Works out which mount a path sits on and what kind of drive that mount is, from a snapshot of
 * /proc/self/mountinfo taken when a DriveTable is built. ParseMountInfo splits each line into
 * fields and keeps the mount point, file system type, source and device numbers. MountOf picks the
 * mount whose point is the longest ancestor of the path's canonical form. TypeOf asks the user's
 * overrides first and otherwise falls back to KindOfMount, which decides by file system type and
 * then by the block device's sysfs entry. LargestFixedDisk uses the same test and asks statvfs for
 * sizes.
 */
#include "platform/drive_type.h"

#include <sys/statvfs.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/atomic_file.h"

namespace kavio::platform {

namespace {

// Only ASCII letters are folded; every other byte, including UTF-8, passes through unchanged.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// mountinfo writes awkward bytes in paths as a backslash and three octal digits, such as \040 for
// a space; a first digit above 3 would not fit in a byte, so such a sequence is copied literally.
// Example: "/media/my\040disk" becomes "/media/my disk".
std::string DecodeOctal(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The i + 3 < size test needs all three digits to be present; a trailing backslash or a
        // short sequence falls through to the literal branch.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out.push_back(char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            // Skips the three digits; the loop's ++i then moves past the last one.
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// True when folder is path itself or one of its ancestors.
bool Contains(std::string_view folder, std::string_view path) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    // Trailing slashes were stripped first, so "/mnt/" matches like "/mnt"; the root contains
    // every absolute path but no relative one.
    if (folder == "/") return !path.empty() && path[0] == '/';
    if (path.size() < folder.size() || path.substr(0, folder.size()) != folder) return false;
    // The boundary test keeps "/mnt/a" from containing "/mnt/ab": the byte after the prefix must
    // be a slash or the end.
    return path.size() == folder.size() || path[folder.size()] == '/';
}

// The canonical form of a path that may not exist yet: its nearest existing
// ancestor resolved, the rest appended.
std::string Canonical(const std::string& path) {
    // Example: for "/home/u/new/x.jpg" where only /home/u exists, realpath fails twice, rest
    // becomes "new/x.jpg", and the result is realpath("/home/u") + "/new/x.jpg".
    std::string probe = path;
    std::string rest;
    for (;;) {
        char buf[PATH_MAX];
        if (::realpath(probe.c_str(), buf)) {
            std::string out = buf;
            // Avoids a double slash when the resolved ancestor is the root.
            if (!rest.empty()) out += (out == "/" ? "" : "/") + rest;
            return out;
        }
        std::size_t slash = probe.rfind('/');
        // A relative path with no slash left, or a root that cannot be resolved, returns the input
        // unchanged.
        if (slash == std::string::npos || probe == "/") return path;
        std::string tail = probe.substr(slash + 1);
        rest = rest.empty() ? tail : tail + "/" + rest;
        // Cutting at position 0 leaves "/" rather than an empty string, so the root is probed
        // last.
        probe = slash == 0 ? "/" : probe.substr(0, slash);
    }
}

// Matches exactly and case-sensitively, as the type appears in mountinfo.
bool IsNetworkFs(const std::string& type) {
    static const char* const kNet[] = {"nfs",         "nfs4",       "cifs", "smb3",      "smbfs",
                                       "sshfs",       "fuse.sshfs", "9p",   "davfs",     "fuse.davfs",
                                       "fuse.davfs2", "afs",        "ceph", "glusterfs", "fuse.glusterfs"};
    for (const char* n : kNet)
        if (type == n) return true;
    return false;
}

// Types that hold no user disk; LargestFixedDisk skips them before it asks for any sizes.
bool IsPseudoFs(const std::string& type) {
    static const char* const kPseudo[] = {"proc",    "sysfs",     "devpts",     "cgroup",      "cgroup2",  "mqueue",
                                          "debugfs", "tracefs",   "securityfs", "pstore",      "bpf",      "configfs",
                                          "fusectl", "hugetlbfs", "autofs",     "binfmt_misc", "devtmpfs", "tmpfs",
                                          "ramfs",   "efivarfs",  "nsfs",       "rpc_pipefs",  "overlay",  "squashfs"};
    for (const char* n : kPseudo)
        if (type == n) return true;
    return false;
}

// The result of ReadWholeFile is ignored; callers test only the first byte, so an unreadable file
// counts as not removable.
std::string ReadSmall(const std::string& path) {
    std::string s;
    ReadWholeFile(path, s, 4096);
    return s;
}

// A block device that says it is removable, or hangs off a USB bus.
bool IsRemovableDevice(unsigned major, unsigned minor) {
    // Major 0 is the kernel's number for mounts with no block device behind them, so sysfs is not
    // consulted.
    if (major == 0) return false;
    // /sys/dev/block/MAJOR:MINOR is a link into the device tree, and resolving it exposes the bus
    // path the device hangs off.
    std::string dev = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    char buf[PATH_MAX];
    if (!::realpath(dev.c_str(), buf)) return false;
    std::string real = buf;
    // Any "/usb" in the resolved path marks the device removable, even when its removable flag is
    // 0.
    if (real.find("/usb") != std::string::npos) return true;
    if (ReadSmall(real + "/removable").starts_with("1")) return true;
    // A partition keeps the flag on its parent disk.
    std::size_t slash = real.rfind('/');
    return slash != std::string::npos && ReadSmall(real.substr(0, slash) + "/removable").starts_with("1");
}

}  // namespace

// Spaces and tabs are trimmed after lowering, so " Network\t" yields Network.
DriveKind DriveKindFromName(std::string_view name) {
    std::string n = Lower(name);
    while (!n.empty() && (n.back() == ' ' || n.back() == '\t')) n.pop_back();
    while (!n.empty() && (n.front() == ' ' || n.front() == '\t')) n.erase(n.begin());
    if (n == "removable") return DriveKind::Removable;
    if (n == "cdrom") return DriveKind::CdRom;
    if (n == "network") return DriveKind::Network;
    if (n == "fixed") return DriveKind::Fixed;
    return DriveKind::Unknown;
}

const char* DriveKindName(DriveKind kind) {
    switch (kind) {
        case DriveKind::Removable: return "removable";
        case DriveKind::Fixed: return "fixed";
        case DriveKind::Network: return "network";
        case DriveKind::CdRom: return "cdrom";
        case DriveKind::Unknown: break;
    }
    return "unknown";
}

// Each line gives at most one entry, and malformed lines are skipped without a report. Example:
// "25 1 8:2 / /home rw - ext4 /dev/sda2 rw" gives mount point "/home", type "ext4", source
// "/dev/sda2", major 8 and minor 2.
std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // Moving past the newline before parsing ends the loop cleanly on a last line that has
        // none.
        pos = end + 1;
        std::vector<std::string_view> f;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && line[i] == ' ') ++i;
            std::size_t j = line.find(' ', i);
            if (j == std::string_view::npos) j = line.size();
            // Runs of spaces produce no empty fields.
            if (j > i) f.push_back(line.substr(i, j - i));
            i = j;
        }
        // id parent major:minor root mount-point options [optional...] - fstype source super-options
        std::size_t dash = 0;
        // The search starts at field 6, where the optional fields begin, so a "-" used as a root
        // or mount point is never taken for the separator.
        for (std::size_t k = 6; k < f.size(); ++k)
            if (f[k] == "-") {
                dash = k;
                break;
            }
        // Skips lines that lack the six fixed fields, the separator or the type after it.
        if (f.size() < 7 || dash == 0 || dash + 1 >= f.size()) continue;
        MountEntry e;
        std::string_view mm = f[2];
        std::size_t colon = mm.find(':');
        if (colon != std::string_view::npos) {
            // strtoul gives 0 for a non-numeric part, which IsRemovableDevice then treats as
            // having no device.
            e.major = unsigned(std::strtoul(std::string(mm.substr(0, colon)).c_str(), nullptr, 10));
            e.minor = unsigned(std::strtoul(std::string(mm.substr(colon + 1)).c_str(), nullptr, 10));
        }
        e.mount_point = DecodeOctal(f[4]);
        e.fs_type = dash + 1 < f.size() ? std::string(f[dash + 1]) : "";
        e.source = dash + 2 < f.size() ? DecodeOctal(f[dash + 2]) : "";
        out.push_back(std::move(e));
    }
    return out;
}

DriveTable::DriveTable() {
    std::string text;
    // The read is capped at 16 MiB; when it fails the table stays empty, so RootOf returns "/" and
    // TypeOf returns Fixed unless an override applies.
    if (ReadWholeFile("/proc/self/mountinfo", text, 16u << 20)) mounts_ = ParseMountInfo(text);
}

const MountEntry* DriveTable::MountOf(const std::string& path) const {
    // Canonicalising resolves symlinks, so a link into another mount is judged by where it points.
    std::string canon = Canonical(path);
    const MountEntry* best = nullptr;
    // Later mounts hide earlier ones on the same point, so the last longest match wins.
    for (const auto& m : mounts_)
        if (Contains(m.mount_point, canon) && (!best || m.mount_point.size() >= best->mount_point.size())) best = &m;
    return best;
}

std::string DriveTable::RootOf(const std::string& path) const {
    const MountEntry* m = MountOf(path);
    return m ? m->mount_point : "/";
}

DriveKind DriveTable::KindOfMount(const MountEntry& m) const {
    // Optical formats are decided by type alone, before the network and sysfs checks.
    if (m.fs_type == "iso9660" || m.fs_type == "udf") return DriveKind::CdRom;
    if (IsNetworkFs(m.fs_type)) return DriveKind::Network;
    if (IsRemovableDevice(m.major, m.minor)) return DriveKind::Removable;
    return DriveKind::Fixed;
}

DriveKind DriveTable::TypeOf(const std::string& path) const {
    std::size_t best_len = 0;
    DriveKind best = DriveKind::Unknown;
    // Each folder is tested against the path as given and against its canonical form, so a marking
    // on a symlinked folder still applies; among matches the longest folder wins, and a later one
    // wins a tie.
    for (const auto& [folder, kind] : overrides_) {
        if (folder.empty() || kind == DriveKind::Unknown) continue;
        if ((Contains(folder, path) || Contains(folder, Canonical(path))) && folder.size() >= best_len) {
            best_len = folder.size();
            best = kind;
        }
    }
    if (best != DriveKind::Unknown) return best;
    const MountEntry* m = MountOf(path);
    // No matching mount, as with an empty table, counts as Fixed.
    return m ? KindOfMount(*m) : DriveKind::Fixed;
}

std::string DriveTable::LargestFixedDisk() const {
    std::string best = "/";
    unsigned long long best_size = 0;
    for (const auto& m : mounts_) {
        // KindOfMount reads sysfs for each remaining mount. The comparison below is strict, so of
        // two equal sizes the earlier mount is kept, and with no usable mount the result stays
        // "/".
        if (IsPseudoFs(m.fs_type) || KindOfMount(m) != DriveKind::Fixed) continue;
        struct statvfs sv {};
        if (::statvfs(m.mount_point.c_str(), &sv) != 0) continue;
        // This is the total size, not the free space: f_blocks counts f_frsize units, so 1000000
        // blocks of 4096 bytes give about 4.1 GB.
        unsigned long long size = (unsigned long long)sv.f_blocks * sv.f_frsize;
        if (size > best_size) {
            best_size = size;
            best = m.mount_point;
        }
    }
    return best;
}

}  // namespace kavio::platform
