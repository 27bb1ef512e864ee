// Filling an album from whole disks: every picture below up to ten root
// folders, leaving out hidden, cache, system and the program's own folders.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "collections/albums.h"

namespace kavio::collections {

enum class ScanTypes { All, JpegAndTiff, Jpeg, Tiff };

// "all", "jpeg,tiff" (either order), "jpeg", "tiff"; false for anything else.
bool ParseScanTypes(std::string_view text, ScanTypes& types);

inline constexpr std::size_t kMaxScanRoots = 10;
inline constexpr std::size_t kMaxScanMembers = 10000;

struct DiskScanOptions {
    std::vector<std::string> roots;
    bool include_hidden = false;  // dot folders and paths holding "Cache" or "Temporary"
    bool include_system = false;  // /proc, /sys, /dev, /run, /usr
    bool include_program_folders = false;
    std::vector<std::string> program_image_folders;  // left out with everything below them
    std::vector<std::string> shortcut_folders;       // the folders of the view shortcuts, left out themselves
    ScanTypes types = ScanTypes::All;
    std::size_t max_members = kMaxScanMembers;  // the album stops growing here
    // Called for every folder entered with the members found so far; false cancels.
    std::function<bool(const std::string& folder, int found)> progress;
};

struct DiskScanResult {
    int found = 0;  // pictures met, members or not
    int added = 0;  // new members
    bool capped = false;
    bool cancelled = false;
};

// Whether the walk enters a folder reached from root (the rules of the
// options, nothing else). The root itself is entered whatever it is, and the
// rules look only at what lies below it: a card mounted in /run/media or a
// chosen ".photos" folder is scanned when asked for. An empty root judges the
// whole path.
bool ScanEntersFolder(const std::string& folder, const DiskScanOptions& options, const std::string& root = {});

// Adds what it finds to album index and writes its lists, also after a cancel.
bool ScanDisksIntoAlbum(AlbumStore& store, int index, const DiskScanOptions& options, DiskScanResult& result);

}  // namespace kavio::collections
