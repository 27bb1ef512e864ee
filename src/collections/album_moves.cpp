/*
 * Rewrites one album's member list after files moved: members whose paths are move sources are set
 * aside and the rest copied, then each set-aside member is re-added under its destination unless
 * removal was asked. The result is saved once through the store.
 */
#include "collections/album_moves.h"

#include <unordered_map>
#include <unordered_set>

#include "platform/file_times.h"

namespace kavio::collections {

bool FollowMovedMembers(AlbumStore& store, int index, const std::vector<MovedFile>& moves, bool remove_instead,
                        int* changed) {
    if (changed) *changed = 0;
    search::PathList list;
    if (!store.LoadMembers(index, list)) return false;
    std::unordered_map<std::string, std::string> new_path;
    // Both sides are normalised the way AddToAlbum normalises new members, so lookups compare like
    // with like.
    for (const MovedFile& m : moves) new_path[ToNetworkPath(m.from)] = ToNetworkPath(m.to);

    search::PathList out;
    std::unordered_set<std::string> members;
    std::vector<const search::PathItem*> moved;
    for (const search::PathItem& item : list.items()) {
        std::string p = item.Path();
        if (new_path.count(p)) {
            moved.push_back(&item);
            continue;
        }
        out.Add(p, item.stamp, item.type, item.sequence);
        members.insert(std::move(p));
    }
    // With no moved member nothing is written and changed stays 0.
    if (moved.empty()) return true;
    if (!remove_instead) {
        for (const search::PathItem* item : moved) {
            const std::string& to = new_path[item->Path()];
            // Skips a destination that is already kept or was taken by an earlier move; such a
            // member still counts in changed.
            if (!members.insert(to).second) continue;
            // The file is the same picture, so it keeps its type and place in the time order.
            if (!out.Add(to, platform::FileStampOf(to), item->type, item->sequence))
                return store.Fail(AlbumError::WriteFailed, to + ": the path is longer than 255 characters");
        }
    }
    if (changed) *changed = static_cast<int>(moved.size());
    return store.SaveMembers(index, out);
}

}  // namespace kavio::collections
