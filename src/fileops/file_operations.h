// Copy, move and rename of a picture together with its companion files. Each
// operation is all or nothing for the picture and its companions: copies are
// made in temporary files in the target folder and renamed into place only
// when every one of them is complete, and nothing ever replaces the source.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "browse/image_list.h"
#include "fileops/companions.h"

namespace kavio::fileops {

// Results; the first three numbers are the ones the copy dialog reacts to.
enum class Outcome : int {
    kOk = 0,
    kSourceMissing = -1,      // the source cannot be reached
    kFailed = -48,            // the copy or rename failed; nothing was left behind
    kSameFile = -49,          // the target is the source itself (same name, link or mount)
    kExists = -50,            // the target exists and replacing was not asked for
    kBadName = -51,           // the new name is empty or holds a folder separator
    kTrashNotSupported = -52  // the volume has no Trash; deleting needs the user's word
};

struct OpResult {
    Outcome outcome = Outcome::kOk;
    std::string subject;  // the path the outcome is about
    std::string reason;   // the system's own words, when it gave any

    bool ok() const { return outcome == Outcome::kOk; }
    int code() const { return static_cast<int>(outcome); }
};

// An outcome about subject, with the system's words for err (none for 0) or
// a reason of our own.
OpResult MakeResult(Outcome outcome, const std::string& subject, int err = 0);
OpResult MakeResult(Outcome outcome, const std::string& subject, std::string reason);

// One line for the user (English defaults of the interface texts).
std::string DescribeResult(const OpResult& result);

// True when both paths name the same file: the same path, or the same device
// and inode (hard links, symbolic links to folders, bind mounts).
bool SameFile(const std::string& a, const std::string& b);

// Renames without ever replacing `to`. Shares that refuse RENAME_NOREPLACE get
// a link to the new name and an unlink of the old one; errno is set on failure
// (EEXIST when `to` exists).
bool RenameNoReplace(const std::string& from, const std::string& to);

struct TransferOptions {
    CompanionRule companions;
    bool replace = false;  // the user agreed to replace existing targets
    // fsync where a crash could otherwise cost data the user had: a copy that
    // replaces a file, and a copy whose source is deleted next. A new copy of
    // a file that stays is not synced, as cp does not: the rename alone keeps
    // a half-written copy from ever carrying the name.
    bool sync = true;
    // Listings of the sources' folders for the companion lookups of a copy of
    // many pictures (see FolderNames); null looks each name up. Moves ignore it,
    // since their sources go as they proceed.
    FolderNames* source_names = nullptr;
};

// The name a picture gets in the target folder: new_name, or the source's file
// name when empty; a new name without extension takes the source's extension.
std::string TargetNameFor(const std::string& source, std::string_view new_name);

// The refusals of CopyFileTo and MoveFileTo without doing anything, so a
// caller with several pictures can refuse them all before the first one.
OpResult CheckTransfer(const std::string& source, const std::string& folder, std::string_view new_name,
                       const TransferOptions& options, std::string* target = nullptr);

// Copies the picture and its companions into folder under new_name (see
// TargetNameFor), with mode, user.* extended attributes (forks) and times.
// A write-protected source gives a writable copy. `target` gets the new path.
OpResult CopyFileTo(const std::string& source, const std::string& folder, std::string_view new_name,
                    const TransferOptions& options, std::string* target = nullptr);

// CopyFileTo for a caller that adds a history line to the source next
// (AppendHistoryAll with HistoryJob::copy): the companions are copied into
// place, while the picture itself, when the line will come in a new file on the
// source's own file system, is only hard-linked to a hidden temporary name in
// the folder (`copy`), so no data is copied and replacing the source frees
// nothing. PlaceCopy then gives it the target name. Otherwise the picture is
// copied into place as CopyFileTo does and `copy` stays empty.
OpResult CopyBeforeHistory(const std::string& source, const std::string& folder, std::string_view new_name,
                           const TransferOptions& options, std::string* target, std::string* copy);
// Renames the kept copy to its target (replacing it only with options.replace);
// on failure the copy is removed.
OpResult PlaceCopy(const std::string& copy, const std::string& target, const TransferOptions& options);

// Copies `from` into a new hidden temporary file in the folder of `beside`,
// with mode (made writable by its owner), user attributes and times, synced
// when asked; `temp` gets its path (empty on failure, when nothing is left).
OpResult CopyToTemporary(const std::string& from, const std::string& beside, bool sync, std::string* temp);

// Moves the picture and its companions: renamed on one file system, else
// copied, synced, and only then the sources deleted.
OpResult MoveFileTo(const std::string& source, const std::string& folder, std::string_view new_name,
                    const TransferOptions& options, std::string* target = nullptr);

struct RenameOptions {
    CompanionRule companions;
    // Roots of the thumbnail and preview entry files ("" when the entries
    // live in the pictures); their entries take the new name too.
    std::string thumbnail_root;
    std::string preview_root;
};

// Renames a picture within its folder (a new name without extension keeps the
// old one) with its companions and cache entries; never replaces a file.
OpResult RenameFile(const std::string& path, std::string_view new_name, const RenameOptions& options,
                    std::string* new_path = nullptr);
// The same for a list entry, which then takes the new path, name, hash and
// cache path.
OpResult RenameEntry(browse::ImageListEntry& entry, std::string_view new_name, const RenameOptions& options);

// Removes a picture and its companions permanently (no Trash).
OpResult DeleteFilePermanently(const std::string& path, const CompanionRule& companions);

}  // namespace kavio::fileops
