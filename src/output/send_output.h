// Sending pictures to an output shortcut of the right panel: the copy or move
// into the shortcut's folder under a composed name, the caption changes that
// travel with the copy only, and the run over the marked pictures.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder_record.h"
#include "fileops/companions.h"
#include "metadata/iptc_record.h"

namespace kavio::output {

// Results of SendToOutput.
inline constexpr int kSendOk = 0;
inline constexpr int kSendSourceUnavailable = -1;  // the source's folder cannot be reached
inline constexpr int kSendSourceMissing = -2;      // the source file is gone
inline constexpr int kSendFailed = -48;            // the target exists or the copy failed; nothing left behind
// The target is the source itself (its own folder and name, or a link to it):
// never replaced, whatever the caller answers.
inline constexpr int kSendSameFile = -49;

// Default event text of the history line a copy adds to its source.
inline constexpr std::string_view kCopyLogEvent = "Copy To : ";

// How the move choice of a send starts: checked when Ctrl is not held and the
// output or the source folder moves; a source folder that does not allow
// deleting ignores the output's move bit and locks the choice.
struct MoveChoice {
    bool checked = false;
    bool changeable = true;
};
MoveChoice MoveChoiceFor(std::uint32_t output_flags, std::uint32_t source_folder_flags, bool ctrl_held);

// The naming question of an output (one of kOutDontAsk, kOutAskName,
// kOutAskNamePrefix, kOutAskPrefix; anything else reads as ask for prefix).
std::uint32_t QuestionOf(std::uint32_t output_flags);

// The new name from the three prefixes, their separators ('\0' = none) and the
// name field: a separator follows its prefix only when the prefix starts with
// a character above blank.
std::string ComposeSendName(const std::array<std::string, 3>& prefixes, const std::array<char, 3>& separators,
                            std::string_view name);

// The caption changes of a send, applied to the source's caption: the chosen
// priority (dataset 2:10) and the output's caption template.
struct CaptionChange {
    std::optional<std::string> priority;              // with kOutNotesAndPriority
    const metadata::IptcRecord* template_ = nullptr;  // with kOutApplyTemplate (or the dialog's choice)
    std::string new_file_name;                        // for the template's file-name macro
    std::optional<std::time_t> now;                   // the template's clock; none = the current time
};
// Applies a caption template the way sending does: every dataset the template
// holds replaces the image's (with kOutKeepText, datasets 20 and 25 are added
// to instead), datasets the template lacks are deleted unless kOutKeepText is
// set, the image's own identifiers, notes, history and camera data stay, and
// the priority comes from the template only without kOutNotesAndPriority.
void ApplySendTemplate(metadata::IptcRecord& record, const metadata::IptcRecord& caption_template,
                       std::uint32_t output_flags, const std::string& new_file_name,
                       std::optional<std::time_t> now = std::nullopt);
// True when the output changes the caption at all (priority or template).
bool ChangesCaption(std::uint32_t output_flags);
metadata::IptcRecord ChangedCaption(const metadata::IptcRecord& source, std::uint32_t output_flags,
                                    const CaptionChange& change);

struct SendRequest {
    const core::FolderRecord* output = nullptr;
    std::string source;
    std::string subfolder;  // inside the output folder; empty = none
    std::string new_name;   // empty = the source's name; without extension it takes the source's
    bool overwrite = false;
    bool move = false;
    fileops::CompanionRule companions;
    // The changed caption, written into the copy (never into the source).
    const metadata::IptcRecord* caption = nullptr;
    // With kOutTagProfile: the 20-byte colour record the copy is tagged with
    // (see SendColourRecord); empty leaves the copy untagged.
    std::string colour_record;
    // The caller adds a history line to the source next and places the copy
    // after it: a copy that needs no change of its own may then be a hard link
    // (fileops::CopyBeforeHistory), returned in SendOutcome::copy.
    bool copy_before_history = false;
};

struct SendOutcome {
    int code = kSendOk;
    std::string target;
    std::string reason;  // the system's words, for the failure message
    // A hard link of the source for the HistoryJob::copy of its line, to be
    // given the target name with fileops::PlaceCopy; empty when the copy is in place.
    std::string copy;
    bool ok() const { return code == kSendOk; }
};

// The colour record a send with kOutTagProfile appends: the monitor
// description of the working folder.
std::string SendColourRecord(const std::string& work_folder);
// Appends the colour record block to the file, replacing one it holds; the
// file is rewritten whole or not at all. False with error set.
bool TagWithColourRecord(const std::string& path, std::string_view record, std::string* error);

// Copies (or, on one file system, renames for a move) the picture and its
// companions into the output folder. A move deletes the source only once its
// copy is complete. On success the folder's time steps on 2 seconds so that
// browsers of it notice, the changed caption is written into the new file,
// with kOutTagProfile the colour record is appended to it, and with
// kOutSetDate the file's time becomes now.
SendOutcome SendToOutput(const SendRequest& request);

// The questions of a run without the send dialog; the shell asks the user,
// the command line answers as told.
enum class ReplaceAnswer { kYes, kNo, kCancel };
struct SendCallbacks {
    std::function<ReplaceAnswer(const std::string& target)> ask_replace;  // none: answer No
    std::function<void(const std::string& source, bool move)> progress;
    std::function<bool()> cancelled;  // polled between pictures
    std::function<void(const std::string& source, const SendOutcome&)> failed;
};

struct SendRunOptions {
    bool move = false;
    fileops::CompanionRule companions;
    std::string owner;                                       // history-line owner
    std::string copy_event{kCopyLogEvent};                   // history event text
    const metadata::IptcRecord* caption_template = nullptr;  // loaded from the output's template
    std::string colour_record;                               // see SendRequest
    std::optional<std::time_t> now;
};

struct SendRunResult {
    std::vector<std::string> sent;       // the new paths
    std::vector<std::string> sent_from;  // the source of each new path
    std::vector<std::string> skipped;    // the sources not sent
    bool stopped = false;                // Cancel or a vanished source ended the run
};

// Sends the pictures in order without the send dialog: each under its own
// name, the caption changes of the output applied to the copy, one history
// line on each copied source ("event name - folder"). An existing target asks
// the replace question; a vanished source stops the run.
SendRunResult SendWithoutDialog(const core::FolderRecord& output, const std::vector<std::string>& sources,
                                const SendRunOptions& options, const SendCallbacks& callbacks);

// The history line a send adds to its source.
std::string SendHistoryEvent(std::string_view event, const core::FolderRecord& output);

// The output shortcut with this display name (case ignored); none when absent.
const core::FolderRecord* FindOutput(const std::array<core::FolderRecord, 100>& outputs, std::string_view name);

}  // namespace kavio::output
