// Album members that follow their files: after pictures of an album view are
// moved or renamed, the album names them where they are now.
#pragma once

#include <string>
#include <vector>

#include "collections/albums.h"

namespace kavio::collections {

struct MovedFile {
    std::string from;
    std::string to;
};

// Replaces each moved member's old path by its new one, or with
// remove_instead drops the moved members, in one save of the member lists.
// A new path that is already a member is not added twice; moves of files
// that are not members change nothing. `changed` gets the members touched.
bool FollowMovedMembers(AlbumStore& store, int index, const std::vector<MovedFile>& moves, bool remove_instead,
                        int* changed = nullptr);

}  // namespace kavio::collections
