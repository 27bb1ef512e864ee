// Companion files: files that share a picture's base name and follow it in
// every copy, move, rename and delete. A folder opts in with two flags and the
// HIDEEXTENSIONS list names the extensions; the AppleDouble sidecar "._NAME"
// holds the picture's own fork and always follows.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kavio::fileops {

struct CompanionRule {
    bool enabled = false;                 // the folder takes companions along
    std::vector<std::string> extensions;  // each with its leading "."
};

// Companions follow only when the folder hides extensions and includes hidden
// files on copy, rename and delete; a list item without a leading "." gets one.
CompanionRule CompanionRuleFor(std::uint32_t folder_flags, const std::vector<std::string>& hide_extensions);
// The rule with the given extensions, enabled (for callers without a folder record).
CompanionRule CompanionRuleOf(const std::vector<std::string>& extensions);

// A companion file and how its name derives from the picture's: the new name
// is prefix + (whole ? the picture's new file name : its new stem) + suffix.
struct Companion {
    std::string path;
    std::string prefix;
    std::string suffix;
    bool whole = false;
};

// The names in folders, each folder read once, so that looking up the
// companions of many pictures of a folder costs no system call per name. Only
// for folders whose files stay while it is used (the sources of a copy): a
// file added or removed after the reading is not seen.
class FolderNames {
public:
    // Whether path names a regular file, from its folder's listing; the file
    // system is asked where the listing cannot tell or cannot be read.
    bool IsRegular(const std::string& path);

private:
    struct Listing {
        bool read = false;
        std::unordered_map<std::string, unsigned char> types;  // name -> dirent type
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Listing> folders_;
};

// The picture's name without its last extension ("a.b.jpg" -> "a.b").
std::string StemOf(std::string_view file_name);

// The existing companions of a picture: for each extension of the rule the
// file with the picture's stem (the extension as listed, lower- or upper-cased,
// since the list was written for a file system that ignores case), then the
// AppleDouble sidecars of the picture and of those companions.
// With names, the lookups go through its listings.
std::vector<Companion> CompanionsOf(const std::string& picture, const CompanionRule& rule,
                                    FolderNames* names = nullptr);

// Where a companion goes when its picture becomes new_picture (a full path).
std::string CompanionTarget(const Companion& companion, const std::string& new_picture);

}  // namespace kavio::fileops
