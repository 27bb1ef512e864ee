// Albums: named collections of pictures from any folders. Each album is a
// NAME.PRJ header plus two member lists (NAMETIMELIST by time, NAMECHARLIST by
// name) in one albums folder that several clients may share; the folder's own
// modification time is the change stamp all of them watch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file_types.h"
#include "collections/album_header.h"
#include "platform/file_times.h"
#include "search/index_list.h"

namespace kavio::browse {
class MarkedSet;
}

namespace kavio::collections {

inline constexpr std::size_t kMaxAlbums = 10000;
inline constexpr const char* kDefaultAlbumName = "Default Album";
inline constexpr const char* kAlbumsFolderName = "Albums";

enum class AlbumError {
    None = 0,
    FolderMissing,  // the albums folder cannot be listed
    EmptyName,
    InvalidName,  // holds characters that are replaced by "!"
    NameTooLong,
    Duplicate,  // another album has that name, ignoring case
    NoSuchAlbum,
    TooManyAlbums,
    ListUnreadable,  // a member list exists but cannot be read
    ListDamaged,     // a member list could be read only in part
    WriteFailed,
    TooManyRoots,  // a disk scan takes at most ten roots
    FileNotFound,  // a file to relocate to is not there
};

// The albums folder: the PROJECT_LOCATION setting, else WorkFolder/Albums.
std::string AlbumsFolderFor(const std::string& project_location, const std::string& work_folder);

// Replaces every control character, the double quote and * / \ < > : ? | by
// "!"; replaced tells whether anything was.
std::string CleanAlbumName(std::string_view name, bool* replaced = nullptr);

// The form in which member paths are stored: absolute and lexically normal.
// Network shares are mounted into the tree on Linux, so their paths keep their
// case and need no rewriting.
std::string ToNetworkPath(std::string_view path);

// "AliasPath": name=prefix lines that map member paths written by other
// clients. A volume path ("Volume:Folder:File") whose folder starts with a
// prefix becomes name + the rest with every ":" but the second character
// turned into "/"; an absolute path starting with a prefix (at a folder
// boundary) gets name in its place, for shares mounted elsewhere.
struct AliasTable {
    static constexpr std::size_t kMaxLines = 256;
    std::vector<std::pair<std::string, std::string>> lines;  // name, prefix

    static AliasTable Parse(std::string_view text);
    std::string Map(std::string_view path) const;
};

struct AlbumMember {
    std::string path;
    core::FileType type = 0;
};

// How a member whose file is gone is judged: false keeps it (its folder or its
// mount is not there, so the file may only be out of reach).
bool IsMemberMissing(const std::string& path);

class AlbumStore {
public:
    explicit AlbumStore(std::string folder, std::string default_name = kDefaultAlbumName)
        : folder_(std::move(folder)), default_name_(std::move(default_name)) {}

    // Reads every .PRJ file of the folder (creating the default album when it
    // has none) into the collection: the default album first, then oldest first.
    bool LoadAlbums();
    // Writes every changed header, bumps the folder's change stamp by 2 s and reloads.
    bool SaveAlbumHeaders();

    const std::vector<AlbumHeader>& albums() const { return albums_; }
    AlbumHeader& album(int index) { return albums_[std::size_t(index)]; }
    // Index by name ignoring case; an exact match wins, else the bytewise
    // smallest of the names that match. -1 when none.
    int Find(std::string_view name) const;
    int DefaultIndex() const { return Find(default_name_); }
    const std::string& folder() const { return folder_; }
    FileStamp folder_stamp() const { return folder_stamp_; }
    // True when another client changed the folder since the last load.
    bool ChangedOnDisk() const;

    // Checks a new name: not empty, no replaced characters, fits, unique.
    bool CheckNewName(std::string_view name, int except_index = -1);
    bool NewAlbum(std::string_view name);
    bool RenameAlbum(int index, std::string_view new_name);
    bool RemoveAlbum(int index);

    std::string HeaderPath(int index) const;
    std::string ListPath(int index, bool by_time) const;
    // The name-ordered member list with the alias table applied; an album
    // without a list has none.
    bool LoadMembers(int index, search::PathList& by_name);

    // Adds files not yet in the album; stores both lists and the header.
    // added_paths receives the paths of the new members as stored.
    bool AddToAlbum(int index, const std::vector<AlbumMember>& members, int* added = nullptr,
                    std::vector<std::string>* added_paths = nullptr);
    bool AddMarkedToAlbum(int index, const browse::MarkedSet& marked, int* added = nullptr,
                          std::vector<std::string>* added_paths = nullptr);
    bool RemoveFromAlbum(int index, const std::vector<std::string>& paths, int* removed = nullptr);
    bool RemoveMissingFromAlbum(int index, int* removed = nullptr);
    // Replaces a missing member by the file of the same name in folder, with
    // that file's own type. False when there is no such file.
    bool RelocateMember(int index, const std::string& old_path, const std::string& folder);
    // Writes the list as the album's CHARLIST and TIMELIST and stores the count.
    bool SaveMembers(int index, search::PathList& members);

    // The "AliasPath" table of the albums folder (empty when there is none).
    AliasTable LoadAliases() const;

    AlbumError code() const { return code_; }
    const std::string& error() const { return error_; }

    // Records an error for code() and error(); always false.
    bool Fail(AlbumError code, std::string message);

private:
    bool ValidIndex(int index);
    // Brings the time list and the header's count up to the name list.
    void SettleLists(int index);

    std::string folder_;
    std::string default_name_;
    std::vector<AlbumHeader> albums_;
    FileStamp folder_stamp_ = 0;
    AlbumError code_ = AlbumError::None;
    std::string error_;
};

// The album view's handling of a member whose file is not there, for one run
// of the program: a file of the same name in the folder the user chose before
// takes its place silently; otherwise the user is asked until the first "No"
// or "Cancel".
struct MissingMemberFlow {
    enum class Step { Relocated, Ask, Leave };
    std::string relocation_folder;
    bool stop_asking = false;

    Step OnMissing(AlbumStore& store, int index, const std::string& path);
    // "Yes" with a folder: relocates when the file is there and remembers the folder.
    bool AnswerYes(AlbumStore& store, int index, const std::string& path, const std::string& folder);
    // "No": removes the members that are really missing; asked no more.
    bool AnswerNo(AlbumStore& store, int index, int* removed = nullptr);
    void AnswerCancel() { stop_asking = true; }
};

}  // namespace kavio::collections
