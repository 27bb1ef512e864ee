// The history field of a caption (dataset 2:231): up to ten lines of 256 bytes
// each, "owner date time  event", the newest last. Copies, saves and prints
// add a line; searches for "Has been Copied" and the like read them.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/iptc_record.h"

namespace kavio::fileops {

inline constexpr std::size_t kHistoryLineSize = 256;
inline constexpr std::size_t kHistoryMaxLines = 10;

// Event texts of the lines (their defaults; the interface texts may reword them).
inline constexpr std::string_view kCopyEvent = "Copy To : ";
inline constexpr std::string_view kTextSavedEvent = "Text Saved";

// KAVIO.INI key of the owner name that starts every line; empty by default.
inline constexpr std::string_view kOwnerSection = "HISTORY";
inline constexpr std::string_view kOwnerKey = "OWNER";

// "owner date time  event" in UTF-8, with the locale's short date and time.
std::string HistoryText(std::string_view owner, std::string_view event, std::time_t now);

// Windows-1252 to Mac text, byte for byte through the fixed conversion table.
// Kept here until the caption editor's conversions provide the same table.
unsigned char WindowsToMacByte(unsigned char c);
unsigned char MacToWindowsByte(unsigned char c);

// The 256 stored bytes of a line for this record: UTF-8 when the record
// declares UTF-8, else Windows-1252 ('?' for what it cannot hold) turned into
// Mac text. The text is cut to 255 bytes on a character boundary, so a line
// always ends in at least one NUL.
std::string EncodeHistoryLine(const metadata::IptcRecord& record, std::string_view utf8);

// The stored lines of the record (each 256 bytes; a short tail is padded).
std::vector<std::string> HistoryLines(const metadata::IptcRecord& record);
// Appends a stored line, dropping the oldest lines beyond the last ten.
void AddHistoryLine(metadata::IptcRecord& record, std::string_view line);

// Adds a line to the caption re-read from the file and writes the caption back.
// Re-indexing needs no call: the index daemon sees the file change.
bool AppendHistory(const std::string& path, std::string_view owner, std::string_view event, std::time_t now,
                   std::string* error);

struct HistoryJob {
    std::string path;
    std::string event;
    std::string error;  // set when the line could not be written
    bool ok = false;
    // A hard link of the file made for a copy that must not carry the line
    // (see CopyBeforeHistory). AppendHistoryAll leaves the bytes from before
    // the line under this name, in a file of its own: the link itself when the
    // line comes in a new file that replaces the old one, else a real copy
    // made before the line reaches the file. Emptied when no copy could be kept,
    // with the reason in copy_error.
    std::string copy;
    std::string copy_error;
};
// AppendHistory for many files at once. Each write is synced before it counts,
// so the files are taken by a few threads whose syncs the file system can
// commit together; every file is still written whole or not at all. Returns
// the number of files that failed.
int AppendHistoryAll(std::vector<HistoryJob>& jobs, std::string_view owner, std::time_t now, int threads = 16);

}  // namespace kavio::fileops
