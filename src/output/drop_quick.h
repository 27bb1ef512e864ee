// QuickDrop: a light TIFF substitute of a dropped picture, which the layout
// program places first. The files 001.tif to 300.tif of the folder
// "QuickDrop Cache" in the thumbnail folder are used in turn; LASTQD.Dat
// remembers the last one across runs.
#pragma once

#include <optional>
#include <string>

namespace kavio::output {

inline constexpr int kQuickDropFiles = 300;
inline constexpr const char* kQuickDropFolderName = "QuickDrop Cache";
inline constexpr const char* kQuickDropCounterName = "LASTQD.Dat";

// The ring of QuickDrop numbers. One object lives for one run of the program;
// a new object is a restart.
class QuickDropRing {
public:
    explicit QuickDropRing(std::string folder) : folder_(std::move(folder)) {}
    const std::string& folder() const { return folder_; }

    // The next file number (1..300). The counter file is written at every
    // call, so a restart never hands out a number a layout may still link to
    // before the ring has gone round. None when the folder cannot be made.
    std::optional<int> Next(std::string* error = nullptr);

    // folder/NNN.tif
    std::string FilePath(int number) const;

private:
    std::string folder_;
    bool loaded_ = false;
    int next_ = 0;  // 0-based index of the next number
};

// The QuickDrop folder inside a thumbnail folder.
std::string QuickDropFolder(const std::string& thumbnail_folder);

// Writes the substitute of the picture as target: its stored preview (made
// first when it has none), brought down to at most 72 pixels per inch of the
// picture's print size. False with error set when no preview can be had.
bool MakeQuickDropFile(const std::string& picture, double resolution, int width, const std::string& target,
                       std::string* error = nullptr);

}  // namespace kavio::output
